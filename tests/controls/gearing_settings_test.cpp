// The gearing settings control: its master list built from the board's axes, encoders and
// ADC channels, master puts by code, a slave that never follows itself, and its keys.
#include <algorithm>
#include <cstdlib>

#include "settings_fixture.h"

namespace gearing_test {

// Dialog child IDs of the gearing face, passed to the fixture's items, selection, choose, click
// and child helpers.
enum : int {
    kSlaveSelector = 236,
    kMasterList = 237,
    kModeList = 281,
    kNumeratorEdit = 282,
    kDenominatorEdit = 283,
    kEnabledRadio = 284,
    kDisabledRadio = 285,
};
// DISPID of the hosted numeric edit's value, the same one the hosted edit tests write and read.
constexpr DISPID kEditValue = 0;
constexpr std::int32_t kGearBoard = 1;

const qvmic::ControlRow& gearing_row() { return qvmic::kControlRows[qvmic::kGearingSettingsRow]; }

class GearingTest : public SettingsControlTest {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        // A PCI-H594 with two axes, one encoder and no ADC channel. Axis 2 follows encoder 1
        // in relative mode, geared 3 : 2 and enabled.
        const std::uint32_t usual = 0xFFFFFFFF;
        // The fields follow the description above: two axes, one encoder and no ADC channel, with
        // the rest left at all-ones.
        QvmcInitTestBoard board{28, 2, usual, 0, 1, usual, usual, usual};
        ASSERT_EQ(store->provision(kGearBoard, &board), QVMCINIT_OK);
        // Stored as code 0x21; the first test shows that this code selects "Encoder - 1" in the
        // master list.
        StoreU32(kGearBoard, 2, SETTING_GEAR_MASTER, 0x21);
        StoreU32(kGearBoard, 2, SETTING_GEARING_MODE, 1);
        StoreU32(kGearBoard, 2, SETTING_GEARING_ENABLED, 1);
        StoreF64(kGearBoard, 2, SETTING_GEAR_RATIO_NUMERATOR, 3);
        StoreF64(kGearBoard, 2, SETTING_GEAR_RATIO_DENOMINATOR, 2);
        // Saving and then clearing the journal leaves it holding only the writes each test makes
        // itself.
        Save(kGearBoard);
        store->journal_clear();
    }
    CComPtr<IGearingSettings> Show(LONG slave) {
        CComPtr<IGearingSettings> gearing = Host<IGearingSettings>(gearing_row());
        EXPECT_TRUE(gearing);
        if (!gearing) return gearing;
        // Board first, then the slave axis, then EnableResource; after the three puts the fields
        // show the slave's stored values, and the journal is cleared so loading leaves nothing to
        // check.
        EXPECT_EQ(gearing->put_BoardID(kGearBoard), S_OK);
        EXPECT_EQ(gearing->put_SlaveAxisNumber(slave), S_OK);
        EXPECT_EQ(gearing->put_EnableResource(1), S_OK);
        store->journal_clear();
        return gearing;
    }
    static LONG master(IGearingSettings* gearing) {
        // Starts at -1, a code put_GearMaster refuses, so a failed get cannot pass for a real
        // master.
        LONG code = -1;
        EXPECT_EQ(gearing->get_GearMaster(&code), S_OK);
        return code;
    }
};

TEST_F(GearingTest, TheMasterListHoldsNoneTheAxesAndTheEncodersOfTheBoard) {
    CComPtr<IGearingSettings> gearing = Host<IGearingSettings>(gearing_row());
    ASSERT_TRUE(gearing);
    // Before a board is put, the list has nothing to show.
    EXPECT_TRUE(items(kMasterList).empty()) << "nothing is shown before the board is put";
    ASSERT_EQ(gearing->put_BoardID(kGearBoard), S_OK);
    ASSERT_EQ(gearing->put_SlaveAxisNumber(2), S_OK);
    ASSERT_EQ(gearing->put_EnableResource(1), S_OK);
    // The list holds None, each axis, then each encoder; with no ADC channel none is added. Index
    // 3 is therefore "Encoder - 1", matching the stored code 0x21.
    EXPECT_EQ(items(kMasterList), (std::vector<std::string>{"None", "Axis - 1", "Axis - 2", "Encoder - 1"}));
    EXPECT_EQ(items(kModeList), (std::vector<std::string>{"Absolute", "Relative"}));
    // Index 0 is All, so axis n sits at index n.
    EXPECT_EQ(items(kSlaveSelector), (std::vector<std::string>{"All", "1", "2"}));
    EXPECT_EQ(selection(kMasterList), 3);
    EXPECT_EQ(master(gearing), 0x21);
    // Stored mode 1 selects "Relative".
    EXPECT_EQ(selection(kModeList), 1);
    EXPECT_TRUE(checked(kEnabledRadio));
    EXPECT_EQ(hosted_number(kNumeratorEdit, kEditValue), 3);
    EXPECT_EQ(hosted_number(kDenominatorEdit, kEditValue), 2);

    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    // The image is written only when QV_PNG_DIR is set; otherwise only the render itself is
    // checked.
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/gearing_axis2.png"));
    }
}

