/*
 * Gives motion items thin wrappers over the host site for broadcasting and relaying messages to
 * their views. It also walks the host's context objects and reports each motion board's number and
 * type. Every wrapper answers 0 when no host site is available. The critical section lives exactly
 * as long as the item.
 */
#include "motion_item.h"

#include "explorer/kxs.h"
#include "kxprovider.h"
#include "kxswrap.h"

CMotionItemUI::CMotionItemUI() { InitializeCriticalSection(&m_section); }

CMotionItemUI::~CMotionItemUI() { DeleteCriticalSection(&m_section); }

void CMotionItemUI::OnConfigChange(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

LRESULT CMotionItemUI::Broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
    IkxHostSite* site = CkxProvider::GetHostSite();
    return site ? site->BroadcastToItemViews(m_itemGuid, message, wParam, lParam) : 0;
}

LRESULT CMotionItemUI::BroadcastEx(UINT message, WPARAM wParam, LPARAM lParam) {
    IkxHostSite* site = CkxProvider::GetHostSite();
    return site ? site->BroadcastToItemViewsEx(m_itemGuid, message, wParam, lParam) : 0;
}

LRESULT CMotionItemUI::Relay(HWND from, UINT message, WPARAM wParam, LPARAM lParam) {
    IkxHostSite* site = CkxProvider::GetHostSite();
    return site ? site->SendViewMessage(from, message, wParam, lParam) : 0;
}

void CMotionItemUI::VisitContextBoards(const std::function<void(uint32_t board, uint32_t type)>& visit) {
    IkxHostSite* site = CkxProvider::GetHostSite();
    CkxProvider* provider = CkxProvider::GetInstance();
    IkxHostCatalog* catalog = provider ? provider->GetHostCatalog() : nullptr;
    // Both the host site and the catalog are needed; without either, nothing is visited.
    if (!site || !catalog) return;
    uint32_t count = 0;
    GUID* ids = nullptr;
    // On failure count becomes 0, so the loop runs no iterations, and CoTaskMemFree below accepts
    // a null pointer.
    if (FAILED(site->GetContextObjects(&count, &ids)) || !ids) count = 0;
    IkxHostObjects* objects = nullptr;
    if (FAILED(catalog->QueryInterface(IID_IkxHostObjects, reinterpret_cast<void**>(&objects)))) objects = nullptr;
    for (uint32_t i = 0; objects && i < count; ++i) {
        IkxsObject* raw = nullptr;
        if (FAILED(objects->GetObject(ids[i], &raw)) || !raw) continue;
        IkxsObjectPtr object;
        object.Attach(raw);
        raw->Release();
        uint32_t board = 0, type = 0;
        try {
            // Objects of other classes are skipped, as are boards whose number or type cannot be
            // read. visit is called outside the try, so its own exceptions propagate to the
            // caller.
            if (object.GetClass().GetID() != KXS_CLASS_MOTION_BOARD) continue;
            board = object.GetU32(KXS_PROP_BOARD_NUMBER);
            type = object.GetU32(KXS_PROP_BOARD_TYPE);
        } catch (const CkxsException&) {
            continue;  // this object cannot be read: the walk goes on with the next one
        }
        visit(board, type);
    }
    CoTaskMemFree(ids);
    if (objects) objects->Release();
}
