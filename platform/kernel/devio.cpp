// Device handles in the process's handle table, over the kernel layer's device I/O front.
#include "kernel/devio.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kernel/internal.h"
#include "kernel/kept.h"
#include "machine/front.h"
#include "win32/sync.h"
#include "win32/text.h"

namespace {

namespace io = plat::kernel::io;
using plat::kernel::detail::KeptLookups;
using plat::machine::DeviceFront;

// A device opened through the process's front: the kernel layer here, or the machine service.
class DeviceFile : public plat::HandleObject {
public:
    DeviceFile(DeviceFront& front, io::File f, bool overlapped) : front(front), file(f), overlapped(overlapped) {}
    // On the thread that closes the last handle; a completion may hold the object longer.
    void on_last_handle_closed() override { front.close(file); }

    // The handle is signalled when a request on it completes, not signalled while one runs.
    bool waitable() const override { return true; }
    bool ready() override { return signalled.load(); }

    // A wait that finds the handle signalled while a request starts is one that came first.
    void started() { signalled.store(false, std::memory_order_release); }
    void finished() {
        signalled = true;
        // A wait that may block counts itself, under the wait lock, before it looks at the
        // handle: with none counted, any wait to come sees the store above.
        if (plat::waiting_threads() != 0) {
            auto lock = plat::wait_lock();
            plat::signal_waiters();
        }
        if (!overlapped) return;  // only overlapped requests have GetOverlappedResult waiters
        { std::lock_guard<std::mutex> g(m); }
        cv.notify_all();
    }

    DeviceFront& front;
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

bool is_device_name(const std::u16string& name) { return name.rfind(u"\\\\.\\", 0) == 0; }

HANDLE open_device(const std::u16string& name, DWORD access, DWORD flags) {
    io::File f = 0;
    DeviceFront& front = plat::machine::device_front();
    NTSTATUS s = front.open(name, access, &f);
    if (!NT_SUCCESS(s)) {
        SetLastError(io::win32_error(s));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return plat::handles().insert(std::make_shared<DeviceFile>(front, f, (flags & FILE_FLAG_OVERLAPPED) != 0));
}

// The device file behind a handle, from the thread's kept lookups.
using DeviceFileRef = KeptLookups<HANDLE, DeviceFile>::Ref;
DeviceFileRef device_file(HANDLE h) {
    return KeptLookups<HANDLE, DeviceFile>::find(h, plat::handles().closes(),
                                                 [](HANDLE key) { return plat::handles().lookup<DeviceFile>(key); });
}

}  // namespace

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                   DWORD flags, HANDLE template_file) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string wide(name);
    if (is_device_name(wide)) return open_device(wide, access, flags);
    return CreateFileA(plat::utf16_to_utf8(wide).c_str(), access, share, security, creation, flags, template_file);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES security, DWORD creation, DWORD flags,
                   HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string wide = plat::kernel::detail::to_u16(name);
    if (is_device_name(wide)) return open_device(wide, access, flags);
    return plat::open_path_file(name, access, security, creation);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD input_length, LPVOID output, DWORD output_length,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
    auto f = device_file(device);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    if (!f->overlapped || !overlapped) {
        if (f->overlapped) return fail(ERROR_INVALID_PARAMETER);
        f->started();
        io::Result r = f->front.control(f->file, code, input, input_length, output, output_length);
        f->finished();
        if (returned) *returned = r.information;
        return result(r.status);
    }
    internal_of(overlapped).store(static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING)));
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
    f->started();
    NTSTATUS s = f->front.control_async(f->file, code, input, input_length, output, output_length,
                                        [f = f.share(), overlapped](io::Result r) {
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
    return result(f->front.cancel(f->file));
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
