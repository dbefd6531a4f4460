#include "win32/sync.h"

#include <sys/mman.h>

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
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "win32/sync_internal.h"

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
                           // The parent's condition may hold waiters that are not in this
                           // process: it is left as it was, never destroyed, and a fresh one
                           // takes its place. Its bytes are kept so that what it owns stays
                           // reachable rather than lost.
                           struct Kept {
                               Kept* earlier;
                               alignas(std::condition_variable_any) unsigned char bytes[sizeof(std::condition_variable_any)];
                           };
                           static Kept* kept = nullptr;
                           SyncState& child = sync_state();
                           kept = new Kept{kept, {}};
                           std::memcpy(kept->bytes, static_cast<void*>(&child.cv), sizeof kept->bytes);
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

// The state word of an event or semaphore: in the object itself, or for a named object in
// a file mapped into every process that has the name open (SharedWords), so that a set in
// one process wakes a waiter in another. A wait takes the signal in ready() (an atomic
// exchange, so two processes never both take one count) and settle() gives back a signal
// that the wait then did not use. The second word holds the object's fixed parameter (the
// manual-reset flag, the maximum count), which a later opener takes from the file.
class CountedObject : public HandleObject {
public:
    CountedObject(std::int32_t value, std::int32_t param) {
        local_[0].store(value);
        local_[1].store(param);
    }
    void share(std::unique_ptr<SharedWords> file) {
        file_ = std::move(file);
        words_ = file_->words();
    }
    bool waitable() const override { return true; }
    bool polled() const override { return file_ != nullptr; }
    bool ready() override {
        if (taken_) return true;
        if (!takes()) return state().load() > 0;
        std::int32_t v = state().load();
        while (v > 0)
            if (state().compare_exchange_weak(v, v - 1)) return taken_ = true;
        return false;
    }
    bool consume() override {
        taken_ = false;
        return false;
    }
    void settle() override {
        if (taken_) give_back();
        taken_ = false;
    }

protected:
    // False for a manual-reset event, which a wait leaves signalled.
    virtual bool takes() const { return true; }
    virtual void give_back() = 0;
    std::atomic<std::int32_t>& state() { return words_[0]; }
    std::int32_t param() const { return words_[1].load(); }

private:
    std::atomic<std::int32_t> local_[2];
    std::atomic<std::int32_t>* words_ = local_;
    std::unique_ptr<SharedWords> file_;
    bool taken_ = false;
};

class EventObject : public CountedObject {
public:
    EventObject(bool manual, bool state) : CountedObject(state ? 1 : 0, manual ? 1 : 0) {}
    void set(bool on) { state().store(on ? 1 : 0); }

private:
    bool takes() const override { return param() == 0; }
    void give_back() override { state().store(1); }
};

class SemaphoreObject : public CountedObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : CountedObject(count, maximum) {}
    bool release(LONG n, LONG* previous) {
        std::int32_t v = state().load();
        do {
            if (n <= 0 || n > param() - v) return false;
        } while (!state().compare_exchange_weak(v, v + n));
        if (previous) *previous = v;
        return true;
    }

private:
    void give_back() override {
        std::int32_t v = state().load();
        while (v < param() && !state().compare_exchange_weak(v, v + 1)) {
        }
    }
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
        DWORD refused = ERROR_SUCCESS;
        const std::string dir = private_named_object_directory(nullptr, &refused);
        if (dir.empty()) return refused;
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

template <class T>
bool is_kind(const HandleObject& o) {
    return dynamic_cast<const T*>(&o) != nullptr;
}

template <class T, class Make>
HANDLE create_named(LPCSTR name, Make make) {
    return create_named_object(name, is_kind<T>, make);
}

template <class T>
HANDLE open_named(LPCSTR name, const NamedObjectMaker& elsewhere = {}) {
    return open_named_object(name, is_kind<T>, elsewhere);
}

// A named event or semaphore that other processes share through its file.
template <class T>
std::shared_ptr<T> shared_counted(std::shared_ptr<T> object, LPCSTR name, const char* suffix, bool create,
                                  std::int32_t state, std::int32_t param, DWORD& status) {
    if (!name || !*name) return object;
    auto words = std::make_unique<SharedWords>();
    bool existed = false;
    DWORD r = words->open(name, suffix, create, state, param, existed);
    if (r != ERROR_SUCCESS) {
        status = r;
        return nullptr;
    }
    if (existed) status = ERROR_ALREADY_EXISTS;
    object->share(std::move(words));
    return object;
}

constexpr const char* kEventSuffix = ".event";
constexpr const char* kSemaphoreSuffix = ".semaphore";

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
    // Only a wait that may block counts: a test moving manual time must not take a look
    // without waiting for a waiter that has already taken its deadline.
    const bool counted = milliseconds != 0;
    if (counted) ++s.waiting;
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
    if (counted) --s.waiting;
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

