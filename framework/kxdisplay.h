// Displays: the window a view shows. A plug-in's display class is a CWnd that also
// derives from CkxDisplay, through which the view hands it the window-level work:
// menu, context-menu and toolbar entries, the commands the view does not know, help.
//
//   class CMyDisplay : public CWnd, public CkxDisplay {
//   public:
//       explicit CMyDisplay(CkxItemUI* item) : CkxDisplay(item) {}
//       HRESULT CreateDisplayWindow(HWND parent, HWND* window) override;  // a child of parent
//       HRESULT OnExec(GUID command, uint32_t number) override;            // commands it runs
//   protected:
//       void PostNcDestroy() override { delete this; }                     // goes with its window
//   };
//
// Every display deletes itself after its window's last message; the view only forgets
// its pointer. Whether a display still lives is told by its liveness token, which the
// view keeps: the display clears it as it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "explorer/kx.h"

class CkxItemUI;

// The operation table a display offers its view: the forwarding operations, then the
// overridable defaults (not handled, nothing added).
class CkxItemUITearoff {
public:
    CkxItemUITearoff() = default;
    virtual ~CkxItemUITearoff() = default;
    CkxItemUITearoff(const CkxItemUITearoff&) = delete;
    CkxItemUITearoff& operator=(const CkxItemUITearoff&) = delete;

    // Each builder operation calls its On... operation with a counter starting at 0.
    virtual HRESULT STDMETHODCALLTYPE BuildMenu(uint32_t flags, IUnknown* builder);
    virtual HRESULT STDMETHODCALLTYPE BuildPopupMenu(uint32_t flags, IUnknown* builder);
    virtual HRESULT STDMETHODCALLTYPE BuildToolbar(uint32_t flags, IUnknown* builder);
    virtual HRESULT STDMETHODCALLTYPE Exec(GUID command, uint32_t number) { return OnExec(command, number); }
    virtual HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState* record) { return OnQueryStatus(record); }
    // A display keeps no command objects.
    virtual HRESULT STDMETHODCALLTYPE GetCommandObject(GUID, uint32_t, IUnknown** out) {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    virtual HRESULT STDMETHODCALLTYPE SetCommandObject(GUID, uint32_t, IUnknown*, IUnknown** previous) {
        if (previous) *previous = nullptr;
        return S_FALSE;
    }
    virtual HRESULT STDMETHODCALLTYPE CommandHookB(uint32_t value) { return OnCommandHookB(value); }
    virtual HRESULT STDMETHODCALLTYPE CommandHookA(uint32_t value) { return OnCommandHookA(value); }
    // Always S_OK, whatever the display added.
    virtual HRESULT STDMETHODCALLTYPE StatusbarBuild(uint32_t flags, IUnknown* builder);

    virtual HRESULT OnBuildMenu(uint32_t, IUnknown*, uint32_t*) { return S_FALSE; }
    virtual HRESULT OnBuildPopupMenu(uint32_t, IUnknown*, uint32_t*) { return S_FALSE; }
    virtual HRESULT OnBuildToolbar(uint32_t, IUnknown*, uint32_t*) { return S_FALSE; }
    virtual HRESULT OnExec(GUID, uint32_t) { return S_FALSE; }
    virtual HRESULT OnQueryStatus(KxCommandState*) { return S_FALSE; }
    virtual HRESULT OnStatusbarBuild(uint32_t, IUnknown*, uint32_t*) { return S_FALSE; }
    virtual HRESULT OnCommandHookA(uint32_t) { return S_FALSE; }
    virtual HRESULT OnCommandHookB(uint32_t) { return S_FALSE; }

    GUID itemGuid{};  // the framework neither reads nor sets it
};

// A display's token: true while the display lives. Shared by the display and its view.
using KxDisplayLiveness = std::shared_ptr<std::atomic<bool>>;

class CkxDisplay : public CkxItemUITearoff {
public:
    explicit CkxDisplay(CkxItemUI* item);
    ~CkxDisplay() override;

    // Creates the display's window as a child of `parent` and hands its handle to *window.
    // The default makes none (E_FAIL).
    virtual HRESULT CreateDisplayWindow(HWND parent, HWND* window);
    // The answers to the view's DisplayQuery, ShowHelp and DisplayNotify.
    virtual HRESULT OnViewQuery() { return 0; }
    virtual HRESULT ShowHelp() { return 0; }
    virtual HRESULT OnViewNotify() { return 0; }

    CkxItemUI* GetItem() const { return m_item; }
    const KxDisplayLiveness& Liveness() const { return m_alive; }

protected:
    // Asks the explorer to show help `path` (a help file and its topic) for the owning item.
    HRESULT ShowItemHelp(const char16_t* path);

    CkxItemUI* m_item;  // the owning item, no reference

private:
    KxDisplayLiveness m_alive;
};
