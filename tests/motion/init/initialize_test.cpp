// Controller initialisation over the recording fakes and a settings store in memory: the
// board commands of the stages in their order, progress, a board error found after a
// stage, the host last-error record, re-entry and the release of the store.
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "core/clock.h"
#include "drvif/testing/fake_qvmcdrv.h"
#include "init/init_fixture.h"

namespace motion::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t CSR_ERROR_PENDING = 0x40;
constexpr int REC_PORT_POLARITY_COMMAND = 314;

struct Progress {
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;  // (step, total)
    std::function<void()> during;                              // runs on the first call
};

void Record(void* context, int32_t step, int32_t total) {
    auto* p = static_cast<Progress*>(context);
    p->calls.emplace_back(step, total);
    if (p->calls.size() == 1 && p->during) p->during();
}

class Initialize : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        plat::Clock::use_manual_time();
        drv = qvdrv::testing::FakeQvmcDrv::Install();
        Served(PCI_H594, 28, 4);
        Served(CORE34, 34, 8);
        Served(H584, 25, 4).perifs[HWPERIF_NUM_STEPPER_OUTPUTS] = 8;
        Load();
        Provision(PCI_H594, 28);
        Provision(CORE34, 34);
        Provision(H584, 25);
        store->journal_clear();
    }
    void TearDown() override {
        qvdrv::testing::FakeQvmcDrv::Uninstall();
        StoreTest::TearDown();
    }

    FakeLegacyHW::Board& Served(std::uint8_t number, std::uint32_t type, std::uint32_t axes) {
        FakeLegacyHW::Board& b = fake->AddServedBoard(number, type, axes, 2);
        for (auto selector : {HWPERIF_NUM_ENCODERS, HWPERIF_NUM_DACS, HWPERIF_NUM_ADCS, HWPERIF_NUM_IO_PORTS,
                              HWPERIF_NUM_STEPPER_OUTPUTS})
            b.perifs[selector] = axes;
        return b;
    }

    // Runs an initialisation; a board's object registry reads as one empty entry unless the
    // test scripted it.
    std::int32_t Run(std::int32_t board, Progress* progress = nullptr) {
        if (fake->board(static_cast<std::uint8_t>(board)).replies[361].empty())
            fake->QueueReply(static_cast<std::uint8_t>(board), 361, {0, 0, 0, 0, 0, 0});
        if (progress != nullptr) {
            EXPECT_EQ(drev_initialize_callback(board, Record, progress), 0);
        }
        return drev_initialize_controller(board, nullptr);
    }

    // The command id of every packet the board received, error-stack reads left out.
    std::vector<int> Commands() const {
        std::vector<int> ids;
        for (const std::string& line : fake->packets()) {
            const auto open = line.find('[');
            if (open == std::string::npos || line.size() < open + 10) continue;
            const int id = std::stoi(line.substr(open + 6, 4), nullptr, 16);
            if (id != 2) ids.push_back(id);
        }
        return ids;
    }
    static int Position(const std::vector<int>& ids, int id) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) return static_cast<int>(i);
        return -1;
    }
    int Releases() const {
        int n = 0;
        for (const std::string& line : journal()) n += line.rfind("Release", 0) == 0 ? 1 : 0;
        return n;
    }
    HostLastError LastError(std::int32_t board) {
        HostLastError e;
        EXPECT_EQ(drev_get_last_error(board, &e.command, &e.resource, &e.code), 0);
        return e;
    }

    std::shared_ptr<qvdrv::testing::FakeQvmcDrv> drv;
};

const std::vector<std::pair<std::int32_t, std::int32_t>> kThirteenSteps = {
    {2, 13}, {3, 13}, {5, 13}, {1, 13}, {4, 13}, {6, 13}, {7, 13}, {8, 13}, {9, 13}, {10, 13}, {11, 13}, {12, 13}, {12, 13}};

