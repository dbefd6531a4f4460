// The shown-dialog hook: a message posted at the end of initialisation, handled by the
// dialog's own modal loop.
#include "shown_dialog.h"

#include <utility>

namespace {

constexpr UINT kDialogShownMessage = WM_APP + 0x3A58;

CShownDialog::ShownHook& ShownDialogHook() {
    static CShownDialog::ShownHook hook;
    return hook;
}

CShownDialog::CreateHook& CreateDialogHook() {
    static CShownDialog::CreateHook hook;
    return hook;
}

}  // namespace

void CShownDialog::SetShownHook(ShownHook hook) { ShownDialogHook() = std::move(hook); }

void CShownDialog::SetCreateHook(CreateHook hook) { CreateDialogHook() = std::move(hook); }

INT_PTR CShownDialog::DoModal() {
    if (CreateHook hook = CreateDialogHook(); hook && !hook(*this)) return -1;
    return CDialog::DoModal();
}

void CShownDialog::PostShown() {
    if (ShownDialogHook()) PostMessage(kDialogShownMessage);
}

LRESULT CShownDialog::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kDialogShownMessage) {
        // A copy: the hook may set another hook while it runs.
        if (ShownHook hook = ShownDialogHook()) hook(*this);
        return 0;
    }
    return CDialog::WindowProc(msg, wparam, lparam);
}
