// The user-mode device I/O front: open, control (waiting or not), cancel, close. Each call
// becomes a request to the top of the device's stack, as the I/O manager builds it.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "kernel/internal.h"
#include "kernel/kept.h"

namespace plat::kernel {
namespace detail {

// ---- a system worker for the work that must run at PASSIVE_LEVEL after a completion

namespace {
struct Worker {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::thread thread;
    bool stopping = false;
    // A program that ends without stopping the kernel layer: the worker ends first.
    ~Worker() {
        {
            std::lock_guard<std::mutex> g(m);
            stopping = true;
            cv.notify_all();
        }
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) thread.detach();
            else thread.join();
        }
    }
};
Worker& worker() {
    static auto& w = *new Worker;
    return w;
}
}  // namespace

void post_work(std::function<void()> work) {
    Worker& w = worker();
    std::lock_guard<std::mutex> g(w.m);
    w.queue.push_back(std::move(work));
    w.cv.notify_all();
    if (!w.thread.joinable()) {
        w.stopping = false;
        w.thread = std::thread([&w] {
            std::unique_lock<std::mutex> lock(w.m);
            for (;;) {
                w.cv.wait(lock, [&] { return !w.queue.empty() || w.stopping; });
                if (w.queue.empty()) return;
                auto fn = std::move(w.queue.front());
                w.queue.pop_front();
                lock.unlock();
                fn();
                lock.lock();
            }
        });
    }
}

// Runs what is queued and ends the worker.
void flush_work() {
    Worker& w = worker();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(w.m);
        w.stopping = true;
        w.cv.notify_all();
        t = std::move(w.thread);
    }
    if (t.joinable()) t.join();
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(w.m);
            if (w.queue.empty()) return;
            fn = std::move(w.queue.front());
            w.queue.pop_front();
        }
        fn();
    }
}

// ---- files

// A file stays listed from its open until its close request goes: after the program closed
// it (cleanup sent), the requests still in progress on it can be cancelled, by the end of
// the thread that issued them, by cancel_all, and when the kernel layer stops.
struct FileRecord : std::enable_shared_from_this<FileRecord> {
    FileRecord() { live().file_records++; }
    ~FileRecord() { live().file_records--; }
    FileRecord(const FileRecord&) = delete;
    FileRecord& operator=(const FileRecord&) = delete;

    io::File id = 0;
    PFILE_OBJECT object = nullptr;
    PDEVICE_OBJECT device = nullptr;  // the device named at open
    PDEVICE_OBJECT top = nullptr;     // the top of its stack at open
    // Set at open, before the file is listed: a request is set up from these without the
    // lock, and reaches the file object and its stack only once it is listed.
    CCHAR stack_size = 1;  // the top's stack locations
    bool read_access = false, write_access = false;
    PFAST_IO_DEVICE_CONTROL fast_control = nullptr;  // the top driver's fast I/O routine
    SpinLock m;  // held for a few instructions: the list and the flags below
    std::vector<PIRP> outstanding;  // each holds a reference to its request
    // Calls sending its cleanup, or making a request through the driver's fast I/O: its
    // object stays until they are done.
    int issuing = 0;
    // Closed by its program: refuses new requests, closes after the last one. Written under
    // the lock; a request reads it first without, to refuse early.
    std::atomic<bool> closing{false};
    bool close_sent = false;
};

// What runs when a request completes: a plain routine and its context (the waiting
// control's, with nothing to allocate or call through), or a caller's function.
struct Completion {
    void (*routine)(void* context, io::Result r) = nullptr;
    void* context = nullptr;
    std::function<void(io::Result)> function;

    explicit operator bool() const { return routine || function; }
    void operator()(io::Result r) {
        if (routine) routine(context, r);
        else if (function) function(r);
    }
};

struct UserRequest {
    // While the request is listed on the file the file stays in the table, which holds it:
    // its close is due only once no request is listed.
    FileRecord* file = nullptr;
    io::Issuer issuer = 0;
    ULONG method = METHOD_BUFFERED;
    void* output = nullptr;
    ULONG output_length = 0;
    Completion done;
};

