// The control loop control as the calibration plug-in drives it: the stored gains of an
// axis with each slide at its edit's value, the put-then-commit sequence, the slides and
// edits following each other, refused puts, a store fault under "All" that leaves nothing
// behind for a later save, and an axis that cannot be read.
#include <cmath>
#include <cstdlib>
#include <string>

#include "control_loop_host.h"
#include "settings/binding.h"

namespace control_loop_test {

enum : int {
    kKpSlide = 233,
    kKpEdit = 234,
    kKdSlide = 235,
    kSelector = 236,
    kKiSlide = 237,
    kTdEdit = 240,
    kIlimEdit = 242,
    kKdEdit = 243,
    kKiEdit = 244,
    kKvSlide = 245,
    kKvEdit = 246,
    kVffEdit = 247,
    kAffEdit = 248,
    kAxisLabel = 360,
    kTdLabel = 466,
};
constexpr DISPID kEditValue = 0, kEditMinimum = 6, kEditMaximum = 7, kSlideValue = 257, kSlideMinimum = 258,
                 kSlideMaximum = 259;
constexpr std::int32_t kLoopBoard = 1;

// The gains in the control's order: attribute, edit, the stored value of axis 2.
struct LoopGain {
    std::uint32_t attribute;
    int edit;
    double axis2;
};
constexpr LoopGain kLoopGains[] = {
    {SETTING_KP, kKpEdit, 120}, {SETTING_KI, kKiEdit, 8},      {SETTING_KD, kKdEdit, 640},
    {SETTING_KV, kKvEdit, 35},  {SETTING_TD, kTdEdit, 3},      {SETTING_ILIM, kIlimEdit, 2500},
    {SETTING_VFF, kVffEdit, 12}, {SETTING_AFF, kAffEdit, 4},
};
constexpr std::pair<int, int> kLoopPairs[] = {{kKpEdit, kKpSlide}, {kKiEdit, kKiSlide}, {kKdEdit, kKdSlide},
                                              {kKvEdit, kKvSlide}};

const qvmic::ControlRow& loop_row() { return qvmic::kControlRows[qvmic::kControlLoopRow]; }

class ControlLoopTest : public SettingsControlTest {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        // A PCI-H594 with four axes; axis 2 holds the gains of the table, the others their
        // attribute number (so a write to the wrong axis shows).
        Provision(kLoopBoard, 28, 4, 4);
        for (std::uint32_t axis = 1; axis <= 4; ++axis)
            for (const LoopGain& g : kLoopGains) StoreF64(kLoopBoard, axis, g.attribute, axis == 2 ? g.axis2 : g.attribute);
        Save(kLoopBoard);
        store->journal_clear();
    }
    CComPtr<IControlLoop> Show(LONG axis) {
        CComPtr<IControlLoop> loop = Host<IControlLoop>(loop_row());
        EXPECT_TRUE(loop);
        if (!loop) return loop;
        EXPECT_EQ(loop->put_BoardID(kLoopBoard), S_OK);
        EXPECT_EQ(loop->put_AxisNumber(axis), S_OK);
        EXPECT_EQ(loop->put_EnableResource(1), S_OK);
        store->journal_clear();
        return loop;
    }
    static std::string write(std::uint32_t axis, std::uint32_t attribute, double value, int status = 0) {
        return "SetF64(1," + std::to_string(axis) + "," + std::to_string(attribute) + "," +
               qvmic::number_text(value) + ")=" + std::to_string(status);
    }
};

