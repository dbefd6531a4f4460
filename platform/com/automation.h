// OLE Automation: VARIANTs, SAFEARRAYs and IDispatch.
//
// Variants hold VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_UI4, VT_R8, VT_BOOL, VT_ERROR, VT_BSTR,
// VT_DISPATCH, VT_UNKNOWN, arrays of those (VT_ARRAY | type) and references to them
// (VT_BYREF | type, VT_BYREF | VT_VARIANT). Other types answer DISP_E_BADVARTYPE.
//
// A SAFEARRAY keeps its elements with the first index varying fastest, and its bounds
// from the last dimension to the first (rgsabound[0] is the last dimension); the calls
// take dimensions numbered from 1 and index lists with the first dimension first.
#pragma once

#include "com/com.h"
#include "com/errorinfo.h"

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef LONG SCODE;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef double DATE;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_USERDEFINED = 29,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct IDispatch;
struct tagSAFEARRAY;

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        SHORT iVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LONGLONG llVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        struct tagSAFEARRAY* parray;
        SHORT* piVal;
        LONG* plVal;
        ULONG* pulVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        struct tagSAFEARRAY** pparray;
        struct tagVARIANT* pvarVal;
        void* byref;
        // Keeps the size of the platform's VARIANT (a record is two pointers).
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
} VARIANT, VARIANTARG, *LPVARIANT, *LPVARIANTARG;

#define V_VT(v) ((v)->vt)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_ARRAY(v) ((v)->parray)
#define V_BYREF(v) ((v)->byref)
#define V_ERROR(v) ((v)->scode)

typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY, *LPSAFEARRAY;

#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800
#define FADF_HAVEVARTYPE 0x0080

typedef struct tagDISPPARAMS {
    VARIANTARG* rgvarg;  // the arguments, last first
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
    SCODE scode;
} EXCEPINFO, *LPEXCEPINFO;

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_ENABLED (-514)
#define DISPID_HWND (-515)
#define DISPID_TEXT (-517)
#define DISPID_CAPTION (-518)
#define DISPID_CLICK (-600)
#define DISPID_DBLCLICK (-601)
#define DISPID_KEYDOWN (-602)
#define DISPID_MOUSEDOWN (-605)
#define DISPID_MOUSEUP (-607)
#define DISPID_AMBIENT_BACKCOLOR (-701)

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000

#define DISP_E_UNKNOWNINTERFACE QV_HR(0x80020001u)
#define DISP_E_MEMBERNOTFOUND QV_HR(0x80020003u)
#define DISP_E_PARAMNOTFOUND QV_HR(0x80020004u)
#define DISP_E_TYPEMISMATCH QV_HR(0x80020005u)
#define DISP_E_UNKNOWNNAME QV_HR(0x80020006u)
#define DISP_E_NONAMEDARGS QV_HR(0x80020007u)
#define DISP_E_BADVARTYPE QV_HR(0x80020008u)
#define DISP_E_EXCEPTION QV_HR(0x80020009u)
#define DISP_E_OVERFLOW QV_HR(0x8002000Au)
#define DISP_E_BADINDEX QV_HR(0x8002000Bu)
#define DISP_E_UNKNOWNLCID QV_HR(0x8002000Cu)
#define DISP_E_ARRAYISLOCKED QV_HR(0x8002000Du)
#define DISP_E_BADPARAMCOUNT QV_HR(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL QV_HR(0x8002000Fu)
#define TYPE_E_ELEMENTNOTFOUND QV_HR(0x8002802Bu)
#define TYPE_E_LIBNOTREGISTERED QV_HR(0x8002801Du)
#define TYPE_E_CANTLOADLIBRARY QV_HR(0x80029C4Au)
#define TYPE_E_INVALIDSTATE QV_HR(0x80028029u)
#define TYPE_E_REGISTRYACCESS QV_HR(0x8002801Cu)

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02

struct ITypeInfo;

struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                                    DISPID* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                             VARIANT* result, EXCEPINFO* excepinfo, UINT* arg_error) = 0;

protected:
    ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;
QV_INTERFACE_IID(IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

// ---------------------------------------------------------------------------------------
// Variants

STDAPI_(void) VariantInit(VARIANTARG* v);
// Frees what `v` owns (a string, an interface reference, an array) and leaves VT_EMPTY.
STDAPI VariantClear(VARIANTARG* v);
// Clears `dest`, then copies `src` deeply: strings and arrays are duplicated, interfaces
// gain a reference; a reference is copied as the reference.
STDAPI VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// As VariantCopy, with a reference replaced by a copy of what it refers to.
STDAPI VariantCopyInd(VARIANT* dest, const VARIANTARG* src);
// Converts among the numeric types, VT_BOOL and VT_BSTR (and from VT_EMPTY); `dest` may be
// `src`. DISP_E_TYPEMISMATCH for text that is no number or a pair that does not convert,
// DISP_E_OVERFLOW for a value out of the target's range; `dest` is unchanged on failure.
STDAPI VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);

// ---------------------------------------------------------------------------------------
// Safe arrays

// Null for an unsupported element type, no dimensions, or when memory runs out.
STDAPI_(SAFEARRAY*) SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
STDAPI_(SAFEARRAY*) SafeArrayCreateVector(VARTYPE vt, LONG lower, ULONG count);
// DISP_E_ARRAYISLOCKED while the data are accessed.
STDAPI SafeArrayDestroy(SAFEARRAY* array);
STDAPI_(UINT) SafeArrayGetDim(SAFEARRAY* array);
STDAPI_(UINT) SafeArrayGetElemsize(SAFEARRAY* array);
STDAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Dimension `dim` counts from 1; DISP_E_BADINDEX outside 1 to the dimensions.
STDAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
STDAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
STDAPI SafeArrayLock(SAFEARRAY* array);
STDAPI SafeArrayUnlock(SAFEARRAY* array);
STDAPI SafeArrayAccessData(SAFEARRAY* array, void** data);
STDAPI SafeArrayUnaccessData(SAFEARRAY* array);
// The element at `indices` (first dimension first); DISP_E_BADINDEX outside the bounds.
STDAPI SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element);
// Copies the element out (a string, variant or interface is duplicated / referenced).
STDAPI SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
// Copies `value` in, freeing the element it replaces.
STDAPI SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
STDAPI SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** out);