TEST_F(Initialize, AWholeRunSendsItsStagesInOrderAndReportsThirteenSteps) {
    Progress progress;
    ASSERT_EQ(Run(PCI_H594, &progress), 0);
    EXPECT_EQ(progress.calls, kThirteenSteps);
    const std::vector<int> ids = Commands();
    // One command of each stage that sends, in the order of the stages: power-up clearing,
    // the kill of stage 1, performance options, axis enabling, axis configuration, counts
    // per revolution, PID gains, software limits, limit inputs, torque limits, velocity filter, operation mode, move-complete criteria, gearing,
    // encoder filters, encoder enabling, port polarity, port direction, PWM duty and
    // configuration.
    const int order[] = {258, 384, 499, 436, 281, 406, 32, 29, 438, 62, 473, 35, 285, 396, 77, 53, 314, 398, 316, 397};
    int last = -1;
    for (int id : order) {
        const int at = Position(ids, id);
        EXPECT_GT(at, last) << "command " << id;
        last = std::max(last, at);
    }
    // The halt of stage 3 comes after the gains and before motion I/O.
    int halt = -1;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == 384 && static_cast<int>(i) > Position(ids, 32)) halt = static_cast<int>(i);
    EXPECT_GT(halt, Position(ids, 32));
    EXPECT_LT(halt, Position(ids, 29));
    EXPECT_EQ(Releases(), 1);
    EXPECT_EQ(LastError(PCI_H594).code, 0);
    // Every driver-interface session opened is closed.
    const auto log = drv->log();
    const auto opened =
        std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("OpenSession", 0) == 0; });
    EXPECT_GE(opened, 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("CloseSession", 0) == 0; }),
              opened);

    // The callback lasted for that run only.
    progress.calls.clear();
    ASSERT_EQ(Run(PCI_H594), 0);
    EXPECT_TRUE(progress.calls.empty());
}

TEST_F(Initialize, RunningProgramsAreStoppedFirstAsFarAsTheRegistryReaches) {
    fake->board(PCI_H594).perifs[HWPERIF_NUM_REGISTRY_ENTRIES] = 2;
    fake->board(PCI_H594).perifs[HWPERIF_NUM_OBJECTS] = 8;
    fake->QueueReply(PCI_H594, 361, {3, 1, 0, 0x100, 0, 0x40});  // program 3
    fake->QueueReply(PCI_H594, 361, {4, 2, 0, 0x200, 0, 0x40});  // a buffer
    fake->QueueReply(PCI_H594, 361, {5, 1, 0, 0x300, 0, 0x40});  // program 5
    fake->QueueReply(PCI_H594, 395, {1});                        // program 3 runs
    fake->QueueReply(PCI_H594, 395, {0});                        // program 5 does not
    ASSERT_EQ(Run(PCI_H594), 0);
    std::vector<int> ids = Commands();
    ids.resize(9);
    EXPECT_EQ(ids, (std::vector<int>{258, 269, 361, 395, 343, 361, 361, 395, 384}));
    const auto packets = fake->packets();
    EXPECT_NE(std::find_if(packets.begin(), packets.end(),
                           [](const std::string& p) { return p.find("[0303 0157 FF0A]") != std::string::npos; }),
              packets.end());

    // Nothing is stopped when the stored settings say so.
    SetU32(PCI_H594, 0, SETTING_INIT_STOP_PROGRAMS, 0);
    Save(PCI_H594);
    fake->ClearLog();
    ASSERT_EQ(Run(PCI_H594), 0);
    EXPECT_EQ(Commands()[2], 384);
}

TEST_F(Initialize, AStepperBoardStillReportsTheStagesItSkips) {
    Progress progress;
    ASSERT_EQ(Run(H584, &progress), 0) << ::testing::PrintToString(Commands());
    EXPECT_EQ(progress.calls, kThirteenSteps);
    const std::vector<int> ids = Commands();
    EXPECT_EQ(Position(ids, 396), -1);  // no gearing
    EXPECT_EQ(Position(ids, 32), -1);   // no gains
    EXPECT_EQ(Position(ids, 62), -1);   // no torque limits
}

