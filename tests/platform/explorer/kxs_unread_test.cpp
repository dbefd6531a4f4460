// The local machine's configuration built while the settings store cannot be read (another
// program holds its database, it cannot be opened or read): board 1's Interactive folder holds
// a note saying why in place of its axes, and reading again gives the axes once the store can
// be read, whatever the fault was and whatever changes of others wait meanwhile.
#include "kxs_fixture.h"
#include "settings/qvmcinit.h"
#include "settings/test_api.h"
#include "win32/modules.h"
#include "win32/text.h"

namespace kxtest {
namespace {

constexpr std::int32_t kGetU32 = 4, kGetString = 14;

class KxsUnread : public KxsTest {
protected:
    void SetUp() override {
        store_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_, nullptr) << plat::last_load_error();
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        api_ = get();
        ASSERT_EQ(api_->use_database(":memory:"), QVMCINIT_OK);
        KxsTest::SetUp();
    }
    void TearDown() override {
        if (api_) api_->clear_faults();
        KxsTest::TearDown();
        if (store_) FreeLibrary(store_);
    }
    // The configuration built afresh while every read of `attribute` (of any resource) by the
    // operation `ordinal` fails with `code`.
    void BuildFaulted(std::int32_t ordinal, std::uint32_t attribute, std::int32_t code) {
        config.reset();
        kxs::testing::reset();
        api_->clear_faults();
        ASSERT_EQ(api_->inject_fault(ordinal, 1, QVMCINIT_TEST_ANY, attribute, code, -1), QVMCINIT_OK);
        ASSERT_EQ(kxsGetConfiguration(u"local", 0, config.put()), S_OK);
    }
    IkxsObject* Folder() {
        folders_ = of_class(KXS_CLASS_INTERACTIVE_FOLDER);
        EXPECT_EQ(folders_.size(), 1u);
        return folders_.empty() ? nullptr : folders_[0].get();
    }
    std::vector<std::u16string> Names(IkxsObject* parent) {
        std::vector<std::u16string> out;
        for (const auto& child : refs(parent, KXS_PROP_CHILDREN)) out.push_back(text(child.get(), KXS_PROP_NAME));
        return out;
    }

