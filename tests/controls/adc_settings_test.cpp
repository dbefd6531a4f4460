// The ADC settings control on the frame every settings control shares: what it shows of a
// board's stored channels, what a commit writes and saves, the puts it refuses, the
// question before leaving an edited channel, context help and keyboard focus.
#include <cstdlib>
#include <functional>

#include "settings_fixture.h"

namespace {

// Dialog item IDs of the ADC control's children, passed to the fixture's child, items, selection,
// click and hover helpers.
enum : int {
    kSelector = 315,
    kEnabled = 316,
    kDisabled = 317,
    kRange = 319,
    kLabel = 360,
    kGroup = 434,
    kRangeLabel = 462,
    kVolts = 498,
};
// Board 1 has four channels; board 2 is provisioned with eight channels in the test that uses it.
constexpr std::int32_t kBoard = 1;
constexpr std::int32_t kRegisterCoreBoard = 2;

// The control-table row that Host uses to create the ADC settings control.
const qvmic::ControlRow& adc_row() { return qvmic::kControlRows[qvmic::kADCSettingsRow]; }

class AdcSettingsTest : public SettingsControlTest {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        // Board 1, a PCI-H594: four axes, four channels with ranges 3, 1, 2, 0, and
        // channels 2 and 3 enabled.
        Provision(kBoard, 28, 4, 4);
        const double ranges[] = {3, 1, 2, 0};
        const std::uint32_t enabled[] = {0, 1, 1, 0};
        // Channels are numbered from 1, so channel c takes entry c - 1 of each array: channel 2
        // gets range 1 and is enabled.
        for (std::uint32_t c = 1; c <= 4; ++c) {
            StoreF64(kBoard, c, SETTING_ADC_RANGE, ranges[c - 1]);
            StoreU32(kBoard, c, SETTING_ADC_ENABLED, enabled[c - 1]);
        }
        Save(kBoard);
        // Cleared after saving so each test's journal holds only what the control itself writes.
        store->journal_clear();
    }

    // The control hosted and showing `channel` of `board` with its selector enabled, as a
    // container sets it up.
    CComPtr<IADCSettings> Show(LONG channel, std::int32_t board = kBoard) {
        CComPtr<IADCSettings> adc = Host<IADCSettings>(adc_row());
        EXPECT_TRUE(adc);
        if (!adc) return adc;
        // The puts go in the order a container makes them: board, channel, then selector mode 1,
        // which leaves the selector visible and enabled.
        EXPECT_EQ(adc->put_BoardID(board), S_OK);
        EXPECT_EQ(adc->put_ADCChannel(channel), S_OK);
        EXPECT_EQ(adc->put_EnableResource(1), S_OK);
        // Cleared again so anything logged while the channel was loaded stays out of the test's
        // journal.
        store->journal_clear();
        return adc;
    }
    LONG get(HRESULT (STDMETHODCALLTYPE IADCSettings::*getter)(LONG*), IADCSettings* adc) {
        // Starts at -99 so a getter that reports S_OK without writing its output shows up as a
        // wrong value.
        LONG v = -99;
        EXPECT_EQ((adc->*getter)(&v), S_OK);
        return v;
    }
};

