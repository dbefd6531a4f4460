/*
 * Exercises the emulated message queue: posting and peeking through window and range filters,
 * where the quit message falls in that order, registered message numbers shared across modules,
 * sends between threads that are served while the receiver waits, the wake masks of
 * MsgWaitForMultipleObjects, key translation and the posting limit. Windows come from the
 * fixture's top helper and each test destroys what it makes. Tests that use a second thread call
 * plat::waiting_threads before acting, so that a send or an event reaches a thread that is already
 * blocked rather than racing it into its wait.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "user_fixture.h"
#include "win32/sync.h"

// Defined in the sample module as a plain forward to RegisterWindowMessageA, so matching its
// result against a local call shows the name table is shared by the whole process.
extern "C" UINT sample_register_message(const char* name);

namespace {

using namespace usertest;

// Spins until at least n threads are blocked in a platform wait; the caller's next step then wakes
// a sleeping thread instead of arriving before it sleeps.
void until_waiting(std::size_t n) {
    while (plat::waiting_threads() < n) std::this_thread::yield();
}

class MessageTest : public UserTest {};

TEST_F(MessageTest, PeekTakesPostedMessagesInOrderThroughItsFilters) {
    HWND a = top();
    HWND b = top();
    PostMessageA(a, WM_USER + 1, 1, 0);
    PostMessageA(b, WM_USER + 2, 2, 0);
    PostMessageA(nullptr, WM_USER + 3, 3, 0);  // a thread message
    PostMessageA(a, WM_APP, 4, 0);

    MSG m;
    // With PM_NOREMOVE and filter b the peek finds the only message for b and leaves all four
    // queued.
    EXPECT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
    // A window filter of -1 selects only thread messages, those posted with a null window, so
    // WM_USER + 3 is taken ahead of the two earlier window messages.
    EXPECT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));
    EXPECT_EQ(m.hwnd, nullptr);
    // The WM_APP..WM_APP range skips the older WM_USER + 1 and removes the later WM_APP message
    // out of posting order; the same peek then finds nothing more.
    EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
    std::vector<WPARAM> rest;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) rest.push_back(m.wParam);
    // What is left comes out in posting order, wParam 1 then 2.
    EXPECT_EQ(rest, (std::vector<WPARAM>{1, 2}));
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST_F(MessageTest, QuitComesAfterThePostedMessages) {
    HWND w = top();
    PostMessageA(w, WM_USER, 0, 0);
    PostQuitMessage(7);
    PostMessageA(w, WM_USER + 1, 0, 0);
    MSG m;
    // The quit is held back until the queue is empty, so WM_USER + 1, posted after
    // PostQuitMessage, is still returned before it.
    EXPECT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    EXPECT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    // GetMessage returns FALSE for WM_QUIT and passes the exit code 7 in wParam.
    EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
    // A null MSG pointer yields -1, the error result distinct from the FALSE of a quit.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    DestroyWindow(w);
}

TEST_F(MessageTest, ARegisteredNameGivesOneNumberInEveryModule) {
    UINT here = RegisterWindowMessageA("QVKexPretranslateMsg");
    // Registered numbers fall in the range 0xC000 to 0xFFFF.
    EXPECT_GE(here, 0xC000u);
    EXPECT_LE(here, 0xFFFFu);
    EXPECT_EQ(sample_register_message("QVKexPretranslateMsg"), here);
    // The same name in lower case maps to the same number.
    EXPECT_EQ(sample_register_message("qvkexpretranslatemsg"), here);
    UINT close = RegisterWindowMessageA("QV:KEX:CustomClose");
    EXPECT_NE(close, here);
    EXPECT_EQ(sample_register_message("QV:KEX:CustomClose"), close);
    EXPECT_NE(RegisterClipboardFormatA("Quorvane Axis"), here);
    SetLastError(0);
    // An empty name is refused with 0 and ERROR_INVALID_PARAMETER; a null name also gives 0.
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterWindowMessageA(nullptr), 0u);
}

TEST_F(MessageTest, AWorkersWindowAnswersWhileTheWorkerWaitsAndDiesWithIt) {
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> made{nullptr};
    DWORD worker_id = 0;
    std::thread worker([&] {
        worker_id = GetCurrentThreadId();
        made = top({0, 0, 10, 10}, [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
            // Answers with the handling thread's id plus wParam, so the reply shows which thread
            // ran the procedure.
            if (m == WM_USER) return static_cast<LRESULT>(GetCurrentThreadId() + w);
            return std::nullopt;
        }, WS_POPUP);
        // The message-pumping wait: serve what arrives until the event is set.
        for (;;) {
            DWORD r = MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT);
            // WAIT_OBJECT_0 is the stop event; any other result means input is queued, and it is
            // drained and dispatched before waiting again.
            if (r == WAIT_OBJECT_0) break;
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        }
    });
    while (!made) std::this_thread::yield();
    HWND w = made;
    // Sending only once the worker is blocked checks that the send wakes the message-pumping wait.
    until_waiting(1);
    // The reply is worker_id + 5, so the procedure ran on the worker's thread, not the sender's.
    EXPECT_EQ(SendMessageA(w, WM_USER, 5, 0), static_cast<LRESULT>(worker_id + 5));
    EXPECT_NE(worker_id, GetCurrentThreadId());
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &pid), worker_id);
    SetEvent(stop);
    worker.join();
    // The worker has ended, and its window ended with it.
    EXPECT_FALSE(IsWindow(w));
    SetLastError(0);
    // Sending to the dead window returns 0 and sets ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(SendMessageA(w, WM_USER, 5, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    CloseHandle(stop);
}

TEST_F(MessageTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    // The main thread sends to the worker's window, whose procedure sends back to a window
    // of the main thread while the main thread is still waiting for its reply.
    std::atomic<HWND> mine{nullptr};
    mine = top({0, 0, 10, 10}, [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER) return static_cast<LRESULT>(w * 10);
        return std::nullopt;
    }, WS_POPUP);
    std::atomic<HWND> theirs{nullptr};
    std::thread worker([&] {
        theirs = top({0, 0, 10, 10}, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
            // This nested send must be served by the main thread while it is blocked in its own
            // SendMessage; if it were not, each thread would wait for the other forever.
            if (m == WM_USER) return SendMessageA(mine, WM_USER, w + 1, 0) + 1;
            return std::nullopt;
        }, WS_POPUP);
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
        DestroyWindow(theirs);
    });
    while (!theirs) std::this_thread::yield();
    // Traced: main sends 4, the worker's procedure sends 5 back, the main window answers 5 * 10 =
    // 50, and the worker returns 50 + 1 = 51.
    EXPECT_EQ(SendMessageA(theirs, WM_USER, 4, 0), 51);
    // WM_QUIT posted to the window makes GetMessage return 0 and ends the worker's loop.
    PostMessageA(theirs, WM_QUIT, 0, 0);
    worker.join();
    DestroyWindow(mine);
}

TEST_F(MessageTest, ASenderWaitingOnAThreadThatEndsIsAnsweredWithAFailure) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> made{nullptr};
    std::thread owner([&] {
        made = top({0, 0, 10, 10}, nullptr, WS_POPUP);
        WaitForSingleObject(go, INFINITE);  // never looks at its queue
    });
    while (!made) std::this_thread::yield();
    LRESULT result = -1;
    DWORD error = 0;
    std::thread sender([&] {
        SetLastError(0);
        result = SendMessageA(made, WM_USER, 0, 0);
        error = GetLastError();
    });
    // Both the owner, in its event wait, and the sender, in SendMessage, are blocked before the
    // owner is let go.
    until_waiting(2);
    SetEvent(go);
    owner.join();
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    CloseHandle(go);
}

TEST_F(MessageTest, MsgWaitWakesForTheKindsOfMessageItIsAskedFor) {
    HWND w = top();
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    PostMessageA(w, WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_TIMER), static_cast<DWORD>(WAIT_TIMEOUT));
    // A posted message matches QS_POSTMESSAGE but not QS_TIMER; input is reported as WAIT_OBJECT_0
    // plus the handle count, here 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    // With no handles, the input result is WAIT_OBJECT_0 itself.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    // The high word of GetQueueStatus names the kinds of message currently queued.
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)), QS_POSTMESSAGE);
    plat::user::pump_until_idle();
    // Once the queue has been drained, nothing is left to wake for, and the zero timeout expires.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(never);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    HANDLE bad = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7FFF0008));
    // One invalid handle fails the whole wait with ERROR_INVALID_HANDLE.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(plat::Clock::now(), 10'000'000u);  // no wait moved the clock
    CloseHandle(never);
    DestroyWindow(w);
}

TEST_F(MessageTest, KeysTranslateIntoCharactersAheadOfOtherMessages) {
    HWND w = top();
    PostMessageA(w, WM_USER, 0, 0);
    MSG key{w, WM_KEYDOWN, 'A', 1, 0, {}};
    // A key-down for 'A' posts WM_CHAR 'a', and it is taken ahead of the WM_USER that was posted
    // earlier.
    EXPECT_TRUE(TranslateMessage(&key));
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_CHAR));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>('a'));
    MSG up{w, WM_KEYUP, 'A', 1, 0, {}};
    EXPECT_TRUE(TranslateMessage(&up));
    MSG other{w, WM_USER, 0, 0, 0, {}};
    // A message that is not a key gives FALSE.
    EXPECT_FALSE(TranslateMessage(&other));
    // Removes the WM_USER that is still queued.
    plat::user::pump_until_idle();
    DestroyWindow(w);
}

TEST_F(MessageTest, APostingLoopIsStoppedAtTheQueuesLimit) {
    HWND w = top();
    int posted = 0;
    while (PostMessageA(w, WM_USER, 0, 0) && posted < 20000) ++posted;
    EXPECT_EQ(posted, 10000);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    // pump_until_idle returns how many messages it dispatched: all 10000 that were accepted.
    EXPECT_EQ(plat::user::pump_until_idle(), 10000u);
    DestroyWindow(w);
}

}  // namespace
