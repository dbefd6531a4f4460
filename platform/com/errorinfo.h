// Strings of the automation layer and error information per thread.
//
// A BSTR points at UTF-16 characters preceded by their length in bytes (32 bits) and
// followed by a zero character; it lives in task memory. A thread holds at most one error
// object: SetErrorInfo replaces it, GetErrorInfo hands it over and leaves the thread
// without one; ending the thread's COM initialisation releases it.
#pragma once

#include "com/com.h"

typedef OLECHAR* BSTR;

// Null for a null string or when memory runs out.
STDAPI_(BSTR) SysAllocString(const OLECHAR* text);
// `length` characters of `text`, or that many zero characters when `text` is null.
STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* text, UINT length);
// Replaces *str with a copy of `text`; FALSE (and *str unchanged) when memory runs out.
STDAPI_(INT) SysReAllocString(BSTR* str, const OLECHAR* text);
STDAPI_(void) SysFreeString(BSTR str);
// Characters, not counting the terminating zero; 0 for null.
STDAPI_(UINT) SysStringLen(BSTR str);
STDAPI_(UINT) SysStringByteLen(BSTR str);

struct IErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) = 0;

protected:
    ~IErrorInfo() = default;
};
QV_INTERFACE_IID(IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19)

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR file) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) = 0;

protected:
    ~ICreateErrorInfo() = default;
};
QV_INTERFACE_IID(ICreateErrorInfo, 0x22F03340, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19)

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};
QV_INTERFACE_IID(ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19)

// An empty error object; its IErrorInfo is reached through QueryInterface.
STDAPI CreateErrorInfo(ICreateErrorInfo** out);
// `reserved` must be 0 (else E_INVALIDARG). A null object clears the thread's error.
STDAPI SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands over the thread's error object: S_OK with it, S_FALSE with null when there is none.
STDAPI GetErrorInfo(ULONG reserved, IErrorInfo** out);
