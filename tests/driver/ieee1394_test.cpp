// The IEEE 1394 board: the bus transport set up at start, register requests on alternating
// transaction halves with their retries, the heartbeat thread on its timer, bus resets and
// removal, against the simulated FW-H594 behind the kernel layer's bus.
#include <chrono>
#include <thread>

#include "DrevMotion32.h"
#include "control.h"
#include "core/library.h"
#include "kernel/bus1394.h"
#include "sim/ieee1394.h"

namespace drvtest {
namespace {

namespace io = plat::kernel::io;
namespace pnp = plat::kernel::pnp;
using Req = pnp::BusRequest;
using namespace quomotion;

// Short names for the two bus request functions, so the expected steps and the heartbeat check
// below read as R or W.
constexpr ULONG R = REQUEST_ASYNC_READ, W = REQUEST_ASYNC_WRITE;
// One millisecond in the platform clock's microseconds, so 100 * kMs is 100000 and 10100 * kMs is
// 10100000.
constexpr plat::Clock::Micros kMs = 1000;

// Swaps the byte order of a quadlet, for example 0x11223344 becomes 0x44332211; the tests use it
// to turn a bus value into the order the expected steps are written in.
ULONG Reverse(ULONG v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

// A write of the heartbeat thread: on the register halves, with bits 0x18 of the third byte.
bool IsHeartbeat(const Req& r) {
    // All four conditions must hold; the high half 0xFFFF is left out because start-up uses it.
    // For example, a write to kFwHeartbeat on half 0x0208 with value 0x00180000 counts, but value
    // 0x00080000 does not, since only one of the two bits is set.
    return r.function == W && r.low == sim::kFwHeartbeat && r.high != 0xFFFF && (r.value & 0x00180000u) == 0x00180000u;
}

class Ieee1394Test : public DriverTest {
protected:
    // Every test starts after the board is started on the "1394" bus, its model is confirmed to be
    // the IEEE 1394 simulation, and the first heartbeat has been sent, so Heartbeats() begins at
    // 1.
    void SetUp() override {
        DriverTest::SetUp();
        auto b = Board(1, "fw-h594", "FW-H594");
        b.bus = "1394";
        Start({b});
        ASSERT_TRUE(pnp::started(1));
        fw = dynamic_cast<sim::Ieee1394Board*>(pnp::model(1));
        ASSERT_NE(fw, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 1; }));
    }