TEST_F(ControlLoopTest, ShowsTheStoredGainsOfTheAxisWithEachSlideAtItsEdit) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    EXPECT_EQ(items(kSelector), (std::vector<std::string>{"All", "1", "2", "3", "4"}));
    EXPECT_EQ(selection(kSelector), 2);
    EXPECT_TRUE(IsWindowVisible(child(kAxisLabel)));
    for (const LoopGain& g : kLoopGains) EXPECT_EQ(hosted_number(g.edit, kEditValue), g.axis2) << g.edit;
    for (auto [edit, slide] : kLoopPairs) {
        EXPECT_EQ(hosted_number(slide, kSlideValue), hosted_number(edit, kEditValue)) << slide;
        EXPECT_TRUE(hosted_enabled(slide)) << slide;
        // The scale holds every gain the edit takes (0 to 65535 in the store).
        EXPECT_EQ(hosted_number(slide, kSlideMinimum), hosted_number(edit, kEditMinimum)) << slide;
        EXPECT_EQ(hosted_number(slide, kSlideMaximum), hosted_number(edit, kEditMaximum)) << slide;
        EXPECT_EQ(hosted_number(slide, kSlideMaximum), 65535) << slide;
    }
    double v = 0;
    ASSERT_EQ(loop->get_IntegrationLimit(&v), S_OK);
    EXPECT_EQ(v, 2500);
    LONG axis = 0;
    ASSERT_EQ(loop->get_AxisNumber(&axis), S_OK);
    EXPECT_EQ(axis, 2);
    EXPECT_TRUE(journal().empty()) << "showing writes nothing";

    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/control_loop_axis2.png"));
    }
}

TEST_F(ControlLoopTest, PutThenCommitWritesTheEightGainsOfTheAxisInOrderThenMarksAndSaves) {
    CComPtr<IControlLoop> loop = Host<IControlLoop>(loop_row());
    ASSERT_TRUE(loop);
    ASSERT_TRUE(put_tuned_gains(loop, kLoopBoard, 2));
    EXPECT_EQ(hosted_number(kKdSlide, kSlideValue), 900) << "a put moves the paired slide";
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    Journal want;
    for (std::size_t i = 0; i < std::size(kLoopGains); ++i) want.push_back(write(2, kLoopGains[i].attribute, kTunedLoopGains[i]));
    want.push_back("SetU32(1,0,139,4)=0");
    want.push_back("Save(1)=0");
    EXPECT_EQ(journal(), want);
}

// The board takes whole gains: a dragged gain is whole, shown, stored and loaded alike.
TEST_F(ControlLoopTest, DraggingTheKpSlideWritesAWholeGainToEdit234AndSetsModified) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    HWND track = GetWindow(child(kKpSlide), GW_CHILD);
    ASSERT_NE(track, nullptr);
    RECT r{};
    GetClientRect(track, &r);
    const LONG y = r.bottom / 3;
    drag(track, {r.right / 2, y}, {r.right * 3 / 4, y});
    const double dragged = hosted_number(kKpSlide, kSlideValue);
    EXPECT_NE(dragged, 120);
    EXPECT_EQ(dragged, std::round(dragged)) << "a whole gain";
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), dragged);
    CComVariant shown;
    ASSERT_EQ(qvmic::dispatch_get(hosted(kKpEdit), DISPID(-517), &shown), S_OK);
    ASSERT_EQ(shown.ChangeType(VT_R8), S_OK);
    EXPECT_EQ(shown.dblVal, dragged) << "the edit shows the value it holds";
    double kp = 0;
    ASSERT_EQ(loop->get_ProportionalGain(&kp), S_OK);
    EXPECT_EQ(kp, dragged);
    EXPECT_EQ(hosted_number(kKdSlide, kSlideValue), 640) << "the other slides stay";

    ASSERT_EQ(loop->CommitToConfiguration(), S_OK) << "the drag set modified";
    const Journal lines = journal();
    ASSERT_EQ(lines.size(), 3u) << "Kp, the mark and the save: the other gains are left as stored";
    const std::string kp_write = "SetF64(1,2,18,";
    ASSERT_EQ(lines.front().rfind(kp_write, 0), 0u) << lines.front();
    EXPECT_EQ(lines.front(), write(2, SETTING_KP, dragged));
    EXPECT_EQ(lines.back(), "Save(1)=0");
}

