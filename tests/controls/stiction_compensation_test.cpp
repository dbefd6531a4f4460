// The static-friction compensation control: board 1 shown as soon as it exists, the two
// deadzone pointers coupled to their edits and never crossing, the switches turning their
// groups of fields on and off, what a commit writes, and the store left loaded.
#include <algorithm>
#include <cstdlib>

#include "settings_fixture.h"

namespace stiction_test {

// Child control ids in the hosted control. Edits and the slide are read through hosted_number and
// hosted_enabled; labels and check boxes are read as plain windows.
enum : int {
    kStictionCheck = 224,
    kAxisSelector = 236,
    kSlide = 529,
    kReverseEdit = 535,
    kForwardEdit = 536,
    kMinEdit = 538,
    kMaxEdit = 539,
    kNotchFrequencyEdit = 540,
    kDeadzoneLabel = 543,
    kCutoffEdit = 544,
    kNotchBandwidthEdit = 545,
    kLowpassCheck = 607,
    kNotchCheck = 609,
    kHzLabel = 611,
    kCutoffLabel = 615,
};
// DISPIDs read from hosted controls: an edit's value, the slide's scale bounds and the slide's
// pointer collection.
constexpr DISPID kEditValue = 0, kSlideMinimum = 258, kSlideMaximum = 259, kSlidePointers = 260;
constexpr std::int32_t kStictionBoard = 1;

const qvmic::ControlRow& stiction_row() { return qvmic::kControlRows[qvmic::kStictionCompensationRow]; }

class StictionTest : public SettingsControlTest {
protected:
    // Axis 1's maximum of 300 differs from axis 2's 120, so a test can tell whether "All" (axis 1)
    // or axis 2 is shown.
    void SetUp() override {
        SettingsControlTest::SetUp();
        // A PCI-H594 with four axes. Axis 2: deadzone 40 to 120, offsets -0.35 and 0.4 V,
        // lowpass on at 500 Hz, notch off at 1200 Hz wide 150 Hz, compensation on.
        Provision(kStictionBoard, 28, 4, 4);
        StoreF64(kStictionBoard, 2, SETTING_STICTION_DEADZONE_MAX, 120);
        StoreF64(kStictionBoard, 2, SETTING_STICTION_DEADZONE_MIN, 40);
        StoreF64(kStictionBoard, 2, SETTING_STICTION_REVERSE_OFFSET, -0.35);
        StoreF64(kStictionBoard, 2, SETTING_STICTION_FORWARD_OFFSET, 0.4);
        StoreF64(kStictionBoard, 2, SETTING_LOWPASS_CUTOFF_FREQUENCY, 500);
        StoreF64(kStictionBoard, 2, SETTING_NOTCH_FILTER_FREQUENCY, 1200);
        StoreF64(kStictionBoard, 2, SETTING_NOTCH_FILTER_BANDWIDTH, 150);
        StoreU32(kStictionBoard, 2, SETTING_STICTION_ENABLE, 1);
        StoreU32(kStictionBoard, 2, SETTING_LOWPASS_FILTER_ENABLE, 1);
        StoreU32(kStictionBoard, 2, SETTING_NOTCH_FILTER_ENABLE, 0);
        StoreF64(kStictionBoard, 1, SETTING_STICTION_DEADZONE_MAX, 300);
        Save(kStictionBoard);
        store->journal_clear();
    }
    // No board is put because the control shows board 1 by itself. The axis is put before
    // EnableResource, the same order the first test uses.
    CComPtr<IStictionCompensation> Show(LONG axis) {
        CComPtr<IStictionCompensation> control = Host<IStictionCompensation>(stiction_row());
        EXPECT_TRUE(control);
        if (!control) return control;
        EXPECT_EQ(control->put_AxisNumber(axis), S_OK);
        EXPECT_EQ(control->put_EnableResource(1), S_OK);
        store->journal_clear();
        return control;
    }
    // The value of the deadzone slide's pointer `name`.
    double pointer(const char16_t* name) {
        // The slide's pointer collection is fetched, its default member (DISPID 0) is called with
        // the pointer's name, and that item's default value is read. Any failed step gives -999,
        // which lies outside the slide's 0 to 32767 scale.
        CComVariant pointers;
        if (FAILED(qvmic::dispatch_get(hosted(kSlide), kSlidePointers, &pointers)) || pointers.vt != VT_DISPATCH)
            return -999;
        CComVariant item;
        if (FAILED(qvmic::dispatch_call1(pointers.pdispVal, 0, CComVariant(name), &item)) || item.vt != VT_DISPATCH)
            return -999;
        return qvmic::dispatch_double(item.pdispVal, 0, -999);
    }
    // The user clears check box `id`.
    void uncheck(int id) {
        // The state is set first, then the parent gets the BN_CLICKED a user click would send.
        // This way the control reacts as to a click that leaves the box cleared, whatever its
        // earlier state.
        SendMessageA(child(id), BM_SETCHECK, BST_UNCHECKED, 0);
        SendMessageA(face_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(child(id)));
    }
    // Presses on the deadzone slide's track at `from` and lets go at `to`, each a fraction
    // of its height from the bottom (the minimum) to the top.
    void drag_deadzone(double from, double to) {
        // The track is the slide's first child window. Presses land a third of the way across.
        // With a client height of 201, y = 200 × (1 − f), so f = 0 gives y = 200 (bottom, the
        // minimum) and f = 1 gives y = 0.
        HWND track = GetWindow(child(kSlide), GW_CHILD);
        ASSERT_NE(track, nullptr);
        RECT r{};
        GetClientRect(track, &r);
        const auto at = [&](double f) {
            return POINT{r.right / 3, static_cast<LONG>((r.bottom - 1) * (1.0 - f))};
        };
        drag(track, at(from), at(to));
    }
};

TEST_F(StictionTest, ShowsBoardOneAsSoonAsItExistsThenTheChosenAxis) {
    // The control is hosted without any put: it already shows board 1 with "All" selected, whose
    // values are axis 1's.
    CComPtr<IStictionCompensation> control = Host<IStictionCompensation>(stiction_row());
    ASSERT_TRUE(control);
    EXPECT_EQ(items(kAxisSelector), (std::vector<std::string>{"All", "1", "2", "3", "4"}));
    EXPECT_EQ(hosted_number(kMaxEdit, kEditValue), 300) << "All shows axis 1 of board 1";

    ASSERT_EQ(control->put_AxisNumber(2), S_OK);
    ASSERT_EQ(control->put_EnableResource(1), S_OK);
    const std::pair<int, double> shown[] = {{kMaxEdit, 120},     {kMinEdit, 40},    {kReverseEdit, -0.35},
                                            {kForwardEdit, 0.4}, {kCutoffEdit, 500}, {kNotchFrequencyEdit, 1200},
                                            {kNotchBandwidthEdit, 150}};
    for (auto [edit, value] : shown) EXPECT_DOUBLE_EQ(hosted_number(edit, kEditValue), value) << edit;
    EXPECT_EQ(pointer(u"MinDBPointer"), 40);
    EXPECT_EQ(pointer(u"MaxDBPointer"), 120);
    EXPECT_TRUE(checked(kStictionCheck));
    EXPECT_TRUE(checked(kLowpassCheck));
    EXPECT_FALSE(checked(kNotchCheck));
    EXPECT_TRUE(hosted_enabled(kSlide));
    EXPECT_TRUE(hosted_enabled(kCutoffEdit));
    // The notch switch is stored off, so both notch edits are disabled even though their values
    // are shown.
    EXPECT_FALSE(hosted_enabled(kNotchFrequencyEdit)) << "the notch switch is off";
    EXPECT_FALSE(hosted_enabled(kNotchBandwidthEdit));
    LONG on = -1;
    ASSERT_EQ(control->get_EnableLowpassFilter(&on), S_OK);
    EXPECT_EQ(on, 1);
    double value = 0;
    ASSERT_EQ(control->get_ReverseVoltageOffset(&value), S_OK);
    EXPECT_DOUBLE_EQ(value, -0.35);
    EXPECT_TRUE(journal().empty()) << "showing writes nothing";

    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/stiction_axis2.png"));
    }
}

