// What the store reads from a database it did not write: values outside their limits, and
// files that are damaged, no database at all, or no regular file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/clock.h"
#include "settings/qvmcinit.h"
#include "settings/store.h"
#include "../../support/settings_damage.h"
#include "../../support/sqlite_full_disk.h"

namespace {

namespace fs = std::filesystem;
using qvs::Store;

// A directory of its own under the test's temporary directory, removed at the end.
class DamageDir {
public:
    DamageDir() {
        path_ = fs::path(::testing::TempDir()) / ("qvsettings-damage-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~DamageDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs SQL on a database file as another program would.
void run_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

class StoreDamage : public ::testing::Test {
protected:
    void SetUp() override { plat::Clock::use_manual_time(); }
};

// Every stored value of board 1 (a PCI-H594) one step outside its limits: u32 one above the
// maximum, doubles at +1e308 and -1e308 in turn, arrays with an element above the maximum or
// longer than they can be. Each reads as its default, by every read that answers a value.
TEST_F(StoreDamage, StoredValuesOutsideTheirLimitsReadAsTheirDefaults) {
    DamageDir dir;
    for (double far : {1e308, -1e308}) {
        SCOPED_TRACE(far);
        const std::string db = dir.file(far > 0 ? "high.db" : "low.db");
        {
            Store s({db});
            std::uint32_t axes = 0;
            ASSERT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &axes), QVMCINIT_OK);  // records board 1
        }
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        const std::vector<const qvs::Attribute*> changed = write_values_outside_limits(raw, 1, qvs::kServoH594, far);
        sqlite3_close(raw);
        ASSERT_GT(changed.size(), 100u);

        Store s({db});
        for (const qvs::Attribute* a : changed) {
            SCOPED_TRACE(a->name);
            // The last resource of its kind on the board.
            const std::uint32_t resource =
                a->scope == qvs::Scope::Board ? 0 : qvs::resource_count(*qvs::facts_for_type(28), a->scope);
            if (a->type == qvs::Type::U32) {
                std::uint32_t value = 0, current = 0, deflt = 1;
                ASSERT_EQ(s.get_u32(1, resource, a->number, &value), QVMCINIT_OK);
                ASSERT_EQ(s.query_u32(1, resource, QUERY_CURRENT, a->number, &current), QVMCINIT_OK);
                ASSERT_EQ(s.query_u32(1, resource, QUERY_DEFAULT, a->number, &deflt), QVMCINIT_OK);
                EXPECT_EQ(value, deflt);
                EXPECT_EQ(current, deflt);
            } else if (a->type == qvs::Type::F64) {
                double value = 0, current = 0, deflt = 1;
                ASSERT_EQ(s.get_f64(1, resource, a->number, &value), QVMCINIT_OK);
                ASSERT_EQ(s.query_f64(1, resource, QUERY_CURRENT, a->number, &current), QVMCINIT_OK);
                ASSERT_EQ(s.query_f64(1, resource, QUERY_DEFAULT, a->number, &deflt), QVMCINIT_OK);
                EXPECT_EQ(value, deflt);
                EXPECT_EQ(current, deflt);
            } else {
                std::uint32_t items[32], count = 99, deflt_items[32], deflt_count = 98;
                ASSERT_EQ(s.get_u32_array(1, resource, a->number, 32, items, &count), QVMCINIT_OK);
                ASSERT_EQ(s.query_u32_array(1, resource, a->number, QUERY_DEFAULT, 32, deflt_items, &deflt_count),
                          QVMCINIT_OK);
                EXPECT_EQ(std::vector<std::uint32_t>(items, items + count),
                          std::vector<std::uint32_t>(deflt_items, deflt_items + deflt_count));
            }
        }
        // Nothing was damaged beyond the values: the database stays where it is.
        EXPECT_FALSE(fs::exists(db + ".damaged"));
    }
}

// A row another program wrote for a double that holds no number, or a number just outside
// the limits, counts as unset: axis 1's loop update period (limits 0 to 16, default 3) reads
// as its default. A number within rounding of a limit reads as that limit, and an integer
// as the number it is.
TEST_F(StoreDamage, AStoredDoubleThatIsNoNumberOrJustOutsideItsLimitsReadsAsTheDefault) {
    struct Case {
        const char* stored;  // the SQL value of the row's number column
        double read;
    };
    const Case cases[] = {
        {"'abc'", 3},        {"'NaN'", 3},          {"'5'", 3},           {"X'0102'", 3},
        {"16.08", 3},        {"-0.005", 3},         {"16.000001", 3},     {"16.000000000001", 16},
        {"-0.000000000001", 0}, {"5", 5},           {"12.5", 12.5},
    };
    DamageDir dir;
    const std::string db = dir.file("numbers.db");
    {
        Store s({db});
        std::uint32_t axes = 0;
        ASSERT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &axes), QVMCINIT_OK);  // records board 1
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        run_sql(db, std::string("INSERT OR REPLACE INTO settings(board, set_name, resource, attribute, kind, number)"
                                " VALUES(1, '', 1, ") +
                        std::to_string(SETTING_LOOP_UPDATE_PERIOD) + ", 1, " + c.stored + ")");
        Store s({db});
        double value = -1, current = -1;
        ASSERT_EQ(s.get_f64(1, 1, SETTING_LOOP_UPDATE_PERIOD, &value), QVMCINIT_OK);
        ASSERT_EQ(s.query_f64(1, 1, QUERY_CURRENT, SETTING_LOOP_UPDATE_PERIOD, &current), QVMCINIT_OK);
        EXPECT_EQ(value, c.read);
        EXPECT_EQ(current, c.read);
    }
}

