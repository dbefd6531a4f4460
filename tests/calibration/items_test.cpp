// The tree items through the explorer host on the default machine: the board each item
// finds, the folder's view, the board calibration item's page and interface, and the
// lookup by which an item of another machine finds its board through the local
// configuration service.
#include <gtest/gtest.h>

#include <string>

#include "calibration_fixture.h"
#include "drev_binding.h"
#include "items/board_calibration.h"

namespace qvmccalibrationtest {
namespace {

constexpr uint32_t kBoardType = 28;

class CalibrationItems : public CalibrationThroughExplorer {
protected:
    // A motion board object of the local configuration that the lookup can match: board
    // number, type code and machine name as given, and `number` as the board number it
    // reports.
    void AddMotionBoard(uint32_t board, uint32_t type, const char16_t* machine, uint32_t number) {
        IkxsConfiguration* configuration = nullptr;
        ASSERT_EQ(kxsGetConfiguration(KX_LOOPBACK_NAME, 0, &configuration), S_OK);
        IkxsObject* object = nullptr;
        ASSERT_EQ(configuration->CreateObject(KXS_CLASS_MOTION_BOARD, &object), S_OK);
        EXPECT_EQ(object->SetU32(KXS_PROP_TYPE_CODE, board), S_OK);
        EXPECT_EQ(object->SetU32(KXS_PROP_BOARD_TYPE, type), S_OK);
        EXPECT_EQ(object->SetString(KXS_PROP_MACHINE_NAME, machine), S_OK);
        EXPECT_EQ(object->SetU32(KXS_PROP_BOARD_NUMBER, number), S_OK);
        EXPECT_EQ(object->Commit(nullptr), S_OK);
        object->Release();
        configuration->Release();
    }
    kxhost::NodeId BoardCalibration() { return Node(KXS_CLASS_BOARD_CALIBRATION); }
    // The board a new board calibration item of `machine` settles on; its creation must
    // succeed whatever the lookup met.
    Board RemoteBoard(const char16_t* machine) {
        HRESULT created = E_FAIL;
        IkxItemUI* item = MakeItem(BoardCalibration(), KX_ITEM_BOARD_CALIBRATION, machine, &created);
        EXPECT_EQ(created, S_OK) << "nothing escapes Attach";
        Board b = BoardOf(item);
        if (item) item->Release();
        return b;
    }
};

TEST_F(CalibrationItems, BoardOneShowsItsCalibrationFolderWithBoardCalibrationAndServoTune) {
    const kxhost::NodeId folder = Node(KXS_CLASS_CALIBRATION_FOLDER);
    EXPECT_EQ(explorer->node(folder).name, u"Calibration");
    EXPECT_TRUE(explorer->node(folder).hasItem);
    std::vector<std::u16string> children;
    for (kxhost::NodeId child : explorer->children(folder)) {
        children.push_back(explorer->node(child).name);
        EXPECT_TRUE(explorer->node(child).hasItem);
    }
    EXPECT_EQ(children, (std::vector<std::u16string>{u"Servo Tune", u"Board Calibration"}));
    const Board board1{1, kBoardType};
    EXPECT_EQ(BoardOf(folder), board1);
    EXPECT_EQ(BoardOf(BoardCalibration()), board1);
    EXPECT_EQ(BoardOf(Node(KXS_CLASS_SERVO_TUNE)), board1);
}

TEST_F(CalibrationItems, TheFolderHasOneCalibrationViewForRequestsWithFlagsZeroOrTwo) {
    IkxItemUI* item = Item(Node(KXS_CLASS_CALIBRATION_FOLDER));
    ASSERT_NE(item, nullptr);
    IkxItemUI3* item3 = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_IkxItemUI3, reinterpret_cast<void**>(&item3)), S_OK);
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        IkxItemView** views = nullptr;
        uint32_t count = 99;
        EXPECT_EQ(item3->GetViews(flags, &views, &count), S_OK) << flags;
        EXPECT_EQ(count, (flags & 1) ? 0u : 1u) << flags;
        for (uint32_t i = 0; i < count; ++i) views[i]->Release();
        CoTaskMemFree(views);
    }
    item3->Release();
    item->Release();
    ASSERT_EQ(explorer->select(Node(KXS_CLASS_CALIBRATION_FOLDER)), S_OK);
    ASSERT_EQ(explorer->views().size(), 1u);
    EXPECT_EQ(explorer->views()[0].title, u"Calibration");
}

