// Files on paths behind HANDLEs, over POSIX descriptors.
#include "win32/files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

// A handle kind that owns one POSIX descriptor. The descriptor is closed when the last shared
// reference goes, so a ReadFile still holding the object from path_file_of keeps it open past
// CloseHandle. The readable and writable flags are fixed at open time and checked by each
// operation.
class PathFile : public plat::HandleObject {
public:
    PathFile(int fd, bool readable, bool writable) : fd(fd), readable(readable), writable(writable) {}
    ~PathFile() override { ::close(fd); }
    const int fd;
    const bool readable;
    const bool writable;
};

// Any errno not listed becomes ERROR_GEN_FAILURE. EISDIR counts as access denied, so opening a
// directory fails like a protected file.
DWORD error_of_errno(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOSPC:
            return ERROR_WRITE_FAULT;
        default:
            return ERROR_GEN_FAILURE;
    }
}

BOOL file_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Returns null both for unknown handles and for handles of another kind, because of the dynamic
// cast. Either case then reads as ERROR_INVALID_HANDLE.
std::shared_ptr<PathFile> path_file_of(HANDLE h) { return plat::handles().lookup<PathFile>(h); }

}  // namespace

namespace plat {

HANDLE open_path_file(const char* path, DWORD access, LPSECURITY_ATTRIBUTES security, DWORD creation) {
    if (!path || !*path || (security && security->nLength != sizeof(SECURITY_ATTRIBUTES))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // GENERIC_ALL grants both directions. An access mask of 0 opens a read-only descriptor that is
    // neither readable nor writable, so every read and write on it fails with ERROR_ACCESS_DENIED.
    bool readable = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool writable = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    int flags = O_CLOEXEC | (writable ? (readable ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (creation) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            // POSIX leaves O_TRUNC on a read-only descriptor unspecified, so truncation without
            // write access is refused.
            if (!writable) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // The umask filters 0666, and only for a file this call creates. For example, CREATE_NEW on an
    // existing file sets EEXIST, which is returned as ERROR_FILE_EXISTS.
    int fd = ::open(path, flags, 0666);
    if (fd < 0) {
        SetLastError(error_of_errno(errno));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handles().insert(std::make_shared<PathFile>(fd, readable, writable));
}

}  // namespace plat

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, struct _OVERLAPPED* overlapped) {
    // Zeroed first, so every early failure reports zero bytes.
    if (read) *read = 0;
    auto f = path_file_of(file);
    if (!f) return file_fail(ERROR_INVALID_HANDLE);
    // A null buffer with a count of 0 passes: the loop never runs and the call succeeds with 0.
    if (overlapped || (!buffer && count)) return file_fail(ERROR_INVALID_PARAMETER);
    if (!f->readable) return file_fail(ERROR_ACCESS_DENIED);
    DWORD done = 0;
    // read may return fewer bytes than asked, so the loop goes on until count is reached or end of
    // file. For example, count 100 with 60 bytes left gives 60, then 0, then success with *read =
    // 60. Any errno other than EINTR becomes ERROR_READ_FAULT, with the bytes already read still
    // reported.
    while (done < count) {
        ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (read) *read = done;
            return file_fail(ERROR_READ_FAULT);
        }
        if (n == 0) break;  // end of file: a short read that succeeds
        done += static_cast<DWORD>(n);
    }
    if (read) *read = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, struct _OVERLAPPED* overlapped) {
    if (written) *written = 0;
    auto f = path_file_of(file);
    if (!f) return file_fail(ERROR_INVALID_HANDLE);
    if (overlapped || (!buffer && count)) return file_fail(ERROR_INVALID_PARAMETER);
    if (!f->writable) return file_fail(ERROR_ACCESS_DENIED);
    DWORD done = 0;
    while (done < count) {
        ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero return makes no progress and is taken as a fault, which keeps the loop from
        // spinning.
        if (n <= 0) {
            if (written) *written = done;
            return file_fail(n < 0 ? error_of_errno(errno) : ERROR_WRITE_FAULT);
        }
        done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
    auto f = path_file_of(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is a signed 32-bit value; with one, the two form a
    // signed 64-bit distance.
    int64_t move = distance_high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                                        static_cast<uint32_t>(distance))
                                 : static_cast<int64_t>(distance);
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // base is the absolute point the distance counts from: 0, the current offset, or the file
    // size. The target can then be checked before the final seek. For example, with size 10,
    // FILE_END and distance -16, base + move is -6, giving ERROR_NEGATIVE_SEEK.
    off_t base = whence == SEEK_SET ? 0 : ::lseek(f->fd, 0, whence);
    if (base < 0 || (move < 0 && base + move < 0)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Seeking past the end is allowed; a later write fills the gap.
    off_t at = ::lseek(f->fd, static_cast<off_t>(base + move), SEEK_SET);
    if (at < 0) {
        SetLastError(error_of_errno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    // Without distance_high only the low 32 bits come back. For example, position 0x100000010
    // returns 0x10 and, when distance_high is given, high part 1.
    if (distance_high) *distance_high = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
    // A low part that reads as INVALID_SET_FILE_POINTER is told apart by the error code.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(at);
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = path_file_of(file);
    if (!f) return file_fail(ERROR_INVALID_HANDLE);
    if (!f->writable) return file_fail(ERROR_ACCESS_DENIED);
    // EINVAL from fsync, which a descriptor that cannot be synced gives, counts as success.
    if (::fsync(f->fd) != 0 && errno != EINVAL) return file_fail(error_of_errno(errno));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