namespace {

ShortLock& files_lock() {
    static auto& m = *new ShortLock;
    return m;
}
std::map<io::File, std::shared_ptr<FileRecord>>& files() {
    static auto& m = *new std::map<io::File, std::shared_ptr<FileRecord>>;
    return m;
}
std::atomic<io::File> g_next_file{1};

std::shared_ptr<FileRecord> file_of(io::File id) {
    std::lock_guard<ShortLock> g(files_lock());
    auto it = files().find(id);
    return it == files().end() ? nullptr : it->second;
}

// Files closed so far, counted after each leaves the table.
std::atomic<std::uint64_t> g_file_closes{0};

// The record of a file a request goes to, from the thread's kept lookups.
using FileRef = KeptLookups<io::File, FileRecord>::Ref;
FileRef request_file(io::File id) {
    return KeptLookups<io::File, FileRecord>::find(id, g_file_closes.load(std::memory_order_acquire), file_of);
}

// Sends a create, cleanup or close request for the file and waits for it.
NTSTATUS file_request(FileRecord& f, UCHAR major) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = allocate_kernel_irp(f.top->StackSize, &done);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = f.object;
    PIO_STACK_LOCATION st = IoGetNextIrpStackLocation(irp);
    st->MajorFunction = major;
    st->FileObject = f.object;
    NTSTATUS s = IoCallDriver(f.top, irp);
    note_dispatch_status(irp, s);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    s = irp->IoStatus.Status;
    release_irp(irp);
    return s;
}

void release_file_object(FileRecord& f) {
    ObDereferenceObject(f.top);
    device_file_closed(f.device);
    std::free(f.object);
    f.object = nullptr;
    live().files--;
}

// Whether the close request is due: the file is closing and its last request has
// completed. Called with the file's lock held; true once.
bool take_close_locked(FileRecord& f) {
    if (!f.closing || f.close_sent || !f.outstanding.empty() || f.issuing) return false;
    f.close_sent = true;
    return true;
}

// The close request, and the file object goes.
void close_now(FileRecord& f) {
    file_request(f, IRP_MJ_CLOSE);
    release_file_object(f);
}

// The closes that completions on this thread made due while it is in a front call that
// completes requests itself (a cancel, a close); null outside one. Trivial, so that a call
// made as the thread ends finds it whatever was destroyed before.
using DueCloses = std::vector<std::shared_ptr<FileRecord>>;
[[gnu::tls_model("initial-exec")]] thread_local DueCloses* t_due_closes = nullptr;

// Such a call made at passive level sends the closes as it returns, with no driver routine
// under way, so that the call leaves the files closed. A completion on a thread in no such
// call (a deferred call, a system thread) leaves its close to the system worker.
class CloseHere {
public:
    CloseHere() : defers_(t_due_closes != nullptr || irql() != PASSIVE_LEVEL) {
        if (!defers_) t_due_closes = &due_;
    }
    ~CloseHere() {
        if (defers_) return;
        // A close may complete requests whose closes fall due in turn.
        for (std::size_t i = 0; i < due_.size(); ++i) close_now(*due_[i]);
        t_due_closes = nullptr;
    }
    CloseHere(const CloseHere&) = delete;
    CloseHere& operator=(const CloseHere&) = delete;

private:
    // A call made inside another's completion leaves the closes to that call; one at a
    // raised level, where no close request can be waited for, to the worker.
    bool defers_;
    DueCloses due_;
};

// The file is no longer listed from here.
void send_close(const std::shared_ptr<FileRecord>& f, bool here) {
    {
        std::lock_guard<ShortLock> g(files_lock());
        files().erase(f->id);
        g_file_closes.fetch_add(1, std::memory_order_release);
    }
    if (here) close_now(*f);
    else if (t_due_closes) t_due_closes->push_back(f);
    else post_work([f] { close_now(*f); });
}

// A user request's own record and, when it is small, its system buffer live in the
// request's block, after its stack locations.
constexpr std::size_t kInlineSystemBuffer = 512;
constexpr std::size_t kUserRequestRoom = (sizeof(UserRequest) + 15) & ~std::size_t{15};

NTSTATUS cancel_where(io::File file, io::Issuer issuer);

