// Saving, releasing, settings sets, and what other processes see of a shared database.
#include <cmath>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "settings/qvmcinit.h"
#include "settings/store.h"
#include "../../support/sqlite_full_disk.h"

namespace {

using qvs::Store;

// A scratch directory for database files, removed at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/qvsettings-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

double read_f64(Store& s, std::uint32_t resource, std::uint32_t attr, std::int32_t board = 1) {
    double v = -1;
    EXPECT_EQ(s.get_f64(board, resource, attr, &v), QVMCINIT_OK);
    return v;
}

std::uint32_t read_u32(Store& s, std::uint32_t resource, std::uint32_t attr, std::int32_t board = 1) {
    std::uint32_t v = 0xFFFFFFFF;
    EXPECT_EQ(s.get_u32(board, resource, attr, &v), QVMCINIT_OK);
    return v;
}

// Runs `child` in a forked process and returns its exit status as waitpid reports it.
template <class F>
int in_child(F child) {
    pid_t pid = ::fork();
    if (pid == 0) {
        child();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class StorePersistence : public ::testing::Test {
protected:
    void SetUp() override { plat::Clock::use_manual_time(); }
};

TEST_F(StorePersistence, ReleaseDiscardsUnsavedWritesAndSaveKeepsThem) {
    Store s({":memory:"});
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 55), QVMCINIT_OK);
    ASSERT_EQ(s.set_u32(1, 2, SETTING_AXIS_ENABLED, 0), QVMCINIT_OK);
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 55.0);
    s.release();
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 30.0);
    EXPECT_EQ(read_u32(s, 2, SETTING_AXIS_ENABLED), 1u);

    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 55), QVMCINIT_OK);
    ASSERT_EQ(s.save(1), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KD, 999), QVMCINIT_OK);
    s.release();
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 55.0);
    EXPECT_EQ(read_f64(s, 1, SETTING_KD), 250.0);
}

// Discard drops the board's writes that are not saved, and nothing else: a later save of the
// board stores none of them, another board keeps its own.
TEST_F(StorePersistence, DiscardDropsOnlyTheBoardsUnsavedWrites) {
    ScratchDir dir;
    const std::string db = dir.file("discard.db");
    Store s({db});
    ASSERT_EQ(s.provision(2, *qvs::facts_for_type(28)), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 55), QVMCINIT_OK);
    ASSERT_EQ(s.save(1), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 66), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(1, 2, SETTING_KD, 77), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(2, 1, SETTING_KP, 88), QVMCINIT_OK);
    s.clear_journal();
    EXPECT_EQ(s.discard(1), QVMCINIT_OK);
    EXPECT_EQ(s.discard(0), QVMCINIT_E_BOARD);
    EXPECT_EQ(s.journal(), (std::vector<std::string>{"Discard(1)=0", "Discard(0)=-1"}));
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 55.0) << "the saved value again";
    EXPECT_EQ(read_f64(s, 2, SETTING_KD), 250.0);
    EXPECT_EQ(read_f64(s, 1, SETTING_KP, 2), 88.0);
    ASSERT_EQ(s.save(1), QVMCINIT_OK);
    ASSERT_EQ(s.save(2), QVMCINIT_OK);
    Store fresh({db});
    EXPECT_EQ(read_f64(fresh, 1, SETTING_KP), 55.0);
    EXPECT_EQ(read_f64(fresh, 2, SETTING_KD), 250.0);
    EXPECT_EQ(read_f64(fresh, 1, SETTING_KP, 2), 88.0);
}

