// The encoder settings control: what it shows of a board's stored encoders, the filter
// list's order, what a commit writes (the feedback rule included), and the puts it refuses.
#include <cstdlib>
#include <functional>

#include "encoder_filter_codes.h"
#include "settings_fixture.h"

namespace {

// Control ids on the encoder face. The A, B and index lines each have a low radio and a high
// radio.
enum : int {
    kEncSelector = 319,
    kEncEnabled = 320,
    kEncDisabled = 321,
    kEncFilter = 322,
    kEncALow = 574,
    kEncAHigh = 573,
    kEncBLow = 576,
    kEncIndexLow = 578,
    kEncIndexHigh = 577,
};
constexpr std::int32_t kEncBoard = 1;

const qvmic::ControlRow& encoder_row() { return qvmic::kControlRows[qvmic::kEncoderSettingsRow]; }

class EncoderSettingsTest : public SettingsControlTest {
protected:
    // Only these three values are stored over what board 1 already holds. The board is then saved
    // and the journal cleared, so tests see only their own writes.
    void SetUp() override {
        SettingsControlTest::SetUp();
        // Board 1 as the store knows it: four servo axes fed back by encoders 1 to 4.
        // Encoder 2 filters at 3.2 MHz with its A line active low.
        StoreF64(kEncBoard, 2, SETTING_ENCODER_FILTER, 3);
        StoreU32(kEncBoard, 2, SETTING_ENCODER_A_POLARITY, 1);
        StoreU32(kEncBoard, 3, SETTING_ENCODER_ENABLED, 0);
        Save(kEncBoard);
        store->journal_clear();
    }

    // Hosts a new control and puts the board, the encoder and the enable, in that order. It then
    // clears the journal, and returns null after a failed expectation when hosting fails.
    CComPtr<IEncoderSettings> Show(LONG encoder) {
        CComPtr<IEncoderSettings> enc = Host<IEncoderSettings>(encoder_row());
        EXPECT_TRUE(enc);
        if (!enc) return enc;
        EXPECT_EQ(enc->put_BoardID(kEncBoard), S_OK);
        EXPECT_EQ(enc->put_EncoderNumber(encoder), S_OK);
        EXPECT_EQ(enc->put_EnableResource(1), S_OK);
        store->journal_clear();
        return enc;
    }
    // Reads a LONG through any getter of the interface. The -99 stays if the getter never writes,
    // which makes the comparison fail.
    LONG get(HRESULT (STDMETHODCALLTYPE IEncoderSettings::*getter)(LONG*), IEncoderSettings* enc) {
        LONG v = -99;
        EXPECT_EQ((enc->*getter)(&v), S_OK);
        return v;
    }
};

// Code 11 is "Disable" and codes 0 to 10 are the frequencies. Code 11 leads the list only when the
// maximum reaches 11, and a minimum above the maximum yields an empty list.
TEST(EncoderFilterCodes, DisableComesFirstOnlyWhenTheMaximumIsAboveTheLastFrequency) {
    struct Case {
        double minimum, maximum;
        std::vector<std::uint32_t> codes;
    };
    const Case cases[] = {
        {0, 11, {11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {8, 11, {11, 8, 9, 10}},
        {11, 11, {11}},
        {3, 5, {3, 4, 5}},
        {0, 0, {0}},
        {5, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minimum) + " to " + std::to_string(c.maximum));
        EXPECT_EQ(qvmic::encoder_filter_codes(c.minimum, c.maximum), c.codes);
    }
}

TEST_F(EncoderSettingsTest, ShowsTheChosenEncoderWithItsFilterAndLineStates) {
    CComPtr<IEncoderSettings> enc = Show(2);
    ASSERT_TRUE(enc);
    EXPECT_EQ(items(kEncSelector), (std::vector<std::string>{"All", "1", "2", "3", "4"}));
    // Item 0 is Disable and item n is code n-1, so stored code 3 selects item 4.
    EXPECT_EQ(items(kEncFilter),
              (std::vector<std::string>{"Disable", "25.6 MHz", "12.8 MHz", "6.4 MHz", "3.2 MHz", "1.6 MHz", "800 KHz",
                                        "400 KHz", "200 KHz", "100 KHz", "50 KHz", "25 KHz"}));
    EXPECT_EQ(selection(kEncFilter), 4) << "3.2 MHz, code 3";
    EXPECT_EQ(get(&IEncoderSettings::get_FilterFrequency, enc), 3);
    // Encoder 2 is enabled with its A line low, as stored; its B and index lines keep the high
    // state.
    EXPECT_TRUE(checked(kEncEnabled));
    EXPECT_EQ(get(&IEncoderSettings::get_EncoderEnabled, enc), 1);
    EXPECT_TRUE(checked(kEncALow));
    EXPECT_FALSE(checked(kEncAHigh));
    EXPECT_FALSE(checked(kEncBLow));
    EXPECT_TRUE(checked(kEncIndexHigh));
    EXPECT_TRUE(journal().empty());

    // The render only checks that the face draws. The picture is written only when QV_PNG_DIR is
    // set.
    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/encoder2.png"));
    }

    // Encoder 3 is stored disabled and shows the defaults for everything else: filter item 1 (code
    // 0) and A high.
    ASSERT_EQ(enc->put_EncoderNumber(3), S_OK);
    EXPECT_TRUE(checked(kEncDisabled));
    EXPECT_EQ(selection(kEncFilter), 1) << "the default 25.6 MHz";
    EXPECT_TRUE(checked(kEncAHigh));
}

TEST_F(EncoderSettingsTest, DisablingAFeedbackEncoderOfAnEnabledAxisWritesZeroThenOneAndShowsEnabled) {
    CComPtr<IEncoderSettings> enc = Show(1);
    ASSERT_TRUE(enc);
    // Encoder 1 feeds an enabled axis, so the commit writes the user's 0 and then the rule's 1,
    // both before the mark and the save.
    click(kEncDisabled);
    EXPECT_EQ(get(&IEncoderSettings::get_EncoderEnabled, enc), 0);
    ASSERT_EQ(enc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,123,0)=0", "SetU32(1,1,123,1)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}));
    EXPECT_TRUE(checked(kEncEnabled)) << "the face shows what the store now holds";
    EXPECT_FALSE(checked(kEncDisabled));
    EXPECT_EQ(get(&IEncoderSettings::get_EncoderEnabled, enc), 1);

    // Encoder 3 feeds no enabled axis once axis 3 is disabled: it stays disabled.
    StoreU32(kEncBoard, 3, SETTING_AXIS_ENABLED, 0);
    Save(kEncBoard);
    ASSERT_EQ(enc->put_EncoderNumber(3), S_OK);
    // The A-line click is the only entry for encoder 3, so the commit has one write besides the
    // mark and the save.
    click(kEncALow);
    store->journal_clear();
    ASSERT_EQ(enc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,3,230,1)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}))
        << "the rule writes nothing for a disabled encoder left disabled";
    EXPECT_TRUE(checked(kEncDisabled));
}

