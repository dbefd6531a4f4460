// Variants and safe arrays: ownership, deep copies, conversions, bounds and memory order.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "com/automation.h"
#include "com/object.h"
#include "fixture.h"
#include "variants.h"

namespace {

using SafeArrayTest = ComTest;

TEST_F(SafeArrayTest, ThreeDimensionsReportTheirBoundsAndKeepTheFirstIndexFastest) {
    // Each bound gives the element count, then the lower bound: dimension 1 runs from 1 to 3,
    // dimension 2 from 0 to 1, and dimension 3 holds only the index -5, six doubles in all.
    SAFEARRAYBOUND bounds[3] = {{3, 1}, {2, 0}, {1, -5}};
    SAFEARRAY* a = SafeArrayCreate(VT_R8, 3, bounds);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(SafeArrayGetDim(a), 3u);
    EXPECT_EQ(SafeArrayGetElemsize(a), 8u);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, VT_R8);
    struct Bound {
        UINT dim;
        LONG lower, upper;
    } expected[] = {{1, 1, 3}, {2, 0, 1}, {3, -5, -5}};
    for (const Bound& b : expected) {
        LONG lo = 99, hi = 99;
        EXPECT_EQ(SafeArrayGetLBound(a, b.dim, &lo), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(a, b.dim, &hi), S_OK);
        EXPECT_EQ(lo, b.lower) << "dimension " << b.dim;
        EXPECT_EQ(hi, b.upper) << "dimension " << b.dim;
    }
    // The header stores the bounds in reverse, so rgsabound[0] holds dimension 3 with its one
    // element and rgsabound[2] holds dimension 1 with three.
    EXPECT_EQ(a->rgsabound[0].cElements, 1u) << "the header keeps the last dimension first";
    EXPECT_EQ(a->rgsabound[2].cElements, 3u);

    // Element (i, j, k) holds 10 * i + j.
    for (LONG j = 0; j <= 1; ++j)
        for (LONG i = 1; i <= 3; ++i) {
            // Every index must lie inside its bounds, so the third is always -5.
            LONG at[3] = {i, j, -5};
            double v = 10.0 * i + j;
            ASSERT_EQ(SafeArrayPutElement(a, at, &v), S_OK);
        }
    // With the first index fastest, memory runs (1,0), (2,0), (3,0), (1,1), (2,1), (3,1), which by
    // 10 * i + j gives 10, 20, 30, 11, 21, 31.
    const double memory_order[6] = {10, 20, 30, 11, 21, 31};
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
    // The copy must match the original in layout as well as in values while holding its own data,
    // as the differing pvData after the loop shows.
    for (SAFEARRAY* x : {a, copy}) {
        double* data = nullptr;
        ASSERT_EQ(SafeArrayAccessData(x, reinterpret_cast<void**>(&data)), S_OK);
        EXPECT_EQ(std::vector<double>(data, data + 6), std::vector<double>(memory_order, memory_order + 6));
        // Destroy is tried while the data are accessed; it must be refused and leave the array
        // whole for the unaccess that follows.
        EXPECT_EQ(SafeArrayDestroy(x), DISP_E_ARRAYISLOCKED) << "not while its data are accessed";
        EXPECT_EQ(SafeArrayUnaccessData(x), S_OK);
    }
    EXPECT_NE(copy->pvData, a->pvData);

