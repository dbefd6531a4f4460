// The local machine's configuration: what the driver published and the settings store
// holds for the default machine, and queries over it.
#include "kxs_fixture.h"

namespace kxtest {
namespace {

using KxsMachine = KxsTest;

TEST_F(KxsMachine, DefaultMachineHoldsBoardOneWithItsDeviceFoldersAxesAndVectorSpace) {
    auto boards = of_class(KXS_CLASS_MOTION_BOARD);
    ASSERT_EQ(boards.size(), 1u);
    IkxsObject* board = boards[0].get();
    EXPECT_EQ(text(board, KXS_PROP_NAME), u"Board 1");
    EXPECT_EQ(u32(board, KXS_PROP_BOARD_NUMBER), 1u);
    EXPECT_EQ(u32(board, KXS_PROP_BOARD_TYPE), 28u);
    EXPECT_EQ(text(board, KXS_PROP_MACHINE_NAME), kxs::testing::machine_name());

    auto devices = refs(board, KXS_PROP_CHILDREN);
    ASSERT_EQ(devices.size(), 2u);
    IkxsObject* device = devices[0].get();
    EXPECT_EQ(class_of(device), KXS_CLASS_DEVICE);
    // The board's initialization settings, which the explorer host shows itself.
    EXPECT_EQ(class_of(devices[1].get()), KXS_CLASS_INIT_SETTINGS);
    EXPECT_EQ(text(devices[1].get(), KXS_PROP_NAME), u"Initialization Settings");
    ComPtr<IkxsObject> settings_board;
    ASSERT_EQ(devices[1]->GetReference(KXS_PROP_BOARD, settings_board.put()), S_OK);
    EXPECT_EQ(id(settings_board.get()), id(board));

    auto folders = refs(device, KXS_PROP_CHILDREN);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(text(folders[0].get(), KXS_PROP_NAME), u"Interactive");
    EXPECT_EQ(class_of(folders[0].get()), KXS_CLASS_INTERACTIVE_FOLDER);
    EXPECT_EQ(text(folders[1].get(), KXS_PROP_NAME), u"Calibration");
    EXPECT_EQ(class_of(folders[1].get()), KXS_CLASS_CALIBRATION_FOLDER);

    auto interactive = refs(folders[0].get(), KXS_PROP_CHILDREN);
    ASSERT_EQ(interactive.size(), 5u);
    for (std::uint32_t a = 1; a <= 4; ++a) {
        IkxsObject* axis = interactive[a - 1].get();
        SCOPED_TRACE(a);
        EXPECT_EQ(class_of(axis), KXS_CLASS_SERVO_AXIS);
        EXPECT_EQ(text(axis, KXS_PROP_NAME), u"Axis " + std::u16string(1, static_cast<char16_t>(u'0' + a)));
        EXPECT_EQ(u32(axis, KXS_PROP_AXIS_NUMBER), a);
        EXPECT_EQ(u32(axis, KXS_PROP_TYPE_CODE), 0u);  // servo
        ComPtr<IkxsObject> owner;
        ASSERT_EQ(axis->GetReference(KXS_PROP_BOARD, owner.put()), S_OK);
        EXPECT_EQ(id(owner.get()), id(board));
    }
    IkxsObject* space = interactive[4].get();
    EXPECT_EQ(class_of(space), KXS_CLASS_VECTOR_SPACE);
    EXPECT_EQ(u32(space, KXS_PROP_RESOURCE), 0x11u);
    EXPECT_EQ(u32(space, KXS_PROP_X_AXIS), 1u);
    EXPECT_EQ(u32(space, KXS_PROP_Y_AXIS), 2u);

    auto calibration = refs(folders[1].get(), KXS_PROP_CHILDREN);
    ASSERT_EQ(calibration.size(), 2u);
    EXPECT_EQ(class_of(calibration[0].get()), KXS_CLASS_SERVO_TUNE);
    EXPECT_EQ(class_of(calibration[1].get()), KXS_CLASS_BOARD_CALIBRATION);
}

// Each reader of a board finds its number and type under the identifiers it reads: the
// folders' first parent is the device, and the item under a folder finds the motion board
// in its context.
TEST_F(KxsMachine, FoldersReadTheDeviceAndContextReadersTheMotionBoard) {
    auto boards = of_class(KXS_CLASS_MOTION_BOARD);
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(u32(boards[0].get(), KXS_PROP_BOARD_NUMBER), 1u);  // 0x58C00017
    EXPECT_EQ(u32(boards[0].get(), KXS_PROP_BOARD_TYPE), 28u);   // 0x58C00014
    EXPECT_EQ(u32(boards[0].get(), KXS_PROP_TYPE_CODE), 1u);     // 0x58C00013: the board number

    for (const GUID& folder_class : {KXS_CLASS_INTERACTIVE_FOLDER, KXS_CLASS_CALIBRATION_FOLDER}) {
        auto folders = of_class(folder_class);
        ASSERT_EQ(folders.size(), 1u);
        auto parents = refs(folders[0].get(), KXS_PROP_PARENTS);
        ASSERT_EQ(parents.size(), 1u);
        EXPECT_EQ(u32(parents[0].get(), KXS_PROP_DEVICE_BOARD), 1u);  // 0x58C00015
        EXPECT_EQ(u32(parents[0].get(), KXS_PROP_TYPE_CODE), 28u);    // 0x58C00013: the type
    }
}

TEST_F(KxsMachine, ClassesNameTheItemTypesThatShowTheirObjects) {
    struct Case {
        GUID cls;
        GUID item;
    } cases[] = {
        {KXS_CLASS_INTERACTIVE_FOLDER, KX_ITEM_INTERACTIVE_FOLDER}, {KXS_CLASS_SERVO_AXIS, KX_ITEM_PER_AXIS},
        {KXS_CLASS_STEPPER_AXIS, KX_ITEM_PER_AXIS},                 {KXS_CLASS_VECTOR_SPACE, KX_ITEM_VECTOR_SPACE},
        {KXS_CLASS_CALIBRATION_FOLDER, KX_ITEM_CALIBRATION_FOLDER}, {KXS_CLASS_SERVO_TUNE, KX_ITEM_SERVO_TUNE},
        {KXS_CLASS_BOARD_CALIBRATION, KX_ITEM_BOARD_CALIBRATION},
    };
    for (const Case& c : cases) {
        ComPtr<IkxsClass> cls;
        ASSERT_EQ(config->GetClass(c.cls, cls.put()), S_OK);
        GUID types[2] = {};
        std::uint32_t n = 0;
        ASSERT_EQ(cls->GetItemTypes(2, types, &n), S_OK);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(types[0], c.item);
    }
    ComPtr<IkxsClass> board;
    ASSERT_EQ(config->GetClass(KXS_CLASS_MOTION_BOARD, board.put()), S_OK);
    std::uint32_t n = 9;
    EXPECT_EQ(board->GetItemTypes(0, nullptr, &n), S_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(KxsMachine, QueryByBoardTypeAndMachineNameFindsBoardOneThenNothing) {
    struct Case {
        std::uint32_t type;
        std::u16string machine;
        bool found;
    } cases[] = {
        {28, kxs::testing::machine_name(), true},
        {28, u"", false},
        {27, kxs::testing::machine_name(), false},
        {28, u"ANOTHER-HOST", false},
    };
    // Machine names compare without regard to case.
    std::u16string lower = kxs::testing::machine_name();
    for (char16_t& c : lower)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    cases[1].machine = lower;
    cases[1].found = true;
    for (const Case& c : cases) {
        ComPtr<IkxsQuery> query;
        ASSERT_EQ(config->CreateObjectQuery(KXS_CLASS_MOTION_BOARD, 1, 0, query.put()), S_OK);
        ASSERT_EQ(query->AddU32Term(KXS_PROP_BOARD_TYPE, c.type), S_OK);
        BSTR name = SysAllocString(c.machine.c_str());
        ASSERT_EQ(query->AddStringTerm(KXS_PROP_MACHINE_NAME, name), S_OK);
        SysFreeString(name);
        ComPtr<IkxsEnumID> ids;
        ASSERT_EQ(config->EnumObjects(query.get(), ids.put()), S_OK);
        GUID first = GUID_NULL;
        std::uint32_t fetched = 9;
        if (c.found) {
            ASSERT_EQ(ids->Next(1, &first, &fetched), S_OK);
            EXPECT_EQ(fetched, 1u);
            ComPtr<IkxsObject> board;
            ASSERT_EQ(config->GetObject(first, board.put()), S_OK);
            EXPECT_EQ(u32(board.get(), KXS_PROP_BOARD_NUMBER), 1u);
        }
        EXPECT_EQ(ids->Next(1, &first, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
    }
}

TEST_F(KxsMachine, AQueryOfAnyClassWalksEveryObjectAndTheEnumeratorSkipsAndClones) {
    std::uint32_t total = 0;
    ASSERT_EQ(config->GetObjectCount(&total), S_OK);
    // The computer, board, device, two folders, four axes, the vector space, Servo Tune,
    // board calibration and the initialization settings.
    EXPECT_EQ(total, 13u);
    ComPtr<IkxsQuery> query;
    ASSERT_EQ(config->CreateObjectQuery(GUID_NULL, 0, 0, query.put()), S_OK);
    ComPtr<IkxsEnumID> ids;
    ASSERT_EQ(config->EnumObjects(query.get(), ids.put()), S_OK);
    std::vector<GUID> all(total + 2);
    std::uint32_t fetched = 0;
    EXPECT_EQ(ids->Next(total + 2, all.data(), &fetched), S_FALSE);
    EXPECT_EQ(fetched, total);
    ASSERT_EQ(ids->Reset(), S_OK);
    ASSERT_EQ(ids->Skip(total - 1), S_OK);
    ComPtr<IkxsEnumID> copy;
    ASSERT_EQ(ids->Clone(copy.put()), S_OK);
    GUID last = GUID_NULL;
    EXPECT_EQ(copy->Next(1, &last, nullptr), S_OK);
    EXPECT_EQ(last, all[total - 1]);
    EXPECT_EQ(ids->Skip(2), S_FALSE);
}

}  // namespace
}  // namespace kxtest
