/*
 * Keeps the registry of board factories by model name, a function-local map guarded by its own
 * mutex.
 */
#include "hardware.h"

#include <mutex>

namespace plat::hw {
namespace {

std::mutex& models_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, BoardFactory>& models() {
    static std::map<std::string, BoardFactory> m;
    return m;
}

}  // namespace

void register_board_model(const std::string& model, BoardFactory factory) {
    std::lock_guard<std::mutex> g(models_mutex());
    // Registering a name again replaces its factory.
    models()[model] = std::move(factory);
}

std::unique_ptr<Board> create_board(const std::string& model, const Params& params) {
    BoardFactory f;
    {
        std::lock_guard<std::mutex> g(models_mutex());
        auto it = models().find(model);
        if (it == models().end()) return nullptr;
        // The factory is copied and called after unlocking, so it may itself register or create
        // boards.
        f = it->second;
    }
    return f(params);
}

}  // namespace plat::hw
