#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/clock.h"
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
        plat::Clock::use_manual_time(1'000'000);
        dir_ = fs::temp_directory_path() / ("qv-sync-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("QV_RUNTIME_DIR", dir_.c_str(), 1);
        name_ = std::string("registerCoreMutex") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                std::to_string(getpid());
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
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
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
    EXPECT_EQ(timeGetTime(), 1199u);

    waiter = std::thread([&] { result = WaitForSingleObject(event, INFINITE); });
    until_waiting(1);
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
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, "Refresh");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // the existing event, not a new one
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    HANDLE c = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Refresh");
    EXPECT_NE(c, nullptr);

    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Refresh"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Refresh"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "refresh"), nullptr);  // names are case-sensitive
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    for (HANDLE h : {a, b, c}) CloseHandle(h);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Refresh"), nullptr);
}

TEST_F(SyncTest, SemaphoresCountUpToTheirMaximum) {
    HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(s);
}

TEST_F(SyncTest, AMutexIsOwnedByOneThreadRecursivelyAndAbandonedWhenItEnds) {
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion: held twice now
    DWORD other = 0;
    BOOL released = TRUE;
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
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    // A thread that ends holding the mutex abandons it: the next owner is told, once.
    std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(SyncTest, WaitingOnSeveralObjectsForAnyOrAll) {
    HANDLE objects[3] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, FALSE, TRUE, nullptr),
                         CreateMutexA(nullptr, FALSE, nullptr)};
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
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(objects[2]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseMutex(objects[0]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    RegCloseKey(key);
    plat::Registry::shared().reset();
    for (HANDLE h : objects) CloseHandle(h);
}

// A child process that opens the named mutex, does `body` with it and reports one byte;
// it then waits for one command byte: 'r' releases the mutex, 'd' dies holding it.
class Child {
public:
    Child(const std::string& name, std::function<char(HANDLE)> body) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
            char report = h ? body(h) : '!';
            (void)!write(up[1], &report, 1);
            char command = 0;
            (void)!read(down[0], &command, 1);
            if (command == 'r') ReleaseMutex(h);
            _exit(0);  // 'd' and 'r' alike: no destructors, no leak report in the child
        }
        close(up[1]);
        close(down[0]);
        from_ = up[0];
        to_ = down[1];
    }
    ~Child() {
        if (pid_ > 0) finish('d');
        close(from_);
        close(to_);
    }
    char report() {
        char c = 0;
        return read(from_, &c, 1) == 1 ? c : '?';
    }
    void finish(char command) {
        (void)!write(to_, &command, 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int from_ = -1, to_ = -1;
};

char acquire(HANDLE h) {
    switch (WaitForSingleObject(h, 0)) {
        case WAIT_OBJECT_0: return 'o';
        case WAIT_ABANDONED: return 'a';
        case WAIT_TIMEOUT: return 't';
        default: return 'f';
    }
}

TEST_F(SyncTest, ANamedMutexHeldByAnotherProcessMakesAWaitTimeOut) {
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, name_.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Child holder(name_, acquire);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.report(), 'o');

    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name_.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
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
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_ABANDONED);
    Child probe(name_, acquire);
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
    holder.finish('d');
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED);
    // The waiter's thread has ended holding it: abandoned again, then clean once released.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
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
        result = WaitForMultipleObjects(2, objects, TRUE, INFINITE);
        ReleaseMutex(objects[0]);
    });
    until_waiting(1);
    Child other(name_, acquire);
    EXPECT_EQ(other.report(), 'o');
    other.finish('r');
    SetEvent(objects[1]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    for (HANDLE h : objects) CloseHandle(h);
}

TEST_F(SyncTest, InRealTimeAWaiterNoticesAnotherProcessReleasing) {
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

}  // namespace
