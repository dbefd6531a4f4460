// IDispatch made from the test type library: calls by name and by DISPID, conversions, the
// refusals with their DISP_E_ codes, the object's own failures; the library's registration.
#include <cstdint>
#include <cstring>
#include <string>

#include "dual_object.h"
#include "variants.h"
#include "win32/registry.h"

using plat::com::ComPtr;
using plat::com::DispatchDriver;

namespace {

class DispatchTest : public ComTest {
protected:
    // obj_ keeps make_object's reference and disp_ holds its IDispatch. TearDown releases the same
    // things in reverse order.
    void SetUp() override {
        ComTest::SetUp();
        lib_ = ComPtr<ITypeLib>(load_test_library());
        ASSERT_TRUE(lib_);
        obj_ = plat::com::make_object<DualObject>(lib_.get());
        ASSERT_EQ(obj_->QueryInterface(IID_IDispatch, disp_.put_void()), S_OK);
    }
    void TearDown() override {
        disp_.reset();
        if (obj_) obj_->Release();
        lib_.reset();
        ComTest::TearDown();
    }
    ComPtr<ITypeLib> lib_;
    DualObject* obj_ = nullptr;
    ComPtr<IDispatch> disp_;
};

TEST_F(DispatchTest, DrivesTheObjectByNameAndByDispid) {
    DispatchDriver d(disp_.get());
    VARIANT v;
    VariantInit(&v);
    // Gain starts at 1.5, and is read here by a lower-case name.
    ASSERT_EQ(d.get(u"gain", &v), S_OK) << "names match without regard to case";
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 1.5);

    // A put converts to the declared type: text to double.
    VARIANT text = make_text(u"2.5");
    // DISPID 1 is Gain: the text is converted, and gain_ becomes 2.5.
    EXPECT_EQ(d.put(1, text), S_OK);
    VariantClear(&text);
    EXPECT_EQ(obj_->gain_, 2.5);

