// Board management: the installed-board table, registry records and their bus classes,
// adding, renumbering and removing boards, configuration space, the EEPROM lock, feature
// state, performance options, drive signals, the trajectory sample and the check of the
// stored axis-to-output mapping.
#include <cstring>
#include <functional>

#include "board/board_management.h"
#include "init/init_fixture.h"

namespace motion::testing {
namespace {

// Forwards to the recording fake, keeping the record that AddBoard receives and assigning
// the board number `assign` when it is not 0.
class CapturingSystem : public LegacyHWSystem {
public:
    // Holds the shared fake, so every call below forwards to the same recording object the fixture
    // scripts; only AddBoard adds behaviour of its own.
    explicit CapturingSystem(std::shared_ptr<FakeLegacyHW> fake) : fake_(std::move(fake)) {}
    std::unique_ptr<CQVMotionLegacyHW> CreateHardware() override { return fake_->CreateHardware(); }
    // Copies the record before forwarding, so `added` shows exactly what drev_add_board built even
    // when the fake then fails. The board number is overwritten only on status 0 with a nonzero
    // `assign`. That lets a case check that a returned 0 leaves the caller's number and the
    // hardware object alone.
    std::int32_t AddBoard(std::uint8_t* board, const legacyHWInfo_* record) override {
        added = *record;
        const std::int32_t status = fake_->AddBoard(board, record);
        if (status == 0 && assign != 0) *board = assign;
        return status;
    }
    std::int32_t RemoveBoard(std::uint8_t board) override { return fake_->RemoveBoard(board); }
    std::int32_t GetBoardRegInfo(std::uint8_t board, legacyHWInfo_* record) override {
        return fake_->GetBoardRegInfo(board, record);
    }
    QVMCMutexHandle CreateMutex(const char* name, std::int32_t owned) override { return fake_->CreateMutex(name, owned); }
    QVMCMutexHandle OpenMutex(const char* name, std::uint32_t ms) override { return fake_->OpenMutex(name, ms); }
    std::int32_t ReleaseMutex(QVMCMutexHandle h) override { return fake_->ReleaseMutex(h); }
    std::int32_t CloseMutex(QVMCMutexHandle h) override { return fake_->CloseMutex(h); }

    // Last record passed to AddBoard; value-initialised, so a case that never adds a board sees
    // zeros.
    legacyHWInfo_ added{};
    // Board number handed back on a successful add; 0 keeps whatever number the fake left in
    // place.
    std::uint8_t assign = 0;

private:
    std::shared_ptr<FakeLegacyHW> fake_;
};

// Installs the capturing system before the boards are served and loaded, so every add and remove
// goes through CapturingSystem. Boards are served at numbers 1, 2 and 4, which leaves 3 and 9
// empty.
class BoardManagement : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        system = std::make_shared<CapturingSystem>(fake);
        InstallLegacyHWSystem(system);
        FakeLegacyHW::Board& pci = fake->AddServedBoard(PCI_H594, 28, 4, 2);
        // The base address and interrupt carry bits above 16 so the 16-bit address table shows
        // them dropped: 0x1F300 reads back as 0xF300 and 0x10011 as 0x0011.
        pci.info[HWINFO_BASE_ADDRESS] = 0x1F300;
        pci.info[HWINFO_RESOURCE_WORD] = 0xABCD1234;
        pci.info[HWINFO_INTERRUPT] = 0x10011;
        pci.perifs[HWPERIF_NUM_IO_PORTS] = 4;
        // The register-core board gets 8 I/O ports against the PCI-H594's 4, which the
        // drive-signal cases rely on to tell port limits apart.
        fake->AddServedBoard(CORE34, 34, 8, 4).perifs[HWPERIF_NUM_IO_PORTS] = 8;
        fake->AddServedBoard(H584, 25, 4, 2);
        Load();
    }