TEST_F(AdcSettingsTest, ShowsTheChosenChannelWithItsStoredRangeAndState) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    // "All" is item 0, so the selection index equals the channel number.
    EXPECT_EQ(items(kSelector), (std::vector<std::string>{"All", "1", "2", "3", "4"}));
    EXPECT_EQ(selection(kSelector), 2);
    EXPECT_TRUE(IsWindowVisible(child(kSelector)));
    EXPECT_TRUE(IsWindowVisible(child(kLabel)));
    EXPECT_TRUE(IsWindowEnabled(child(kSelector)));
    EXPECT_EQ(items(kRange), (std::vector<std::string>{"0 to 5", "-5 to +5", "0 to 10", "-10 to +10"}));
    // Range code 1 selects "-5 to +5", the second item of the range list.
    EXPECT_EQ(selection(kRange), 1);
    EXPECT_TRUE(checked(kEnabled));
    EXPECT_FALSE(checked(kDisabled));
    EXPECT_EQ(get(&IADCSettings::get_ADCRange, adc), 1);
    EXPECT_EQ(get(&IADCSettings::get_ADCEnabled, adc), 1);
    EXPECT_EQ(get(&IADCSettings::get_ADCChannel, adc), 2);
    EXPECT_EQ(get(&IADCSettings::get_BoardID, adc), 1);
    // Show already cleared the journal, so this checks that the reads and getters above wrote
    // nothing.
    EXPECT_TRUE(journal().empty()) << "showing writes nothing";

    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    // A picture is written only when QV_PNG_DIR names a folder; otherwise the render just has to
    // produce an image.
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/adc_channel2.png"));
    }

    // Another channel, and "All" showing channel 1.
    ASSERT_EQ(adc->put_ADCChannel(3), S_OK);
    // Channel 3 holds range 2 and is enabled; channel 0, "All", shows channel 1's range 3 and
    // disabled state.
    EXPECT_EQ(selection(kRange), 2);
    EXPECT_TRUE(checked(kEnabled));
    ASSERT_EQ(adc->put_ADCChannel(0), S_OK);
    EXPECT_EQ(selection(kRange), 3);
    EXPECT_TRUE(checked(kDisabled));
}

TEST_F(AdcSettingsTest, TakesTheContainersBackgroundColourWhenItChanges) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    CComVariant green(LONG{0x0040C080});  // 0x00BBGGRR
    ASSERT_EQ(AtlAxSetAmbientProperty(host_, DISPID_AMBIENT_BACKCOLOR, &green), S_OK);
    plat::user::pump_until_idle();
    const plat::gdi::Image image = plat::gdi::render_window(host_);
    // The COLORREF 0x0040C080 has red 0x80, green 0xC0 and blue 0x40, which as 0x00RRGGBB is
    // 0x80C040.
    const std::uint32_t want = 0x80C040;  // 0x00RRGGBB
    ASSERT_GT(image.px.size(), 0u);
    EXPECT_EQ(image.px[0], want) << "the dialog";
    RECT volts{};
    GetWindowRect(child(kVolts), &volts);
    // The bottom-right pixel inside the label, since a RECT's right and bottom edges are
    // exclusive; it is turned into host client coordinates to index the rendered rows as y * width
    // + x.
    POINT corner{volts.right - 1, volts.bottom - 1};
    ScreenToClient(host_, &corner);
    EXPECT_EQ(image.px[static_cast<std::size_t>(corner.y) * static_cast<std::size_t>(image.width) +
                       static_cast<std::size_t>(corner.x)],
              want)
        << "a label";
}

TEST_F(AdcSettingsTest, ShowsNothingUntilTheContainerPutsTheBoard) {
    CComPtr<IADCSettings> adc = Host<IADCSettings>(adc_row());
    ASSERT_TRUE(adc);
    // Until a board is put, both lists are empty and the selector and its label are hidden.
    EXPECT_EQ(items(kSelector).size(), 0u);
    EXPECT_EQ(items(kRange).size(), 0u);
    EXPECT_FALSE(IsWindowVisible(child(kSelector)));
    EXPECT_FALSE(IsWindowVisible(child(kLabel)));
    EXPECT_EQ(adc->put_ADCRange(1), E_FAIL) << "no field applies before a board is loaded";
    // The commit still succeeds; with nothing loaded and nothing modified it writes nothing.
    EXPECT_EQ(adc->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty());
}

