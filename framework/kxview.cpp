/*
 * Implements the item view that the explorer reads: its identity, title, kind and icon, its lazily
 * created display window, and the bars it builds. The display is held as a raw pointer with a
 * liveness flag and its window handle, all under a recursive mutex. GetDisplay checks the flag and
 * the window on every call and drops all three once either is gone, and the other methods reach
 * the display only through it. Commands the view does not handle pass through a router to that
 * display. Building a bar first makes sure a display exists, then lets the view add its entries
 * before the display adds its own.
 */
#include "kxview.h"

#include "com/object.h"
#include "kxprovider.h"

// The view's one command router: what the view's own table does not know goes to the
// display (E_FAIL while there is none). It holds no reference on the view, which lets go
// of it before it goes.
class CkxpViewDisplayRouter final : public plat::com::Object<IkxCommand> {
public:
    // The pointer to the view is raw. FinalRelease calls Forget, so a router that outlives the
    // view answers E_FAIL.
    explicit CkxpViewDisplayRouter(CkxpItemView* view) : m_view(view) {}
    void Forget() { m_view = nullptr; }

    HRESULT STDMETHODCALLTYPE Exec(GUID command, uint32_t number) override {
        CkxDisplay* d = Display();
        return d ? d->Exec(command, number) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE QueryStatus(KxCommandState* record) override {
        CkxDisplay* d = Display();
        return d ? d->QueryStatus(record) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetCommandObject(GUID command, uint32_t number, IUnknown** out) override {
        // The out value is cleared before the display is checked, so a caller gets null back with
        // E_FAIL.
        if (out) *out = nullptr;
        CkxDisplay* d = Display();
        return d ? d->GetCommandObject(command, number, out) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetCommandObject(GUID command, uint32_t number, IUnknown* object,
                                               IUnknown** previous) override {
        if (previous) *previous = nullptr;
        CkxDisplay* d = Display();
        return d ? d->SetCommandObject(command, number, object, previous) : E_FAIL;
    }

private:
    CkxDisplay* Display() { return m_view ? m_view->GetDisplay() : nullptr; }
    CkxpItemView* m_view;
};

CkxpItemView::CkxpItemView() = default;

CkxpItemView::~CkxpItemView() = default;

HRESULT CkxpItemView::FinalConstruct() {
    m_router = plat::com::make_object<CkxpViewDisplayRouter>(this);
    if (!m_router) return E_OUTOFMEMORY;
    try {
        CkxRouter<IkxCommand>::AddRouter(m_router);
    } catch (const std::bad_alloc&) {
        // The router was not added, so this release drops its only reference.
        m_router->Release();
        m_router = nullptr;
        return E_OUTOFMEMORY;
    }
    m_router->Release();  // the router list keeps it
    return S_OK;
}

void CkxpItemView::FinalRelease() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // A view let go with its display still shown takes the display with it.
    DestroyDisplay();
    if (m_router) m_router->Forget();
    m_router = nullptr;
    CkxRouter<IkxCommand>::ClearRouters();
}

void CkxpItemView::Init(CkxItemUI* item, const GUID& id, BSTR text, uint32_t viewKind, HICON viewIcon,
                        uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4) {
    m_item = item;
    viewId = id;
    // Each Init resets viewNumber and last to 0.
    viewNumber = 0;
    // The view takes ownership of `text`. The old title is freed only when it is a different
    // pointer, so passing the current title again keeps it.
    if (title != text) SysFreeString(title);
    title = text;
    kind = viewKind;
    icon = viewIcon;
    values[0] = value1;
    values[1] = value2;
    values[2] = value3;
    values[3] = value4;
    last = 0;
}

// ---------------------------------------------------------------------------------------
// The display

CkxDisplay* CkxpItemView::GetDisplay() {
    // The mutex is recursive because SetParentWindow and DestroyDisplay hold it while calling
    // GetDisplay.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_display) return nullptr;
    // All three must hold: a liveness flag exists, it is still set, and the window is still valid.
    if (m_displayAlive && m_displayAlive->load() && IsWindow(m_displayWindow)) return m_display;
    // Its window was destroyed by someone else (the pane it lived in): the display went
    // with it, or goes after its window's last message.
    ForgetDisplay();
    return nullptr;
}

// The window is read after GetDisplay, which may have just forgotten the display, so the result is
// null when there is none.
HWND CkxpItemView::GetDisplayWindow() { return GetDisplay() ? m_displayWindow : nullptr; }

void CkxpItemView::ForgetDisplay() {
    m_display = nullptr;
    m_displayAlive.reset();
    m_displayWindow = nullptr;
}

HRESULT CkxpItemView::SetParentWindow(HWND parent, HWND* window) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!window) return E_POINTER;
    *window = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // An existing display is only moved under the new parent; no second display is made.
    if (GetDisplay()) {
        SetParent(m_displayWindow, parent);
        *window = m_displayWindow;
        return S_OK;
    }
    CkxDisplay* display = CreateDisplay();
    if (!display) return E_FAIL;
    // The liveness flag is taken before the window is created, so it can still be checked if
    // creation fails.
    KxDisplayLiveness alive = display->Liveness();
    HWND made = nullptr;
    HRESULT hr = display->CreateDisplayWindow(parent, &made);
    // A success that produced no valid window is treated as a failure.
    if (SUCCEEDED(hr) && !IsWindow(made)) hr = E_FAIL;  // a display must have its window
    if (FAILED(hr)) {
        // When a window exists, destroying it lets the display delete itself. Otherwise the
        // display is deleted directly, and only while its flag says it is alive, so a display that
        // is already gone is not deleted twice.
        if (made && IsWindow(made))
            DestroyWindow(made);  // the display deletes itself after its window's last message
        else if (alive->load())
            delete display;
        return hr;
    }
    // The display is stored only after success, so a failure leaves the view with no display.
    m_display = display;
    m_displayAlive = std::move(alive);
    m_displayWindow = made;
    *window = made;
    return hr;
}