    // Returns the whole request log of device 1 by value, so each call is a snapshot that later
    // requests do not change.
    static std::vector<Req> Bus() { return pnp::bus_requests(1); }
    // Counts over the full log since start, so the total only grows; tests compare it with the
    // running total, not with a per-interval count.
    static size_t Heartbeats() {
        size_t n = 0;
        for (const Req& r : Bus()) n += IsHeartbeat(r);
        return n;
    }
    // Waits for the heartbeat thread to reach a state; the clock does not move meanwhile.
    template <class Pred>
    static bool WaitFor(Pred done) {
        // The bound is wall time, not the simulated clock, so a heartbeat that never comes fails
        // the test after 20 s instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Sends the watchdog control code with `on` as the second word: 0 stops the heartbeat thread
    // and 1 starts it.
    ControlAnswer Heartbeat(io::File f, USHORT on) { return Control(f, IOCTL_MOTION_ENABLE_WATCHDOG, 0, {0x0200, on}); }

    sim::Ieee1394Board* fw = nullptr;
};

TEST_F(Ieee1394Test, StartSetsUpLinkChipAndPciSideInOrderOnTheCurrentGeneration) {
    const ULONG host = 0xFFC0;  // bus 0x3FF, node 0
    // The first logged request is the read of 0xF0010020, so its value, byte-swapped, is the
    // quadlet every later write of that address is built from.
    const ULONG link = Reverse(Bus()[0].value);
    const ULONG e = link;  // the link quadlet as the first read saw it, most significant byte first
    struct Step {
        ULONG function;
        USHORT high;
        ULONG low;
        ULONG value;  // writes only
    } expected[] = {
        {R, 0xFFFF, 0xF0010020, 0},
        {W, 0xFFFF, 0xF0010020, Reverse((e & 0xFFFC0000u) | host)},
        {R, 0xFFFF, 0xF0010020, 0},
        {R, 0xFFFF, 0xF000040C, 0},
        // link chip
        {R, 0xFFFF, 0xF0000404, 0},
        {R, 0xFFFF, 0xF0010020, 0},
        {W, 0xFFFF, 0xF0010020, Reverse((e & 0xFFFC0000u) | 0x00010000u | host)},
        {R, 0xFFFF, 0xF0010020, 0},
        {W, 0xFFFF, 0xF0010010, Reverse(0x3210)},
        {R, 0xFFFF, 0xF0010010, 0},
        {W, 0xFFFF, 0xF0010014, 0},
        {R, 0xFFFF, 0xF0010014, 0},
        {R, 0xFFFF, 0xF0010024, 0},
        {W, 0xFFFF, 0xF0010024, Reverse(0x3010)},
        {R, 0xFFFF, 0xF0010024, 0},
        {R, 0xFFFF, 0xF0010000, 0},
        {W, 0xFFFF, 0xF0010000, Reverse(0x11F)},
        {R, 0xFFFF, 0xF0010000, 0},
        {R, 0xFFFF, 0xF0010024, 0},
        {W, 0xFFFF, 0xF0010024, Reverse(0x3010 | 0x1000)},
        {R, 0xFFFF, 0xF0010024, 0},
        // PCI side
        {R, 0x0E0A, 0x40000000, 0},
        {W, 0x0E0A, 0x40000010, 0xFFFF2000},
        {R, 0x0E0A, 0x40000010, 0},
        {R, 0x0E0A, 0x40000040, 0},
        {W, 0x0E0A, 0x40000014, 0xFFFF1000},
        {R, 0x0E0A, 0x40000014, 0},
        {W, 0x0E0A, 0x40000004, 0x16},
        {R, 0x0E0A, 0x40000004, 0},
        {W, 0x0208, 0xFFFF20C0, 0xFFFF1080},
        {R, 0x0208, 0xFFFF20C0, 0},
    };
    // For example, if e is 0x12345678, the mask 0xFFFC0000 keeps 0x12340000; the first write then
    // expects Reverse(0x1234FFC0) and the link-chip write expects Reverse(0x1235FFC0).
    auto log = Bus();
    // The log must reach past the start-up steps, because the heartbeat waited for in SetUp is
    // checked after them.
    ASSERT_GT(log.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Step& s = expected[i];
        const Req& r = log[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.function, s.function);
        EXPECT_EQ(r.high, s.high);
        EXPECT_EQ(r.low, s.low);
        EXPECT_EQ(r.bytes, 4u);
        EXPECT_EQ(r.generation, 1u);
        // Read values are whatever the board answered, so only written values are compared.
        if (s.function == W) {
            EXPECT_EQ(r.value, s.value);
        }
    }
    // Index 21 is the first PCI-side step, after 4 opening steps and 17 link-chip steps, and its
    // answer must be the board's PCI ID.
    EXPECT_EQ(log[21].value, sim::kFwPciId);
    // The last start-up write reached the board's quadlet store.
    EXPECT_EQ(fw->quadlet(0xFFFF20C0), 0xFFFF1080u);
    // The heartbeat follows on the register halves.
    EXPECT_TRUE(IsHeartbeat(log[std::size(expected) + 1]));
    // The heartbeat reads the quadlet first and writes it back after.
    EXPECT_EQ(log[std::size(expected)].function, R);
    EXPECT_TRUE(fw->watchdog_enabled());
}

TEST_F(Ieee1394Test, StatusReadsAlternateTheTransactionHalvesAndReachTheBoard) {
    io::File f = Open();
    const size_t before = Bus().size();
    // Begins from the half used by the last request before the reads, so the first CSR read must
    // take the other half.
    USHORT last = Bus().back().high;
    for (int i = 0; i < 3; ++i) {
        ControlAnswer a = Control(f, IOCTL_MOTION_READ_CSR, 0, {});
        ASSERT_EQ(a.words.size(), 1u);
        EXPECT_EQ(a.words[0], fw->board().peek_csr());
    }
    auto log = Bus();
    ASSERT_EQ(log.size(), before + 3);
    for (size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i].function, R);
        EXPECT_EQ(log[i].low, 0xFFFF1008u);
        // CSR reads move 2 bytes, not a quadlet.
        EXPECT_EQ(log[i].bytes, 2u);
        // For example, after a request on 0x0208 the next must use 0x0288, and after 0x0288 it
        // must use 0x0208.
        EXPECT_EQ(log[i].high, last == 0x0208 ? 0x0288 : 0x0208);
        last = log[i].high;
    }
    io::close(f);
}