    HMODULE store_ = nullptr;
    const QvmcInitTestApi* api_ = nullptr;
    std::vector<ComPtr<IkxsObject>> folders_;
};

const std::vector<std::u16string> kAxesAndSpace = {u"Axis 1", u"Axis 2", u"Axis 3", u"Axis 4", u"Vector Space 1"};

// Every fault that keeps the whole store from being read, at the board's axis count or at
// one axis's settings: a note with the reason, no half-read axes, the Calibration folder as
// ever; once the store can be read, the axes.
TEST_F(KxsUnread, EachUnreadableStoreLeavesANoteThatGivesWayToTheAxesOnceTheyCanBeRead) {
    struct Case {
        std::int32_t ordinal;
        std::uint32_t attribute;
        std::int32_t code;
        const char16_t* said;
    } cases[] = {
        {kGetU32, SETTING_NUM_AXES, QVMCINIT_E_BUSY, u"another program holds them"},
        {kGetU32, SETTING_NUM_AXES, QVMCINIT_E_DATABASE, u"cannot be opened, read or written"},
        {kGetU32, SETTING_NUM_AXES, QVMCINIT_E_NOT_WRITABLE, u"read-only or may not be read"},
        {kGetU32, SETTING_NUM_AXES, QVMCINIT_E_FULL, u"no room"},
        {kGetU32, SETTING_AXIS_TYPE, QVMCINIT_E_BUSY, u"another program holds them"},
        {kGetString, SETTING_AXIS_NAME, QVMCINIT_E_DATABASE, u"cannot be opened, read or written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << c.ordinal << ", attribute " << c.attribute << ", status "
                                        << c.code);
        ASSERT_NO_FATAL_FAILURE(BuildFaulted(c.ordinal, c.attribute, c.code));
        IkxsObject* folder = Folder();
        ASSERT_NE(folder, nullptr);
        auto notes = refs(folder, KXS_PROP_CHILDREN);
        ASSERT_EQ(notes.size(), 1u) << "no axis read in part";
        IkxsObject* note = notes[0].get();
        EXPECT_EQ(class_of(note), KXS_CLASS_SETTINGS_NOTE);
        const std::u16string name = text(note, KXS_PROP_NAME);
        EXPECT_EQ(name.rfind(u"Axes not read: ", 0), 0u) << plat::utf16_to_utf8(name);
        EXPECT_NE(name.find(c.said), std::u16string::npos) << plat::utf16_to_utf8(name);
        EXPECT_EQ(static_cast<std::int32_t>(u32(note, KXS_PROP_SETTINGS_STATUS)), c.code);
        ComPtr<IkxsObject> owner;
        ASSERT_EQ(note->GetReference(KXS_PROP_BOARD, owner.put()), S_OK);
        EXPECT_EQ(u32(owner.get(), KXS_PROP_BOARD_NUMBER), 1u);
        EXPECT_EQ(Names(of_class(KXS_CLASS_CALIBRATION_FOLDER)[0].get()),
                  (std::vector<std::u16string>{u"Servo Tune", u"Board Calibration"}));

        // Still faulted: the same note stays.
        EXPECT_EQ(kxsReadSettingsAgain(u"local", 1), S_FALSE);
        auto still = refs(folder, KXS_PROP_CHILDREN);
        ASSERT_EQ(still.size(), 1u);
        EXPECT_EQ(id(still[0].get()), id(note));

        api_->clear_faults();
        EXPECT_EQ(kxsReadSettingsAgain(u"local", 1), S_OK);
        EXPECT_EQ(Names(folder), kAxesAndSpace);
        EXPECT_EQ(note->IsRemoved(), S_OK) << "the note left the configuration";
        EXPECT_EQ(of_class(KXS_CLASS_SETTINGS_NOTE).size(), 0u);
    }
}

// The axes read late are those of a start without the fault: classes, numbers, board and
// parents; the vector space over axes 1 and 2.
TEST_F(KxsUnread, AxesReadLateAreThoseOfAStartWithoutTheFault) {
    ASSERT_NO_FATAL_FAILURE(BuildFaulted(kGetU32, SETTING_NUM_AXES, QVMCINIT_E_BUSY));
    api_->clear_faults();
    ASSERT_EQ(kxsReadSettingsAgain(u"local", 0), S_OK);
    IkxsObject* folder = Folder();
    ASSERT_NE(folder, nullptr);
    ComPtr<IkxsObject> board;
    ASSERT_EQ(folder->GetReference(KXS_PROP_BOARD, board.put()), S_OK);
    auto children = refs(folder, KXS_PROP_CHILDREN);
    ASSERT_EQ(children.size(), 5u);
    for (std::uint32_t a = 1; a <= 4; ++a) {
        SCOPED_TRACE(a);
        IkxsObject* axis = children[a - 1].get();
        EXPECT_EQ(class_of(axis), KXS_CLASS_SERVO_AXIS);
        EXPECT_EQ(u32(axis, KXS_PROP_AXIS_NUMBER), a);
        EXPECT_EQ(u32(axis, KXS_PROP_RESOURCE), a);
        ComPtr<IkxsObject> owner;
        ASSERT_EQ(axis->GetReference(KXS_PROP_BOARD, owner.put()), S_OK);
        EXPECT_EQ(id(owner.get()), id(board.get()));
        auto parents = refs(axis, KXS_PROP_PARENTS);
        ASSERT_EQ(parents.size(), 1u);
        EXPECT_EQ(id(parents[0].get()), id(folder));
    }
    EXPECT_EQ(class_of(children[4].get()), KXS_CLASS_VECTOR_SPACE);
    EXPECT_EQ(u32(children[4].get(), KXS_PROP_RESOURCE), 0x11u);
    EXPECT_EQ(u32(children[4].get(), KXS_PROP_X_AXIS), 1u);
    EXPECT_EQ(u32(children[4].get(), KXS_PROP_Y_AXIS), 2u);
    std::uint32_t total = 0;
    ASSERT_EQ(config->GetObjectCount(&total), S_OK);
    EXPECT_EQ(total, 13u) << "as many objects as a start without the fault";
    // Their references are of their properties' types: each leaves its folder as one made at
    // start does.
    for (const auto& child : children) {
        ASSERT_EQ(child->RemoveFromReferenceArray(KXS_PROP_PARENTS, folder), S_OK);
        EXPECT_EQ(child->Commit(nullptr), S_OK);
        EXPECT_TRUE(refs(child.get(), KXS_PROP_PARENTS).empty());
    }
    ASSERT_EQ(config->DiscardChanges(), S_OK);
    // Nothing left to read: nothing changes.
    EXPECT_EQ(kxsReadSettingsAgain(u"local", 0), S_OK);
    EXPECT_EQ(refs(folder, KXS_PROP_CHILDREN).size(), 5u);
}

// The sinks hear of the note going, the axes coming and the folder's children; a reason
// that changed replaces the note; another board's number reads nothing; a change of others
// waiting for CommitChanges or DiscardChanges neither keeps nor drops the axes.
TEST_F(KxsUnread, ReadingAgainIsReportedAndNoOnesDiscardTakesTheAxesAway) {
    ASSERT_NO_FATAL_FAILURE(BuildFaulted(kGetU32, SETTING_NUM_AXES, QVMCINIT_E_BUSY));
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(kxsGetHostObject(u"local", 0, unknown.put()), S_OK);
    ComPtr<IkxHostObject> host;
    ASSERT_EQ(unknown.query(host), S_OK);
    auto* sink = plat::com::make_object<RecordingSink>();
    ASSERT_EQ(host->RegisterChangeNotify(sink, GUID_NULL, KX_EVENT_CHANGE | KX_EVENT_CREATE | KX_EVENT_REMOVE), S_OK);
    IkxsObject* folder = Folder();
    ASSERT_NE(folder, nullptr);
    const GUID busy_note = id(refs(folder, KXS_PROP_CHILDREN)[0].get());

    api_->clear_faults();
    ASSERT_EQ(api_->inject_fault(kGetU32, 1, QVMCINIT_TEST_ANY, SETTING_NUM_AXES, QVMCINIT_E_DATABASE, -1),
              QVMCINIT_OK);
    EXPECT_EQ(kxsReadSettingsAgain(u"local", 2), S_OK) << "no folder of board 2 holds a note";
    EXPECT_TRUE(sink->notices.empty());
    EXPECT_EQ(kxsReadSettingsAgain(u"local", 1), S_FALSE);
    auto notes = refs(folder, KXS_PROP_CHILDREN);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(id(notes[0].get()), busy_note);
    EXPECT_NE(text(notes[0].get(), KXS_PROP_NAME).find(u"cannot be opened"), std::u16string::npos);

    // Another's change waits; the axes come in between; the change is dropped.
    auto calibration = of_class(KXS_CLASS_CALIBRATION_FOLDER);
    ASSERT_EQ(calibration.size(), 1u);
    ASSERT_EQ(calibration[0]->SetString(KXS_PROP_NAME, u"Renamed"), S_OK);
    ASSERT_EQ(calibration[0]->Commit(nullptr), S_OK);
    api_->clear_faults();
    sink->notices.clear();
    EXPECT_EQ(kxsReadSettingsAgain(u"local", 1), S_OK);
    ASSERT_EQ(sink->notices.size(), 7u);
    EXPECT_EQ(sink->notices[0].kind, KX_EVENT_REMOVE);
    EXPECT_EQ(sink->notices[0].object, id(notes[0].get()));
    auto children = refs(folder, KXS_PROP_CHILDREN);
    ASSERT_EQ(children.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sink->notices[1 + i].kind, KX_EVENT_CREATE) << i;
        EXPECT_EQ(sink->notices[1 + i].object, id(children[i].get())) << i;
    }
    EXPECT_EQ(sink->notices[6].kind, KX_EVENT_CHANGE);
    EXPECT_EQ(sink->notices[6].object, id(folder));
    EXPECT_EQ(sink->notices[6].properties, (std::vector<std::uint32_t>{KXS_PROP_CHILDREN}));
    ASSERT_EQ(config->DiscardChanges(), S_OK);
    EXPECT_EQ(text(calibration[0].get(), KXS_PROP_NAME), u"Calibration");
    EXPECT_EQ(Names(folder), kAxesAndSpace) << "the discard keeps the axes";
    for (const auto& child : children) EXPECT_EQ(child->IsRemoved(), S_FALSE);
    EXPECT_EQ(host->UnregisterChangeNotify(sink), S_OK);
    sink->Release();
    EXPECT_EQ(kxsReadSettingsAgain(u"ANOTHER-HOST", 0), KXS_E_UNKNOWN_MACHINE);
}

}  // namespace
}  // namespace kxtest
