// Variants: clearing, deep copies and conversions.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/automation.h"
#include "win32/text.h"

namespace plat::com {
namespace {

// Types that hold a plain value: nothing to free, copied bit for bit.
bool plain_type(VARTYPE vt) {
    // VT_BSTR, VT_DISPATCH and VT_UNKNOWN fall to the default, as does any vt carrying VT_BYREF or
    // VT_ARRAY. Each of these owns or points at something that clearing and copying must handle.
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: return true;
    default: return false;
    }
}

// Decides which type codes this layer handles at all. Its callers answer DISP_E_BADVARTYPE for the
// rest, and DISP_E_TYPEMISMATCH for a known type they cannot convert. VT_VARIANT on its own is not
// known.
bool known_type(VARTYPE vt) {
    // A reference is known when it points at a variant or at a known type. For example,
    // VT_BYREF|VT_ARRAY|VT_I4 recurses into the array rule below.
    if (vt & VT_BYREF) {
        VARTYPE base = vt & ~VARTYPE{VT_BYREF};
        return base == VT_VARIANT || known_type(base);
    }
    if (vt & VT_ARRAY) {
        VARTYPE base = vt & ~VARTYPE{VT_ARRAY};
        // An array of variants is allowed, although VT_VARIANT alone is not a known type. Arrays
        // of VT_EMPTY or VT_NULL are refused.
        return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && known_type(base));
    }
    return plain_type(vt) || vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN;
}

// A number, a truth value or text read out of a variant for conversion.
struct Value {
    // The default kind is Number with number 0, so VT_EMPTY reads as the number zero.
    enum Kind { Number, Text, Interface } kind = Number;
    double number = 0;
    bool is_bool = false;
    std::u16string text;
    IUnknown* unknown = nullptr;  // not referenced
};

// Only the types listed here can be read. A known type such as VT_R4, VT_UI1 or VT_DATE answers
// DISP_E_TYPEMISMATCH, and an unknown one answers DISP_E_BADVARTYPE.
HRESULT read_value(const VARIANT& v, Value& out) {
    switch (v.vt) {
    case VT_EMPTY: out.number = 0; return S_OK;
    case VT_I2: out.number = v.iVal; return S_OK;
    case VT_I4: out.number = v.lVal; return S_OK;
    case VT_UI4: out.number = v.ulVal; return S_OK;
    case VT_R8: out.number = v.dblVal; return S_OK;
    case VT_BOOL:
        // VARIANT_TRUE is nonzero, so true reads as -1. Converting it to VT_I4 therefore gives -1,
        // not 1.
        out.number = v.boolVal ? -1 : 0;
        out.is_bool = true;
        return S_OK;
    case VT_BSTR:
        out.kind = Value::Text;
        // A null BSTR reads as empty text, which later fails parse_number.
        out.text = v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        out.kind = Value::Interface;
        // The interface is only borrowed here. convert takes its own reference through
        // QueryInterface.
        out.unknown = v.punkVal;
        return S_OK;
    default: return known_type(v.vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
}

// Text as a number: optional blanks, sign, digits with one decimal point, an exponent.
bool parse_number(const std::u16string& text, double& out) {
    std::string s = utf16_to_utf8(text);
    // Only spaces and tabs are trimmed, at both ends. Text made only of blanks fails.
    std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    s = s.substr(b, e - b + 1);
    // The character check turns away strtod forms such as hexadecimal, "inf" and "nan". Signs and
    // points may still sit anywhere, so "1-2" passes this loop. It then fails the end check,
    // because strtod stops at the '-'.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // Succeeds only when strtod consumed the whole trimmed text and at least one character of it.
    // "+" or "." alone fail.
    return end && *end == '\0' && end != s.c_str();
}

std::u16string number_text(double v, bool integral) {
    char buf[40];
    if (integral) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
    } else {
        // With 15 significant digits, 0.1 prints as "0.1" and reads back exactly. A value that
        // does not round-trip is printed again with 17 digits, enough to read back the same
        // double.
        std::snprintf(buf, sizeof buf, "%.15g", v);
        if (std::strtod(buf, nullptr) != v) std::snprintf(buf, sizeof buf, "%.17g", v);
    }
    return utf8_to_utf16(buf);
}

// Only ASCII capitals in `a` are folded; `b` is compared unfolded. So `b` must be lowercase for a
// match.
bool equals_ignoring_case(const std::u16string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = a[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != static_cast<char16_t>(b[i])) return false;
    }
    return true;
}

