// The host object of a machine from KxKex's ordinal 1, its change sinks, injected failures
// with their error information, and the shared resource libraries.
#include <thread>

#include "kxs_fixture.h"
#include "win32/modules.h"
#include "win32/resources.h"

namespace kxtest {
namespace {

// Loads KxKex.dll on top of the fresh configuration and takes its ordinal-1 export, which hands
// out host objects by machine name.
class KxKexHost : public KxsTest {
protected:
    void SetUp() override {
        KxsTest::SetUp();
        module = LoadLibraryA("KxKex.dll");
        ASSERT_NE(module, nullptr) << plat::last_load_error();
        get_host = reinterpret_cast<KxGetHostObjectFn>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
        ASSERT_NE(get_host, nullptr);
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
        KxsTest::TearDown();
    }
    // Returns an empty pointer when the lookup or the interface query fails; the EXPECTs record
    // that without stopping the test.
    ComPtr<IkxHostObject> host_of(const char16_t* machine) {
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(get_host(machine, 0, unknown.put()), S_OK);
        ComPtr<IkxHostObject> host;
        if (unknown) {
            EXPECT_EQ(unknown.query(host), S_OK);
        }
        return host;
    }

    HMODULE module = nullptr;
    KxGetHostObjectFn get_host = nullptr;
};

TEST_F(KxKexHost, RenamingAnAxisReachesASinkForEveryObjectUntilItIsUnregistered) {
    ComPtr<IkxHostObject> host = host_of(KX_LOOPBACK_NAME);
    ASSERT_TRUE(host);
    auto* sink = plat::com::make_object<RecordingSink>();
    // GUID_NULL registers the sink for every object.
    ASSERT_EQ(host->RegisterChangeNotify(sink, GUID_NULL, 7), S_OK);

    auto axes = of_class(KXS_CLASS_SERVO_AXIS);
    ASSERT_EQ(axes[0]->SetString(KXS_PROP_NAME, u"Spindle"), S_OK);
    EXPECT_TRUE(sink->notices.empty());  // nothing before the commit
    ASSERT_EQ(axes[0]->Commit(nullptr), S_OK);
    ASSERT_EQ(sink->notices.size(), 1u);
    EXPECT_EQ(sink->notices[0].kind, KX_EVENT_CHANGE);
    EXPECT_EQ(sink->notices[0].object, id(axes[0].get()));
    // The notice names only the property that changed.
    EXPECT_EQ(sink->notices[0].properties, std::vector<std::uint32_t>{KXS_PROP_NAME});

    ASSERT_EQ(host->UnregisterChangeNotify(sink), S_OK);
    // A second unregistration finds nothing and answers S_FALSE rather than an error.
    EXPECT_EQ(host->UnregisterChangeNotify(sink), S_FALSE);
    ASSERT_EQ(axes[0]->SetString(KXS_PROP_NAME, u"Axis 1"), S_OK);
    ASSERT_EQ(axes[0]->Commit(nullptr), S_OK);
    EXPECT_EQ(sink->notices.size(), 1u);
    // One reference is left, the test's own, so the host released the one it took at registration.
    EXPECT_EQ(sink->refs(), 1u);
    sink->Release();
}

TEST_F(KxKexHost, SinksHearOnlyTheObjectAndKindsTheyAskedFor) {
    ComPtr<IkxHostObject> host = host_of(u"localhost");
    auto axes = of_class(KXS_CLASS_SERVO_AXIS);
    const GUID axis2 = id(axes[1].get());
    struct Case {
        GUID object;
        std::uint32_t mask;
        std::size_t heard;  // of: a user's edit of axis 2, one of axis 3, a removal of axis 3
    } cases[] = {
        {GUID_NULL, KX_EVENT_CHANGE | KX_EVENT_CREATE | KX_EVENT_REMOVE, 3},
        {axis2, KX_EVENT_CHANGE, 1},
        {GUID_NULL, KX_EVENT_REMOVE, 1},
        {GUID_NULL, KX_EVENT_CREATE, 0},
    };
    std::vector<RecordingSink*> sinks;
    // Every sink is registered before any change, so all of them see the same three events.
    for (const Case& c : cases) {
        sinks.push_back(plat::com::make_object<RecordingSink>());
        ASSERT_EQ(host->RegisterChangeNotify(sinks.back(), c.object, c.mask), S_OK);
    }
    ASSERT_EQ(kxs::testing::user_set_u32(axis2, KXS_PROP_VELOCITY_UNITS, 2), S_OK);
    ASSERT_EQ(kxs::testing::user_set_string(id(axes[2].get()), KXS_PROP_NAME, u"Z"), S_OK);
    // The removal gives the one REMOVE event; sinks asking only for CHANGE or CREATE hear nothing
    // of it.
    ASSERT_EQ(config->RemoveObject(id(axes[2].get()), nullptr), S_OK);
    for (std::size_t i = 0; i < sinks.size(); ++i) EXPECT_EQ(sinks[i]->notices.size(), cases[i].heard) << i;
    // The user's edit is stored in the object, not only announced.
    EXPECT_EQ(u32(axes[1].get(), KXS_PROP_VELOCITY_UNITS), 2u);

    // The host object's registrations go with it.
    host.reset();
    for (RecordingSink* s : sinks) {
        // Each sink is back to the test's single reference, so releasing the host dropped every
        // registration.
        EXPECT_EQ(s->refs(), 1u);
        s->Release();
    }
}

TEST_F(KxKexHost, RegistrationRefusesANullSinkAndAnUnknownMask) {
    ComPtr<IkxHostObject> host = host_of(u"local");
    auto* sink = plat::com::make_object<RecordingSink>();
    EXPECT_EQ(host->RegisterChangeNotify(nullptr, GUID_NULL, 7), E_POINTER);
    EXPECT_EQ(host->RegisterChangeNotify(sink, GUID_NULL, 0), E_INVALIDARG);
    EXPECT_EQ(host->RegisterChangeNotify(sink, GUID_NULL, 8), E_INVALIDARG);
    // Refused registrations take no reference to the sink.
    EXPECT_EQ(sink->refs(), 1u);
    sink->Release();
}

TEST_F(KxKexHost, UnknownMachineNamesGetNoHostObjectAndNoConfiguration) {
    struct Case {
        const char16_t* machine;
        std::uint32_t reserved;
        HRESULT expected;
    } cases[] = {
        {u"ANOTHER-HOST", 0, KXS_E_UNKNOWN_MACHINE},
        {u"", 0, KXS_E_UNKNOWN_MACHINE},
        {nullptr, 0, KXS_E_UNKNOWN_MACHINE},
        {u"local", 1, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // A non-null value in the out parameter shows the call clears it on failure.
        IUnknown* host = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(get_host(c.machine, c.reserved, &host), c.expected);
        EXPECT_EQ(host, nullptr);
        IkxsConfiguration* other = reinterpret_cast<IkxsConfiguration*>(0x1);
        // kxsGetConfiguration applies the same machine-name and reserved checks and answers with
        // the same codes.
        EXPECT_EQ(kxsGetConfiguration(c.machine, c.reserved, &other), c.expected);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(get_host(u"local", 0, nullptr), E_POINTER);
    // The machine's own name is accepted as well as the local aliases.
    ComPtr<IkxHostObject> by_name = host_of(kxs::testing::machine_name().c_str());
    EXPECT_TRUE(by_name);
}

TEST_F(KxKexHost, RemovingANodeTakesItsObjectWithEverythingBelowIt) {
    ComPtr<IkxHostObject> host = host_of(KX_LOOPBACK_NAME);
    auto* sink = plat::com::make_object<RecordingSink>();
    ASSERT_EQ(host->RegisterChangeNotify(sink, GUID_NULL, KX_EVENT_REMOVE), S_OK);
    auto folders = of_class(KXS_CLASS_CALIBRATION_FOLDER);
    KxItemRecord record{};
    record.size = sizeof record;
    record.objectId = id(folders[0].get());
    ASSERT_EQ(host->RemoveNode(&record), S_OK);
    EXPECT_EQ(sink->notices.size(), 3u);  // Servo Tune, board calibration, then the folder
    EXPECT_EQ(sink->notices.back().object, record.objectId);
    EXPECT_TRUE(of_class(KXS_CLASS_SERVO_TUNE).empty());
    EXPECT_EQ(refs(of_class(KXS_CLASS_DEVICE)[0].get(), KXS_PROP_CHILDREN).size(), 1u);
    // The object is gone, so a second removal reports it missing.
    EXPECT_EQ(host->RemoveNode(&record), KXS_E_NO_OBJECT);
    record.size = 52;
    // A wrong size is refused even for an object that no longer exists, so the record's size is
    // checked before the lookup.
    EXPECT_EQ(host->RemoveNode(&record), E_INVALIDARG);
    EXPECT_EQ(host->RemoveNode(nullptr), E_POINTER);
    host.reset();
    sink->Release();
}

// Uses the plain fixture: fail_next arms a failure for the next call of the named method only.
TEST_F(KxsTest, AnInjectedFailureOfEnumObjectsLeavesItsDescriptionOnTheCallingThread) {
    kxs::testing::fail_next("IkxsConfiguration::EnumObjects", E_FAIL);
    ComPtr<IkxsQuery> query;
    ASSERT_EQ(config->CreateObjectQuery(KXS_CLASS_MOTION_BOARD, 1, 0, query.put()), S_OK);
    IkxsEnumID* ids = reinterpret_cast<IkxsEnumID*>(0x1);
    EXPECT_EQ(config->EnumObjects(query.get(), &ids), E_FAIL);

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(config.query(support), S_OK);
    // ISupportErrorInfo confirms the configuration interface raises error information.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IkxsConfiguration), S_OK);
    bool other_thread_had_error = true;
    // COM error information belongs to a thread, so a fresh thread finds none.
    std::thread([&] {
        CoInitialize(nullptr);
        IErrorInfo* info = nullptr;
        other_thread_had_error = GetErrorInfo(0, &info) == S_OK;
        CoUninitialize();
    }).join();
    EXPECT_FALSE(other_thread_had_error);

    IErrorInfo* info = nullptr;
    // GetErrorInfo hands the information over and clears it from the thread, so it can be read
    // once.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr, source = nullptr;
    GUID raised = GUID_NULL;
    EXPECT_EQ(info->GetDescription(&description), S_OK);
    EXPECT_EQ(info->GetSource(&source), S_OK);
    EXPECT_EQ(info->GetGUID(&raised), S_OK);
    // rfind from position 0 checks that the description starts with the method name.
    EXPECT_EQ(std::u16string(description).rfind(u"IkxsConfiguration::EnumObjects", 0), 0u);
    EXPECT_EQ(std::u16string(source), u"kxs");
    EXPECT_EQ(raised, IID_IkxsConfiguration);
    SysFreeString(description);
    SysFreeString(source);
    info->Release();

    // Only the next call fails.
    ComPtr<IkxsEnumID> next;
    // The armed failure is used up by one call.
    EXPECT_EQ(config->EnumObjects(query.get(), next.put()), S_OK);
}

// ---------------------------------------------------------------------------------------

std::string string_of(HMODULE module, UINT id) {
    // LoadStringA returns the characters copied, 0 when the string is absent; longer strings are
    // cut to the 128-byte buffer.
    char text[128] = {};
    return LoadStringA(module, id, text, sizeof text) > 0 ? std::string(text) : std::string();
}

// The language variants all hold string 101 and lack 113; KxKex.dll holds 113 but no 101.
TEST(QvKexRes, EachVariantCarriesTheSharedStringsInItsLanguage) {
    struct Case {
        const char* module;
        const char* text_101;
        bool has_113;
    } cases[] = {
        {"QvKexRes.dll", "Motion Boards", false},
        {"QvKexResDeu.dll", "Bewegungskarten", false},
        {"QvKexResFra.dll", "Cartes de mouvement", false},
        {"QvKexResJpn.dll", "\xe3\x83\xa2\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xa7\xe3\x83\xb3\xe3\x83\x9c\xe3\x83\xbc\xe3\x83\x89", false},
        {"KxKex.dll", "", true},
    };
    for (const Case& c : cases) {
        HMODULE m = LoadLibraryExA(c.module, nullptr, 0);
        ASSERT_NE(m, nullptr) << c.module;
        EXPECT_EQ(string_of(m, 101), c.text_101) << c.module;
        EXPECT_EQ(!string_of(m, 113).empty(), c.has_113) << c.module;
        FreeLibrary(m);
    }
}

TEST(QvKexRes, PagesFindTheScriptStyleSheetAndPicturesByNumberAndTheCoreHasTheIcons) {
    HMODULE res = LoadLibraryA("QvKexRes.dll");
    ASSERT_NE(res, nullptr);
    // Each id must be an HTML resource with content; 113 is the script read below.
    for (int id : {113, 107, 147, 164, 166, 172, 180}) {
        HRSRC found = FindResourceA(res, MAKEINTRESOURCEA(id), RT_HTML);
        ASSERT_NE(found, nullptr) << id;
        EXPECT_GT(SizeofResource(res, found), 0u) << id;
    }
    HRSRC script = FindResourceA(res, MAKEINTRESOURCEA(113), RT_HTML);
    std::string js(static_cast<const char*>(LockResource(LoadResource(res, script))), SizeofResource(res, script));
    for (const char* handler : {"function OnLoad", "function OnClick", "function OnMouseOver", "function OnMouseOut",
                                "function drop"})
        EXPECT_NE(js.find(handler), std::string::npos) << handler;
    FreeLibrary(res);

    HMODULE core = LoadLibraryA("KxKex.dll");
    ASSERT_NE(core, nullptr);
    // Group icons 101 to 107 live in the core module, not the resource module.
    for (int id = 101; id <= 107; ++id) EXPECT_NE(FindResourceA(core, MAKEINTRESOURCEA(id), RT_GROUP_ICON), nullptr) << id;
    FreeLibrary(core);
}

}  // namespace
}  // namespace kxtest
