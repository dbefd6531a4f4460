// The board calibration item's IBoardCalibration, queried from the explorer's item on the
// simulated board: its boxes answered through the message-box hook, its driver-interface
// sessions on the board or on the recording fake.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board_calibration_fixture.h"

namespace qvmccalibrationtest {
namespace {


// InitializeBoardOne is never called, so the board is still in its power-up state. SelfCalibrate
// shows only the information box, succeeds and never touches the driver interface.
TEST_F(BoardCalibration, ABoardInItsPowerUpStateGetsTheInitializeBoxAndNoSession) {
    UseFake();
    plat::user::answer_next_message_box(IDOK);
    EXPECT_EQ(calibration->SelfCalibrate(0, 0), S_OK);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].text, "Please initialize you motion controller before calibration.");
    EXPECT_EQ(boxes[0].caption, "Motion Calibration Error");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_TRUE(fake->log().empty());
}

TEST_F(BoardCalibration, YesKillsTheMovingAxisAndCalibratesNoOpensNoSession) {
    ASSERT_NO_FATAL_FAILURE(InitializeBoardOne());
    EXPECT_EQ(calibration->IsVirtual(), 0);

    // No: nothing reaches the driver interface.
    UseFake();
    plat::user::answer_next_message_box(IDNO);
    EXPECT_EQ(calibration->SelfCalibrate(0, 0), S_OK);
    auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Motion Calibration Message");
    EXPECT_EQ(boxes[0].text,
              "During calibration all axes will be killed and the ADCs and DACs will used.  \n"
              "Please ensure that the motion controller is disconnected from all motors or other hardware.  \n"
              "Do you want to continue?");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(fake->log().empty());
    // The fake is removed so the later calls reach the simulated board. Clearing the answers also
    // clears the recorded boxes, so the count of one below is the Yes box alone.
    fake.reset();
    qvdrv::testing::FakeQvmcDrv::Uninstall();
    plat::user::reset_answers();

    // Before any calibration the date record is empty and the text says so.
    EXPECT_EQ(Date().hr, E_FAIL);
    HRESULT hr = S_OK;
    EXPECT_EQ(Text(&hr), "Not calibrated");
    EXPECT_EQ(hr, S_OK);

    // Yes, with axis 1 moving.
    ASSERT_EQ(qvmcdrev::drev_set_op_mode(1, 1, 2), 0);
    ASSERT_EQ(qvmcdrev::drev_load_velocity(1, 1, 20000, 0xFF), 0);
    ASSERT_EQ(qvmcdrev::drev_start(1, 1, 0), 0);
    plat::Clock::advance(50'000);
    EXPECT_FALSE(AxisOneStatus() & 0x0004);
    plat::user::answer_next_message_box(IDYES);
    EXPECT_EQ(calibration->SelfCalibrate(1, 2), S_OK);
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 1u);
    EXPECT_TRUE(AxisOneStatus() & 0x0004) << "motor off";

    const plat::Clock::Date d = plat::Clock::date_of(plat::Clock::now());
    const Record date = Date();
    EXPECT_EQ(date.hr, S_OK);
    EXPECT_EQ(date.flag, 0u);
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    EXPECT_EQ(std::vector<uint32_t>(date.v, date.v + 5),
              (std::vector<uint32_t>{u(d.month), u(d.day), u(d.year), u(d.hour), u(d.minute)}));
    // Kind 1 is the same record unadjusted; kind 0 the counters, one run so far.
    const Record dated = Info(1);
    EXPECT_EQ(dated.hr, S_OK);
    // Kind 1 stores the month counted from 0, and Date adds 1. For example, record month 3 comes
    // back from Date as 4.
    EXPECT_EQ(dated.v[0], u(d.month - 1));
    const Record counters = Info(0);
    EXPECT_EQ(counters.hr, S_OK);
    EXPECT_EQ(counters.flag, 0u);
    EXPECT_EQ(counters.v[0], 1u);
    // 40 bytes holds "Calibrated YYYY-MM-DD HH:MM", which is 27 characters plus the terminator.
    char expected[40];
    std::snprintf(expected, sizeof expected, "Calibrated %04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute);
    EXPECT_EQ(Text(&hr), expected);
    EXPECT_EQ(hr, S_OK);

    // Writing kind 0 writes the counters' first value.
    EXPECT_EQ(calibration->SetCalibrationInfo(0, 7), S_OK);
    EXPECT_EQ(Info(0).v[0], 7u);
}

// Kind 1 reads record selector 0 and kind 0 reads selector 1. Record 1 is all zeros, so Info(0)
// fails, leaves the flag at 55 and logs exactly open, read and close.
TEST_F(BoardCalibration, RecordKindsPickTheOtherSelectorAndAnEmptyRecordFailsWithItsSessionClosed) {
    UseFake();
    fake->calibrationRecords[0] = {3, 14, 2026, 9, 30};
    fake->calibrationRecords[1] = {0, 0, 0, 0, 0};
    Record r = Info(1);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.v[0], 3u);
    r = Date();
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.v[0], 4u) << "the month counted from 1";
    EXPECT_EQ(r.v[2], 2026u);
    fake->ClearLog();
    r = Info(0);
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.flag, 55u) << "no flag for an empty record";
    const auto log = fake->log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("OpenSession"), std::string::npos);
    EXPECT_NE(log[1].find("ReadCalibrationRecord"), std::string::npos);
    EXPECT_NE(log[1].find("(1)"), std::string::npos) << log[1];
    EXPECT_NE(log[2].find("CloseSession"), std::string::npos);

    // Writing kind 0 makes record 1 non-empty, so the same read now succeeds with flag 0.
    EXPECT_EQ(calibration->SetCalibrationInfo(0, 7), S_OK);
    r = Info(0);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.v[0], 7u);
    EXPECT_EQ(r.flag, 0u);

    // Failures of the driver interface: E_FAIL once the session is closed.
    fake->Fail("ReadCalibrationRecord", -70034);
    EXPECT_EQ(Info(1).hr, E_FAIL);
    fake->Fail("SetCalibrationItem", -70034);
    EXPECT_EQ(calibration->SetCalibrationInfo(1, 2), E_FAIL);
    fake->Fail("ReadCalibrationText", -70034);
    HRESULT hr = S_OK;
    // A failed read still hands out a string, an empty one rather than "<null>".
    EXPECT_EQ(Text(&hr), "") << "a failed read hands out an empty text";
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(fake->log().back().find("CloseSession") != std::string::npos, true);
}

