/*
 * Builds the item views of the interactive items. Each row of a table becomes one view with a
 * title and the interactive item icon, both loaded from the host's resources. Whatever display a
 * row names, every view gets a bare window that fills its parent.
 */
#include "interactive_views.h"

#include <vector>

#include "kxhostres.h"
#include "kxprovider.h"
#include "kxview.h"
#include "mfc/afxwin.h"

namespace {

// A display window that fills its parent's client area and shows nothing: what every view
// of the interactive items shows until its display class hosts its page.
class CInteractiveBareDisplay : public CWnd, public CkxDisplay {
public:
    explicit CInteractiveBareDisplay(CkxItemUI* item) : CkxDisplay(item) {}

    // Takes the parent's client rectangle once, at creation. This class handles no WM_SIZE, so the
    // window keeps that first size.
    HRESULT CreateDisplayWindow(HWND parent, HWND* window) override {
        if (!window) return E_POINTER;
        RECT client{};
        ::GetClientRect(parent, &client);
        if (!CWnd::Create(nullptr, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, client, CWnd::FromHandle(parent), 1))
            return E_FAIL;
        *window = m_hWnd;
        return S_OK;
    }

protected:
    // MFC calls PostNcDestroy after the window is gone. The display then deletes itself, so it
    // must be made with new and its owner must never delete it.
    void PostNcDestroy() override { delete this; }
};

}  // namespace

HRESULT CreateInteractiveView(InteractiveDisplay display, CkxItemUI* item, const GUID& viewId, BSTR title,
                              HICON icon, IkxItemView** out) {
    switch (display) {
        default:
            return KxCreateItemView<CkxpItemViewT<CInteractiveBareDisplay>>(item, viewId, title, 2, icon, out);
    }
}

HRESULT AppendInteractiveViews(CkxItemUI* item, std::span<const InteractiveViewRow> rows, bool currentFamilies,
                               std::vector<IkxItemView*>& views) {
    CkxProvider* provider = CkxProvider::GetInstance();
    for (const InteractiveViewRow& row : rows) {
        // Rows marked for current families only are skipped when the item is not on one.
        if (row.currentFamiliesOnly && !currentFamilies) continue;
        BSTR title = nullptr;
        LoadHostString(provider, row.title, &title);
        HICON icon = nullptr;
        // A failed icon load leaves a null icon and does not stop the loop.
        if (LoadHostIcon(provider, IDI_INTERACTIVE_ITEM, &icon) != S_OK) icon = nullptr;
        IkxItemView* view = nullptr;
        const HRESULT hr = CreateInteractiveView(row.display, item, row.viewId, title, icon, &view);
        // The first failure ends the loop, and views already appended stay in `views`. A success
        // that yields no view is returned as E_FAIL.
        if (FAILED(hr) || !view) return FAILED(hr) ? hr : E_FAIL;
        views.push_back(view);
    }
    return S_OK;
}