TEST_F(StictionTest, DeadzonePointersNeverCrossAndBothEditsShowThem) {
    CComPtr<IStictionCompensation> control = Show(2);
    ASSERT_TRUE(control);
    // The scale holds every value the bounds' edits allow.
    EXPECT_EQ(hosted_number(kSlide, kSlideMinimum), 0);
    EXPECT_EQ(hosted_number(kSlide, kSlideMaximum), 32767);
    // The minimum pointer dragged up past the maximum pushes the maximum one above it.
    drag_deadzone(0.0, 0.5);
    const double top = pointer(u"MinDBPointer");
    EXPECT_GT(top, 120);
    EXPECT_EQ(pointer(u"MaxDBPointer"), top + 1);
    EXPECT_EQ(hosted_number(kMinEdit, kEditValue), top);
    EXPECT_EQ(hosted_number(kMaxEdit, kEditValue), top + 1);
    ASSERT_EQ(control->CommitToConfiguration(), S_OK) << "the drag set modified";
    ASSERT_GE(journal().size(), 2u);
    const std::string written = journal()[0];
    ASSERT_EQ(written.rfind("SetF64(1,2,217,", 0), 0u) << written;
    // The value starts after the 15 characters of "SetF64(1,2,217,". The first write carries the
    // new maximum, top + 1.
    EXPECT_NEAR(std::stod(written.substr(15)), top + 1, 1e-6) << written;

    // Typed bounds move their pointers without the rule: here they cross.
    ASSERT_EQ(control->put_DeadzoneMin(40), S_OK);
    ASSERT_EQ(control->put_DeadzoneMax(30), S_OK);
    EXPECT_EQ(pointer(u"MinDBPointer"), 40);
    EXPECT_EQ(pointer(u"MaxDBPointer"), 30);

    // The maximum dragged below the minimum pulls it down to one unit beneath.
    ASSERT_EQ(control->put_DeadzoneMin(8000), S_OK);
    ASSERT_EQ(control->put_DeadzoneMax(16000), S_OK);
    // Fraction 0.49 of 32767 is about 16056, next to the maximum pointer at 16000, so that pointer
    // is taken. Fraction 0.1 is about 3277, below the minimum of 8000, so the minimum is pulled to
    // one unit under it.
    drag_deadzone(0.49, 0.1);  // from the maximum pointer at 16000 to about 3300
    const double low = pointer(u"MaxDBPointer");
    EXPECT_GT(low, 1);
    EXPECT_LT(low, 8000);
    EXPECT_EQ(pointer(u"MinDBPointer"), low - 1);
    EXPECT_EQ(hosted_number(kMinEdit, kEditValue), low - 1);
    EXPECT_EQ(hosted_number(kMaxEdit, kEditValue), low);

    // The maximum dragged to the bottom pulls the minimum below it, but not below the
    // minimum's own limit 0.
    ASSERT_EQ(control->put_DeadzoneMin(40), S_OK);
    ASSERT_EQ(control->put_DeadzoneMax(120), S_OK);
    // Pressing at the top takes the maximum pointer, which at 120 is nearer the top than 40.
    // Taking it to 0 would put the minimum at −1, so the minimum stops at 0.
    drag_deadzone(1.0, 0.0);
    EXPECT_EQ(pointer(u"MaxDBPointer"), 0);
    EXPECT_EQ(pointer(u"MinDBPointer"), 0);
    EXPECT_EQ(hosted_number(kMinEdit, kEditValue), 0);
    EXPECT_EQ(hosted_number(kMaxEdit, kEditValue), 0);
}