    // Scale(factor, times) with the times given as a double: converted, rounded to even.
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(d.invoke(u"Scale", {make_r8(2.0), make_r8(2.5)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_R8);
    // With gain 2.5 and factor 2.0, the times value 2.5 rounds to even, giving 2. The result is
    // 2.5 × 2.0 × 2 = 10.
    EXPECT_EQ(result.dblVal, 2.5 * 2.0 * 2);

    // DISPID 2 is read-only, as the refusal cases below confirm.
    ASSERT_EQ(d.get(2, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 7);

    // VARIANT parameters pass as they are given.
    ASSERT_EQ(d.invoke(6, {make_r8(-10), make_i4(10)}), S_OK);
    // The types arrive as they were given, R8 then I4, with no conversion.
    EXPECT_EQ(obj_->range_, (std::vector<VARTYPE>{VT_R8, VT_I4}));
    EXPECT_EQ(obj_->range_values_, (std::vector<double>{-10, 10}));

    // Strings in and out.
    VARIANT label = make_text(u"axis 1");
    ASSERT_EQ(d.put(u"Label", label), S_OK);
    VariantClear(&label);
    ASSERT_EQ(d.get(3, &label), S_OK);
    EXPECT_EQ(std::u16string(label.bstrVal), u"axis 1");
    VariantClear(&label);

    // An interface put by reference.
    VARIANT peer;
    VariantInit(&peer);
    peer.vt = VT_DISPATCH;
    peer.pdispVal = disp_.get();
    // DISPID 4 accepts only a put by reference. After the put, the object holds the given
    // IDispatch.
    EXPECT_EQ(d.put_ref(4, peer), S_OK);
    EXPECT_EQ(obj_->peer_, disp_.get());
    EXPECT_EQ(d.put(4, peer), DISP_E_MEMBERNOTFOUND) << "the property is put by reference only";
    // Clears the peer before the fixture tears the object down.
    obj_->putref_Peer(nullptr);

    // An array of doubles.
    VARIANT arr;
    VariantInit(&arr);
    arr.vt = VT_ARRAY | VT_R8;
    // A three-element vector with lower bound 0. DISPID 7 returns 1 + 2 + 4.5 = 7.5.
    arr.parray = SafeArrayCreateVector(VT_R8, 0, 3);
    double* data = nullptr;
    SafeArrayAccessData(arr.parray, reinterpret_cast<void**>(&data));
    data[0] = 1;
    data[1] = 2;
    data[2] = 4.5;
    SafeArrayUnaccessData(arr.parray);
    ASSERT_EQ(d.invoke(7, {arr}, &result), S_OK);
    EXPECT_EQ(result.dblVal, 7.5);
    // Clearing the variant also destroys its SafeArray.
    VariantClear(&arr);

    // The standard value property, a VARIANT.
    ASSERT_EQ(d.put(DISPID_VALUE, make_i4(42)), S_OK);
    ASSERT_EQ(d.get(DISPID_VALUE, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);
}

TEST_F(DispatchTest, ArgumentsBeyondTheRegistersArriveInTheirPlaces) {
    DispatchDriver d(disp_.get());
    VARIANT result;
    VariantInit(&result);
    // Fifteen mixed long and double arguments reach DISPID 10, which returns the sum of their
    // squares: 1 + 4 + … + 225 = 1240. Because each square is distinct, an argument landing in the
    // wrong place changes the sum.
    ASSERT_EQ(d.invoke(10,
                       {make_i4(1), make_r8(2), make_i4(3), make_r8(4), make_i4(5), make_r8(6), make_i4(7), make_r8(8), make_r8(9), make_r8(10), make_r8(11), make_r8(12),
                        make_r8(13), make_i4(14), make_r8(15)},
                       &result),
              S_OK);
    double expected = 0;
    for (int x = 1; x <= 15; ++x) expected += x * x;
    EXPECT_EQ(result.dblVal, expected);
}

// Each refusal must return its code and leave the result, the EXCEPINFO and arg_error as they were
// set. The one exception is arg_error, where the code names an argument.
TEST_F(DispatchTest, WrongCallsAnswerTheirCodeAndTouchNoOutput) {
    VARIANT text = make_text(u"fast");
    DISPID put_id = DISPID_PROPERTYPUT;
    VARIANT one[1] = {make_r8(1)};
    // rgvarg lists arguments last first, so index 0 is times. That is why this case reports
    // argument 0.
    VARIANT scale_bad[2] = {text, make_r8(2)};  // times (last) is no number
    VARIANT scale_ok[2] = {make_i4(1), make_r8(2)};
    // VARIANTs of no type the layer knows (one of them with the reference bit), for a double
    // and for a VARIANT parameter.
    VARIANT no_type{}, no_type_by_reference{};
    // 0x7FFF has the VT_BYREF bit (0x4000) set; 0x0FFF does not.
    no_type.vt = 0x0FFF;
    no_type_by_reference.vt = 0x7FFF;
    // Index 1 holds the no-type value, so the first parameter, factor, is the one at fault.
    VARIANT scale_no_type[2] = {make_i4(1), no_type};
    VARIANT range_no_type[2] = {no_type_by_reference, make_r8(2)};
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        VARIANT* args;
        UINT count;
        bool named_put;
        HRESULT expected;
        UINT arg_error;
    } cases[] = {
        {"unknown DISPID", 77, DISPATCH_METHOD, nullptr, 0, false, DISP_E_MEMBERNOTFOUND, 99},
        {"put of a read-only property", 2, DISPATCH_PROPERTYPUT, one, 1, true, DISP_E_MEMBERNOTFOUND, 99},
        {"property called as a method only", 1, DISPATCH_METHOD, nullptr, 0, false, DISP_E_MEMBERNOTFOUND, 99},
        {"too few arguments", 5, DISPATCH_METHOD, one, 1, false, DISP_E_BADPARAMCOUNT, 99},
        {"too many arguments", 2, DISPATCH_PROPERTYGET, one, 1, false, DISP_E_BADPARAMCOUNT, 99},
        {"put without its named argument", 1, DISPATCH_PROPERTYPUT, one, 1, false, DISP_E_PARAMNOTFOUND, 99},
        {"named argument to a method", 5, DISPATCH_METHOD, scale_ok, 2, true, DISP_E_NONAMEDARGS, 99},
        {"text that is no number", 5, DISPATCH_METHOD, scale_bad, 2, false, DISP_E_TYPEMISMATCH, 0},
        {"no type for a double", 5, DISPATCH_METHOD, scale_no_type, 2, false, DISP_E_BADVARTYPE, 1},
        {"no type for a VARIANT", 6, DISPATCH_METHOD, range_no_type, 2, false, DISP_E_BADVARTYPE, 0},
    };
    for (const Case& c : cases) {
        // Puts pass DISPID_PROPERTYPUT as their single named argument. Cases with named_put false
        // leave out the named array.
        DISPPARAMS params{c.args, c.named_put ? &put_id : nullptr, c.count, c.named_put ? 1u : 0u};
        // The result starts as I4 -1, scode as 12345 and arg_error as 99, so any write to them
        // shows.
        VARIANT result = make_i4(-1);
        EXCEPINFO e{};
        e.scode = 12345;
        UINT arg_error = 99;
        EXPECT_EQ(disp_->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, &result, &e, &arg_error),
                  c.expected)
            << c.what;
        EXPECT_EQ(result.vt, VT_I4) << c.what;
        EXPECT_EQ(result.lVal, -1) << c.what;
        EXPECT_EQ(e.scode, 12345) << c.what;
        EXPECT_EQ(arg_error, c.arg_error) << c.what;
    }
    // gain_ is still 1.5, so no refused put reached the object.
    EXPECT_EQ(obj_->gain_, 1.5);
    VariantClear(&text);

    DISPID id = 0;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(u"NoSuchMember")};
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    // An unknown name yields DISP_E_UNKNOWNNAME and sets its slot to DISPID_UNKNOWN.
    EXPECT_EQ(id, DISPID_UNKNOWN);
    LPOLESTR with_params[3] = {const_cast<LPOLESTR>(u"Scale"), const_cast<LPOLESTR>(u"TIMES"),
                               const_cast<LPOLESTR>(u"speed")};
    DISPID ids[3] = {};
    // Parameter names map to their indices regardless of case, so TIMES gives 1. The unknown speed
    // gets DISPID_UNKNOWN while the other slots are still filled, and the call as a whole returns
    // DISP_E_UNKNOWNNAME.
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, with_params, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    // A riid other than IID_NULL is refused before any parameter is looked at, so the null
    // pointers are never touched.
    EXPECT_EQ(disp_->Invoke(1, IID_IUnknown, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, ObjectsOwnFailureReachesTheCaller) {
    DispatchDriver d(disp_.get());
    // Refused by the object without error information: its E_FAIL comes back as it is.
    EXPECT_EQ(d.put(u"Gain", make_r8(-1)), E_FAIL);
    EXPECT_EQ(obj_->gain_, 1.5);

    // With error information, as DISP_E_EXCEPTION carrying it.
    VARIANT why = make_text(u"axis 2 is disabled");
    // DISPID 8 fails with error information built from the text. The dispatch layer then fills
    // EXCEPINFO from it: scode, description, source and help context.
    EXPECT_EQ(d.invoke(8, {why}), DISP_E_EXCEPTION);
    VariantClear(&why);
    EXPECT_EQ(d.exception().scode, E_FAIL);
    EXPECT_EQ(std::u16string(d.exception().bstrDescription), u"axis 2 is disabled");
    EXPECT_EQ(std::u16string(d.exception().bstrSource), u"DualObject");
    EXPECT_EQ(d.exception().dwHelpContext, 99u);
}

TEST_F(DispatchTest, LibraryDescribesItsTypesAndTheirMembers) {
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the documentation of the library itself.
    ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"QvComTestLib");
    EXPECT_EQ(std::u16string(doc), u"Quorvane COM Test 1.2");
    SysFreeString(name);
    SysFreeString(doc);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_QvComTestLib);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 2);
    EXPECT_EQ(attr->lcid, 0x409u);
    lib_->ReleaseTLibAttr(attr);

    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(CLSID_TestDual, coclass.put()), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_COCLASS);
    // The coclass implements two types: the dual interface, and the events interface at index 1.
    EXPECT_EQ(ta->cImplTypes, 2);
    coclass->ReleaseTypeAttr(ta);
    // The default source interface is the events interface.
    INT flags = 0;
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
    ComPtr<ITypeInfo> events;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, events.put()), S_OK);
    ASSERT_EQ(events->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, IID_ITestEvents);
    EXPECT_EQ(ta->cFuncs, 2);
    events->ReleaseTypeAttr(ta);

    ComPtr<ITypeInfo> dual;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(IID_ITestDual, dual.put()), S_OK);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(dual->GetFuncDesc(7, &f), S_OK);  // Scale: after three properties' accessors
    EXPECT_EQ(f->memid, 5);
    EXPECT_EQ(f->invkind, INVOKE_FUNC);
    EXPECT_EQ(f->cParams, 2);
    EXPECT_EQ(f->lprgelemdescParam[1].tdesc.vt, VT_I4);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_R8);
    // The slot offset counts IDispatch's seven methods ahead of the interface's own entries: (7 +
    // 7) pointers for index 7.
    EXPECT_EQ(f->oVft, static_cast<SHORT>((7 + 7) * sizeof(void*)));
    dual->ReleaseFuncDesc(f);
    BSTR names[3] = {};
    UINT count = 0;
    // GetNames returns the member's name first and then its parameters' names, so names[2] is the
    // second parameter.
    ASSERT_EQ(dual->GetNames(5, names, 3, &count), S_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::u16string(names[2]), u"times");
    for (BSTR n : names) SysFreeString(n);
}