TEST_F(Initialize, ABoardErrorAfterTheAxesStageStopsTheRunWithItsCodeAndRecord) {
    // The board stacks an error while the axes stage loads its counts per revolution.
    fake->onCall = [this](const FakeLegacyHW::Call& call) {
        FakeLegacyHW::Board& b = fake->board(PCI_H594);
        if (call.text.find(" 0196 ") != std::string::npos && b.errorStack.empty() && !(b.csr & CSR_ERROR_PENDING)) {
            b.errorStack.push_back({281, 3, 99});
            b.errorStack.push_back({406, 2, 55});
            b.csr |= CSR_ERROR_PENDING;
        }
        if (call.text.rfind("SendRead(1, [0300 0002", 0) == 0 && b.errorStack.empty()) b.csr &= ~CSR_ERROR_PENDING;
    };
    Progress progress;
    EXPECT_EQ(Run(PCI_H594, &progress), -70055);
    fake->onCall = nullptr;
    EXPECT_EQ(progress.calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 13}, {3, 13}}));
    EXPECT_EQ(Position(Commands(), 32), -1);  // the control loop never ran
    const HostLastError e = LastError(PCI_H594);
    EXPECT_EQ(e.code, -70055);
    EXPECT_EQ(e.command, 406);
    EXPECT_EQ(e.resource, 2);
    EXPECT_EQ(Releases(), 1);
}

// Errors the board holds after a stage are drained, at most 20 of them: the run ends with
// the last entry read, which is recorded, and what lies beyond the 20th stays on the board.
TEST_F(Initialize, TheDrainAfterAStageReadsAtMostTwentyErrorsAndEndsWithTheLastOneRead) {
    struct Case {
        std::uint16_t stacked, read;
    };
    for (const Case& c : {Case{1, 1}, Case{20, 20}, Case{21, 20}, Case{25, 20}}) {
        SCOPED_TRACE(c.stacked);
        // Entry i: command 300 + i, resource i % 4 + 1, code 40 + i; stacked while the axes
        // stage loads its counts per revolution.
        fake->onCall = [this, c](const FakeLegacyHW::Call& call) {
            FakeLegacyHW::Board& b = fake->board(PCI_H594);
            if (call.text.find(" 0196 ") != std::string::npos && b.errorStack.empty() &&
                !(b.csr & CSR_ERROR_PENDING)) {
                for (std::uint16_t i = 0; i < c.stacked; ++i)
                    b.errorStack.push_back({static_cast<std::uint16_t>(300 + i), static_cast<std::uint16_t>(i % 4 + 1),
                                            static_cast<std::uint16_t>(40 + i)});
                b.csr |= CSR_ERROR_PENDING;
            }
            if (call.text.rfind("SendRead(1, [0300 0002", 0) == 0 && b.errorStack.empty()) b.csr &= ~CSR_ERROR_PENDING;
        };
        const std::uint16_t last = c.read - 1;
        EXPECT_EQ(Run(PCI_H594), -(70000 + 40 + last));
        fake->onCall = nullptr;
        FakeLegacyHW::Board& b = fake->board(PCI_H594);
        EXPECT_EQ(b.errorStack.size(), static_cast<std::size_t>(c.stacked - c.read)) << "left on the board";
        const HostLastError e = LastError(PCI_H594);
        EXPECT_EQ(e.command, 300 + last);
        EXPECT_EQ(e.resource, last % 4 + 1);
        EXPECT_EQ(e.code, -(70000 + 40 + last));
        b.errorStack.clear();
        b.csr &= ~CSR_ERROR_PENDING;
    }
}

TEST_F(Initialize, AFailedExportStopsTheRunAndNamesItsCommandAndResource) {
    // The board refuses every packet after the gains of axis 1.
    fake->onCall = [this](const FakeLegacyHW::Call& call) {
        if (call.text.find("[0B01 0020") != std::string::npos) fake->board(PCI_H594).statuses["SendPacket"] = 9;
    };
    Progress progress;
    EXPECT_EQ(Run(PCI_H594, &progress), -70009);
    fake->onCall = nullptr;
    EXPECT_EQ(progress.calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 13}, {3, 13}, {5, 13}}));
    HostLastError e = LastError(PCI_H594);
    EXPECT_EQ(e.code, -70009);
    EXPECT_EQ(e.command, 32);
    EXPECT_EQ(e.resource, 2);

    // From the first packet on: power-up clearing names the failure, no stage runs.
    progress.calls.clear();
    EXPECT_EQ(Run(PCI_H594, &progress), -70009);
    e = LastError(PCI_H594);
    EXPECT_EQ(e.command, 258);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(Releases(), 2);
}

