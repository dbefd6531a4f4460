// Item views: the tabs an item shows in the explorer's view pane. A view is a small COM
// object that the item makes in its CreateViews and the explorer holds; the first time the
// explorer gives it a parent window it makes its display (kxdisplay.h) and from then on
// hands the display the window-level work: menu, context-menu and toolbar entries (in the
// zero group, with flag bit 3), the commands it does not know itself, help.
//
//   HRESULT CMyItem::CreateViews(uint32_t, std::vector<IkxItemView*>& views) {
//       IkxItemView* view = nullptr;
//       if (KxCreateItemView<CkxpItemViewT<CMyDisplay>>(this, VIEW_MAIN, SysAllocString(u"Main"), 2,
//                                                      nullptr, &view) == S_OK)
//           views.push_back(view);
//       return S_OK;
//   }
//
// A display window destroyed by someone else (the pane it lives in) takes its display
// with it: the view finds that out before every use and forgets the display, so the next
// SetParentWindow makes a new one.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>

#include "kxdisplay.h"
#include "kxitem.h"

// The status-bar part of a simple item, whose Build an owner may put something in front of.
class CkxpSimpleStatusbar : public CkxStatusbar {
public:
    HRESULT STDMETHODCALLTYPE Build(uint32_t flags, IUnknown* builder) override {
        return OnStatusbarPartBuild(flags, builder);
    }

protected:
    virtual HRESULT OnStatusbarPartBuild(uint32_t flags, IUnknown* builder) { return CkxStatusbar::Build(flags, builder); }
};

// The root of the framework's small COM objects that take part in commands: a command part
// and a status-bar part. `itemGuid` is what SetCommandObject reports to the explorer;
// nothing of the framework sets it.
class CkxItemUISimple : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                        public CkxCommand,
                        public CkxpSimpleStatusbar {
public:
    GUID itemGuid{};

protected:
    GUID GetCommandHolderGuid() override { return itemGuid; }
};

// Which of the three builder parts of a view is building.
enum class KxViewBar { Menu, PopupMenu, Toolbar };

// One of a view's builder parts: hands the build to its owner.
template <class I, KxViewBar Bar>
class CkxpViewBarPart : public I {
public:
    HRESULT STDMETHODCALLTYPE Build(uint32_t flags, IUnknown* builder) override {
        return BuildViewBar(Bar, flags, builder);
    }

protected:
    virtual HRESULT BuildViewBar(KxViewBar bar, uint32_t flags, IUnknown* builder) = 0;
};

// What the explorer asks of a view: its identity, title, kind and icon, and four values
// of the explorer's that the view only keeps.
class CkxpViewEntry {
public:
    CkxpViewEntry() = default;
    virtual ~CkxpViewEntry() { SysFreeString(title); }
    CkxpViewEntry(const CkxpViewEntry&) = delete;
    CkxpViewEntry& operator=(const CkxpViewEntry&) = delete;

    BSTR title = nullptr;
    GUID viewId{};
    uint32_t viewNumber = 0;
    uint32_t kind = 0;
    HICON icon = nullptr;
    uint32_t values[4] = {};
    uint32_t last = 0;
};

class CkxpViewDisplayRouter;