    // Index 4 is past the upper bound 3 of dimension 1, and -6 is below the lower bound -5 of
    // dimension 3.
    LONG outside[3] = {4, 0, -5};
    double v = 0;
    EXPECT_EQ(SafeArrayGetElement(a, outside, &v), DISP_E_BADINDEX);
    LONG below[3] = {1, 0, -6};
    EXPECT_EQ(SafeArrayPutElement(a, below, &v), DISP_E_BADINDEX);
    // Dimensions count from 1 to 3 here, so 0 and 4 are refused and bound keeps its 7.
    LONG bound = 7;
    EXPECT_EQ(SafeArrayGetLBound(a, 0, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(a, 4, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(bound, 7);
    // After the unaccess above the array is no longer locked, so one more unlock is refused.
    EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

    // Creation refuses zero dimensions, this element type, and a size of 0xFFFFFFFF by 0xFFFFFFFF
    // elements whose byte count, times the size of a variant, overflows 64 bits.
    EXPECT_EQ(SafeArrayCreate(VT_R8, 0, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreate(0x77, 1, bounds), nullptr);
    SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
}

TEST_F(SafeArrayTest, ElementsThatOwnSomethingAreCopiedInAndOutAndFreedWithTheArray) {
    // For a VT_BSTR array, PutElement takes the BSTR itself rather than its address and stores a
    // copy; GetElement writes a fresh copy that the caller must free.
    SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
    BSTR s = SysAllocString(u"Kp");
    LONG at = 1;
    ASSERT_EQ(SafeArrayPutElement(texts, &at, s), S_OK);
    SysFreeString(s);  // the array holds its own copy
    BSTR back = nullptr;
    ASSERT_EQ(SafeArrayGetElement(texts, &at, &back), S_OK);
    EXPECT_EQ(std::u16string(back), u"Kp");
    SysFreeString(back);

    // For VT_VARIANT the element is passed by address and deep-copied both ways, so clearing v
    // after the put leaves the stored text intact.
    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT v = make_text(u"Ki");
    at = 0;
    ASSERT_EQ(SafeArrayPutElement(variants, &at, &v), S_OK);
    VariantClear(&v);
    ASSERT_EQ(SafeArrayGetElement(variants, &at, &v), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"Ki");
    VariantClear(&v);

    // Element 0 was never set and holds a null BSTR, so reading it needs no allocation and
    // succeeds even though the next allocation is set to fail.
    plat::com::fail_allocation();
    back = reinterpret_cast<BSTR>(&back);
    EXPECT_EQ(SafeArrayGetElement(texts, &at, &back), S_OK) << "element 0 is null: nothing to copy";
    at = 1;
    plat::com::fail_allocation();
    // Element 1 does need a copy, so this read fails; kept starts pointing at itself and must
    // still do so afterwards.
    BSTR kept = reinterpret_cast<BSTR>(&kept);
    EXPECT_EQ(SafeArrayGetElement(texts, &at, &kept), E_OUTOFMEMORY);
    EXPECT_EQ(kept, reinterpret_cast<BSTR>(&kept)) << "a failed read writes nothing";
    EXPECT_EQ(SafeArrayDestroy(texts), S_OK);
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
}

using VariantTest = ComTest;

TEST_F(VariantTest, CopyOfAnArrayOfDoublesIsDeep) {
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_ARRAY | VT_R8;
    src.parray = SafeArrayCreateVector(VT_R8, 0, 4);
    double* data = nullptr;
    SafeArrayAccessData(src.parray, reinterpret_cast<void**>(&data));
    for (int i = 0; i < 4; ++i) data[i] = 0.5 * i;
    SafeArrayUnaccessData(src.parray);

    // dest starts out owning a string, which VariantCopy clears before it takes the copy.
    VARIANT dest = make_text(u"replaced");
    ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
    EXPECT_EQ(dest.vt, VT_ARRAY | VT_R8);
    ASSERT_NE(dest.parray, src.parray);
    double* copied = nullptr;
    SafeArrayAccessData(dest.parray, reinterpret_cast<void**>(&copied));
    EXPECT_NE(copied, data);
    EXPECT_EQ(std::vector<double>(copied, copied + 4), (std::vector<double>{0, 0.5, 1, 1.5}));
    // A write through the copy's data must not reach the source's elements.
    copied[0] = 99;
    SafeArrayUnaccessData(dest.parray);
    EXPECT_EQ(data[0], 0) << "the source keeps its own elements";

    EXPECT_EQ(VariantClear(&dest), S_OK);
    EXPECT_EQ(dest.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&src), S_OK);
}

// An object that counts its references, for variants holding interfaces.
class Counted final : public plat::com::Object<IUnknown> {
public:
    // Exposes the count kept by plat::com::Object so the test can check how many references the
    // variants took.
    ULONG refs() const { return references(); }
};

TEST_F(VariantTest, ClearAndCopyLookAfterStringsAndInterfaces) {
    // The count is one from creation, plus one taken for a here, plus one when VariantCopy copies
    // a into b, for 3; clearing a and b brings it back to 1 for the final Release.
    auto* obj = plat::com::make_object<Counted>();
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_UNKNOWN;
    a.punkVal = obj;
    obj->AddRef();
    VARIANT b = make_text(u"axis");
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(obj->refs(), 3u);
    VARIANT c;
    VariantInit(&c);
    // Counted implements only IUnknown, so a conversion to VT_DISPATCH is a type mismatch.
    ASSERT_EQ(VariantChangeType(&c, &a, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH) << "no IDispatch on it";
    VariantClear(&a);
    VariantClear(&b);
    EXPECT_EQ(obj->refs(), 1u);
    obj->Release();

    // A reference owns nothing: clearing it leaves what it points at.
    BSTR owned = SysAllocString(u"kept");
    VARIANT ref;
    VariantInit(&ref);
    // A VT_BYREF | VT_BSTR variant points at the caller's BSTR; VariantCopyInd follows the pointer
    // and gives value its own copy of the string.
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &owned;
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(VariantCopyInd(&value, &ref), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_NE(value.bstrVal, owned);
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(std::u16string(owned), u"kept");
    SysFreeString(owned);
    VariantClear(&value);

    VARIANT odd;
    VariantInit(&odd);
    // VariantClear refuses this type and leaves vt as it was; the null-argument checks below pass
    // a, which is already cleared.
    odd.vt = 0x77;
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(odd.vt, 0x77);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, &a), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(&a, nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(nullptr, &a, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeType(&a, nullptr, 0, VT_I4), E_INVALIDARG);
}

TEST_F(VariantTest, ChangeTypeConvertsOrRefusesWithTheDestinationUntouched) {
    // byref points at 6.5, which becomes 6 under the same round-half-to-even as the table's 2.5
    // and 3.5.
    double byref_value = 6.5;
    VARIANT byref;
    VariantInit(&byref);
    byref.vt = VT_BYREF | VT_R8;
    byref.pdblVal = &byref_value;
    VARIANT empty;
    VariantInit(&empty);

    // Each case converts src into a destination preset to VT_I4 12345; number is checked for
    // numeric results and text for VT_BSTR results.
    struct Case {
        const char* what;
        VARIANT src;
        USHORT flags;
        VARTYPE target;
        HRESULT expected;
        double number;            // for numeric results
        const char16_t* text;     // for VT_BSTR results
    } cases[] = {
        {"long to double", make_i4(42), 0, VT_R8, S_OK, 42, nullptr},
        {"half rounds to even (down)", make_r8(2.5), 0, VT_I4, S_OK, 2, nullptr},
        {"half rounds to even (up)", make_r8(3.5), 0, VT_I4, S_OK, 4, nullptr},
        {"negative half", make_r8(-2.5), 0, VT_I2, S_OK, -2, nullptr},
        {"too big for long", make_r8(1e10), 0, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {"too big for short", make_i4(40000), 0, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        {"negative to unsigned", make_i4(-1), 0, VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
        {"not a number to long", make_r8(NAN), 0, VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        {"text to double", make_text(u" 12.5 "), 0, VT_R8, S_OK, 12.5, nullptr},
        {"exponent text to long", make_text(u"1e3"), 0, VT_I4, S_OK, 1000, nullptr},
        {"text that is no number", make_text(u"abc"), 0, VT_R8, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"empty text", make_text(u""), 0, VT_R8, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"infinity spelled out", make_text(u"inf"), 0, VT_R8, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"number with trailing text", make_text(u"12mm"), 0, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"true to long", make_bool(true), 0, VT_I4, S_OK, -1, nullptr},
        {"word to bool", make_text(u"TRUE"), 0, VT_BOOL, S_OK, -1, nullptr},
        {"number text to bool", make_text(u"0"), 0, VT_BOOL, S_OK, 0, nullptr},
        {"double to text", make_r8(0.1), 0, VT_BSTR, S_OK, 0, u"0.1"},
        {"long to text", make_i4(-7), 0, VT_BSTR, S_OK, 0, u"-7"},
        {"bool to text", make_bool(true), 0, VT_BSTR, S_OK, 0, u"-1"},
        {"bool to word", make_bool(false), VARIANT_ALPHABOOL, VT_BSTR, S_OK, 0, u"False"},
        {"empty to long", empty, 0, VT_I4, S_OK, 0, nullptr},
        {"reference to long", byref, 0, VT_I4, S_OK, 6, nullptr},
        {"long to an interface", make_i4(1), 0, VT_DISPATCH, DISP_E_TYPEMISMATCH, 0, nullptr},
        {"to an unknown type", make_i4(1), 0, 0x77, DISP_E_BADVARTYPE, 0, nullptr},
    };
    for (Case& c : cases) {
        // The preset 12345 lets a refused conversion show that the destination was left untouched.
        VARIANT dest = make_i4(12345);
        HRESULT hr = VariantChangeType(&dest, &c.src, c.flags, c.target);
        EXPECT_EQ(hr, c.expected) << c.what;
        if (FAILED(hr)) {
            EXPECT_EQ(dest.vt, VT_I4) << c.what;
            EXPECT_EQ(dest.lVal, 12345) << c.what;
        } else {
            EXPECT_EQ(dest.vt, c.target) << c.what;
            VARIANT as_double;
            VariantInit(&as_double);
            if (c.text) {
                EXPECT_EQ(std::u16string(dest.bstrVal, SysStringLen(dest.bstrVal)), c.text) << c.what;
            } else {
                // Numeric results of any type are converted once more to VT_R8 so one field can
                // check them all; a true boolean shows as -1 that way.
                ASSERT_EQ(VariantChangeType(&as_double, &dest, 0, VT_R8), S_OK) << c.what;
                EXPECT_EQ(as_double.dblVal, c.number) << c.what;
            }
        }
        VariantClear(&dest);
        // Clearing the source frees the strings made by make_text; clearing the empty and the
        // by-reference sources frees nothing they point at.
        VariantClear(&c.src);
    }

    // In place: the source is the destination.
    VARIANT v = make_text(u"2.25");
    // With source and destination the same variant, the text has to be read before the variant is
    // replaced by the double.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
    EXPECT_EQ(v.vt, VT_R8);
    EXPECT_EQ(v.dblVal, 2.25);
}

TEST_F(VariantTest, CopiesAndConversionsFailCleanlyWhenMemoryRunsOut) {
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_ARRAY | VT_BSTR;
    // The three strings make the copy allocate at least four times, once for the array and once
    // for each string, so the sweep can make it fail at different steps.
    src.parray = SafeArrayCreateVector(VT_BSTR, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        BSTR s = SysAllocString(u"text");
        SafeArrayPutElement(src.parray, &i, s);
        SysFreeString(s);
    }
    sweep_allocation_failures([&] {
        VARIANT dest = make_i4(5);
        HRESULT hr = VariantCopy(&dest, &src);
        // A failed copy must leave dest as the VT_I4 it was, neither emptied nor half filled.
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(dest.vt, VT_I4);
        }
        VariantClear(&dest);
        VARIANT n = make_r8(3.25);
        // Converting 3.25 to text in place needs a new string; if that fails, n must still hold
        // the double.
        hr = VariantChangeType(&n, &n, 0, VT_BSTR);
        if (FAILED(hr)) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(n.vt, VT_R8);
        }
        VariantClear(&n);
    });
    VariantClear(&src);
}

}  // namespace