// Issuers: a thread's own, taken at its first request, and the one it acts for.
std::atomic<io::Issuer> g_next_issuer{1};
[[gnu::tls_model("initial-exec")]] thread_local io::Issuer t_own_issuer = 0;
[[gnu::tls_model("initial-exec")]] thread_local io::Issuer t_acting_for = 0;

io::Issuer own_issuer() {
    if (!t_own_issuer) t_own_issuer = io::new_issuer();
    return t_own_issuer;
}
io::Issuer current_issuer() { return t_acting_for ? t_acting_for : own_issuer(); }

void cancel_everywhere(io::Issuer issuer) {
    std::vector<io::File> ids;
    {
        std::lock_guard<ShortLock> g(files_lock());
        for (auto& [id, f] : files()) ids.push_back(id);
    }
    for (io::File id : ids) cancel_where(id, issuer);
}

// A thread that ends with requests outstanding has them cancelled, as the system does, on
// the files it closed meanwhile too. Its first request registers the cancellation; the flag
// is read without a call.
[[gnu::tls_model("initial-exec")]] thread_local bool t_requests_issued = false;
struct ThreadRequests {
    ~ThreadRequests() {
        // A thread that only acted for others has no requests of its own.
        if (t_requests_issued && t_own_issuer) cancel_everywhere(t_own_issuer);
    }
};
thread_local ThreadRequests t_requests;

std::u16string kernel_name(std::u16string_view path) {
    if (path.size() > 4 && (path.substr(0, 4) == u"\\\\.\\" || path.substr(0, 4) == u"\\\\?\\"))
        return u"\\??\\" + std::u16string(path.substr(4));
    return std::u16string(path);
}

}  // namespace

void finish_user_request(PIRP irp) {
    UserRequest* req = user_request(irp);
    io::Result r;
    r.status = irp->IoStatus.Status;
    ULONG_PTR info = irp->IoStatus.Information;
    ULONG_PTR n = info < req->output_length ? info : req->output_length;
    if (NT_ERROR(r.status)) {
        n = 0;
    } else if (req->method == METHOD_BUFFERED && n && req->output) {
        memcpy(req->output, irp->AssociatedIrp.SystemBuffer, n);
    }
    r.information = static_cast<std::uint32_t>(n);
    FileRecord* const file = req->file;
    std::shared_ptr<FileRecord> closing;  // the file, when this completion makes its close due
    bool listed = false;
    {
        std::lock_guard<SpinLock> g(file->m);
        auto it = std::find(file->outstanding.begin(), file->outstanding.end(), irp);
        if (it != file->outstanding.end()) {
            file->outstanding.erase(it);
            listed = true;
        }
        // Past the lock the file may go, unless its close is this completion's to send.
        if (take_close_locked(*file)) closing = file->shared_from_this();
    }
    auto done = std::move(req->done);
    req->~UserRequest();
    set_user_request(irp, nullptr);
    release_completed_user_irp(irp, listed ? 2 : 1);  // the list's and its own
    if (done) done(r);
    if (closing) send_close(closing, false);
}

void io_shutdown() {
    std::vector<io::File> ids;
    {
        std::lock_guard<ShortLock> g(files_lock());
        for (auto& [id, f] : files()) ids.push_back(id);
    }
    for (io::File id : ids) {
        io::cancel_all(id);
        io::close(id);
    }
}

}  // namespace detail