// The keys of HKEY_CLASSES_ROOT, each with its values, as one text.
std::string classes_root_text() {
    // Walks the tree depth first. Each key's path is followed by its values, indented, and then
    // its subkeys in index order. Two snapshots match only if keys, values and order all match. A
    // value with no string form shows as "?", and a key that fails to open adds nothing.
    plat::Registry& reg = plat::Registry::shared();
    std::string out;
    // The walk is a std::function so the lambda can call itself.
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
        plat::Registry::Key key;
        if (reg.open(path, key) != ERROR_SUCCESS) return;
        out += path + "\n";
        std::string name;
        plat::RegValue value;
        for (std::uint32_t i = 0; reg.value_at(key, i, name, value) == ERROR_SUCCESS; ++i)
            out += "  " + name + "=" + value.as_string().value_or("?") + "\n";
        for (std::uint32_t i = 0; reg.subkey_at(key, i, name) == ERROR_SUCCESS; ++i) walk(path + "\\" + name);
    };
    walk("HKEY_CLASSES_ROOT");
    return out;
}

// The neighbour keys sit beside what registration writes. Their survival shows that unregistering
// removes only its own keys.
TEST_F(DispatchTest, RegistrationIsUndoneWithoutATrace) {
    // Neighbours in the two keys registration writes below, as a machine has them.
    for (const char* key : {"Interface", "TypeLib"})
        ASSERT_EQ(plat::Registry::shared().set(std::string("HKEY_CLASSES_ROOT\\") + key +
                                                   "\\{00000000-0000-0000-0000-00000000AAAA}",
                                               "", plat::RegValue::string("neighbour")),
                  ERROR_SUCCESS);
    // This snapshot includes the neighbours.
    const std::string before = classes_root_text();
    char path[4096];
    HMODULE server = LoadLibraryA("QvComTestServer");
    // n is the length GetModuleFileNameA copied. That loaded module's path is registered as the
    // library's path.
    DWORD n = GetModuleFileNameA(server, path, sizeof path);
    std::u16string wide = plat::utf8_to_utf16(std::string(path, n));
    ASSERT_EQ(RegisterTypeLib(lib_.get(), wide.c_str(), u"/help"), S_OK);
    EXPECT_NE(classes_root_text(), before);

    ComPtr<ITypeLib> again;
    // Loads the library back by LIBID, version 1.2 and locale 0x409.
    ASSERT_EQ(LoadRegTypeLib(LIBID_QvComTestLib, 1, 2, 0x409, again.put()), S_OK);
    UINT types = again->GetTypeInfoCount();
    EXPECT_EQ(types, 3u);
    plat::RegValue proxy;
    EXPECT_EQ(plat::Registry::shared().get(
                  "HKEY_CLASSES_ROOT\\Interface\\{6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B12}\\TypeLib", "", proxy),
              ERROR_SUCCESS);

    // Unregistering the same LIBID, version and locale must bring the tree back to the exact
    // snapshot.
    ASSERT_EQ(UnRegisterTypeLib(LIBID_QvComTestLib, 1, 2, 0x409, SYS_WIN32), S_OK);
    EXPECT_EQ(classes_root_text(), before);
    ComPtr<ITypeLib> gone;
    EXPECT_EQ(LoadRegTypeLib(LIBID_QvComTestLib, 1, 2, 0x409, gone.put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_FALSE(gone);
    FreeLibrary(server);
    plat::Registry& reg = plat::Registry::shared();
    // Removes the two neighbour keys the test added.
    for (const char* key : {"Interface\\{00000000-0000-0000-0000-00000000AAAA}", "TypeLib\\{00000000-0000-0000-0000-00000000AAAA}"})
        reg.remove_key(reg.root(plat::Registry::Root::ClassesRoot), key);
}

// In an events dispinterface, pointer parameters become VT_BYREF and are flagged in and out, while
// a plain long is in only.
TEST(TypeLibraryText, EventsInterfacesDescribeByReferenceParametersAsInAndOut) {
    const std::string text =
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\n"
        "dispinterface E {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B12}\n"
        " method 1 Moved(long index, VARIANT* value, bool* cancel, double* x)\n"
        "end\n";
    plat::com::ComPtr<ITypeLib> lib;
    ASSERT_EQ(plat::com::load_type_library_text(text, lib.put()), S_OK);
    plat::com::ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(0, info.put()), S_OK);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &f), S_OK);
    ASSERT_EQ(f->cParams, 4);
    const VARTYPE types[] = {VT_I4, VT_BYREF | VT_VARIANT, VT_BYREF | VT_BOOL, VT_BYREF | VT_R8};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f->lprgelemdescParam[i].tdesc.vt, types[i]) << i;
        EXPECT_EQ(f->lprgelemdescParam[i].paramdesc.wParamFlags,
                  i == 0 ? PARAMFLAG_FIN : PARAMFLAG_FIN | PARAMFLAG_FOUT)
            << i;
    }
    info->ReleaseFuncDesc(f);
}