// On a file system without room, the store says that there is no room to write the settings
// and leaves no empty or half-made database behind; a sound database there stays as it was
// saved. Once there is room again, the store goes on as usual.
TEST_F(StorePersistence, AFullFileSystemLeavesNoEmptyDatabaseAndKeepsAGoodOne) {
    testsupport::FullDisk::install();
    struct Case {
        const char* name;
        bool good;  // a database with axis 1's Kp saved at 55, else what `before` leaves
        const char* before;  // the file's bytes (null: no file)
        std::int32_t read;   // a read of the board while the disk is full
        const char* said;    // what the store says, "" for nothing
    };
    const Case cases[] = {
        {"no database yet", false, nullptr, QVMCINIT_E_FULL, "there is no room to write the settings"},
        {"an empty file", false, "", QVMCINIT_E_FULL, "there is no room to write the settings"},
        {"a damaged database", false, "no database at all, only some bytes that fill more than a header",
         QVMCINIT_E_FULL, "there is no room to write new settings"},
        {"a good database", true, nullptr, QVMCINIT_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string db = dir.file("settings.sqlite3");
        if (c.good) {
            Store s({db});
            ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 55), QVMCINIT_OK);
            ASSERT_EQ(s.save(1), QVMCINIT_OK);
        } else if (c.before) {
            FILE* f = std::fopen(db.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs(c.before, f);
            std::fclose(f);
        }
        testsupport::FullDisk::set_full(true);
        ::testing::internal::CaptureStderr();
        {
            Store s({db});
            double kp = 0;
            EXPECT_EQ(s.get_f64(1, 1, SETTING_KP, &kp), c.read);
            if (c.good) {
                EXPECT_EQ(kp, 55.0);
                ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 66), QVMCINIT_OK);
                EXPECT_EQ(s.save(1), QVMCINIT_E_FULL);
            }
            char notice[1024];
            std::uint32_t size = sizeof notice;
            ASSERT_EQ(s.get_notice(notice, &size), QVMCINIT_OK);
            EXPECT_NE(std::string(notice).find(c.said), std::string::npos) << notice;
            if (!*c.said) {
                EXPECT_STREQ(notice, "");
            }
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.empty(), !*c.said) << said;
        EXPECT_EQ(std::filesystem::exists(db), c.good) << "no database made for want of room";
        EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
        if (std::strlen(c.before ? c.before : "") > 0) {
            EXPECT_TRUE(std::filesystem::exists(db + ".damaged")) << "the damaged file is kept";
        }
        testsupport::FullDisk::set_full(false);
        Store fresh({db});
        EXPECT_EQ(read_f64(fresh, 1, SETTING_KP), c.good ? 55.0 : 30.0);
    }
}

TEST_F(StorePersistence, SaveMakesOnlyTheNamedBoardPermanent) {
    ScratchDir dir;
    Store s({dir.file("s.db")});
    ASSERT_EQ(s.provision(2, *qvs::facts_for_type(28)), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KI, 5), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(2, 1, SETTING_KI, 6), QVMCINIT_OK);
    ASSERT_EQ(s.save(2), QVMCINIT_OK);
    s.release();
    EXPECT_EQ(read_f64(s, 1, SETTING_KI, 1), 0.0);
    EXPECT_EQ(read_f64(s, 1, SETTING_KI, 2), 6.0);
}

