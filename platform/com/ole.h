// Data transfer (formats, media, data objects) and the persistence interfaces that
// objects implement and containers call.
#pragma once

#include "com/com.h"
#include "com/storage.h"

// ---------------------------------------------------------------------------------------
// Data transfer

typedef enum tagTYMED {
    // Each medium kind is a separate bit. A FORMATETC's tymed can therefore offer or accept
    // several media at once, e.g. TYMED_HGLOBAL | TYMED_ISTREAM is 5. A STGMEDIUM's tymed names
    // the one medium actually filled in.
    TYMED_NULL = 0,
    TYMED_HGLOBAL = 1,
    TYMED_FILE = 2,
    TYMED_ISTREAM = 4,
    TYMED_ISTORAGE = 8,
    TYMED_GDI = 16,
    TYMED_MFPICT = 32,
    TYMED_ENHMF = 64,
} TYMED;

// Aspects are also separate bits, so a caller such as IViewObject::SetAdvise can ask for several
// in one DWORD.
typedef enum tagDVASPECT {
    DVASPECT_CONTENT = 1,
    DVASPECT_THUMBNAIL = 2,
    DVASPECT_ICON = 4,
    DVASPECT_DOCPRINT = 8,
} DVASPECT;

// These are the values IDataObject::EnumFormatEtc takes as its direction: the formats GetData can
// produce, or the formats SetData accepts.
typedef enum tagDATADIR { DATADIR_GET = 1, DATADIR_SET = 2 } DATADIR;

// A target device: sizes and offsets of its names, then the data they point into.
typedef struct tagDVTARGETDEVICE {
    // Counts the whole record, including the name bytes that follow the fixed fields. Copying a
    // target device therefore means copying tdSize bytes, not sizeof(DVTARGETDEVICE).
    DWORD tdSize;
    // Each offset is measured from the start of the record and points into the bytes beginning at
    // tdData.
    WORD tdDriverNameOffset;
    WORD tdDeviceNameOffset;
    WORD tdPortNameOffset;
    WORD tdExtDevmodeOffset;
    // Declared with one element, but the record's real length is tdSize, so tdData runs past the
    // end of the struct.
    BYTE tdData[1];
} DVTARGETDEVICE;

typedef struct tagFORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;  // task memory, owned by whoever holds the FORMATETC
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
} FORMATETC, *LPFORMATETC;

// The GDI kinds of medium carry a handle in `hGdi`.
typedef struct tagSTGMEDIUM {
    // Selects which member of the union below is valid. Only that member may be read, and
    // ReleaseStgMedium frees according to it.
    DWORD tymed;
    union {
        HANDLE hGdi;
        HGLOBAL hGlobal;
        LPOLESTR lpszFileName;
        IStream* pstm;
        IStorage* pstg;
    };
    IUnknown* pUnkForRelease;
} STGMEDIUM, *LPSTGMEDIUM;

// Frees what the medium holds (or releases pUnkForRelease instead when it is set) and
// leaves it TYMED_NULL. A TYMED_FILE medium's name is freed; the file is left alone.
STDAPI_(void) ReleaseStgMedium(LPSTGMEDIUM medium);

struct IEnumFORMATETC : IUnknown {
    // Fills up to count entries and reports how many through fetched. Each returned ptd is task
    // memory that the receiver must free.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** out) = 0;

protected:
    // The destructor is protected and non-virtual, so an interface pointer cannot be deleted
    // directly. Lifetime goes only through Release, as Object's self-deleting Release does.
    ~IEnumFORMATETC() = default;
};
// Binds the interface to its identifier, which QueryInterface compares requests against.
QV_INTERFACE_IID(IEnumFORMATETC, 0x00000103, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

// An enumerator over a copy of `count` formats (target devices copied too).
STDAPI CreateFormatEnumerator(UINT count, FORMATETC* formats, IEnumFORMATETC** out);

// Only pointers to these types appear in IDataObject. IAdviseSink is defined with the control
// interfaces.
struct IAdviseSink;
struct IEnumSTATDATA;

struct IDataObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    // When release is TRUE, the callee takes ownership of the medium and frees it. When it is
    // FALSE, the caller keeps it.
    virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
    // The connection value returned here is the token later passed to DUnadvise.
    virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                                              DWORD* connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** out) = 0;

protected:
    ~IDataObject() = default;
};
typedef IDataObject* LPDATAOBJECT;
QV_INTERFACE_IID(IDataObject, 0x0000010E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

// ---------------------------------------------------------------------------------------
// Persistence

struct IPersist : IUnknown {
    // Reports the class identifier that the saved data belongs to, so a container can recreate the
    // right class before loading.
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) = 0;

protected:
    ~IPersist() = default;
};
QV_INTERFACE_IID(IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IPersistStream : IPersist {
    // IPersistStream and IPersistStreamInit repeat these four methods instead of deriving from
    // each other. An object must list each interface it supports. Both declare IPersist as parent,
    // so Object's QueryInterface also answers IPersist.
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
    // When clear_dirty is TRUE, IsDirty reports clean after a successful save.
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) = 0;
    // An upper bound on the bytes Save would write, letting a caller size a stream ahead.
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;

protected:
    ~IPersistStream() = default;
};
QV_INTERFACE_IID(IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IPersistStreamInit : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
    // Starts the object with fresh state in place of Load. One of the two is expected before the
    // object is used.
    virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};
QV_INTERFACE_IID(IPersistStreamInit, 0x7FD52380, 0x4E07, 0x101B, 0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13)

struct IPersistStorage : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStorage* storage) = 0;
    // same_as_load tells the object that the storage is the one it was loaded from, so it may
    // write only changes.
    virtual HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL same_as_load) = 0;
    // Ends the period after Save during which the object must not write. A non-null storage
    // replaces the one the object holds.
    virtual HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* storage) = 0;
    // Asks the object to release every reference to its storage until SaveCompleted hands one
    // back.
    virtual HRESULT STDMETHODCALLTYPE HandsOffStorage() = 0;

protected:
    ~IPersistStorage() = default;
};
QV_INTERFACE_IID(IPersistStorage, 0x0000010A, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

QV_INTERFACE_PARENT(IPersistStream, IPersist)
QV_INTERFACE_PARENT(IPersistStreamInit, IPersist)
QV_INTERFACE_PARENT(IPersistStorage, IPersist)