TEST_F(AdcSettingsTest, CommitWritesWhatChangedOnTheShownChannelThenSaves) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    choose(kRange, 3);
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    // Each journal line reads SetF64 or SetU32(board, channel, setting, value)=result; here 126 is
    // the range and 125 the enabled state, so only the changed range is written before the save.
    EXPECT_EQ(journal(), (Journal{"SetF64(1,2,126,3)=0", "Save(1)=0"})) << "the enabled state was left as stored";

    store->journal_clear();
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty()) << "a commit clears modified; the next writes nothing";

    // A put sets modified too, so put then commit stores it.
    ASSERT_EQ(adc->put_ADCEnabled(0), S_OK);
    EXPECT_TRUE(checked(kDisabled));
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,125,0)=0", "Save(1)=0"}));
}

TEST_F(AdcSettingsTest, DisablingAFeedbackChannelOfAnEnabledAxisKeepsItEnabled) {
    // Axis 2 is enabled with 0x53 as its secondary feedback; the commit below treats channel 3 as
    // that feedback, writing its disabling and then reverting it, while channel 2's disabling
    // stays.
    StoreU32(kBoard, 2, SETTING_AXIS_ENABLED, 1);
    StoreU32(kBoard, 2, SETTING_SECONDARY_FEEDBACK, 0x53);
    Save(kBoard);
    CComPtr<IADCSettings> adc = Show(3);
    ASSERT_TRUE(adc);
    click(kDisabled);
    // Before the commit the getter reports what the face shows.
    EXPECT_EQ(get(&IADCSettings::get_ADCEnabled, adc), 0);
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    // The disabling is written first and then overwritten with 1 before the save.
    EXPECT_EQ(journal(), (Journal{"SetU32(1,3,125,0)=0", "SetU32(1,3,125,1)=0", "Save(1)=0"}));
    EXPECT_TRUE(checked(kEnabled)) << "the face shows what the store now holds";
    EXPECT_FALSE(checked(kDisabled));
    EXPECT_EQ(get(&IADCSettings::get_ADCEnabled, adc), 1);

    // A channel no enabled axis uses stays disabled.
    ASSERT_EQ(adc->put_ADCChannel(2), S_OK);
    store->journal_clear();
    click(kDisabled);
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,125,0)=0", "Save(1)=0"}));
    EXPECT_TRUE(checked(kDisabled));
}

TEST_F(AdcSettingsTest, AllStopsAtAStoreFaultWithoutSavingAndTheRetryWritesEveryChannel) {
    CComPtr<IADCSettings> adc = Show(0);
    ASSERT_TRUE(adc);
    // "All" shows channel 1, stored disabled, so clicking enabled is a change for channel 1, and
    // the shown values are applied to every channel.
    click(kEnabled);
    // The store refuses the enabled write for channel 3 with a database error, which the journal
    // and the error text show as -14.
    ASSERT_EQ(store->inject_fault(3, kBoard, 3, SETTING_ADC_ENABLED, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    EXPECT_EQ(adc->CommitToConfiguration(), E_FAIL);
    EXPECT_NE(error_text().find("-14"), std::string::npos);
    // Channel 1, which "All" shows, gets what changed; every other channel what is shown.
    EXPECT_EQ(refused_journal(kBoard), (Journal{"SetU32(1,1,125,1)=0", "SetU32(1,0,139,4)=0", "SetF64(1,2,126,3)=0",
                                                "SetU32(1,2,125,1)=0", "SetU32(1,0,139,4)=0", "SetF64(1,3,126,3)=0",
                                                "SetU32(1,3,125,1)=-14"}))
        << "no mark, no save after the failure";

    store->journal_clear();
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK) << "modified stayed set";
    Journal want;
    // Channel 1 again skips the range write; the loop builds range, enabled and the channel-0
    // write for each channel in order, then one save.
    for (int c = 1; c <= 4; ++c) {
        if (c > 1) want.push_back("SetF64(1," + std::to_string(c) + ",126,3)=0");
        want.push_back("SetU32(1," + std::to_string(c) + ",125,1)=0");
        want.push_back("SetU32(1,0,139,4)=0");
    }
    want.push_back("Save(1)=0");
    EXPECT_EQ(journal(), want);
}

TEST_F(AdcSettingsTest, AFailedSaveKeepsModified) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    click(kDisabled);
    // A busy fault for any channel and setting of board 1; the commit fails, and the retry below
    // writes the disabling again, so modified survived the failure.
    ASSERT_EQ(store->inject_fault(19, kBoard, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, QVMCINIT_E_BUSY, 1), QVMCINIT_OK);
    EXPECT_EQ(adc->CommitToConfiguration(), E_FAIL);
    store->journal_clear();
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,125,0)=0", "Save(1)=0"}));
}