namespace {
// Whether `dir`, named by XDG_RUNTIME_DIR, can hold the runtime directory: an absolute path
// to a directory, made here (0700) when it is missing and its parent allows.
bool usable_xdg_runtime_dir(const char* dir) {
    if (!dir || dir[0] != '/') return false;
    struct stat st {};
    if (::stat(dir, &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    if (::mkdir(dir, 0700) == 0) return true;
    return errno == EEXIST && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode);  // made by another process meanwhile
}
}  // namespace

std::string named_object_directory() {
    if (const char* d = std::getenv("QV_RUNTIME_DIR"); d && *d) return d;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); usable_xdg_runtime_dir(x)) return std::string(x) + "/quorvane";
    return "/tmp/quorvane-" + std::to_string(::getuid());
}

std::string private_named_object_directory(std::string* error, DWORD* code) {
    const std::string dir = named_object_directory();
    auto refuse = [&](DWORD why_code, const std::string& why) {
        if (error) *error = "the runtime directory " + dir + " " + why;
        if (code) *code = why_code;
        return std::string();
    };
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(ERROR_PATH_NOT_FOUND, std::string("cannot be made: ") + std::strerror(errno));
    // Files in a directory that another user controls could be held or replaced against us.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return refuse(ERROR_ACCESS_DENIED, std::string("cannot be read: ") + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return refuse(ERROR_ACCESS_DENIED, "is not a directory");
    if (st.st_uid != ::geteuid()) return refuse(ERROR_ACCESS_DENIED, "belongs to another user");
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return refuse(ERROR_ACCESS_DENIED, std::string("cannot be made private: ") + std::strerror(errno));
    if (code) *code = ERROR_SUCCESS;
    return dir;
}

HANDLE create_named_object(LPCSTR name, NamedKindTest same_kind, const NamedObjectMaker& make) {
    SyncState& s = sync_state();
    std::unique_lock<std::mutex> lock(s.m);
    forget_parent_names(s);
    bool named = name && *name;
    if (named) {
        if (auto existing = find_named(s, name)) {
            if (!same_kind(*existing)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            lock.unlock();
            HANDLE h = handles().insert(existing);
            SetLastError(ERROR_ALREADY_EXISTS);
            return h;
        }
    }
    DWORD status = ERROR_SUCCESS;
    std::shared_ptr<HandleObject> object = make(status);
    if (!object) {
        SetLastError(status);
        return nullptr;
    }
    if (named) s.names[name] = object;
    lock.unlock();
    HANDLE h = handles().insert(object);
    SetLastError(status);  // ERROR_ALREADY_EXISTS when another process had the name
    return h;
}

HANDLE open_named_object(LPCSTR name, NamedKindTest same_kind, const NamedObjectMaker& elsewhere) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SyncState& s = sync_state();
    std::unique_lock<std::mutex> lock(s.m);
    forget_parent_names(s);
    auto object = find_named(s, name);
    if (!object && elsewhere) {
        DWORD status = ERROR_SUCCESS;
        object = elsewhere(status);
        if (!object) {
            SetLastError(status);
            return nullptr;
        }
        s.names[name] = object;
    }
    if (!object) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!same_kind(*object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    lock.unlock();
    return handles().insert(object);
}

// ---------------------------------------------------------------- files shared between processes

SharedFile::~SharedFile() {
    if (fd_ >= 0) ::close(fd_);
}

DWORD SharedFile::open(const std::string& name, const char* suffix, bool create, std::uint64_t size,
                       const std::function<bool(int fd)>& init, bool& existed) {
    existed = false;
    DWORD refused = ERROR_SUCCESS;
    const std::string dir = private_named_object_directory(nullptr, &refused);
    if (dir.empty()) return refused;
    std::string path = dir + "/" + encode_name(name) + suffix;
    if (path.size() > 4000) return ERROR_FILENAME_EXCED_RANGE;
    // The file at the path now, locked: each round either ends or finds that another
    // process replaced or removed the file meanwhile.
    auto still_at_path = [&] {
        struct stat at {}, mine {};
        return ::stat(path.c_str(), &at) == 0 && ::fstat(fd_, &mine) == 0 && at.st_ino == mine.st_ino &&
               at.st_dev == mine.st_dev;
    };
    for (int round = 0; round < 100; ++round) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = open_file(path, create);
        if (fd_ < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        if (lock_file(fd_, LOCK_EX | LOCK_NB) == 0) {
            if (!still_at_path()) continue;
            struct stat fs {};
            if (::fstat(fd_, &fs) != 0) return ERROR_ACCESS_DENIED;
            if (fs.st_size != 0) {
                // Left by processes that have all let go of the name; one of them may still
                // have a view of it, so it is replaced rather than reused.
                ::unlink(path.c_str());
                continue;
            }
            if (!create) return ERROR_FILE_NOT_FOUND;
            if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return ERROR_NOT_ENOUGH_MEMORY;
            if (init && !init(fd_)) return ERROR_ACCESS_DENIED;
            // Converting the exclusive lock lets a process that found the name meanwhile go
            // on once the file is set up.
            if (lock_file(fd_, LOCK_SH) != 0) return ERROR_ACCESS_DENIED;
            size_ = size;
            return ERROR_SUCCESS;
        }
        if (lock_file(fd_, LOCK_SH) != 0) return ERROR_ACCESS_DENIED;
        if (!still_at_path()) continue;
        struct stat fs {};
        if (::fstat(fd_, &fs) != 0) return ERROR_ACCESS_DENIED;
        existed = true;
        size_ = static_cast<std::uint64_t>(fs.st_size);
        return ERROR_SUCCESS;
    }
    return ERROR_BUSY;
}

SharedWords::~SharedWords() {
    if (words_) ::munmap(static_cast<void*>(words_), kWords * sizeof(std::int32_t));
}

DWORD SharedWords::open(const std::string& name, const char* suffix, bool create, std::int32_t state,
                        std::int32_t param, bool& existed) {
    static_assert(std::atomic<std::int32_t>::is_always_lock_free && sizeof(std::atomic<std::int32_t>) == 4);
    constexpr std::size_t bytes = kWords * sizeof(std::int32_t);
    // The kind's mark tells a state file from one that merely has the right size.
    const std::int32_t mark = suffix[1] == 'e' ? 0x51564556 : 0x51565345;
    auto init = [&](int fd) {
        const std::int32_t words[kWords] = {state, param, mark, 0};
        return ::pwrite(fd, words, bytes, 0) == static_cast<ssize_t>(bytes);
    };
    DWORD r = file_.open(name, suffix, create, bytes, init, existed);
    if (r != ERROR_SUCCESS) return r;
    if (file_.size() < bytes) return ERROR_INVALID_DATA;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file_.fd(), 0);
    if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
    words_ = static_cast<std::atomic<std::int32_t>*>(p);
    if (words_[2].load() != mark) return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

}  // namespace plat