// A value at a limit in a unit the store converts (velocity in rpm) is saved and read back as
// that limit, not dropped for missing it by the conversion's rounding.
TEST_F(StoreDamage, AValueAtAConvertedLimitSurvivesASaveAndAReload) {
    DamageDir dir;
    const std::string db = dir.file("rpm.db");
    Store s({db});
    ASSERT_EQ(s.set_u32(1, 1, SETTING_VELOCITY_UNITS, 0), QVMCINIT_OK);  // rpm
    ASSERT_EQ(s.set_f64(1, 1, SETTING_COUNTS_PER_REV, 7), QVMCINIT_OK);
    for (std::uint32_t selector : {QUERY_MAXIMUM, QUERY_MINIMUM}) {
        double limit = 0;
        ASSERT_EQ(s.query_f64(1, 1, selector, SETTING_VELOCITY, &limit), QVMCINIT_OK);
        ASSERT_EQ(s.set_f64(1, 1, SETTING_VELOCITY, limit), QVMCINIT_OK);
        ASSERT_EQ(s.save(1), QVMCINIT_OK);
        s.release();
        double read = 0;
        ASSERT_EQ(s.get_f64(1, 1, SETTING_VELOCITY, &read), QVMCINIT_OK);
        EXPECT_EQ(read, limit) << selector;
    }
}

struct DamageCase {
    const char* name;
    // Turns a sound database holding board 1's saved gain into the damaged one.
    void (*damage)(const std::string& path);
};

const DamageCase kDamages[] = {
    {"garbage",
     [](const std::string& p) {
         std::string bytes(3000, '\x5A');
         bytes.append("not a database");
         write_bytes(p, bytes);
     }},
    {"truncated",
     [](const std::string& p) {
         const std::string whole = read_bytes(p);
         write_bytes(p, whole.substr(0, whole.size() / 2 + 100));
     }},
    {"truncated within its header",
     [](const std::string& p) { write_bytes(p, read_bytes(p).substr(0, 60)); }},
    {"board with nine axes", [](const std::string& p) { run_sql(p, "UPDATE boards SET axes=9 WHERE board=1"); }},
    {"board of an unknown type", [](const std::string& p) { run_sql(p, "UPDATE boards SET type_code=9999"); }},
    {"board type against its family",
     [](const std::string& p) { run_sql(p, "UPDATE boards SET settings_type=5 WHERE board=1"); }},
    {"board number outside 1 to 32",
     [](const std::string& p) { run_sql(p, "INSERT INTO boards SELECT 40, type_code, settings_type, axes, io_lines,"
                                           " adcs, encoders, dacs, steppers, pwms, star_trigger FROM boards"); }},
    {"board counts that are not numbers", [](const std::string& p) { run_sql(p, "UPDATE boards SET axes='four'"); }},
    {"tables of another shape",
     [](const std::string& p) { run_sql(p, "DROP TABLE sets; CREATE TABLE sets(something, other, more)"); }},
};

