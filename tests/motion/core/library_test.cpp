// Load and unload, the per-board tables, and replacing the hardware object.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/transport.h"
#include "support/motion_fixture.h"

namespace motion::testing {
namespace {

// The log order differs with the number of boards, so lines are looked up anywhere in it.
bool Contains(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

class Library : public MotionTest {};

// Types 34 and 35 each get a mutex named after their board number, and type 28 gets none.
TEST_F(Library, LoadAsksEveryBoardTypeAndCreatesTheMutexesOfRegisterCoreBoards) {
    fake->AddServedBoard(1, 28);
    fake->AddServedBoard(2, 34);
    fake->AddServedBoard(32, 35);
    // Board 33 lies past the 0 to 32 tables, so Attach never asks its type.
    fake->AddServedBoard(33, 34);  // beyond the tables: never asked
    ASSERT_TRUE(LibraryState::Get().Attach());
    loaded = true;
    const auto log = fake->log();
    EXPECT_EQ(log[0], "CreateHardware()");
    EXPECT_EQ(log[1], "Initialize()");
    // Every index from 0 to 32 is asked, served or not.
    for (int board = 0; board <= 32; ++board)
        EXPECT_TRUE(Contains(log, "GetHWInfou32(" + std::to_string(board) + ", 1)")) << board;
    EXPECT_FALSE(Contains(log, "GetHWInfou32(33, 1)"));
    EXPECT_TRUE(Contains(log, "CreateMutex(registerCoreMutex2, 0)"));
    EXPECT_TRUE(Contains(log, "CreateMutex(registerCoreMutex32, 0)"));
    EXPECT_EQ(fake->liveMutexHandles(), 2);
    EXPECT_STREQ(LibraryState::Get().Entry(2)->mutexName, "registerCoreMutex2");
    EXPECT_EQ(LibraryState::Get().Entry(1)->mutexName, nullptr);

    // Detach closes each mutex handle, clears the stored names and drops the hardware object.
    fake->ClearLog();
    LibraryState::Get().Detach();
    loaded = false;
    EXPECT_EQ(fake->liveMutexHandles(), 0);
    EXPECT_TRUE(Contains(fake->log(), "CloseMutex(registerCoreMutex2)"));
    EXPECT_EQ(LibraryState::Get().Entry(2)->mutexName, nullptr);
    EXPECT_EQ(LibraryState::Get().Hardware(), nullptr);
}

TEST_F(Library, LoadFailsWhenTheHardwareObjectCannotBeCreated) {
    fake->failCreate = true;
    EXPECT_FALSE(LibraryState::Get().Attach());
    // Without a hardware object every board reads as absent.
    std::uint16_t status = 0;
    // This is the same code that CheckType gives an unknown board.
    EXPECT_EQ(drev_read_axis_status_rtn(1, 1, &status), -70012);
    std::uint32_t v = 0;
    // Item 1120 still succeeds without hardware, giving 2989.
    EXPECT_EQ(drev_get_motion_board_info(1, 1120, &v), 0);
    EXPECT_EQ(v, 2989u);
}

TEST_F(Library, TablesStopAtBoard32) {
    EXPECT_NE(LibraryState::Get().Entry(0), nullptr);
    EXPECT_NE(LibraryState::Get().Entry(32), nullptr);
    EXPECT_EQ(LibraryState::Get().Entry(33), nullptr);
    EXPECT_EQ(LibraryState::Get().Entry(255), nullptr);
}

TEST_F(Library, BoardArgumentsUseTheirLowByte) {
    fake->AddServedBoard(1, 28);
    fake->QueueReply(1, 326, {5});
    Load();
    std::uint16_t status = 0;
    // Only the low byte 0x01 of the board argument counts. The read packet 0301 0146 is count 3,
    // resource 1, command 326, and the queued reply word 5 becomes the status.
    EXPECT_EQ(drev_read_axis_status_rtn(0x7FFFFF01, 1, &status), 0);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendRead(1, [0301 0146 FF0A], 3, 36, null)"});
}

TEST_F(Library, RefreshInitialisesTheNewObjectBeforeItServesCalls) {
    fake->AddServedBoard(1, 28);
    Load();
    ASSERT_EQ(drev_refresh_resourcelist(), 0);
    std::uint32_t v = 0;
    ASSERT_EQ(drev_get_motion_board_info(1, 1120, &v), 0);
    const auto calls = fake->calls();
    // Item 1120 reads GetHWInfou32(board, 1), so the call lands on the new object 2, which was
    // already initialised.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, "CreateHardware()");
    EXPECT_EQ(calls[1].text, "Initialize()");
    EXPECT_EQ(calls[1].object, 2);
    EXPECT_EQ(calls[2].text, "GetHWInfou32(1, 1)");
    EXPECT_EQ(calls[2].object, 2);
}

TEST_F(Library, RefreshThatCannotCreateKeepsTheOldObject) {
    fake->AddServedBoard(1, 28);
    Load();
    fake->failCreate = true;
    // The failed refresh returns -70038, and later calls go to object 1, which still reports type
    // 28.
    EXPECT_EQ(drev_refresh_resourcelist(), -70038);
    std::uint32_t v = 0;
    ASSERT_EQ(drev_get_motion_board_info(1, 1120, &v), 0);
    EXPECT_EQ(v, 28u);
    EXPECT_EQ(fake->calls().back().object, 1);
}

TEST_F(Library, RefreshLeavesThePerBoardTables) {
    fake->AddServedBoard(2, 34);
    Load();
    char* name = LibraryState::Get().Entry(2)->mutexName;
    ASSERT_EQ(drev_refresh_resourcelist(), 0);
    // A refresh keeps the same name pointer and opens no second mutex handle.
    EXPECT_EQ(LibraryState::Get().Entry(2)->mutexName, name);
    EXPECT_EQ(fake->liveMutexHandles(), 1);
}

// A refresh that lands in the middle of a call does not take the object from under it:
// the rest of the call (here the error-stack read after a missing reply) stays on the
// object it started with, and the next call uses the new one.
TEST_F(Library, CallInFlightKeepsItsObjectAcrossARefresh) {
    fake->AddServedBoard(1, 28);
    // The stacked entry is command 326, resource 1, code 17. Queue status 3 is the no-reply case,
    // which makes the call read this entry and return -70017.
    fake->board(1).errorStack.push_back({326, 1, 17});
    fake->QueueStatus(1, 326, 3);
    Load();
    bool refreshed = false;
    // The hook fires once, when the status read goes out, so the refresh lands between that read
    // and the error-stack read.
    fake->onCall = [&](const FakeLegacyHW::Call& call) {
        if (!refreshed && call.text.rfind("SendRead(1, [0301 0146", 0) == 0) {
            refreshed = true;
            EXPECT_EQ(drev_refresh_resourcelist(), 0);
        }
    };
    std::uint16_t status = 0;
    EXPECT_EQ(drev_read_axis_status_rtn(1, 1, &status), -70017);
    fake->onCall = nullptr;
    ASSERT_TRUE(refreshed);
    int stackReads = 0;
    for (const auto& call : fake->calls()) {
        // The stack read is command 2 sent to resource 0.
        if (call.text.rfind("SendRead(1, [0300 0002", 0) != 0) continue;
        EXPECT_EQ(call.object, 1);
        ++stackReads;
    }
    EXPECT_EQ(stackReads, 1);
    fake->ClearLog();
    std::uint32_t v = 0;
    EXPECT_EQ(drev_get_motion_board_info(1, 1120, &v), 0);
    EXPECT_EQ(fake->calls().back().object, 2);
}

// Calls and refreshes on several threads: every call completes on one object. Meant to
// be run under ThreadSanitizer as well.
TEST_F(Library, RefreshesRaceCallsSafely) {
    fake->AddServedBoard(1, 28);
    Load();
    std::atomic<bool> stop{false};
    std::thread refresher([&] {
        // Two hundred refreshes plus the object made at load give the 201 objects checked at the
        // end.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(drev_refresh_resourcelist(), 0);
        stop = true;
    });
    int calls = 0;
    // The loop keeps calling until the refresher is done and at least 50 calls have completed, so
    // calls overlap the refreshes.
    while (!stop || calls < 50) {
        std::uint32_t v = 0;
        ASSERT_EQ(drev_get_motion_board_info(1, 1120, &v), 0);
        ASSERT_EQ(v, 28u);
        ++calls;
    }
    refresher.join();
    EXPECT_EQ(fake->objectsCreated(), 201);
}

}  // namespace
}  // namespace motion::testing
