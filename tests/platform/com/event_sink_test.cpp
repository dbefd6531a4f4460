// Event sinks: arguments of an event converted to a member's parameter types, and the
// sink object that hands events to its handler.
#include <string>
#include <vector>

#include "com/eventsink.h"
#include "fixture.h"

namespace {

// Members of every kind the conversion offers; each records what it was given.
struct Listener {
    // The short receives a converted VT_BOOL, so true arrives as VARIANT_TRUE (-1); a VARIANT of
    // an unexpected type is recorded as -1.
    void Changed(VARIANT* value, VARIANT* previous, short out_of_range) {
        values.push_back(value->vt == VT_R8 ? value->dblVal : -1);
        values.push_back(previous->vt == VT_I4 ? previous->lVal : -1);
        flags.push_back(out_of_range);
        value->dblVal = 99.5;  // the handler may change a value passed by reference
    }
    // call_event_member passes this return value back, so a negative count gives E_INVALIDARG.
    HRESULT Counted(LONG count, double scale, bool on, BSTR name) {
        values.push_back(count);
        values.push_back(scale);
        flags.push_back(on);
        names.emplace_back(name ? std::u16string(name) : u"<null>");
        return count < 0 ? E_INVALIDARG : S_OK;
    }
    // Typed pointer parameters, which only VT_BYREF arguments of the matching type can fill.
    void Pointer(LONG* count, short* flag) {
        *count += 1;
        *flag = VARIANT_TRUE;
    }
    // 7 marks that the member with no parameters ran.
    void Nothing() { flags.push_back(7); }

    std::vector<double> values;
    std::vector<int> flags;
    std::vector<std::u16string> names;
};

// These helpers build VARIANTs that own no memory, so copies of them need no clearing.
VARIANT of_i4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
VARIANT of_r8(double v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}
VARIANT of_bool(bool v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BOOL;
    x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}

// Arguments in the member's order, as DISPPARAMS holds them (last first).
struct Args {
    // Reversed so rgvarg[0] is the last argument, as DISPPARAMS expects: Args({a, b, c}) stores
    // {c, b, a}; an empty list leaves rgvarg null and cArgs 0.
    explicit Args(std::vector<VARIANT> in) : v(in.rbegin(), in.rend()) {
        params.rgvarg = v.empty() ? nullptr : v.data();
        params.cArgs = static_cast<UINT>(v.size());
    }
    ~Args() {
        // Clearing frees any BSTR handed in, so a BSTR VARIANT belongs to the one Args it was
        // given to.
        for (VARIANT& x : v) VariantClear(&x);
    }
    std::vector<VARIANT> v;
    DISPPARAMS params{nullptr, nullptr, 0, 0};
};

class EventSinkTest : public ComTest {};

TEST_F(EventSinkTest, ArgumentsArriveInTheMembersOrderConvertedToItsTypes) {
    Listener l;
    VARIANT value = of_r8(2.5);
    VARIANT byref;
    VariantInit(&byref);
    // A VT_BYREF VARIANT lets Changed's write to dblVal reach value itself.
    byref.vt = VT_BYREF | VT_VARIANT;
    byref.pvarVal = &value;
    {
        Args a({byref, of_i4(4), of_bool(true)});
        ASSERT_EQ(plat::com::call_event_member(&l, &Listener::Changed, &a.params), S_OK);
    }
    EXPECT_EQ(l.values, (std::vector<double>{2.5, 4}));
    EXPECT_EQ(l.flags, (std::vector<int>{VARIANT_TRUE}));
    EXPECT_EQ(value.dblVal, 99.5) << "written back through the reference";

    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"axis");
    VARIANT text_count;
    VariantInit(&text_count);
    text_count.vt = VT_BSTR;
    text_count.bstrVal = SysAllocString(u"12");
    // "12" becomes the LONG count, VT_I4 3 the double scale, VT_I4 1 the bool, and the BSTR passes
    // as the name.
    Args b({text_count, of_i4(3), of_i4(1), name});
    ASSERT_EQ(plat::com::call_event_member(&l, &Listener::Counted, &b.params), S_OK);
    EXPECT_EQ(l.values.back(), 3.0);
    EXPECT_EQ(l.values[l.values.size() - 2], 12.0) << "a text that reads as a number converts";
    EXPECT_EQ(l.names.back(), u"axis");

    // VT_I4 5 converts to the name "5", and the count of -1 makes Counted answer E_INVALIDARG.
    Args c({of_i4(-1), of_r8(1), of_bool(false), of_i4(5)});
    EXPECT_EQ(plat::com::call_event_member(&l, &Listener::Counted, &c.params), E_INVALIDARG)
        << "the member's own answer";
    EXPECT_EQ(l.names.back(), u"5");