TEST_F(Initialize, ASecondRunWhileOneRunsIsRefusedFromTheCallbackAndFromAnotherThread) {
    std::int32_t nested = 0, registration = 0, otherThread = 0, otherBoard = 0;
    Progress progress;
    Progress other;
    progress.during = [&] {
        nested = drev_initialize_controller(PCI_H594, nullptr);
        registration = drev_initialize_callback(PCI_H594, Record, &other);
        std::thread t([&] { otherThread = drev_initialize_controller(PCI_H594, nullptr); });
        t.join();
        otherBoard = drev_initialize_controller(CORE34, nullptr);
    };
    ASSERT_EQ(Run(PCI_H594, &progress), 0);
    EXPECT_EQ(nested, QVMC_initializationInProgress);
    EXPECT_EQ(registration, QVMC_initializationInProgress);
    EXPECT_EQ(otherThread, QVMC_initializationInProgress);
    EXPECT_EQ(otherBoard, QVMC_initializationInProgress);
    EXPECT_EQ(progress.calls.size(), 13u);  // the running callback stayed in place
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(LastError(CORE34).code, QVMC_initializationInProgress);
    // Once the run has ended, the next one runs.
    EXPECT_EQ(Run(PCI_H594), 0);
}

TEST_F(Initialize, AStoredAxisCountOfZeroIsRefusedOnEveryFamily) {
    for (std::int32_t board : {PCI_H594, CORE34}) {
        Provision(board, board == CORE34 ? 34 : 28, 0);
        store->journal_clear();
        fake->ClearLog();
        EXPECT_EQ(drev_initialize_controller(board, nullptr), QVMC_softwareUpdateRequiredError) << board;
        EXPECT_TRUE(Commands().empty()) << board;
        EXPECT_EQ(LastError(board).code, QVMC_softwareUpdateRequiredError);
        EXPECT_EQ(LastError(board).command, 0);
        EXPECT_EQ(Releases(), 1) << board;
    }
    EXPECT_EQ(drev_initialize_controller(9, nullptr), QVMC_badBoardIDError);
}

TEST_F(Initialize, AVirtualBoardIsNotedAndABadSettingsNameEndsThePreparation) {
    legacyHWInfo_ record{};
    record.busKind = REGISTRY_BUS_VIRTUAL;
    fake->board(PCI_H594).registry = record;
    ASSERT_EQ(Run(PCI_H594), 0);
    EXPECT_EQ(LastError(PCI_H594).code, QVMC_virtualBoardError);

    fake->board(PCI_H594).registry.reset();
    store->journal_clear();
    drv->ClearLog();
    Progress progress;
    ASSERT_EQ(drev_initialize_callback(PCI_H594, Record, &progress), 0);
    EXPECT_EQ(drev_initialize_controller(PCI_H594, "bad\nname"), QVMC_parameterValueError);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(Releases(), 1);
    EXPECT_EQ(drv->log().back().rfind("CloseSession", 0), 0u);
}

TEST_F(Initialize, AnUpdatePeriodOfTenRunsAtRateSevenWithTheRestAsAControlParameter) {
    for (std::uint32_t axis = 1; axis <= 4; ++axis) SetF64(PCI_H594, axis, SETTING_LOOP_UPDATE_PERIOD, 10.0);
    Save(PCI_H594);
    ASSERT_EQ(Run(PCI_H594), 0);
    std::vector<std::string> enable, advanced;
    for (const std::string& line : fake->packets()) {
        if (line.find(" 01B4 ") != std::string::npos) enable.push_back(line);
        if (line.find(" 0202 ") != std::string::npos) advanced.push_back(line);
    }
    ASSERT_EQ(enable.size(), 2u);
    EXPECT_NE(enable[0].find("0007"), std::string::npos) << enable[0];
    ASSERT_EQ(advanced.size(), 4u);
    EXPECT_NE(advanced[0].find("0007 0000 0004"), std::string::npos) << advanced[0];
}