TEST_F(CalibrationItems, TheBoardCalibrationItemHasNoViewsItsTaskPageAndTheCalibrationInterfaceFirst) {
    ASSERT_EQ(explorer->select(BoardCalibration()), S_OK);
    EXPECT_TRUE(explorer->views().empty());
    EXPECT_TRUE(explorer->context_menu(BoardCalibration()).empty());
    IkxItemUI* item = Item(BoardCalibration());
    ASSERT_NE(item, nullptr);
    BSTR text = nullptr;
    uint32_t number = 0;
    ASSERT_EQ(item->GetHelpInfo(3, &text, &number), S_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"QVMCCalibration.kxx");
    EXPECT_EQ(number, 165u) << "the page about board calibration";
    SysFreeString(text);
    // The interface answers, and the item's identity is the one every interface gives.
    IBoardCalibration* calibration = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_IBoardCalibration, reinterpret_cast<void**>(&calibration)), S_OK);
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(calibration->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    IkxItemUI* back = nullptr;
    ASSERT_EQ(calibration->QueryInterface(IID_IkxItemUI, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, item);
    back->Release();
    a->Release();
    b->Release();
    calibration->Release();
    // The folder has no such interface.
    IkxItemUI* folder = Item(Node(KXS_CLASS_CALIBRATION_FOLDER));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->QueryInterface(IID_IBoardCalibration, reinterpret_cast<void**>(&calibration)), E_NOINTERFACE);
    folder->Release();
    item->Release();
}

TEST_F(CalibrationItems, ItemsWithoutABoardAboveThemStartFromBoardZeroAndTheUnknownType) {
    // A remote item without a folder looks up board 0 of the unknown type.
    AddMotionBoard(0, BOARD_TYPE_UNKNOWN, u"HOST", 4);
    const struct {
        const GUID& cls;  // the node whose object the item is made for
        const GUID& type;
        const char16_t* machine;
        Board board;
    } cases[] = {
        // The device's parent is the motion board, which no calibration item shows.
        {KXS_CLASS_DEVICE, KX_ITEM_BOARD_CALIBRATION, nullptr, {0, BOARD_TYPE_UNKNOWN}},
        {KXS_CLASS_DEVICE, KX_ITEM_SERVO_TUNE, nullptr, {0, BOARD_TYPE_UNKNOWN}},
        {KXS_CLASS_DEVICE, KX_ITEM_BOARD_CALIBRATION, u"HOST:2", {4, BOARD_TYPE_UNKNOWN}},
        {KXS_CLASS_DEVICE, KX_ITEM_BOARD_CALIBRATION, u"OTHER:2", {0, BOARD_TYPE_UNKNOWN}},
        // The computer has no parents: the folder keeps the values it started with.
        {KXS_CLASS_COMPUTER, KX_ITEM_CALIBRATION_FOLDER, nullptr, {0, BOARD_TYPE_UNKNOWN}},
    };
    for (const auto& c : cases) {
        HRESULT created = E_FAIL;
        IkxItemUI* item = MakeItem(Node(c.cls), c.type, c.machine, &created);
        EXPECT_EQ(created, S_OK);
        EXPECT_EQ(BoardOf(item), c.board) << (c.machine ? "remote" : "local");
        if (item) item->Release();
    }
}

TEST_F(CalibrationItems, RecordsAcceptRemoteMachinesButNotTheLoopbackAddress) {
    const struct {
        const char16_t* machine;
        GUID type;
        HRESULT created;
    } cases[] = {
        {nullptr, KX_ITEM_BOARD_CALIBRATION, S_OK},
        {u"OTHERPC", KX_ITEM_BOARD_CALIBRATION, S_OK},
        {u"OTHERPC", KX_ITEM_CALIBRATION_FOLDER, S_OK},
        {u"OTHERPC", KX_ITEM_SERVO_TUNE, S_OK},
        {KX_LOOPBACK_NAME, KX_ITEM_BOARD_CALIBRATION, S_FALSE},
        {u"OTHERPC", GUID_NULL, S_FALSE},
    };
    for (const auto& c : cases) {
        HRESULT created = E_FAIL;
        IkxItemUI* item = MakeItem(BoardCalibration(), c.type, c.machine, &created);
        EXPECT_EQ(created, c.created);
        EXPECT_EQ(item != nullptr, c.created == S_OK);
        if (item) item->Release();
    }
}

