// Onboard programs: storage under the board's reservation, object memory, the registry,
// descriptions both ways, run, pause, stop, status and time slice.
#include <cstring>
#include <string>

#include "buffers_fixture.h"

namespace motion::testing {
namespace {

using Programs = BuffersTest;

constexpr std::uint16_t RUN = 341, PAUSE = 342, STOP = 343, REGISTRY = 361, LOAD_DESCRIPTION = 366,
                        READ_DESCRIPTION = 367, STATUS = 395, MEMORY = 481, TIME_SLICE = 500;

// The legacy-hardware calls other than the board-type and count queries.
std::vector<std::string> Accesses(const FakeLegacyHW& fake) {
    std::vector<std::string> lines;
    // rfind with start position 0 is a prefix test, so every line beginning with GetHW is dropped
    // and only the other legacy calls are compared.
    for (const std::string& l : fake.log())
        if (l.rfind("GetHW", 0) != 0) lines.push_back(l);
    return lines;
}

TEST_F(Programs, StorageHandsItsPacketToTheReservation) {
    // Storage sends nothing itself: begin and end each hand one four-word packet for program 3 to
    // ReserveOnBoardPgm on board 1.
    EXPECT_EQ(drev_begin_store(H594, 3), 0);
    EXPECT_EQ(drev_end_store(H594, 3), 0);
    EXPECT_EQ(Accesses(*fake), (std::vector<std::string>{"ReserveOnBoardPgm(1, [0403 0153 0001 FF0A], 4)",
                                                         "ReserveOnBoardPgm(1, [0403 0154 0000 FF0A], 4)"}));
    fake->ClearLog();
    // Programs 0 and 11 give -70006 and an absent board -70012, each before the legacy layer is
    // touched, as the empty log shows.
    EXPECT_EQ(drev_begin_store(H594, 0), -70006);
    EXPECT_EQ(drev_end_store(H594, 11), -70006);
    EXPECT_EQ(drev_begin_store(ABSENT, 1), -70012);
    EXPECT_EQ(Accesses(*fake), std::vector<std::string>{});
}

TEST_F(Programs, StorageConvertsTheReservationsStatus) {
    struct Row {
        std::int32_t status;
        std::uint16_t mcs;
        std::int32_t result;
    };
    // Begin and end convert the reservation's status alike: 40 becomes -70040 and 1 becomes
    // -70001, but with the board's mcs word at 32 the same 1 becomes -70035, and an already
    // negative -70012 passes through unchanged.
    const Row rows[] = {{40, 0, -70040}, {1, 0, -70001}, {1, 32, -70035}, {-70012, 0, -70012}};
    for (const Row& r : rows) {
        fake->board(H594).statuses["ReserveOnBoardPgm"] = r.status;
        fake->board(H594).mcs = r.mcs;
        EXPECT_EQ(drev_begin_store(H594, 2), r.result) << r.status << " " << r.mcs;
        EXPECT_EQ(drev_end_store(H594, 2), r.result) << r.status << " " << r.mcs;
    }
}

TEST_F(Programs, MemoryManagementTakesTheLongExchangeAndTheBoardsErrorWhenNoReplyComes) {
    // Operations 0, 1, 2 and 256 each send exactly one SendReadLong packet with the operation as
    // its only data word; operation 3 is refused with -70037 before sending.
    for (std::int32_t op : {0, 1, 2, 256}) {
        fake->QueueReply(WIDE, MEMORY, {});
        fake->ClearLog();
        EXPECT_EQ(drev_object_mem_manage(WIDE, 10, op), 0) << op;
        const std::string sent = Exchanged(WIDE, 10, MEMORY, {static_cast<std::uint16_t>(op)}, "SendReadLong");
        EXPECT_EQ(fake->packets(), std::vector<std::string>{sent});
    }
    fake->ClearLog();
    EXPECT_EQ(drev_object_mem_manage(WIDE, 1, 3), -70037);
    EXPECT_EQ(drev_object_mem_manage(WIDE, 11, 0), -70006);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{});

    // With no reply queued the call reads the board's error stack, and an entry whose last field
    // is 138 comes back as -70138.
    fake->board(WIDE).errorStack.push_back({MEMORY, 1, 138});
    EXPECT_EQ(drev_object_mem_manage(WIDE, 1, 1), -70138);
    // No reply and nothing on the board's stack: the board refused nothing.
    fake->ClearLog();
    EXPECT_EQ(drev_object_mem_manage(WIDE, 1, 1), 0);
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{Exchanged(WIDE, 1, MEMORY, {1}, "SendReadLong"),
                                                          ErrorStackRead(WIDE)}));
    // A reply status of 7 becomes -70007, the same offset that turned stack code 138 into -70138.
    fake->QueueStatus(WIDE, MEMORY, 7);
    EXPECT_EQ(drev_object_mem_manage(WIDE, 1, 1), -70007);
}

