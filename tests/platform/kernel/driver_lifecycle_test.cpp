// A test driver through its whole life: load, AddDevice, start, control requests
// (synchronous, pending then completed from a DPC, cancelled), query-remove and cancel,
// surprise removal, power, shutdown and unload, with nothing leaked.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "fixture.h"
#include "win32/registry.h"

namespace kt {
namespace {

using plat::kernel::io::Result;
namespace io = plat::kernel::io;
namespace pnp = plat::kernel::pnp;

struct Echo {
    ULONG information;
    UCHAR payload[12];
};

class DriverLifecycle : public KernelTest {};

TEST_F(DriverLifecycle, LoadsAddsAndStartsEachBoardWithItsNumberFromTheDriverKey) {
    start_boards(2);
    EXPECT_EQ(log.add_device, 2);
    EXPECT_EQ(log.starts, 2);
    EXPECT_TRUE(pnp::started(1));
    EXPECT_TRUE(pnp::started(2));
    plat::RegValue v;
    ASSERT_EQ(plat::Registry::shared().get("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KtDriver\\Devices",
                                           "Started", v),
              ERROR_SUCCESS);
    EXPECT_TRUE(v.as_dword().has_value());
    for (const char16_t* name : {u"\\\\.\\KtDev1", u"\\\\.\\KtDev2", u"\\??\\KtDev1", u"\\DosDevices\\KTDEV2"}) {
        io::File f = open(name);
        EXPECT_NE(f, 0u);
        io::close(f);
    }
    io::File none = 0;
    EXPECT_EQ(io::open(u"\\\\.\\KtDev3", GENERIC_READ, &none), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Boards of one model left with the model's own windows get windows of their own, each
// board's requests reaching it alone; windows a description gives that overlap another
// board's leave that board absent.
TEST_F(DriverLifecycle, BoardsWithTheirModelsOwnWindowsArePlacedApartAndGivenOverlapsLeaveABoardAbsent) {
    plat::kernel::MachineDescription m;
    for (std::uint32_t board : {1u, 2u}) {
        plat::kernel::BoardDescription b = test_board(1);  // the same windows for both
        b.board = board;
        b.driver_key = board == 1 ? "0000" : "0001";
        m.boards.push_back(b);
    }
    plat::kernel::start(m);
    ASSERT_TRUE(pnp::started(1));
    ASSERT_TRUE(pnp::started(2));
    TestBoard* second = TestBoard::last;
    for (std::uint16_t board : {1, 2}) {
        const std::u16string name = board == 1 ? u"\\\\.\\KtDev1" : u"\\\\.\\KtDev2";
        io::File f = open(name.c_str());
        USHORT w = static_cast<USHORT>(0x1111 * board), back = 0;
        EXPECT_EQ(io::control(f, kPort, &w, 2, &back, 2).status, STATUS_SUCCESS);
        io::close(f);
        EXPECT_EQ(second->port(0), board == 1 ? 0 : 0x2222) << "board " << board << "'s request reached board 2 alone";
    }
    plat::kernel::stop();

    m.boards[0].has_resources = m.boards[1].has_resources = true;
    m.boards[0].resources = m.boards[1].resources = {
        {plat::hw::Resource::Kind::Memory, kMemoryBase, kMemoryLength},
        {plat::hw::Resource::Kind::Port, kPortBase, kPortLength},
        {plat::hw::Resource::Kind::Interrupt, 0, 0, kIrq, kIrq, true},
    };
    plat::kernel::start(m);
    EXPECT_TRUE(pnp::started(1));
    EXPECT_FALSE(pnp::started(2));
}

TEST_F(DriverLifecycle, SynchronousControlReachesTheBoardThroughMappedRegistersAndPorts) {
    start_boards(1);
    io::File f = open();
    TestBoard::last->interrupt(0);  // no wait pending: the word is taken and dropped
    ULONG offset = 4;
    ULONG value = 0;
    Result r = io::control(f, kReadRegister, &offset, 4, &value, 4);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 4u);
    USHORT w = 0x1234, back = 0;
    r = io::control(f, kPort, &w, 2, &back, 2);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(TestBoard::last->port(0), 0x1234);
    r = io::control(f, CTL_CODE(kDeviceType, 0x9FF, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0, nullptr, 0);
    EXPECT_EQ(r.status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(io::win32_error(r.status), static_cast<std::uint32_t>(ERROR_INVALID_FUNCTION));
    io::close(f);
}

// A thread keeps the files it sent requests to lately: requests to more files than it
// keeps, in turn, each reach their own board, and a file closed meanwhile takes none.
TEST_F(DriverLifecycle, RequestsToManyFilesInTurnReachTheirBoardsAndAClosedOneTakesNoMore) {
    start_boards(2);
    auto board = [](int n) { return static_cast<TestBoard*>(plat::kernel::pnp::model(static_cast<std::uint32_t>(n))); };
    std::vector<io::File> files;
    for (int i = 0; i < 6; ++i) files.push_back(open(i % 2 ? u"\\\\.\\KtDev2" : u"\\\\.\\KtDev1"));
    auto port_write = [](io::File f, USHORT w) {
        USHORT back = 0;
        return io::control(f, kPort, &w, 2, &back, 2).status;
    };
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < files.size(); ++i) {
            ASSERT_EQ(port_write(files[i], static_cast<USHORT>(0x100 * round + i)), STATUS_SUCCESS);
            EXPECT_EQ(board(i % 2 ? 2 : 1)->port(0), 0x100 * round + i);
        }
    io::close(files[2]);
    EXPECT_EQ(port_write(files[2], 0x55), STATUS_INVALID_HANDLE);
    EXPECT_EQ(board(1)->port(0), 0x204);
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u}) {
        EXPECT_EQ(port_write(files[i], static_cast<USHORT>(0x300 + i)), STATUS_SUCCESS);
        EXPECT_EQ(board(i % 2 ? 2 : 1)->port(0), 0x300 + i);
    }
    EXPECT_EQ(port_write(files[2], 0x55), STATUS_INVALID_HANDLE);
    for (std::size_t i : {0u, 1u, 3u, 4u, 5u}) io::close(files[i]);
}

// A thread that sent requests to a file keeps nothing of it once it is closed: its next
// request finds the file closed, and the layer holds no record of it any more.
TEST_F(DriverLifecycle, AThreadKeepsNothingOfAFileClosedAfterItsRequests) {
    start_boards(1);
    io::File f = open();
    USHORT w = 7, back = 0;
    ASSERT_EQ(io::control(f, kPort, &w, 2, &back, 2).status, STATUS_SUCCESS);
    ASSERT_EQ(io::control(f, kPort, &w, 2, &back, 2).status, STATUS_SUCCESS);
    EXPECT_GE(plat::kernel::counters().file_records, 1);
    io::close(f);
    EXPECT_EQ(io::control(f, kPort, &w, 2, &back, 2).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(plat::kernel::counters().file_records, 0) << "the closed file's record is kept";
}

// Small system buffers travel in the request's own block, large ones come from the pool:
// either way the driver can fill the whole buffer and the caller gets its share back.
TEST_F(DriverLifecycle, BufferedOutputCopiesTheSmallerOfInformationAndOutputLength) {
    start_boards(1);
    io::File f = open();
    struct Case {
        ULONG information;
        std::uint32_t output_length;
        std::uint32_t copied;
    };
    const auto pool_blocks = plat::kernel::counters().pool_blocks;
    for (const Case c : {Case{4, 8, 4}, Case{8, 8, 8}, Case{64, 8, 8}, Case{0, 8, 0}, Case{1000, 0, 0},
                         Case{512, 512, 512}, Case{513, 513, 513}, Case{4096, 4096, 4096}, Case{9000, 5000, 5000}}) {
        Echo in{c.information, {}};
        std::vector<UCHAR> out(c.output_length + 16, 0x11);
        Result r = io::control(f, kEcho, &in, sizeof in, c.output_length ? out.data() : nullptr, c.output_length);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.information, c.copied) << c.information << " / " << c.output_length;
        for (std::uint32_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < c.copied ? 0xAB : 0x11) << i;
    }
    EXPECT_EQ(plat::kernel::counters().pool_blocks, pool_blocks);
    io::close(f);
}

TEST_F(DriverLifecycle, ControlCodeAccessBitsAreCheckedAgainstTheHandle) {
    start_boards(1);
    io::File ro = open(u"\\\\.\\KtDev1", GENERIC_READ);
    io::File rw = open();
    EXPECT_EQ(io::control(ro, kWriteOnly, nullptr, 0, nullptr, 0).status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(io::control(rw, kWriteOnly, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    ULONG offset = 0, v = 0;
    EXPECT_EQ(io::control(ro, kReadRegister, &offset, 4, &v, 4).status, STATUS_ACCESS_DENIED);
    Echo in{0, {}};
    EXPECT_EQ(io::control(ro, kEcho, &in, sizeof in, nullptr, 0).status, STATUS_SUCCESS);
    io::close(ro);
    io::close(rw);
}

TEST_F(DriverLifecycle, WaitPendsUntilTheBoardInterruptsAndCompletesFromTheDpc) {
    start_boards(1);
    io::File f = open();
    ULONG word = 0;
    std::atomic<int> done{0};
    Result got;
    NTSTATUS s = io::control_async(f, kWaitInterrupt, nullptr, 0, &word, 4, [&](Result r) {
        got = r;
        done++;
    });
    EXPECT_EQ(s, STATUS_PENDING);
    EXPECT_EQ(done, 0);
    TestBoard::last->interrupt(0x0003);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(got.information, 4u);
    EXPECT_EQ(word, 0x0003u);
    EXPECT_EQ(log.isr_claimed, 1);
    EXPECT_EQ(log.dpcs, 1);
    io::close(f);
}

TEST_F(DriverLifecycle, WaitsQueueInOrderAndCancellingOneLeavesTheOthers) {
    start_boards(1);
    io::File f = open();
    ULONG words[3] = {};
    Result results[3];
    std::atomic<int> done[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        io::control_async(f, kWaitInterrupt, nullptr, 0, &words[i], 4, [&, i](Result r) {
            results[i] = r;
            done[i]++;
        });
    // Cancel every request of this thread: the current one and the two queued behind it.
    io::cancel(f);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i], 1);
        EXPECT_EQ(results[i].status, STATUS_CANCELLED);
        EXPECT_EQ(results[i].information, 0u);
    }
    EXPECT_EQ(io::win32_error(STATUS_CANCELLED), static_cast<std::uint32_t>(ERROR_OPERATION_ABORTED));
    // A later wait becomes current and completes normally.
    ULONG w = 0;
    Result r;
    io::control_async(f, kWaitInterrupt, nullptr, 0, &w, 4, [&](Result x) { r = x; });
    TestBoard::last->interrupt(7);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(w, 7u);
    io::close(f);
}

// Also on a file the thread closed meanwhile: the close waited for the requests, and
// the file is closed by the time the thread has ended.
TEST_F(DriverLifecycle, RequestsOfAThreadThatEndsAreCancelledAlsoOnAFileItClosed) {
    start_boards(1);
    for (bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "the thread closed its file" : "the file stays open");
        io::File f = open();
        ULONG word = 0, ms = 0, out = 0;
        std::atomic<int> cancelled{0};
        auto count = [&](Result r) { cancelled += r.status == STATUS_CANCELLED; };
        std::thread([&] {
            io::control_async(f, kWaitInterrupt, nullptr, 0, &word, 4, count);
            io::control_async(f, kHold, &ms, 4, &out, 4, count);
            if (closes) {
                EXPECT_EQ(io::close(f), STATUS_SUCCESS);
            }
        }).join();
        EXPECT_EQ(cancelled, 2);
        EXPECT_EQ(plat::kernel::counters().files, closes ? 0 : 1);
        if (!closes) io::close(f);
    }
}

TEST_F(DriverLifecycle, AThreadActingForACallerIssuesAndCancelsAsThatCaller) {
    start_boards(2);
    io::File f = open(), g = open(u"\\\\.\\KtDev2");
    const io::Issuer first = io::new_issuer(), second = io::new_issuer();
    EXPECT_NE(first, second);
    ULONG words[3] = {}, ms = 0, held = 0;
    std::atomic<int> cancelled[3] = {0, 0, 0};
    auto count = [&](int i) { return [&, i](Result r) { cancelled[i] += r.status == STATUS_CANCELLED; }; };
    // Two threads each issue a request for the first caller; a third for the second.
    std::thread([&] {
        io::ActingFor acting(first);
        io::control_async(f, kWaitInterrupt, nullptr, 0, &words[0], 4, count(0));
    }).join();
    std::thread([&] {
        io::ActingFor acting(first);
        io::control_async(g, kHold, &ms, 4, &held, 4, count(1));
        io::ActingFor inner(second);
        io::control_async(f, kWaitInterrupt, nullptr, 0, &words[2], 4, count(2));
    }).join();
    EXPECT_EQ(cancelled[0] + cancelled[1] + cancelled[2], 0) << "the issuing threads' ends cancel none of them";

    // This thread's own cancel, and the second caller's on the other file, reach none.
    io::cancel(f);
    {
        io::ActingFor acting(second);
        io::cancel(g);
    }
    EXPECT_EQ(cancelled[0] + cancelled[1] + cancelled[2], 0);
    // The first caller's cancel on a file, from yet another thread, takes its request there.
    std::thread([&] {
        io::ActingFor acting(first);
        io::cancel(f);
    }).join();
    EXPECT_EQ(cancelled[0], 1);
    EXPECT_EQ(cancelled[1] + cancelled[2], 0);
    // The first caller's end takes the rest of its requests, on every file, and no other.
    io::cancel_issued(first);
    EXPECT_EQ(cancelled[1], 1);
    EXPECT_EQ(cancelled[2], 0);
    io::cancel_issued(second);
    EXPECT_EQ(cancelled[2], 1);
    io::close(f);
    io::close(g);
}

TEST_F(DriverLifecycle, HeldRequestCompletesWhenTheDriverTimerFires) {
    start_boards(1);
    io::File f = open();
    ULONG ms = 250, out = 0;
    Result r;
    std::atomic<int> done{0};
    EXPECT_EQ(io::control_async(f, kHold, &ms, 4, &out, 4,
                                [&](Result x) {
                                    r = x;
                                    done++;
                                }),
              STATUS_PENDING);
    plat::Clock::advance(249000);
    EXPECT_EQ(done, 0);
    plat::Clock::advance(1000);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(out, 0x600Du);
    io::close(f);
}

TEST_F(DriverLifecycle, ClosingAHandleWithARequestPendingDefersTheCloseUntilItCompletes) {
    start_boards(1);
    io::File f = open();
    ULONG ms = 0, out = 0;
    std::atomic<int> done{0};
    io::control_async(f, kHold, &ms, 4, &out, 4, [&](Result) { done++; });
    io::close(f);
    EXPECT_EQ(log.cleanups, 1);
    EXPECT_EQ(plat::kernel::counters().files, 1);
    io::File g = open();
    io::control(g, kCompleteHeld, nullptr, 0, nullptr, 0);
    EXPECT_EQ(done, 1);
    io::close(g);
}

// The file's last request, completed on another thread while the driver handles the
// file's cleanup, leaves the close to the end of the cleanup: the file stays listed and its
// object stays, and the close goes as the cleanup returns.
TEST_F(DriverLifecycle, ARequestCompletedElsewhereDuringTheCleanupLeavesTheCloseUntilItEnds) {
    start_boards(1);
    io::File f = open();
    io::File g = open();
    ULONG ms = 0, out = 0;
    std::atomic<int> done{0};
    ASSERT_EQ(io::control_async(f, kHold, &ms, 4, &out, 4, [&](Result) { done++; }), STATUS_PENDING);
    NTSTATUS listed = STATUS_PENDING;
    int files = -1;
    log.cleanup = [&] {
        std::thread([&] { io::control(g, kCompleteHeld, nullptr, 0, nullptr, 0); }).join();
        listed = io::cancel_all(f);
        files = plat::kernel::counters().files;
    };
    EXPECT_EQ(io::close(f), STATUS_SUCCESS);
    log.cleanup = nullptr;
    EXPECT_EQ(done, 1);
    EXPECT_EQ(listed, STATUS_SUCCESS) << "the file was closed under its cleanup";
    EXPECT_EQ(files, 2);
    EXPECT_EQ(plat::kernel::counters().files, 1) << "closed as its cleanup returned";
    io::close(g);
}

// The requests a closed file still has can be cancelled; the cancel that ends the last of
// them has closed the file when it returns. The file takes nothing else, nor a second close.
TEST_F(DriverLifecycle, AClosedFilesRequestsInProgressCanBeCancelledAndItsCloseGoesWithTheLast) {
    start_boards(1);
    io::File f = open();
    ULONG word = 0, ms = 0, out = 0;
    std::vector<NTSTATUS> done;
    auto note = [&](Result r) { done.push_back(r.status); };
    ASSERT_EQ(io::control_async(f, kWaitInterrupt, nullptr, 0, &word, 4, note), STATUS_PENDING);
    ASSERT_EQ(io::control_async(f, kHold, &ms, 4, &out, 4, note), STATUS_PENDING);
    EXPECT_EQ(io::close(f), STATUS_SUCCESS);
    EXPECT_EQ(io::close(f), STATUS_INVALID_HANDLE);
    ULONG in[2] = {4, 0};
    EXPECT_EQ(io::control(f, kEcho, in, sizeof in, &word, 4).status, STATUS_INVALID_HANDLE);
    EXPECT_EQ(plat::kernel::counters().files, 1);

    EXPECT_EQ(io::cancel_all(f), STATUS_SUCCESS);
    EXPECT_EQ(done, (std::vector<NTSTATUS>{STATUS_CANCELLED, STATUS_CANCELLED}));
    EXPECT_EQ(plat::kernel::counters().files, 0) << "closed before the cancel returned";
    EXPECT_EQ(io::cancel_all(f), STATUS_INVALID_HANDLE) << "the file is gone";
}

TEST_F(DriverLifecycle, QueryRemoveThenCancelLeavesTheBoardUsable) {
    start_boards(1);
    io::File f = open();
    EXPECT_EQ(pnp::query_remove(1), STATUS_SUCCESS);
    EXPECT_EQ(pnp::cancel_remove(1), STATUS_SUCCESS);
    EXPECT_EQ(log.query_removes, 1);
    EXPECT_EQ(log.cancel_removes, 1);
    ULONG w = 0;
    Result r;
    io::control_async(f, kWaitInterrupt, nullptr, 0, &w, 4, [&](Result x) { r = x; });
    TestBoard::last->interrupt(0x10);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    io::close(f);
}

TEST_F(DriverLifecycle, SurpriseRemovalWithAHandleOpenRemovesOnTheLastClose) {
    start_boards(1);
    io::File f = open();
    EXPECT_EQ(pnp::surprise_remove(1), STATUS_SUCCESS);
    EXPECT_EQ(log.surprise, 1);
    EXPECT_EQ(log.removes, 0);
    Echo in{0, {}};
    EXPECT_EQ(io::control(f, kEcho, &in, sizeof in, nullptr, 0).status, STATUS_DELETE_PENDING);
    io::File none = 0;
    EXPECT_NE(io::open(u"\\\\.\\KtDev1", GENERIC_READ, &none), STATUS_SUCCESS);
    io::close(f);
    EXPECT_EQ(log.removes, 1);
    EXPECT_FALSE(pnp::present(1));
    EXPECT_EQ(plat::kernel::counters().devices, 0);
    EXPECT_EQ(plat::kernel::counters().mappings, 0);
}

TEST_F(DriverLifecycle, StopAndStartAgainReacquireTheHardware) {
    start_boards(1);
    EXPECT_EQ(pnp::query_stop(1), STATUS_SUCCESS);
    EXPECT_EQ(pnp::stop_device(1), STATUS_SUCCESS);
    EXPECT_EQ(plat::kernel::counters().mappings, 0);
    EXPECT_EQ(plat::kernel::counters().interrupts, 0);
    EXPECT_EQ(pnp::start_device(1), STATUS_SUCCESS);
    EXPECT_EQ(plat::kernel::counters().mappings, 1);
    io::File f = open();
    ULONG offset = 0, v = 0;
    EXPECT_EQ(io::control(f, kReadRegister, &offset, 4, &v, 4).status, STATUS_SUCCESS);
    io::close(f);
}

TEST_F(DriverLifecycle, PowerShutdownAndUnloadReachTheDriver) {
    start_boards(1);
    POWER_STATE ps;
    ps.SystemState = PowerSystemSleeping3;
    EXPECT_EQ(pnp::set_power(1, SystemPowerState, ps), STATUS_SUCCESS);
    EXPECT_EQ(log.last_system_power, static_cast<ULONG>(PowerSystemSleeping3));
    pnp::shutdown();
    EXPECT_EQ(log.shutdown, 1);
    pnp::unload("KtDriver");
    EXPECT_EQ(log.removes, 1);
    EXPECT_EQ(log.unloads, 1);
    EXPECT_EQ(plat::kernel::counters().devices, 0);
}

TEST_F(DriverLifecycle, ABoardWhoseModelIsNotRegisteredIsAbsent) {
    plat::kernel::MachineDescription m;
    m.boards.push_back(test_board(1));
    m.boards[0].model = "no-such-model";
    m.boards.push_back(test_board(2));
    plat::kernel::start(m);
    EXPECT_FALSE(pnp::present(1));
    EXPECT_TRUE(pnp::started(2));
    io::File f = 0;
    EXPECT_EQ(io::open(u"\\\\.\\KtDev1", GENERIC_READ, &f), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DriverLifecycle, TheDriverKeyGivesTheDeviceNumber) {
    plat::kernel::MachineDescription m;
    m.boards.push_back(test_board(1));
    m.boards[0].driver_key = "0004";
    plat::kernel::start(m);
    io::File f = open(u"\\\\.\\KtDev5");
    io::close(f);
}

}  // namespace
}  // namespace kt
