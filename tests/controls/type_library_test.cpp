// The library's type library as a container reads it: the library, the events interface,
// each control's dual interface and coclass.
#include <string>
#include <vector>

#include "com/typelib.h"
#include "fixture.h"

namespace {

using qvmic::ControlRow;
using qvmic::kControlRows;

// The member id that documents a type itself.
constexpr MEMBERID kTypeItself = DISPID_UNKNOWN;

// Returns the documentation string of a member, or of the type itself by default, and an empty
// string when the library has none.
std::string doc_of(ITypeInfo* info, MEMBERID id = kTypeItself) {
    CComBSTR name, doc;
    EXPECT_EQ(info->GetDocumentation(id, &name, &doc, nullptr, nullptr), S_OK);
    return doc.m_str ? static_cast<const char*>(CW2A(doc.m_str)) : "";
}
// Returns the member's name, or the type's own name when given kTypeItself.
std::string name_of(ITypeInfo* info, MEMBERID id) {
    CComBSTR name;
    EXPECT_EQ(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr), S_OK);
    return name.m_str ? static_cast<const char*>(CW2A(name.m_str)) : "";
}

// One FUNCDESC in flattened form. A property's get and put share an id, so both appear as separate
// entries that differ only in kind.
struct Member {
    MEMBERID id;
    INVOKEKIND kind;
    std::string name;
    // Top-level VARTYPE of each parameter, in declaration order; in this view a property put lists
    // the value it takes.
    std::vector<VARTYPE> params;
    std::string help;
};

// Walks the type's functions in index order and releases every FUNCDESC and the TYPEATTR after
// use. If GetTypeAttr fails, attr stays null, the loop never runs, and the result is empty.
std::vector<Member> members_of(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    std::vector<Member> out;
    for (UINT i = 0; attr && i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        EXPECT_EQ(info->GetFuncDesc(i, &f), S_OK);
        Member m{f->memid, f->invkind, name_of(info, f->memid), {}, doc_of(info, f->memid)};
        for (SHORT p = 0; p < f->cParams; ++p) m.params.push_back(f->lprgelemdescParam[p].tdesc.vt);
        out.push_back(m);
        info->ReleaseFuncDesc(f);
    }
    if (attr) info->ReleaseTypeAttr(attr);
    return out;
}

class TypeLibraryTest : public ControlsTest {
protected:
    void SetUp() override {
        ControlsTest::SetUp();
        // Loads the registered library at version 1.0 with the LCID 0x409 (US English), which the
        // first test also checks.
        ASSERT_EQ(LoadRegTypeLib(LIBID_QVMOTIONINITCONTROLSLib, 1, 0, 0x409, &lib_), S_OK);
    }
    void TearDown() override {
        lib_.Release();
        ControlsTest::TearDown();
    }
    CComPtr<ITypeInfo> info(REFGUID guid) {
        CComPtr<ITypeInfo> t;
        // The failure message names the GUID so a missing type can be identified.
        EXPECT_EQ(lib_->GetTypeInfoOfGuid(guid, &t), S_OK) << guid_string(guid);
        return t;
    }
    std::vector<Member> members(REFGUID guid) {
        CComPtr<ITypeInfo> t = info(guid);
        // A type that is not found yields an empty list, so later size or lookup checks fail
        // instead of dereferencing null.
        return t ? members_of(t) : std::vector<Member>{};
    }

    CComPtr<ITypeLib> lib_;
};

TEST_F(TypeLibraryTest, DescribesTheLibraryAndItsEventsInterface) {
    CComBSTR name, doc;
    // Index -1 asks for the library's own name and documentation.
    ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::string(CW2A(name.m_str)), "QVMOTIONINITCONTROLSLib");
    EXPECT_EQ(std::string(CW2A(doc.m_str)), "Quorvane Motion Initialization 1.0");
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x409u);
    lib_->ReleaseTLibAttr(attr);

    CComPtr<ITypeInfo> events = info(DIID_IInitControlsEvents);
    ASSERT_TRUE(events);
    EXPECT_EQ(doc_of(events), "Quorvane Motion Initialization Events Interface");
    const std::vector<Member> m = members_of(events);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].id, 1);
    EXPECT_EQ(m[0].name, "AxisTypeChanged");
    EXPECT_EQ(m[0].params, std::vector<VARTYPE>{VT_I4});
    EXPECT_EQ(m[1].id, 2);
    EXPECT_EQ(m[1].name, "ContextHelpUpdate");
    EXPECT_EQ(m[1].params, std::vector<VARTYPE>{VT_BSTR});
    UINT count = 0;
    BSTR names[2] = {};
    // For member id 2, GetNames returns the method name followed by its parameter names, so
    // names[1] is the one parameter's name. Both BSTRs are freed afterwards.
    ASSERT_EQ(events->GetNames(2, names, 2, &count), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(CW2A(names[1])), "helpPath");
    for (BSTR b : names) SysFreeString(b);
}

TEST_F(TypeLibraryTest, EveryDualInterfaceNamesAndHelpsItsMembers) {
    // Every control row has to resolve to a dual, OLE-automation interface whose name and help
    // follow the row's interface_name.
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.coclass);
        CComPtr<ITypeInfo> iface = info(*row.iid);
        ASSERT_TRUE(iface);
        EXPECT_EQ(name_of(iface, kTypeItself), row.interface_name);
        EXPECT_EQ(doc_of(iface), std::string(row.interface_name) + " Interface");
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(iface->GetTypeAttr(&attr), S_OK);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
        iface->ReleaseTypeAttr(attr);
        bool board = false;
        for (const Member& m : members_of(iface)) {
            // Help strings follow a fixed pattern: "method " or "property " followed by the member
            // name.
            EXPECT_EQ(m.help, (m.kind == INVOKE_FUNC ? "method " : "property ") + m.name);
            if (m.kind == INVOKE_FUNC) {
            EXPECT_TRUE(m.params.empty()) << m.name;
        }
            // Each interface must expose a BoardID property put; a getter alone does not set the
            // flag.
            board = board || (m.name == "BoardID" && m.kind == INVOKE_PROPERTYPUT);
        }
        EXPECT_TRUE(board);
    }
}