HRESULT CkxpItemView::DestroyDisplay() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (GetDisplay()) {
        HWND window = m_displayWindow;
        // The display is forgotten before DestroyWindow because destroying the window can delete
        // the display.
        ForgetDisplay();
        DestroyWindow(window);
    }
    return S_OK;
}

HRESULT CkxpItemView::DisplayQuery() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CkxDisplay* d = GetDisplay();
    // Returns 0 when there is no display.
    return d ? d->OnViewQuery() : 0;
}

HRESULT CkxpItemView::ShowHelp() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (CkxDisplay* d = GetDisplay()) d->ShowHelp();
    return S_OK;
}

HRESULT CkxpItemView::DisplayNotify() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (CkxDisplay* d = GetDisplay()) d->OnViewNotify();
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// What the explorer reads

HRESULT CkxpItemView::Unnamed4(uint32_t) {
    // Unnamed4 and Unnamed11 accept their arguments and ignore them; they only set the module
    // state.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

HRESULT CkxpItemView::Unnamed11(uint32_t, uint32_t) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return S_OK;
}

HRESULT CkxpItemView::GetViewId(KxViewId* out) {
    if (!out) return E_POINTER;
    out->view = viewId;
    out->number = viewNumber;
    return S_OK;
}

HRESULT CkxpItemView::GetTitle(BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A null title gives S_OK with a null out value.
    if (!title) return S_OK;
    // The length-based copy keeps embedded zeros, and the caller owns the copy.
    BSTR copy = SysAllocStringLen(title, SysStringLen(title));
    if (!copy) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

HRESULT CkxpItemView::GetKind(uint32_t* out) {
    if (!out) return E_POINTER;
    *out = kind;
    return S_OK;
}

HRESULT CkxpItemView::GetIcon(HICON* out) {
    if (!out) return E_POINTER;
    *out = icon;
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Menus and bars

void CkxpItemView::EnsureDisplay() {
    HWND parent = nullptr;
    // An existing display keeps its current parent; otherwise the explorer window from the host
    // site is used. With neither, the parent stays null.
    if (HWND window = GetDisplayWindow())
        parent = GetParent(window);
    else if (IkxHostSite* site = CkxProvider::GetHostSite())
        site->GetExplorerWindow(&parent);
    HWND window = nullptr;
    // The result is ignored because a failure only means the builders get the view's own entries.
    SetParentWindow(parent, &window);  // without a display the builders add nothing of it
}

HRESULT CkxpItemView::BuildViewBar(KxViewBar bar, uint32_t flags, IUnknown* builder) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!builder) return E_POINTER;
    EnsureDisplay();
    // One counter is shared by the whole build of the bar.
    uint32_t counter = 0;
    switch (bar) {
        case KxViewBar::Menu: return BuildMenu(flags, builder, &counter);
        case KxViewBar::PopupMenu: return BuildPopupMenu(flags, builder, &counter);
        case KxViewBar::Toolbar: break;
    }
    // Toolbar, and any value the switch does not list, builds a toolbar.
    return BuildToolbar(flags, builder, &counter);
}