TEST_F(Programs, RegistryEntriesAreDecodedFromSixWords) {
    // Words decode as object, type, then start and size, each built from a high word then a low
    // word: 0x0001, 0x8000 give 0x00018000 and 0xFFFF, 0x0010 give 0xFFFF0010.
    fake->QueueReply(WIDE, REGISTRY, {4, 2, 0x0001, 0x8000, 0xFFFF, 0x0010});
    DREV_REGISTRY_ENTRY entry{};
    EXPECT_EQ(drev_read_registry_rtn(WIDE, 0, &entry), 0);
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{Exchanged(WIDE, 0, REGISTRY)}));
    EXPECT_EQ(entry.object, 4u);
    EXPECT_EQ(entry.type, 2u);
    EXPECT_EQ(entry.start, 0x00018000u);
    EXPECT_EQ(entry.size, 0xFFFF0010u);

    fake->ClearLog();
    fake->QueueReply(WIDE, REGISTRY, {1, 1, 0, 0, 0});  // one word short
    // A five-word reply gives -70034 and leaves the entry as the previous read filled it;
    // REGISTRY_LAST itself is still accepted.
    EXPECT_EQ(drev_read_registry_rtn(WIDE, REGISTRY_LAST, &entry), -70034);
    EXPECT_EQ(entry.object, 4u);
    // One past REGISTRY_LAST gives -70006 even with a null pointer, so the number is checked
    // before the pointer; a valid number with a null pointer gives -70033.
    EXPECT_EQ(drev_read_registry_rtn(WIDE, REGISTRY_LAST + 1, &entry), -70006);
    EXPECT_EQ(drev_read_registry_rtn(WIDE, REGISTRY_LAST + 1, nullptr), -70006);
    EXPECT_EQ(drev_read_registry_rtn(WIDE, 1, nullptr), -70033);
    EXPECT_EQ(fake->packets().size(), 1u);
}

TEST_F(Programs, DescriptionsArePackedTwoCharactersAWord) {
    // Two characters per word, the first in the high byte, and every description goes out as 16
    // words: "ABC" is 0x4142, 0x4300 and fourteen zero words.
    std::vector<std::uint16_t> abc{0x4142, 0x4300};
    abc.resize(16);
    std::vector<std::uint16_t> ab{0x4142};
    ab.resize(16);
    std::vector<std::uint16_t> long32;
    for (int i = 0; i < 16; ++i) long32.push_back(static_cast<std::uint16_t>(('a' + 2 * i) << 8 | ('a' + 2 * i + 1)));
    // The 40-character text sends the same 16 words as long32, so characters past the 32nd are
    // dropped; object 11 with a null text gives -70006, so the object is checked before the text.
    Run({
        {"ABC", [] { return drev_load_description(WIDE, 4, "ABC"); }, 0, {Sent(WIDE, 4, LOAD_DESCRIPTION, abc)}},
        {"AB", [] { return drev_load_description(WIDE, 4, "AB"); }, 0, {Sent(WIDE, 4, LOAD_DESCRIPTION, ab)}},
        {"40 characters",
         [] { return drev_load_description(WIDE, 4, "abcdefghijklmnopqrstuvwxyz{|}~\x7f\x80" "ABCDEFGH"); }, 0,
         {Sent(WIDE, 4, LOAD_DESCRIPTION, long32)}},
        {"no text", [] { return drev_load_description(WIDE, 4, nullptr); }, -70033, {}},
        {"object 11", [] { return drev_load_description(WIDE, 11, nullptr); }, -70006, {}},
    });
}

TEST_F(Programs, DescriptionsComeBackAsTheyWereStored) {
    for (const char* text : {"Contour buffer 7", "Home all axes", "", "abcdefghijklmnopqrstuvwxyz012345"}) {
        // back starts as '#': shorter texts must come back followed by a terminator, the
        // 32-character text with none, and back[32] staying '#' shows the read never writes a 33rd
        // byte.
        ASSERT_EQ(drev_load_description(H594, 5, text), 0);
        char back[33];
        std::memset(back, '#', sizeof back);
        ASSERT_EQ(drev_read_description_rtn(H594, 5, back), 0);
        const std::size_t n = std::strlen(text);
        EXPECT_EQ(std::string(back, n), text);
        if (n < 32) {
            EXPECT_EQ(back[n], '\0') << text;
        }
        EXPECT_EQ(back[32], '#') << text;
    }
}