namespace io {

using namespace detail;

NTSTATUS open(std::u16string_view path, std::uint32_t access, File* file) {
    if (!file) return STATUS_INVALID_PARAMETER;
    *file = 0;
    ensure_started();
    std::u16string name = kernel_name(path);
    if (name.rfind(u"\\", 0) != 0) return STATUS_OBJECT_NAME_INVALID;
    PDEVICE_OBJECT device;
    {
        std::lock_guard<std::recursive_mutex> g(object_lock());
        device = resolve_device(name);
        if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
        if (record(device)->deleted) return STATUS_NO_SUCH_DEVICE;
        if (device->Flags & DO_DEVICE_INITIALIZING) return STATUS_NO_SUCH_DEVICE;
        if (!pnp_accepts_open(device)) return STATUS_DELETE_PENDING;
        device_file_opened(device);
    }
    auto f = std::make_shared<FileRecord>();
    f->device = device;
    f->top = IoGetAttachedDeviceReference(device);
    f->object = static_cast<PFILE_OBJECT>(std::calloc(1, sizeof(FILE_OBJECT)));
    f->object->Type = IO_TYPE_FILE;
    f->object->Size = sizeof(FILE_OBJECT);
    f->object->DeviceObject = device;
    f->object->ReadAccess = (access & (GENERIC_READ | GENERIC_ALL)) ? TRUE : FALSE;
    f->object->WriteAccess = (access & (GENERIC_WRITE | GENERIC_ALL)) ? TRUE : FALSE;
    f->object->KernelPrivate = f.get();
    live().files++;
    NTSTATUS s = file_request(*f, IRP_MJ_CREATE);
    if (!NT_SUCCESS(s)) {
        release_file_object(*f);
        return s;
    }
    f->stack_size = f->top->StackSize;
    if (PFAST_IO_DISPATCH fast = f->top->DriverObject->FastIoDispatch) f->fast_control = fast->FastIoDeviceControl;
    f->read_access = f->object->ReadAccess != FALSE;
    f->write_access = f->object->WriteAccess != FALSE;
    f->id = g_next_file++;
    {
        std::lock_guard<ShortLock> g(files_lock());
        files()[f->id] = f;
    }
    *file = f->id;
    return STATUS_SUCCESS;
}

namespace {

// Sends a device-control request; `done` runs once when it completes (see control_async).
NTSTATUS issue(File file, std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
               std::uint32_t output_length, Completion done) {
    auto fail = [&](NTSTATUS s) {
        if (done) done(Result{s, 0});
        return s;
    };
    auto f = request_file(file);
    if (!f) return fail(STATUS_INVALID_HANDLE);
    // A file closed already is refused here; one that another thread closes while this call
    // sets the request up, when the request would be listed. Until then the request
    // reaches neither the file object nor the device stack, which the close may end.
    if (f->closing.load(std::memory_order_relaxed)) return fail(STATUS_INVALID_HANDLE);
    if ((input_length && !input) || (output_length && !output)) return fail(STATUS_INVALID_PARAMETER);
    ULONG need = ACCESS_FROM_CTL_CODE(code);
    if (((need & FILE_READ_ACCESS) && !f->read_access) || ((need & FILE_WRITE_ACCESS) && !f->write_access))
        return fail(STATUS_ACCESS_DENIED);
    ULONG method = METHOD_FROM_CTL_CODE(code);
    const ULONG buffered = method == METHOD_BUFFERED ? std::max(input_length, output_length) : 0;
    const bool inline_buffer = buffered != 0 && buffered <= kInlineSystemBuffer;
    PIRP irp = allocate_irp(f->stack_size, IrpKind::User, kUserRequestRoom + (inline_buffer ? buffered : 0));
    if (!irp) return fail(STATUS_INSUFFICIENT_RESOURCES);
    auto* room = static_cast<char*>(irp_extra(irp));
    auto cleanup_fail = [&](NTSTATUS s) {
        release_irp(irp);
        return fail(s);
    };
    if (method == METHOD_BUFFERED) {
        if (buffered) {
            void* sb = room + kUserRequestRoom;  // zeroed with the block
            if (!inline_buffer) {
                sb = pool_alloc(NonPagedPool, buffered, 0x66755149);
                if (!sb) return cleanup_fail(STATUS_INSUFFICIENT_RESOURCES);
                memset(sb, 0, buffered);
            }
            if (input_length) memcpy(sb, input, input_length);
            irp->AssociatedIrp.SystemBuffer = sb;
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (output_length ? IRP_INPUT_OPERATION : 0u);
        }
    } else if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
        if (input_length) {
            void* sb = pool_alloc(NonPagedPool, input_length, 0x66755149);
            if (!sb) return cleanup_fail(STATUS_INSUFFICIENT_RESOURCES);
            memcpy(sb, input, input_length);
            irp->AssociatedIrp.SystemBuffer = sb;
            irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
        }
        if (output_length) {
            PMDL mdl = IoAllocateMdl(output, output_length, FALSE, FALSE, irp);
            if (!mdl) return cleanup_fail(STATUS_INSUFFICIENT_RESOURCES);
            MmProbeAndLockPages(mdl, UserMode, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
        }
    } else {
        irp->UserBuffer = output;
    }
    PIO_STACK_LOCATION st = IoGetNextIrpStackLocation(irp);
    st->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    st->Parameters.DeviceIoControl.IoControlCode = code;
    st->Parameters.DeviceIoControl.InputBufferLength = input_length;
    st->Parameters.DeviceIoControl.OutputBufferLength = output_length;
    if (method == METHOD_NEITHER) st->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    if (!t_requests_issued) {
        (void)&t_requests;  // registers the cancellation at thread end
        t_requests_issued = true;
    }
    auto* req = new (room) UserRequest();
    req->issuer = current_issuer();
    req->method = method;
    req->output = output;
    req->output_length = output_length;
    req->done = std::move(done);
    set_user_request(irp, req);
    // Besides its own: the outstanding list's reference and this call's, until the
    // dispatch's status is noted.
    add_unshared_irp_refs(irp, 2);
    bool listed = false;
    {
        std::lock_guard<SpinLock> g(f->m);
        if (!f->closing.load(std::memory_order_relaxed)) {
            // Listed, the request keeps the file open: its object and stack stay until it
            // completes.
            f->outstanding.push_back(irp);
            st->FileObject = f->object;
            irp->Tail.Overlay.OriginalFileObject = f->object;
            listed = true;
        }
    }
    if (!listed) {
        Completion d = std::move(req->done);
        req->~UserRequest();
        set_user_request(irp, nullptr);
        release_irp(irp, 3);
        if (d) d(Result{STATUS_INVALID_HANDLE, 0});
        return STATUS_INVALID_HANDLE;
    }
    // The request holds the file from here; it completes no earlier than its dispatch.
    req->file = f.get();
    return call_driver_for_user(f->top, irp);
}

}  // namespace

NTSTATUS control_async(File file, std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                       std::uint32_t output_length, std::function<void(Result)> done) {
    Completion c;
    c.function = std::move(done);
    return issue(file, code, input, input_length, output, output_length, std::move(c));
}

namespace {
// Callers of waiting requests that complete on another thread wait here: such completions
// are rare (a request that pends), so one lock and condition serve every caller, and a
// request that completes inside its dispatch (most) makes and touches neither.
std::mutex& late_completion_lock() {
    static auto& m = *new std::mutex;
    return m;
}
std::condition_variable& late_completion() {
    static auto& cv = *new std::condition_variable;
    return cv;
}

// The caller of a waiting request. Most requests complete inside the dispatch, on the
// calling thread, before the caller could wait: that completion needs no lock. One that
// completes later, on another thread, wakes the caller.
struct ControlWaiter {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> finished{false};
    Result result;

