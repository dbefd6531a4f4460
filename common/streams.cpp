// The byte streams over memory, the registry, files, lock-bytes objects and nothing.
#include "common/qvstream.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kernel/devio.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace {

// Seek offsets are held to the signed 32-bit range and stream sizes to the unsigned 32-bit range,
// even though the interface carries 64-bit values.
constexpr std::int64_t kStreamMaxOffset = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kStreamMinOffset = std::numeric_limits<std::int32_t>::min();
constexpr std::uint64_t kStreamMaxSize = std::numeric_limits<std::uint32_t>::max();

bool stream_offset_fits(LARGE_INTEGER offset) {
    return offset.QuadPart >= kStreamMinOffset && offset.QuadPart <= kStreamMaxOffset;
}

// Output counts and positions are optional; a null pointer means the caller doesn't want one.
void report_count(ULONG* out, ULONG n) {
    if (out) *out = n;
}

void report_position(ULARGE_INTEGER* out, std::uint64_t at) {
    if (out) out->QuadPart = at;
}

// The position a seek asks for, from the current position and the end; false for an
// origin that is none of the three or a position before the start. `end_subtracts`: an
// offset from the end counts back from it.
bool seek_target(std::int64_t offset, DWORD origin, std::int64_t current, std::int64_t end, bool end_subtracts,
                 std::int64_t& target) {
    // Origins 0, 1 and 2 are the IStream seek origins: from the start, from the current position,
    // from the end. With end_subtracts set, end 100 and offset 10 give 90, while offset -10 gives
    // 110.
    switch (origin) {
        case 0:
            target = offset;
            break;
        case 1:
            target = current + offset;
            break;
        case 2:
            target = end_subtracts ? end - offset : end + offset;
            break;
        default:
            return false;
    }
    // A target past the end passes here; each caller decides whether to clamp it.
    return target >= 0;
}

}  // namespace

// ---------------------------------------------------------------- memory

bool CqvMemoryStream::Resize(std::size_t capacity) {
    // The position is kept as an index because the block may move. A shrink below it puts the
    // position at the new end.
    std::size_t old = Capacity();
    std::size_t at = Position();
    std::uint8_t* fresh = nullptr;
    if (global_) {
        HGLOBAL h;
        if (hglobal_) {
            // The block is unlocked so that GlobalReAlloc may move it.
            GlobalUnlock(hglobal_);
            h = GlobalReAlloc(hglobal_, capacity, GMEM_MOVEABLE);
            if (!h) {
                start_ = static_cast<std::uint8_t*>(GlobalLock(hglobal_));  // the block as it was
                return false;
            }
        } else {
            h = GlobalAlloc(GMEM_MOVEABLE, capacity);
            if (!h) return false;
        }
        hglobal_ = h;
        fresh = static_cast<std::uint8_t*>(GlobalLock(h));
    } else {
        // When this refuses, the resize fails and the buffer is left as it was.
        if (!plat::com::allocation_allowed()) return false;
        // On failure realloc keeps the old block, so start_ stays valid.
        fresh = static_cast<std::uint8_t*>(std::realloc(start_, capacity));
        if (!fresh) return false;
    }
    // Bytes gained are zeroed, so reading past written data yields zeros.
    if (capacity > old) std::memset(fresh + old, 0, capacity - old);
    start_ = fresh;
    end_ = fresh + capacity;
    pos_ = fresh + std::min(at, capacity);
    return true;
}

// The count is cleared first so that an early return never leaves a stale value.
HRESULT CqvMemoryStream::Read(void* buffer, ULONG count, ULONG* read) {
    report_count(read, 0);
    // A read is bounded by the capacity, not by what was written. With capacity 100, position 90
    // and count 20, n is 10 and the result is STG_E_NOMOREFILES.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(count, static_cast<std::size_t>(end_ - pos_)));
    // A null buffer is an error only when bytes would actually be copied.
    if (n && !buffer) return STG_E_INVALIDPOINTER;
    if (n) std::memcpy(buffer, pos_, n);
    pos_ += n;
    report_count(read, n);
    return n == count ? S_OK : STG_E_NOMOREFILES;
}