TEST_F(StorePersistence, ASecondProcessSeesSavedValuesAndNotUnsavedOnes) {
    ScratchDir dir;
    const std::string db = dir.file("shared.db");
    int pipe_to_parent[2], pipe_to_child[2];
    ASSERT_EQ(::pipe(pipe_to_parent), 0);
    ASSERT_EQ(::pipe(pipe_to_child), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        Store writer({db});
        bool ok = writer.set_f64(1, 1, SETTING_KP, 123) == 0 && writer.set_u32(1, 0, SETTING_SAVE_STATE, 4) == 0 &&
                  writer.save(1) == 0 && writer.set_f64(1, 1, SETTING_KD, 456) == 0 &&
                  writer.set_f64(1, 2, SETTING_KP, 789) == 0;
        char c = ok ? 'y' : 'n';
        (void)!::write(pipe_to_parent[1], &c, 1);
        (void)!::read(pipe_to_child[0], &c, 1);  // keep the unsaved writes alive while the parent looks
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(pipe_to_parent[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    {
        Store reader({db});
        EXPECT_EQ(read_f64(reader, 1, SETTING_KP), 123.0);
        EXPECT_EQ(read_u32(reader, 0, SETTING_SAVE_STATE), 4u);
        EXPECT_EQ(read_f64(reader, 1, SETTING_KD), 250.0);
        EXPECT_EQ(read_f64(reader, 2, SETTING_KP), 30.0);
    }
    (void)!::write(pipe_to_child[1], "x", 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(StorePersistence, AReaderSeesAnotherProcesssSaveAfterReleasingItsCache) {
    ScratchDir dir;
    const std::string db = dir.file("shared.db");
    Store reader({db});
    EXPECT_EQ(read_f64(reader, 1, SETTING_VFF), 0.0);
    int status = in_child([&] {
        Store writer({db});
        if (writer.set_f64(1, 1, SETTING_VFF, 12) != 0 || writer.save(1) != 0) ::_exit(1);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_f64(reader, 1, SETTING_VFF), 0.0);  // still this caller's cached view
    reader.release();
    EXPECT_EQ(read_f64(reader, 1, SETTING_VFF), 12.0);
}

// Refresh reads what another process saved since, and keeps this process's unsaved writes
// and its saves of them: a save after it stores both programs' values.
TEST_F(StorePersistence, ARefreshReadsAnotherProcesssSaveAndKeepsTheUnsavedWrites) {
    ScratchDir dir;
    const std::string db = dir.file("shared.db");
    Store mine({db}), other({db});
    EXPECT_EQ(read_f64(mine, 1, SETTING_KP), 30.0);
    ASSERT_EQ(mine.set_f64(1, 1, SETTING_KD, 5), QVMCINIT_OK);
    ASSERT_EQ(other.set_f64(1, 1, SETTING_KP, 99), QVMCINIT_OK);
    ASSERT_EQ(other.save(1), QVMCINIT_OK);
    EXPECT_EQ(read_f64(mine, 1, SETTING_KP), 30.0) << "the values read before";

    mine.clear_journal();
    EXPECT_EQ(mine.refresh(1), QVMCINIT_OK);
    EXPECT_EQ(mine.refresh(0), QVMCINIT_E_BOARD);
    EXPECT_TRUE(mine.journal().empty()) << "a read, not a change";
    EXPECT_EQ(read_f64(mine, 1, SETTING_KP), 99.0);
    EXPECT_EQ(read_f64(mine, 1, SETTING_KD), 5.0) << "the unsaved write stays";
    ASSERT_EQ(mine.save(1), QVMCINIT_OK);
    Store fresh({db});
    EXPECT_EQ(read_f64(fresh, 1, SETTING_KP), 99.0);
    EXPECT_EQ(read_f64(fresh, 1, SETTING_KD), 5.0);

    // Another process holding the database past the wait: the refresh says so and the
    // values read before stay readable.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(mine.refresh(1), QVMCINIT_E_BUSY);
    EXPECT_EQ(read_f64(mine, 1, SETTING_KP), 99.0);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

// A save stores what the process wrote, whatever it read before: a write of the value read
// as saved goes over another process's save since, where a store that dropped it answered 0
// and kept the other value. A caller that must leave a setting as saved drops its own write.
TEST_F(StorePersistence, ASaveStoresTheValueWrittenEvenWhereItIsTheOneReadAsSaved) {
    ScratchDir dir;
    const std::string db = dir.file("shared.db");
    Store mine({db}), other({db});
    ASSERT_EQ(other.set_f64(1, 1, SETTING_KP, 10), QVMCINIT_OK);
    ASSERT_EQ(other.save(1), QVMCINIT_OK);
    EXPECT_EQ(read_f64(mine, 1, SETTING_KP), 10.0);
    ASSERT_EQ(other.set_f64(1, 1, SETTING_KP, 20), QVMCINIT_OK);
    ASSERT_EQ(other.save(1), QVMCINIT_OK);
    ASSERT_EQ(mine.set_f64(1, 1, SETTING_KP, 10), QVMCINIT_OK);
    std::uint32_t written = 9;
    ASSERT_EQ(mine.is_written(1, 1, SETTING_KP, &written), QVMCINIT_OK);
    EXPECT_EQ(written, 1u);
    ASSERT_EQ(mine.save(1), QVMCINIT_OK);
    Store fresh({db});
    EXPECT_EQ(read_f64(fresh, 1, SETTING_KP), 10.0) << "what the caller wrote";
}

// A setting switched for a while and its write dropped leaves nothing to save for it: a unit
// another process saved since stays when this process saves the board for something else.
// An unsaved write held before the switch is the caller's to write again.
TEST_F(StorePersistence, ADroppedWriteLeavesTheSettingAsSavedAndOnlyThatSetting) {
    ScratchDir dir;
    const std::string db = dir.file("shared.db");
    Store mine({db}), other({db});
    ASSERT_EQ(read_u32(mine, 1, SETTING_VELOCITY_UNITS), 1u);
    ASSERT_EQ(mine.set_f64(1, 1, SETTING_KD, 5), QVMCINIT_OK);
    ASSERT_EQ(mine.set_u32(1, 1, SETTING_VELOCITY_UNITS, 0), QVMCINIT_OK);
    ASSERT_EQ(other.set_u32(1, 1, SETTING_VELOCITY_UNITS, 2), QVMCINIT_OK);
    ASSERT_EQ(other.save(1), QVMCINIT_OK);
    mine.clear_journal();
    EXPECT_EQ(mine.discard_setting(1, 1, SETTING_VELOCITY_UNITS), QVMCINIT_OK);
    EXPECT_EQ(mine.journal(), std::vector<std::string>{"DiscardSetting(1,1,78)=0"});
    std::uint32_t written = 9;
    ASSERT_EQ(mine.is_written(1, 1, SETTING_VELOCITY_UNITS, &written), QVMCINIT_OK);
    EXPECT_EQ(written, 0u);
    ASSERT_EQ(mine.is_written(1, 1, SETTING_KD, &written), QVMCINIT_OK);
    EXPECT_EQ(written, 1u) << "the other write stays";
    EXPECT_EQ(read_u32(mine, 1, SETTING_VELOCITY_UNITS), 1u) << "as read saved";
    ASSERT_EQ(mine.save(1), QVMCINIT_OK);
    Store fresh({db});
    EXPECT_EQ(read_u32(fresh, 1, SETTING_VELOCITY_UNITS), 2u) << "the other process's save stays";
    EXPECT_EQ(read_f64(fresh, 1, SETTING_KD), 5.0);

    // Errors as for any setting, and a null answer refused.
    EXPECT_EQ(mine.is_written(1, 1, SETTING_KD, nullptr), QVMCINIT_E_POINTER);
    EXPECT_EQ(mine.is_written(0, 1, SETTING_KD, &written), QVMCINIT_E_BOARD);
    EXPECT_EQ(mine.discard_setting(1, 99, SETTING_KD), QVMCINIT_E_RESOURCE);
    EXPECT_EQ(mine.discard_setting(1, 1, 0xFFFF), QVMCINIT_E_ATTRIBUTE);
}

// A SQLite file system that kills the process at the n-th write to a database file, to cut a
// commit short as a crash or a kill would.
struct KillingVfs {
    static inline sqlite3_vfs vfs{};
    static inline sqlite3_vfs* base = nullptr;
    static inline int writes_left = -1;
    static inline sqlite3_io_methods methods{};
    static inline const sqlite3_io_methods* base_methods = nullptr;

    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool main_db;
    };

    static int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 off) {
        auto* k = reinterpret_cast<File*>(f);
        if (k->main_db && writes_left >= 0 && writes_left-- == 0) std::raise(SIGKILL);
        return k->real->pMethods->xWrite(k->real, data, n, off);
    }
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
        auto* k = reinterpret_cast<File*>(f);
        k->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(File));
        k->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        int rc = base->xOpen(base, name, k->real, flags, out_flags);
        if (rc != SQLITE_OK || !k->real->pMethods) {
            f->pMethods = nullptr;
            return rc;
        }
        base_methods = k->real->pMethods;
        methods = *base_methods;
        // Everything but writes goes straight to the real file.
        methods.xClose = [](sqlite3_file* g) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xClose(r); };
        methods.xRead = [](sqlite3_file* g, void* p, int n, sqlite3_int64 o) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xRead(r, p, n, o); };
        methods.xWrite = &KillingVfs::write;
        methods.xTruncate = [](sqlite3_file* g, sqlite3_int64 s) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xTruncate(r, s); };
        methods.xSync = [](sqlite3_file* g, int fl) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xSync(r, fl); };
        methods.xFileSize = [](sqlite3_file* g, sqlite3_int64* s) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xFileSize(r, s); };
        methods.xLock = [](sqlite3_file* g, int l) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xLock(r, l); };
        methods.xUnlock = [](sqlite3_file* g, int l) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xUnlock(r, l); };
        methods.xCheckReservedLock = [](sqlite3_file* g, int* o) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xCheckReservedLock(r, o); };
        methods.xFileControl = [](sqlite3_file* g, int op, void* a) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xFileControl(r, op, a); };
        methods.xSectorSize = [](sqlite3_file* g) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xSectorSize(r); };
        methods.xDeviceCharacteristics = [](sqlite3_file* g) { auto* r = reinterpret_cast<File*>(g)->real; return r->pMethods->xDeviceCharacteristics(r); };
        // No shared memory or memory mapping: the database runs in rollback-journal mode.
        methods.iVersion = 1;
        methods.xShmMap = nullptr;
        methods.xShmLock = nullptr;
        methods.xShmBarrier = nullptr;
        methods.xShmUnmap = nullptr;
        methods.xFetch = nullptr;
        methods.xUnfetch = nullptr;
        f->pMethods = &methods;
        return SQLITE_OK;
    }
    static void install() {
        base = sqlite3_vfs_find(nullptr);
        vfs = *base;
        vfs.zName = "qvs-killing";
        vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
        vfs.xOpen = &KillingVfs::open;
        sqlite3_vfs_register(&vfs, 0);
    }
};