TEST_F(ControlLoopTest, RefusedGainPutsLeaveEditAndSlideAsTheyWere) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    struct Refused {
        HRESULT (STDMETHODCALLTYPE IControlLoop::*put)(double);
        double value;
        int edit;
    };
    const Refused refused[] = {
        {&IControlLoop::put_ProportionalGain, 65536, kKpEdit},
        {&IControlLoop::put_ProportionalGain, -1, kKpEdit},
        {&IControlLoop::put_DerivativeSamplingPeriod, 256, kTdEdit},
        {&IControlLoop::put_VelocityGain, 1e9, kKvEdit},
    };
    for (const Refused& r : refused) {
        const double before = hosted_number(r.edit, kEditValue);
        EXPECT_EQ((loop->*r.put)(r.value), E_FAIL) << r.edit << " := " << r.value;
        EXPECT_EQ(hosted_number(r.edit, kEditValue), before);
    }
    EXPECT_EQ(hosted_number(kKpSlide, kSlideValue), 120);
    EXPECT_EQ(hosted_number(kKvSlide, kSlideValue), 35);
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty()) << "refused puts leave the control unmodified";
}

TEST_F(ControlLoopTest, ATypedGainOutsideItsLimitsIsRefusedWithTheControlsMessageAndNothingIsWritten) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    // Finished by the user (the focus moves on): the control says it at once.
    ASSERT_NO_FATAL_FAILURE(type_entry(child(kKpEdit), "70000"));
    plat::user::answer_next_message_box(IDOK);
    SetFocus(child(kTdEdit));
    plat::user::pump_until_idle();
    ASSERT_EQ(plat::user::shown_message_boxes().size(), 1u);
    EXPECT_EQ(plat::user::shown_message_boxes()[0].text, "ProportionalGain 70000 is outside 0 to 65535.");
    EXPECT_EQ(plat::user::shown_message_boxes()[0].caption, loop_row().display_name);
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 120) << "the edit keeps its value";

    // Finished by a commit: the commit is refused with that text, and writes nothing.
    ASSERT_NO_FATAL_FAILURE(type_entry(child(kKpEdit), "65536"));
    EXPECT_EQ(loop->CommitToConfiguration(), E_FAIL);
    CComPtr<IErrorInfo> error;
    ASSERT_EQ(GetErrorInfo(0, &error), S_OK);
    CComBSTR description;
    error->GetDescription(&description);
    EXPECT_EQ(std::string(CW2A(description)), "ProportionalGain 65536 is outside 0 to 65535.");
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 1u) << "said once, by the commit's caller";
    EXPECT_TRUE(journal().empty());

    // An entry within the limits is taken and committed as before.
    ASSERT_NO_FATAL_FAILURE(type_entry(child(kKpEdit), "65535"));
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().front(), write(2, SETTING_KP, 65535));
    plat::user::reset_answers();
}

TEST_F(ControlLoopTest, AStoreFaultOnAxisThreeUnderAllFailsWithoutSavingAndKeepsModified) {
    CComPtr<IControlLoop> loop = Show(0);
    ASSERT_TRUE(loop);
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), SETTING_KP) << "All shows axis 1";
    ASSERT_EQ(loop->put_ProportionalGain(77), S_OK);
    ASSERT_EQ(store->inject_fault(5, kLoopBoard, 3, SETTING_KD, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    EXPECT_EQ(loop->CommitToConfiguration(), E_FAIL);
    EXPECT_NE(error_text().find("-14"), std::string::npos);
    // Axis 1, which "All" shows, gets the gain that changed; the other axes every gain shown.
    const Journal lines = refused_journal(kLoopBoard);
    ASSERT_EQ(lines.size(), 1 + 8 + 3u);
    EXPECT_EQ(lines.front(), write(1, SETTING_KP, 77));
    EXPECT_EQ(lines.back(), write(3, SETTING_KD, SETTING_KD, -14));
    EXPECT_EQ(lines[9], write(3, SETTING_KP, 77));
    for (const std::string& line : lines) EXPECT_EQ(line.find("Save"), std::string::npos) << line;

    store->journal_clear();
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK) << "modified stayed set";
    EXPECT_EQ(journal().size(), 1 + 3 * 8 + 2u);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().back(), "Save(1)=0");
}