TEST_F(GearingTest, MasterPutsTakeCodesOfListedResourcesOnly) {
    CComPtr<IGearingSettings> gearing = Show(1);
    ASSERT_TRUE(gearing);
    // Axis 1 has no stored master, so it shows code 0, "None".
    EXPECT_EQ(master(gearing), 0);
    ASSERT_EQ(gearing->put_GearMaster(0x21), S_OK);
    EXPECT_EQ(master(gearing), 0x21);
    EXPECT_EQ(selection(kMasterList), 3);
    // Codes within the store's limits that name no resource of this board, and codes
    // outside the limits.
    for (LONG code : {0x22, 3, 0x51, 0x59, -1}) {
        // Each refused put returns E_FAIL and leaves the earlier code in place.
        EXPECT_EQ(gearing->put_GearMaster(code), E_FAIL) << code;
        EXPECT_EQ(master(gearing), 0x21) << code;
    }
    // Code 2 names axis 2, which sits at list index 2.
    ASSERT_EQ(gearing->put_GearMaster(2), S_OK);
    EXPECT_EQ(selection(kMasterList), 2);
    // Mode and enabled values outside their choices are refused as well.
    EXPECT_EQ(gearing->put_GearingMode(2), E_FAIL);
    EXPECT_EQ(gearing->put_GearingEnabled(7), E_FAIL);
    ASSERT_EQ(gearing->CommitToConfiguration(), S_OK);
    // Journal lines read operation(board,axis,attribute,value)=result. Only axis 1's changed
    // master is written, followed by the axis-0 write of attribute 139 and the Save.
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,87,2)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}));
}

TEST_F(GearingTest, AnAxisNeverFollowsItself) {
    CComPtr<IGearingSettings> gearing = Show(2);
    ASSERT_TRUE(gearing);
    // Picking the slave itself as its master is accepted by the list...
    choose(kMasterList, 2);  // "Axis - 2"
    ASSERT_EQ(gearing->CommitToConfiguration(), S_OK);
    ASSERT_FALSE(journal().empty());
    // ...but the commit writes master 0, no master, for axis 2.
    EXPECT_EQ(journal().front(), "SetU32(1,2,87,0)=0");

    // Under "All" every other axis follows axis 2.
    choose(kSlaveSelector, 0);
    // With All chosen (index 0), picking axis 2 makes axis 1 follow it while axis 2 gets no
    // master; each of the two writes appears exactly once.
    choose(kMasterList, 2);
    store->journal_clear();
    ASSERT_EQ(gearing->CommitToConfiguration(), S_OK);
    const Journal lines = journal();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SetU32(1,1,87,2)=0"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SetU32(1,2,87,0)=0"), 1);
}

TEST_F(GearingTest, ChoosingASlaveAxisSetsModifiedAndClicksSetTheEnabledValue) {
    CComPtr<IGearingSettings> gearing = Show(2);
    ASSERT_TRUE(gearing);
    // Index 1 is axis 1, which has no stored master, so the list falls back to None.
    choose(kSlaveSelector, 1);
    EXPECT_EQ(selection(kMasterList), 0);
    // The click goes through the dialog; the property then reads back the clicked value and the
    // other radio is cleared.
    click(kEnabledRadio);
    LONG enabled = -1;
    ASSERT_EQ(gearing->get_GearingEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_FALSE(checked(kDisabledRadio));
    ASSERT_EQ(gearing->CommitToConfiguration(), S_OK);
    // Only axis 1's enabled value is written, then the mark and the Save.
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,88,1)=0", "SetU32(1,0,139,4)=0", "Save(1)=0"}));
}

TEST_F(GearingTest, AltKeysFocusTheirFields) {
    CComPtr<IGearingSettings> gearing = Show(2);
    ASSERT_TRUE(gearing);
    // Bit 29 of a key message's lParam is the context code, set while Alt is held.
    constexpr LPARAM kAltDown = 1 << 29;
    const std::pair<WPARAM, int> keys[] = {
        {'M', kMasterList}, {'O', kModeList}, {'E', kEnabledRadio}, {'R', kNumeratorEdit}};
    for (auto [key, id] : keys) {
        // pretranslate returns 1 when the control consumes the key.
        EXPECT_EQ(pretranslate(WM_SYSKEYDOWN, key, kAltDown), 1);
        // A hosted edit takes the focus in its own inner window, so focus on a child of the field
        // also counts.
        EXPECT_TRUE(GetFocus() == child(id) || IsChild(child(id), GetFocus())) << static_cast<char>(key);
    }
}

}  // namespace gearing_test
