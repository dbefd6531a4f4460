// A simulated board whose register windows call a test's hook before each access reaches
// the board, on the accessing thread and outside the board's lock: a test can hold one
// thread at an exact word while another runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/hardware.h"
#include "sim/board.h"

namespace drvtest {

struct WindowAccess {
    std::size_t window = 0;
    bool write = false;
    std::uint32_t offset = 0;
    unsigned width = 0;
    std::uint32_t value = 0;
};

class HookedBoard : public plat::hw::Board {
public:
    using Hook = std::function<void(const WindowAccess&)>;

    explicit HookedBoard(std::unique_ptr<sim::Board> inner) : inner_(std::move(inner)) {
        for (std::size_t i = 0; i < inner_->resources().size(); ++i)
            if (plat::hw::Window* w = inner_->window(i)) windows_.push_back(std::make_unique<HookedWindow>(*this, i, w));
    }

    // Registers "hooked-<model>": the simulated model behind hooked windows, each board
    // created with `hook` in place. The board created last is Last().
    static void Register(const std::string& model, Hook hook = {}) {
        plat::hw::register_board_model("hooked-" + model, [model, hook](const plat::hw::Params& params) {
            std::unique_ptr<plat::hw::Board> made;
            if (auto inner = sim::create(model, params)) {
                auto board = std::make_unique<HookedBoard>(std::move(inner));
                board->set_hook(hook);
                last_ = board.get();
                made = std::move(board);
            }
            return made;
        });
    }
    static HookedBoard* Last() { return last_; }

    sim::Board& sim() { return *inner_; }
    // Set while no other thread touches the board.
    void set_hook(Hook hook) { hook_ = std::move(hook); }

    std::vector<plat::hw::Resource> resources() const override { return inner_->resources(); }
    plat::hw::Window* window(std::size_t index) override {
        for (auto& w : windows_)
            if (w->index == index) return w.get();
        return nullptr;
    }
    void connect_interrupt(std::function<void()> raise) override { inner_->connect_interrupt(std::move(raise)); }

private:
    struct HookedWindow : plat::hw::Window {
        HookedWindow(HookedBoard& b, std::size_t i, plat::hw::Window* w) : board(b), index(i), inner(w) {}
        std::uint32_t read(std::uint32_t offset, unsigned width) override {
            if (board.hook_) board.hook_({index, false, offset, width, 0});
            return inner->read(offset, width);
        }
        void write(std::uint32_t offset, unsigned width, std::uint32_t value) override {
            if (board.hook_) board.hook_({index, true, offset, width, value});
            inner->write(offset, width, value);
        }
        HookedBoard& board;
        std::size_t index;
        plat::hw::Window* inner;
    };

    std::unique_ptr<sim::Board> inner_;
    std::vector<std::unique_ptr<HookedWindow>> windows_;
    Hook hook_;
    static inline HookedBoard* last_ = nullptr;
};

// Polls `done` until it holds; false after 10 s of wall time, so that a test whose
// interleaving never comes fails with a message instead of hanging.
template <class Done>
bool WaitBounded(Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace drvtest