// A commit is whole or has no effect. Under "All", axis 1's gains are written and axis 2's
// first write is refused: the commit fails, and what it wrote for axis 1 goes with it, so
// that another control's save stores none of it. A program started afterwards reads axis
// 1's Kp as it was saved.
TEST_F(ControlLoopTest, NothingOfARefusedCommitReachesTheStoreWithAnotherControlsSave) {
    const AnotherProgram peer("qv-refused-commit");
    ASSERT_EQ(store->use_database(peer.database().c_str()), QVMCINIT_OK);
    Provision(kLoopBoard, 28, 4, 4);
    StoreF64(kLoopBoard, 1, SETTING_KP, 40);
    Save(kLoopBoard);
    ASSERT_EQ(peer.Reads(), "40");

    CComPtr<IControlLoop> loop = Show(0);
    ASSERT_TRUE(loop);
    ASSERT_EQ(loop->put_ProportionalGain(77), S_OK);
    ASSERT_EQ(store->inject_fault(5, kLoopBoard, 2, SETTING_KP, QVMCINIT_E_RANGE, 1), QVMCINIT_OK);
    EXPECT_EQ(loop->CommitToConfiguration(), E_FAIL);
    const Journal refused = refused_journal(kLoopBoard);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.front(), write(1, SETTING_KP, 77)) << "axis 1 was written before the refusal";

    // Another control stores its own settings of the board.
    StoreU32(kLoopBoard, 3, SETTING_AXIS_ENABLED, 0);
    Save(kLoopBoard);
    EXPECT_EQ(peer.Reads(), "40");
    double kp = 0;
    ASSERT_EQ(qvmcinit::get_f64(kLoopBoard, 1, SETTING_KP, &kp), QVMCINIT_OK);
    EXPECT_EQ(kp, 40) << "this process reads the saved value too";

    Unhost();
    loop.Release();
    ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
}

// Another resource that cannot be read (the store busy: another program holds its database)
// leaves the face on the resource it shows, with its values; the put is refused and says so.
TEST_F(ControlLoopTest, AnAxisThatCannotBeReadLeavesTheShownAxisAndItsValues) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    ASSERT_EQ(loop->put_ProportionalGain(77), S_OK);
    for (int ordinal : {4, 6, 8, 9})
        ASSERT_EQ(store->inject_fault(ordinal, kLoopBoard, 3, QVMCINIT_TEST_ANY, QVMCINIT_E_BUSY, -1), QVMCINIT_OK);
    EXPECT_EQ(loop->put_AxisNumber(3), E_FAIL);
    EXPECT_NE(error_text().find("another program holds them"), std::string::npos) << error_text();
    LONG axis = 0;
    ASSERT_EQ(loop->get_AxisNumber(&axis), S_OK);
    EXPECT_EQ(axis, 2);
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 77);
    EXPECT_EQ(hosted_number(kKdEdit, kEditValue), 640) << "axis 2's values stay";
    store->clear_faults();
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().front(), write(2, SETTING_KP, 77));
}

TEST_F(ControlLoopTest, ResetToDefaultsShowsTheStoresDefaultsAndTheCommitWritesThem) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    ASSERT_EQ(loop->ResetToDefaults(), S_OK);
    EXPECT_TRUE(journal().empty()) << "nothing is written";
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 30);
    EXPECT_EQ(hosted_number(kKdSlide, kSlideValue), 250);
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    const Journal lines = journal();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], write(2, SETTING_KP, 30));
    EXPECT_EQ(lines[2], write(2, SETTING_KD, 250));

    // Refresh shows what is stored again.
    ASSERT_EQ(loop->put_ProportionalGain(99), S_OK);
    ASSERT_EQ(loop->RefreshValues(), S_OK);
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 30);
    EXPECT_EQ(hosted_number(kKpSlide, kSlideValue), 30);
}

// A commit that cannot first read what the store holds now (another program holds its
// database) stores nothing and keeps the edits for the next commit.
TEST_F(ControlLoopTest, ACommitThatCannotReadTheStoreFirstStoresNothing) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    ASSERT_EQ(loop->put_ProportionalGain(77), S_OK);
    ASSERT_EQ(store->inject_fault(32, kLoopBoard, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, QVMCINIT_E_BUSY, 1), QVMCINIT_OK);
    EXPECT_EQ(loop->CommitToConfiguration(), E_FAIL);
    EXPECT_NE(error_text().find("another program holds them"), std::string::npos);
    EXPECT_TRUE(journal().empty());
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{write(2, SETTING_KP, 77), "SetU32(1,0,139,4)=0", "Save(1)=0"}));
}