TEST_F(StictionTest, SwitchPutsSetModifiedRunTheirGroupAndAreStoredByTheCommit) {
    CComPtr<IStictionCompensation> control = Show(2);
    ASSERT_TRUE(control);
    // The switch put checks the box and enables the notch fields. The commit writes only the
    // switch, the board mark and the save.
    ASSERT_EQ(control->put_NotchFilterEnable(1), S_OK);
    EXPECT_TRUE(checked(kNotchCheck));
    EXPECT_TRUE(hosted_enabled(kNotchFrequencyEdit)) << "the group follows the switch";
    ASSERT_EQ(control->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,2,238,1)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}))
        << "the switch put; the rest is left as stored";
}

TEST_F(StictionTest, RefusedPutsChangeNothing) {
    CComPtr<IStictionCompensation> control = Show(2);
    ASSERT_TRUE(control);
    // Each put here is refused: switch values outside 0 and 1, a minimum above the 32767 scale, a
    // notch frequency while the notch group is off, axis 5 on a four-axis board, and board 33.
    // None of them marks the control modified, so the commit writes nothing.
    EXPECT_EQ(control->put_EnableLowpassFilter(3), E_FAIL);
    EXPECT_EQ(control->put_EnableLowpassFilter(-1), E_FAIL);
    EXPECT_TRUE(checked(kLowpassCheck));
    EXPECT_EQ(control->put_DeadzoneMin(40000), E_FAIL);
    EXPECT_EQ(control->put_ReverseVoltageOffset(-11), E_FAIL);
    EXPECT_EQ(control->put_NotchFilterFrequency(1000), E_FAIL) << "the notch group is off";
    EXPECT_EQ(control->put_AxisNumber(5), E_FAIL);
    EXPECT_EQ(control->put_BoardID(33), E_FAIL);
    EXPECT_EQ(hosted_number(kMinEdit, kEditValue), 40);
    EXPECT_EQ(hosted_number(kNotchFrequencyEdit, kEditValue), 1200);
    ASSERT_EQ(control->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty()) << "refused puts leave the control unmodified";
}