TEST_F(Initialize, AStoreThatFailsMidStageEndsTheRunWithTheLibrarysCodeForIt) {
    store->inject_fault(6, PCI_H594, 3, SETTING_KD, QVMCINIT_E_BUSY, 1);
    Progress progress;
    EXPECT_EQ(Run(PCI_H594, &progress), QVMC_eventTimeoutError);
    EXPECT_EQ(progress.calls, (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 13}, {3, 13}, {5, 13}}));
    const std::vector<int> ids = Commands();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 32), 2);  // axes 1 and 2 had their gains
    const HostLastError e = LastError(PCI_H594);
    EXPECT_EQ(e.code, QVMC_eventTimeoutError);
    EXPECT_EQ(e.command, 0);
    EXPECT_EQ(Releases(), 1);
}

// Whatever the store answers, the caller gets one of the library's documented codes, whose
// description says what happened; never a store number the error table does not know.
TEST_F(Initialize, EveryStoreFailureIsAnsweredWithADocumentedCode) {
    struct Case {
        std::int32_t store;
        std::int32_t code;
        const char* described;  // words of the code's description
    };
    const Case cases[] = {
        {QVMCINIT_E_BUSY, QVMC_eventTimeoutError, "read function timed out"},
        {QVMCINIT_E_NO_BOARD, QVMC_noBoardConfigInfoError, "configuration information is missing"},
        {QVMCINIT_E_DATABASE, QVMC_noBoardConfigInfoError, "configuration information is missing"},
        {QVMCINIT_E_FULL, QVMC_noBoardConfigInfoError, "configuration information is missing"},
        {QVMCINIT_E_NOT_WRITABLE, QVMC_noBoardConfigInfoError, "configuration information is missing"},
        {QVMCINIT_E_UNBOUND, QVMC_internalSoftwareError, "unexpected error"},
        {QVMCINIT_E_RANGE, QVMC_internalSoftwareError, "unexpected error"},
        {QVMCINIT_E_NOT_APPLICABLE, QVMC_internalSoftwareError, "unexpected error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        store->inject_fault(4, PCI_H594, 0, SETTING_NUM_AXES, c.store, 1);
        EXPECT_EQ(Run(PCI_H594), c.code);
        EXPECT_EQ(LastError(PCI_H594).code, c.code);
        char text[512] = {};
        std::uint32_t size = sizeof text;
        EXPECT_EQ(drev_get_error_description(0, c.code, 0, 0, text, &size), 0);
        EXPECT_NE(std::string(text).find(c.described), std::string::npos) << text;
        store->clear_faults();
    }
}

// Another program holds the settings database (BEGIN EXCLUSIVE) past the store's wait: the
// run ends with the library's timed-out read, nothing is sent to the board, and the same
// run goes through once the database is free.
TEST_F(Initialize, ASettingsDatabaseHeldByAnotherProgramEndsTheRunAsATimedOutRead) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("qv-held-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = (dir / "settings.sqlite3").string();
    ASSERT_EQ(store->use_database(db.c_str()), QVMCINIT_OK);
    Provision(PCI_H594, 28);
    ASSERT_EQ(store->use_database(db.c_str()), QVMCINIT_OK);  // nothing of the board cached
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    fake->ClearLog();
    EXPECT_EQ(Run(PCI_H594), QVMC_eventTimeoutError);
    EXPECT_TRUE(fake->packets().empty());
    EXPECT_EQ(LastError(PCI_H594).code, QVMC_eventTimeoutError);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(Run(PCI_H594), 0);
    ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
    fs::remove_all(dir);
}

// A store that cannot be reached answers with the library's documented codes, which have
// descriptions, never with the store's own numbers.
TEST_F(Initialize, AStoreThatCannotBeOpenedOrBoundGivesADocumentedCode) {
    const fs::path dir = fs::temp_directory_path() / ("qv-store-" + std::to_string(getpid()));
    fs::create_directories(dir / "a-directory.sqlite3");
    std::ofstream(dir / "a-file") << "not a directory";
    struct Case {
        const char* what;
        std::string database;  // empty: the store's module cannot be bound
        std::int32_t code;
    };
    const Case cases[] = {
        {"a file in place of the data directory", (dir / "a-file" / "settings.sqlite3").string(),
         QVMC_noBoardConfigInfoError},
        {"a data directory that cannot be made", "/proc/qv-no-such-dir/settings.sqlite3", QVMC_noBoardConfigInfoError},
        {"a directory in place of the database", (dir / "a-directory.sqlite3").string(), QVMC_noBoardConfigInfoError},
        {"a store module that cannot be bound", "", QVMC_internalSoftwareError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.database.empty()) {
            ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
            store->inject_fault(4, PCI_H594, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, QVMCINIT_E_UNBOUND, -1);
        } else {
            ASSERT_EQ(store->use_database(c.database.c_str()), QVMCINIT_OK);
        }
        EXPECT_EQ(Run(PCI_H594), c.code);
        EXPECT_EQ(LastError(PCI_H594).code, c.code);
        char text[512] = {};
        std::uint32_t size = sizeof text;
        EXPECT_EQ(drev_get_error_description(0, c.code, 0, 0, text, &size), 0);
        EXPECT_GT(std::strlen(text), 20u) << text;
        store->clear_faults();
    }
    ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
    fs::remove_all(dir);
}

TEST_F(Initialize, AStoredLineCountBeyondTheLocalBuffersIsRefusedBeforeAnyArrayIsRead) {
    store->inject_u32(PCI_H594, 0, SETTING_IO_BITS_PER_PORT, 33, -1);
    // An array read would end the run with the store's code instead.
    store->inject_fault(22, PCI_H594, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, QVMCINIT_E_DATABASE, -1);
    EXPECT_EQ(Run(PCI_H594), QVMC_internalSoftwareError);
    EXPECT_EQ(Position(Commands(), REC_PORT_POLARITY_COMMAND), -1);
    EXPECT_EQ(LastError(PCI_H594).code, QVMC_internalSoftwareError);
    EXPECT_EQ(Releases(), 1);
}

// Stored doubles that no integer of their use can hold: each ends the run with -70078
// before its command goes out.
struct StoredDoubleCase {
    const char* name;
    std::uint32_t resource, attribute;
    double value;
    int command;  // the command the value would have gone out in
};

class StoredDoubles : public Initialize, public ::testing::WithParamInterface<StoredDoubleCase> {};

TEST_P(StoredDoubles, AreRefusedBeforeAnyIntegerConversion) {
    const StoredDoubleCase& c = GetParam();
    store->inject_f64(PCI_H594, c.resource, c.attribute, c.value, -1);
    EXPECT_EQ(Run(PCI_H594), QVMC_invalidFunctionDataError);
    const std::vector<int> ids = Commands();
    EXPECT_EQ(Position(ids, c.command), -1) << ::testing::PrintToString(ids);
    EXPECT_EQ(LastError(PCI_H594).code, QVMC_invalidFunctionDataError);
}

INSTANTIATE_TEST_SUITE_P(
    Initialize, StoredDoubles,
    ::testing::Values(
        StoredDoubleCase{"FollowingErrorBeyond32Bits", 1, SETTING_FOLLOWING_ERROR, 3e9, 47},
        StoredDoubleCase{"FollowingErrorNotANumber", 1, SETTING_FOLLOWING_ERROR, std::nan(""), 47},
        StoredDoubleCase{"GainAbove65535", 1, SETTING_KP, 65536.0, 32},
        StoredDoubleCase{"NegativeGain", 1, SETTING_KI, -1.0, 32},
        StoredDoubleCase{"UpdatePeriodAbove255", 1, SETTING_LOOP_UPDATE_PERIOD, 256.0, 436},
        StoredDoubleCase{"InfiniteCountsPerRevolution", 1, SETTING_COUNTS_PER_REV,
                         std::numeric_limits<double>::infinity(), 406},
        StoredDoubleCase{"VelocityOverrideNotANumber", 1, SETTING_VELOCITY_OVERRIDE, std::nan(""), 74}),
    [](const ::testing::TestParamInfo<StoredDoubleCase>& i) { return std::string(i.param.name); });

TEST_F(Initialize, TheReferenceSearchRaisesTheTotalAndReportsItsStepsAsNegativeNumbers) {
    SetU32(PCI_H594, 0, SETTING_INIT_REFERENCE, 1);
    SetU32(PCI_H594, 0, SETTING_INIT_FIND_REFERENCE, 1);
    SetF64(PCI_H594, 2, SETTING_REFERENCE_PARAMETER_3, 3.0);
    Save(PCI_H594);
    // Reference status: step, in progress, found; three rounds.
    for (std::uint16_t w : {1, 1, 0, 1, 1, 0, 2, 0, 1}) fake->QueueReply(PCI_H594, 431, {w});
    Progress progress;
    ASSERT_EQ(Run(PCI_H594, &progress), 0);
    ASSERT_EQ(progress.calls.size(), 15u);
    EXPECT_EQ(progress.calls[2], std::make_pair(5, 13));
    EXPECT_EQ(progress.calls[3], std::make_pair(1, 16));  // raised by the reference stage itself
    EXPECT_EQ(progress.calls[4], std::make_pair(4, 16));
    EXPECT_EQ(progress.calls[13], std::make_pair(-1, 16));
    EXPECT_EQ(progress.calls[14], std::make_pair(-2, 16));
    const auto log = drv->log();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.rfind("LoadReferenceParameters", 0) == 0; }),
              log.end());
}