// Texts whose records could not say what they declare: each is refused with the reader's
// code and the line at fault, and no library is made.
TEST(TypeLibraryText, WhatItsRecordsCannotHoldIsRefusedAtItsLine) {
    const std::string head = "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\n";
    const std::string dual = "interface I {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B12} dual\n";
    const std::string events = "dispinterface E {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B14}\n";
    const std::string coclass = "coclass C {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B13}\n";
    // Builds n read-only long properties with DISPIDs 1 to n, one per line.
    auto properties = [](int n) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += " property " + std::to_string(i) + " P" + std::to_string(i) + " long readonly\n";
        return s;
    };
    std::string many_params = " method 1 M(";
    // Forty thousand parameters, a0 to a39999. That is more than a SHORT's 32,767.
    for (int i = 0; i < 40000; ++i) many_params += (i ? ", long a" : "long a") + std::to_string(i);
    many_params += ")\n";
    struct Case {
        const char* what;
        std::string text;
        int line;
    };
    const Case cases[] = {
        {"two properties with one DISPID", head + dual + " property 5 A long\n property 5 B double\nend\n", 4},
        {"a method with a property's DISPID", head + events + " property 7 A long\n method 7 B(long x)\nend\n", 4},
        {"a DISPID of twenty digits", head + dual + " property 99999999999999999999 A long\nend\n", 3},
        {"a DISPID one beyond 32 bits", head + dual + " method 2147483648 M()\nend\n", 3},
        {"a DISPID one below 32 bits", head + dual + " method -2147483649 M()\nend\n", 3},
        {"the DISPID that stands for none", head + dual + " method -1 M()\nend\n", 3},
        // cFuncs is a WORD: the 65,536th entry does not fit.
        {"70,000 properties in an events interface", head + events + properties(70000) + "end\n", 2 + 65536},
        // oVft is a SHORT: a dual interface's entries end at 4,089 after IDispatch's seven.
        {"70,000 properties in a dual interface", head + dual + properties(70000) + "end\n", 2 + 4090},
        // cParams is a SHORT.
        {"a method of 40,000 parameters", head + events + many_params + "end\n", 3},
        {"a coclass naming itself as its default", head + dual + "end\n" + coclass + " default C\nend\n", 5},
        {"a coclass naming itself as its source", head + coclass + " source C\nend\n", 3},
        {"a coclass naming another coclass",
         head + "coclass A {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B15}\nend\n" + coclass + " interface I\n default A\nend\n" +
             dual + "end\n",
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // lib starts out pointing at itself, to show that the reader writes null on refusal.
        ITypeLib* lib = reinterpret_cast<ITypeLib*>(&lib);
        EXPECT_EQ(plat::com::load_type_library_text(c.text, &lib), TYPE_E_INVALIDSTATE);
        EXPECT_EQ(lib, nullptr);
        plat::com::ComPtr<IErrorInfo> error;
        ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);
        BSTR description = nullptr;
        ASSERT_EQ(error->GetDescription(&description), S_OK);
        const std::string said = plat::utf16_to_utf8(std::u16string(description, SysStringLen(description)));
        SysFreeString(description);
        // rfind with position 0 matches only at the start, so the description has to begin with
        // "line N: ".
        EXPECT_EQ(said.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << said;
    }
}

