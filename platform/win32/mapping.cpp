/*
 * Implements memory-backed file mappings. Unnamed mappings use an anonymous memfd sized with
 * ftruncate; named ones use a SharedFile that owns the descriptor and whose size wins over the
 * requested one. CreateFileMappingA and OpenFileMappingA check their arguments, then hand a
 * factory to create_named_object or open_named_object. MapViewOfFile mmaps the mapping's
 * descriptor and records each view's length in one process-wide table. UnmapViewOfFile looks that
 * length up to munmap the view, and mapped_views counts the entries.
 */
#include "win32/mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "win32/sync_internal.h"

namespace plat {
namespace {

constexpr std::uint64_t kViewAlignment = 65536;
constexpr const char* kMappingSuffix = ".mapping";

class MappingObject : public HandleObject {
public:
    MappingObject(int fd, std::uint64_t size, bool writable, std::unique_ptr<SharedFile> file)
        : fd_(fd), size_(size), writable_(writable), file_(std::move(file)) {}
    ~MappingObject() override {
        // Only an unnamed mapping closes its descriptor here; a named one leaves it to file_.
        if (!file_ && fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    bool writable() const { return writable_; }

private:
    int fd_;
    std::uint64_t size_;
    bool writable_;
    std::unique_ptr<SharedFile> file_;  // a named mapping's file, which owns the descriptor
};

bool is_mapping(const HandleObject& o) { return dynamic_cast<const MappingObject*>(&o) != nullptr; }

struct Views {
    std::mutex m;
    // Keyed by the address mmap returned, holding the length that was mapped, which munmap needs
    // again.
    std::map<const void*, std::size_t> sizes;
};

Views& views() {
    static Views* v = new Views;  // never destroyed: views may be unmapped late
    return *v;
}

std::shared_ptr<HandleObject> named_mapping(LPCSTR name, bool create, std::uint64_t size, bool writable,
                                            DWORD& status) {
    auto file = std::make_unique<SharedFile>();
    bool existed = false;
    status = file->open(name, kMappingSuffix, create, size, {}, existed);
    if (status != ERROR_SUCCESS) return nullptr;
    // A mapping file with no bytes cannot back a view, so it is refused rather than returned.
    if (file->size() == 0) {
        status = ERROR_INVALID_DATA;
        return nullptr;
    }
    // The object is still returned alongside this status, and it carries the existing file's size,
    // not the one asked for.
    if (existed) status = ERROR_ALREADY_EXISTS;
    int fd = file->fd();
    std::uint64_t have = file->size();
    return std::make_shared<MappingObject>(fd, have, writable, std::move(file));
}

}  // namespace

std::size_t mapped_views() {
    std::lock_guard<std::mutex> g(views().m);
    return views().sizes.size();
}

}  // namespace plat

using namespace plat;

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCSTR name) {
    // For example, high 1 and low 0x10 give 0x100000010.
    std::uint64_t size = (static_cast<std::uint64_t>(maximum_size_high) << 32) | maximum_size_low;
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Only the low byte, the page protection, is compared, so modifier bits above it are ignored.
    if ((protect & 0xFF) != PAGE_READWRITE && (protect & 0xFF) != PAGE_READONLY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The upper bound keeps the later off_t cast for ftruncate exact.
    if (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool writable = (protect & 0xFF) == PAGE_READWRITE;
    return create_named_object(name, is_mapping, [&](DWORD& status) -> std::shared_ptr<HandleObject> {
        if (name && *name) return named_mapping(name, true, size, writable, status);
        int fd = ::memfd_create("qv-mapping", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0) ::close(fd);
            status = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return std::make_shared<MappingObject>(fd, size, writable, nullptr);
    });
}

HANDLE OpenFileMappingA(DWORD access, BOOL, LPCSTR name) {
    bool writable = (access & FILE_MAP_WRITE) != 0;
    return open_named_object(name, is_mapping,
                             [&](DWORD& status) { return named_mapping(name, false, 0, writable, status); });
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
    auto object = handles().lookup<MappingObject>(mapping);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
    // Comparing bytes with size - offset, once offset < size is known, cannot overflow. With a
    // size of 131072 and an offset of 65536, a request for 65537 bytes is refused.
    if (offset % kViewAlignment != 0 || offset >= object->size() || bytes > object->size() - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool write = (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0;
    // FILE_MAP_COPY passes even on a read-only mapping, because its MAP_PRIVATE writes land in
    // private pages.
    if (write && !object->writable() && !(access & FILE_MAP_COPY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // With a size of 131072, an offset of 65536 and bytes 0, the view is 65536 bytes long.
    std::size_t length = bytes ? bytes : static_cast<std::size_t>(object->size() - offset);
    int prot = PROT_READ | (write ? PROT_WRITE : 0);
    int flags = (access & FILE_MAP_COPY) ? MAP_PRIVATE : MAP_SHARED;
    void* p = ::mmap(nullptr, length, prot, flags, object->fd(), static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(views().m);
    views().sizes[p] = length;
    return p;
}

BOOL UnmapViewOfFile(LPCVOID address) {
    std::size_t length = 0;
    {
        std::lock_guard<std::mutex> g(views().m);
        auto it = views().sizes.find(address);
        if (it == views().sizes.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = it->second;
        // Erasing under the lock makes a second unmap of the same address fail; munmap then runs
        // outside the lock.
        views().sizes.erase(it);
    }
    ::munmap(const_cast<void*>(address), length);
    return TRUE;
}
