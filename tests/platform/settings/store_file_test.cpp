// The database file under a running store: replaced by a copy renamed over it, deleted, moved
// away, even while a save runs; and a database or directory that may not be written.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/clock.h"
#include "settings/qvmcinit.h"
#include "settings/store.h"
#include "../../support/sqlite_shim_vfs.h"

namespace {

namespace fs = std::filesystem;
using qvs::Store;

// A directory of its own under /tmp, removed at the end.
class FileTestDir {
public:
    FileTestDir() {
        char pattern[] = "/tmp/qvsettings-file-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~FileTestDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

double kp_of(Store& s, std::int32_t* status = nullptr) {
    double v = -1;
    const std::int32_t st = s.get_f64(1, 1, SETTING_KP, &v);
    if (status) *status = st;
    return st == QVMCINIT_OK ? v : -1;
}

double kd_of(Store& s) {
    double v = -1;
    return s.get_f64(1, 1, SETTING_KD, &v) == QVMCINIT_OK ? v : -1;
}

// What SQLite says of a database file as another program opens it: "ok", or what is wrong.
std::string checked(const std::string& path) {
    sqlite3* db = nullptr;
    std::string said = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            said = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return said;
}

// A copy of the database with axis 1's Kp at `kp`, renamed over it, as a restore or sync
// tool puts a file in place.
void rename_copy_over(const std::string& db, double kp) {
    const std::string copy = db + ".restored";
    fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &raw), SQLITE_OK);
    const std::string sql = "UPDATE settings SET number=" + std::to_string(kp) +
                            " WHERE board=1 AND set_name='' AND resource=1 AND attribute=" + std::to_string(SETTING_KP);
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(raw), 1);
    sqlite3_close(raw);
    ASSERT_EQ(::rename(copy.c_str(), db.c_str()), 0);
}

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override { plat::Clock::use_manual_time(); }
};

// A program's store holds axis 1's Kp saved at 11 (cached) and an unsaved Kd of 222 when
// the file at its path changes. The next read shows what the file at the path holds (a
// default where no file is left), the unsaved write stays, and a save goes to the file at the
// path, whole; a file moved away keeps what it held. Release changes none of it.
TEST_F(StoreFile, AFileReplacedDeletedOrMovedAwayUnderARunningStoreIsFollowed) {
    struct Case {
        const char* name;
        void (*change)(const std::string& db);
        double kp;  // what the store reads after the change
        bool moved;
    };
    const Case cases[] = {
        {"a copy renamed over it", [](const std::string& db) { rename_copy_over(db, 55); }, 55, false},
        {"deleted", [](const std::string& db) { ASSERT_EQ(::unlink(db.c_str()), 0); }, 30, false},
        {"moved away",
         [](const std::string& db) { ASSERT_EQ(::rename(db.c_str(), (db + ".moved").c_str()), 0); }, 30, true},
    };
    for (const Case& c : cases) {
        for (bool released : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (released ? ", then released" : ""));
            FileTestDir dir;
            const std::string db = dir.file("settings.sqlite3");
            Store s({db});
            ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 11), QVMCINIT_OK);
            ASSERT_EQ(s.save(1), QVMCINIT_OK);
            ASSERT_EQ(kp_of(s), 11.0);
            ASSERT_EQ(s.set_f64(1, 1, SETTING_KD, 222), QVMCINIT_OK);

            ASSERT_NO_FATAL_FAILURE(c.change(db));
            if (released) s.release();
            EXPECT_EQ(kp_of(s), c.kp) << "what the file at the path holds";
            EXPECT_EQ(kd_of(s), released ? 250.0 : 222.0) << "the unsaved write, until released";
            ASSERT_EQ(s.set_f64(1, 1, SETTING_KI, 7), QVMCINIT_OK);
            EXPECT_EQ(s.save(1), QVMCINIT_OK);
            EXPECT_EQ(kp_of(s), c.kp);

            Store other({db});
            EXPECT_EQ(kp_of(other), c.kp);
            EXPECT_EQ(kd_of(other), released ? 250.0 : 222.0);
            double ki = -1;
            EXPECT_EQ(other.get_f64(1, 1, SETTING_KI, &ki), QVMCINIT_OK);
            EXPECT_EQ(ki, 7.0);
            EXPECT_EQ(checked(db), "ok");
            EXPECT_FALSE(fs::exists(db + "-journal"));
            if (c.moved) {
                Store away({db + ".moved"});
                EXPECT_EQ(kp_of(away), 11.0) << "the file moved away keeps what it held";
                EXPECT_EQ(kd_of(away), 250.0) << "and gets nothing of the later save";
            }
        }
    }
}

