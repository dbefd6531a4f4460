/*
 * Turns the items' view tables into explorer views. AppendInteractiveViews walks a row table,
 * skips the current-families rows when the board is not of the current families, loads each row's
 * title and the item icon from the host resources, and passes them to CreateInteractiveView. That
 * function picks the display class from the row's display value and builds the view with kind 2.
 * Views are appended in row order; the first failure stops the walk and returns its HRESULT, and
 * views already appended stay in the vector.
 */
#include "interactive_views.h"

#include <vector>

#include "interactive_displays.h"
#include "kxhostres.h"
#include "kxprovider.h"
#include "kxview.h"
#include "mfc/afxwin.h"

HRESULT CreateInteractiveView(InteractiveDisplay display, CkxItemUI* item, const GUID& viewId, BSTR title,
                              HICON icon, IkxItemView** out) {
    // Each named display returns from its case, so only a display value that no case names reaches
    // the code below the switch.
    switch (display) {
        case InteractiveDisplay::Interactive:
            return KxCreateItemView<CkxpItemViewT<CMainInteractiveDisplay>>(item, viewId, title, 2, icon, out);
        case InteractiveDisplay::PerAxisMain:
            return KxCreateItemView<CkxpItemViewT<CPerAxisInteractiveDisplay>>(item, viewId, title, 2, icon, out);
        case InteractiveDisplay::PerAxisAdvanced:
            return KxCreateItemView<CkxpItemViewT<CPerAxisInteractiveAdvDisplay>>(item, viewId, title, 2, icon, out);
        case InteractiveDisplay::PerAxisPlots:
            return KxCreateItemView<CkxpItemViewT<CPerAxisPlotsDisplay>>(item, viewId, title, 2, icon, out);
        case InteractiveDisplay::TwoAxisMain:
            return KxCreateItemView<CkxpItemViewT<C2DInteractiveMainDisplay>>(item, viewId, title, 2, icon, out);
        case InteractiveDisplay::TwoAxisStatus:
            return KxCreateItemView<CkxpItemViewT<C2DStatusDisplay>>(item, viewId, title, 2, icon, out);
        case InteractiveDisplay::TwoAxisPositionPlot:
            return KxCreateItemView<CkxpItemViewT<C2DPositionPlotDisplay>>(item, viewId, title, 2, icon, out);
        case InteractiveDisplay::MiscPlots:
            return KxCreateItemView<CkxpItemViewT<CMiscPlotsDisplay>>(item, viewId, title, 2, icon, out);
    }
    // The title is freed here because on every other path the view creation takes it over.
    SysFreeString(title);
    return E_INVALIDARG;
}

HRESULT AppendInteractiveViews(CkxItemUI* item, std::span<const InteractiveViewRow> rows, bool currentFamilies,
                               std::vector<IkxItemView*>& views) {
    CkxProvider* provider = CkxProvider::GetInstance();
    for (const InteractiveViewRow& row : rows) {
        if (row.currentFamiliesOnly && !currentFamilies) continue;
        BSTR title = nullptr;
        LoadHostString(provider, row.title, &title);
        HICON icon = nullptr;
        // A failed icon load gives a view without an icon instead of failing the row.
        if (LoadHostIcon(provider, IDI_INTERACTIVE_ITEM, &icon) != S_OK) icon = nullptr;
        IkxItemView* view = nullptr;
        const HRESULT hr = CreateInteractiveView(row.display, item, row.viewId, title, icon, &view);
        // A success code with no view is reported as E_FAIL, so a null pointer never enters the
        // vector.
        if (FAILED(hr) || !view) return FAILED(hr) ? hr : E_FAIL;
        views.push_back(view);
    }
    return S_OK;
}