// At the edge of what the records hold, a library is made and describes itself exactly.
TEST(TypeLibraryText, TheLargestCountsAndDispidsTheRecordsHoldAreRead) {
    // The two extreme DISPIDs plus 4,087 properties make 4,089 entries. That is the most a dual
    // interface holds after IDispatch's seven.
    std::string text = "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\n"
                       "interface I {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B12} dual\n"
                       " method -2147483648 Lowest()\n method 2147483647 Highest()\n";
    for (int i = 1; i <= 4087; ++i) text += " property " + std::to_string(i) + " P" + std::to_string(i) + " long readonly\n";
    text += "end\n";
    plat::com::ComPtr<ITypeLib> lib;
    ASSERT_EQ(plat::com::load_type_library_text(text, lib.put()), S_OK);
    plat::com::ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(0, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cFuncs, 4089);
    // The table is counted as 8 bytes per slot: (7 + 4089) × 8.
    EXPECT_EQ(attr->cbSizeVft, (7 + 4089) * 8);
    info->ReleaseTypeAttr(attr);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &f), S_OK);
    EXPECT_EQ(f->memid, INT32_MIN);
    info->ReleaseFuncDesc(f);
    ASSERT_EQ(info->GetFuncDesc(1, &f), S_OK);
    EXPECT_EQ(f->memid, INT32_MAX);
    info->ReleaseFuncDesc(f);
    // The last entry, index 4088, sits in slot 7 + 4088.
    ASSERT_EQ(info->GetFuncDesc(4088, &f), S_OK);
    EXPECT_EQ(f->oVft, (7 + 4088) * 8);
    info->ReleaseFuncDesc(f);
}