class DamagedDatabases : public StoreDamage, public ::testing::WithParamInterface<DamageCase> {};

// The store keeps the damaged file whole under another name, starts a new database with the
// default settings, and says so once, on standard error and through its notice.
TEST_P(DamagedDatabases, AreSetAsideAndTheDefaultsUsed) {
    DamageDir dir;
    const std::string db = dir.file("settings.sqlite3");
    {
        Store s({db});
        ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 55), QVMCINIT_OK);
        ASSERT_EQ(s.save(1), QVMCINIT_OK);
    }
    GetParam().damage(db);
    const std::string damaged = read_bytes(db);

    ::testing::internal::CaptureStderr();
    Store s({db});
    std::uint32_t axes = 0;
    EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &axes), QVMCINIT_OK);
    EXPECT_EQ(axes, 4u);
    double kp = 0;
    EXPECT_EQ(s.get_f64(1, 1, SETTING_KP, &kp), QVMCINIT_OK);
    EXPECT_EQ(kp, 30.0);
    EXPECT_EQ(s.set_f64(1, 1, SETTING_KP, 44), QVMCINIT_OK);
    EXPECT_EQ(s.save(1), QVMCINIT_OK);
    s.release();
    EXPECT_EQ(s.get_f64(1, 1, SETTING_KP, &kp), QVMCINIT_OK);
    EXPECT_EQ(kp, 44.0);
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_bytes(db + ".damaged"), damaged);
    char notice[1024];
    std::uint32_t size = sizeof notice;
    ASSERT_EQ(s.get_notice(notice, &size), QVMCINIT_OK);
    const std::string text = notice;
    EXPECT_NE(text.find(db + ".damaged"), std::string::npos) << text;
    EXPECT_NE(text.find("default settings"), std::string::npos) << text;
    EXPECT_EQ(said, "QVMCInit: " + text + "\n");

    // The next program finds the new database sound and has nothing to say.
    ::testing::internal::CaptureStderr();
    Store next({db});
    EXPECT_EQ(next.get_f64(1, 1, SETTING_KP, &kp), QVMCINIT_OK);
    EXPECT_EQ(kp, 44.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    size = sizeof notice;
    ASSERT_EQ(next.get_notice(notice, &size), QVMCINIT_OK);
    EXPECT_STREQ(notice, "");
    EXPECT_EQ(size, 1u);
}

INSTANTIATE_TEST_SUITE_P(StoreDamage, DamagedDatabases, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// A name already taken by an earlier damaged file is kept too: the next one takes the next
// free name.
TEST_F(StoreDamage, EachDamagedFileKeepsANameOfItsOwn) {
    DamageDir dir;
    const std::string db = dir.file("settings.sqlite3");
    write_bytes(db + ".damaged", "an earlier one");
    write_bytes(db, std::string(2048, '\x01'));
    ::testing::internal::CaptureStderr();
    {
        Store s({db});
        std::uint32_t axes = 0;
        EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &axes), QVMCINIT_OK);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_bytes(db + ".damaged"), "an earlier one");
    EXPECT_EQ(read_bytes(db + ".damaged-1"), std::string(2048, '\x01'));
    EXPECT_TRUE(fs::exists(db));
}