TEST_F(AdcSettingsTest, OnTheSharedRangeBoardOneChannelsRangeGoesToEveryChannel) {
    // Board 2 has eight channels, so the selector lists "All" and 1 to 8, nine items.
    Provision(kRegisterCoreBoard, 34, 8, 8);
    CComPtr<IADCSettings> adc = Show(2, kRegisterCoreBoard);
    ASSERT_TRUE(adc);
    EXPECT_EQ(items(kSelector).size(), 9u);
    choose(kRange, 1);
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    Journal want;
    // Changing the range while channel 2 is shown writes range 1 to all eight channels, then saves
    // once.
    for (int c = 1; c <= 8; ++c) want.push_back("SetF64(2," + std::to_string(c) + ",126,1)=0");
    want.push_back("Save(2)=0");
    EXPECT_EQ(journal(), want);
}

TEST_F(AdcSettingsTest, RefusedPutsChangeNeitherFaceNorStore) {
    struct Case {
        const char* what;
        std::function<HRESULT(IADCSettings*)> put;
    };
    // Each case lies outside what the control accepts on board 1: the range list has codes 0 to 3,
    // the enabled state is 0 or 1, channels run 0 to 4, and boards above 32 are refused.
    const Case cases[] = {
        {"ADCRange 7", [](IADCSettings* a) { return a->put_ADCRange(7); }},
        {"ADCRange -1", [](IADCSettings* a) { return a->put_ADCRange(-1); }},
        {"ADCEnabled 2", [](IADCSettings* a) { return a->put_ADCEnabled(2); }},
        {"ADCEnabled -1", [](IADCSettings* a) { return a->put_ADCEnabled(-1); }},
        {"ADCChannel 5", [](IADCSettings* a) { return a->put_ADCChannel(5); }},
        {"ADCChannel -1", [](IADCSettings* a) { return a->put_ADCChannel(-1); }},
        {"BoardID 33", [](IADCSettings* a) { return a->put_BoardID(33); }},
    };
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    // The rendering before any put, compared pixel for pixel after each refused one.
    const plat::gdi::Image before = plat::gdi::render_window(host_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.put(adc), E_FAIL);
        EXPECT_FALSE(error_text().empty());
        EXPECT_EQ(plat::gdi::render_window(host_).px, before.px);
        EXPECT_EQ(get(&IADCSettings::get_BoardID, adc), 1);
        EXPECT_EQ(get(&IADCSettings::get_ADCChannel, adc), 2);
        EXPECT_EQ(get(&IADCSettings::get_ADCRange, adc), 1);
        EXPECT_EQ(get(&IADCSettings::get_ADCEnabled, adc), 1);
    }
    EXPECT_EQ(adc->CommitToConfiguration(), S_OK);
    // The final commit writes nothing, so no refused put marked the control modified.
    EXPECT_TRUE(journal().empty()) << "no refused put set modified";
}