HRESULT CqvMemoryStream::Write(const void* buffer, ULONG count, ULONG* written) {
    report_count(written, 0);
    if (count && !buffer) return STG_E_INVALIDPOINTER;
    // The sum is taken in 64 bits, so position plus count cannot wrap.
    std::uint64_t needed = static_cast<std::uint64_t>(Position()) + count;
    if (needed > Capacity()) {
        if (needed > kStreamMaxSize) return E_FAIL;
        // Growth starts at 64 bytes and doubles. With capacity 64, position 60 and count 200,
        // needed is 260, and the capacity goes 128, 256, 512.
        std::uint64_t capacity = Capacity() ? 2 * static_cast<std::uint64_t>(Capacity()) : 64;
        while (capacity < needed) capacity *= 2;
        // The cap is still at least `needed`, because larger requests were already refused.
        capacity = std::min<std::uint64_t>(capacity, kStreamMaxSize);
        if (!Resize(static_cast<std::size_t>(capacity))) return E_FAIL;
    }
    if (count) std::memcpy(pos_, buffer, count);
    pos_ += count;
    report_count(written, count);
    return S_OK;
}

HRESULT CqvMemoryStream::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) {
    std::int64_t target = 0;
    // Offsets from the end count back from the capacity, so origin 2 with offset 10 lands 10 bytes
    // before it. A target past the capacity is clamped to the capacity.
    if (!stream_offset_fits(offset) ||
        !seek_target(offset.QuadPart, origin, static_cast<std::int64_t>(Position()),
                     static_cast<std::int64_t>(Capacity()), true, target))
        return STG_E_INVALIDFUNCTION;
    pos_ = start_ + std::min<std::uint64_t>(static_cast<std::uint64_t>(target), Capacity());
    report_position(position, Position());
    return S_OK;
}

HRESULT CqvMemoryStream::SetSize(ULARGE_INTEGER size) {
    if (size.QuadPart > kStreamMaxSize) return STG_E_INVALIDFUNCTION;
    // Size 0 releases the block entirely instead of resizing to nothing.
    if (size.QuadPart == 0) {
        FreeBuffer();
        return S_OK;
    }
    return Resize(static_cast<std::size_t>(size.QuadPart)) ? S_OK : E_FAIL;
}

// The block is adopted: FreeBuffer later passes it to free, so it must come from the malloc
// family. A size of -1 asks the allocator for the block's usable size. The position starts at the
// beginning.
void CqvMemoryStream::AttachBuffer(void* memory, std::size_t size) {
    FreeBuffer();
    global_ = false;
    if (!memory) return;
    if (size == static_cast<std::size_t>(-1)) size = malloc_usable_size(memory);
    start_ = pos_ = static_cast<std::uint8_t*>(memory);
    end_ = start_ + size;
}

// The block stays locked while attached. A block that fails to lock is not adopted, and the stream
// stays empty.
void CqvMemoryStream::AttachGlobal(HGLOBAL block) {
    FreeBuffer();
    global_ = true;
    if (!block) return;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    if (!p) return;
    hglobal_ = block;
    start_ = pos_ = p;
    // GlobalSize may report more than was requested when the block was allocated.
    end_ = p + GlobalSize(block);
}

// The caller becomes the owner of the heap block. In global mode this returns null and leaves the
// block attached.
void* CqvMemoryStream::DetachBuffer() {
    if (global_) return nullptr;
    void* p = start_;
    start_ = end_ = pos_ = nullptr;
    return p;
}

// The handle goes back unlocked, and the caller becomes responsible for freeing it.
HGLOBAL CqvMemoryStream::DetachGlobal() {
    if (!global_ || !hglobal_) return nullptr;
    HGLOBAL h = hglobal_;
    GlobalUnlock(h);
    hglobal_ = nullptr;
    start_ = end_ = pos_ = nullptr;
    return h;
}