// What the store has to say about a database it cannot use is said once, however often the
// program asks again: a damaged file that cannot be set aside (every name for it taken), and
// a database with no room to be made.
TEST_F(StoreDamage, WhatTheStoreSaysOfADatabaseItCannotUseIsSaidOnce) {
    struct Case {
        const char* name;
        void (*prepare)(const std::string& db);
        std::int32_t status;
        const char* said;
    };
    const Case cases[] = {
        {"damaged and every name taken",
         [](const std::string& db) {
             write_bytes(db, std::string(2048, '\x01'));
             for (int n = 0; n < 1000; ++n) write_bytes(db + ".damaged" + (n ? "-" + std::to_string(n) : ""), "");
         },
         QVMCINIT_E_DATABASE, "could not be set aside"},
        {"no room to make it", [](const std::string&) { testsupport::FullDisk::set_full(true); }, QVMCINIT_E_FULL,
         "there is no room to write the settings"},
    };
    testsupport::FullDisk::install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamageDir dir;
        const std::string db = dir.file("settings.sqlite3");
        c.prepare(db);
        ::testing::internal::CaptureStderr();
        {
            Store s({db});
            for (int read = 0; read < 3; ++read) {
                std::uint32_t axes = 0;
                EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &axes), c.status);
            }
            char notice[1024];
            std::uint32_t size = sizeof notice;
            ASSERT_EQ(s.get_notice(notice, &size), QVMCINIT_OK);
            EXPECT_NE(std::string(notice).find(c.said), std::string::npos) << notice;
        }
        testsupport::FullDisk::set_full(false);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("QVMCInit:"), said.rfind("QVMCInit:")) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// A settings file, or its journal, that is no regular file (a named pipe, on which SQLite
