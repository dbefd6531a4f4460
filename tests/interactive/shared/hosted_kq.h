// The KQ control a page hosts in its child window `id`, reached through the control's own
// IDispatch (the page's wrappers hold the windows); empty when there is none.
#pragma once

#include "com/atl/atlbase.h"
#include "com/axhost.h"
#include "kqcontrols.h"

inline CKqObject HostedKqControl(HWND page, int id) {
    IUnknown* control = nullptr;
    if (FAILED(AtlAxGetControl(GetDlgItem(page, id), &control)) || !control) return {};
    IDispatch* dispatch = nullptr;
    control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    control->Release();
    CKqObject object(dispatch);
    if (dispatch) dispatch->Release();
    return object;
}
