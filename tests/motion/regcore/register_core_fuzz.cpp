// Feeds arbitrary register maps, register and shared-memory contents, answer sizes and
// selections to the register-core reader. Whatever the board answers, the reader must
// stay inside its request buffer, write a result only on success, and give the board's
// named mutex back after every read.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/library.h"
#include "regcore/register_core.h"
#include "testing/fake_legacy_hw.h"
#include "testing/seam.h"

using namespace motion;
using motion::testing::FakeLegacyHW;

namespace {

// The served register-core board, type 34, that every input drives.
constexpr std::uint8_t BOARD = 3;

// Cursor over the fuzz input; reads past the end give 0, so inputs of any length drive a full run.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
    std::uint32_t Long() { return static_cast<std::uint32_t>(Word()) << 16 | Word(); }
};

// Built on the first call only. Creating the fake, installing it and attaching the library happen
// once per process, and later inputs reuse them.
std::shared_ptr<FakeLegacyHW>& Fake() {
    static std::shared_ptr<FakeLegacyHW> fake = [] {
        auto f = FakeLegacyHW::Create();
        f->AddServedBoard(BOARD, 34, 8, 4);
        motion::testing::InstallLegacyHWSystem(f);
        LibraryState::Get().Attach();
        return f;
    }();
    return fake;
}

// Aborting makes the fuzzer record the input as a failure.
void Check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    FakeLegacyHW& fake = *Fake();
    FakeLegacyHW::Board& board = fake.board(BOARD);
    // Board state is cleared at the start of each input, so a run does not depend on what earlier
    // inputs left behind.
    board.registers.clear();
    board.sharedMemory.clear();
    board.replies.clear();
    board.statuses.clear();
    // A skew of the register count is drawn only when the selector byte is a multiple of 4,
    // otherwise it stays 0.
    board.registerCountSkew = static_cast<std::int8_t>(in.Byte()) % 4 == 0 ? static_cast<std::int8_t>(in.Byte()) : 0;
    // One selector in eight makes the shared-memory read fail with a status from 0 to 5.
    if (in.Byte() % 8 == 0) board.statuses["ReadSharedMemory"] = in.Byte() % 6;

    // Two map answers of any shape.
    for (int r = 0; r < 2; ++r) {
        std::vector<std::uint16_t> words(in.Byte() % 40);
        for (auto& w : words) w = in.Word();
        // Most answers of two or more words get a header with the word count in the high byte and
        // the map command in word 1. The remaining words stay arbitrary.
        if (words.size() >= 2 && in.Byte() % 4 != 0) {
            words[0] = static_cast<std::uint16_t>((words.size() << 8) | (words[0] & 0xFF));
            words[1] = CMD_LOAD_REGISTER_MAP;
        }
        fake.QueueRawReply(BOARD, CMD_LOAD_REGISTER_MAP, words);
    }
    // Addresses are masked into the register-core address range before contents are stored.
    for (int i = in.Byte() % 64; i > 0; --i) board.sharedMemory[in.Word() & REGCORE_ADDRESS_MASK] = in.Long();
    for (int i = in.Byte() % 8; i > 0; --i) board.registers[in.Word() & REGCORE_ADDRESS_MASK] = in.Long();

    // Handles are counted before the session opens, to compare after it is gone.
    const int handlesBefore = fake.liveMutexHandles();
    {
        // Scoped so that the session is destroyed before the handle count is checked again.
        RegisterCoreSession session(*LibraryState::Get().Hardware(), BOARD);
        Check(session.status() == 0);
        RegisterCore& core = *session.core();
        CQVMotionLegacyHW& hw = *LibraryState::Get().Hardware();
        core.SetCountsPerSecond(in.Byte() & 1);
        for (int step = 0; step < 8; ++step) {
            const double sentinel = 1234.5;
            double a = sentinel, b = sentinel, c = sentinel;
            std::uint16_t w = 0xABCD;
            std::int32_t status = 0;
            switch (in.Byte() % 7) {
                case 0: core.SelectAxis(in.Byte() % 12, 8); status = core.ReadAxisPosition(hw, &a); break;
                case 1: core.SelectAxis(in.Byte() % 12, 8); status = core.ReadAxisVelocity(hw, &a); break;
                case 2:
                    core.SelectVectorSpace(in.Byte() % 6, 4);
                    status = core.ReadVectorSpacePosition(hw, &a, &b, &c);
                    break;
                case 3: core.SelectVectorSpace(in.Byte() % 6, 4); status = core.ReadVectorSpaceVelocity(hw, &a); break;
                case 4: core.SelectPort(in.Byte() % 11); status = core.ReadPortState(hw, &w); break;
                case 5: status = core.ReadStatusRegister(hw, &w); break;
                default: status = core.ReadMoveCompleteRegister(hw, &w); break;
            }
            // Reads return 0 or a negative status, never a positive one.
            Check(status <= 0);
            // A failed read may leave the outputs untouched or set to zero, but no other values.
            if (status != 0 && a != sentinel) Check(a == 0.0 && b == 0.0 && c == 0.0);  // only the origin preset
            // A failed word read must leave the word unchanged.
            if (status != 0) Check(w == 0xABCD);
        }
    }
    // Every mutex handle taken during the session must have been given back.
    Check(fake.liveMutexHandles() == handlesBefore);
    fake.ClearLog();
    return 0;
}