class CkxpItemView : public CkxItemUISimple,
                     public CkxpViewBarPart<IkxMenu, KxViewBar::Menu>,
                     public CkxpViewBarPart<IkxPopupMenu, KxViewBar::PopupMenu>,
                     public CkxpViewBarPart<IkxToolbar, KxViewBar::Toolbar>,
                     public IkxItemView,
                     public CkxpViewEntry {
public:
    BEGIN_COM_MAP(CkxpItemView)
    COM_INTERFACE_ENTRY(IkxItemView)
    COM_INTERFACE_ENTRY(IkxMenu)
    COM_INTERFACE_ENTRY(IkxPopupMenu)
    COM_INTERFACE_ENTRY(IkxToolbar)
    COM_INTERFACE_ENTRY(IkxCommand)
    COM_INTERFACE_ENTRY(IkxCommand2)
    COM_INTERFACE_ENTRY(IkxStatusbar)
    END_COM_MAP()

    CkxpItemView();
    ~CkxpItemView() override;

    // Keeps the owning item (no reference), the view's GUID, the title (taken over), the
    // kind, the icon and the explorer's four values.
    void Init(CkxItemUI* item, const GUID& viewId, BSTR title, uint32_t kind, HICON icon, uint32_t value1 = 0,
              uint32_t value2 = 0, uint32_t value3 = 0, uint32_t value4 = 0);

    HRESULT FinalConstruct();
    void FinalRelease();

    // IkxItemView
    HRESULT STDMETHODCALLTYPE Unnamed4(uint32_t value) override;
    HRESULT STDMETHODCALLTYPE GetViewId(KxViewId* out) override;
    HRESULT STDMETHODCALLTYPE GetTitle(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE GetKind(uint32_t* out) override;
    HRESULT STDMETHODCALLTYPE GetIcon(HICON* out) override;
    // Moves the display window into `parent`, or makes the display and its window there.
    HRESULT STDMETHODCALLTYPE SetParentWindow(HWND parent, HWND* window) override;
    HRESULT STDMETHODCALLTYPE DestroyDisplay() override;
    HRESULT STDMETHODCALLTYPE Unnamed11(uint32_t a, uint32_t b) override;
    HRESULT STDMETHODCALLTYPE DisplayQuery() override;
    HRESULT STDMETHODCALLTYPE ShowHelp() override;
    HRESULT STDMETHODCALLTYPE DisplayNotify() override;

    // The same operations under the names the plug-ins use.
    HRESULT ForwardToDisplay() { return DisplayQuery(); }
    HRESULT NotifyDisplay() { return DisplayNotify(); }

    // The view's builders: the pre-build hook, the view's own entries, then the display's
    // entries in the zero group with flag bit 3 added. S_FALSE (E_POINTER for no builder).
    virtual HRESULT BuildMenu(uint32_t flags, IUnknown* builder, uint32_t* counter);
    virtual HRESULT BuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* counter);
    virtual HRESULT BuildToolbar(uint32_t flags, IUnknown* builder, uint32_t* counter);
    // Makes the display object for the owning item (null when it cannot be made).
    virtual CkxDisplay* CreateDisplay() = 0;

    // The display, when it and its window still live; else it is forgotten and null.
    CkxDisplay* GetDisplay();
    HWND GetDisplayWindow();
    CkxItemUI* GetItem() const { return m_item; }
    // A view's command table has no parents to ask.
    IkxItemUI* FindBoardObject(uint32_t) { return nullptr; }

protected:
    // Before the view's builders run (default: nothing, S_FALSE).
    virtual HRESULT OnPreBuild(KxViewBar, uint32_t, IUnknown*) { return S_FALSE; }
    // The view's own entries (default: none).
    virtual void OnBuildOwnEntries(KxViewBar, uint32_t, IUnknown*, uint32_t*) {}
    HRESULT BuildViewBar(KxViewBar bar, uint32_t flags, IUnknown* builder) override;
    HRESULT OnStatusbarPartBuild(uint32_t flags, IUnknown* builder) override;

    CkxItemUI* m_item = nullptr;  // the owning item, no reference

private:
    HRESULT BuildThroughDisplay(KxViewBar bar, uint32_t flags, IUnknown* builder, uint32_t* counter);
    // Makes sure the display exists before a builder runs.
    void EnsureDisplay();
    void ForgetDisplay();

    HWND m_displayWindow = nullptr;
    CkxDisplay* m_display = nullptr;
    KxDisplayLiveness m_displayAlive;
    CkxpViewDisplayRouter* m_router = nullptr;  // also in the command router list
    std::recursive_mutex m_lock;
};

// A view over display class D, which is constructed with the owning item.
template <class D>
class CkxpItemViewT : public CkxpItemView {
public:
    CkxDisplay* CreateDisplay() override {
        try {
            D* display = new (std::nothrow) D(m_item);
            return display ? static_cast<CkxDisplay*>(display) : nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
};

// Makes a view of class V (a CkxpItemViewT) as a COM object and initialises it; *out gets
// its IkxItemView with one reference. The view takes `title` over, also when it fails
// (E_OUTOFMEMORY when it cannot be allocated).
template <class V>
HRESULT KxCreateItemView(CkxItemUI* item, const GUID& viewId, BSTR title, uint32_t kind, HICON icon,
                         IkxItemView** out) {
    if (!out) {
        SysFreeString(title);
        return E_POINTER;
    }
    *out = nullptr;
    ATL::CComObject<V>* view = nullptr;
    HRESULT hr = ATL::CComObject<V>::CreateInstance(&view);
    if (FAILED(hr) || !view) {
        SysFreeString(title);
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    view->Init(item, viewId, title, kind, icon);
    view->AddRef();
    *out = static_cast<IkxItemView*>(view);
    return S_OK;
}