TEST_F(StorePersistence, ASaveKilledInTheMiddleOfItsCommitLeavesTheLastSavedValuesWhole) {
    ScratchDir dir;
    const std::string db = dir.file("crash.db");
    {
        Store s({db});
        ASSERT_EQ(s.provision(1, *qvs::facts_for_type(34)), QVMCINIT_OK);  // eight axes: many rows
        for (std::uint32_t axis = 1; axis <= 8; ++axis)
            for (std::uint32_t attr = SETTING_KP; attr <= SETTING_AFF; ++attr)
                ASSERT_EQ(s.set_f64(1, axis, attr, 100 + axis), QVMCINIT_OK);
        ASSERT_EQ(s.save(1), QVMCINIT_OK);
    }
    KillingVfs::install();
    // Kill at each of the first few writes into the database file during the commit.
    for (int cut = 0; cut < 4; ++cut) {
        int status = in_child([&] {
            Store s({"file:" + db + "?vfs=qvs-killing"});
            for (std::uint32_t axis = 1; axis <= 8; ++axis)
                for (std::uint32_t attr = SETTING_KP; attr <= SETTING_AFF; ++attr)
                    if (s.set_f64(1, axis, attr, 200 + axis) != 0) ::_exit(1);
            // Enough rows that the commit spans many pages: every double of every axis.
            for (const qvs::Attribute& a : qvs::attributes()) {
                if (a.scope != qvs::Scope::Axis || a.type != qvs::Type::F64) continue;
                if (a.number >= SETTING_KP && a.number <= SETTING_AFF) continue;
                for (std::uint32_t axis = 1; axis <= 8; ++axis)
                    if (s.has_attribute(1, axis, a.number) && s.set_f64(1, axis, a.number, a.minimum) != 0) ::_exit(1);
            }
            KillingVfs::writes_left = cut;
            s.save(1);
            ::_exit(2);  // the save finished: the cut came too late
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "cut " << cut << " status " << status;
        // The kill came while the database file was being written: the journal is still there.
        EXPECT_TRUE(std::filesystem::exists(db + "-journal")) << "cut " << cut;
        Store check({db});
        for (std::uint32_t axis = 1; axis <= 8; ++axis)
            for (std::uint32_t attr = SETTING_KP; attr <= SETTING_AFF; ++attr)
                ASSERT_EQ(read_f64(check, axis, attr), 100.0 + axis) << "cut " << cut << " axis " << axis;
        std::uint32_t count = 99, items[20];
        EXPECT_EQ(check.get_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 20, items, &count), QVMCINIT_OK);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(StorePersistence, ABusyDatabaseIsWaitedForABoundedTimeThenReported) {
    ScratchDir dir;
    const std::string db = dir.file("busy.db");
    Store s({db, 500});
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 40), QVMCINIT_OK);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::uint64_t before = plat::Clock::now();
    EXPECT_EQ(s.save(1), QVMCINIT_E_BUSY);
    std::uint64_t waited = plat::Clock::now() - before;
    EXPECT_GE(waited, 500000u);
    EXPECT_LT(waited, 600000u);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // The write survived the failed save and goes through once the database is free.
    EXPECT_EQ(s.save(1), QVMCINIT_OK);
    s.release();
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 40.0);
}