// The number of a value bound for a numeric type or VT_BOOL.
HRESULT number_of(const Value& v, VARTYPE target, double& out) {
    // Numbers and truth values pass through unchanged, and text is parsed. For VT_BOOL only, the
    // words true and false in any case are tried first, giving -1 and 0. So "TRUE" converts to
    // VT_BOOL but fails to VT_I4 with DISP_E_TYPEMISMATCH.
    if (v.kind == Value::Interface) return DISP_E_TYPEMISMATCH;
    if (v.kind == Value::Number) {
        out = v.number;
        return S_OK;
    }
    if (target == VT_BOOL) {
        std::u16string t = v.text;
        if (equals_ignoring_case(t, "true")) {
            out = -1;
            return S_OK;
        }
        if (equals_ignoring_case(t, "false")) {
            out = 0;
            return S_OK;
        }
    }
    return parse_number(v.text, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

// An integer in [lo, hi], rounded half to even as the platform rounds.
HRESULT to_integer(double v, double lo, double hi, double& out) {
    // NaN fails every comparison, so without this test it would pass the range check below.
    // Infinities fail that check.
    if (std::isnan(v)) return DISP_E_OVERFLOW;
    // Under the default rounding mode, 2.5 becomes 2 and 3.5 becomes 4. For VT_I2, 32767.5 rounds
    // to 32768 and so overflows.
    double r = std::nearbyint(v);
    if (r < lo || r > hi) return DISP_E_OVERFLOW;
    out = r;
    return S_OK;
}

// Works in two passes. The first gets the number for each numeric or boolean target, so unparsable
// text fails before anything is written. The second stores the value. out.vt is written only at
// the end, on success. Example: VT_BSTR "12.5" to VT_I4 parses 12.5, rounds it to 12 and stores
// lVal 12.
HRESULT convert(const Value& v, USHORT flags, VARTYPE vt, VARIANT& out) {
    double n = 0;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_UI4:
    case VT_R8:
    case VT_BOOL:
        hr = number_of(v, vt, n);
        if (FAILED(hr)) return hr;
        break;
    default: break;
    }
    switch (vt) {
    // Returns before out.vt is set, so a result the caller initialised stays VT_EMPTY.
    case VT_EMPTY: return S_OK;
    case VT_I2:
        hr = to_integer(n, -32768.0, 32767.0, n);
        if (SUCCEEDED(hr)) out.iVal = static_cast<SHORT>(n);
        break;
    case VT_I4:
        hr = to_integer(n, -2147483648.0, 2147483647.0, n);
        if (SUCCEEDED(hr)) out.lVal = static_cast<LONG>(n);
        break;
    case VT_UI4:
        hr = to_integer(n, 0.0, 4294967295.0, n);
        if (SUCCEEDED(hr)) out.ulVal = static_cast<ULONG>(n);
        break;
    case VT_R8: out.dblVal = n; break;
    // Any nonzero number is true, so 0.5 gives VARIANT_TRUE.
    case VT_BOOL: out.boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: {
        if (v.kind == Value::Interface) return DISP_E_TYPEMISMATCH;
        std::u16string text;
        // Numbers print through number_text: without decimals when integral and below 1e15 in
        // magnitude, otherwise in full. A truth value prints as -1 or 0 unless VARIANT_ALPHABOOL
        // asks for True or False.
        if (v.kind == Value::Text)
            text = v.text;
        else if (v.is_bool && (flags & VARIANT_ALPHABOOL))
            text = v.number ? u"True" : u"False";
        else
            text = number_text(v.number, std::nearbyint(v.number) == v.number && std::fabs(v.number) < 1e15);
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out.bstrVal) return E_OUTOFMEMORY;
        break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        if (v.kind != Value::Interface) return DISP_E_TYPEMISMATCH;
        // A null interface converts to a null of either kind, with no query made.
        if (!v.unknown) {
            out.punkVal = nullptr;
            break;
        }
        void* p = nullptr;
        // The query supplies the reference the result owns. A failing query is reported as a type
        // mismatch, not with its own code.
        hr = v.unknown->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
        out.punkVal = static_cast<IUnknown*>(p);
        break;
    }
    // Targets without a case here, such as VT_R4 or VT_DATE, return without writing to out.
    default: return known_type(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    // Range failures from to_integer arrive here with out.vt still untouched.
    if (FAILED(hr)) return hr;
    out.vt = vt;
    return S_OK;
}

// The variant a reference points at, as a value of its own (nothing duplicated).
HRESULT dereference(const VARIANT& src, VARIANT& out) {
    out = VARIANT{};
    if (!(src.vt & VT_BYREF)) {
        // A variant that is not a reference comes back as a shallow copy, sharing any string,
        // array or interface with src.
        out = src;
        return S_OK;
    }
    VARTYPE base = src.vt & ~VARTYPE{VT_BYREF};
    // A type the layer does not know is told as such, whatever its reference points at.
    if (base != VT_VARIANT && !known_type(src.vt)) return DISP_E_BADVARTYPE;
    // A reference with a null pointer is refused before anything reads through it.
    if (!src.byref) return E_INVALIDARG;
    if (base == VT_VARIANT) {
        const VARIANT& inner = *src.pvarVal;
        if (inner.vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;  // no chains of references
        // A variant pointing at another reference of a non-variant type is followed one more level
        // by this recursion.
        return dereference(inner, out);
    }
    out.vt = base;
    if (base & VT_ARRAY) {
        // The array pointer is taken as is, still owned by whoever owns the reference.
        out.parray = *src.pparray;
        return S_OK;
    }
    switch (base) {
    case VT_I2: out.iVal = *src.piVal; break;
    case VT_BOOL: out.boolVal = *src.pboolVal; break;
    case VT_I4:
    case VT_UI4:
    case VT_ERROR:
    case VT_INT:
    case VT_UINT:
    // Four-byte values are copied as raw bytes into lVal, which overlaps the union's other
    // four-byte members.
    case VT_R4: std::memcpy(&out.lVal, src.byref, 4); break;
    case VT_I1:
    // Narrower values fill only the low bytes of lVal. The rest stays zero from the reset at the
    // top.
    case VT_UI1: std::memcpy(&out.lVal, src.byref, 1); break;
    case VT_UI2: std::memcpy(&out.lVal, src.byref, 2); break;
    case VT_R8:
    case VT_CY:
    case VT_DATE: std::memcpy(&out.dblVal, src.byref, 8); break;
    // Strings and interfaces are borrowed, neither duplicated nor referenced. VariantCopyInd and
    // VariantChangeType make their own copies afterwards.
    case VT_BSTR: out.bstrVal = *src.pbstrVal; break;
    case VT_DISPATCH:
    case VT_UNKNOWN: out.punkVal = *src.ppunkVal; break;
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

}  // namespace
}  // namespace plat::com

void VariantInit(VARIANTARG* v) {
    if (!v) return;
    // Zeroing sets vt to VT_EMPTY, which is zero, and clears the union.
    std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANTARG* v) {
    if (!v) return E_INVALIDARG;
    // An unknown type is refused, and the variant is left exactly as it was.
    if (!plat::com::known_type(v->vt)) return DISP_E_BADVARTYPE;
    // References own nothing, so only direct arrays, strings and interfaces are released.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayDestroy(v->parray);
            // A failed array destroy returns with the variant still holding its array.
            if (FAILED(hr)) return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    std::memset(v, 0, sizeof *v);
    return S_OK;
}

// The source is first duplicated into a local copy. dest is overwritten only after clearing it
// succeeds, so any failure leaves dest as it was.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
    if (!dest || !src) return E_INVALIDARG;
    // Copying a variant onto itself does nothing.
    if (dest == src) return S_OK;
    if (!plat::com::known_type(src->vt)) return DISP_E_BADVARTYPE;
    // The bitwise copy already suits plain types and references, which share what they point at.
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (src->vt == VT_BSTR && src->bstrVal) {
            copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
            // An interface is shared with one more reference rather than duplicated.
            src->punkVal->AddRef();
        }
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        // The duplicate is released when dest cannot be cleared.
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT value;
    // Dereferences src one level, then deep-copies the value it reaches into dest.
    HRESULT hr = plat::com::dereference(*src, value);
    if (FAILED(hr)) return hr;
    if (dest == src) {
        // Copy out of the caller's variant before it is cleared.
        VARIANT copy;
        VariantInit(&copy);
        hr = VariantCopy(&copy, &value);
        if (FAILED(hr)) return hr;
        // Clearing dest frees what it held directly; for a reference it frees nothing. Any
        // borrowed value is already duplicated in copy by this point.
        VariantClear(dest);
        *dest = copy;
        return S_OK;
    }
    return VariantCopy(dest, &value);
}

// Reads through one level of reference. It then deep-copies when the type already matches, or
// converts through read_value and convert. The result is built before dest is cleared, so dest and
// src may be the same variant.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT value;
    HRESULT hr = plat::com::dereference(*src, value);
    if (FAILED(hr)) return hr;
    VARIANT result;
    VariantInit(&result);
    // Matching after dereferencing means, for example, that VT_BYREF|VT_I4 to VT_I4 just reads the
    // value pointed at.
    if (value.vt == vt) {
        hr = VariantCopy(&result, &value);
    } else {
        plat::com::Value v;
        hr = plat::com::read_value(value, v);
        if (SUCCEEDED(hr)) hr = plat::com::convert(v, flags, vt, result);
    }
    if (FAILED(hr)) return hr;
    VariantClear(dest);
    *dest = result;
    return S_OK;
}
