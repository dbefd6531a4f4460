#include "win32/sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace plat {
namespace {

struct SyncState {
    std::mutex m;
    std::condition_variable_any cv;
    // The process's object namespace; entries of a parent process (after fork) or of
    // destroyed objects are ignored.
    std::map<std::string, std::weak_ptr<HandleObject>> names;
    std::atomic<std::size_t> waiting{0};
};

SyncState& sync_state() {
    static SyncState* s = [] {
        auto* state = new SyncState;  // never destroyed: threads may end late
        // A process forked while another thread waits (which takes the condition's own
        // lock every poll) starts with the state's locks free: that thread is not in it.
        pthread_atfork([] { sync_state().m.lock(); }, [] { sync_state().m.unlock(); },
                       [] {
                           SyncState& child = sync_state();
                           new (&child.cv) std::condition_variable_any;
                           child.m.unlock();
                       });
        return state;
    }();
    return *s;
}

// How often a waiter looks again at an object that another process may release.
constexpr auto kPollPeriod = std::chrono::milliseconds(1);

// ---------------------------------------------------------------- events and semaphores

class EventObject : public HandleObject {
public:
    EventObject(bool manual, bool state) : manual_(manual), state_(state) {}
    bool waitable() const override { return true; }
    bool ready() override { return state_; }
    bool consume() override {
        if (!manual_) state_ = false;
        return false;
    }
    void set(bool state) { state_ = state; }

private:
    const bool manual_;
    bool state_;
};

class SemaphoreObject : public HandleObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : count_(count), max_(maximum) {}
    bool waitable() const override { return true; }
    bool ready() override { return count_ > 0; }
    bool consume() override {
        --count_;
        return false;
    }
    bool release(LONG n, LONG* previous) {
        if (n <= 0 || n > max_ - count_) return false;
        if (previous) *previous = count_;
        count_ += n;
        return true;
    }

private:
    LONG count_;
    const LONG max_;
};

// ---------------------------------------------------------------- the lock files of named mutexes