TEST_F(Ieee1394Test, TimeOutsAreRetriedFiveTimesThenTheSixthStatusIsReturned) {
    struct Case {
        std::uint32_t timeouts;
        NTSTATUS status;
    } cases[] = {{5, STATUS_SUCCESS}, {6, STATUS_TIMEOUT}};
    io::File f = Open();
    const USHORT csr = fw->board().peek_csr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeouts);
        // Through the command port, inside the transfer lock.
        size_t before = Bus().size();
        // The next c.timeouts bus requests fail with a timeout. Five failures give five retries
        // and a sixth request that succeeds; six failures also give six requests, and the sixth
        // status is returned.
        pnp::fail_bus_requests(1, c.timeouts, STATUS_TIMEOUT);
        ControlAnswer a = Control(f, IOCTL_MOTION_READ_CSR, 0, {});
        ASSERT_EQ(a.words.size(), 1u);
        EXPECT_EQ(a.words[0], c.status == STATUS_SUCCESS ? csr : 0);  // a failed read reads 0
        EXPECT_EQ(Bus().size(), before + 6);
        // Directly, at passive level, with a new request per attempt.
        before = Bus().size();
        pnp::fail_bus_requests(1, c.timeouts, STATUS_TIMEOUT);
        USHORT v = 0xEEEE;
        // v starts as 0xEEEE, so the check below shows that a failed read writes 0 instead of
        // leaving v untouched.
        EXPECT_EQ(_1394_Read(Ext(), nullptr, 8, &v), c.status);
        EXPECT_EQ(v, c.status == STATUS_SUCCESS ? csr : 0);
        EXPECT_EQ(Bus().size(), before + 6);
    }
    // Any other failure is not retried.
    const size_t before = Bus().size();
    // One failure that is not a timeout gives exactly one request.
    pnp::fail_bus_requests(1, 1, STATUS_DEVICE_NOT_READY);
    USHORT v = 0;
    EXPECT_EQ(_1394_Read(Ext(), nullptr, 8, &v), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(Bus().size(), before + 1);
    io::close(f);
}

TEST_F(Ieee1394Test, HeartbeatAtOnceAfter100MsThenEvery10s) {
    const auto t0 = plat::Clock::now();
    // 99 ms is one millisecond short of the first interval, so the count must still be the
    // start-up heartbeat alone.
    plat::Clock::advance_to(t0 + 99 * kMs);
    EXPECT_EQ(Heartbeats(), 1u);
    plat::Clock::advance_to(t0 + 100 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 2; }));
    // After the 100 ms heartbeat the period is 10 s, so the next one is due at 10100 ms, not 10000
    // ms.
    plat::Clock::advance_to(t0 + 10099 * kMs);
    EXPECT_EQ(Heartbeats(), 2u);
    plat::Clock::advance_to(t0 + 10100 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 3; }));
    plat::Clock::advance_to(t0 + 20100 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 4; }));
    // Each heartbeat reads the link quadlet and writes it back with bits 0x18 of its third byte.
    auto log = Bus();
    const Req& write = log.back();
    const Req& read = log[log.size() - 2];
    EXPECT_EQ(read.function, R);
    EXPECT_EQ(read.low, sim::kFwHeartbeat);
    // For example, a read of 0x00010000 must be written back as 0x00190000.
    EXPECT_EQ(write.value, read.value | 0x00180000u);
    // The read and its write each take the next transaction half, so they never share one.
    EXPECT_NE(read.high, write.high);
    EXPECT_FALSE(fw->watchdog_stopped());
}