TEST_F(AdcSettingsTest, LeavingAnEditedChannelAsksWhetherToCommitItFirst) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    choose(kRange, 0);

    // Cancel is queued before the selector change that raises the Yes/No/Cancel box.
    plat::user::answer_next_message_box(IDCANCEL);
    choose(kSelector, 3);
    ASSERT_EQ(plat::user::shown_message_boxes().size(), 1u);
    // The low four bits of the box type hold its button set.
    EXPECT_EQ(plat::user::shown_message_boxes()[0].type & 0xF, static_cast<UINT>(MB_YESNOCANCEL));
    EXPECT_EQ(selection(kSelector), 2) << "Cancel stays";
    EXPECT_EQ(selection(kRange), 0) << "with the edit";
    EXPECT_TRUE(journal().empty());

    plat::user::answer_next_message_box(IDYES);
    // Yes commits channel 2's range 0 and then shows channel 3, whose stored range is 2.
    choose(kSelector, 3);
    EXPECT_EQ(journal(), (Journal{"SetF64(1,2,126,0)=0", "Save(1)=0"}));
    EXPECT_EQ(selection(kSelector), 3);
    EXPECT_EQ(selection(kRange), 2) << "channel 3 shown";

    // No drops the edit; a change of channel without an edit does not ask.
    click(kDisabled);
    plat::user::answer_next_message_box(IDNO);
    choose(kSelector, 4);
    // Three boxes so far, for Cancel, Yes and No; the move from 4 to 1 carries no edit and adds
    // none.
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 3u);
    choose(kSelector, 1);
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 3u);
    store->journal_clear();
    // Showing channel 3 again reads it back from the store.
    ASSERT_EQ(adc->put_ADCChannel(3), S_OK);
    EXPECT_TRUE(checked(kEnabled)) << "channel 3's disabling was dropped";

    // Yes with a commit the store refuses: the user is told, and the edit stays shown.
    choose(kRange, 0);
    // The store refuses channel 3's range write; Yes answers the question and OK the error box
    // that follows it.
    ASSERT_EQ(store->inject_fault(5, kBoard, 3, SETTING_ADC_RANGE, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    plat::user::answer_next_message_box(IDYES);
    plat::user::answer_next_message_box(IDOK);
    choose(kSelector, 2);
    // The fifth box is the error, carrying the store's -14; the selector and the edited range stay
    // where they were.
    ASSERT_EQ(plat::user::shown_message_boxes().size(), 5u);
    EXPECT_NE(plat::user::shown_message_boxes()[4].text.find("-14"), std::string::npos);
    EXPECT_EQ(selection(kSelector), 3);
    EXPECT_EQ(selection(kRange), 0);
    EXPECT_EQ(refused_journal(kBoard), (Journal{"SetF64(1,3,126,0)=-14"}));
}

TEST_F(AdcSettingsTest, AControlLetGoWhileItAsksWhetherToCommitLeavesItsFaceAloneAndGoesAfterwards) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    choose(kRange, 0);
    // Taken before the box is raised so the window can still be checked after the handler has
    // unhosted the control.
    const HWND face = face_;
    const auto objects = plat::com::counters().objects;
    // While the box is up, the container destroys the page and lets go of the control.
    bool asked = false;
    // Runs when a box has no queued answer, so it fires at the commit question raised by the
    // selector change.
    plat::user::set_unanswered_handler([&](const std::string&) {
        asked = true;
        adc.Release();
        Unhost();
    });
    choose(kSelector, 3);
    plat::user::set_unanswered_handler(nullptr);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(IsWindow(face));
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 1u);
    // No journal line may start with "Set": the released control wrote nothing for its pending
    // edit.
    for (const std::string& line : journal()) EXPECT_EQ(line.rfind("Set", 0), std::string::npos) << line;
    // The live COM object count falling below its earlier value shows the control itself was freed
    // after the box closed.
    EXPECT_LT(plat::com::counters().objects, objects) << "the control went once its face was done";
}