TEST_F(Initialize, AReferenceSearchThatNeverEndsIsGivenUpAndAFailedStatusReadEndsIt) {
    SetU32(PCI_H594, 0, SETTING_INIT_FIND_REFERENCE, 1);
    Save(PCI_H594);
    // Always in progress: the search ends on the clock with -70165.
    fake->onCall = [this](const FakeLegacyHW::Call& call) {
        if (call.text.find(" 01AF ") != std::string::npos) fake->QueueReply(PCI_H594, 431, {1});
    };
    for (int i = 0; i < 3; ++i) fake->QueueReply(PCI_H594, 431, {1});
    const plat::Clock::Micros start = plat::Clock::now();
    EXPECT_EQ(Run(PCI_H594), QVMC_findReferenceError);
    EXPECT_GE(plat::Clock::now() - start, 300'000'000u);
    EXPECT_LT(plat::Clock::now() - start, 302'000'000u);
    EXPECT_EQ(LastError(PCI_H594).code, QVMC_findReferenceError);
    fake->onCall = nullptr;

    // No answer to the status read: its failure ends the run at once.
    fake->board(PCI_H594).replies.clear();
    EXPECT_EQ(Run(PCI_H594), QVMC_noReturnDataBufferError);
    EXPECT_EQ(LastError(PCI_H594).command, 431);
}

TEST_F(Initialize, StopUsesTheStoredStopModeOrKills) {
    SetU32(PCI_H594, 1, SETTING_STOP_MODE, 1);
    fake->ClearLog();
    EXPECT_EQ(drev_initialize_stop(PCI_H594), 0);
    ASSERT_EQ(fake->packets().size(), 1u);
    const std::string halt = fake->packets()[0];
    fake->ClearLog();
    store->inject_fault(4, PCI_H594, 1, SETTING_STOP_MODE, QVMCINIT_E_DATABASE, 1);
    EXPECT_EQ(drev_initialize_stop(PCI_H594), 0);
    ASSERT_EQ(fake->packets().size(), 1u);
    EXPECT_NE(fake->packets()[0], halt);
    EXPECT_NE(fake->packets()[0].find("0002 FFFF"), std::string::npos) << fake->packets()[0];
    EXPECT_NE(halt.find("0001 FFFF"), std::string::npos) << halt;
}

}  // namespace
}  // namespace motion::testing