// A file system for SQLite over the default one that runs a test's action once, at a chosen
// point of the next write transaction on a main database file: when its write lock is taken
// (before SQLite opens the journal), or at its first write into the database file (the journal
// written). Installed once as the process's default; passes everything through.
class ActingVfs {
public:
    enum class At { Lock, Write };
    static void install() { testsupport::ShimVfs<ActingVfs>::install(); }
    static void arm(At at, std::function<void()> action) {
        at_ = at;
        action_ = std::move(action);
    }

    static constexpr const char* kName = "qv-acting";
    static int before_write(bool main_db) {
        fire(main_db, At::Write);
        return SQLITE_OK;
    }
    static void locked(bool main_db, int lock) {
        if (lock == SQLITE_LOCK_RESERVED) fire(main_db, At::Lock);
    }

private:
    static void fire(bool main_db, At at) {
        if (!main_db || !action_ || at_ != at) return;
        auto action = std::move(action_);
        action_ = nullptr;
        action();
    }
    static inline At at_ = At::Lock;
    static inline std::function<void()> action_;
};

// A copy renamed over the database while a save runs: before SQLite opens its journal (which
// SQLite then refuses on the moved file), or once the save is writing the old file. Either
// way the save ends in the file at the path, whole, with what the copy held besides, and no
// journal is left to be rolled into it.
TEST_F(StoreFile, ACopyRenamedOverTheDatabaseDuringASaveGetsTheSave) {
    ActingVfs::install();
    for (ActingVfs::At at : {ActingVfs::At::Lock, ActingVfs::At::Write}) {
        SCOPED_TRACE(at == ActingVfs::At::Lock ? "at the write lock" : "at the first write");
        FileTestDir dir;
        const std::string db = dir.file("settings.sqlite3");
        Store s({db});
        ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 11), QVMCINIT_OK);
        ASSERT_EQ(s.save(1), QVMCINIT_OK);
        ASSERT_EQ(s.set_f64(1, 1, SETTING_KD, 222), QVMCINIT_OK);
        ActingVfs::arm(at, [&] { rename_copy_over(db, 55); });
        EXPECT_EQ(s.save(1), QVMCINIT_OK);
        ActingVfs::arm(at, nullptr);

        EXPECT_EQ(checked(db), "ok");
        EXPECT_FALSE(fs::exists(db + "-journal"));
        Store other({db});
        EXPECT_EQ(kd_of(other), 222.0) << "the save is in the file at the path";
        EXPECT_EQ(kp_of(other), 55.0) << "with what the copy held";
        EXPECT_EQ(kp_of(s), 55.0);
    }
}

