// The calibration plug-in's dialogs and runs over the dialog fixture's simulated boards: the
// plug-in's resources current (its templates, the progress window and its captions), and for
// a Servo Tune worker's run a plain window standing for the page the run reports to, the
// workers joined before the next test.
#pragma once

#include <memory>

#include "dialog_fixture.h"
#include "mfc/afx_testing.h"
#include "workers/tune_run.h"

namespace qvmcdialogtest {

// The dialog fixture with the calibration plug-in's resources current.
class CalibrationModuleTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        if (HasFatalFailure()) return;
        plugin_ = LoadLibraryA("QVMCCalibration.kxx");
        ASSERT_NE(plugin_, nullptr) << plat::last_load_error();
        other_resources_ = AfxGetResourceHandle();
        AfxSetResourceHandle(plugin_);
    }
    void TearDown() override {
        if (plugin_) {
            AfxSetResourceHandle(other_resources_);
            FreeLibrary(plugin_);
        }
        DialogTest::TearDown();
    }

private:
    HMODULE plugin_ = nullptr;
    HINSTANCE other_resources_ = nullptr;
};

class TuneRunTest : public CalibrationModuleTest {
protected:
    void SetUp() override {
        CalibrationModuleTest::SetUp();
        if (HasFatalFailure()) return;
        page = CreateWindowExA(0, "static", "page", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(page, nullptr);
        run = std::make_unique<CTuneRun>(page);
    }
    void TearDown() override {
        plat::mfc::hold_workers(false);
        if (run) run->CancelAndWait();
        run.reset();
        if (page) DestroyWindow(page);
        JoinLastWorker();
        CalibrationModuleTest::TearDown();
    }

    static void JoinLastWorker() {
        if (auto w = plat::mfc::last_worker()) plat::mfc::join_worker(w->serial);
    }
    // The result notices waiting in the page's queue, taken.
    int TakeNotices() {
        int n = 0;
        MSG msg;
        while (PeekMessageA(&msg, page, WM_TUNE_RUN_RESULTS, WM_TUNE_RUN_RESULTS, PM_REMOVE)) ++n;
        return n;
    }

    HWND page = nullptr;
    std::unique_ptr<CTuneRun> run;
};

}  // namespace qvmcdialogtest