HRESULT CkxpItemView::OnStatusbarPartBuild(uint32_t flags, IUnknown* builder) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!builder) return E_POINTER;
    EnsureDisplay();
    // The base status bar builds its parts after a display has been ensured.
    return CkxpSimpleStatusbar::OnStatusbarPartBuild(flags, builder);
}

HRESULT CkxpItemView::BuildMenu(uint32_t flags, IUnknown* builder, uint32_t* counter) {
    return BuildThroughDisplay(KxViewBar::Menu, flags, builder, counter);
}

HRESULT CkxpItemView::BuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* counter) {
    return BuildThroughDisplay(KxViewBar::PopupMenu, flags, builder, counter);
}

HRESULT CkxpItemView::BuildToolbar(uint32_t flags, IUnknown* builder, uint32_t* counter) {
    return BuildThroughDisplay(KxViewBar::Toolbar, flags, builder, counter);
}

namespace {

// Selects a group of a builder's group interface I (when the builder has one) and selects
// the previous one again when it goes.
template <class I>
class KxGroupScope {
public:
    KxGroupScope(IUnknown* builder, const GUID& group, uint32_t number) {
        if (FAILED(builder->QueryInterface(plat::com::iid_of<I>(), reinterpret_cast<void**>(&m_groups))))
            m_groups = nullptr;
        // Anything other than S_OK from SelectGroup counts as no selection, so the destructor
        // restores nothing.
        if (m_groups && m_groups->SelectGroup(group, number, &m_previous) != S_OK) {
            m_groups->Release();
            m_groups = nullptr;
        }
    }
    ~KxGroupScope() {
        if (!m_groups) return;
        // The result of the restoring call is ignored.
        m_groups->SelectGroup(m_previous.command, m_previous.number, nullptr);
        m_groups->Release();
    }
    KxGroupScope(const KxGroupScope&) = delete;
    KxGroupScope& operator=(const KxGroupScope&) = delete;

private:
    I* m_groups = nullptr;
    KxCommandId m_previous{};
};

// The flag a view adds when it asks its display for entries.
constexpr uint32_t kKxViewDisplayBuildFlag = 0x8;

}  // namespace

HRESULT CkxpItemView::BuildThroughDisplay(KxViewBar bar, uint32_t flags, IUnknown* builder, uint32_t* counter) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!builder) return E_POINTER;
    uint32_t ownCounter = 0;
    // When the caller passes no counter, a local one is used, so the calls below never receive
    // null.
    if (!counter) counter = &ownCounter;
    OnPreBuild(bar, flags, builder);
    OnBuildOwnEntries(bar, flags, builder, counter);
    CkxDisplay* display = GetDisplay();
    // The result is S_FALSE whether or not a display added entries.
    if (!display) return S_FALSE;
    // The display sees the caller's flags plus its own build flag.
    const uint32_t displayFlags = flags | kKxViewDisplayBuildFlag;
    switch (bar) {
        case KxViewBar::Menu: {
            // The display's entries go into the null group, number 0, and the builder's previous
            // group is selected again when the scope ends at break.
            KxGroupScope<IkxMenuGroups> zero(builder, GUID_NULL, 0);
            display->BuildMenu(displayFlags, builder);
            break;
        }
        case KxViewBar::PopupMenu: {
            KxGroupScope<IkxMenuGroups> zero(builder, GUID_NULL, 0);
            display->BuildPopupMenu(displayFlags, builder);
            break;
        }
        case KxViewBar::Toolbar: {
            KxGroupScope<IkxToolbarGroups> zero(builder, GUID_NULL, 0);
            display->BuildToolbar(displayFlags, builder);
            break;
        }
    }
    return S_FALSE;
}