TEST_F(EncoderSettingsTest, LineRadiosAndTheFilterListSetWhatTheCommitWrites) {
    CComPtr<IEncoderSettings> enc = Show(4);
    ASSERT_TRUE(enc);
    click(kEncALow);
    click(kEncBLow);
    click(kEncIndexLow);
    click(kEncIndexHigh);
    // Item 0 is Disable, which the getter reports as code 11 and the commit writes first, as an
    // F64.
    choose(kEncFilter, 0);
    EXPECT_EQ(get(&IEncoderSettings::get_FilterFrequency, enc), 11) << "Disable";
    ASSERT_EQ(enc->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetF64(1,4,124,11)=0", "SetU32(1,4,230,1)=0", "SetU32(1,4,231,1)=0",
                                  "SetU32(1,4,232,0)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}))
        << "the index line, clicked back to its stored state, is the user's entry";

    // A put selects the code's item and commits like a choice.
    store->journal_clear();
    // Code 9 selects item 10. Only the front of the journal, the filter write, is checked.
    ASSERT_EQ(enc->put_FilterFrequency(9), S_OK);
    EXPECT_EQ(selection(kEncFilter), 10);
    ASSERT_EQ(enc->CommitToConfiguration(), S_OK);
    ASSERT_FALSE(journal().empty());
    EXPECT_EQ(journal().front(), "SetF64(1,4,124,9)=0");
}

TEST_F(EncoderSettingsTest, AllWritesTheShownEncoderToEveryEncoderAndMarksOnce) {
    CComPtr<IEncoderSettings> enc = Show(0);
    ASSERT_TRUE(enc);
    // Item 2 is code 1. With "All" chosen, encoder 1 gets only the changed filter. Encoders 2 to 4
    // each get the filter, enabled 1 and all three line states as 0, in that order.
    choose(kEncFilter, 2);
    ASSERT_EQ(enc->CommitToConfiguration(), S_OK);
    Journal want;
    // Encoder 1, which "All" shows, gets the filter that changed; the others all it shows.
    for (int e = 1; e <= 4; ++e) {
        const std::string r = std::to_string(e);
        want.push_back("SetF64(1," + r + ",124,1)=0");
        if (e == 1) continue;
        want.push_back("SetU32(1," + r + ",123,1)=0");
        for (int a : {230, 231, 232}) want.push_back("SetU32(1," + r + "," + std::to_string(a) + ",0)=0");
    }
    want.push_back("SetU32(1,0,139,4)=0");
    want.push_back("Save(1)=0");
    EXPECT_EQ(journal(), want);
}

TEST_F(EncoderSettingsTest, AStoredFilterTheListCannotShowIsLeftAloneByTheCommit) {
    // Makes encoder 2's filter read fail with a range error, so the list selects no item and the
    // getter returns -1.
    ASSERT_EQ(store->inject_fault(9, kEncBoard, 2, SETTING_ENCODER_FILTER, QVMCINIT_E_RANGE, -1), QVMCINIT_OK);
    CComPtr<IEncoderSettings> enc = Show(2);
    ASSERT_TRUE(enc);
    EXPECT_EQ(selection(kEncFilter), -1);
    EXPECT_EQ(get(&IEncoderSettings::get_FilterFrequency, enc), -1);
    // The disable click gives the commit something to write. The first write is the enabled flag,
    // which shows that no filter value is written.
    click(kEncDisabled);
    ASSERT_EQ(enc->CommitToConfiguration(), S_OK);
    const Journal written = journal();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), "SetU32(1,2,123,0)=0") << "no filter write";
}