TEST_F(AdcSettingsTest, FrameMethodsRefreshResetAndShowTheSelector) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    EXPECT_EQ(adc->CommitToConfiguration(), S_OK);
    // Neither commit writes, since nothing was modified.
    EXPECT_EQ(adc->CommitToDevice(), S_OK);
    EXPECT_TRUE(journal().empty()) << "nothing modified, nothing written";

    // Refresh shows the stored values and drops the entry: the commit writes nothing.
    click(kDisabled);
    ASSERT_EQ(adc->RefreshValues(), S_OK);
    EXPECT_TRUE(checked(kEnabled));
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), Journal{});

    // Defaults: range code 3, disabled; modified.
    store->journal_clear();
    // Defaults are range code 3 and disabled, and they count as a modification, so the commit
    // writes both.
    ASSERT_EQ(adc->ResetToDefaults(), S_OK);
    EXPECT_EQ(selection(kRange), 3);
    EXPECT_TRUE(checked(kDisabled));
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetF64(1,2,126,3)=0", "SetU32(1,2,125,0)=0", "Save(1)=0"}));

    struct ModeCase {
        LONG put;
        LONG stored;
        bool visible;
        bool enabled;
    };
    // Mode 0 shows the selector but disables it, 2 hides it, 5 is stored as 2 and hides it too,
    // and 1 shows it enabled.
    const ModeCase modes[] = {{0, 0, true, false}, {2, 2, false, false}, {5, 2, false, false}, {1, 1, true, true}};
    for (const ModeCase& m : modes) {
        SCOPED_TRACE(m.put);
        EXPECT_EQ(adc->put_EnableResource(m.put), S_OK);
        EXPECT_EQ(get(&IADCSettings::get_EnableResource, adc), m.stored);
        EXPECT_EQ(IsWindowVisible(child(kSelector)) != FALSE, m.visible);
        EXPECT_EQ(IsWindowVisible(child(kLabel)) != FALSE, m.visible);
        // The enabled state is checked only for a visible selector.
        if (m.visible) {
            EXPECT_EQ(IsWindowEnabled(child(kSelector)) != FALSE, m.enabled);
        }
    }
}

TEST_F(AdcSettingsTest, BoardsAboveThirtyTwoAreRefusedAndOthersPassToTheStore) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    // Board 0 is accepted and passed to the store, which knows no channels for it, so only "All"
    // is listed and the enabled radio is disabled.
    EXPECT_EQ(adc->put_BoardID(0), S_OK);
    EXPECT_EQ(get(&IADCSettings::get_BoardID, adc), 0);
    EXPECT_EQ(items(kSelector), (std::vector<std::string>{"All"})) << "the store knows no channels of board 0";
    EXPECT_FALSE(IsWindowEnabled(child(kEnabled)));
    EXPECT_EQ(adc->put_BoardID(-3), S_OK);
    EXPECT_EQ(adc->put_BoardID(32), S_OK) << "the last board";
    EXPECT_EQ(get(&IADCSettings::get_BoardID, adc), 32);
    // 32 is the highest accepted board; 33 is refused and the board stays 32.
    EXPECT_EQ(adc->put_BoardID(33), E_FAIL);
    EXPECT_EQ(get(&IADCSettings::get_BoardID, adc), 32);
    EXPECT_EQ(adc->put_BoardID(1), S_OK);
    // Back on board 1 the selector again lists "All" and four channels.
    EXPECT_EQ(items(kSelector).size(), 5u);
}

