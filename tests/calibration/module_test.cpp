// The plug-in module: its exports, its provider's item-type table through the explorer
// host, its root item, and the values its start-up keeps.
#include <gtest/gtest.h>

#include <string>

#include "calibration_fixture.h"
#include "calibration_provider.h"
#include "motion_help.h"

namespace qvmccalibrationtest {
namespace {

// Each row is compared field by field. The type GUIDs are dereferenced, so their values are
// compared rather than their addresses.
TEST(CalibrationItemTypes, SevenRecordsTheRootThenEachItemLocalThenRemote) {
    const struct {
        const GUID* type;
        CalibrationItemClass itemClass;
        bool ownerIsProvider;
        uint32_t nameRule;
        bool remoteOnly, bind;
    } expected[] = {
        {&KX_ITEM_PROVIDER_ROOT, CalibrationItemClass::Root, true, 0, false, false},
        {&KX_ITEM_CALIBRATION_FOLDER, CalibrationItemClass::Folder, false, 1, false, true},
        {&KX_ITEM_BOARD_CALIBRATION, CalibrationItemClass::BoardCalibration, false, 1, false, true},
        {&KX_ITEM_SERVO_TUNE, CalibrationItemClass::ServoTune, false, 1, false, true},
        {&KX_ITEM_CALIBRATION_FOLDER, CalibrationItemClass::Folder, false, 0, true, true},
        {&KX_ITEM_BOARD_CALIBRATION, CalibrationItemClass::BoardCalibration, false, 0, true, true},
        {&KX_ITEM_SERVO_TUNE, CalibrationItemClass::ServoTune, false, 0, true, true},
    };
    // Checked first, so the loop cannot index past the shorter of the two tables.
    ASSERT_EQ(std::size(kCalibrationItemTypes), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const CalibrationItemTypeRow& row = kCalibrationItemTypes[i];
        EXPECT_EQ(*row.type, *expected[i].type) << i;
        EXPECT_EQ(row.itemClass, expected[i].itemClass) << i;
        EXPECT_EQ(row.ownerIsProvider, expected[i].ownerIsProvider) << i;
        EXPECT_EQ(row.nameRule, expected[i].nameRule) << i;
        EXPECT_EQ(row.remoteOnly, expected[i].remoteOnly) << i;
        EXPECT_EQ(row.bind, expected[i].bind) << i;
    }
}

TEST_F(CalibrationThroughExplorer, TheProviderNamesItsOwnClassAndListsTheSevenTypes) {
    // Reads the first plug-in the explorer host reports, which the fixture loaded from this
    // module.
    const kxhost::PluginInfo& info = explorer->plugins()[0];
    // {324EA986-C00F-494B-8E90-ECB63232E686}, not the interactive provider's.
    EXPECT_EQ(info.classId, CLSID_CalibrationProvider);
    // The framework hands the types out in the map's key order: each tree item twice, the
    // root once.
    const std::vector<GUID> expected = {KX_ITEM_CALIBRATION_FOLDER, KX_ITEM_CALIBRATION_FOLDER,
                                        KX_ITEM_BOARD_CALIBRATION,  KX_ITEM_BOARD_CALIBRATION,
                                        KX_ITEM_SERVO_TUNE,         KX_ITEM_SERVO_TUNE,
                                        KX_ITEM_PROVIDER_ROOT};
    EXPECT_EQ(info.itemTypes, expected);
}

TEST_F(CalibrationThroughExplorer, EntryPointsRefuseBadCallsAndSelfRegistration) {
    using GetProvider = HRESULT (*)(IUnknown**);
    using Registration = HRESULT (*)();
    // A null output pointer must be refused with E_POINTER rather than written through.
    auto get = reinterpret_cast<GetProvider>(GetProcAddress(plugin, "kxGetProvider"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(nullptr), E_POINTER);
    // Both registration entries must exist and return the same failure code, so the module cannot
    // register itself.
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer"}) {
        auto fn = reinterpret_cast<Registration>(GetProcAddress(plugin, name));
        ASSERT_NE(fn, nullptr) << name;
        EXPECT_EQ(static_cast<uint32_t>(fn()), 0x80040201u) << name;
    }
    // These two entries are only checked for presence.
    EXPECT_NE(GetProcAddress(plugin, "DllCanUnloadNow"), nullptr);
    EXPECT_NE(GetProcAddress(plugin, "DllGetClassObject"), nullptr);
}

// The explorer host, linked into this process, exports DllGetClassObject as well: the
// modules an explorer process loads must still hand out their own.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);

// The returned entry must differ from the host's own DllGetClassObject linked into this test. This
// proves the lookup resolved inside each loaded module. FreeLibrary balances each LoadLibraryA.
TEST_F(CalibrationThroughExplorer, ModulesHandOutTheirOwnClassObjectEntryBesideTheHosts) {
    for (const char* name : {"QVMCCalibration.kxx", "QVMCInteractive.kxx", "QVMotionInitControls", "KqControls"}) {
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << name;
        const FARPROC entry = GetProcAddress(module, "DllGetClassObject");
        EXPECT_NE(entry, nullptr) << name;
        EXPECT_NE(reinterpret_cast<void*>(entry), reinterpret_cast<void*>(&DllGetClassObject)) << name;
        FreeLibrary(module);
    }
}

TEST_F(CalibrationThroughExplorer, StartUpKeepsTheHelpPathAndTheKeyboardMessage) {
    char path[4096] = {};
    const DWORD n = GetModuleFileNameA(plugin, path, sizeof path);
    ASSERT_GT(n, 0u);
    std::string directory(path, n);
    // Keeps the module's directory with its trailing '/'. With no '/' present, npos + 1 wraps to 0
    // and the directory becomes empty.
    directory.resize(directory.find_last_of('/') + 1);
    EXPECT_EQ(std::string(hooks_->help_path()), MotionHelpFilePath(directory));
    // RegisterWindowMessageA returns the same id for the same name within a session, so the
    // message the start-up kept can be compared directly.
    EXPECT_EQ(hooks_->pretranslate_message(), RegisterWindowMessageA("QVKexPretranslateMsg"));
}

TEST_F(CalibrationThroughExplorer, TheRootItemListsNoChildTypesAndFreesRecordsThroughBothSlots) {
    // node_count() serves as the "not found" value. If several nodes match, the last one wins.
    kxhost::NodeId root = explorer->node_count();
    for (kxhost::NodeId i = 0; i < explorer->node_count(); ++i)
        if (explorer->node(i).objectId == CLSID_CalibrationProvider) root = i;
    ASSERT_LT(root, explorer->node_count()) << "the provider's root node";
    EXPECT_TRUE(explorer->node(root).hasItem);
    IkxItemUI* item = Item(root);
    ASSERT_NE(item, nullptr);
    // Each output starts at a value the hook must overwrite: 9 entries listed, E_FAIL and S_OK.
    size_t listed = 9;
    HRESULT made = E_FAIL, freed[2] = {S_OK, S_OK};
    GUID type{};
    ASSERT_TRUE(hooks_->root_records(item, KX_ITEM_SERVO_TUNE, &listed, &made, &type, freed));
    EXPECT_EQ(listed, 0u);
    EXPECT_EQ(made, S_OK);
    EXPECT_EQ(type, KX_ITEM_SERVO_TUNE);
    EXPECT_EQ(freed[0], E_NOTIMPL);
    EXPECT_EQ(freed[1], E_NOTIMPL);
    EXPECT_TRUE(explorer->context_menu(root).empty());
    // Releases the reference that Item returned.
    item->Release();
}

}  // namespace
}  // namespace qvmccalibrationtest