TEST_F(TypeLibraryTest, KeepsTheDispatchIdentifiersAndAccessorsOfTheirInterfaces) {
    // Returns the first member with that name and kind, or null when there is none.
    auto find = [](const std::vector<Member>& ms, const std::string& name, INVOKEKIND kind) -> const Member* {
        for (const Member& m : ms)
            if (m.name == name && m.kind == kind) return &m;
        return nullptr;
    };
    const std::vector<Member> dio = members(IID_IDigitalIOSettings);
    // Each of the thirty properties has both a get and a put (60 entries), and the four methods
    // bring the total to 64.
    EXPECT_EQ(dio.size(), 64u);  // thirty properties, four methods
    const struct {
        const char* name;
        MEMBERID id;
    } dio_ids[] = {{"IOPortDirectionBit1", 3}, {"IOPortDirectionBit7", 9}, {"IOPortDirectionBit0", 10},
                   {"IOPortPolarityBit0", 12}, {"IOPortOutputStateBit7", 28}, {"EnableResource", 34}};
    for (const auto& c : dio_ids) {
        const Member* m = find(dio, c.name, INVOKE_PROPERTYPUT);
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->id, c.id) << c.name;
    }
    // The device summary's counts can only be read.
    const std::vector<Member> device = members(IID_IDeviceSettings);
    EXPECT_NE(find(device, "NumberOfAxes", INVOKE_PROPERTYGET), nullptr);
    EXPECT_EQ(find(device, "NumberOfAxes", INVOKE_PROPERTYPUT), nullptr);
    EXPECT_EQ(device.size(), 8u);
    // Gaps in the numbering stay gaps; value types are kept.
    for (const Member& m : members(IID_IMotionIO)) EXPECT_FALSE(m.id >= 13 && m.id <= 16) << m.name;
    for (const Member& m : members(IID_IStictionCompensation)) EXPECT_FALSE(m.id == 8 || m.id == 9) << m.name;
    const std::vector<Member> trajectory = members(IID_ITrajectoryParameters);
    const Member* velocity = find(trajectory, "Velocity", INVOKE_PROPERTYPUT);
    ASSERT_NE(velocity, nullptr);
    EXPECT_EQ(velocity->params, std::vector<VARTYPE>{VT_R8});
    const std::vector<Member> routing = members(IID_ISignalRouting);
    const Member* routing_board = find(routing, "BoardID", INVOKE_PROPERTYGET);
    ASSERT_NE(routing_board, nullptr);
    EXPECT_EQ(routing_board->id, 5);
}

TEST_F(TypeLibraryTest, EveryCoclassHasItsHelpDefaultInterfaceAndEventSource) {
    // Titles are listed in kControlRows order, and the static_assert keeps the two lists the same
    // length.
    const char* const titles[] = {"Device Settings", "Axis Configuration", "Control Loop", "Motion IO",
                                  "Miscellaneous Axis Settings", "Trajectory Settings", "Home Index Settings",
                                  "Gearing Settings", "Digital IO Settings", "ADC Settings", "Encoder Settings",
                                  "PWM Settings", "Move Complete CriteriaSettings", "Signal Routing",
                                  "Sinusoidal Commutation", "Stiction Compensation",
                                  "Breakpoint and High-Speed Capture Settings"};
    static_assert(std::size(titles) == qvmic::kControlCount);
    for (std::size_t i = 0; i < qvmic::kControlCount; ++i) {
        const ControlRow& row = kControlRows[i];
        SCOPED_TRACE(row.coclass);
        CComPtr<ITypeInfo> coclass = info(*row.clsid);
        ASSERT_TRUE(coclass);
        EXPECT_EQ(name_of(coclass, kTypeItself), row.coclass);
        EXPECT_EQ(doc_of(coclass), std::string("QV-Motion ") + titles[i] + " Class");
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_COCLASS);
        EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FCANCREATE);
        const UINT impls = attr->cImplTypes;
        coclass->ReleaseTypeAttr(attr);
        // A control that raises events implements two types, the events source and its interface;
        // any other control implements only its interface.
        ASSERT_EQ(impls, row.events ? 2u : 1u);
        for (UINT k = 0; k < impls; ++k) {
            INT flags = 0;
            HREFTYPE ref = 0;
            CComPtr<ITypeInfo> impl;
            ASSERT_EQ(coclass->GetImplTypeFlags(k, &flags), S_OK);
            ASSERT_EQ(coclass->GetRefTypeOfImplType(k, &ref), S_OK);
            ASSERT_EQ(coclass->GetRefTypeInfo(ref, &impl), S_OK);
            TYPEATTR* a = nullptr;
            ASSERT_EQ(impl->GetTypeAttr(&a), S_OK);
            // The source implementation must be the events dispinterface and any other
            // implementation must be the row's interface. Both are flagged as default.
            const GUID expected = (flags & IMPLTYPEFLAG_FSOURCE) ? DIID_IInitControlsEvents : *row.iid;
            EXPECT_EQ(a->guid, expected);
            EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
            impl->ReleaseTypeAttr(a);
        }
    }
}

}  // namespace