    void complete(Result r) {
        result = r;
        if (std::this_thread::get_id() == caller) {
            // Inside the caller's own call: it is not waiting and reads after it returns.
            finished.store(true, std::memory_order_relaxed);
            return;
        }
        std::lock_guard<std::mutex> g(late_completion_lock());
        finished.store(true, std::memory_order_release);
        late_completion().notify_all();
    }
};
}  // namespace

std::optional<Result> fast_control(File file, std::uint32_t code, const void* input, std::uint32_t input_length,
                                   void* output, std::uint32_t output_length) {
    if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED) return std::nullopt;
    if ((input_length && !input) || (output_length && !output)) return std::nullopt;
    auto f = request_file(file);
    if (!f || !f->fast_control) return std::nullopt;
    const ULONG need = ACCESS_FROM_CTL_CODE(code);
    if (((need & FILE_READ_ACCESS) && !f->read_access) || ((need & FILE_WRITE_ACCESS) && !f->write_access))
        return std::nullopt;
    PFILE_OBJECT object;
    {
        std::lock_guard<SpinLock> g(f->m);
        if (f->closing.load(std::memory_order_relaxed)) return std::nullopt;
        ++f->issuing;  // the file object and its stack stay until the routine returns
        object = f->object;
    }
    IO_STATUS_BLOCK status{};
    const BOOLEAN done = f->fast_control(object, TRUE, const_cast<void*>(input), input_length, output,
                                                   output_length, code, &status, f->top);
    std::shared_ptr<FileRecord> closing;  // the file, when its close fell due meanwhile
    {
        std::lock_guard<SpinLock> g(f->m);
        --f->issuing;
        if (take_close_locked(*f.get())) closing = f->shared_from_this();
    }
    // A close that fell due meanwhile is sent now, the routine done, unless this call runs
    // inside another that sends the closes, or at a raised level, where the worker sends it.
    if (closing) send_close(closing, !t_due_closes && irql() == PASSIVE_LEVEL);
    if (!done) return std::nullopt;
    Result r;
    r.status = status.Status;
    r.information = NT_ERROR(r.status) ? 0 : static_cast<std::uint32_t>(std::min<ULONG_PTR>(status.Information, output_length));
    return r;
}