// The mode flag survives, so the next growth uses the same kind of memory.
void CqvMemoryStream::FreeBuffer() {
    if (global_) {
        if (hglobal_) {
            GlobalUnlock(hglobal_);
            GlobalFree(hglobal_);
        }
        hglobal_ = nullptr;
    } else {
        std::free(start_);
    }
    start_ = end_ = pos_ = nullptr;
}

// ---------------------------------------------------------------- registry

namespace {

// Every subkey lives under one fixed path in the current user's Software key.
std::string quorvane_user_key(const std::string& subkey) { return "Software\\Quorvane\\" + subkey; }

}  // namespace

CqvRegistryStream::~CqvRegistryStream() {
    // Only a stream that saw a Write stores anything, and it stores even when that write failed.
    if (written_) Save();
    FreeBuffer();
}

HRESULT CqvRegistryStream::Write(const void* buffer, ULONG count, ULONG* written) {
    written_ = true;
    HRESULT hr = CqvMemoryStream::Write(buffer, count, written);
    // furthest_ records the furthest byte written, so Save stores what was written and not the
    // doubled capacity. Ten bytes written into an empty stream give capacity 64 and a stored
    // length of 10.
    if (SUCCEEDED(hr)) furthest_ = std::max(furthest_, Position());
    return hr;
}

void CqvRegistryStream::Open(const char* subkey, const char* value_name) {
    // The names are kept even when the key is missing, so a later Save can create the key.
    subkey_ = subkey ? subkey : "";
    value_ = value_name ? value_name : "";
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, quorvane_user_key(subkey_).c_str(), &key) != ERROR_SUCCESS) return;
    DWORD type = 0, size = 0;
    // The first query asks only for the size. Only a non-empty REG_BINARY value is loaded;
    // anything else leaves the stream empty.
    if (RegQueryValueExA(key, value_.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY &&
        size > 0) {
        void* block = std::malloc(size);
        DWORD got = size;
        if (block && RegQueryValueExA(key, value_.c_str(), nullptr, &type, static_cast<BYTE*>(block), &got) ==
                         ERROR_SUCCESS &&
            type == REG_BINARY && got <= size) {
            // `got` is the length actually returned. The block passes to the stream, which later
            // frees it with free.
            AttachBuffer(block, got);
        } else {
            std::free(block);
        }
    }
    RegCloseKey(key);
}

void CqvRegistryStream::Save() {
    HKEY key = nullptr;
    // The key is opened or created. If that fails, the save is silently dropped.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, quorvane_user_key(subkey_).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // The stored length is capped by the capacity, which SetSize can shrink below furthest_.
    DWORD length = static_cast<DWORD>(std::min(furthest_, Capacity()));
    RegSetValueExA(key, value_.c_str(), 0, REG_BINARY, start_, length);
    RegCloseKey(key);
}

// ---------------------------------------------------------------- file