TEST_F(BoardCalibration, TheTextIsCutToItsBufferAndNoTaskMemoryGivesANullText) {
    UseFake();
    // 150 characters go in and 99 come back, so the text is cut.
    fake->calibrationText = std::string(150, 'x');
    HRESULT hr = S_OK;
    EXPECT_EQ(Text(&hr), std::string(99, 'x'));
    EXPECT_EQ(hr, S_OK);
    plat::com::fail_allocation();
    // The pointer starts non-null so the test shows a failed allocation writes nullptr back. The
    // failure is cleared afterwards so later calls allocate again.
    LPOLESTR text = reinterpret_cast<LPOLESTR>(&hr);
    EXPECT_EQ(calibration->GetCalibrationText(&text), E_OUTOFMEMORY);
    EXPECT_EQ(text, nullptr);
    plat::com::clear_allocation_failure();
}

TEST_F(BoardCalibration, BadInputIsRefusedBeforeAnySessionAndAMissingDriverModuleFails) {
    UseFake();
    uint32_t v[5] = {1, 1, 1, 1, 1}, flag = 0;
    // Every call runs while the array is built, before the loop checks them. None may open a
    // session.
    const struct {
        const char* what;
        HRESULT got, expected;
    } refused[] = {
        {"kind 2 read", calibration->GetCalibrationInfo(2, &v[0], &v[1], &v[2], &v[3], &v[4], &flag), E_INVALIDARG},
        {"kind 5 write", calibration->SetCalibrationInfo(5, 1), E_INVALIDARG},
        {"null value", calibration->GetCalibrationInfo(0, &v[0], &v[1], nullptr, &v[3], &v[4], &flag), E_POINTER},
        {"null flag", calibration->GetCalibrationInfo(0, &v[0], &v[1], &v[2], &v[3], &v[4], nullptr), E_POINTER},
        {"null date value", calibration->GetCalibrationDate(nullptr, &v[1], &v[2], &v[3], &v[4], &flag), E_POINTER},
        {"null date flag", calibration->GetCalibrationDate(&v[0], &v[1], &v[2], &v[3], &v[4], nullptr), E_POINTER},
        {"null text", calibration->GetCalibrationText(nullptr), E_POINTER},
    };
    for (const auto& r : refused) EXPECT_EQ(r.got, r.expected) << r.what;
    EXPECT_FALSE(LoggedSession());

    // Record 1 is made non-empty so each failure below comes from the missing driver module, not
    // from an empty record.
    hooks_->use_driver_module("QVMCDrvNotThere");
    fake->calibrationRecords[1] = {1, 2, 3, 4, 5};
    EXPECT_EQ(Info(0).hr, E_FAIL);
    EXPECT_EQ(Date().hr, E_FAIL);
    EXPECT_EQ(calibration->SetCalibrationInfo(0, 1), E_FAIL);
    LPOLESTR text = nullptr;
    EXPECT_EQ(calibration->GetCalibrationText(&text), E_FAIL);
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(LoggedSession());
}

TEST_F(BoardCalibration, AFailedStatusReadIsDescribedAndNothingIsCalibrated) {
    // An item with no board above it addresses board 0, whose status cannot be read.
    IkxItemUI* item = MakeItem(Node(KXS_CLASS_DEVICE), KX_ITEM_BOARD_CALIBRATION, nullptr);
    ASSERT_NE(item, nullptr);
    IBoardCalibration* boardZero = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_IBoardCalibration, reinterpret_cast<void**>(&boardZero)), S_OK);
    uint16_t csr = 0;
    // The real status-read code is kept so the test can find that number in the error box's text.
    const int32_t read = qvmcdrev::drev_read_csr_rtn(0, &csr);
    ASSERT_NE(read, 0);
    UseFake();
    plat::user::answer_next_message_box(IDOK);
    EXPECT_EQ(boardZero->SelfCalibrate(0, 0), E_FAIL);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Motion Calibration Error");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_NE(boxes[0].text.find(std::to_string(read)), std::string::npos) << boxes[0].text;
    // The failed status read stops calibration before any session opens.
    EXPECT_TRUE(fake->log().empty());
    boardZero->Release();
    item->Release();
}

}  // namespace
}  // namespace qvmccalibrationtest