    LONG count = 41;
    short flag = 0;
    VARIANT pc, pf;
    VariantInit(&pc);
    VariantInit(&pf);
    pc.vt = VT_BYREF | VT_I4;
    pc.plVal = &count;
    pf.vt = VT_BYREF | VT_BOOL;
    pf.pboolVal = &flag;
    DISPPARAMS refs{nullptr, nullptr, 2, 0};
    // Built by hand in reverse order: rgvarg[1] (pc) fills the first parameter, count.
    VARIANT reversed[] = {pf, pc};
    refs.rgvarg = reversed;
    ASSERT_EQ(plat::com::call_event_member(&l, &Listener::Pointer, &refs), S_OK);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(flag, VARIANT_TRUE);

    // Zero arguments with a null rgvarg still make a valid call.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(plat::com::call_event_member(&l, &Listener::Nothing, &none), S_OK);
    EXPECT_EQ(l.flags.back(), 7);
}

TEST_F(EventSinkTest, ACallThatDoesNotFitTheMemberIsRefusedWithoutCallingIt) {
    Listener l;
    LONG wide = 0;
    VARIANT by_ref_i4;
    VariantInit(&by_ref_i4);
    by_ref_i4.vt = VT_BYREF | VT_I4;
    by_ref_i4.plVal = &wide;
    VARIANT word;
    VariantInit(&word);
    word.vt = VT_BSTR;
    word.bstrVal = SysAllocString(u"many");
    struct Case {
        const char* what;
        std::vector<VARIANT> args;
        HRESULT want;
    };
    std::vector<Case> cases;
    // Counted takes four parameters, so two or five arguments are refused on the count alone.
    cases.push_back({"too few", {of_i4(1), of_r8(2)}, DISP_E_BADPARAMCOUNT});
    cases.push_back({"too many", {of_i4(1), of_r8(2), of_bool(true), of_i4(4), of_i4(5)}, DISP_E_BADPARAMCOUNT});
    cases.push_back({"a text that is no number", {word, of_r8(2), of_bool(true), of_i4(4)}, DISP_E_TYPEMISMATCH});
    for (Case& c : cases) {
        Args a(c.args);
        EXPECT_EQ(plat::com::call_event_member(&l, &Listener::Counted, &a.params), c.want) << c.what;
    }
    // A reference of another type than the parameter's.
    VARIANT short_ref[] = {by_ref_i4, by_ref_i4};
    DISPPARAMS refs{short_ref, nullptr, 2, 0};
    EXPECT_EQ(plat::com::call_event_member(&l, &Listener::Pointer, &refs), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(wide, 0);
    // A null DISPPARAMS counts as no arguments, and a nonzero cArgs with null rgvarg is refused
    // without being read.
    EXPECT_EQ(plat::com::call_event_member(&l, &Listener::Counted, nullptr), DISP_E_BADPARAMCOUNT);
    DISPPARAMS broken{nullptr, nullptr, 4, 0};
    EXPECT_EQ(plat::com::call_event_member(&l, &Listener::Counted, &broken), DISP_E_BADPARAMCOUNT);
    // Counted appends to values on every call, so values still empty proves no case reached it.
    EXPECT_TRUE(l.values.empty()) << "the member was never called";
}

TEST_F(EventSinkTest, ASinkAnswersItsEventsInterfaceAndPassesEachEventToItsHandler) {
    const IID kEvents = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::vector<DISPID> heard;
    IDispatch* sink = nullptr;
    // The handler gets the DISPID and parameters of each Invoke, and its HRESULT is what Invoke
    // returns.
    ASSERT_EQ(plat::com::create_event_sink(
                  kEvents,
                  [&](DISPID id, DISPPARAMS* p) {
                      heard.push_back(id);
                      return p->cArgs == 0 ? S_OK : DISP_E_BADPARAMCOUNT;
                  },
                  &sink),
              S_OK);
    for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &kEvents}) {
        IUnknown* p = nullptr;
        EXPECT_EQ(sink->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
        if (p) p->Release();
    }
    // Non-null start, so the refusal is seen to null the out pointer.
    IUnknown* none = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(sink->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    DISPPARAMS empty{nullptr, nullptr, 0, 0};
    EXPECT_EQ(sink->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &empty, nullptr, nullptr, nullptr), S_OK);
    // The handler reads p->cArgs and answers S_OK, so a null DISPPARAMS must reach it as an empty
    // argument list.
    EXPECT_EQ(sink->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), S_OK);
    // A riid other than IID_NULL is refused before the handler runs, so DISPID 4 is never heard.
    EXPECT_EQ(sink->Invoke(4, kEvents, 0, DISPATCH_METHOD, &empty, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(heard, (std::vector<DISPID>{2, 3}));
    sink->Release();
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(plat::com::create_event_sink(kEvents, nullptr, nullptr), E_POINTER);
}

}  // namespace