TEST_F(Ieee1394Test, StopAndStartThroughTheControlCode) {
    io::File f = Open();
    ControlAnswer a = Heartbeat(f, 0);
    ASSERT_EQ(a.words.size(), 1u);
    EXPECT_EQ(a.words[0], 0);
    // The stop clears the board's watchdog enable.
    EXPECT_FALSE(fw->watchdog_enabled());
    // The stop's own write leaves bit 0x00100000 clear.
    EXPECT_EQ(Bus().back().value & 0x00100000u, 0u);
    plat::Clock::advance(60000 * kMs);
    EXPECT_EQ(Heartbeats(), 1u);
    // With the enable cleared, 60 s without heartbeats does not make the board report a stop,
    // unlike the failed-thread test below.
    EXPECT_FALSE(fw->watchdog_stopped());
    const size_t quiet = Bus().size();
    EXPECT_EQ(Heartbeat(f, 0).words[0], 0);  // not running: nothing to stop, nothing sent
    EXPECT_EQ(Bus().size(), quiet);

    // Started again: written at once, then after 100 ms.
    EXPECT_EQ(Heartbeat(f, 1).words[0], 0);
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 2; }));
    // A second start while the thread runs still answers 0 and adds no heartbeat of its own; the
    // next one comes only after the 100 ms advance.
    EXPECT_EQ(Heartbeat(f, 1).words[0], 0);  // running: no second thread
    plat::Clock::advance(100 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 3; }));
    EXPECT_TRUE(fw->watchdog_enabled());
    io::close(f);
}

TEST_F(Ieee1394Test, AFailedHeartbeatEndsTheThreadTheBoardStopsAndAStartCleansUpAndRestarts) {
    io::File f = Open();
    // The next heartbeat's read fails: the thread ends silently.
    pnp::fail_bus_requests(1, 1, STATUS_DEVICE_NOT_READY);
    // Moving the clock to the 100 ms mark makes the thread send its next heartbeat, whose first
    // request fails.
    plat::Clock::advance(100 * kMs);
    // The thread signals this event when it ends, so waiting on it shows the thread has gone.
    ASSERT_TRUE(WaitFor([&] { return KeReadStateEvent(&Ext()->heartbeatStopEvent) != 0; }));
    EXPECT_TRUE(Ext()->heartbeatRunning);
    // Forty seconds without heartbeats while the board's watchdog is still enabled leaves the
    // count at 1 and makes the board report a stop.
    plat::Clock::advance(40000 * kMs);
    EXPECT_EQ(Heartbeats(), 1u);
    EXPECT_TRUE(fw->watchdog_stopped());

    // The flag still says running, but the thread has gone: a start brings it back.
    EXPECT_EQ(Heartbeat(f, 1).words[0], 0);
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 2; }));
    plat::Clock::advance(100 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 3; }));
    io::close(f);
}

TEST_F(Ieee1394Test, BusResetRefreshesTheGeneration) {
    EXPECT_EQ(pnp::bus_reset(1), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->generation, 2u);
    // The host node is the same as at start, and the board is the next node, 0xFFC1.
    EXPECT_EQ(Ext()->hostNode, 0xFFC0);
    EXPECT_EQ(Ext()->boardNode, 0xFFC1);
    io::File f = Open();
    ControlAnswer a = Control(f, IOCTL_MOTION_READ_CSR, 0, {});
    EXPECT_EQ(a.words[0], fw->board().peek_csr());
    // Requests after the reset carry generation 2, and the heartbeat checked below does too.
    EXPECT_EQ(Bus().back().generation, 2u);
    plat::Clock::advance(100 * kMs);
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == 2; }));
    EXPECT_EQ(Bus().back().generation, 2u);
    io::close(f);
}

