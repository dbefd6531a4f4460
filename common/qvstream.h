// Byte streams: IqvStream and its five implementations, over memory, a binary value of the
// current user's registry, a file, an OLE lock-bytes object, and nothing at all.
//
// Each implementation is a COM object of the multi-threaded ATL model (interlocked
// reference count, IqvStream the one entry of its interface map) made by its factory with
// one reference. Offsets and sizes are 32-bit: a seek offset that
// does not fit a signed 32-bit value, a size that does not fit an unsigned one, or a seek
// to a position before the start answers STG_E_INVALIDFUNCTION and moves nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "com/atl/atlcom.h"
#include "com/storage.h"

struct IqvStream : IUnknown {
    // S_OK when every byte was read, STG_E_NOMOREFILES when fewer.
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) = 0;
    // Origin 0 from the start, 1 from the current position, 2 from the end.
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;

protected:
    ~IqvStream() = default;
};
QV_INTERFACE_IID(IqvStream, 0xB623A19F, 0xD1BE, 0x42EA, 0x9E, 0xD8, 0x97, 0xBC, 0xF9, 0x74, 0x4A, 0x4E)

// The object root every stream class stands on; CComObject supplies IUnknown.
class CqvStreamRoot : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IqvStream {
public:
    virtual ~CqvStreamRoot() = default;

    BEGIN_COM_MAP(CqvStreamRoot)
    COM_INTERFACE_ENTRY(IqvStream)
    END_COM_MAP()
};

// A growable block of memory: malloc memory, or an HGLOBAL in global-memory mode. Reads
// stop at the end of the capacity, not at the end of what was written; memory added by
// growth is zeroed.
class CqvMemoryStream : public CqvStreamRoot {
public:
    CqvMemoryStream() = default;
    ~CqvMemoryStream() override { FreeBuffer(); }
    // Chooses global memory (an HGLOBAL) or malloc memory; the buffer is freed first.
    void UseGlobalMemory(bool use_global) {
        FreeBuffer();
        global_ = use_global;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
    // From the end, the offset is subtracted from the end of the capacity; a position
    // beyond the end is set to the end.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }

    // Takes ownership of malloc memory; size (size_t)-1 means the block's allocated size.
    void AttachBuffer(void* memory, std::size_t size);
    void AttachGlobal(HGLOBAL block);
    // The malloc buffer (null in global-memory mode); the stream becomes empty.
    void* DetachBuffer();
    // The unlocked HGLOBAL (null in malloc mode); the stream becomes empty.
    HGLOBAL DetachGlobal();
    void FreeBuffer();

    std::size_t Capacity() const { return static_cast<std::size_t>(end_ - start_); }
    std::size_t Position() const { return static_cast<std::size_t>(pos_ - start_); }
    const std::uint8_t* Data() const { return start_; }

protected:
    // Reallocates to `capacity` bytes, zeroing what is added; false when memory runs out.
    bool Resize(std::size_t capacity);

    bool global_ = false;
    HGLOBAL hglobal_ = nullptr;
    std::uint8_t* start_ = nullptr;
    std::uint8_t* end_ = nullptr;
    std::uint8_t* pos_ = nullptr;
};

// One REG_BINARY value under HKEY_CURRENT_USER\Software\Quorvane\<subkey>, read when the
// stream opens and written back when it is destroyed, only if it was written to: the
// bytes from the start up to the furthest byte written.
class CqvRegistryStream : public CqvMemoryStream {
public:
    CqvRegistryStream() = default;
    ~CqvRegistryStream() override;

    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;

    // A missing value, one of another type or one that cannot be read leaves the stream
    // empty.
    void Open(const char* subkey, const char* value_name);
    // Errors while saving are ignored.
    void Save();

private:
    std::string subkey_;
    std::string value_;
    bool written_ = false;
    std::size_t furthest_ = 0;
};

class CqvFileStream : public CqvStreamRoot {
public:
    CqvFileStream() = default;
    ~CqvFileStream() override;

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
    // From the end, the offset is added to the file's size.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) override;
    // Only size 0 changes anything: the file is opened again, emptied.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE Flush() override;

    // With security attributes that cannot be applied the open fails: it is never tried
    // again without them.
    bool Open(const char* path, bool create, bool read, bool write, LPSECURITY_ATTRIBUTES security = nullptr);

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool readable_ = false;
    bool writable_ = false;
};

// Over an ILockBytes, with a position and a high-water size (the furthest position reached
// by reading, writing or SetSize) from which seeks from the end count back.
class CqvLockBytesStream : public CqvStreamRoot {
public:
    CqvLockBytesStream() = default;
    ~CqvLockBytesStream() override;
    // Holds a reference to `bytes` (once).
    void SetLockBytes(ILockBytes* bytes);

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
    HRESULT STDMETHODCALLTYPE Flush() override;

private:
    std::uint32_t pos_ = 0;
    std::uint32_t high_ = 0;
    ILockBytes* bytes_ = nullptr;
};

// Accepts every write, yields nothing: Read answers E_FAIL.
class CqvNULLStream : public CqvStreamRoot {
public:
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }
};

// Factories: the new stream with one reference, or null when it cannot be made.
CqvMemoryStream* CreateMemoryStream(bool use_global);
CqvMemoryStream* CreateMemoryStream();
CqvRegistryStream* CreateRegistryStream(const char* subkey, const char* value_name);
// Null when the file cannot be opened.
CqvFileStream* CreateFileStream(const char* path, bool create, bool read, bool write);
CqvFileStream* CreateFileStream(const char* path, LPSECURITY_ATTRIBUTES security, bool create, bool read, bool write);
CqvLockBytesStream* CreateLockBytesStream(ILockBytes* bytes);
CqvNULLStream* CreateNULLStream();