TEST(TypeLibraryText, MalformedTextsAreRefusedWithANullLibrary) {
    // In order, these are: empty text, no library line, a version without a minor part, a bad
    // GUID, an unknown type, an unclosed parameter list, a default naming no type, a missing end,
    // and the two by-reference refusals.
    const char* texts[] = {
        "",
        "interface I {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B12} dual\nend\n",
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1 lcid 0\n",
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\ninterface I {bad} dual\nend\n",
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\ninterface I {6F1C9A10-2B7D-4E51-9C3A-"
        "5D8E0F1A2B12} dual\n property 1 X float\nend\n",
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\ninterface I {6F1C9A10-2B7D-4E51-9C3A-"
        "5D8E0F1A2B12} dual\n method 1 M(long a\nend\n",
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\ncoclass C {6F1C9A10-2B7D-4E51-9C3A-"
        "5D8E0F1A2B13}\n default Missing\nend\n",
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\ninterface I {6F1C9A10-2B7D-4E51-9C3A-"
        "5D8E0F1A2B12} dual\n",
        // By-reference parameters only in events interfaces, and only of the listed types.
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\ninterface I {6F1C9A10-2B7D-4E51-9C3A-"
        "5D8E0F1A2B12} dual\n method 1 M(VARIANT* a)\nend\n",
        "library L {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\ndispinterface E {6F1C9A10-2B7D-4E51-9C3A-"
        "5D8E0F1A2B12}\n method 1 M(BSTR* a)\nend\n",
    };
    // mkdtemp replaces the XXXXXX with a new, unique directory name. The file and the directory
    // are removed after the loop.
    char dir[] = "/tmp/qvcom_tlbXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/bad.qvtl";
    for (const char* text : texts) {
        FILE* f = std::fopen(file.c_str(), "wb");
        std::fputs(text, f);
        std::fclose(f);
        ITypeLib* lib = reinterpret_cast<ITypeLib*>(&lib);
        // Each text goes through LoadTypeLib from a file, which must refuse it and set lib to
        // null.
        EXPECT_EQ(LoadTypeLib(plat::utf8_to_utf16(file).c_str(), &lib), TYPE_E_INVALIDSTATE) << text;
        EXPECT_EQ(lib, nullptr);
    }
    std::remove(file.c_str());
    rmdir(dir);
    // A NUL byte is part of the word it stands in, not the end of the text.
    const std::string with_nul("library L\0 {6F1C9A10-2B7D-4E51-9C3A-5D8E0F1A2B10} 1.0 lcid 0\n", 61);
    ITypeLib* lib = reinterpret_cast<ITypeLib*>(&lib);
    EXPECT_EQ(plat::com::load_type_library_text(with_nul, &lib), S_OK);
    ASSERT_NE(lib, nullptr);
    BSTR name = nullptr;
    EXPECT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(SysStringLen(name), 2u);
    SysFreeString(name);
    lib->Release();
    // The NUL splits the keyword in two, so the text has no library line and is refused.
    EXPECT_EQ(plat::com::load_type_library_text(std::string("lib\0rary L", 11), &lib), TYPE_E_INVALIDSTATE);
    EXPECT_EQ(lib, nullptr);
    // lib is set to a non-null value again, so a null afterwards comes from this load.
    lib = reinterpret_cast<ITypeLib*>(&lib);
    // A missing file gives a different code from a refused text.
    EXPECT_EQ(LoadTypeLib(u"/nonexistent/nothing.qvtl", &lib), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(lib, nullptr);
}

}  // namespace