CqvFileStream::~CqvFileStream() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool CqvFileStream::Open(const char* path, bool create, bool read, bool write, LPSECURITY_ATTRIBUTES security) {
    // Any previous handle is closed first.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    path_ = path ? path : "";
    readable_ = read;
    writable_ = write;
    // With create set, the file is truncated or made. A writable stream opens the file or makes
    // it. A read-only stream needs an existing file.
    DWORD creation = create ? CREATE_ALWAYS : write ? OPEN_ALWAYS : OPEN_EXISTING;
    DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
    // Share mode 0 keeps other openers out while the handle lives.
    handle_ = CreateFileA(path_.c_str(), access, 0, security, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
}

HRESULT CqvFileStream::Read(void* buffer, ULONG count, ULONG* read) {
    report_count(read, 0);
    // Access is judged from the flags given to Open, not from the handle.
    if (!readable_) return E_ACCESSDENIED;
    DWORD n = 0;
    if (!ReadFile(handle_, buffer, count, &n, nullptr)) return HRESULT_FROM_WIN32(GetLastError());
    report_count(read, n);
    // A short read at end of file reports the bytes it got and returns STG_E_NOMOREFILES.
    return n == count ? S_OK : STG_E_NOMOREFILES;
}

HRESULT CqvFileStream::Write(const void* buffer, ULONG count, ULONG* written) {
    report_count(written, 0);
    if (!writable_) return E_ACCESSDENIED;
    DWORD n = 0;
    BOOL ok = WriteFile(handle_, buffer, count, &n, nullptr);
    // A partial write still reports its count but returns E_FAIL.
    report_count(written, n);
    return ok && n == count ? S_OK : E_FAIL;
}

HRESULT CqvFileStream::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) {
    if (!stream_offset_fits(offset)) return STG_E_INVALIDFUNCTION;
    // An unknown origin reports position 0, not the current one.
    if (origin > 2) {  // moves nothing
        report_position(position, 0);
        return S_OK;
    }
    // Origins 0 to 2 pass straight through as the file-pointer move method. Only the low 32 bits
    // are needed because the offset has already been checked to fit.
    DWORD at = SetFilePointer(handle_, static_cast<LONG>(offset.QuadPart), nullptr, origin);
    // INVALID_SET_FILE_POINTER can also be a real position, so the last error tells the two apart.
    if (at == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return STG_E_INVALIDFUNCTION;
    report_position(position, at);
    return S_OK;
}

HRESULT CqvFileStream::SetSize(ULARGE_INTEGER size) {
    if (!writable_) return E_ACCESSDENIED;
    if (size.QuadPart > kStreamMaxSize) return STG_E_INVALIDFUNCTION;
    // Only size 0 acts: the file is reopened with create set, which truncates it. Any other size
    // succeeds without touching the file.
    if (size.QuadPart != 0) return S_OK;
    // The path is copied so the pointer handed to Open doesn't point into path_, which Open
    // reassigns.
    std::string path = path_;
    // Open closes the current handle first, so a failed reopen leaves the stream with no file.
    if (Open(path.c_str(), true, readable_, writable_)) return S_OK;
    DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT CqvFileStream::Flush() {
    // The flush result is ignored, and the call always reports success.
    FlushFileBuffers(handle_);
    return S_OK;
}

// ---------------------------------------------------------------- lock bytes

void CqvLockBytesStream::SetLockBytes(ILockBytes* bytes) {
    // Taking the new reference before dropping the old one keeps a repeated object alive.
    if (bytes) bytes->AddRef();
    if (bytes_) bytes_->Release();
    bytes_ = bytes;
}

CqvLockBytesStream::~CqvLockBytesStream() {
    if (!bytes_) return;
    // Pending data is flushed before the reference is dropped.
    bytes_->Flush();
    bytes_->Release();
}

HRESULT CqvLockBytesStream::Read(void* buffer, ULONG count, ULONG* read) {
    report_count(read, 0);
    if (!bytes_) return E_FAIL;
    // Positions stay within 32 bits; a transfer that would pass that limit is refused.
    if (static_cast<std::uint64_t>(pos_) + count > kStreamMaxSize) return STG_E_INVALIDFUNCTION;
    ULARGE_INTEGER at;
    at.QuadPart = pos_;
    ULONG n = 0;
    HRESULT hr = bytes_->ReadAt(at, buffer, count, &n);
    if (FAILED(hr)) return hr;
    // The count is clamped in case the object reports more than was asked.
    n = std::min(n, count);
    pos_ += n;
    // high_ is the furthest position reached, and it serves as the end for seeks.
    high_ = std::max(high_, pos_);
    report_count(read, n);
    return n == count ? S_OK : STG_E_NOMOREFILES;
}

HRESULT CqvLockBytesStream::Write(const void* buffer, ULONG count, ULONG* written) {
    report_count(written, 0);
    if (!bytes_) return E_FAIL;
    if (static_cast<std::uint64_t>(pos_) + count > kStreamMaxSize) return STG_E_INVALIDFUNCTION;
    ULARGE_INTEGER at;
    at.QuadPart = pos_;
    ULONG n = 0;
    HRESULT hr = bytes_->WriteAt(at, buffer, count, &n);
    if (FAILED(hr)) return hr;
    n = std::min(n, count);
    pos_ += n;
    high_ = std::max(high_, pos_);
    report_count(written, n);
    return n == count ? S_OK : E_FAIL;
}

HRESULT CqvLockBytesStream::Seek(LARGE_INTEGER offset, DWORD origin, ULARGE_INTEGER* position) {
    std::int64_t target = 0;
    if (!stream_offset_fits(offset) || !seek_target(offset.QuadPart, origin, pos_, high_, true, target))
        return STG_E_INVALIDFUNCTION;
    // Seeks are clamped to high_. With high_ 100, origin 2 and offset 30 give 70; origin 0 with
    // offset 150 gives 100.
    pos_ = static_cast<std::uint32_t>(std::min<std::int64_t>(target, high_));
    report_position(position, pos_);
    return S_OK;
}

HRESULT CqvLockBytesStream::SetSize(ULARGE_INTEGER size) {
    if (size.QuadPart > kStreamMaxSize) return STG_E_INVALIDFUNCTION;
    if (!bytes_) return E_FAIL;
    HRESULT hr = bytes_->SetSize(size);
    if (SUCCEEDED(hr)) {
        // A successful resize moves the end, and the position is pulled inside it.
        high_ = static_cast<std::uint32_t>(size.QuadPart);
        pos_ = std::min(pos_, high_);
    }
    return hr;
}

HRESULT CqvLockBytesStream::Flush() {
    if (bytes_) bytes_->Flush();
    return S_OK;
}

// ---------------------------------------------------------------- null

HRESULT CqvNULLStream::Read(void*, ULONG, ULONG* read) {
    // Reads always fail and yield nothing, writes claim every byte, and seeks report position 0.
    report_count(read, 0);
    return E_FAIL;
}

HRESULT CqvNULLStream::Write(const void*, ULONG count, ULONG* written) {
    report_count(written, count);
    return S_OK;
}

HRESULT CqvNULLStream::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* position) {
    report_position(position, 0);
    return S_OK;
}

// ---------------------------------------------------------------- factories

namespace {

// A new stream with one reference, or null when memory runs out.
template <class T>
T* new_stream() {
    // CreateInstance returns an object with no references; the AddRef gives the caller the one it
    // must release.
    ATL::CComObject<T>* p = nullptr;
    if (FAILED(ATL::CComObject<T>::CreateInstance(&p))) return nullptr;
    p->AddRef();
    return p;
}

}  // namespace

CqvMemoryStream* CreateMemoryStream(bool use_global) {
    CqvMemoryStream* s = new_stream<CqvMemoryStream>();
    // `use_global` selects movable global memory instead of the heap.
    if (s) s->UseGlobalMemory(use_global);
    return s;
}

CqvMemoryStream* CreateMemoryStream() { return CreateMemoryStream(false); }

CqvRegistryStream* CreateRegistryStream(const char* subkey, const char* value_name) {
    CqvRegistryStream* s = new_stream<CqvRegistryStream>();
    // The stream is returned even when Open found no value; it then starts empty.
    if (s) s->Open(subkey, value_name);
    return s;
}

CqvFileStream* CreateFileStream(const char* path, LPSECURITY_ATTRIBUTES security, bool create, bool read, bool write) {
    CqvFileStream* s = new_stream<CqvFileStream>();
    // A file that fails to open costs the new stream, and the caller gets null.
    if (s && !s->Open(path, create, read, write, security)) {
        s->Release();
        return nullptr;
    }
    return s;
}

CqvFileStream* CreateFileStream(const char* path, bool create, bool read, bool write) {
    return CreateFileStream(path, nullptr, create, read, write);
}

CqvLockBytesStream* CreateLockBytesStream(ILockBytes* bytes) {
    CqvLockBytesStream* s = new_stream<CqvLockBytesStream>();
    // A null lock-bytes object gives a stream whose transfers fail with E_FAIL.
    if (s) s->SetLockBytes(bytes);
    return s;
}

CqvNULLStream* CreateNULLStream() { return new_stream<CqvNULLStream>(); }
