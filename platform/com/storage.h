// Global memory, streams, lock-bytes objects and storages.
//
// A stream on an HGLOBAL and a lock-bytes object on an HGLOBAL keep their data in that
// block, grown with GlobalReAlloc as they are written; their size is their own (the
// block's size follows it). A storage keeps named streams; over an ILockBytes its image is
// written to the lock-bytes object when the storage is committed and, in direct mode, when
// its last reference goes; a transacted storage writes only on Commit and Revert goes back
// to the last committed image. Nested storages are not offered.
#pragma once

#include "com/com.h"

// ---------------------------------------------------------------------------------------
// Global memory

typedef HANDLE HGLOBAL;
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define ERROR_NOT_LOCKED 158L

// A fixed block's handle is its address; a moveable block's handle stays the same while
// its data may move (GlobalLock tells where they are). Handles that are not live fail
// with ERROR_INVALID_HANDLE.
STDAPI_(HGLOBAL) GlobalAlloc(UINT flags, SIZE_T size);
// A block that would have to move (a fixed block, or a locked moveable one) grows only
// with GMEM_MOVEABLE; a fixed block that moves gets a new handle. GMEM_ZEROINIT clears
// the added bytes. Null on failure, the block unchanged.
STDAPI_(HGLOBAL) GlobalReAlloc(HGLOBAL block, SIZE_T size, UINT flags);
STDAPI_(LPVOID) GlobalLock(HGLOBAL block);
// TRUE while the block stays locked; FALSE when this unlocked it (last error NO_ERROR)
// or it was not locked (ERROR_NOT_LOCKED).
STDAPI_(BOOL) GlobalUnlock(HGLOBAL block);
STDAPI_(SIZE_T) GlobalSize(HGLOBAL block);
// Null on success, the handle when it is not live.
STDAPI_(HGLOBAL) GlobalFree(HGLOBAL block);

// ---------------------------------------------------------------------------------------
// Storage constants

#define STGM_DIRECT 0x00000000u
#define STGM_TRANSACTED 0x00010000u
#define STGM_SIMPLE 0x08000000u
#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
#define STGM_SHARE_DENY_NONE 0x00000040u
#define STGM_SHARE_DENY_READ 0x00000030u
#define STGM_SHARE_DENY_WRITE 0x00000020u
#define STGM_SHARE_EXCLUSIVE 0x00000010u
#define STGM_PRIORITY 0x00040000u
#define STGM_DELETEONRELEASE 0x04000000u
#define STGM_NOSCRATCH 0x00100000u
#define STGM_CREATE 0x00001000u
#define STGM_CONVERT 0x00020000u
#define STGM_FAILIFTHERE 0x00000000u

#define STG_E_INVALIDFUNCTION QV_HR(0x80030001u)
#define STG_E_FILENOTFOUND QV_HR(0x80030002u)
#define STG_E_PATHNOTFOUND QV_HR(0x80030003u)
#define STG_E_ACCESSDENIED QV_HR(0x80030005u)
#define STG_E_INVALIDHANDLE QV_HR(0x80030006u)
#define STG_E_INSUFFICIENTMEMORY QV_HR(0x80030008u)
#define STG_E_INVALIDPOINTER QV_HR(0x80030009u)
#define STG_E_NOMOREFILES QV_HR(0x80030012u)
#define STG_E_SEEKERROR QV_HR(0x80030019u)
#define STG_E_WRITEFAULT QV_HR(0x8003001Du)
#define STG_E_READFAULT QV_HR(0x8003001Eu)
#define STG_E_FILEALREADYEXISTS QV_HR(0x80030050u)
#define STG_E_INVALIDPARAMETER QV_HR(0x80030057u)
#define STG_E_MEDIUMFULL QV_HR(0x80030070u)
#define STG_E_INVALIDHEADER QV_HR(0x800300FBu)
#define STG_E_INVALIDNAME QV_HR(0x800300FCu)
#define STG_E_UNIMPLEMENTEDFUNCTION QV_HR(0x800300FEu)
#define STG_E_INVALIDFLAG QV_HR(0x800300FFu)
#define STG_E_REVERTED QV_HR(0x80030102u)

