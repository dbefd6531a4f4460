// Register-core registers and the shared-memory request handshake of the boards with a
// board window.
#include "sim/board.h"

namespace sim {

namespace {

// Entries of the request list the board keeps: 33 entries of two words each.
constexpr std::size_t kMaxSharedRequestWords = 66;

}  // namespace

std::uint16_t Board::read_register_half(unsigned index, unsigned half) {
    if (index == reg::kMcs) return half == 0 ? mcs_value() : 0;
    if (index == reg::kCsr) return half == 0 ? compute_csr(true) : 0;
    auto it = registers_.find(index);
    if (it == registers_.end()) return 0;
    const Register& r = it->second;
    // A 32-bit register shows its high word first, at the lower address.
    if (r.wide) return static_cast<std::uint16_t>(half == 0 ? r.value >> 16 : r.value & 0xFFFF);
    return static_cast<std::uint16_t>(half == 0 ? r.value & 0xFFFF : 0);
}

void Board::publish_shared_memory() {
    auto put32 = [this](unsigned e, std::int32_t v) {
        auto u = static_cast<std::uint32_t>(v);
        shared_[register_map_address(e)] = static_cast<std::uint16_t>(u >> 16);
        shared_[register_map_address(e) + 1] = static_cast<std::uint16_t>(u & 0xFFFF);
    };
    for (std::size_t i = 0; i < axes_.size() && i < 8; ++i) {
        auto a = static_cast<unsigned>(i);
        put32(entry::kPosition + a, axes_[i].position);
        put32(entry::kVelocity + a, axes_[i].velocity);
        put32(entry::kCountsPerRev + a, axes_[i].counts_per_rev);
    }
}

void Board::write_shared_request(std::uint16_t value) {
    if (value == 0xFFFF) {
        shm_collecting_ = true;
        shm_request_.clear();
        shm_answer_.clear();
        shm_done_ = false;
        ++shm_request_id_;
        return;
    }
    if (!shm_collecting_) return;
    if (value != 0) {
        if (shm_request_.size() < kMaxSharedRequestWords) shm_request_.push_back(value);
        return;
    }
    shm_collecting_ = false;
    if (shm_stuck_) return;
    std::uint64_t id = shm_request_id_;
    std::vector<std::uint16_t> request = shm_request_;
    // The answer is taken from shared memory when the board serves the request.
    schedule(timing_.shared_memory_time, [this, id, request] {
        if (id != shm_request_id_) return;
        publish_shared_memory();
        shm_answer_.clear();
        for (auto w : request) shm_answer_.push_back(shared_[w & kRegisterIndexMask]);
        shm_done_ = true;
    });
}

std::uint16_t Board::read_shared_request() {
    if (shm_answer_.empty()) return 0;
    std::uint16_t w = shm_answer_.front();
    shm_answer_.pop_front();
    return w;
}

}  // namespace sim