TEST_F(ControlLoopTest, BeforeTheBoardIsPutTheSelectorIsEmptyAndAxisPutsAboveTheCountFail) {
    CComPtr<IControlLoop> loop = Host<IControlLoop>(loop_row());
    ASSERT_TRUE(loop);
    EXPECT_TRUE(items(kSelector).empty());
    EXPECT_TRUE(journal().empty()) << "the dialog loads nothing by itself";
    ASSERT_EQ(loop->put_BoardID(kLoopBoard), S_OK);
    EXPECT_EQ(loop->put_AxisNumber(5), E_FAIL);
    EXPECT_EQ(loop->put_AxisNumber(-1), E_FAIL);
    EXPECT_EQ(loop->put_BoardID(33), E_FAIL);
}

TEST_F(ControlLoopTest, AltKeysFocusTheirGainsEdits) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    constexpr LPARAM kAltDown = 1 << 29;
    const std::pair<WPARAM, int> keys[] = {{'P', kKpEdit}, {'V', kKvEdit}, {'N', kTdEdit}, {'F', kVffEdit}};
    for (auto [key, edit] : keys) {
        EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, key, kAltDown), 1);
        EXPECT_TRUE(GetFocus() == child(edit) || IsChild(child(edit), GetFocus())) << static_cast<char>(key);
    }
}

TEST_F(ControlLoopTest, HoveringASlideReportsItsOwnTopic) {
    CComPtr<IControlLoop> loop = Show(2);
    ASSERT_TRUE(loop);
    hover(kKiSlide);
    advance_ms(300);
    hover(kTdLabel);
    advance_ms(300);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "ContextHelpUpdate:::/contexthelp/IDC_KISLIDER.html");
    EXPECT_EQ(events.back(), "ContextHelpUpdate:::/contexthelp/IDC_TD.html");
}

}  // namespace control_loop_test

namespace control_loop_test {

// The control over a settings file that another program saves into, through the library,
// while the control shows it.
class ControlLoopBesideAnotherProgram : public ControlLoopTest {
protected:
    void SetUp() override {
        ControlLoopTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShareFileWith(other_));
        Provision(kLoopBoard, 28, 4, 4);
        store->journal_clear();
    }
    void OtherSaves(std::uint32_t attribute, double value) { ASSERT_EQ(other_.Saves(attribute, value), ""); }
    std::string Stored(std::uint32_t attribute) const { return other_.Reads(attribute); }

    AnotherProgram other_{"qv-another-program"};
};

// The user changes Kd and saves after the other program saved Kp: the store holds the
// other program's Kp and the user's Kd, and the control shows both. Nothing was overwritten,
// so nothing is said.
TEST_F(ControlLoopBesideAnotherProgram, ASaveKeepsAGainAnotherProgramSavedThatTheUserLeftAsItWas) {
    CComPtr<IControlLoop> loop = Show(1);
    ASSERT_TRUE(loop);
    ASSERT_EQ(hosted_number(kKpEdit, kEditValue), 30);
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KP, 99));
    ASSERT_NO_FATAL_FAILURE(type_entry(child(kKdEdit), "640"));
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    EXPECT_EQ(Stored(SETTING_KP), "99") << "the other program's gain stays";
    EXPECT_EQ(Stored(SETTING_KD), "640");
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 99) << "the control shows what the store holds";
    EXPECT_EQ(hosted_number(kKpSlide, kSlideValue), 99);
    EXPECT_EQ(hosted_number(kKdEdit, kEditValue), 640);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
}

// Both changed Kp and Kd: the user's later save wins and one message names both values it
// replaced; a gain only the other program changed stays, and a later commit says nothing.
TEST_F(ControlLoopBesideAnotherProgram, GainsBothChangedTakeTheLaterSaveAndTheUserIsToldOnce) {
    CComPtr<IControlLoop> loop = Show(1);
    ASSERT_TRUE(loop);
    ASSERT_NO_FATAL_FAILURE(type_entry(child(kKpEdit), "150"));
    ASSERT_NO_FATAL_FAILURE(type_entry(child(kKdEdit), "640"));
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KP, 201));
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KD, 300));
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KI, 7));
    plat::user::answer_next_message_box(IDOK);
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, loop_row().display_name);
    EXPECT_EQ(boxes[0].text,
              std::string(kReplacedBox) + "ProportionalGain of Axis 1: 201 replaced by 150\n"
              "DerivativeGain of Axis 1: 300 replaced by 640");
    EXPECT_EQ(Stored(SETTING_KP), "150");
    EXPECT_EQ(Stored(SETTING_KD), "640");
    EXPECT_EQ(Stored(SETTING_KI), "7");
    EXPECT_EQ(hosted_number(kKiEdit, kEditValue), 7);

    ASSERT_EQ(loop->put_VelocityGain(36), S_OK);
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 1u) << "said once";
}