TEST_F(CalibrationItems, ARemoteItemTakesTheBoardNumberOfTheFirstMatchingMotionBoard) {
    AddMotionBoard(1, kBoardType, u"OTHER", 9);   // another machine
    AddMotionBoard(2, kBoardType, u"HOST", 8);    // another board
    AddMotionBoard(1, 27, u"HOST", 7);            // another type
    AddMotionBoard(1, kBoardType, u"host", 5);    // the first match (names compare without case)
    AddMotionBoard(1, kBoardType, u"HOST", 6);
    const struct {
        const char16_t* machine;
        uint32_t board;
    } cases[] = {
        {u"HOST:2", 5},     // the name up to its first ':'
        {u"HOST:2:x", 5},
        {u"HOST", 5},       // a name without ':' is used whole
        {u"HOST2", 1},      // no match: the folder's board
        {u"NOBODY:1", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteBoard(c.machine), (Board{c.board, kBoardType})) << (char)c.machine[0];
}

TEST_F(CalibrationItems, AFailingServiceLeavesTheFolderBoardAndNothingEscapesAttach) {
    AddMotionBoard(1, kBoardType, u"HOST", 5);
    // (The explorer's own creation of the item reads objects too: a failure of GetObject
    // would end it before the lookup.)
    for (const char* method : {"IkxsConfiguration::CreateObjectQuery", "IkxsQuery::AddU32Term",
                               "IkxsQuery::AddStringTerm", "IkxsConfiguration::EnumObjects", "IkxsEnumID::Next",
                               "IkxsObject::GetU32"}) {
        kxs::testing::fail_next(method, E_FAIL);
        EXPECT_EQ(RemoteBoard(u"HOST:2"), (Board{1, kBoardType})) << method;
        kxs::testing::clear_failures();
    }
    EXPECT_EQ(RemoteBoard(u"HOST:2"), (Board{5, kBoardType}));
}

TEST_F(CalibrationItems, TheLookupThrowsEachServiceFailureWithTheMethodsName) {
    AddMotionBoard(1, kBoardType, u"HOST", 5);
    // Once the item has board 5, a lookup again searches for board 5.
    AddMotionBoard(5, kBoardType, u"HOST", 5);
    IkxItemUI* item = MakeItem(BoardCalibration(), KX_ITEM_BOARD_CALIBRATION, u"HOST:2");
    ASSERT_NE(item, nullptr);
    for (const char* method : {"IkxsConfiguration::CreateObjectQuery", "IkxsQuery::AddU32Term",
                               "IkxsQuery::AddStringTerm", "IkxsConfiguration::EnumObjects", "IkxsEnumID::Next",
                               "IkxsConfiguration::GetObject", "IkxsObject::GetU32"}) {
        kxs::testing::fail_next(method, E_FAIL);
        char message[128] = {};
        HRESULT hr = S_OK;
        ASSERT_TRUE(hooks_->look_up_board(item, message, sizeof message, &hr)) << method;
        EXPECT_STREQ(message, method);
        EXPECT_EQ(hr, E_FAIL) << method;
        kxs::testing::clear_failures();
    }
    char message[128] = {};
    HRESULT hr = S_OK;
    EXPECT_FALSE(hooks_->look_up_board(item, message, sizeof message, &hr)) << "nothing thrown: " << message;
    EXPECT_EQ(BoardOf(item), (Board{5, kBoardType}));
    item->Release();
}

TEST_F(CalibrationItems, ALocalItemNeverAsksTheConfigurationService) {
    AddMotionBoard(1, kBoardType, u"HOST", 5);
    // The failure waits for the first query: the local item leaves it for the remote one.
    kxs::testing::fail_next("IkxsConfiguration::CreateObjectQuery", E_FAIL);
    IkxItemUI* local = MakeItem(BoardCalibration(), KX_ITEM_BOARD_CALIBRATION, nullptr);
    EXPECT_EQ(BoardOf(local), (Board{1, kBoardType}));
    if (local) local->Release();
    EXPECT_EQ(RemoteBoard(u"HOST:2"), (Board{1, kBoardType})) << "the failure was still waiting";
    EXPECT_EQ(RemoteBoard(u"HOST:2"), (Board{5, kBoardType}));
}

}  // namespace
}  // namespace qvmccalibrationtest