TEST_F(StorePersistence, NamedSettingsSetsAreKeptApartAndStartAsACopyOfTheBoardsOwn) {
    Store s({":memory:"});
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 41), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KI, 3), QVMCINIT_OK);
    ASSERT_EQ(s.save(1), QVMCINIT_OK);

    ASSERT_EQ(s.select_settings(1, "bench"), QVMCINIT_OK);
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 41.0);  // a new set starts from the board's own
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 90), QVMCINIT_OK);
    ASSERT_EQ(s.save(1), QVMCINIT_OK);
    ASSERT_EQ(s.select_settings(1, nullptr), QVMCINIT_OK);
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 41.0);
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KI, 8), QVMCINIT_OK);
    ASSERT_EQ(s.save(1), QVMCINIT_OK);

    s.release();  // the selection is part of the caller's data
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 41.0);
    ASSERT_EQ(s.select_settings(1, "bench"), QVMCINIT_OK);
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 90.0);
    EXPECT_EQ(read_f64(s, 1, SETTING_KI), 3.0);  // copied when the set was made, not since

    // A name is only ever a key.
    const char* hostile = "x'); DROP TABLE settings; --";
    ASSERT_EQ(s.select_settings(1, hostile), QVMCINIT_OK);
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 7), QVMCINIT_OK);
    ASSERT_EQ(s.save(1), QVMCINIT_OK);
    s.release();
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 41.0);
    ASSERT_EQ(s.select_settings(1, hostile), QVMCINIT_OK);
    EXPECT_EQ(read_f64(s, 1, SETTING_KP), 7.0);
}

