// Every dialog template of both explorer plug-ins and of the settings controls, made from the
// module's resources as it stands: each text shows whole, no control lies across the frame of
// a group box, and no control or group box reaches past its dialog (text_fit.h). A page's
// live texts and layouts are checked where its tests show it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "win32/resources.h"
#include "../../support/text_fit.h"

namespace qvmcdialogtest {
namespace {

INT_PTR CALLBACK TemplateDialogProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

class DialogTemplates : public DialogTest {};

TEST_F(DialogTemplates, EveryTemplateOfBothPlugInsAndTheSettingsControlsShowsWholeWithinItsFrames) {
    HWND host = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 800, nullptr, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(host, nullptr);
    for (const char* name : {"QVMCInteractive.kxx", "QVMCCalibration.kxx", "QVMotionInitControls"}) {
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << name << ": " << plat::last_load_error();
        int templates = 0;
        for (UINT id = 1; id <= 0xFFFF; ++id) {
            if (!FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG)) continue;
            ++templates;
            HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(id), host, TemplateDialogProc, 0);
            ASSERT_NE(dialog, nullptr) << name << " dialog " << id;
            plat::user::pump_until_idle();
            EXPECT_EQ(testsupport::clipped_texts(dialog), std::vector<std::string>{}) << name << " dialog " << id;
            DestroyWindow(dialog);
            plat::user::pump_until_idle();
        }
        EXPECT_GT(templates, 0) << name;
        FreeLibrary(module);
    }
    DestroyWindow(host);
}

}  // namespace
}  // namespace qvmcdialogtest