TEST_F(StictionTest, UncheckingTheLowpassFilterDisablesItsCutoffButNotTheAxisSelector) {
    CComPtr<IStictionCompensation> control = Show(2);
    ASSERT_TRUE(control);
    uncheck(kLowpassCheck);
    EXPECT_FALSE(hosted_enabled(kCutoffEdit));
    EXPECT_FALSE(IsWindowEnabled(child(kCutoffLabel)));
    EXPECT_FALSE(IsWindowEnabled(child(kHzLabel)));
    EXPECT_TRUE(IsWindowEnabled(child(kAxisSelector))) << "the selector is EnableResource's";
    ASSERT_EQ(control->CommitToConfiguration(), S_OK);
    const Journal lines = journal();
    // The cleared switch is written exactly once, and no line writes setting 240.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SetU32(1,2,239,0)=0"), 1);
    for (const std::string& line : lines) EXPECT_EQ(line.find(",240,"), std::string::npos) << line;

    // Compensation off turns its labels, edits and the slide off too.
    uncheck(kStictionCheck);
    EXPECT_FALSE(hosted_enabled(kSlide));
    EXPECT_FALSE(hosted_enabled(kMinEdit));
    EXPECT_FALSE(IsWindowEnabled(child(kDeadzoneLabel)));
    // The compensation check box stays enabled, so the click can turn the group back on.
    EXPECT_TRUE(IsWindowEnabled(child(kStictionCheck)));
    click(kStictionCheck);
    EXPECT_TRUE(hosted_enabled(kSlide));
    EXPECT_TRUE(hosted_enabled(kReverseEdit));
}

TEST_F(StictionTest, DestroyingTheWindowLeavesTheStoreLoaded) {
    CComPtr<IStictionCompensation> control = Show(2);
    ASSERT_TRUE(control);
    // Releasing the interface and unhosting the window write nothing to the store.
    control.Release();
    Unhost();
    EXPECT_TRUE(journal().empty());
}

TEST_F(StictionTest, ABoardWithoutAxesListsOnlyAllAndItsCommitOnlyMarksAndSaves) {
    const std::uint32_t usual = 0xFFFFFFFF;
    // Board 2 is provisioned with no axes. The remaining fields take the value named usual.
    QvmcInitTestBoard no_axes{28, 0, usual, usual, usual, usual, usual, usual};
    ASSERT_EQ(store->provision(2, &no_axes), QVMCINIT_OK);
    CComPtr<IStictionCompensation> control = Show(0);
    ASSERT_TRUE(control);
    ASSERT_EQ(control->put_BoardID(2), S_OK);
    EXPECT_EQ(items(kAxisSelector), (std::vector<std::string>{"All"}));
    EXPECT_EQ(control->put_AxisNumber(1), E_FAIL);
    // Even after a click, a board without axes leaves the commit only the board mark and the save.
    click(kStictionCheck);
    store->journal_clear();
    ASSERT_EQ(control->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(2,0,139,4)=0", "Save(2)=0"}));
}

TEST_F(StictionTest, HoveringTheSlideAndTheSwitchReportsTheirTopics) {
    CComPtr<IStictionCompensation> control = Show(2);
    ASSERT_TRUE(control);
    // Each hover is held 300 ms, so both report a topic: the first event names the slide's topic
    // and the last names the switch's.
    hover(kSlide);
    advance_ms(300);
    hover(kStictionCheck);
    advance_ms(300);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "ContextHelpUpdate:::/contexthelp/IDC_DEADBAND_SLIDER.html");
    EXPECT_EQ(events.back(), "ContextHelpUpdate:::/contexthelp/IDC_ENABLE_STICTON.html");
}

}  // namespace stiction_test