// The user types Kp back to the value shown after the other program saved another: the
// entry is stored and named in the message; Kd, which only the other program changed, shows
// what it saved.
TEST_F(ControlLoopBesideAnotherProgram, AGainTypedBackToTheValueShownIsStoredOverAnotherProgramsSave) {
    CComPtr<IControlLoop> loop = Show(1);
    ASSERT_TRUE(loop);
    ASSERT_EQ(hosted_number(kKpEdit, kEditValue), 30);
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KP, 20));
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KD, 300));
    ASSERT_NO_FATAL_FAILURE(type_entry(child(kKpEdit), "30"));
    plat::user::answer_next_message_box(IDOK);
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    EXPECT_EQ(Stored(SETTING_KP), "30") << "the user's entry";
    EXPECT_EQ(Stored(SETTING_KD), "300");
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 30);
    EXPECT_EQ(hosted_number(kKdEdit, kEditValue), 300) << "the gain the user left shows what the store holds";
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              std::string(kReplacedBox) + "ProportionalGain of Axis 1: 20 replaced by 30");
}

// A commit of a control the user did not touch writes nothing and shows what the other
// program saved since: what the control shows after it is what is stored.
TEST_F(ControlLoopBesideAnotherProgram, ACommitOfNothingEnteredShowsWhatAnotherProgramSaved) {
    CComPtr<IControlLoop> loop = Show(1);
    ASSERT_TRUE(loop);
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KP, 99));
    store->journal_clear();
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty()) << ::testing::PrintToString(journal());
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 99);
    EXPECT_EQ(hosted_number(kKpSlide, kSlideValue), 99);
    EXPECT_EQ(Stored(SETTING_KP), "99");
}

// Under "All" a gain the other program saved for axis 1, which the control shows, since it
// was shown goes to every axis with the gain the user changed, not the one shown before.
TEST_F(ControlLoopBesideAnotherProgram, AllTakesTheGainAnotherProgramSavedForTheShownAxis) {
    CComPtr<IControlLoop> loop = Show(0);
    ASSERT_TRUE(loop);
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KP, 99));
    ASSERT_EQ(loop->put_DerivativeGain(640), S_OK);
    ASSERT_EQ(loop->CommitToConfiguration(), S_OK);
    ASSERT_EQ(qvmcinit::refresh(kLoopBoard), QVMCINIT_OK);
    for (std::uint32_t axis = 1; axis <= 4; ++axis) {
        double kp = 0, kd = 0;
        ASSERT_EQ(qvmcinit::get_f64(kLoopBoard, axis, SETTING_KP, &kp), QVMCINIT_OK);
        ASSERT_EQ(qvmcinit::get_f64(kLoopBoard, axis, SETTING_KD, &kd), QVMCINIT_OK);
        EXPECT_EQ(kp, 99) << axis;
        EXPECT_EQ(kd, 640) << axis;
    }
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
}

// Refresh shows what the other program saved since the control read the store.
TEST_F(ControlLoopBesideAnotherProgram, RefreshShowsAnotherProgramsSave) {
    CComPtr<IControlLoop> loop = Show(1);
    ASSERT_TRUE(loop);
    ASSERT_NO_FATAL_FAILURE(OtherSaves(SETTING_KP, 99));
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 30);
    ASSERT_EQ(loop->RefreshValues(), S_OK);
    EXPECT_EQ(hosted_number(kKpEdit, kEditValue), 99);
    EXPECT_EQ(hosted_number(kKpSlide, kSlideValue), 99);
}

}  // namespace control_loop_test
