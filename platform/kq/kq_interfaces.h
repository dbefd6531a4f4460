// The dual interfaces of the KQ controls, slot for slot as the type library (kq.qvtl)
// lists their accessors; IDispatch::Invoke reaches them through it.
#pragma once

#include "com/automation.h"

// Each accessor is a pure virtual slot. Inserting, removing or reordering any of them shifts every
// later slot, so the type library would then bind a property to the wrong method.
struct IKqNumEdit : IDispatch {
    // BSTR and VARIANT results follow COM ownership rules. The caller frees what these getters
    // return, with SysFreeString or VariantClear, while arguments passed to setters stay owned by
    // the caller.
    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ValueCopy(VARIANT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ValueCopy(VARIANT v) = 0;
    // Sets both bounds in one call, whereas put_Minimum and put_Maximum take them one at a time as
    // doubles.
    virtual HRESULT STDMETHODCALLTYPE SetMinMax(VARIANT minimum, VARIANT maximum) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Increment(VARIANT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Increment(VARIANT v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Minimum(double v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Maximum(double v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RangeChecking(VARIANT_BOOL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_RangeChecking(VARIANT_BOOL v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Format(BSTR* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Format(BSTR v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) = 0;
    // Text has a getter but no setter, so it is read-only through this interface.
    virtual HRESULT STDMETHODCALLTYPE get_Text(BSTR* out) = 0;

protected:
    // The destructor is protected and non-virtual, so code cannot delete an object through this
    // interface pointer. Lifetime goes through the inherited AddRef and Release instead.
    ~IKqNumEdit() = default;
};
// Every interface needs its own IID. The five here share their leading fields and differ only in
// the last byte, so that byte alone keeps them apart.
QV_INTERFACE_IID(IKqNumEdit, 0x5C0A7E10, 0x3F2B, 0x4D8E, 0xA1, 0x67, 0x4B, 0x9E, 0x20, 0x7C, 0x51, 0x10)
QV_INTERFACE_PARENT(IKqNumEdit, IDispatch)

struct IKqSlide : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Minimum(double v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Maximum(double v) = 0;
    // This returns a plain IDispatch, so callers reach its members by late binding or by querying
    // it for another interface. As with every COM out pointer, they release it afterwards.
    virtual HRESULT STDMETHODCALLTYPE get_Pointers(IDispatch** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SelectedPointer(IDispatch** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Ticks(LONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Ticks(LONG v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) = 0;

protected:
    ~IKqSlide() = default;
};
QV_INTERFACE_IID(IKqSlide, 0x5C0A7E10, 0x3F2B, 0x4D8E, 0xA1, 0x67, 0x4B, 0x9E, 0x20, 0x7C, 0x51, 0x20)
QV_INTERFACE_PARENT(IKqSlide, IDispatch)

struct IKqPointers : IDispatch {
    // The index is a VARIANT, so this one slot serves whatever index types the implementation
    // accepts.
    virtual HRESULT STDMETHODCALLTYPE Item(VARIANT index, IDispatch** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* out) = 0;
    // Takes a BSTR name and returns an IDispatch through out, which the caller must release.
    virtual HRESULT STDMETHODCALLTYPE Add(BSTR name, IDispatch** out) = 0;

protected:
    ~IKqPointers() = default;
};
QV_INTERFACE_IID(IKqPointers, 0x5C0A7E10, 0x3F2B, 0x4D8E, 0xA1, 0x67, 0x4B, 0x9E, 0x20, 0x7C, 0x51, 0x22)
QV_INTERFACE_PARENT(IKqPointers, IDispatch)

struct IKqPointer : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ValueCopy(VARIANT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ValueCopy(VARIANT v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FillColor(LONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_FillColor(LONG v) = 0;

protected:
    ~IKqPointer() = default;
};
QV_INTERFACE_IID(IKqPointer, 0x5C0A7E10, 0x3F2B, 0x4D8E, 0xA1, 0x67, 0x4B, 0x9E, 0x20, 0x7C, 0x51, 0x23)
QV_INTERFACE_PARENT(IKqPointer, IDispatch)

struct IKqButton : IDispatch {
    // VARIANT_TRUE is -1 and VARIANT_FALSE is 0. Passing 1 for true does not equal VARIANT_TRUE.
    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT_BOOL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT_BOOL v) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) = 0;

protected:
    ~IKqButton() = default;
};
QV_INTERFACE_IID(IKqButton, 0x5C0A7E10, 0x3F2B, 0x4D8E, 0xA1, 0x67, 0x4B, 0x9E, 0x20, 0x7C, 0x51, 0x30)
QV_INTERFACE_PARENT(IKqButton, IDispatch)
