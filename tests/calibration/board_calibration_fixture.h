// The board calibration item of board 1 queried for IBoardCalibration through the explorer
// host, with the message-box hook reset around each test and the recording fake of the
// driver interface at hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calibration_fixture.h"
#include "com/com.h"
#include "com/testing.h"
#include "drev_binding.h"
#include "drvif/testing/fake_qvmcdrv.h"
#include "error_description.h"
#include "items/board_calibration.h"
#include "win32/dialogs.h"
#include "win32/text.h"
#include "win32/ui_testing.h"

namespace qvmccalibrationtest {

// Fixture that makes board 1's calibration item through the explorer host and holds its
// IBoardCalibration in calibration; tests that need a session log call UseFake first, since fake
// stays null until then.
class BoardCalibration : public CalibrationThroughExplorer {
protected:
    void SetUp() override {
        CalibrationThroughExplorer::SetUp();
        // Clears queued answers and recorded boxes before the item exists, so nothing left from an
        // earlier test answers or gets counted here.
        plat::user::reset_answers();
        item_ = Item(Node(KXS_CLASS_BOARD_CALIBRATION));
        ASSERT_NE(item_, nullptr);
        ASSERT_EQ(item_->QueryInterface(IID_IBoardCalibration, reinterpret_cast<void**>(&calibration)), S_OK);
    }
    // Releases the interface before the item. It then drops and uninstalls the fake and puts back
    // the default driver module, undoing any override such as a missing module set by a test.
    void TearDown() override {
        if (calibration) calibration->Release();
        if (item_) item_->Release();
        fake.reset();
        qvdrv::testing::FakeQvmcDrv::Uninstall();
        if (hooks_) hooks_->use_driver_module(nullptr);
        plat::user::reset_answers();
        CalibrationThroughExplorer::TearDown();
    }

    // Board 1 out of its power-up state; the clock runs on while the library polls.
    static void InitializeBoardOne() {
        // The library polls the simulated clock while it initializes, so a second thread keeps
        // advancing it by 10,000 per turn until the call returns.
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done) {
                plat::Clock::advance(10'000);
                std::this_thread::yield();
            }
        });
        const int32_t init = qvmcdrev::drev_initialize_controller(1, nullptr);
        // The flag is set and the thread joined before the assert. If an ASSERT returned early
        // with the thread still joinable, its destructor would call std::terminate.
        done = true;
        clock.join();
        ASSERT_EQ(init, 0);
    }
    static uint16_t AxisOneStatus() {
        uint16_t status = 0;
        EXPECT_EQ(qvmcdrev::drev_read_axis_status_rtn(1, 1, &status), 0);
        return status;
    }
    void UseFake() { fake = qvdrv::testing::FakeQvmcDrv::Install(); }
    struct Record {
        HRESULT hr;
        uint32_t v[5];
        uint32_t flag;
    };
    // The values start at fill and the flag at 55, so a test can see whether the call wrote them.
    // An empty record leaves the flag at 55.
    Record Info(uint32_t kind, uint32_t fill = 99) {
        Record r{};
        for (uint32_t& v : r.v) v = fill;
        r.flag = 55;
        r.hr = calibration->GetCalibrationInfo(kind, &r.v[0], &r.v[1], &r.v[2], &r.v[3], &r.v[4], &r.flag);
        return r;
    }
    Record Date() {
        Record r{};
        r.flag = 55;
        r.hr = calibration->GetCalibrationDate(&r.v[0], &r.v[1], &r.v[2], &r.v[3], &r.v[4], &r.flag);
        return r;
    }
    // Returns "<null>" when no string was handed out. Otherwise it converts the UTF-16 text and
    // frees it with CoTaskMemFree.
    std::string Text(HRESULT* hr) {
        LPOLESTR text = nullptr;
        *hr = calibration->GetCalibrationText(&text);
        if (!text) return "<null>";
        std::string narrow = plat::utf16_to_utf8(reinterpret_cast<const char16_t*>(text));
        CoTaskMemFree(text);
        return narrow;
    }
    // Any logged line containing "Session" counts, so an opened or a closed session both show up.
    bool LoggedSession() const {
        for (const std::string& line : fake->log())
            if (line.find("Session") != std::string::npos) return true;
        return false;
    }

    IBoardCalibration* calibration = nullptr;
    std::shared_ptr<qvdrv::testing::FakeQvmcDrv> fake;

private:
    IkxItemUI* item_ = nullptr;
};

}  // namespace qvmccalibrationtest