TEST_F(AdcSettingsTest, AStoreWithoutTheEnabledAttributeDisablesItsRadios) {
    // The store reports the enabled setting as not applicable, so the radios are disabled, enabled
    // puts fail, and only the range reaches the store.
    ASSERT_EQ(store->inject_fault(10, kBoard, 1, SETTING_ADC_ENABLED, QVMCINIT_E_NOT_APPLICABLE, -1), QVMCINIT_OK);
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    EXPECT_FALSE(IsWindowEnabled(child(kEnabled)));
    EXPECT_FALSE(IsWindowEnabled(child(kDisabled)));
    EXPECT_TRUE(IsWindowEnabled(child(kRange)));
    EXPECT_EQ(adc->put_ADCEnabled(0), E_FAIL);
    EXPECT_EQ(adc->put_ADCEnabled(1), E_FAIL);
    ASSERT_EQ(adc->put_ADCRange(2), S_OK);
    ASSERT_EQ(adc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetF64(1,2,126,2)=0", "Save(1)=0"})) << "only the range applies";
}

TEST_F(AdcSettingsTest, HoverFiresTheFirstTopicAtOnceAndTheLastOnceTheMouseRests) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    events.clear();
    // The first hover fires its topic at once; the volts label hovered later maps to this same
    // range topic.
    hover(kRangeLabel);
    EXPECT_EQ(events, (std::vector<std::string>{"ContextHelpUpdate:::/contexthelp/IDC_RANGE.html"}));
    advance_ms(100);
    hover(kSelector);  // no topic: it only moves the deadline
    advance_ms(100);
    hover(kGroup);
    // The last hover came at 200 ms and its topic waits for 250 ms of rest, until 450, so at 449
    // only the first event is there.
    advance_ms(249);
    EXPECT_EQ(events.size(), 1u) << "still moving";
    advance_ms(1);
    EXPECT_EQ(events, (std::vector<std::string>{"ContextHelpUpdate:::/contexthelp/IDC_RANGE.html",
                                                "ContextHelpUpdate:::/contexthelp/IDC_ADCGPBOX1.html"}));
    // After firing, no timer is left running.
    EXPECT_EQ(plat::user::live_timers(), 0u) << "the timer is not started again";

    // Ready again: the next hover fires at once.
    advance_ms(1000);
    // After a long rest the next hover again fires at once.
    hover(kVolts);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), "ContextHelpUpdate:::/contexthelp/IDC_RANGE.html");
}

TEST_F(AdcSettingsTest, TwoHoversAHundredMillisecondsApartFireTheSecondAt350) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    events.clear();
    hover(kGroup);
    advance_ms(100);
    hover(kRange);
    // The group fires at once at 0; the range list hovered at 100 fires 250 ms later, at 350.
    advance_ms(249);
    EXPECT_EQ(events, (std::vector<std::string>{"ContextHelpUpdate:::/contexthelp/IDC_ADCGPBOX1.html"}));
    advance_ms(1);
    EXPECT_EQ(events, (std::vector<std::string>{"ContextHelpUpdate:::/contexthelp/IDC_ADCGPBOX1.html",
                                                "ContextHelpUpdate:::/contexthelp/IDC_RANGE.html"}));
}

TEST_F(AdcSettingsTest, AltKeysThroughThePretranslateMessageFocusTheirFields) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    // Bit 29 of a WM_SYSKEYDOWN lParam is the context code, set while Alt is held.
    constexpr LPARAM kAltDown = 1 << 29;
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'A', kAltDown), 1);
    EXPECT_EQ(GetFocus(), child(kRange));
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'C', kAltDown), 1);
    // Alt+C goes to whichever radio of the enabled pair is checked.
    EXPECT_EQ(GetFocus(), child(kEnabled)) << "the checked radio of the group";
    click(kDisabled);
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'C', kAltDown), 1);
    EXPECT_EQ(GetFocus(), child(kDisabled));
    // A command the control does not map moves nothing.
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'T', kAltDown), 1);
    EXPECT_EQ(GetFocus(), child(kDisabled));
}

TEST_F(AdcSettingsTest, DestroyingTheWindowReleasesTheStore) {
    CComPtr<IADCSettings> adc = Show(2);
    ASSERT_TRUE(adc);
    adc.Release();
    Unhost();
    // Releasing the control and destroying its window leaves one journal line, the store's
    // Release.
    EXPECT_EQ(journal(), (Journal{"Release()"}));
}

}  // namespace