TEST_F(Ieee1394Test, RemovalEndsTheHeartbeatWithoutTouchingTheBoard) {
    const size_t before = fw->setup_log().size();
    EXPECT_EQ(pnp::remove(1), STATUS_SUCCESS);
    // Removal sends nothing to the board, and after 30 more simulated seconds no heartbeat has
    // touched it either.
    EXPECT_EQ(fw->setup_log().size(), before);
    plat::Clock::advance(30000 * kMs);
    EXPECT_EQ(fw->setup_log().size(), before);
    // TearDown checks that no request, pool block or handle is left.
}

TEST_F(Ieee1394Test, StopDeviceStopsTheHeartbeatAndAStartBeginsAgain) {
    EXPECT_EQ(pnp::query_stop(1), STATUS_SUCCESS);
    EXPECT_EQ(pnp::stop_device(1), STATUS_SUCCESS);
    EXPECT_FALSE(fw->watchdog_enabled());
    const size_t stopped = Heartbeats();
    EXPECT_EQ(pnp::start_device(1), STATUS_SUCCESS);
    // After a fresh start, one new heartbeat follows the heartbeats already counted.
    ASSERT_TRUE(WaitFor([&] { return Heartbeats() == stopped + 1; }));
}

TEST_F(Ieee1394Test, LibraryCallsReachTheBoardOverTheBus) {
    ASSERT_TRUE(motion::LibraryState::Get().Attach());
    std::uint32_t type = 0;
    ASSERT_EQ(drev_get_motion_board_info(1, 1120, &type), 0);
    // Through the library, this board reports type 31.
    EXPECT_EQ(type, 31u);
    std::uint16_t csr = 0;
    const size_t before = Bus().size();
    ASSERT_EQ(drev_read_csr_rtn(1, &csr), 0);
    EXPECT_EQ(csr, fw->board().peek_csr());
    EXPECT_GT(Bus().size(), before);
    // The library's CSR read is the last request on the bus and goes to the same address as the
    // control-code reads.
    EXPECT_EQ(Bus().back().low, 0xFFFF1008u);
    EXPECT_EQ(drev_enable_1394_watchdog(1, 0), 0);
    EXPECT_FALSE(fw->watchdog_enabled());
    EXPECT_EQ(drev_enable_1394_watchdog(1, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return Heartbeats() == 2; }));
    motion::LibraryState::Get().Detach();
}

TEST(Ieee1394Control, OtherBoardsRefuseAHeartbeatStart) {
    MotionDeviceExtension ext{};
    ext.boardType = 28;
    // A board of another type, 28 here, is refused a start but still accepts a stop.
    EXPECT_EQ(enable_watchdog(&ext, 1), DRIVER_STATUS_HEARTBEAT_FAILED);
    EXPECT_EQ(enable_watchdog(&ext, 0), 0);
}

TEST(Ieee1394Setup, RecordsRefuseBadKindsAndSizesAndWorkOnlyWithARequest) {
    MotionDeviceExtension ext{};
    Setup1394Record r{0, 0, 4, 0, 0};
    // Kind 3 is refused before the size is looked at.
    EXPECT_EQ(_1394RW(&ext, 3, &r), STATUS_INVALID_PARAMETER);
    r.size = 3;
    EXPECT_EQ(_1394RW(&ext, 16, &r), STATUS_INVALID_PARAMETER_2);
    r.size = 0x14;  // only the low four bits count
    // With the size taken as 4, kind 32 passes the checks and fails only because this extension
    // has no request to send.
    EXPECT_EQ(_1394RW(&ext, 32, &r), STATUS_MEMORY_NOT_ALLOCATED);
}

}  // namespace
}  // namespace drvtest
