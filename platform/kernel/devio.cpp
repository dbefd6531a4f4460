// Device handles in the process's handle table, over the kernel layer's device I/O front.
#include "kernel/devio.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kernel/internal.h"
#include "win32/sync.h"

namespace {

namespace io = plat::kernel::io;

class DeviceFile : public plat::HandleObject {
public:
    DeviceFile(io::File f, bool overlapped) : file(f), overlapped(overlapped) {}
    // On the thread that closes the last handle; a completion may hold the object longer.
    void on_last_handle_closed() override { io::close(file); }

    // The handle is signalled when a request on it completes, not signalled while one runs.
    bool waitable() const override { return true; }
    bool ready() override { return signalled.load(); }

    void started() { signalled = false; }
    void finished() {
        {
            auto lock = plat::wait_lock();
            signalled = true;
            plat::signal_waiters();
        }
        if (!overlapped) return;  // only overlapped requests have GetOverlappedResult waiters
        { std::lock_guard<std::mutex> g(m); }
        cv.notify_all();
    }

    const io::File file;
    const bool overlapped;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> signalled{true};
};

std::atomic_ref<ULONG_PTR> internal_of(LPOVERLAPPED o) { return std::atomic_ref<ULONG_PTR>(o->Internal); }

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL result(NTSTATUS status) {
    if (NT_SUCCESS(status)) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return fail(io::win32_error(status));
}

HANDLE open_device(const std::u16string& name, DWORD access, DWORD flags) {
    if (name.rfind(u"\\\\.\\", 0) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    io::File f = 0;
    NTSTATUS s = io::open(name, access, &f);
    if (!NT_SUCCESS(s)) {
        SetLastError(io::win32_error(s));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return plat::handles().insert(std::make_shared<DeviceFile>(f, (flags & FILE_FLAG_OVERLAPPED) != 0));
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags, HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return open_device(name, access, flags);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags, HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return open_device(plat::kernel::detail::to_u16(name), access, flags);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD input_length, LPVOID output, DWORD output_length,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
    auto f = plat::handles().lookup<DeviceFile>(device);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    if (!f->overlapped || !overlapped) {
        if (f->overlapped) return fail(ERROR_INVALID_PARAMETER);
        f->started();
        io::Result r = io::control(f->file, code, input, input_length, output, output_length);
        f->finished();
        if (returned) *returned = r.information;
        return result(r.status);
    }
    internal_of(overlapped).store(static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING)));
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
    f->started();
    NTSTATUS s = io::control_async(f->file, code, input, input_length, output, output_length, [f, overlapped](io::Result r) {
        overlapped->InternalHigh = r.information;
        HANDLE event = overlapped->hEvent;
        internal_of(overlapped).store(static_cast<ULONG_PTR>(static_cast<ULONG>(r.status)));
        if (event) SetEvent(event);
        f->finished();
    });
    if (s == STATUS_PENDING) return fail(ERROR_IO_PENDING);
    if (returned) *returned = static_cast<DWORD>(overlapped->InternalHigh);
    return result(s);
}

BOOL CancelIo(HANDLE device) {
    auto f = plat::handles().lookup<DeviceFile>(device);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    return result(io::cancel(f->file));
}

BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    auto f = plat::handles().lookup<DeviceFile>(device);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    if (!overlapped) return fail(ERROR_INVALID_PARAMETER);
    auto pending = [&] {
        return static_cast<NTSTATUS>(static_cast<ULONG>(internal_of(overlapped).load())) == STATUS_PENDING;
    };
    if (pending()) {
        if (!wait) return fail(ERROR_IO_INCOMPLETE);
        std::unique_lock<std::mutex> lock(f->m);
        f->cv.wait(lock, [&] { return !pending(); });
    }
    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    return result(static_cast<NTSTATUS>(static_cast<ULONG>(internal_of(overlapped).load())));
}