typedef enum tagSTGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 } STGTY;
typedef enum tagSTREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 } STREAM_SEEK;
typedef enum tagSTATFLAG { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 } STATFLAG;
typedef enum tagSTGC {
    STGC_DEFAULT = 0,
    STGC_OVERWRITE = 1,
    STGC_ONLYIFCURRENT = 2,
    STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
    STGC_CONSOLIDATE = 8,
} STGC;
typedef enum tagLOCKTYPE { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 } LOCKTYPE;

// One element's description. With STATFLAG_DEFAULT the name is in task memory and the
// caller frees it with CoTaskMemFree.
typedef struct tagSTATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

typedef LPOLESTR* SNB;

// ---------------------------------------------------------------------------------------
// Interfaces

struct ISequentialStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) = 0;

protected:
    ~ISequentialStream() = default;
};
QV_INTERFACE_IID(ISequentialStream, 0x0C733A30, 0x2A1C, 0x11CE, 0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D)

struct IStream : ISequentialStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                             ULARGE_INTEGER* written) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** out) = 0;

protected:
    ~IStream() = default;
};
typedef IStream* LPSTREAM;
QV_INTERFACE_PARENT(IStream, ISequentialStream)
QV_INTERFACE_IID(IStream, 0x0000000C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct ILockBytes : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER offset, const void* buffer, ULONG count,
                                              ULONG* written) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    ~ILockBytes() = default;
};
typedef ILockBytes* LPLOCKBYTES;
QV_INTERFACE_IID(ILockBytes, 0x0000000A, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IEnumSTATSTG : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, STATSTG* items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** out) = 0;

protected:
    ~IEnumSTATSTG() = default;
};
QV_INTERFACE_IID(IEnumSTATSTG, 0x0000000D, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IStorage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                                   IStream** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2,
                                                 IStream** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateStorage(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                                    IStorage** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenStorage(LPCOLESTR name, IStorage* priority, DWORD mode, SNB exclude,
                                                  DWORD reserved, IStorage** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(DWORD exclude_count, const IID* exclude_iids, SNB exclude_names,
                                             IStorage* target) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveElementTo(LPCOLESTR name, IStorage* target, LPCOLESTR new_name,
                                                    DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                                   IEnumSTATSTG** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE DestroyElement(LPCOLESTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameElement(LPCOLESTR old_name, LPCOLESTR new_name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetElementTimes(LPCOLESTR name, const FILETIME* created,
                                                      const FILETIME* accessed, const FILETIME* modified) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    ~IStorage() = default;
};
typedef IStorage* LPSTORAGE;
QV_INTERFACE_IID(IStorage, 0x0000000B, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

// ---------------------------------------------------------------------------------------
// Objects over global memory

// A stream over `block` (a new empty moveable block when null), its size the block's size;
// with `delete_on_release` the block is freed with the last stream on it.
STDAPI CreateStreamOnHGlobal(HGLOBAL block, BOOL delete_on_release, LPSTREAM* out);
// The block under a stream made by CreateStreamOnHGlobal; E_INVALIDARG for other streams.
STDAPI GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* out);
STDAPI CreateILockBytesOnHGlobal(HGLOBAL block, BOOL delete_on_release, LPLOCKBYTES* out);
STDAPI GetHGlobalFromILockBytes(LPLOCKBYTES bytes, HGLOBAL* out);

// A new storage in `bytes`. Without STGM_CREATE, lock bytes that already hold data answer
// STG_E_FILEALREADYEXISTS.
STDAPI StgCreateDocfileOnILockBytes(ILockBytes* bytes, DWORD mode, DWORD reserved, IStorage** out);
// The storage held in `bytes`; STG_E_INVALIDHEADER when they hold none or a damaged one.
STDAPI StgOpenStorageOnILockBytes(ILockBytes* bytes, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                                  IStorage** out);
// The class identifier a storage was marked with (CLSID_NULL when none).
STDAPI ReadClassStg(IStorage* storage, CLSID* out);
STDAPI WriteClassStg(IStorage* storage, REFCLSID clsid);
