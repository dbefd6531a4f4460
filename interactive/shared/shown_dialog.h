// The base of the plug-ins' own modal dialogs: once such a dialog is up and its modal loop
// runs, the shown-dialog hook (when set) is called with it. Tests act on a modal dialog from
// there, as a user would while it is shown, and make a dialog fail to be created through
// the creation hook.
#pragma once

#include <functional>

#include "mfc/afxwin.h"

class CShownDialog : public CDialog {
public:
    using CDialog::CDialog;

    // Called for every dialog of this kind once it is shown; null removes the hook.
    using ShownHook = std::function<void(CDialog& dialog)>;
    static void SetShownHook(ShownHook hook);
    // Asked before a dialog of this kind is made; when it answers false, DoModal answers -1
    // as for a dialog that cannot be created. Null removes the hook.
    using CreateHook = std::function<bool(CDialog& dialog)>;
    static void SetCreateHook(CreateHook hook);

    INT_PTR DoModal() override;

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

protected:
    // Asks for the hook's call once the messages queued so far are handled; the dialogs call
    // it at the end of their initialisation.
    void PostShown();
};