std::string encode_name(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
            c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int open_file(const std::string& path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd;
    do fd = ::open(path.c_str(), flags, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int lock_file(int fd, int op) {
    int r;
    do r = ::flock(fd, op);
    while (r < 0 && errno == EINTR);
    return r;
}

// One name's files in this process. `ref` carries a shared lock for as long as this
// process has the mutex open, which tells other processes that the name exists; `lock`
// carries the exclusive lock while a thread of this process owns the mutex, and its first
// byte says whether the owner released it ('0') or still holds it ('1').
class NamedLock {
public:
    ~NamedLock() {
        if (held_) unlock(true);
        if (lock_fd_ >= 0) ::close(lock_fd_);
        if (ref_fd_ >= 0) ::close(ref_fd_);
    }

    // Opens the name's files. `create` false: only a name some process holds open.
    // Sets `existed` when another process has it open. Returns an ERROR_* code.
    DWORD open(const std::string& name, bool create, bool& existed) {
        std::string dir = named_object_directory();
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_PATH_NOT_FOUND;
        // Lock files in a directory that another user controls could be held against us.
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return ERROR_ACCESS_DENIED;
        std::string base = dir + "/" + encode_name(name);
        if (base.size() > 4000) return ERROR_FILENAME_EXCED_RANGE;
        ref_fd_ = open_file(base + ".ref", create);
        if (ref_fd_ < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        existed = lock_file(ref_fd_, LOCK_EX | LOCK_NB) != 0;
        if (!existed && !create) return ERROR_FILE_NOT_FOUND;
        if (lock_file(ref_fd_, LOCK_SH) != 0) return ERROR_ACCESS_DENIED;
        lock_fd_ = open_file(base + ".lock", true);
        if (lock_fd_ < 0) return ERROR_ACCESS_DENIED;
        return ERROR_SUCCESS;
    }

    // Takes the process-wide lock without blocking. Sets `abandoned` when the last holder
    // died holding it.
    bool try_lock(bool& abandoned) {
        if (!ours()) return false;
        if (held_) return true;
        if (lock_file(lock_fd_, LOCK_EX | LOCK_NB) != 0) return false;
        held_ = true;
        char mark = '0';
        abandoned = ::pread(lock_fd_, &mark, 1, 0) == 1 && mark == '1';
        mark = '1';
        (void)!::pwrite(lock_fd_, &mark, 1, 0);
        return true;
    }

    // An abandoning release leaves the mark set for the next holder to see.
    void unlock(bool abandoned) {
        if (!held_ || !ours()) return;
        if (!abandoned) {
            char mark = '0';
            (void)!::pwrite(lock_fd_, &mark, 1, 0);
        }
        lock_file(lock_fd_, LOCK_UN);
        held_ = false;
    }

private:
    // A child process after fork shares the parent's open files, and with them its locks:
    // it must neither take nor release them through the parent's objects.
    bool ours() const { return pid_ == ::getpid(); }

    pid_t pid_ = ::getpid();
    int ref_fd_ = -1;
    int lock_fd_ = -1;
    bool held_ = false;
};

// ---------------------------------------------------------------- mutexes

class MutexObject;

// The mutexes a thread owns, abandoned when the thread ends.
struct HeldMutexes {
    std::vector<std::weak_ptr<MutexObject>> list;
    ~HeldMutexes();
};
thread_local HeldMutexes held_mutexes;

class MutexObject : public HandleObject, public std::enable_shared_from_this<MutexObject> {
public:
    explicit MutexObject(std::unique_ptr<NamedLock> named) : named_(std::move(named)) {}
    ~MutexObject() override {
        // Closing the last handle while a thread still owns the mutex abandons it.
        if (named_) named_->unlock(owner_ != std::thread::id{});
    }

    bool waitable() const override { return true; }
    bool polled() const override { return named_ != nullptr; }

    bool ready() override {
        auto me = std::this_thread::get_id();
        if (owner_ == me) return true;
        if (owner_ != std::thread::id{}) return false;
        if (!named_) return true;
        bool abandoned = false;
        if (!named_->try_lock(abandoned)) return false;
        abandoned_ = abandoned_ || abandoned;
        return true;
    }

    bool consume() override {
        auto me = std::this_thread::get_id();
        if (owner_ == me) {
            ++count_;
            return false;
        }
        owner_ = me;
        count_ = 1;
        auto& list = held_mutexes.list;
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
        list.push_back(weak_from_this());
        bool abandoned = abandoned_;
        abandoned_ = false;
        return abandoned;
    }

    // A wait that took the process-wide lock but not the mutex (another object of a
    // wait-all was not ready) gives the lock back.
    void settle() override {
        if (named_ && owner_ == std::thread::id{}) named_->unlock(false);
    }

    // Lock held. False when the calling thread is not the owner.
    bool release() {
        if (owner_ != std::this_thread::get_id()) return false;
        if (--count_ == 0) {
            owner_ = {};
            if (named_) named_->unlock(false);
        }
        return true;
    }

    // Lock held: the owning thread has ended.
    void abandon(std::thread::id who) {
        if (owner_ != who) return;
        owner_ = {};
        count_ = 0;
        abandoned_ = true;
        if (named_) named_->unlock(true);
    }

private:
    std::unique_ptr<NamedLock> named_;
    std::thread::id owner_{};
    std::uint32_t count_ = 0;
    bool abandoned_ = false;  // the next owner is told
};

HeldMutexes::~HeldMutexes() {
    if (list.empty()) return;
    auto me = std::this_thread::get_id();
    SyncState& s = sync_state();
    {
        std::lock_guard<std::mutex> g(s.m);
        for (auto& w : list)
            if (auto m = w.lock()) m->abandon(me);
    }
    s.cv.notify_all();
}

// ---------------------------------------------------------------- the namespace

// An object of this process under `name`, or null. Lock held.
std::shared_ptr<HandleObject> find_named(SyncState& s, const std::string& name) {
    auto it = s.names.find(name);
    if (it == s.names.end()) return nullptr;
    auto object = it->second.lock();
    if (!object) s.names.erase(it);
    return object;
}

// Entries copied from a parent process at fork name objects whose files the parent owns.
pid_t& names_owner() {
    static pid_t pid = ::getpid();
    return pid;
}

void forget_parent_names(SyncState& s) {
    if (names_owner() == ::getpid()) return;
    s.names.clear();
    names_owner() = ::getpid();
}

template <class T, class Make>
HANDLE create_named(LPCSTR name, Make make) {
    SyncState& s = sync_state();
    std::unique_lock<std::mutex> lock(s.m);
    forget_parent_names(s);
    if (name && *name) {
        if (auto existing = find_named(s, name)) {
            auto same = std::dynamic_pointer_cast<T>(existing);
            if (!same) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            lock.unlock();
            HANDLE h = handles().insert(same);
            SetLastError(ERROR_ALREADY_EXISTS);
            return h;
        }
    }
    DWORD status = ERROR_SUCCESS;
    std::shared_ptr<T> object = make(status);
    if (!object) {
        SetLastError(status);
        return nullptr;
    }
    if (name && *name) s.names[name] = object;
    lock.unlock();
    HANDLE h = handles().insert(object);
    SetLastError(status);  // ERROR_ALREADY_EXISTS when another process had the name
    return h;
}

template <class T>
HANDLE open_named(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SyncState& s = sync_state();
    std::unique_lock<std::mutex> lock(s.m);
    forget_parent_names(s);
    auto existing = find_named(s, name);
    if (!existing) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto same = std::dynamic_pointer_cast<T>(existing);
    if (!same) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    lock.unlock();
    return handles().insert(same);
}

// ---------------------------------------------------------------- waits

Clock::Micros deadline_of(DWORD milliseconds) {
    if (milliseconds == INFINITE) return std::numeric_limits<Clock::Micros>::max();
    return Clock::now() + static_cast<Clock::Micros>(milliseconds) * 1000;
}

DWORD wait_on(const std::vector<std::shared_ptr<HandleObject>>& objects, bool all, DWORD milliseconds) {
    SyncState& s = sync_state();
    Clock::Micros deadline = deadline_of(milliseconds);
    std::unique_lock<std::mutex> lock(s.m);
    bool polled = std::any_of(objects.begin(), objects.end(), [](const auto& o) { return o->polled(); });
    DWORD index = 0;
    bool abandoned = false;
    auto try_now = [&] {
        if (all) {
            // Objects local to this process first: a named mutex's process-wide lock is
            // taken only once everything else is ready, so a wait-all that cannot finish
            // never keeps the mutex from another process, even for a moment.
            for (const auto& o : objects)
                if (!o->polled() && !o->ready()) return false;
            for (const auto& o : objects) {
                if (!o->ready()) {
                    // Give back what the objects checked so far took for the wait.
                    for (const auto& taken : objects) taken->settle();
                    return false;
                }
            }
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (objects[i]->consume() && !abandoned) {
                    abandoned = true;
                    index = static_cast<DWORD>(i);
                }
            return true;
        }
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->ready()) {
                abandoned = objects[i]->consume();
                index = static_cast<DWORD>(i);
                return true;
            }
        }
        return false;
    };
    ++s.waiting;
    bool done;
    if (!polled || Clock::manual()) {
        done = Clock::wait_until(lock, s.cv, deadline, try_now);
    } else {
        // Another process's release makes no notification: look again every period.
        for (;;) {
            if ((done = try_now())) break;
            Clock::Micros now = Clock::now();
            if (now >= deadline) break;
            auto left = std::chrono::microseconds(deadline - now);
            s.cv.wait_for(lock, std::min<std::chrono::microseconds>(left, kPollPeriod));
        }
    }
    --s.waiting;
    for (const auto& o : objects) o->settle();
    if (!done) return WAIT_TIMEOUT;
    return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + (all && !abandoned ? 0 : index);
}

template <class T, class Fn>
BOOL with_object(HANDLE h, Fn fn) {
    auto object = handles().lookup<T>(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SyncState& s = sync_state();
    BOOL ok;
    {
        std::lock_guard<std::mutex> g(s.m);
        ok = fn(*object);
    }
    if (ok) s.cv.notify_all();
    return ok;
}

}  // namespace

std::unique_lock<std::mutex> wait_lock() { return std::unique_lock<std::mutex>(sync_state().m); }
void signal_waiters() { sync_state().cv.notify_all(); }
std::size_t waiting_threads() { return sync_state().waiting.load(); }

DWORD wait_for_objects(const std::vector<std::shared_ptr<HandleObject>>& objects, bool all, DWORD milliseconds) {
    if (objects.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return wait_on(objects, all, milliseconds);
}

bool objects_for_wait(DWORD count, const HANDLE* objects, bool all, std::vector<std::shared_ptr<HandleObject>>& out) {
    for (DWORD i = 0; i < count; ++i) {
        auto o = handles().get(objects[i]);
        if (!o || !o->waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (all && std::find(out.begin(), out.end(), o) != out.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        out.push_back(std::move(o));
    }
    return true;
}

std::string named_object_directory() {
    if (const char* d = std::getenv("QV_RUNTIME_DIR"); d && *d) return d;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return std::string(x) + "/quorvane";
    return "/tmp/quorvane-" + std::to_string(::getuid());
}

}  // namespace plat

using namespace plat;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
    return create_named<EventObject>(name, [&](DWORD&) {
        return std::make_shared<EventObject>(manual_reset != FALSE, initial_state != FALSE);
    });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return open_named<EventObject>(name); }

BOOL SetEvent(HANDLE event) {
    return with_object<EventObject>(event, [](EventObject& e) {
        e.set(true);
        return TRUE;
    });
}

BOOL ResetEvent(HANDLE event) {
    return with_object<EventObject>(event, [](EventObject& e) {
        e.set(false);
        return TRUE;
    });
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCSTR name) {
    if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return create_named<SemaphoreObject>(
        name, [&](DWORD&) { return std::make_shared<SemaphoreObject>(initial_count, maximum_count); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, PLONG previous_count) {
    if (!handles().lookup<SemaphoreObject>(semaphore)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    BOOL ok = with_object<SemaphoreObject>(
        semaphore, [&](SemaphoreObject& s) { return s.release(release_count, previous_count) ? TRUE : FALSE; });
    if (!ok) SetLastError(release_count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return ok;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
    bool named = name && *name;
    HANDLE h = create_named<MutexObject>(name, [&](DWORD& status) -> std::shared_ptr<MutexObject> {
        std::unique_ptr<NamedLock> files;
        if (named) {
            files = std::make_unique<NamedLock>();
            bool existed = false;
            DWORD r = files->open(name, true, existed);
            if (r != ERROR_SUCCESS) {
                status = r;
                return nullptr;
            }
            if (existed) status = ERROR_ALREADY_EXISTS;
        }
        return std::make_shared<MutexObject>(std::move(files));
    });
    // The creator, and only the creator, takes initial ownership.
    if (h && initial_owner && GetLastError() != ERROR_ALREADY_EXISTS) {
        DWORD status = GetLastError();
        WaitForSingleObject(h, 0);
        SetLastError(status);
    }
    return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    HANDLE h = open_named<MutexObject>(name);
    if (h || GetLastError() != ERROR_FILE_NOT_FOUND) return h;
    // Not open in this process: another process may hold the name.
    SyncState& s = sync_state();
    std::unique_lock<std::mutex> lock(s.m);
    if (auto raced = find_named(s, name)) {
        auto same = std::dynamic_pointer_cast<MutexObject>(raced);
        lock.unlock();
        if (!same) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        return handles().insert(same);
    }
    auto files = std::make_unique<NamedLock>();
    bool existed = false;
    DWORD r = files->open(name, false, existed);
    if (r != ERROR_SUCCESS) {
        SetLastError(r);
        return nullptr;
    }
    auto object = std::make_shared<MutexObject>(std::move(files));
    s.names[name] = object;
    lock.unlock();
    return handles().insert(object);
}

BOOL ReleaseMutex(HANDLE mutex) {
    if (!handles().lookup<MutexObject>(mutex)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    BOOL ok = with_object<MutexObject>(mutex, [](MutexObject& m) { return m.release() ? TRUE : FALSE; });
    if (!ok) SetLastError(ERROR_NOT_OWNER);
    return ok;
}

DWORD GetCurrentThreadId(void) {
    static std::atomic<DWORD> next_thread_id{0x100};
    thread_local DWORD id = next_thread_id.fetch_add(4);
    return id;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<HandleObject>> list;
    if (!objects_for_wait(count, objects, wait_all != FALSE, list)) return WAIT_FAILED;
    return wait_on(list, wait_all != FALSE, milliseconds);
}
