// A run's progress window as the window layer sees it: a window of another thread, modal to
// `owner` and letting the owner's pass-through windows (its command bars) take the pointer.
// It has the keyboard while it lasts; the key presses it took are at hand.
#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "win32/dialogs.h"
#include "win32/user_testing.h"

namespace testsupport {

class ProgressStandIn {
public:
    explicit ProgressStandIn(HWND owner) {
        std::promise<HWND> made;
        thread_ = std::thread([&made, owner, this] {
            HWND w = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE | WS_CAPTION, 100, 100, 200, 100, owner,
                                     nullptr, nullptr, nullptr);
            plat::user::make_modal_to_owner(w, true);
            SetFocus(w);
            plat::user::log_messages(w);
            id_ = GetCurrentThreadId();
            made.set_value(w);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
            DestroyWindow(w);
        });
        window_ = made.get_future().get();
    }
    ~ProgressStandIn() {
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    ProgressStandIn(const ProgressStandIn&) = delete;
    ProgressStandIn& operator=(const ProgressStandIn&) = delete;

    HWND window() const { return window_; }
    // The key presses it took so far (WM_KEYDOWN and WM_SYSKEYDOWN), by virtual key.
    std::vector<WPARAM> keys() const {
        std::vector<WPARAM> out;
        for (const auto& m : plat::user::message_log(window_))
            if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) out.push_back(m.wparam);
        return out;
    }
    // Waits on the real clock, at most 2 s, until it has taken `count` key presses.
    bool took_keys(std::size_t count) const {
        for (int i = 0; i < 200 && keys().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return keys().size() >= count;
    }

private:
    std::thread thread_;
    HWND window_ = nullptr;
    DWORD id_ = 0;
};

}  // namespace testsupport