    // True when any logged call starts with `prefix`; rfind at position 0 matches only at the
    // front, so "CreateMutex(" does not match a line that merely contains it.
    bool Logged(const std::string& prefix) const {
        for (const std::string& line : fake->log())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::shared_ptr<CapturingSystem> system;
};

// A count of 0 or below is refused before anything is read. The count-40 call shows that only 32
// slots are filled and that empty slots report type 2989 with address 0.
TEST_F(BoardManagement, AddressTablesReportUpToThirtyTwoBoardsAndRefuseAnEmptyTable) {
    std::uint16_t addresses[40], types[40], interrupts[40];
    std::fill(std::begin(types), std::end(types), 0x5555);
    EXPECT_EQ(drev_read_addr_arrays(addresses, types, interrupts, 0), QVMC_noBoardConfigInfoError);
    EXPECT_EQ(drev_read_addr_arrays(addresses + 8, types + 8, interrupts + 8, -3), QVMC_noBoardConfigInfoError);

    // `types` was filled with 0x5555 beforehand, so its entry at index 32 proves the writer stops
    // after board 32.
    ASSERT_EQ(drev_read_addr_arrays(addresses, types, interrupts, 40), 0);
    EXPECT_EQ(addresses[0], 0xF300);  // cut to 16 bits
    EXPECT_EQ(types[0], 28);
    EXPECT_EQ(interrupts[0], 0x0011);
    EXPECT_EQ(types[1], 34);
    EXPECT_EQ(interrupts[1], 0);  // no interrupt
    EXPECT_EQ(types[2], 2989);
    EXPECT_EQ(addresses[2], 0);
    EXPECT_EQ(types[31], 2989);
    EXPECT_EQ(types[32], 0x5555);  // past board 32 nothing is written

    // Boards 5 and 6 only: none installed.
    EXPECT_EQ(drev_read_addr_arrays(addresses, types, interrupts, 3), 0);
    // With count 3 only boards 1 to 3 are scanned; once both installed boards in that range read
    // as unknown, the same call turns into noBoardConfigInfoError.
    fake->board(1).type = BOARD_TYPE_UNKNOWN;
    fake->board(2).type = BOARD_TYPE_UNKNOWN;
    EXPECT_EQ(drev_read_addr_arrays(addresses, types, interrupts, 3), QVMC_noBoardConfigInfoError);
    // A null array is refused as a bad pointer instead of being written through.
    EXPECT_EQ(drev_read_addr_arrays(nullptr, types, interrupts, 5), 0 + QVMC_badPointerError);

    // The 32-bit table keeps the full base address and resource word, yet the interrupt still
    // comes back cut to 0x0011; index 3 is board 4, the H584 of type 25.
    std::uint32_t a[4], info[4], t[4], irq[4];
    ASSERT_EQ(drev_get_resource_information(a, info, t, irq, 4), 0);
    EXPECT_EQ(a[0], 0x1F300u);
    EXPECT_EQ(info[0], 0xABCD1234u);
    EXPECT_EQ(t[3], 25u);
    EXPECT_EQ(irq[0], 0x0011u);
    EXPECT_EQ(drev_get_resource_information(a, info, t, irq, 0), QVMC_noBoardConfigInfoError);
}

// An absent board reports type byte 0xAD with status 0, while number 33 lies outside the table and
// is refused.
TEST_F(BoardManagement, BoardTypeByteAndRegistryRecordsWithTheBusClassRemap) {
    std::uint8_t type = 0;
    EXPECT_EQ(drev_extract_board_type(ABSENT, &type), 0);
    EXPECT_EQ(type, 0xAD);
    EXPECT_EQ(drev_extract_board_type(PCI_H594, &type), 0);
    EXPECT_EQ(type, 28);
    EXPECT_EQ(drev_extract_board_type(33, &type), QVMC_badBoardIDError);
    EXPECT_EQ(drev_extract_board_type(PCI_H594, nullptr), QVMC_badPointerError);

    // Each row sets a stored bus kind and gives the bus class the call must report: kinds 1 to 4
    // become 1, 5, 6 and 7, any other kind (0, 9) becomes 3, and only kind 4 marks the board
    // virtual.
    const struct {
        std::uint32_t kind, busClass;
        std::int32_t isVirtual;
    } rows[] = {{1, 1, 0}, {2, 5, 0}, {3, 6, 0}, {4, 7, 1}, {0, 3, 0}, {9, 3, 0}};
    for (const auto& row : rows) {
        legacyHWInfo_ stored{};
        stored.boardNumber = 1;
        stored.recordWord = 0x11223344;
        stored.busKind = row.kind;
        stored.boardType = 28;
        std::strcpy(stored.name, "PCI-H594");
        stored.trailing[2] = 77;
        fake->board(PCI_H594).registry = stored;
        // Filled with 0xEE so that any of the 104 bytes the call fails to write would show; the
        // other fields must come through unchanged around the remapped bus class.
        std::uint8_t out[104];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(drev_get_registry_info(PCI_H594, out), 0);
        legacyHWInfo_ got;
        std::memcpy(&got, out, sizeof got);
        EXPECT_EQ(got.busKind, row.busClass) << row.kind;
        EXPECT_EQ(got.recordWord, 0x11223344u);
        EXPECT_STREQ(got.name, "PCI-H594");
        EXPECT_EQ(got.trailing[2], 77u);
        EXPECT_EQ(drev_is_board_virtual(PCI_H594), row.isVirtual) << row.kind;
    }
    // A board without a record reads as zeros (bus class 3), not virtual.
    std::uint8_t out[104];
    // The missing record is written as zeros and then remapped like kind 0, so the bus-kind word
    // at offset 8 holds 3 while the board number at offset 0 stays 0.
    ASSERT_EQ(drev_get_registry_info(ABSENT, out), 0);
    EXPECT_EQ(out[8], 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(drev_is_board_virtual(ABSENT), 0);
    EXPECT_EQ(drev_get_registry_info(PCI_H594, nullptr), QVMC_badPointerError);
}

// A board description as callers lay it out.
std::array<std::uint8_t, 104> Description(std::uint32_t type) {
    // The six 32-bit words at offsets 0 to 20 are board number, record word, bus kind, type,
    // interrupt and base address, as the add case reads them back. The short name sits at 24, the
    // long name at 40 and three trailing words at 92, which fills all 104 bytes.
    std::array<std::uint8_t, 104> d{};
    const std::uint32_t words[] = {0, 0x44, 4, type, 11, 0x2040};
    std::memcpy(d.data(), words, sizeof words);
    std::memcpy(d.data() + 24, "ABCDEFGHIJKLMNOPQRST", 20);  // longer than 16: cut
    std::memcpy(d.data() + 40, "virtual board", 14);
    const std::uint32_t trailing[] = {7, 8, 9};
    std::memcpy(d.data() + 92, trailing, sizeof trailing);
    return d;
}

// The assigned number comes back twice: through the number pointer and into the first word of the
// caller's description. The record handed to AddBoard still carries the original 0.
TEST_F(BoardManagement, AddingABoardPassesItsRecordAndWritesBackTheNumberAssigned) {
    auto d = Description(28);
    std::uint8_t number = 0;
    system->assign = 6;
    ASSERT_EQ(drev_add_board(&number, d.data()), 0);
    EXPECT_EQ(number, 6);
    std::uint32_t first;
    std::memcpy(&first, d.data(), 4);
    EXPECT_EQ(first, 6u);
    const legacyHWInfo_& r = system->added;
    EXPECT_EQ(r.boardNumber, 0u);
    EXPECT_EQ(r.recordWord, 0x44u);
    EXPECT_EQ(r.busKind, 4u);
    EXPECT_EQ(r.boardType, 28u);
    EXPECT_EQ(r.interrupt, 11u);
    EXPECT_EQ(r.baseAddress, 0x2040u);
    EXPECT_EQ(std::string(r.name, 16), "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(r.longName, "virtual board");
    EXPECT_EQ(r.trailing[0], 7u);
    EXPECT_EQ(r.trailing[2], 9u);
    // A successful add under a new number re-initialises the hardware object; a type-28 board
    // creates no mutex.
    EXPECT_TRUE(Logged("Initialize()"));
    EXPECT_FALSE(Logged("CreateMutex("));

    // Number 0 back: nothing written, the hardware object left alone.
    fake->ClearLog();
    system->assign = 0;
    number = 0;
    ASSERT_EQ(drev_add_board(&number, d.data()), 0);
    EXPECT_FALSE(Logged("Initialize()"));

    // A failure comes back unconverted.
    fake->board(3).statuses["AddBoard"] = 12;
    number = 3;
    // The fake's status 12 for board 3 is returned as is, unlike the -70000 codes other calls
    // produce; a null number or description pointer is refused as a bad pointer.
    EXPECT_EQ(drev_add_board(&number, d.data()), 12);
    EXPECT_EQ(drev_add_board(nullptr, d.data()), QVMC_badPointerError);
    EXPECT_EQ(drev_add_board(&number, nullptr), QVMC_badPointerError);
}

// A type-34 board gets a named mutex registerCoreMutex<n>. The first add creates, opens and
// releases it, and a second add under the same number creates none.
TEST_F(BoardManagement, AddingARegisterCoreBoardCreatesItsMutexOnce) {
    fake->AddServedBoard(7, 34, 8, 4);
    auto d = Description(34);
    std::uint8_t number = 7;
    ASSERT_EQ(drev_add_board(&number, d.data()), 0);
    EXPECT_TRUE(Logged("CreateMutex(registerCoreMutex7, 0)"));
    EXPECT_TRUE(Logged("OpenMutex(registerCoreMutex7"));
    EXPECT_TRUE(Logged("ReleaseMutex(registerCoreMutex7)"));
    fake->ClearLog();
    ASSERT_EQ(drev_add_board(&number, d.data()), 0);
    EXPECT_FALSE(Logged("CreateMutex("));

    // The register core that cannot be had is reported.
    fake->failOpenMutex = true;
    fake->AddServedBoard(8, 34, 8, 4);
    number = 8;
    // When the mutex cannot be opened, adding board 8 reports processTimeoutError.
    EXPECT_EQ(drev_add_board(&number, d.data()), QVMC_processTimeoutError);
}

TEST_F(BoardManagement, RenumberingAndRemovingReturnTheLegacyStatusesUnconverted) {
    // An empty board number is refused before the legacy layer is reached, so no ChangeBoardID is
    // logged.
    EXPECT_EQ(drev_change_boardID(ABSENT, 3), QVMC_badBoardIDError);
    EXPECT_FALSE(Logged("ChangeBoardID("));
    // Only the low byte of the new number is passed on: 0x105 reaches the legacy call as 5.
    EXPECT_EQ(drev_change_boardID(PCI_H594, 0x105), 0);
    EXPECT_TRUE(Logged("ChangeBoardID(1, 5)"));
    fake->board(PCI_H594).statuses["ChangeBoardID"] = 9;
    EXPECT_EQ(drev_change_boardID(PCI_H594, 5), 9);

    EXPECT_EQ(drev_remove_board(ABSENT), QVMC_badBoardIDError);
    fake->board(PCI_H594).statuses["RemoveBoard"] = 4;
    fake->ClearLog();
    // A failed removal returns the raw status 4 and skips re-initialising the hardware object.
    EXPECT_EQ(drev_remove_board(PCI_H594), 4);
    EXPECT_FALSE(Logged("Initialize()"));

    // A register-core board gives back its mutex.
    fake->ClearLog();
    EXPECT_EQ(drev_remove_board(CORE34), 0);
    // The order is fixed: the type is read, the board removed, the hardware object re-initialised,
    // and only then is the register-core mutex closed.
    EXPECT_EQ(fake->log(), (std::vector<std::string>{"GetHWInfou32(2, 1)", "RemoveBoard(2)", "Initialize()",
                                                     "CloseMutex(registerCoreMutex2)"}));
}

TEST_F(BoardManagement, ConfigurationSpaceEepromLockAndClockConvertTheirStatuses) {
    FakeLegacyHW::Board& b = fake->board(PCI_H594);
    std::uint32_t value = 99;
    std::uint16_t word = 99;
    std::uint16_t time[8] = {};
    EXPECT_EQ(drev_read_config_space(PCI_H594, 0x40, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(drev_write_config_space(PCI_H594, 0x44, 0x1234), 0);
    EXPECT_EQ(drev_you_cant_see_me(PCI_H594, 1, 0xFEEDF00D, &word), 0);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(drev_set_remote_time(PCI_H594, time), 0);
    EXPECT_EQ(drev_get_remote_time(PCI_H594, time), 0);
    EXPECT_TRUE(Logged("ReadConfigSpace(1, 0x40)"));
    EXPECT_TRUE(Logged("WriteConfigSpace(1, 0x44, 0x1234)"));
    EXPECT_TRUE(Logged("RTClock(1, 0)"));
    EXPECT_TRUE(Logged("RTClock(1, 1)"));

    // Each legacy status n here is converted to -70000 - n, so 38 comes back as -70038 from all
    // five calls; null out-pointers are still refused as bad pointers.
    for (const char* op : {"ReadConfigSpace", "WriteConfigSpace", "LockUnlockEEPROM", "RTClock"}) b.statuses[op] = 38;
    EXPECT_EQ(drev_read_config_space(PCI_H594, 0x40, &value), -70038);
    EXPECT_EQ(drev_write_config_space(PCI_H594, 0x40, 1), -70038);
    EXPECT_EQ(drev_you_cant_see_me(PCI_H594, 0, 0, &word), -70038);
    EXPECT_EQ(drev_set_remote_time(PCI_H594, time), -70038);
    EXPECT_EQ(drev_get_remote_time(PCI_H594, time), -70038);
    EXPECT_EQ(drev_read_config_space(PCI_H594, 0x40, nullptr), QVMC_badPointerError);
    EXPECT_EQ(drev_you_cant_see_me(PCI_H594, 0, 0, nullptr), QVMC_badPointerError);
    EXPECT_EQ(drev_get_remote_time(PCI_H594, nullptr), QVMC_badPointerError);
}

TEST_F(BoardManagement, FeatureStateWritesItsSlotAndSendsTheFeature) {
    fake->ClearLog();
    // Slot 16 is refused with irrelevantAttributeError before any legacy call is logged.
    EXPECT_EQ(drev_set_feature_state(PCI_H594, 0x12345678, 16, 1), QVMC_irrelevantAttributeError);
    EXPECT_TRUE(fake->log().empty());
    EXPECT_EQ(drev_set_feature_state(PCI_H594, 0x12345678, 3, 0x00090002), 0);
    // The configuration write comes first. The packet then carries the feature word split into
    // 1234 and 5678, the slot as 0003 and the state split into 0009 and 0002.
    EXPECT_EQ(fake->log(), (std::vector<std::string>{"WriteConfigSpace(1, 0x10C, 0x90002)",
                                                     "SendPacket(1, [0800 01FB 1234 5678 0003 0009 0002 FF0A], 8)"}));
    fake->board(PCI_H594).statuses["WriteConfigSpace"] = 2;
    fake->ClearLog();
    // A failed configuration write returns -70002 for status 2 and sends no packet, so the board
    // never receives a state that configuration space did not take.
    EXPECT_EQ(drev_set_feature_state(PCI_H594, 1, 0, 1), -70002);
    EXPECT_TRUE(fake->packets().empty());
}

TEST_F(BoardManagement, SavingTheFeatureStateResetsTheBoardOnlyWhenTheSaveSucceeded) {
    // An empty reply to command 508 (0x1FC, the 01FC in the packet) counts as a successful save,
    // after which the hardware object is created again and the board reset.
    fake->QueueReply(PCI_H594, 508, {});
    ASSERT_EQ(drev_save_feature_state(PCI_H594, 0x00010002), 0);
    EXPECT_TRUE(Logged("SendReadLong(1, [0500 01FC 0001 0002 FF0A]"));
    EXPECT_TRUE(Logged("CreateHardware()"));
    EXPECT_TRUE(Logged("ResetBoard(1)"));

    // A board that refuses the save: its code, and the boards are left alone.
    fake->ClearLog();
    // Status 3 takes its code from the board's error-stack entry, so 42 gives -70042, and no reset
    // follows.
    fake->QueueStatus(PCI_H594, 508, 3);
    fake->board(PCI_H594).errorStack.push_back({508, 0, 42});
    EXPECT_EQ(drev_save_feature_state(PCI_H594, 1), -70042);
    EXPECT_FALSE(Logged("CreateHardware()"));
    EXPECT_FALSE(Logged("ResetBoard("));

    fake->ClearLog();
    // Without a stack entry, status 7 converts directly to -70007.
    fake->QueueStatus(PCI_H594, 508, 7);
    EXPECT_EQ(drev_save_feature_state(PCI_H594, 1), -70007);
    EXPECT_FALSE(Logged("CreateHardware()"));

    // A hardware object that cannot be made again is reported.
    fake->QueueReply(PCI_H594, 508, {});
    // Here the save succeeds but the hardware object cannot be recreated, and that is reported as
    // internalSoftwareError.
    fake->failCreate = true;
    EXPECT_EQ(drev_save_feature_state(PCI_H594, 1), QVMC_internalSoftwareError);
}

// One call, the status it must return and the exact packets it must send; an empty list means the
// call is refused without sending.
struct PacketCase {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t status;
    std::vector<std::string> packets;
};

TEST_F(BoardManagement, PerformanceOptionsAndDriveSignalsSendTheirPacketsOrRefuse) {
    const PacketCase cases[] = {
        {"performance option", [] { return drev_set_performance_options(PCI_H594, 1, 0x10005); }, 0,
         {"SendPacket(1, [0500 01F3 0001 0005 FF0A], 5)"}},
        {"performance option, no board", [] { return drev_set_performance_options(ABSENT, 1, 5); },
         QVMC_badBoardIDError, {}},
        {"source 10 line 3", [] { return drev_configure_drive_signal(PCI_H594, 2, 10, 3, 2, 1); }, 0,
         {"SendPacket(1, [0702 0203 000A 0003 0002 0001 FF0A], 7)"}},
        {"source 10 line 5 on a PCI-H594", [] { return drev_configure_drive_signal(PCI_H594, 1, 10, 5, 0, 0); },
         QVMC_invalidFunctionDataError, {}},
        {"source 10 line 5 on a register-core board",
         [] { return drev_configure_drive_signal(CORE34, 1, 10, 5, 0, 0); }, 0,
         {"SendPacket(2, [0701 0203 000A 0005 0000 0000 FF0A], 7)"}},
        {"source 10 line 8 on a register-core board",
         [] { return drev_configure_drive_signal(CORE34, 1, 10, 8, 0, 0); }, QVMC_invalidFunctionDataError, {}},
        {"port 4 line 7", [] { return drev_configure_drive_signal(PCI_H594, 1, 4, 7, 0, 0); }, 0,
         {"SendPacket(1, [0701 0203 0004 0007 0000 0000 FF0A], 7)"}},
        {"port 5 of 4", [] { return drev_configure_drive_signal(PCI_H594, 1, 5, 0, 0, 0); },
         QVMC_badResourceIDOrAxisError, {}},
        {"port line 8", [] { return drev_configure_drive_signal(PCI_H594, 1, 1, 8, 0, 0); },
         QVMC_invalidFunctionDataError, {}},
        {"mode 3", [] { return drev_configure_drive_signal(PCI_H594, 1, 1, 0, 3, 0); },
         QVMC_invalidFunctionDataError, {}},
        {"polarity 2", [] { return drev_configure_drive_signal(PCI_H594, 1, 1, 0, 0, 2); },
         QVMC_invalidFunctionDataError, {}},
        {"axis 5", [] { return drev_configure_drive_signal(PCI_H594, 5, 10, 0, 0, 0); },
         QVMC_badResourceIDOrAxisError, {}},
        {"drive status read", [] { return drev_read_drive_signal_status(PCI_H594, 3, 0); }, 0,
         {"SendPacket(1, [0303 0204 000A], 3)"}},
        {"drive status read, vector 121", [] { return drev_read_drive_signal_status(PCI_H594, 3, 121); },
         QVMC_illegalVectorError, {}},
        {"memory", [] { return drev_readwrite_memory(PCI_H594, 0, 0, 0, nullptr); }, QVMC_functionSupportError, {}},
    };
    // Each case starts with a cleared log, so its packet list holds only what that one call sent.
    for (const PacketCase& c : cases) {
        fake->ClearLog();
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(fake->packets(), c.packets) << c.what;
    }
}

TEST_F(BoardManagement, DriveSignalStatusAndTrajectorySampleDecodeTheirReplies) {
    std::uint16_t status = 0;
    // An absent board is refused as a bad board ID even with a null pointer; on a present board
    // the null pointer is refused.
    EXPECT_EQ(drev_read_drive_signal_status_rtn(ABSENT, 1, nullptr), QVMC_badBoardIDError);
    EXPECT_EQ(drev_read_drive_signal_status_rtn(PCI_H594, 9, nullptr), QVMC_badPointerError);
    // Command 516 answers with one word, which is copied into `status` unchanged.
    fake->QueueReply(PCI_H594, 516, {0x0102});
    ASSERT_EQ(drev_read_drive_signal_status_rtn(PCI_H594, 2, &status), 0);
    EXPECT_EQ(status, 0x0102);

    std::int32_t first = 0, second = 0, seventh = 0;
    std::uint16_t third = 0, sixth = 0;
    double fourth = 0, fifth = 0;
    auto read = [&](std::int32_t axis) {
        return drev_read_traj_sample_rtn(PCI_H594, axis, &first, &second, &third, &fourth, &fifth, &sixth, &seventh);
    };
    // w0..w12; the rate is 16000 div (w12 + 1) = 4000.
    fake->QueueReply(PCI_H594, 110,
                     {7, 8, 0x0001, 0x0002, 0xFFFF, 0xFFFE, 0x0000, 0x0064, 0x0002, 0x0000, 0xFFFF, 0x8000, 3});
    // w0 goes to third, w1 to sixth and w2:w3 to seventh (0x00010002). w4:w5 gives first
    // (0xFFFFFFFE = -2) and w6:w7 gives second (100). w8:w9 and w10:w11 are read as 16.16 fixed
    // point times the rate: 0x00020000 is 2 and 0xFFFF8000 is -0.5, giving 8000 and -2000.
    ASSERT_EQ(read(1), 0);
    EXPECT_EQ(first, -2);
    EXPECT_EQ(second, 100);
    EXPECT_EQ(third, 7);
    EXPECT_DOUBLE_EQ(fourth, 4000.0 * 2);
    EXPECT_DOUBLE_EQ(fifth, 4000.0 * -0.5);
    EXPECT_EQ(sixth, 8);
    EXPECT_EQ(seventh, 0x00010002);
    // The request packet carries 006E, which is the command number 110.
    EXPECT_TRUE(fake->packets().back().find("[0301 006E FF0A]") != std::string::npos);

    // A short reply, a missing reply and the refusals.
    fake->QueueReply(PCI_H594, 110, {1, 2, 3});
    // Three words instead of thirteen are rejected as wrong return data. With no reply queued and
    // an error-stack entry for command 110, the call reports noReturnDataBuffer.
    EXPECT_EQ(read(1), QVMC_wrongReturnDataError);
    fake->board(PCI_H594).errorStack.push_back({110, 1, 42});
    EXPECT_EQ(read(1), QVMC_noReturnDataBufferError);
    // Axis 5 is refused as a bad resource, and a null seventh pointer as a bad pointer.
    EXPECT_EQ(read(5), QVMC_badResourceIDOrAxisError);
    EXPECT_EQ(drev_read_traj_sample_rtn(PCI_H594, 1, &first, &second, &third, &fourth, &fifth, &sixth, nullptr),
              QVMC_badPointerError);
}

// Returns 1 for a bad mapping and 0 for a good one, and only enabled axes count. Two axes sharing
// primary output 0x31 are bad until one is disabled, and a secondary output on a primary already
// taken is bad as well.
TEST_F(BoardManagement, StoredAxisToOutputMappingIsCheckedAcrossEnabledAxes) {
    Provision(PCI_H594, 28);
    Provision(CORE34, 34, 2);
    EXPECT_EQ(drev_verify_KEX_resource(PCI_H594), 0);  // the stored defaults map well

    SetU32(PCI_H594, 1, SETTING_PRIMARY_OUTPUT, 0x31);
    SetU32(PCI_H594, 2, SETTING_PRIMARY_OUTPUT, 0x31);
    EXPECT_EQ(drev_verify_KEX_resource(PCI_H594), 1);
    SetU32(PCI_H594, 2, SETTING_AXIS_ENABLED, 0);
    EXPECT_EQ(drev_verify_KEX_resource(PCI_H594), 0);
    SetU32(PCI_H594, 3, SETTING_SECONDARY_OUTPUT, 0x31);  // secondary on a primary taken
    EXPECT_EQ(drev_verify_KEX_resource(PCI_H594), 1);
    SetU32(PCI_H594, 3, SETTING_SECONDARY_OUTPUT, 0);
    SetU32(PCI_H594, 4, SETTING_PRIMARY_OUTPUT, 0);  // an enabled axis without output
    EXPECT_EQ(drev_verify_KEX_resource(PCI_H594), 1);

    // A commutated axis needs its secondary output.
    SetU32(CORE34, 1, SETTING_AXIS_TYPE, 2);
    SetU32(CORE34, 1, SETTING_SECONDARY_OUTPUT, 0);
    EXPECT_EQ(drev_verify_KEX_resource(CORE34), 1);
    SetU32(CORE34, 1, SETTING_SECONDARY_OUTPUT, 0x35);
    EXPECT_EQ(drev_verify_KEX_resource(CORE34), 0);

    // A store that cannot answer reads as a bad mapping; a board without axes maps well.
    store->inject_fault(4, PCI_H594, 3, SETTING_AXIS_TYPE, QVMCINIT_E_DATABASE, 1);
    SetU32(PCI_H594, 4, SETTING_PRIMARY_OUTPUT, 0x34);
    EXPECT_EQ(drev_verify_KEX_resource(PCI_H594), 1);
    EXPECT_EQ(drev_verify_KEX_resource(PCI_H594), 0);
    // Board 5, provisioned with zero axes, maps well, while the unprovisioned board 40 reads as
    // bad.
    Provision(5, 28, 0);
    EXPECT_EQ(drev_verify_KEX_resource(5), 0);
    EXPECT_EQ(drev_verify_KEX_resource(40), 1);
    // A damaged count reads as a bad mapping and sizes nothing.
    for (std::uint32_t count : {9u, 0x10000000u, 0xFFFFFFFFu}) {
        // Axis counts from 9 up to 0xFFFFFFFF, stored for resource 0, each give 1.
        store->inject_u32(PCI_H594, 0, SETTING_NUM_AXES, count, 1);
        EXPECT_EQ(drev_verify_KEX_resource(PCI_H594), 1) << count;
    }
}

}  // namespace
}  // namespace motion::testing