Result control(File file, std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
               std::uint32_t output_length) {
    if (auto r = fast_control(file, code, input, input_length, output, output_length)) return *r;
    ControlWaiter w;
    Completion c;
    c.routine = [](void* waiter, Result r) { static_cast<ControlWaiter*>(waiter)->complete(r); };
    c.context = &w;
    issue(file, code, input, input_length, output, output_length, std::move(c));
    if (!w.finished.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(late_completion_lock());
        late_completion().wait(lock, [&] { return w.finished.load(std::memory_order_acquire); });
    }
    return w.result;
}

}  // namespace io

namespace detail {
namespace {
// Cancels the file's requests of `issuer`, or all of them (issuer 0).
NTSTATUS cancel_where(io::File file, io::Issuer issuer) {
    auto f = file_of(file);
    if (!f) return STATUS_INVALID_HANDLE;
    CloseHere close_here;
    std::vector<PIRP> targets;
    {
        std::lock_guard<SpinLock> g(f->m);
        for (PIRP irp : f->outstanding) {
            UserRequest* req = user_request(irp);
            if (issuer == 0 || (req && req->issuer == issuer)) {
                add_irp_ref(irp);
                targets.push_back(irp);
            }
        }
    }
    for (PIRP irp : targets) {
        IoCancelIrp(irp);
        release_irp(irp);
    }
    return STATUS_SUCCESS;
}
}  // namespace
}  // namespace detail

namespace io {

NTSTATUS cancel(File file) { return cancel_where(file, current_issuer()); }
NTSTATUS cancel_all(File file) { return cancel_where(file, 0); }

Issuer new_issuer() { return g_next_issuer.fetch_add(1, std::memory_order_relaxed); }

ActingFor::ActingFor(Issuer issuer) : previous_(t_acting_for) { t_acting_for = issuer; }
ActingFor::~ActingFor() { t_acting_for = previous_; }

void cancel_issued(Issuer issuer) {
    if (issuer) cancel_everywhere(issuer);
}

NTSTATUS close(File file) {
    auto f = file_of(file);
    if (!f) return STATUS_INVALID_HANDLE;
    {
        std::lock_guard<SpinLock> g(f->m);
        if (f->closing) return STATUS_INVALID_HANDLE;  // closed already, its requests still in progress
        f->closing = true;
        // The cleanup uses the file object: a request that completes meanwhile, on any
        // thread, leaves the close to the end of it.
        ++f->issuing;
    }
    CloseHere close_here;  // the cleanup may complete the file's requests
    file_request(*f, IRP_MJ_CLEANUP);
    bool due;
    {
        std::lock_guard<SpinLock> g(f->m);
        --f->issuing;
        due = take_close_locked(*f);
    }
    if (due) send_close(f, true);
    return STATUS_SUCCESS;
}

std::uint32_t win32_error(NTSTATUS status) {
    static const std::pair<NTSTATUS, std::uint32_t> table[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_PENDING, ERROR_IO_PENDING},
        {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
        {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
        {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
        {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
        {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
        {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
        {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
        {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
        {STATUS_INSUFFICIENT_RESOURCES, 1450u},
        {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY},
        {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
        {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
        {STATUS_TIMEOUT, ERROR_TIMEOUT},
        {STATUS_DEVICE_BUSY, ERROR_BUSY},
    };
    for (const auto& [s, e] : table)
        if (s == status) return e;
    return ERROR_GEN_FAILURE;
}

}  // namespace io
}  // namespace plat::kernel
