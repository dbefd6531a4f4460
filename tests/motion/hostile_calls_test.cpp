// Hostile arguments never hang a caller: waits with negative or huge limits and intervals
// on a vector space that never completes, and image files that are devices, FIFOs,
// directories, huge or named without a terminator, each return at once or within one
// poll of their limit with their documented code.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "../support/guarded_bytes.h"
#include "core/clock.h"
#include "support/motion_fixture.h"

namespace motion::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kHostileBoard = 1;         // PCI-H594
constexpr std::int32_t kHostileNeverDone = 0x11;  // vector space 1: its bit never comes
constexpr std::int32_t kHostileHuge = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kHostileMostNegative = std::numeric_limits<std::int32_t>::min();
// The huge limit, then the 1 ms that makes it more than the limit.
constexpr std::uint64_t kHostileHugeElapsedMs = std::uint64_t{0x7FFFFFFF} + 1;

class HostileCalls : public MotionTest {
protected:
    void SetUp() override {
        plat::Clock::use_manual_time(1'000'000);
        MotionTest::SetUp();
        fake->AddServedBoard(kHostileBoard, 28, 4, 2);
        Load();
        dir = fs::temp_directory_path() / ("drev_hostile_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        MotionTest::TearDown();
        plat::Clock::use_real_time();
    }

    // Every status read answers "not yet": move complete, blend complete, search running.
    void NeverComplete() {
        FakeLegacyHW::Board& b = fake->board(kHostileBoard);
        b.replies.clear();
        for (int i = 0; i < 16; ++i) {
            fake->QueueReply(kHostileBoard, 386, {0});
            fake->QueueReply(kHostileBoard, 291, {0});
            fake->QueueReply(kHostileBoard, 431, {1});
        }
    }

    fs::path dir;
};

TEST_F(HostileCalls, EachReturnsItsCodeWithinOnePollOfItsLimitOrAtOnce) {
    const std::string fifo = (dir / "image.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.string();
    // A sparse image of 4 GiB: counting must stop past the largest image a board takes.
    const std::string huge = (dir / "huge.bin").string();
    std::ofstream(huge, std::ios::binary).put('\x12');
    fs::resize_file(huge, std::uint64_t{4} << 30);
    const drev_test::GuardedBytes unterminated(256, 'i');

    std::uint16_t flag = 7;
    const auto move = [&](std::int32_t limit, std::int32_t interval) {
        return [&flag, limit, interval] {
            return drev_wait_for_move_complete(kHostileBoard, kHostileNeverDone, 0, limit, interval, &flag);
        };
    };
    const auto blend = [&](std::int32_t limit, std::int32_t interval) {
        return [&flag, limit, interval] {
            return drev_wait_for_blend_complete(kHostileBoard, kHostileNeverDone, 0, limit, interval, &flag);
        };
    };
    const auto reference = [&](std::int32_t limit, std::int32_t interval) {
        return [&flag, limit, interval] {
            return drev_wait_reference(kHostileBoard, 0x10, 0x2, limit, interval, &flag);
        };
    };
    const auto download = [](const char* file) {
        return [file] { return drev_download_firmware(kHostileBoard, file, 0, nullptr, nullptr); };
    };
    const auto ram = [](const char* file) { return [file] { return drev_down_file_to_ram(kHostileBoard, file); }; };

    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
        std::int32_t status;
        std::uint64_t manualMs;  // manual time the call took
    };
    const Case cases[] = {
        {"move wait, limit -1", move(-1, 10), -70037, 0},
        {"move wait, interval -1", move(50, -1), -70037, 0},
        {"move wait, both most negative", move(kHostileMostNegative, kHostileMostNegative), -70037, 0},
        {"move wait, huge interval", move(50, kHostileHuge), -70136, 51},
        {"move wait, huge limit and interval", move(kHostileHuge, kHostileHuge), -70136, kHostileHugeElapsedMs},
        {"blend wait, limit -1", blend(-1, 10), -70037, 0},
        {"blend wait, interval most negative", blend(50, kHostileMostNegative), -70037, 0},
        {"blend wait, huge interval", blend(50, kHostileHuge), -70136, 51},
        {"reference wait, limit -5", reference(-5, 10), -70037, 0},
        {"reference wait, interval -1", reference(50, -1), -70037, 0},
        {"reference wait, huge interval", reference(50, kHostileHuge), -70136, 51},
        {"reference wait, huge limit and interval", reference(kHostileHuge, kHostileHuge), -70136, kHostileHugeElapsedMs},
        {"firmware from /dev/zero", download("/dev/zero"), -70051, 0},
        {"firmware from a FIFO", download(fifo.c_str()), -70051, 0},
        {"firmware from a directory", download(folder.c_str()), -70051, 0},
        {"firmware of 4 GiB", download(huge.c_str()), -70051, 0},
        {"firmware named by 256 bytes without a terminator", download(unterminated.data()), -70051, 0},
        {"RAM image from /dev/zero", ram("/dev/zero"), 1, 0},
        {"RAM image from a FIFO", ram(fifo.c_str()), 1, 0},
        {"RAM image from a directory", ram(folder.c_str()), 1, 0},
        {"RAM image of 4 GiB", ram(huge.c_str()), -70051, 0},
        {"RAM image named by 256 bytes without a terminator", ram(unterminated.data()), 1, 0},
    };
    for (const Case& c : cases) {
        NeverComplete();
        fake->ClearLog();
        const std::uint64_t manualStart = plat::Clock::now();
        const auto realStart = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1)) << c.what;
        EXPECT_EQ((plat::Clock::now() - manualStart) / 1000, c.manualMs) << c.what;
        // A refused call sends nothing.
        if (c.status != -70136) {
            EXPECT_EQ(fake->packets(), std::vector<std::string>{}) << c.what;
        }
    }
}

}  // namespace
}  // namespace motion::testing
