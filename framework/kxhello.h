// Start pages and the size grip.
//
// A folder item's display shows a start page: an HTML resource (type 23) of a module, in
// the platform's HTML view, inside a CkxuHelloWnd:
//
//   auto* page = new CkxuHelloWnd(false);            // no scroll bar
//   if (!page->Create(this)) delete page;           // a failed Create leaves it to the caller
//   page->ShowModuleResource("QVMCInteractive.kxx", 105);
//
// The window deletes itself after it is destroyed, and frees the modules it loaded for
// its pages. Its HTML view (CkxuHelloClientWnd) replaces the browser's context menu with
// nothing: the document window is subclassed by a CkxuHtmlViewContainer, which swallows
// the right button and WM_CONTEXTMENU.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "mfc/afxwin.h"

// The view's request to replace the browser's context menu, posted after every page.
#define KXU_WM_REPLACE_CONTEXT_MENU (WM_USER + 1)

// Swallows the right button and the context menu of the window it subclasses.
class CkxuHtmlViewContainer : public CWnd {
public:
    DECLARE_MESSAGE_MAP()

protected:
    LRESULT OnSwallow(WPARAM, LPARAM) { return 0; }
};

// The HTML view of a start page.
class CkxuHelloClientWnd : public CWnd {
public:
    // Times the view looks again for a document window that is not there yet, and the
    // wait between two looks (ms).
    static constexpr int kReplaceTries = 20;
    static constexpr UINT kReplaceRetryMs = 100;

    CkxuHelloClientWnd() = default;
    ~CkxuHelloClientWnd() override;

    // Makes the view window (class `viewClass`, the platform's HTML view by default) as a
    // visible child of `parent`, silent and no drop target.
    BOOL Create(CWnd* parent, UINT id, const char* viewClass = nullptr);

    // The window whose right button is swallowed (null before it was found).
    HWND GetContainerWindow() const { return m_container ? m_container->GetSafeHwnd() : nullptr; }
    // Looks for the document window still to come.
    int PendingTries() const { return m_triesLeft; }

    DECLARE_MESSAGE_MAP()

protected:
    LRESULT OnReplaceContextMenu(WPARAM, LPARAM);
    void OnTimer(UINT_PTR id);
    int OnMouseActivate(CWnd* top, UINT hit, UINT message);
    void PostNcDestroy() override { delete this; }

private:
    bool ReplaceContextMenu();
    std::unique_ptr<CkxuHtmlViewContainer> m_container;
    int m_triesLeft = 0;
};

class CkxuHelloWnd : public CWnd {
public:
    explicit CkxuHelloWnd(bool allowScroll = true);
    ~CkxuHelloWnd() override;

    // A child window of `parent` (WS_CHILD | WS_CLIPCHILDREN, an empty rectangle). FALSE
    // when it cannot be made; the object is then the caller's to delete.
    BOOL Create(CWnd* parent);
    // Shows HTML resource `resourceId` of module `moduleName` (loaded once and kept until
    // the window goes); `allowScroll`, when given, replaces the scroll setting. A module
    // that cannot be loaded leaves the page empty. The page already shown is not loaded
    // again.
    void ShowModuleResource(const char* moduleName, uint32_t resourceId, const bool* allowScroll = nullptr);

    CkxuHelloClientWnd* GetHtmlView() const { return m_view; }
    HWND GetFrameWindow() const { return m_frame.GetSafeHwnd(); }
    bool GetAllowScroll() const { return m_allowScroll; }

    DECLARE_MESSAGE_MAP()

protected:
    int OnCreate(LPCREATESTRUCTA cs);
    void OnSize(UINT type, int cx, int cy);
    BOOL OnEraseBkgnd(CDC* dc);
    void PostNcDestroy() override;

private:
    bool MakeHtmlView();
    void ShowPage(HINSTANCE module, uint32_t id, const bool* allowScroll);
    void Layout();

    std::map<std::string, HMODULE> m_modules;  // module file name -> handle (null: failed)
    CWnd m_frame;
    CkxuHelloClientWnd* m_view = nullptr;  // deletes itself with its window
    HINSTANCE m_pageModule = nullptr;
    uint32_t m_pageId = 0;
    bool m_pageShown = false;
    bool m_allowScroll;
    bool m_created = false;
};

// Whether start pages may be shown: not when "DisableHTMLHelp" is set for the machine or
// the user, and only with a browser of major version 5 or later. Read once per module.
bool IsHtmlHelpAvailable();
// The same, read from the registry now.
bool KxReadHtmlHelpAvailability();

// A size grip: a scroll-bar control of the size-box style that paints three groups of
// diagonal lines and shows the north-west/south-east sizing cursor.
class CkxuSizeBox : public CScrollBar {
public:
    // A child of `parent` with control identifier `id`, in the parent's bottom-right corner.
    BOOL Create(CWnd* parent, UINT id);
    // Moves the grip into its parent's bottom-right corner (after a resize of the parent).
    void MoveToCorner();

    DECLARE_MESSAGE_MAP()

protected:
    void OnPaint();
    LRESULT OnSetCursor(WPARAM, LPARAM);
};