TEST_F(EncoderSettingsTest, RefusedPutsChangeNothingAndWriteNothing) {
    struct Case {
        const char* what;
        std::function<HRESULT(IEncoderSettings*)> put;
    };
    // Each put is out of range: filter codes stop at 11, encoders at 4, and enabled takes only 0
    // or 1. BoardID 33 is refused as well.
    const Case cases[] = {
        {"FilterFrequency 12", [](IEncoderSettings* e) { return e->put_FilterFrequency(12); }},
        {"FilterFrequency -1", [](IEncoderSettings* e) { return e->put_FilterFrequency(-1); }},
        {"EncoderNumber 5", [](IEncoderSettings* e) { return e->put_EncoderNumber(5); }},
        {"EncoderNumber -1", [](IEncoderSettings* e) { return e->put_EncoderNumber(-1); }},
        {"EncoderEnabled 2", [](IEncoderSettings* e) { return e->put_EncoderEnabled(2); }},
        {"BoardID 33", [](IEncoderSettings* e) { return e->put_BoardID(33); }},
    };
    CComPtr<IEncoderSettings> enc = Show(2);
    ASSERT_TRUE(enc);
    // After each refusal an error text is set, and encoder 2's number, filter and enabled state
    // are unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.put(enc), E_FAIL);
        EXPECT_FALSE(error_text().empty());
        EXPECT_EQ(get(&IEncoderSettings::get_EncoderNumber, enc), 2);
        EXPECT_EQ(get(&IEncoderSettings::get_FilterFrequency, enc), 3);
        EXPECT_EQ(get(&IEncoderSettings::get_EncoderEnabled, enc), 1);
    }
    // Every put was refused, so the commit writes nothing, not even the mark and the save.
    EXPECT_EQ(enc->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty());
}

TEST_F(EncoderSettingsTest, HelpTopicsAndAltKeys) {
    CComPtr<IEncoderSettings> enc = Show(2);
    ASSERT_TRUE(enc);
    // Clearing the events leaves only the help updates that the hovers raise.
    events.clear();
    // Each hover, 300 ms after the last, raises one ContextHelpUpdate. Control 477 maps to the
    // same topic as the filter list.
    hover(kEncFilter);
    advance_ms(300);
    hover(433);
    advance_ms(300);
    hover(594);
    advance_ms(300);
    hover(477);
    EXPECT_EQ(events, (std::vector<std::string>{"ContextHelpUpdate:::/contexthelp/IDC_FREQUENCY.html",
                                                "ContextHelpUpdate:::/contexthelp/IDC_ENCGPBOX1.html",
                                                "ContextHelpUpdate:::/contexthelp/IDC_POLARITIES_BOX.html",
                                                "ContextHelpUpdate:::/contexthelp/IDC_FREQUENCY.html"}));
    // Bit 29 of lParam is the context code Windows sets while Alt is held. pretranslate returns 1
    // when it handles the key, and focus moves to the matching control.
    constexpr LPARAM kAltDown = 1 << 29;
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'F', kAltDown), 1);
    EXPECT_EQ(GetFocus(), child(kEncFilter));
    EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, 'E', kAltDown), 1);
    EXPECT_EQ(GetFocus(), child(kEncEnabled));
}

}  // namespace