// Runs `check` in a child process without the rights to write what the test made read-only
// (a child of root takes the user nobody's); its failures, "" when none, or "skip" when the
// child cannot give up its rights.
std::string as_plain_user(const std::string& dir, const std::function<std::string()>& check) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    if (::geteuid() == 0 && ::chown(dir.c_str(), 65534, 65534) != 0) return "cannot give the directory away";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string result;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            result = "skip";
        else
            result = check();
        (void)!::write(out[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (the child ended with status " + std::to_string(status) + ")";
    return result;
}

// A database whose directory or file may not be written: what can be read is read, a save or
// a database to be made is refused with QVMCINIT_E_NOT_WRITABLE, and the store says once, in
// words of its own, what is read-only. A database file that may not even be read (mode 000)
// answers the same status to reads too, and is said as such, never as read-only. Once
// writable again, the same store saves.
TEST_F(StoreFile, AReadOnlyOrUnreadableDirectoryOrFileIsSaidSoAndPassesWhenWritableAgain) {
    struct Case {
        const char* name;
        bool database;    // a database with Kp 55 saved before
        bool file_only;   // the file's mode taken away, its directory's not
        mode_t mode;      // of the file, or of its directory
        std::int32_t read;
        const char* said[2];  // what the notice says, in this order
    };
    const Case cases[] = {
        {"a database in a read-only directory", true, false, 0555, QVMCINIT_OK,
         {"the settings cannot be written: the directory ", " is read-only"}},
        {"no database yet in a read-only directory", false, false, 0555, QVMCINIT_E_NOT_WRITABLE,
         {"the settings cannot be written: the directory ", " is read-only"}},
        {"a read-only database file", true, true, 0444, QVMCINIT_OK,
         {"the settings cannot be written: the file ", " is read-only"}},
        {"a database file that may not be read", true, true, 0, QVMCINIT_E_NOT_WRITABLE,
         {"the settings cannot be read: permission to read the file ", " is denied"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileTestDir dir;
        const std::string result = as_plain_user(dir.path(), [&]() -> std::string {
            std::string failures;
            auto expect = [&](bool ok, const std::string& what) {
                if (!ok) failures += what + "; ";
            };
            const std::string db = dir.file("settings.sqlite3");
            if (c.database) {
                Store first({db});
                if (first.set_f64(1, 1, SETTING_KP, 55) != 0 || first.save(1) != 0) return "no database made";
            }
            ::chmod(c.file_only ? db.c_str() : dir.path().c_str(), c.mode);

            ::testing::internal::CaptureStderr();
            std::string notice;
            {
                Store s({db});
                std::int32_t read = 0;
                const double kp = kp_of(s, &read);
                expect(read == c.read, "read " + std::to_string(read));
                if (read == QVMCINIT_OK) expect(kp == 55.0, "Kp " + std::to_string(kp));
                if (c.database) {
                    const std::int32_t set = s.set_f64(1, 1, SETTING_KP, 66);
                    expect(set == c.read, "set " + std::to_string(set));
                    const std::int32_t saved = s.save(1);
                    expect(saved == QVMCINIT_E_NOT_WRITABLE, "save " + std::to_string(saved));
                    expect(s.save(1) == QVMCINIT_E_NOT_WRITABLE, "second save");
                }
                char text[1024];
                std::uint32_t size = sizeof text;
                expect(s.get_notice(text, &size) == QVMCINIT_OK, "notice");
                notice = text;
                const std::size_t what = notice.find(c.said[0]);
                expect(what == 0 && notice.find(c.said[1], what) != std::string::npos, "notice \"" + notice + "\"");

                // Writable again: the same store goes on.
                ::chmod(c.file_only ? db.c_str() : dir.path().c_str(), c.file_only ? 0644 : 0755);
                if (read != QVMCINIT_OK)
                    expect(kp_of(s) == (c.database ? 55.0 : 30.0), "the saved Kp, or the defaults, once it can be read");
                expect(s.set_f64(1, 1, SETTING_KP, 77) == QVMCINIT_OK, "set again");
                expect(s.save(1) == QVMCINIT_OK, "save once writable");
            }
            const std::string said = ::testing::internal::GetCapturedStderr();
            expect(said == "QVMCInit: " + notice + "\n", "said \"" + said + "\"");
            Store fresh({db});
            expect(kp_of(fresh) == 77.0, "saved");
            return failures;
        });
        if (result == "skip") GTEST_SKIP() << "the test cannot run without the rights to write";
        EXPECT_EQ(result, "");
    }
}

// A journal this process may not read (or write) is named as such before a transaction would
// fail on it: the save answers at once, in words of its own, and goes once the journal may be
// read, or is gone.
TEST_F(StoreFile, AJournalThatMayNotBeReadIsNamedAsSuch) {
    for (const mode_t mode : {mode_t{0}, mode_t{0444}}) {
        SCOPED_TRACE(mode);
        FileTestDir dir;
        const std::string result = as_plain_user(dir.path(), [&]() -> std::string {
            std::string failures;
            auto expect = [&](bool ok, const std::string& what) {
                if (!ok) failures += what + "; ";
            };
            const std::string db = dir.file("settings.sqlite3");
            const std::string journal = db + "-journal";
            ::testing::internal::CaptureStderr();
            std::string notice;
            {
                Store s({db});
                if (s.set_f64(1, 1, SETTING_KP, 55) != 0 || s.save(1) != 0) return "no database made";
                std::ofstream(journal) << "";
                ::chmod(journal.c_str(), mode);
                expect(s.set_f64(1, 1, SETTING_KP, 66) == QVMCINIT_OK, "set");
                const std::int32_t saved = s.save(1);
                expect(saved == QVMCINIT_E_DATABASE, "save " + std::to_string(saved));
                char text[1024];
                std::uint32_t size = sizeof text;
                expect(s.get_notice(text, &size) == QVMCINIT_OK, "notice");
                notice = text;
                const std::string said = std::string("permission to ") + (mode == 0 ? "read" : "write") +
                                         " the journal of the settings database, " + journal + " is denied";
                expect(notice.rfind(said, 0) == 0, "notice \"" + notice + "\"");
                expect(fs::exists(journal), "the journal left as it is");
                ::chmod(journal.c_str(), 0644);
                expect(s.save(1) == QVMCINIT_OK, "save once it may be read");
            }
            const std::string said = ::testing::internal::GetCapturedStderr();
            expect(said == "QVMCInit: " + notice + "\n", "said \"" + said + "\"");
            Store fresh({db});
            expect(kp_of(fresh) == 66.0, "saved");
            return failures;
        });
        if (result == "skip") GTEST_SKIP() << "the test cannot run without the rights to read";
        EXPECT_EQ(result, "");
    }
}

}  // namespace
