// Configuration objects: slot positions, writes and commits, removal and discard,
// capacities of the caller's buffers, and bad input.
#include <cstring>

#include "com/testing.h"
#include "kxs_fixture.h"

namespace kxtest {
namespace {

using KxsObjects = KxsTest;

// The 1-based position (IUnknown's three first) of a virtual method in its table.
template <class F>
std::size_t slot_of(F method) {
    struct {
        std::uintptr_t ptr, adj;
    } raw;
    static_assert(sizeof(method) == sizeof(raw));
    std::memcpy(&raw, &method, sizeof raw);
    return (raw.ptr - 1) / sizeof(void*) + 1;
}

TEST(KxsInterfaces, MethodsSitAtTheSlotsCallersUse) {
    struct Case {
        const char* name;
        std::size_t slot;
        std::size_t expected;
    } cases[] = {
        {"IkxsObject::GetID", slot_of(&IkxsObject::GetID), 4},
        {"IkxsObject::GetClass", slot_of(&IkxsObject::GetClass), 5},
        {"IkxsObject::Commit", slot_of(&IkxsObject::Commit), 8},
        {"IkxsObject::SetString", slot_of(&IkxsObject::SetString), 15},
        {"IkxsObject::GetU32", slot_of(&IkxsObject::GetU32), 25},
        {"IkxsObject::GetString", slot_of(&IkxsObject::GetString), 28},
        {"IkxsObject::GetReference", slot_of(&IkxsObject::GetReference), 30},
        {"IkxsObject::GetU32Array", slot_of(&IkxsObject::GetU32Array), 32},
        {"IkxsObject::GetReferenceArray", slot_of(&IkxsObject::GetReferenceArray), 36},
        {"IkxsObject::RemoveFromReferenceArray", slot_of(&IkxsObject::RemoveFromReferenceArray), 38},
        {"IkxsObject::GetConfiguration", slot_of(&IkxsObject::GetConfiguration), 43},
        {"IkxsClass::GetID", slot_of(&IkxsClass::GetID), 4},
        {"IkxsClass::GetPropertyInfo", slot_of(&IkxsClass::GetPropertyInfo), 46},
        {"IkxsPropertyInfo::GetType", slot_of(&IkxsPropertyInfo::GetType), 6},
        {"IkxsConfiguration::CreateObjectQuery", slot_of(&IkxsConfiguration::CreateObjectQuery), 8},
        {"IkxsConfiguration::CommitChanges", slot_of(&IkxsConfiguration::CommitChanges), 13},
        {"IkxsConfiguration::DiscardChanges", slot_of(&IkxsConfiguration::DiscardChanges), 14},
        {"IkxsConfiguration::RemoveObject", slot_of(&IkxsConfiguration::RemoveObject), 21},
        {"IkxsConfiguration::GetObject", slot_of(&IkxsConfiguration::GetObject), 23},
        {"IkxsConfiguration::EnumObjects", slot_of(&IkxsConfiguration::EnumObjects), 31},
        {"IkxsEnumID::Next", slot_of(&IkxsEnumID::Next), 4},
        {"IkxChangeNotify::OnChange", slot_of(&IkxChangeNotify::OnChange), 4},
        {"IkxHostObject::RemoveNode", slot_of(&IkxHostObject::RemoveNode), 10},
    };
    for (const Case& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

TEST_F(KxsObjects, PropertyTypesComeFromTheClass) {
    auto axes = of_class(KXS_CLASS_SERVO_AXIS);
    ASSERT_FALSE(axes.empty());
    ComPtr<IkxsClass> cls;
    ASSERT_EQ(axes[0]->GetClass(cls.put()), S_OK);
    struct Case {
        std::uint32_t property;
        std::uint32_t type;
    } cases[] = {
        {KXS_PROP_NAME, KXS_TYPE_STRING},        {KXS_PROP_CHILDREN, KXS_TYPE_REFERENCE_ARRAY},
        {KXS_PROP_PARENTS, KXS_TYPE_REFERENCE_ARRAY}, {KXS_PROP_ROUTERS, KXS_TYPE_U32_ARRAY},
        {KXS_PROP_BOARD, KXS_TYPE_REFERENCE},    {KXS_PROP_AXIS_NUMBER, KXS_TYPE_U32},
    };
    for (const Case& c : cases) {
        ComPtr<IkxsPropertyInfo> info;
        ASSERT_EQ(cls->GetPropertyInfo(c.property, info.put()), S_OK) << std::hex << c.property;
        std::uint32_t type = 0;
        ASSERT_EQ(info->GetType(&type), S_OK);
        EXPECT_EQ(type, c.type) << std::hex << c.property;
    }
    ComPtr<IkxsPropertyInfo> none;
    EXPECT_EQ(cls->GetPropertyInfo(KXS_PROP_BOARD_NUMBER, none.put()), KXS_E_NO_PROPERTY);
    EXPECT_FALSE(none);
}

TEST_F(KxsObjects, WritesStayWithTheObjectUntilCommitThenEveryReaderSeesThem) {
    auto axes = of_class(KXS_CLASS_SERVO_AXIS);
    ASSERT_EQ(axes.size(), 4u);
    ComPtr<IkxsObject> other;
    ASSERT_EQ(config->GetObject(id(axes[0].get()), other.put()), S_OK);

    ASSERT_EQ(axes[0]->SetString(KXS_PROP_NAME, u"X table"), S_OK);
    ASSERT_EQ(axes[0]->SetU32(KXS_PROP_VELOCITY_UNITS, 3), S_OK);
    EXPECT_EQ(text(axes[0].get(), KXS_PROP_NAME), u"X table");
    EXPECT_EQ(text(other.get(), KXS_PROP_NAME), u"Axis 1");

    ComPtr<IkxsObject> back;
    ASSERT_EQ(axes[0]->Commit(back.put()), S_OK);
    EXPECT_EQ(id(back.get()), id(axes[0].get()));
    EXPECT_EQ(text(other.get(), KXS_PROP_NAME), u"X table");
    EXPECT_EQ(u32(other.get(), KXS_PROP_VELOCITY_UNITS), 3u);

    // Uncommitted writes can be dropped.
    ASSERT_EQ(axes[0]->SetString(KXS_PROP_NAME, u"Y table"), S_OK);
    ASSERT_EQ(axes[0]->Discard(), S_OK);
    EXPECT_EQ(text(axes[0].get(), KXS_PROP_NAME), u"X table");
}

TEST_F(KxsObjects, DiscardChangesBringsBackWhatTheLastCommitOfTheConfigurationKept) {
    auto folders = of_class(KXS_CLASS_CALIBRATION_FOLDER);
    auto axes = of_class(KXS_CLASS_SERVO_AXIS);
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_EQ(axes[1]->SetString(KXS_PROP_NAME, u"Kept"), S_OK);
    ASSERT_EQ(axes[1]->Commit(nullptr), S_OK);
    ASSERT_EQ(config->CommitChanges(0, 0), S_OK);

    ASSERT_EQ(axes[1]->SetString(KXS_PROP_NAME, u"Dropped"), S_OK);
    ASSERT_EQ(axes[1]->Commit(nullptr), S_OK);
    const GUID folder = id(folders[0].get());
    ComPtr<IkxsObject> removed;
    ASSERT_EQ(config->RemoveObject(folder, removed.put()), S_OK);
    EXPECT_EQ(removed->IsRemoved(), S_OK);
    std::uint32_t n = 0;
    EXPECT_EQ(removed->GetU32Array(KXS_PROP_ROUTERS, 0, nullptr, &n), KXS_E_REMOVED);
    ComPtr<IkxsObject> gone;
    EXPECT_EQ(config->GetObject(folder, gone.put()), KXS_E_NO_OBJECT);
    auto devices = of_class(KXS_CLASS_DEVICE);
    EXPECT_EQ(refs(devices[0].get(), KXS_PROP_CHILDREN).size(), 1u);  // a removed child is left out

    ASSERT_EQ(config->DiscardChanges(), S_OK);
    EXPECT_EQ(removed->IsRemoved(), S_FALSE);
    EXPECT_EQ(text(axes[1].get(), KXS_PROP_NAME), u"Kept");
    EXPECT_EQ(refs(devices[0].get(), KXS_PROP_CHILDREN).size(), 2u);
}

TEST_F(KxsObjects, ReferenceArraysChangeByAddingAndRemovingMembers) {
    auto folders = of_class(KXS_CLASS_INTERACTIVE_FOLDER);
    auto axes = of_class(KXS_CLASS_SERVO_AXIS);
    IkxsObject* folder = folders[0].get();
    ASSERT_EQ(folder->RemoveFromReferenceArray(KXS_PROP_CHILDREN, axes[2].get()), S_OK);
    EXPECT_EQ(folder->RemoveFromReferenceArray(KXS_PROP_CHILDREN, axes[2].get()), KXS_E_NOT_LINKED);
    ASSERT_EQ(folder->AddToReferenceArray(KXS_PROP_CHILDREN, axes[2].get()), S_OK);
    ASSERT_EQ(folder->Commit(nullptr), S_OK);
    auto children = refs(folder, KXS_PROP_CHILDREN);
    ASSERT_EQ(children.size(), 5u);
    EXPECT_EQ(id(children[4].get()), id(axes[2].get()));  // moved to the end
}

// Nothing is written past the caller's capacity, and the full count comes back.
TEST_F(KxsObjects, ReadsIntoBuffersHonourTheCapacityAndReportTheFullCount) {
    auto folders = of_class(KXS_CLASS_INTERACTIVE_FOLDER);
    IkxsObject* folder = folders[0].get();
    const std::int64_t objects_before = plat::com::counters().objects;

    struct RefCase {
        std::uint32_t capacity;
        HRESULT hr;
    } ref_cases[] = {{0, S_OK}, {4, KXS_E_CAPACITY}, {5, S_OK}, {7, S_OK}};
    for (const RefCase& c : ref_cases) {
        IkxsObject* buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), reinterpret_cast<IkxsObject*>(0x1));
        std::uint32_t n = 0;
        EXPECT_EQ(folder->GetReferenceArray(KXS_PROP_CHILDREN, c.capacity, c.capacity ? buffer : nullptr, &n), c.hr)
            << c.capacity;
        EXPECT_EQ(n, 5u);
        const std::uint32_t written = c.hr == S_OK && c.capacity ? 5 : 0;
        for (std::uint32_t i = 0; i < 8; ++i) {
            if (i < written) {
                ASSERT_NE(buffer[i], nullptr);
                buffer[i]->Release();
            } else {
                EXPECT_EQ(buffer[i], reinterpret_cast<IkxsObject*>(0x1)) << c.capacity << " " << i;
            }
        }
    }
    SetErrorInfo(0, nullptr);  // the thread's error object is not one of the objects read
    EXPECT_EQ(plat::com::counters().objects, objects_before);

    struct TextCase {
        std::uint32_t capacity;
        HRESULT hr;
    } text_cases[] = {{0, S_OK}, {11, KXS_E_CAPACITY}, {12, S_OK}};  // "Interactive": 11 characters
    for (const TextCase& c : text_cases) {
        OLECHAR buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        std::uint32_t n = 0;
        EXPECT_EQ(folder->GetStringBuffer(KXS_PROP_NAME, c.capacity, c.capacity ? buffer : nullptr, &n), c.hr);
        EXPECT_EQ(n, 11u);
        std::u16string seen(buffer, 16);
        EXPECT_EQ(seen, c.hr == S_OK && c.capacity ? std::u16string(u"Interactive") + u'\0' + u"####"
                                                   : std::u16string(16, u'#'));
    }

    const std::uint32_t values[] = {KXS_PROP_CHILDREN, KXS_PROP_BOARD, 7};
    ASSERT_EQ(folder->SetU32Array(KXS_PROP_ROUTERS, 3, values), S_OK);
    std::uint32_t got[4] = {9, 9, 9, 9}, n = 0;
    EXPECT_EQ(folder->GetU32Array(KXS_PROP_ROUTERS, 2, got, &n), KXS_E_CAPACITY);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(got[0], 9u);
    EXPECT_EQ(folder->GetU32Array(KXS_PROP_ROUTERS, 4, got, &n), S_OK);
    EXPECT_EQ(got[2], 7u);
    EXPECT_EQ(got[3], 9u);
}

// Bad input answers its code, clears the out pointer and leaves a description on the thread.
TEST_F(KxsObjects, BadInputAnswersItsCodeWithErrorInformation) {
    auto axes = of_class(KXS_CLASS_SERVO_AXIS);
    IkxsObject* axis = axes[0].get();
    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* what;
        HRESULT expected;
        HRESULT (*call)(IkxsConfiguration*, IkxsObject*, const GUID&);
    } cases[] = {
        {"unknown object", KXS_E_NO_OBJECT,
         [](IkxsConfiguration* c, IkxsObject*, const GUID& g) {
             IkxsObject* o = reinterpret_cast<IkxsObject*>(0x1);
             HRESULT hr = c->GetObject(g, &o);
             return o == nullptr ? hr : E_UNEXPECTED;
         }},
        {"remove unknown object", KXS_E_NO_OBJECT,
         [](IkxsConfiguration* c, IkxsObject*, const GUID& g) { return c->RemoveObject(g, nullptr); }},
        {"unknown class", KXS_E_NO_CLASS,
         [](IkxsConfiguration* c, IkxsObject*, const GUID& g) {
             IkxsQuery* q = nullptr;
             return c->CreateObjectQuery(g, 1, 0, &q);
         }},
        {"reserved query value", E_INVALIDARG,
         [](IkxsConfiguration* c, IkxsObject*, const GUID&) {
             IkxsQuery* q = nullptr;
             return c->CreateObjectQuery(KXS_CLASS_SERVO_AXIS, 1, 5, &q);
         }},
        {"no query", E_POINTER,
         [](IkxsConfiguration* c, IkxsObject*, const GUID&) {
             IkxsEnumID* e = nullptr;
             return c->EnumObjects(nullptr, &e);
         }},
        {"unknown property", KXS_E_NO_PROPERTY,
         [](IkxsConfiguration*, IkxsObject* o, const GUID&) {
             std::uint32_t v = 0;
             return o->GetU32(KXS_PROP_BOARD_NUMBER, &v);
         }},
        {"wrong type", KXS_E_TYPE,
         [](IkxsConfiguration*, IkxsObject* o, const GUID&) { return o->SetU32(KXS_PROP_NAME, 1); }},
        {"null out", E_POINTER,
         [](IkxsConfiguration*, IkxsObject* o, const GUID&) { return o->GetU32(KXS_PROP_AXIS_NUMBER, nullptr); }},
        {"null text", E_POINTER,
         [](IkxsConfiguration*, IkxsObject* o, const GUID&) { return o->SetString(KXS_PROP_NAME, nullptr); }},
        {"object of no configuration", E_POINTER,
         [](IkxsConfiguration*, IkxsObject* o, const GUID&) {
             return o->AddToReferenceArray(KXS_PROP_CHILDREN, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(config.get(), axis, unknown), c.expected) << c.what;
        EXPECT_FALSE(error_description().empty()) << c.what;
    }
    EXPECT_EQ(text(axis, KXS_PROP_NAME), u"Axis 1");  // nothing was written
}

TEST_F(KxsObjects, ObjectsCreatedJoinTheConfigurationAtOnce) {
    ComPtr<IkxsObject> made;
    ASSERT_EQ(config->CreateObject(KXS_CLASS_SERVO_TUNE, made.put()), S_OK);
    EXPECT_EQ(text(made.get(), KXS_PROP_NAME), u"");
    ComPtr<IkxsObject> found;
    EXPECT_EQ(config->GetObject(id(made.get()), found.put()), S_OK);
    ComPtr<IkxsObject> none;
    EXPECT_EQ(config->CreateObject(GUID_NULL, none.put()), KXS_E_NO_CLASS);
    EXPECT_FALSE(none);
}

}  // namespace
}  // namespace kxtest