// would wait for ever, a directory, a socket) is never opened: every call answers at once
// that the database cannot be used, the store says once, in words of its own, what the file
// is, and leaves it as it is. Once it is gone, the same store reads the database again.
TEST_F(StoreDamage, AFileThatIsNoRegularFileIsRefusedAtOnceAndLeftAsItIs) {
    struct Case {
        const char* name;
        const char* suffix;  // of the file made: the database's own name, or its journal's
        bool database;       // a database with Kp 55 saved before
        bool (*make)(const std::string& path);
        fs::file_type type;
        const char* said;
    };
    const auto fifo = [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; };
    const auto directory = [](const std::string& p) { return fs::create_directory(p); };
    const auto socket = [](const std::string& p) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || p.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    const Case cases[] = {
        {"a named pipe", "", false, fifo, fs::file_type::fifo, "is a named pipe (FIFO)"},
        {"a directory", "", false, directory, fs::file_type::directory, "is a directory"},
        {"a socket", "", false, socket, fs::file_type::socket, "is a socket"},
        {"a named pipe as the journal", "-journal", true, fifo, fs::file_type::fifo, "is a named pipe (FIFO)"},
        {"a named pipe as the write-ahead log", "-wal", true, fifo, fs::file_type::fifo, "is a named pipe (FIFO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamageDir dir;
        const std::string db = dir.file("settings.sqlite3");
        if (c.database) {
            Store first({db});
            ASSERT_EQ(first.set_f64(1, 1, SETTING_KP, 55), QVMCINIT_OK);
            ASSERT_EQ(first.save(1), QVMCINIT_OK);
        }
        const std::string odd = db + c.suffix;
        ASSERT_TRUE(c.make(odd));
        ::testing::internal::CaptureStderr();
        std::string notice;
        {
            Store s({db});
            for (int call = 0; call < 3; ++call) {
                std::uint32_t axes = 0;
                EXPECT_EQ(s.get_u32(1, 0, SETTING_NUM_AXES, &axes), QVMCINIT_E_DATABASE);
            }
            EXPECT_EQ(s.set_f64(1, 1, SETTING_KP, 66), QVMCINIT_E_DATABASE);
            EXPECT_EQ(s.save(1), QVMCINIT_E_DATABASE);
            char text[1024];
            std::uint32_t size = sizeof text;
            ASSERT_EQ(s.get_notice(text, &size), QVMCINIT_OK);
            notice = text;
            EXPECT_NE(notice.find(odd + " " + c.said), std::string::npos) << notice;
            EXPECT_EQ(fs::symlink_status(odd).type(), c.type) << "left as it is";
            EXPECT_FALSE(fs::exists(odd + ".damaged"));

            // Gone: the store reads the database, or makes one.
            fs::remove(odd);
            double kp = 0;
            EXPECT_EQ(s.get_f64(1, 1, SETTING_KP, &kp), QVMCINIT_OK);
            EXPECT_EQ(kp, c.database ? 55.0 : 30.0);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QVMCInit: " + notice + "\n") << "said once";
    }
}

// A journal put at the database's name while the store has the database open is found before
// the next transaction: a named pipe (SQLite would wait on it for ever, holding the store), a
// directory, or a symbolic link (SQLite would write through it and delete the link) refuses the
// save and a refresh at once, is said once and left in place; once it is gone, the same store
// saves.
TEST_F(StoreDamage, AJournalPutThereWhileTheDatabaseIsOpenIsRefusedAtTheNextTransaction) {
    struct Case {
        const char* name;
        const char* suffix;
        bool (*make)(const std::string& path);
        fs::file_type type;
        const char* said;
    };
    const auto fifo = [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; };
    const auto directory = [](const std::string& p) { return fs::create_directory(p); };
    const auto dangling = [](const std::string& p) { return ::symlink((p + ".nowhere").c_str(), p.c_str()) == 0; };
    const auto link = [](const std::string& p) {
        std::ofstream(p + ".elsewhere") << "";
        return ::symlink((p + ".elsewhere").c_str(), p.c_str()) == 0;
    };
    const Case cases[] = {
        {"a named pipe", "-journal", fifo, fs::file_type::fifo, "is a named pipe (FIFO)"},
        {"a named pipe as the write-ahead log", "-wal", fifo, fs::file_type::fifo, "is a named pipe (FIFO)"},
        {"a directory", "-journal", directory, fs::file_type::directory, "is a directory"},
        {"a dangling link", "-journal", dangling, fs::file_type::symlink, "is a symbolic link to "},
        {"a link to a file", "-journal", link, fs::file_type::symlink, "is a symbolic link to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamageDir dir;
        const std::string db = dir.file("settings.sqlite3");
        const std::string odd = db + c.suffix;
        ::testing::internal::CaptureStderr();
        std::string notice;
        {
            Store s({db});
            ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 55), QVMCINIT_OK);
            ASSERT_EQ(s.save(1), QVMCINIT_OK);
            ASSERT_TRUE(c.make(odd));
            ASSERT_EQ(s.set_f64(1, 1, SETTING_KP, 66), QVMCINIT_OK) << "a write waits for the save";
            EXPECT_EQ(s.save(1), QVMCINIT_E_DATABASE);
            EXPECT_EQ(s.refresh(1), QVMCINIT_E_DATABASE);
            EXPECT_EQ(s.save(1), QVMCINIT_E_DATABASE);
            char text[1024];
            std::uint32_t size = sizeof text;
            ASSERT_EQ(s.get_notice(text, &size), QVMCINIT_OK);
            notice = text;
            EXPECT_NE(notice.find(odd + " " + c.said), std::string::npos) << notice;
            EXPECT_EQ(fs::symlink_status(odd).type(), c.type) << "left as it is";
            EXPECT_FALSE(fs::exists(odd + ".nowhere")) << "nothing written through the link";

            fs::remove(odd);
            EXPECT_EQ(s.save(1), QVMCINIT_OK);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QVMCInit: " + notice + "\n") << "said once";
        Store fresh({db});
        double kp = 0;
        EXPECT_EQ(fresh.get_f64(1, 1, SETTING_KP, &kp), QVMCINIT_OK);
        EXPECT_EQ(kp, 66.0);
    }
}

}  // namespace
