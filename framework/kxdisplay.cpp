/*
 * Forwards a view's builder calls to a display's overridable On... hooks, each with a fresh
 * counter of 0, and gives every display a liveness token. The token is a shared flag that is set
 * true on construction and cleared by the destructor, so a view holding a copy can tell when the
 * display is gone.
 */
#include "kxdisplay.h"

#include "kxitem.h"
#include "kxprovider.h"

HRESULT CkxItemUITearoff::BuildMenu(uint32_t flags, IUnknown* builder) {
    uint32_t counter = 0;
    return OnBuildMenu(flags, builder, &counter);
}

HRESULT CkxItemUITearoff::BuildPopupMenu(uint32_t flags, IUnknown* builder) {
    uint32_t counter = 0;
    return OnBuildPopupMenu(flags, builder, &counter);
}

HRESULT CkxItemUITearoff::BuildToolbar(uint32_t flags, IUnknown* builder) {
    uint32_t counter = 0;
    return OnBuildToolbar(flags, builder, &counter);
}

HRESULT CkxItemUITearoff::StatusbarBuild(uint32_t flags, IUnknown* builder) {
    uint32_t counter = 0;
    // The hook's answer is dropped, so building the status bar reports success even when nothing
    // was added.
    OnStatusbarBuild(flags, builder, &counter);
    return S_OK;
}

CkxDisplay::CkxDisplay(CkxItemUI* item) : m_item(item), m_alive(std::make_shared<std::atomic<bool>>(true)) {}

CkxDisplay::~CkxDisplay() { m_alive->store(false); }

HRESULT CkxDisplay::CreateDisplayWindow(HWND, HWND* window) {
    if (window) *window = nullptr;
    return E_FAIL;
}

HRESULT CkxDisplay::ShowItemHelp(const char16_t* path) {
    IkxHostSite* site = CkxProvider::GetHostSite();
    if (!site || !path) return E_FAIL;
    GUID item{};
    if (m_item) m_item->GetItemGuid(&item);
    return site->ShowItemHelp(item, path, 0);
}