TEST_F(Programs, ReadingADescriptionStopsAfterTheWordThatEndsIt) {
    // The second word carries 'C' and the zero byte ending the text, so copying stops there: back
    // holds "ABC\0" and bytes from index 4 keep their '#'.
    fake->QueueReply(WIDE, READ_DESCRIPTION, {0x4142, 0x4300, 0x5858, 0x5858});
    char back[32];
    std::memset(back, '#', sizeof back);
    EXPECT_EQ(drev_read_description_rtn(WIDE, 4, back), 0);
    EXPECT_EQ(std::string(back, 8), std::string("ABC\0####", 8));
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{Exchanged(WIDE, 4, READ_DESCRIPTION)}));
    EXPECT_EQ(drev_read_description_rtn(WIDE, 4, nullptr), -70033);
    EXPECT_EQ(drev_read_description_rtn(WIDE, 0, back), -70006);
}

TEST_F(Programs, RunPauseStopStatusAndTimeSlice) {
    // Stop of 0x102 sends program 2, so only the low byte names the program; status goes to
    // variable 120 but not 121; a time slice must lie in 1 to 20; vector 7 is refused on the type
    // 25 board; program 11 with vector 0 gives -70006, so the program is checked before the
    // vector.
    Run({
        {"run", [] { return drev_run_prog(WIDE, 1); }, 0, {Sent(WIDE, 1, RUN)}},
        {"pause", [] { return drev_pause_prog(WIDE, 10); }, 0, {Sent(WIDE, 10, PAUSE)}},
        {"stop", [] { return drev_stop_prog(WIDE, 0x102); }, 0, {Sent(WIDE, 2, STOP)}},
        {"run 11", [] { return drev_run_prog(WIDE, 11); }, -70006, {}},
        {"stop, absent board", [] { return drev_stop_prog(ABSENT, 1); }, -70012, {}},
        {"status to variable 120", [] { return drev_read_program_status(WIDE, 3, 120); }, 0,
         {Sent(WIDE, 3, STATUS, {}, 120)}},
        {"status to variable 121", [] { return drev_read_program_status(WIDE, 3, 121); }, -70154, {}},
        {"status of program 0", [] { return drev_read_program_status(WIDE, 0, 0xFF); }, -70006, {}},
        {"time slice 20", [] { return drev_load_program_time_slice(WIDE, 3, 20, 0xFF); }, 0,
         {Sent(WIDE, 3, TIME_SLICE, {20})}},
        {"time slice from variable 7", [] { return drev_load_program_time_slice(WIDE, 3, 1, 7); }, 0,
         {Sent(WIDE, 3, TIME_SLICE, {1}, 7)}},
        {"time slice 0", [] { return drev_load_program_time_slice(WIDE, 3, 0, 0xFF); }, -70177, {}},
        {"time slice 21", [] { return drev_load_program_time_slice(WIDE, 3, 21, 0xFF); }, -70177, {}},
        {"time slice, vector 0", [] { return drev_load_program_time_slice(WIDE, 3, 5, 0); }, -70154, {}},
        {"time slice, type 25 vector 7", [] { return drev_load_program_time_slice(H584, 3, 5, 7); }, -70154, {}},
        {"time slice, program 11", [] { return drev_load_program_time_slice(WIDE, 11, 5, 0); }, -70006, {}},
    });
}

TEST_F(Programs, StatusReadTakesAnyProgramNumberAndChecksThePointerAfterTheBoard) {
    std::uint16_t status = 0;
    fake->QueueReply(WIDE, STATUS, {0x8001});
    // Unlike drev_read_program_status, which refuses program 0, this read sends program 200. An
    // absent board with a null pointer gives -70012 but a present one -70033, so the board is
    // checked first; stack code 137 gives -70137 and leaves status unchanged.
    EXPECT_EQ(drev_read_program_status_rtn(WIDE, 200, &status), 0);
    EXPECT_EQ(status, 0x8001);
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{Exchanged(WIDE, 200, STATUS)}));
    EXPECT_EQ(drev_read_program_status_rtn(ABSENT, 1, nullptr), -70012);
    EXPECT_EQ(drev_read_program_status_rtn(WIDE, 1, nullptr), -70033);
    fake->board(WIDE).errorStack.push_back({STATUS, 1, 137});
    EXPECT_EQ(drev_read_program_status_rtn(WIDE, 1, &status), -70137);
    EXPECT_EQ(status, 0x8001);
}

}  // namespace
}  // namespace motion::testing
