/*
 * Exercises the platform's events, semaphores, mutexes, critical sections and memory mappings,
 * within one process and, for named objects, across forked child processes. The fixture puts the
 * clock on manual time, so a wait times out only when a test advances the clock. It points the
 * runtime directory at a fresh folder for each process and checks that the open handle count is
 * back where it started. Tests that block hand the clock to another thread through until_waiting,
 * so time moves only once the waiter holds its deadline. The last two suites check how that
 * runtime directory is chosen and made private.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <string>
#include <thread>

#include "core/clock.h"
#include "win32/mapping.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace {

namespace fs = std::filesystem;

// Yields until `n` threads are blocked in a wait, so that the test moves manual time only
// once its waiter has taken its deadline.
void until_waiting(std::size_t n) {
    while (plat::waiting_threads() < n) std::this_thread::yield();
}

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Manual time starts at 1,000,000 clock units. The waits below show these to be
        // microseconds: a 100 ms wait expires after advance(100'000).
        plat::Clock::use_manual_time(1'000'000);
        dir_ = fs::temp_directory_path() / ("qv-sync-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // Named objects of this run live under the per-process folder, so runs in parallel or left
        // over from earlier runs do not see each other's names.
        setenv("QV_RUNTIME_DIR", dir_.c_str(), 1);
        // The test name and pid together give each test its own mutex name, so no two tests share
        // one.
        name_ = std::string("registerCoreMutex") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                std::to_string(getpid());
        // Counted after the runtime folder is set up, so only handles opened by the test body
        // itself must be closed again by TearDown.
        handles_before_ = plat::handles().size();
    }
    void TearDown() override {
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left open";
        unsetenv("QV_RUNTIME_DIR");
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string name_;
    std::size_t handles_before_ = 0;
};

TEST_F(SyncTest, EventsResetAutomaticallyOrByHand) {
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(automatic && manual);
    // A successful wait takes the automatic event's signal, so the second zero wait finds it
    // reset.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    // The manual event stays signalled through any number of waits until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(plat::Clock::now(), 1'000'000u);  // no wait moved the clock
    CloseHandle(automatic);
    CloseHandle(manual);
}

TEST_F(SyncTest, AWaiterTimesOutWhenTheClockPassesItsDeadline) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(event, 100); });
    until_waiting(1);
    // 100,000 microseconds is exactly the 100 ms timeout, so reaching the deadline is enough to
    // time out.
    plat::Clock::advance(100'000);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);

    // Short of the deadline the waiter still takes a signal.
    waiter = std::thread([&] { result = WaitForSingleObject(event, 100); });
    until_waiting(1);
    plat::Clock::advance(99'000);
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    // 1,000,000 µs at start, plus 100,000 and 99,000, makes 1,199,000 µs; timeGetTime reports it
    // in milliseconds as 1199.
    EXPECT_EQ(timeGetTime(), 1199u);

    waiter = std::thread([&] { result = WaitForSingleObject(event, INFINITE); });
    until_waiting(1);
    // One hour in microseconds; an INFINITE wait takes no deadline, so even this does not end it.
    plat::Clock::advance(3'600'000'000);
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST_F(SyncTest, NamedObjectsShareOneNamespace) {
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "Refresh");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The second create finds the existing event: its own reset mode and initial state are
    // ignored, and the last error tells it the name was taken.
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, "Refresh");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // the existing event, not a new one
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    HANDLE c = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Refresh");
    EXPECT_NE(c, nullptr);

    // A name already held by an event cannot be created or opened as a mutex; both fail with
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Refresh"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Refresh"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "refresh"), nullptr);  // names are case-sensitive
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Once the last of the three handles closes, the name is free and OpenEventA fails.
    for (HANDLE h : {a, b, c}) CloseHandle(h);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Refresh"), nullptr);
}

TEST_F(SyncTest, SemaphoresCountUpToTheirMaximum) {
    // Count 1, maximum 2. The first wait takes the one count and the second times out.
    HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // Count goes from 0 to 2, and previous receives the 0 it had before the release.
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    // One more would make 3, above the maximum of 2: refused, and the count stays 2.
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    // A release of zero is refused, as is an initial count above the maximum.
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(s);
}

TEST_F(SyncTest, AMutexIsOwnedByOneThreadRecursivelyAndAbandonedWhenItEnds) {
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    // The creator owns the mutex from creation, so this wait nests and a release count of two is
    // needed.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion: held twice now
    DWORD other = 0;
    BOOL released = TRUE;
    // Another thread can neither take the mutex nor release it while this thread owns it.
    std::thread([&] {
        other = WaitForSingleObject(m, 0);
        released = ReleaseMutex(m);
    }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_FALSE(released);
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    // The second release drops ownership, so a third finds this thread no longer the owner.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    // A thread that ends holding the mutex abandons it: the next owner is told, once.
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    // The first wait after abandonment reports WAIT_ABANDONED and still takes ownership; once
    // released, the next wait is plain.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(SyncTest, WaitingOnSeveralObjectsForAnyOrAll) {
    HANDLE objects[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, FALSE, TRUE, nullptr),
                         CreateMutexA(nullptr, FALSE, nullptr)};
    // Objects: an unset manual event, a set automatic event and a free mutex. The any-wait answers
    // the lowest ready index, 1, and takes its signal; the next wait finds only the mutex ready
    // and takes it.
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, objects, FALSE, 0), WAIT_OBJECT_0 + 2);
    ReleaseMutex(objects[2]);
    // Wait-all takes nothing until everything is ready.
    EXPECT_EQ(WaitForMultipleObjects(3, objects, TRUE, 0), WAIT_TIMEOUT);
    DWORD other = 0;
    std::thread([&] { other = WaitForSingleObject(objects[2], 0); }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);  // and the thread ended holding it
    SetEvent(objects[0]);
    SetEvent(objects[1]);
    // The all-wait succeeds and reports the abandoned mutex by its index, 2, above
    // WAIT_ABANDONED_0.
    EXPECT_EQ(WaitForMultipleObjects(3, objects, TRUE, 0), WAIT_ABANDONED_0 + 2);
    EXPECT_EQ(WaitForSingleObject(objects[1], 0), WAIT_TIMEOUT);  // consumed by the wait-all
    ReleaseMutex(objects[2]);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software", &key), ERROR_SUCCESS);
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    struct Bad {
        DWORD count;
        HANDLE first;
        BOOL all;
        DWORD error;
    };
    // Each case fills the list with one handle repeated, so the count of 2 with wait-all puts the
    // same event in twice.
    const Bad bad[] = {
        {0, objects[0], FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, objects[0], FALSE, ERROR_INVALID_PARAMETER},
        {1, closed, FALSE, ERROR_INVALID_HANDLE},
        {1, reinterpret_cast<HANDLE>(key), FALSE, ERROR_INVALID_HANDLE},  // not waitable
        {1, nullptr, FALSE, ERROR_INVALID_HANDLE},
        {2, objects[0], TRUE, ERROR_INVALID_PARAMETER},  // the same object twice in a wait-all
    };
    for (const Bad& b : bad) {
        HANDLE list[MAXIMUM_WAIT_OBJECTS + 1];
        for (HANDLE& h : list) h = b.first;
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(b.count, list, b.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), b.error);
    }
    // A null list fails as well.
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    // A call of the wrong kind for the handle is refused: SetEvent on the mutex, ReleaseMutex on
    // the event.
    EXPECT_FALSE(SetEvent(objects[2]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseMutex(objects[0]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    RegCloseKey(key);
    // Called after the key is closed, before the test ends.
    plat::Registry::shared().reset();
    for (HANDLE h : objects) CloseHandle(h);
}

// A child process that opens the named mutex, does `body` with it and reports one byte;
// it then waits for one command byte: 'r' releases the mutex, 'd' dies holding it.
class Child {
public:
    // The up pipe carries the child's one-byte report to the parent and the down pipe carries the
    // parent's command; each side closes the ends it does not use. If a pipe or fork fails, pid_
    // stays at or below zero and started() answers false.
    Child(const std::string& name, std::function<char(HANDLE)> body) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
            // The child gets its own handle to the mutex by name; '!' reports that it could not
            // open one.
            char report = h ? body(h) : '!';
            (void)!write(up[1], &report, 1);
            char command = 0;
            (void)!read(down[0], &command, 1);
            if (command == 'r') ReleaseMutex(h);
            // _exit skips the child's destructors and exit handlers, so the child ends only
            // through the command.
            _exit(0);  // 'd' and 'r' alike: no destructors, no leak report in the child
        }
        close(up[1]);
        close(down[0]);
        from_ = up[0];
        to_ = down[1];
    }
    ~Child() {
        // A child still running is told to die, so it ends holding whatever it took and is reaped
        // before the pipe ends are closed.
        if (pid_ > 0) finish('d');
        close(from_);
        close(to_);
    }
    char report() {
        char c = 0;
        // '?' when no byte can be read, for instance when the child ended without reporting.
        return read(from_, &c, 1) == 1 ? c : '?';
    }
    void finish(char command) {
        (void)!write(to_, &command, 1);
        int status = 0;
        // Reaps the child, so whatever it held has been given up by the time finish returns.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int from_ = -1, to_ = -1;
};

// Turns a zero-timeout wait into one letter a child can report over the pipe: o, a, t, or f for
// any other result.
char acquire(HANDLE h) {
    switch (WaitForSingleObject(h, 0)) {
        case WAIT_OBJECT_0: return 'o';
        case WAIT_ABANDONED: return 'a';
        case WAIT_TIMEOUT: return 't';
        default: return 'f';
    }
}

TEST_F(SyncTest, ANamedMutexHeldByAnotherProcessMakesAWaitTimeOut) {
    // Before any process creates the name, opening it fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name_.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Child holder(name_, acquire);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.report(), 'o');

    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name_.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    // Advances the clock only after the main thread is blocked: 1,000,000 µs is exactly the 1000
    // ms timeout, so the wait ends at its deadline.
    std::thread clock([] {
        until_waiting(1);
        plat::Clock::advance(1'000'000);
    });
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_TIMEOUT);
    clock.join();

    // Released by its holder, it is free for this process: a waiter notices.
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(m, INFINITE); });
    until_waiting(1);
    holder.finish('r');
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    // The waiter's thread has ended holding it: abandoned and free again. Owned here, it
    // excludes the other process.
    HANDLE again = CreateMutexA(nullptr, FALSE, name_.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Ownership that the ended waiter thread left behind comes back as WAIT_ABANDONED, and this
    // thread now owns the mutex.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_ABANDONED);
    Child probe(name_, acquire);
    // Another process trying while this process owns the mutex times out.
    EXPECT_EQ(probe.report(), 't');
    EXPECT_TRUE(ReleaseMutex(again));
    probe.finish('r');
    CloseHandle(m);
    CloseHandle(again);
}

TEST_F(SyncTest, AHolderThatDiesFreesTheNamedMutexAsAbandoned) {
    HANDLE m = CreateMutexA(nullptr, FALSE, name_.c_str());
    ASSERT_NE(m, nullptr);
    Child holder(name_, acquire);
    ASSERT_EQ(holder.report(), 'o');
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);

    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(m, INFINITE); });
    until_waiting(1);
    // 'd' makes the holder exit without releasing, so the waiter here wakes with the mutex
    // abandoned.
    holder.finish('d');
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED);
    // The waiter's thread has ended holding it: abandoned again, then clean once released.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    // The next child takes the mutex and releases it before reporting, so the 'r' sent later finds
    // nothing to release.
    Child next(name_, [](HANDLE h) {
        char got = acquire(h);
        ReleaseMutex(h);
        return got;
    });
    EXPECT_EQ(next.report(), 'o');
    next.finish('r');
    CloseHandle(m);
    // No process holds the name any more.
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name_.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SyncTest, AWaitForAllDoesNotKeepANamedMutexFromOtherProcesses) {
    HANDLE objects[2] = {CreateMutexA(nullptr, FALSE, name_.c_str()), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    DWORD result = 0;
    std::thread waiter([&] {
        // The wait-all is blocked on the unset event and must not hold the mutex meanwhile, or the
        // other process could not report 'o'.
        result = WaitForMultipleObjects(2, objects, TRUE, INFINITE);
        ReleaseMutex(objects[0]);
    });
    until_waiting(1);
    Child other(name_, acquire);
    EXPECT_EQ(other.report(), 'o');
    other.finish('r');
    // The child has released the mutex, so setting the event lets the wait-all take both.
    SetEvent(objects[1]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    for (HANDLE h : objects) CloseHandle(h);
}

TEST_F(SyncTest, InRealTimeAWaiterNoticesAnotherProcessReleasing) {
    // Real time: no test thread advances the clock, so the waiter must notice the other process's
    // release without that.
    plat::Clock::use_real_time();
    Child holder(name_, acquire);
    ASSERT_EQ(holder.report(), 'o');
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name_.c_str());
    ASSERT_NE(m, nullptr);
    DWORD result = 0;
    std::thread waiter([&] {
        result = WaitForSingleObject(m, INFINITE);
        ReleaseMutex(m);
    });
    until_waiting(1);
    holder.finish('r');
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(m);
}


TEST_F(SyncTest, ACriticalSectionIsTakenAgainByItsOwnerAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner entering again nests, so one leave is not enough to free the section.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    bool other_got_it = true;
    std::thread([&] {
        other_got_it = TryEnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);  // not the owner: changes nothing
    }).join();
    EXPECT_FALSE(other_got_it);
    LeaveCriticalSection(&cs);
    std::thread([&] { other_got_it = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other_got_it) << "taken twice, left once";
    LeaveCriticalSection(&cs);

    // Free now: another thread takes it while this one waits to enter.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        EnterCriticalSection(&cs);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        LeaveCriticalSection(&cs);
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_FALSE(TryEnterCriticalSection(&cs));
    stage = 2;
    // Blocks until the holder leaves after stage 2.
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    holder.join();
    DeleteCriticalSection(&cs);

    // A section that was only zeroed works; a null one is ignored.
    CRITICAL_SECTION zeroed{};
    EnterCriticalSection(&zeroed);
    // A zeroed section needs no initialisation: the first enter sets the recursion count to 1.
    EXPECT_EQ(zeroed.RecursionCount, 1);
    LeaveCriticalSection(&zeroed);
    DeleteCriticalSection(&zeroed);
    // Null sections are ignored; a try on null answers FALSE.
    EnterCriticalSection(nullptr);
    LeaveCriticalSection(nullptr);
    EXPECT_FALSE(TryEnterCriticalSection(nullptr));
}

// Runs `body` in a child process; its exit status (0 to 255), or -1.
int in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    // The child's exit status is the body's result, so only its low 8 bits reach the parent.
    if (pid == 0) _exit(body());
    int status = 0;
    // -1 when fork or waitpid fails, or the child did not exit normally, for instance when a
    // signal killed it.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(SyncTest, NamedEventsAndSemaphoresAreSharedWithOtherProcesses) {
    const std::string event = name_ + "E", semaphore = name_ + "S";
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, event.c_str());
    HANDLE s = CreateSemaphoreA(nullptr, 0, 2, semaphore.c_str());
    ASSERT_TRUE(e && s);
    // The other process finds both; the maximum stays the creator's.
    EXPECT_EQ(in_child([&] {
                  // Asking for a manual event under the name gets the existing automatic one; the
                  // creator's reset mode holds in every process.
                  HANDLE again = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
                  if (!again || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
                  if (!SetEvent(again)) return 2;
                  HANDLE sem = OpenSemaphoreA(SYNCHRONIZE, FALSE, semaphore.c_str());
                  // The creator's maximum of 2 holds in the child: releasing 2 from 0 succeeds and
                  // one more is refused.
                  if (!sem || !ReleaseSemaphore(sem, 2, nullptr)) return 3;
                  if (ReleaseSemaphore(sem, 1, nullptr)) return 4;
                  return 0;
              }),
              0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "an automatic event in every process";
    // A count taken in the other process is gone here.
    EXPECT_EQ(in_child([&] {
                  // The child takes one of the 2 counts, so 1 is left for the parent's waits
                  // below.
                  HANDLE sem = OpenSemaphoreA(SYNCHRONIZE, FALSE, semaphore.c_str());
                  return sem && WaitForSingleObject(sem, 0) == WAIT_OBJECT_0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

    // A waiter here wakes when the other process sets the event.
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
    until_waiting(1);
    // The child opens the event by name and sets it, which wakes the waiter blocked in this
    // process.
    EXPECT_EQ(in_child([&] { return SetEvent(OpenEventA(EVENT_MODIFY_STATE, FALSE, event.c_str())) ? 0 : 1; }), 0);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    CloseHandle(e);
    CloseHandle(s);

    // Once no process has the names, they are gone; a new event starts afresh.
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, event.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OpenSemaphoreA(SYNCHRONIZE, FALSE, semaphore.c_str()), nullptr);
    e = CreateEventA(nullptr, TRUE, TRUE, event.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    CloseHandle(e);
}

TEST_F(SyncTest, AMemoryMappingIsSeenThroughEveryViewAndOutlivesItsHandleInItsViews) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, nullptr);
    ASSERT_NE(m, nullptr);
    // A size of zero maps the whole mapping, here 100 bytes.
    auto* a = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    auto* b = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 100));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::count(b, b + 100, 0), 100) << "a new mapping is zeroed";
    // "abc" and its terminator fill bytes 96 to 99, the last four of the mapping.
    std::strcpy(a + 96, "abc");
    CloseHandle(m);
    // Closing the mapping handle leaves the views working, and a write through one view shows in
    // the other.
    EXPECT_STREQ(b + 96, "abc");
    EXPECT_EQ(plat::mapped_views(), 2u);
    EXPECT_TRUE(UnmapViewOfFile(a));
    EXPECT_TRUE(UnmapViewOfFile(b));
    // A view already unmapped is refused with ERROR_INVALID_ADDRESS.
    EXPECT_FALSE(UnmapViewOfFile(b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_EQ(plat::mapped_views(), 0u);

    // Refused: no size, a file of its own, an unaligned offset, a view past the end, writing
    // to a read-only mapping, a handle of another kind.
    struct Refusal {
        HANDLE file;
        DWORD protect, size;
        DWORD error;
    };
    // Refused: a size of zero, a file handle rather than INVALID_HANDLE_VALUE, and a protection
    // value the code does not accept.
    for (const Refusal& r : {Refusal{INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, ERROR_INVALID_PARAMETER},
                             Refusal{nullptr, PAGE_READWRITE, 10, ERROR_NOT_SUPPORTED},
                             Refusal{INVALID_HANDLE_VALUE, 0x40, 10, ERROR_INVALID_PARAMETER}}) {
        EXPECT_EQ(CreateFileMappingA(r.file, nullptr, r.protect, 0, r.size, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), r.error);
    }
    HANDLE ro = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 70000, nullptr);
    ASSERT_NE(ro, nullptr);
    struct ViewRefusal {
        DWORD access, offset;
        SIZE_T bytes;
        DWORD error;
    };
    // On the 70,000 byte mapping: offset 100 is not a multiple of 65,536; 70,001 bytes pass the
    // end; 65,536 plus 5,000 is 70,536, also past the end; and a write view of a read-only mapping
    // is denied.
    for (const ViewRefusal& r : {ViewRefusal{FILE_MAP_READ, 100, 0, ERROR_INVALID_PARAMETER},
                                 ViewRefusal{FILE_MAP_READ, 0, 70001, ERROR_INVALID_PARAMETER},
                                 ViewRefusal{FILE_MAP_READ, 65536, 5000, ERROR_INVALID_PARAMETER},
                                 ViewRefusal{FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED}}) {
        EXPECT_EQ(MapViewOfFile(ro, r.access, 0, r.offset, r.bytes), nullptr) << r.offset << " " << r.bytes;
        EXPECT_EQ(GetLastError(), r.error);
    }
    // An aligned offset with size zero maps the rest: 70,000 minus 65,536, that is 4,464 bytes.
    void* tail = MapViewOfFile(ro, FILE_MAP_READ, 0, 65536, 0);
    EXPECT_NE(tail, nullptr);
    UnmapViewOfFile(tail);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // A handle that is not a mapping is refused.
    EXPECT_EQ(MapViewOfFile(event, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
    CloseHandle(ro);
}

TEST_F(SyncTest, ANamedMappingIsSharedWithOtherProcessesWhileAHandleOrViewLivesAndStartsAfreshAfter) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 104, name_.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* mine = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(mine, nullptr);
    std::strcpy(mine, "from the parent");
    EXPECT_EQ(in_child([&] {
                  // The existing mapping at its own size, whatever size is asked for.
                  HANDLE same = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                                   name_.c_str());
                  if (!same || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
                  // 105 bytes is one past the existing mapping's 104, so this view is refused.
                  if (MapViewOfFile(same, FILE_MAP_WRITE, 0, 0, 105)) return 2;
                  auto* view = static_cast<char*>(MapViewOfFile(same, FILE_MAP_WRITE, 0, 0, 0));
                  if (!view || std::strcmp(view, "from the parent") != 0) return 3;
                  std::strcpy(view + 50, "from the child");
                  return 0;
              }),
              0);
    EXPECT_STREQ(mine + 50, "from the child");
    // The view in mine still holds the mapping, so the name can be opened after the handle is
    // closed.
    CloseHandle(m);
    // A view keeps the mapping, and its name, alive.
    HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, name_.c_str());
    ASSERT_NE(opened, nullptr);
    auto* again = static_cast<char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again + 50, "from the child");
    CloseHandle(opened);
    UnmapViewOfFile(again);
    UnmapViewOfFile(mine);

    // No process has the name: it is gone, and a new mapping under it starts zeroed.
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name_.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 200, name_.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* fresh = static_cast<char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(fresh, nullptr);
    // The new mapping under the old name shares nothing with the one before it: all 200 bytes are
    // zero.
    EXPECT_EQ(std::count(fresh, fresh + 200, 0), 200);
    UnmapViewOfFile(fresh);
    CloseHandle(m);
}

// Sets an environment variable, or unsets it for null, until the end of the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied because getenv's pointer may be invalidated by setenv; an empty
        // optional means the variable was unset.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        // Restores the earlier value, or unsets the variable if it had none. name_ is only a
        // pointer, so the caller's name must outlive this object.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    // Copying is deleted so that one scope does one restore.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class RuntimeDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::path(::testing::TempDir()) / ("qv-runtime-" + std::to_string(getpid()));
        // Clears anything left by an earlier run with the same pid before the folders are made.
        fs::remove_all(base_);
        fs::create_directories(base_ / "exists");
    }
    void TearDown() override { fs::remove_all(base_); }
    static std::string Mode(const fs::path& p) {
        struct stat st {};
        // lstat reports a link itself, not its target; the answer is the three octal permission
        // digits, or "missing".
        if (::lstat(p.c_str(), &st) != 0) return "missing";
        char text[8];
        std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        return text;
    }
    fs::path base_;
};

// XDG_RUNTIME_DIR holds the runtime directory when it names a folder, made (0700) when it is
// missing and its parent allows; otherwise the private folder under /tmp serves, and
// QV_RUNTIME_DIR, when set, comes before both.
TEST_F(RuntimeDirectory, XdgRuntimeDirIsUsedOrMadeElseTheFolderUnderTmpServes) {
    std::ofstream(base_ / "a-file") << "no folder";
    const std::string tmp = "/tmp/quorvane-" + std::to_string(::getuid());
    struct Case {
        const char* what;
        std::string xdg, expected;
    };
    const Case cases[] = {
        {"an existing folder", (base_ / "exists").string(), (base_ / "exists" / "quorvane").string()},
        {"a missing folder whose parent allows", (base_ / "missing").string(), (base_ / "missing" / "quorvane").string()},
        {"a missing folder in a missing parent", (base_ / "no-parent" / "missing").string(), tmp},
        {"a file", (base_ / "a-file").string(), tmp},
        {"a relative path", "qv-relative-runtime", tmp},
        {"an empty value", "", tmp},
    };
    // With QV_RUNTIME_DIR unset, XDG_RUNTIME_DIR decides each case.
    ScopedVariable no_choice("QV_RUNTIME_DIR", nullptr);
    for (const Case& c : cases) {
        ScopedVariable xdg("XDG_RUNTIME_DIR", c.xdg.c_str());
        EXPECT_EQ(plat::named_object_directory(), c.expected) << c.what;
    }
    EXPECT_EQ(Mode(base_ / "missing"), "700") << "the missing folder is made private";
    EXPECT_EQ(Mode(base_ / "no-parent"), "missing") << "no parent is made";
    // Checked relative to the current directory, where a relative XDG value would have been made.
    EXPECT_FALSE(fs::exists("qv-relative-runtime")) << "a relative path makes nothing";
    {
        ScopedVariable xdg("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(plat::named_object_directory(), tmp);
    }
    ScopedVariable xdg("XDG_RUNTIME_DIR", (base_ / "exists").c_str());
    // QV_RUNTIME_DIR, once set, comes before XDG_RUNTIME_DIR.
    ScopedVariable chosen("QV_RUNTIME_DIR", (base_ / "chosen").c_str());
    EXPECT_EQ(plat::named_object_directory(), (base_ / "chosen").string());
}

// The runtime directory is made, or made again, private to the user; a link or a file in
// its place, or a folder that cannot be made, is refused with the reason, and named objects
// then cannot be shared.
TEST_F(RuntimeDirectory, ThePrivateDirectoryIsMadeOrMadePrivateAndALinkOrFileIsRefused) {
    fs::create_directories(base_ / "open");
    // Permissions 755, so the directory can be seen to be made private to 700 again.
    fs::permissions(base_ / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory_symlink(base_ / "exists", base_ / "link");
    std::ofstream(base_ / "a-file") << "no folder";
    struct Case {
        const char* what;
        fs::path dir;
        DWORD code;
        const char* reason;
    };
    const Case cases[] = {
        {"a missing folder", base_ / "new", ERROR_SUCCESS, ""},
        {"a folder open to others", base_ / "open", ERROR_SUCCESS, ""},
        {"a link to a folder", base_ / "link", ERROR_ACCESS_DENIED, "is not a directory"},
        {"a file", base_ / "a-file", ERROR_ACCESS_DENIED, "is not a directory"},
        {"a folder in a missing parent", base_ / "no-parent" / "run", ERROR_PATH_NOT_FOUND, "cannot be made"},
    };
    for (const Case& c : cases) {
        ScopedVariable dir("QV_RUNTIME_DIR", c.dir.c_str());
        std::string error;
        // Starts with a value no case expects, so each case shows that the call writes its code.
        DWORD code = 12345;
        const std::string made = plat::private_named_object_directory(&error, &code);
        EXPECT_EQ(code, c.code) << c.what;
        if (c.code == ERROR_SUCCESS) {
            EXPECT_EQ(made, c.dir.string()) << c.what;
            EXPECT_EQ(Mode(c.dir), "700") << c.what;
            continue;
        }
        EXPECT_EQ(made, "") << c.what;
        // The error names the refused path, a space, then the reason.
        EXPECT_NE(error.find(c.dir.string() + " " + c.reason), std::string::npos) << c.what << ": " << error;
        // With the runtime directory refused, creating a named object fails with the same code.
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "registerCoreMutexRefusedRuntime");
        EXPECT_EQ(mutex, nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.code) << c.what;
        if (mutex) CloseHandle(mutex);
    }
    // The link is refused without changing the permissions of the folder it points to.
    EXPECT_EQ(Mode(base_ / "exists"), "755") << "the link's target is left as it is";
}

}  // namespace
