// Type libraries declared as data, ITypeLib and ITypeInfo over them, registration, and
// IDispatch implemented once from a type library (DispGetIDsOfNames, DispInvoke).
//
// A type library is a text a module carries as its TYPELIB resource (or a file), read when
// it is loaded:
//
//   # comment
//   library NAME {libid} MAJOR.MINOR lcid 0x409 "help string"
//   dispinterface NAME {iid} "help"           an events interface: members are only called
//     method 1 Changed(long value) "help"     through IDispatch::Invoke
//   end
//   interface NAME {iid} dual "help"          a dual interface: after IDispatch's methods its
//     property 1 Gain double "help"           table has one slot per accessor, in order:
//     property 2 Count long readonly          get_Gain(double*), put_Gain(double),
//     property 3 Font IDispatch* putref       get_Count(long*), get_Font(..), putref_Font(..),
//     method 4 Scale(double f, long n) double Scale(double, long, double* result)
//   end
//   coclass NAME {clsid} "help"
//     default NAME                            the default interface
//     source NAME                             the default source (events) interface
//   end
//
// Types: short, long, ulong, double, bool, BSTR, IDispatch*, IUnknown*, VARIANT,
// SAFEARRAY(double); a method's return type follows its parameters (none: nothing). An
// events interface may also take short*, long*, double*, bool* and VARIANT* (by
// reference: the sink may write the value back).
#pragma once

#include "com/automation.h"

typedef DWORD HREFTYPE;

typedef enum tagTYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION,
    TKIND_MAX
} TYPEKIND;

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 } SYSKIND;
typedef enum tagREGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER, REGKIND_NONE } REGKIND;
typedef enum tagFUNCKIND { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH } FUNCKIND;
typedef enum tagINVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8
} INVOKEKIND;
typedef enum tagCALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_STDCALL = 4 } CALLCONV;
typedef enum tagDESCKIND { DESCKIND_NONE = 0, DESCKIND_FUNCDESC, DESCKIND_VARDESC } DESCKIND;

#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FDISPATCHABLE 0x1000
#define TYPEFLAG_FOLEAUTOMATION 0x100
#define TYPEFLAG_FCANCREATE 0x2
#define IMPLTYPEFLAG_FDEFAULT 0x1
#define IMPLTYPEFLAG_FSOURCE 0x2
#define PARAMFLAG_NONE 0
#define PARAMFLAG_FIN 0x1
#define PARAMFLAG_FOUT 0x2
#define PARAMFLAG_FRETVAL 0x8
#define LIBFLAG_FHASDISKIMAGE 0x8

typedef struct tagTYPEDESC {
    union {
        struct tagTYPEDESC* lptdesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
} TYPEDESC;

typedef struct tagPARAMDESC {
    void* pparamdescex;
    USHORT wParamFlags;
} PARAMDESC;

typedef struct tagIDLDESC {
    ULONG_PTR dwReserved;
    USHORT wIDLFlags;
} IDLDESC;

typedef struct tagELEMDESC {
    TYPEDESC tdesc;
    PARAMDESC paramdesc;
} ELEMDESC;

typedef struct tagTYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
} TYPEATTR;

typedef struct tagFUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
} FUNCDESC;

typedef struct tagTLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
} TLIBATTR;

struct ITypeLib;
struct ITypeComp;
struct VARDESC;

struct ITypeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                                             VARIANT* result, EXCEPINFO* excepinfo, UINT* arg_error) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* help_context,
                                                       BSTR* help_file) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name,
                                                  WORD* ordinal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID id, INVOKEKIND kind, PVOID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, PVOID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMops(MEMBERID id, BSTR* mops) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) = 0;

protected:
    ~ITypeInfo() = default;
};
QV_INTERFACE_IID(ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct ITypeLib : IUnknown {
    virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) = 0;
    // Index -1 documents the library itself.
    virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* help_context,
                                                       BSTR* help_file) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids,
                                               USHORT* found) = 0;
    virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) = 0;

protected:
    ~ITypeLib() = default;
};
QV_INTERFACE_IID(ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IProvideClassInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) = 0;

protected:
    ~IProvideClassInfo() = default;
};
QV_INTERFACE_IID(IProvideClassInfo, 0xB196B283, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)

// `file` names a module (its TYPELIB resource 1, or N after a backslash: "x.dll\2") or a
// file holding the text. TYPE_E_CANTLOADLIBRARY when neither is found; TYPE_E_INVALIDSTATE
// for a text that does not parse or declares what its records cannot hold (two members of an
// interface with one DISPID, a DISPID beyond 32 bits or -1, more members than cFuncs or a dual
// interface's oVft count, more parameters than cParams, a coclass naming itself or another
// coclass as an interface), with the thread's error information (GetErrorInfo) describing
// it as "line N: what".
STDAPI LoadTypeLib(LPCOLESTR file, ITypeLib** out);
STDAPI LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** out);
// HKEY_CLASSES_ROOT\TypeLib\{libid}\MAJOR.MINOR\LCID\win32; TYPE_E_LIBNOTREGISTERED when
// absent.
STDAPI LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out);
// Writes the library's TypeLib key and an Interface key for each dual and dispatch
// interface; UnRegisterTypeLib removes exactly those.
STDAPI RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir);
STDAPI UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

// IDispatch from type information: `instance` is the dual interface pointer whose table the
// type information describes. Every argument's count and type is checked before anything is
// converted or called; a call the library does not allow answers its DISP_E_ code with
// `result` and `excepinfo` untouched. A failure of the object is passed on, as
// DISP_E_EXCEPTION with `excepinfo` filled from the thread's error information when there is
// some and `excepinfo` was given.
STDAPI DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids);
STDAPI DispInvoke(void* instance, ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                  EXCEPINFO* excepinfo, UINT* arg_error);

#include <string_view>

namespace plat::com {
// A type library from its text (as LoadTypeLib reads a resource or file).
QV_COM_CXX HRESULT load_type_library_text(std::string_view text, ITypeLib** out);
}  // namespace plat::com