TEST_F(StorePersistence, TheJournalListsEveryWriteSaveAndReleaseInOrder) {
    Store s({":memory:"});
    const std::uint32_t routes[] = {9, 3};
    s.set_u32(1, 2, SETTING_AXIS_ENABLED, 0);
    s.set_f64(1, 1, SETTING_KP, 12.5);
    s.set_u32(1, 2, SETTING_AXIS_ENABLED, 7);
    double d;
    s.get_f64(1, 1, SETTING_KP, &d);  // reads are not journalled
    s.set_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 2, routes);
    s.save(1);
    s.release();
    const std::vector<std::string> expected = {
        "SetU32(1,2,8,0)=0", "SetF64(1,1,18,12.5)=0", "SetU32(1,2,8,7)=-7", "SetU32Array(1,0,201,[9,3])=0",
        "Save(1)=0",         "Release()",
    };
    EXPECT_EQ(s.journal(), expected);
    s.clear_journal();
    EXPECT_TRUE(s.journal().empty());
}

TEST_F(StorePersistence, FaultsMatchByOperationBoardResourceAndAttribute) {
    Store s({":memory:"});
    ASSERT_EQ(s.provision(2, *qvs::facts_for_type(28)), QVMCINIT_OK);
    s.inject_fault({qvs::Op::SetF64, 1, 3, SETTING_KD, -70038, 1, std::nullopt});
    s.inject_fault({qvs::Op::Save, 2, qvs::kAnyResource, qvs::kAnyAttribute, QVMCINIT_E_BUSY, -1, std::nullopt});
    s.inject_fault({qvs::Op::HasAttribute, qvs::kAnyBoard, qvs::kAnyResource, SETTING_KP, -1, -1, std::nullopt});
    s.inject_fault({qvs::Op::GetU32, 1, 0, qvs::kAnyAttribute, -99, 2, std::nullopt});

    EXPECT_EQ(s.set_f64(1, 2, SETTING_KD, 1), QVMCINIT_OK);      // other resource
    EXPECT_EQ(s.set_f64(2, 3, SETTING_KD, 1), QVMCINIT_OK);      // other board
    EXPECT_EQ(s.set_f64(1, 3, SETTING_KI, 1), QVMCINIT_OK);      // other attribute
    EXPECT_EQ(s.set_f64(1, 3, SETTING_KD, 1), -70038);           // the one
    EXPECT_EQ(s.set_f64(1, 3, SETTING_KD, 1), QVMCINIT_OK);      // used up
    EXPECT_EQ(s.save(1), QVMCINIT_OK);
    EXPECT_EQ(s.save(2), QVMCINIT_E_BUSY);
    EXPECT_EQ(s.save(2), QVMCINIT_E_BUSY);
    EXPECT_EQ(s.has_attribute(1, 1, SETTING_KP), 0);
    EXPECT_EQ(s.has_attribute(1, 1, SETTING_KI), 1);
    std::uint32_t v = 0;
    EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &v), -99);
    EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_ADCS, &v), -99);
    EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &v), QVMCINIT_OK);
    EXPECT_EQ(s.journal().at(3), "SetF64(1,3,20,1)=-70038");
    s.clear_faults();
    EXPECT_EQ(s.save(2), QVMCINIT_OK);
    EXPECT_EQ(s.has_attribute(1, 1, SETTING_KP), 1);
}