using namespace plat;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
    return create_named<EventObject>(name, [&](DWORD& status) {
        bool manual = manual_reset != FALSE, on = initial_state != FALSE;
        return shared_counted(std::make_shared<EventObject>(manual, on), name, kEventSuffix, true, on ? 1 : 0,
                              manual ? 1 : 0, status);
    });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    return open_named<EventObject>(name, [&](DWORD& status) {
        return shared_counted(std::make_shared<EventObject>(false, false), name, kEventSuffix, false, 0, 0, status);
    });
}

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
    return create_named<SemaphoreObject>(name, [&](DWORD& status) {
        return shared_counted(std::make_shared<SemaphoreObject>(initial_count, maximum_count), name,
                              kSemaphoreSuffix, true, initial_count, maximum_count, status);
    });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
    return open_named<SemaphoreObject>(name, [&](DWORD& status) {
        return shared_counted(std::make_shared<SemaphoreObject>(0, 1), name, kSemaphoreSuffix, false, 0, 1, status);
    });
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
    // Not open in this process: another process may hold the name.
    return open_named<MutexObject>(name, [&](DWORD& status) -> std::shared_ptr<MutexObject> {
        auto files = std::make_unique<NamedLock>();
        bool existed = false;
        status = files->open(name, false, existed);
        if (status != ERROR_SUCCESS) return nullptr;
        return std::make_shared<MutexObject>(std::move(files));
    });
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

namespace {

std::atomic_ref<HANDLE> section_owner(LPCRITICAL_SECTION section) { return std::atomic_ref<HANDLE>(section->OwningThread); }

std::mutex* section_lock(LPCRITICAL_SECTION section) {
    std::atomic_ref<void*> slot(section->DebugInfo);
    void* lock = slot.load();
    if (lock) return static_cast<std::mutex*>(lock);
    // A zeroed section gets its lock on first use; of two threads racing, one lock stays.
    auto* made = new std::mutex;
    if (slot.compare_exchange_strong(lock, made)) return made;
    delete made;
    return static_cast<std::mutex*>(lock);
}

HANDLE this_thread_as_owner() { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(GetCurrentThreadId())); }

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    if (!section) return;
    *section = CRITICAL_SECTION{};
    section->DebugInfo = new std::mutex;
    section->LockCount = -1;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    if (!section) return;
    delete static_cast<std::mutex*>(section->DebugInfo);
    *section = CRITICAL_SECTION{};
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    if (!section) return;
    HANDLE me = this_thread_as_owner();
    if (section_owner(section).load() != me) {
        section_lock(section)->lock();
        section_owner(section).store(me);
    }
    ++section->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    if (!section) return FALSE;
    HANDLE me = this_thread_as_owner();
    if (section_owner(section).load() != me) {
        if (!section_lock(section)->try_lock()) return FALSE;
        section_owner(section).store(me);
    }
    ++section->RecursionCount;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    if (!section || section_owner(section).load() != this_thread_as_owner()) return;
    if (--section->RecursionCount > 0) return;
    section->RecursionCount = 0;
    section_owner(section).store(nullptr);
    static_cast<std::mutex*>(section->DebugInfo)->unlock();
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
