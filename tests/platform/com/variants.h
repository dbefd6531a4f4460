// Variants made in one line, for the tests.
#pragma once

#include "com/automation.h"

inline VARIANT variant_of(VARTYPE vt) {
    VARIANT x;
    VariantInit(&x);
    x.vt = vt;
    return x;
}
inline VARIANT make_r8(double v) {
    VARIANT x = variant_of(VT_R8);
    x.dblVal = v;
    return x;
}
inline VARIANT make_i4(LONG v) {
    VARIANT x = variant_of(VT_I4);
    x.lVal = v;
    return x;
}
inline VARIANT make_bool(bool v) {
    VARIANT x = variant_of(VT_BOOL);
    x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return x;
}
// A variant that owns a new BSTR.
inline VARIANT make_text(const char16_t* s) {
    VARIANT x = variant_of(VT_BSTR);
    x.bstrVal = SysAllocString(s);
    return x;
}