TEST_F(StorePersistence, InjectedValuesAnswerReadsWhateverTheLimitsAllow) {
    Store s({":memory:"});
    ASSERT_EQ(s.provision(1, *qvs::facts_for_type(28)), QVMCINIT_OK);
    const std::vector<std::uint32_t> routes(30, 7);  // the attribute holds at most 20
    s.inject_fault({qvs::Op::GetU32, 1, 0, SETTING_NUM_AXES, QVMCINIT_OK, 1, std::uint32_t{999}});
    s.inject_fault({qvs::Op::GetF64, 1, 2, SETTING_KP, QVMCINIT_OK, -1, std::nan("")});
    s.inject_fault({qvs::Op::GetU32Array, 1, 0, SETTING_SIGNAL_ROUTES, QVMCINIT_OK, -1, routes});
    std::uint32_t v = 0;
    EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &v), QVMCINIT_OK);
    EXPECT_EQ(v, 999u);
    EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &v), QVMCINIT_OK);  // used up: the stored count
    EXPECT_EQ(v, 4u);
    double d = 0;
    EXPECT_EQ(s.get_f64(1, 2, SETTING_KP, &d), QVMCINIT_OK);
    EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ(s.get_f64(1, 1, SETTING_KP, &d), QVMCINIT_OK);  // other resource
    EXPECT_FALSE(std::isnan(d));
    std::uint32_t values[40] = {}, count = 0;
    EXPECT_EQ(s.get_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 20, values, &count), QVMCINIT_E_CAPACITY);
    EXPECT_EQ(s.get_u32_array(1, 0, SETTING_SIGNAL_ROUTES, 40, values, &count), QVMCINIT_OK);
    EXPECT_EQ(std::vector<std::uint32_t>(values, values + count), routes);
    s.clear_faults();
    EXPECT_EQ(s.get_f64(1, 2, SETTING_KP, &d), QVMCINIT_OK);
    EXPECT_FALSE(std::isnan(d));
}

// Sets or clears (null) one environment variable for a scope, restoring it after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(StorePersistence, TheProcessDatabaseLivesInTheDataDirectory) {
    // QV_DATA_DIR, then XDG_DATA_HOME, then HOME place it; an empty variable counts as unset.
    struct Case {
        const char *data, *xdg, *home, *expected;
    } cases[] = {
        {"/some/where", "/xdg", "/home/u", "/some/where/settings.sqlite3"},
        {nullptr, "/xdg", "/home/u", "/xdg/quorvane/settings.sqlite3"},
        {"", "/xdg", "/home/u", "/xdg/quorvane/settings.sqlite3"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/quorvane/settings.sqlite3"},
        {nullptr, "", "/home/u", "/home/u/.local/share/quorvane/settings.sqlite3"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        ScopedVariable data("QV_DATA_DIR", c.data), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(qvs::default_database_path(), c.expected)
            << (c.data ? c.data : "-") << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }

    ScratchDir dir;
    Store s({dir.file("nested/deeper/settings.sqlite3")});
    ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 33), QVMCINIT_OK);
    ASSERT_EQ(s.save(1), QVMCINIT_OK);
    EXPECT_TRUE(std::filesystem::exists(dir.file("nested/deeper/settings.sqlite3")));
    Store unusable({""});
    double d;
    EXPECT_EQ(unusable.get_f64(1, 1, SETTING_KP, &d), QVMCINIT_E_DATABASE);
}

TEST_F(StorePersistence, ThreadsOfOneProcessShareTheStoreSafely) {
    // A page's worker thread and its window thread use the store at the same time.
    ScratchDir dir;
    Store s({dir.file("threads.db")});
    std::vector<std::thread> threads;
    for (std::uint32_t axis = 1; axis <= 4; ++axis) {
        threads.emplace_back([&s, axis] {
            for (int i = 0; i < 50; ++i) {
                double v = 0;
                if (s.set_f64(1, axis, SETTING_KP, axis * 1000 + i) != 0) return;
                if (s.get_f64(1, axis, SETTING_KP, &v) != 0) return;
                if (i % 10 == 0 && s.save(1) != 0) return;
            }
            s.save(1);
        });
    }
    for (auto& t : threads) t.join();
    s.release();
    for (std::uint32_t axis = 1; axis <= 4; ++axis) EXPECT_EQ(read_f64(s, axis, SETTING_KP), axis * 1000 + 49.0);
    EXPECT_EQ(s.journal().size(), 4u * (50 + 5 + 1) + 1);
}

}  // namespace
