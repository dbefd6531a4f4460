#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "core/clock.h"
#include "qvmcinit.h"
#include "win32/registry.h"

namespace qvs {
namespace {

constexpr std::int32_t kFirstBoard = QVMCINIT_FIRST_BOARD;
constexpr std::int32_t kLastBoard = QVMCINIT_LAST_BOARD;
// A board nobody has provisioned: board 1 is a PCI-H594 with four servo axes.
constexpr std::int32_t kDefaultBoard = 1;
constexpr std::uint32_t kDefaultBoardType = 28;

// Conversions of unit-dependent values from their base unit.
constexpr double kVoltsToBinary = 3276.8;   // DAC counts per volt
constexpr double kPercentToBinary = 2.55;   // 8-bit duty cycle per percent

// Value kinds as stored in the database.
constexpr std::int64_t kKindU32 = 0;
constexpr std::int64_t kKindF64 = 1;
constexpr std::int64_t kKindArray = 2;

// Where the board driver publishes the type code of board N, as value "BoardType<N>".
const char* const kDriverKey = "SYSTEM\\CurrentControlSet\\Services\\QuoMotion\\PlugInClass";
constexpr std::uint32_t kBoardTypeUnknown = 2989;

// The type code the driver published for a board; nothing when there is none.
std::optional<std::uint32_t> published_type(std::int32_t board) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    std::string name = "BoardType" + std::to_string(board);
    DWORD type = 0, value = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value || value == kBoardTypeUnknown)
        return std::nullopt;
    return value;
}

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS boards("
    " board INTEGER PRIMARY KEY, type_code INTEGER NOT NULL, settings_type INTEGER NOT NULL,"
    " axes INTEGER NOT NULL, io_lines INTEGER NOT NULL, adcs INTEGER NOT NULL, encoders INTEGER NOT NULL,"
    " dacs INTEGER NOT NULL, steppers INTEGER NOT NULL, pwms INTEGER NOT NULL, star_trigger INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sets(board INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY(board, name));"
    "CREATE TABLE IF NOT EXISTS settings("
    " board INTEGER NOT NULL, set_name TEXT NOT NULL, resource INTEGER NOT NULL, attribute INTEGER NOT NULL,"
    " kind INTEGER NOT NULL, number, items BLOB,"
    " PRIMARY KEY(board, set_name, resource, attribute)) WITHOUT ROWID;";

bool is_stepper_board(std::uint8_t settings_type) {
    return settings_type == kStepperH584 || settings_type == kOlderStepper || settings_type == kStepperH58x;
}

// Measured with a bound: a name without a terminator is never read past its 64th byte.
bool valid_set_name(const char* name) {
    std::size_t n = ::strnlen(name, QVMCINIT_MAX_SET_NAME + 1);
    if (n > QVMCINIT_MAX_SET_NAME) return false;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Facts the store can serve: a type code it knows, of that code's board family, and resource
// counts it can address.
bool valid_facts(const BoardFacts& f) {
    auto family = facts_for_type(f.type_code);
    return family && family->settings_type == f.settings_type && f.axes <= kMaxPerKind && f.adcs <= kMaxPerKind &&
           f.encoders <= kMaxPerKind && f.dacs <= kMaxPerKind && f.steppers <= kMaxPerKind &&
           f.pwms <= kMaxPerKind && f.io_lines <= 8 * kMaxPerKind && f.io_lines % 8 == 0 && f.star_trigger <= 1;
}

// Copies a text into a caller's buffer of *size bytes, cut and terminated; *size becomes the
// room the whole text needs.
Status copy_text(const std::string& value, char* text, std::uint32_t* size) {
    std::uint32_t capacity = *size;
    *size = static_cast<std::uint32_t>(value.size() + 1);
    if (capacity == 0) return QVMCINIT_E_CAPACITY;
    std::size_t n = std::min<std::size_t>(value.size(), capacity - 1);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
    return n < value.size() ? QVMCINIT_E_CAPACITY : QVMCINIT_OK;
}

std::string format_double(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// A read transaction: one consistent snapshot of the database for a group of reads.
class ReadTransaction {
public:
    explicit ReadTransaction(Database& db) : db_(db) { rc_ = db_.exec("BEGIN"); }
    ~ReadTransaction() {
        if (rc_ == SQLITE_OK) db_.exec("COMMIT");
    }
    int rc() const { return rc_; }

private:
    Database& db_;
    int rc_;
};

}  // namespace

double Store::UnitView::present(double base) const {
    if (factor == 1.0) return base;
    // Twelve significant digits: a value converted there and back reads as it was written.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.12g", base * factor);
    double v = std::strtod(buf, nullptr);
    if (clamp) v = std::clamp(v, floor, ceiling);
    return v;
}

Store::Store(Config config) : config_(std::move(config)) {}

Store::~Store() = default;

namespace {

bool is_damage(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// A database of the store's own file on disk, which can be set aside when damaged; ":memory:"
// and SQLite URIs are the caller's to manage.
bool is_plain_file(const std::string& path) { return path != ":memory:" && path.rfind("file:", 0) != 0; }

// Holds an exclusive lock on the database's directory while this process opens, checks and
// perhaps sets aside its database: two processes never both set aside one damaged file, nor one
// the new database the other has just made in its place.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& path) {
        auto dir = std::filesystem::path(path).parent_path();
        fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_ = -1;
};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// What the file at `path` (or the file a link there names) is when it is there and no
// regular file: "a named pipe (FIFO)", "a directory" ...; empty for a regular file or none.
std::string irregular_kind(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    if (S_ISFIFO(st.st_mode)) return "a named pipe (FIFO)";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    return "no regular file";
}

// Renames a damaged database to the first free name of the form PATH.damaged, PATH.damaged-1
// ...; nothing is deleted. (A journal left beside it is SQLite's to roll back or drop when it
// opens the file.) The new name, or empty when the file could not be renamed.
std::string set_aside(const std::string& path) {
    for (int n = 0; n < 1000; ++n) {
        std::string to = path + ".damaged" + (n ? "-" + std::to_string(n) : "");
        if (exists(to)) continue;
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        // A file system without renaming that never replaces: a second link, then the first
        // one goes; the link fails rather than replace an existing name.
        if (errno == EINVAL && ::link(path.c_str(), to.c_str()) == 0) {
            ::unlink(path.c_str());
            return to;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

// Why the database at `path` may not be read: the file there, or its directory, that this
// process has no permission to read or search; empty when it may be read (or is not there).
std::string unreadable(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    const std::string dir = parent.empty() ? "." : parent.string();
    const auto denied = [](const std::string& p, int mode) {
        return ::faccessat(AT_FDCWD, p.c_str(), mode, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
    };
    if (denied(dir, X_OK)) return "permission to open the directory " + dir + " is denied";
    if (denied(path, R_OK)) return "permission to read the file " + path + " is denied";
    return {};
}

// Why the database at `path` cannot be made or written for want of write access (its
// directory, the file itself, or their file system read-only); empty when both may be written.
std::string unwritable(const std::string& path) {
    const auto parent = std::filesystem::path(path).parent_path();
    const std::string dir = parent.empty() ? "." : parent.string();
    // The error of a write access refused for want of rights, else 0.
    const auto refused = [](const std::string& p) {
        if (::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0) return 0;
        return errno == EACCES || errno == EPERM || errno == EROFS ? errno : 0;
    };
    if (const int e = refused(dir))
        return e == EROFS ? path + " is on a read-only file system" : "the directory " + dir + " is read-only";
    if (exists(path)) {
        if (const int e = refused(path))
            return e == EROFS ? path + " is on a read-only file system" : "the file " + path + " is read-only";
    }
    return {};
}

}  // namespace

Status Store::sqlite_status(int rc) {
    rc &= 0xFF;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return QVMCINIT_E_BUSY;
    if (rc == SQLITE_FULL) return QVMCINIT_E_FULL;
    // A file that SQLite could not make, open for writing or write: read-only, when the file
    // or its directory may not be written.
    if ((rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM || rc == SQLITE_IOERR) &&
        is_plain_file(config_.path)) {
        // One that may not even be read is said so, under the same status.
        if (const std::string why = unreadable(config_.path); !why.empty()) {
            say_once("the settings cannot be read: " + why);
            return QVMCINIT_E_NOT_WRITABLE;
        }
        const std::string why = unwritable(config_.path);
        if (!why.empty()) {
            say_once("the settings cannot be written: " + why);
            return QVMCINIT_E_NOT_WRITABLE;
        }
    }
    return QVMCINIT_E_DATABASE;
}

int Store::check_database(std::string& reason) {
    sqlite3* db = db_.handle();
    // Every page and record of the file, within what a quick check looks at.
    sqlite3_stmt* q = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &q, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(q);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            rc = text && std::strcmp(text, "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
            if (rc != SQLITE_OK) reason = text ? text : "its integrity check failed";
        }
    }
    sqlite3_finalize(q);
    if (rc != SQLITE_OK) {
        if (reason.empty()) reason = sqlite3_errstr(rc);
        return rc;
    }
    // Tables of the store's own shape: a table of the same name and other columns is not ours.
    for (const char* sql : {"SELECT board, type_code, settings_type, axes, io_lines, adcs, encoders, dacs, steppers,"
                            " pwms, star_trigger FROM boards LIMIT 0",
                            "SELECT board, name FROM sets LIMIT 0",
                            "SELECT board, set_name, resource, attribute, kind, number, items FROM settings LIMIT 0"}) {
        rc = sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
        sqlite3_finalize(q);
        if (rc == SQLITE_ERROR) {
            reason = "its tables are not the settings store's";
            return SQLITE_CORRUPT;
        }
        if (rc != SQLITE_OK) {
            reason = sqlite3_errstr(rc);
            return rc;
        }
    }
    // Every board recorded is one the store can serve.
    Statement boards(db, "SELECT board, type_code, settings_type, axes, io_lines, adcs, encoders, dacs, steppers,"
                         " pwms, star_trigger FROM boards");
    if (!boards.ok()) return SQLITE_ERROR;
    while ((rc = boards.step()) == SQLITE_ROW) {
        std::int64_t cols[11];
        bool numbers = true;
        for (int i = 0; i < 11; ++i) {
            numbers = numbers && boards.column_is_integer(i);
            cols[i] = boards.column_int(i);
        }
        auto fits = [](std::int64_t v) { return v >= 0 && v <= 0xFFFF; };
        bool valid = numbers && cols[0] >= kFirstBoard && cols[0] <= kLastBoard;
        for (int i = 1; i < 11; ++i) valid = valid && fits(cols[i]);
        BoardFacts f;
        if (valid) {
            f = {static_cast<std::uint32_t>(cols[1]), static_cast<std::uint8_t>(std::min<std::int64_t>(cols[2], 255)),
                 static_cast<std::uint32_t>(cols[3]), static_cast<std::uint32_t>(cols[4]),
                 static_cast<std::uint32_t>(cols[5]), static_cast<std::uint32_t>(cols[6]),
                 static_cast<std::uint32_t>(cols[7]), static_cast<std::uint32_t>(cols[8]),
                 static_cast<std::uint32_t>(cols[9]), static_cast<std::uint32_t>(cols[10])};
            valid = valid_facts(f);
        }
        if (!valid) {
            reason = "a board's recorded type or resources are invalid";
            return SQLITE_CORRUPT;
        }
    }
    if (rc != SQLITE_DONE) {
        reason = sqlite3_errstr(rc);
        return rc;
    }
    return SQLITE_OK;
}

int Store::open_database() {
    const std::uint64_t limit_us = static_cast<std::uint64_t>(config_.busy_limit_ms) * 1000;
    int rc = db_.open(config_.path, [this, limit_us](int count) {
        std::uint64_t now = plat::Clock::now();
        if (count == 0) busy_started_ = now;
        if (now - busy_started_ >= limit_us) return false;
        plat::Clock::sleep(1000);
        return true;
    });
    if (rc == SQLITE_OK) rc = db_.exec("PRAGMA synchronous=FULL");
    if (rc == SQLITE_OK) rc = db_.exec(kSchema);
    std::string reason;
    if (rc == SQLITE_OK) {
        rc = check_database(reason);
    } else if (db_.is_open()) {
        reason = sqlite3_errstr(rc);
    }
    if (rc != SQLITE_OK) {
        db_.close();
        if (is_damage(rc)) damage_reason_ = reason.empty() ? sqlite3_errstr(rc) : reason;
    }
    return rc;
}

Status Store::ensure_open() {
    if (db_.is_open()) return QVMCINIT_OK;
    opened_ = {};
    const Status st = open_file();
    struct stat now;
    if (st == QVMCINIT_OK && is_plain_file(config_.path) && ::stat(config_.path.c_str(), &now) == 0)
        opened_ = {true, static_cast<std::uint64_t>(now.st_dev), static_cast<std::uint64_t>(now.st_ino)};
    return st;
}

bool Store::file_moved() const {
    if (!db_.is_open() || !opened_.known) return false;
    struct stat now;
    // Gone from the path (deleted, moved away); another failure to look leaves it as it is.
    if (::stat(config_.path.c_str(), &now) != 0) return errno == ENOENT || errno == ENOTDIR;
    return static_cast<std::uint64_t>(now.st_dev) != opened_.device ||
           static_cast<std::uint64_t>(now.st_ino) != opened_.inode;
}

void Store::follow_file() {
    // Nothing runs on the old file between calls: closing it leaves no transaction or journal
    // of this process behind, and SQLite itself refuses to write a file moved from its path.
    if (file_moved()) close_file();
}

void Store::close_file() {
    db_.close();
    opened_ = {};
    for (auto& [board, state] : boards_) state.stale = true;
}

Status Store::open_file() {
    if (config_.path.empty()) return QVMCINIT_E_DATABASE;
    if (!is_plain_file(config_.path)) {
        int rc = open_database();
        return rc == SQLITE_OK ? QVMCINIT_OK : sqlite_status(rc);
    }
    // A database that is no regular file is never opened (SQLite would wait for ever on a
    // named pipe, or fail oddly and delete it): it is left as it is, and no settings are read
    // or saved until it is gone. So are the journals SQLite opens by its name.
    if (const std::string kind = irregular_kind(config_.path); !kind.empty()) {
        say_once("the settings database " + config_.path + " is " + kind +
                 ", not a regular file: it is left as it is, and no settings can be read or saved until it is removed");
        return QVMCINIT_E_DATABASE;
    }
    if (Status st = check_journals()) return st;
    std::error_code ec;
    auto dir = std::filesystem::path(config_.path).parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    DirectoryLock lock(config_.path);
    int rc = open_new_or_existing();
    if (!is_damage(rc)) {
        if (rc == SQLITE_FULL)
            say_once("there is no room to write the settings: the file system of " + config_.path + " is full");
        return rc == SQLITE_OK ? QVMCINIT_OK : sqlite_status(rc);
    }

    // A damaged database is kept under another name and the store starts a new one, with the
    // default settings; the user is told once.
    const std::string reason = damage_reason_;
    const std::string kept = set_aside(config_.path);
    if (kept.empty()) {
        say_once("the settings database " + config_.path + " is damaged (" + reason +
                 ") and could not be set aside: " + std::strerror(errno));
        return QVMCINIT_E_DATABASE;
    }
    const std::string damaged =
        "the settings database " + config_.path + " was damaged (" + reason + "); it was kept as " + kept;
    rc = open_new_or_existing();
    if (rc == SQLITE_OK)
        say_once(damaged + " and the default settings are used");
    else if (rc == SQLITE_FULL)
        say_once(damaged + ", and there is no room to write new settings: its file system is full");
    else
        say_once(damaged + ", and a new database could not be made (" + sqlite3_errstr(rc) + ")");
    return rc == SQLITE_OK ? QVMCINIT_OK : sqlite_status(rc);
}

Status Store::check_journals() {
    if (!is_plain_file(config_.path)) return QVMCINIT_OK;
    for (const char* suffix : {"-journal", "-wal"}) {
        const std::string file = config_.path + suffix;
        const std::string what = "the journal of the settings database, " + file;
        const std::string until = ": it is left as it is, and no settings can be read or saved until it is removed";
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            say_once(what + " cannot be looked at (" + std::strerror(errno) + ")");
            return QVMCINIT_E_DATABASE;
        }
        // SQLite would write through a link, and delete the link in place of a journal.
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(file, ec);
            say_once(what + " is a symbolic link" + (ec ? std::string() : " to " + target.string()) +
                     ", not a regular file" + until);
            return QVMCINIT_E_DATABASE;
        }
        if (const std::string kind = irregular_kind(file); !kind.empty()) {
            say_once(what + " is " + kind + ", not a regular file" + until);
            return QVMCINIT_E_DATABASE;
        }
        // A journal SQLite may not read or write fails the transaction that finds it.
        for (const auto& [mode, verb] : {std::pair{R_OK, "read"}, std::pair{W_OK, "write"}}) {
            if (::faccessat(AT_FDCWD, file.c_str(), mode, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM)) {
                say_once("permission to " + std::string(verb) + " " + what +
                         " is denied: no settings can be read or saved until it may be or it is removed");
                return QVMCINIT_E_DATABASE;
            }
        }
    }
    return QVMCINIT_OK;
}

int Store::open_new_or_existing() {
    struct stat before;
    const bool held = ::lstat(config_.path.c_str(), &before) == 0 && before.st_size > 0;
    const int rc = open_database();
    if (rc != SQLITE_OK && !held) {
        // A file that held nothing before, or that this store began to make, is no database:
        // no empty or half-made file (nor its journal) is left to be found later.
        ::unlink(config_.path.c_str());
        ::unlink((config_.path + "-journal").c_str());
    }
    return rc;
}


void Store::say_once(const std::string& text) {
    if (!notice_.empty()) return;
    notice_ = text;
    std::fprintf(stderr, "QVMCInit: %s\n", text.c_str());
}

Status Store::get_notice(char* text, std::uint32_t* size) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!text || !size) return QVMCINIT_E_POINTER;
    return copy_text(notice_, text, size);
}

namespace {

// How far a stored double may lie outside its limits and still count as at the limit: what
// converting a value at a limit to another unit and back can add.
constexpr double kLimitSlack = 1e-9;

// A stored double held to its limits: the value, pulled onto a limit it misses by rounding
// only; nothing when it lies outside them.
std::optional<double> within(double v, const Limits& l) {
    if (!std::isfinite(v)) return std::nullopt;
    const double slack_low = kLimitSlack * std::max(1.0, std::fabs(l.minimum));
    const double slack_high = kLimitSlack * std::max(1.0, std::fabs(l.maximum));
    if (v < l.minimum - slack_low || v > l.maximum + slack_high) return std::nullopt;
    return std::clamp(v, l.minimum, l.maximum);
}

}  // namespace

Status Store::load_values(std::int32_t board, const std::string& set, std::uint8_t settings_type, Values& into) {
    into.clear();
    Statement q(db_.handle(),
                "SELECT resource, attribute, kind, number, items FROM settings WHERE board=?1 AND set_name=?2");
    if (!q.ok()) return QVMCINIT_E_DATABASE;
    q.bind(1, static_cast<std::int64_t>(board));
    q.bind(2, set);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        std::int64_t resource = q.column_int(0), attribute = q.column_int(1), kind = q.column_int(2);
        const Attribute* a = attribute >= 0 && attribute <= 0xFFFF ? find_attribute(static_cast<std::uint32_t>(attribute)) : nullptr;
        if (!a || resource < 0 || resource > kMaxPerKind || !applies_to(*a, settings_type)) continue;
        // A row that does not fit the catalogue (written by something else), or a value outside
        // the attribute's limits on this board, counts as unset: the default is read instead.
        const Limits l = limits_on(*a, settings_type);
        Key k = key(static_cast<std::uint32_t>(resource), a->number);
        if (kind == kKindU32 && a->type == Type::U32 && q.column_is_integer(3)) {
            std::int64_t v = q.column_int(3);
            if (v >= 0 && v <= 0xFFFFFFFFll && static_cast<double>(v) >= l.minimum && static_cast<double>(v) <= l.maximum)
                into[k] = static_cast<std::uint32_t>(v);
        } else if (kind == kKindF64 && a->type == Type::F64 && q.column_is_number(3)) {
            if (auto v = within(q.column_double(3), l)) into[k] = *v;
        } else if (kind == kKindArray && a->type == Type::Array && a->view == 0) {
            auto items = q.column_blob(4);
            bool valid = items.size() <= a->length;
            for (std::uint32_t v : items) valid = valid && v >= l.minimum && v <= l.maximum;
            if (valid) into[k] = std::move(items);
        }
    }
    return rc == SQLITE_DONE ? QVMCINIT_OK : sqlite_status(rc);
}

int Store::write_facts(std::int32_t board, const BoardFacts& f, bool replace) {
    Statement put(db_.handle(),
                  replace ? "INSERT OR REPLACE INTO boards(board, type_code, settings_type, axes, io_lines, adcs,"
                            " encoders, dacs, steppers, pwms, star_trigger) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)"
                          : "INSERT OR IGNORE INTO boards(board, type_code, settings_type, axes, io_lines, adcs,"
                            " encoders, dacs, steppers, pwms, star_trigger) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
    if (!put.ok()) return SQLITE_ERROR;
    const std::uint32_t cols[] = {f.type_code, f.settings_type, f.axes,  f.io_lines, f.adcs,
                                  f.encoders,  f.dacs,          f.steppers, f.pwms, f.star_trigger};
    put.bind(1, static_cast<std::int64_t>(board));
    for (int i = 0; i < 10; ++i) put.bind(i + 2, static_cast<std::int64_t>(cols[i]));
    return put.step();
}

Status Store::load_board(std::int32_t board, BoardState** out) {
    follow_file();
    auto it = boards_.find(board);
    if (it != boards_.end() && !it->second.stale) {
        *out = &it->second;
        return QVMCINIT_OK;
    }
    if (Status st = ensure_open()) return st;
    if (Status st = check_journals()) return st;

    auto read_facts = [&](BoardFacts& f) -> int {
        Statement q(db_.handle(),
                    "SELECT type_code, settings_type, axes, io_lines, adcs, encoders, dacs, steppers, pwms,"
                    " star_trigger FROM boards WHERE board=?1");
        if (!q.ok()) return SQLITE_ERROR;
        q.bind(1, static_cast<std::int64_t>(board));
        int rc = q.step();
        if (rc != SQLITE_ROW) return rc;
        auto u = [&](int i) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(q.column_int(i), 0, 0xFFFF)); };
        f.type_code = u(0);
        f.settings_type = static_cast<std::uint8_t>(std::min<std::uint32_t>(u(1), 255));
        f.axes = u(2);
        f.io_lines = u(3);
        f.adcs = u(4);
        f.encoders = u(5);
        f.dacs = u(6);
        f.steppers = u(7);
        f.pwms = u(8);
        f.star_trigger = u(9);
        return valid_facts(f) ? SQLITE_ROW : SQLITE_CORRUPT;
    };

    BoardState s;
    bool found = false;
    auto read_board = [&]() -> Status {
        ReadTransaction tx(db_);
        if (tx.rc() != SQLITE_OK) return sqlite_status(tx.rc());
        int rc = read_facts(s.facts);
        if (rc == SQLITE_DONE) return QVMCINIT_OK;
        if (rc != SQLITE_ROW) return sqlite_status(rc);
        found = true;
        return load_values(board, "", s.facts.settings_type, s.saved);
    };
    if (Status st = read_board()) return st;
    if (!found) {
        // First use of a board: its type is what the driver published; board 1 is a PCI-H594 when
        // nothing is published. Another process may record the board first; its record stands.
        std::optional<BoardFacts> facts;
        if (auto type = published_type(board)) facts = facts_for_type(*type);
        if (!facts && board == kDefaultBoard) facts = facts_for_type(kDefaultBoardType);
        if (facts) {
            int rc = write_facts(board, *facts, false);
            if (rc != SQLITE_DONE) return sqlite_status(rc);
            if (Status st = read_board()) return st;
        }
    }
    if (it != boards_.end()) {
        // Read again from the file now at the path. While the board's facts there are the
        // same, its selected settings set and unsaved writes stay; otherwise it starts afresh,
        // as a board provisioned again does.
        BoardState& old = it->second;
        if (found && old.facts == s.facts) {
            if (!old.set.empty())
                if (Status st = read_set(board, s, old.set)) return st;
            s.written = std::move(old.written);
        }
        if (!found) {
            boards_.erase(it);
            return QVMCINIT_E_NO_BOARD;
        }
        old = std::move(s);
        *out = &old;
        return QVMCINIT_OK;
    }
    if (!found) return QVMCINIT_E_NO_BOARD;
    auto [pos, inserted] = boards_.emplace(board, std::move(s));
    *out = &pos->second;
    return QVMCINIT_OK;
}

Status Store::resolve(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, Access access,
                      Target& t) {
    if (board < kFirstBoard || board > kLastBoard) return QVMCINIT_E_BOARD;
    if (Status st = load_board(board, &t.board)) return st;
    t.attr = find_attribute(attribute);
    if (!t.attr) return QVMCINIT_E_ATTRIBUTE;
    if (!applies_to(*t.attr, t.board->facts.settings_type)) return QVMCINIT_E_NOT_APPLICABLE;
    if (t.attr->scope == Scope::Board) {
        if (resource != 0) return QVMCINIT_E_RESOURCE;
    } else {
        // Limits hold for every resource of a kind, so they can be asked of any index of the kind.
        std::uint32_t last = access == Access::Limits ? kMaxPerKind : resource_count(t.board->facts, t.attr->scope);
        if (resource < 1 || resource > last) return QVMCINIT_E_RESOURCE;
    }
    t.resource = resource;
    return QVMCINIT_OK;
}

std::optional<Fault> Store::take_fault(Op op, std::int32_t board, std::uint32_t resource, std::uint32_t attribute,
                                       bool valued) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->op != op || it->value.has_value() != valued) continue;
        if (it->board != kAnyBoard && it->board != board) continue;
        if (it->resource != kAnyResource && it->resource != resource) continue;
        if (it->attribute != kAnyAttribute && it->attribute != attribute) continue;
        Fault f = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

std::optional<Status> Store::fault(Op op, std::int32_t board, std::uint32_t resource, std::uint32_t attribute) {
    if (auto f = take_fault(op, board, resource, attribute, false)) return f->code;
    return std::nullopt;
}

std::optional<InjectedValue> Store::injected(Op op, std::int32_t board, std::uint32_t resource,
                                             std::uint32_t attribute) {
    if (auto f = take_fault(op, board, resource, attribute, true)) return f->value;
    return std::nullopt;
}

void Store::record(std::string text, Status status) {
    text += "=";
    text += std::to_string(status);
    journal_.push_back(std::move(text));
}

const Store::Value* Store::stored(BoardState& s, std::uint32_t resource, std::uint32_t attribute) {
    Key k = key(resource, attribute);
    auto w = s.written.find(s.set);
    if (w != s.written.end()) {
        auto it = w->second.find(k);
        if (it != w->second.end()) return &it->second;
    }
    auto it = s.saved.find(k);
    if (it != s.saved.end()) return &it->second;
    if (!s.set_saved) {
        auto b = s.base.find(k);
        if (b != s.base.end()) return &b->second;
    }
    return nullptr;
}

Store::Value Store::default_value(BoardState& s, const Attribute& a, std::uint32_t resource) {
    const BoardFacts& f = s.facts;
    switch (a.rule) {
        case Rule::FactAxes: return f.axes;
        case Rule::FactIoLines: return f.io_lines;
        case Rule::FactAdcs: return f.adcs;
        case Rule::FactEncoders: return f.encoders;
        case Rule::FactDacs: return f.dacs;
        case Rule::FactSteppers: return f.steppers;
        case Rule::FactPwms: return f.pwms;
        case Rule::FactBoardType: return static_cast<std::uint32_t>(f.settings_type);
        case Rule::FactPorts: return f.io_lines / 8;
        case Rule::FactBitsPerPort: return std::uint32_t{8};
        case Rule::FactStarTrigger: return f.star_trigger;
        case Rule::AxisType: return std::uint32_t{is_stepper_board(f.settings_type) ? 1u : 0u};
        case Rule::PrimaryFeedback: return std::uint32_t{resource <= f.encoders ? 0x20 + resource : 0};
        case Rule::PrimaryOutput: {
            if (!is_stepper_board(f.settings_type)) return std::uint32_t{resource <= f.dacs ? 0x30 + resource : 0};
            // Stepper outputs of the H584 family are numbered from 5.
            std::uint32_t offset = f.settings_type == kStepperH584 ? 4 : 0;
            return std::uint32_t{resource + offset <= f.steppers ? 0x40 + resource + offset : 0};
        }
        case Rule::AxisName:
        case Rule::Fixed: break;
    }
    Limits l = limits_on(a, f.settings_type);
    switch (a.type) {
        case Type::U32: return static_cast<std::uint32_t>(l.deflt);
        case Type::F64: return l.deflt;
        case Type::Array: {
            std::vector<std::uint32_t> items;
            if (a.view != 0) {
                for (std::uint32_t line = 0; line < a.length; ++line)
                    items.push_back(current_u32(s, a.view + line, resource));
            }
            return items;
        }
        case Type::String: break;
    }
    return std::uint32_t{0};
}

Store::Value Store::current(BoardState& s, const Attribute& a, std::uint32_t resource) {
    if (a.type == Type::Array && a.view != 0) {
        std::vector<std::uint32_t> items;
        for (std::uint32_t line = 0; line < a.length; ++line) items.push_back(current_u32(s, a.view + line, resource));
        return items;
    }
    if (!is_fact(a)) {
        if (const Value* v = stored(s, resource, a.number)) return *v;
    }
    return default_value(s, a, resource);
}

std::uint32_t Store::current_u32(BoardState& s, std::uint32_t attribute, std::uint32_t resource) {
    const Attribute* a = find_attribute(attribute);
    Value v = current(s, *a, resource);
    const auto* u = std::get_if<std::uint32_t>(&v);
    return u ? *u : 0;
}

double Store::current_f64(BoardState& s, std::uint32_t attribute, std::uint32_t resource) {
    const Attribute* a = find_attribute(attribute);
    Value v = current(s, *a, resource);
    const auto* d = std::get_if<double>(&v);
    return d ? *d : 0.0;
}

Store::UnitView Store::unit_view(BoardState& s, const Attribute& a, std::uint32_t resource) {
    UnitView u;
    u.format = a.format;
    switch (a.unit) {
        case Unit::None: break;
        case Unit::Torque:
            if (current_u32(s, SETTING_TORQUE_UNITS, resource) == 1) {
                u.factor = kVoltsToBinary;
                u.clamp = true;
                u.floor = -32768.0;
                u.ceiling = 32767.0;
                u.format = kFormatNone;
            }
            break;
        case Unit::Duty:
            if (current_u32(s, SETTING_PWM_DUTY_CYCLE_UNITS, resource) == 1) {
                u.factor = kPercentToBinary;
                u.clamp = true;
                u.floor = 0.0;
                u.ceiling = 255.0;
                u.format = kFormatNone;
            }
            break;
        case Unit::Velocity:
        case Unit::Accel:
            if (current_u32(s, SETTING_VELOCITY_UNITS, resource) == 0) {
                // Revolutions: per minute for velocities, per second squared for accelerations.
                bool stepper = current_u32(s, SETTING_AXIS_TYPE, resource) == 1;
                double per_rev = current_f64(s, stepper ? SETTING_STEPS_PER_REV : SETTING_COUNTS_PER_REV, resource);
                if (per_rev < 1.0) per_rev = 1.0;
                u.factor = (a.unit == Unit::Velocity ? 60.0 : 1.0) / per_rev;
                u.format = kFormatEightDecimals;
            }
            break;
    }
    return u;
}

Limits Store::presented_limits(Target& t) {
    Limits l = limits_on(*t.attr, t.board->facts.settings_type);
    if (t.attr->type == Type::F64) {
        UnitView u = unit_view(*t.board, *t.attr, t.resource);
        l = {u.present(l.minimum), u.present(l.maximum), u.present(l.deflt)};
    }
    return l;
}

void Store::write(BoardState& s, std::uint32_t resource, std::uint32_t attribute, Value v) {
    s.written[s.set][key(resource, attribute)] = std::move(v);
}

// ---- the operations ----

Status Store::set_u32(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t value) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string text = "SetU32(" + std::to_string(board) + "," + std::to_string(resource) + "," +
                       std::to_string(attribute) + "," + std::to_string(value) + ")";
    auto run = [&]() -> Status {
        if (auto f = fault(Op::SetU32, board, resource, attribute)) return *f;
        Target t;
        if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
        if (t.attr->type != Type::U32) return QVMCINIT_E_TYPE;
        if (is_fact(*t.attr)) return QVMCINIT_E_READ_ONLY;
        Limits l = limits_on(*t.attr, t.board->facts.settings_type);
        if (value < l.minimum || value > l.maximum) return QVMCINIT_E_RANGE;
        write(*t.board, resource, attribute, value);
        return QVMCINIT_OK;
    };
    Status st = run();
    record(std::move(text), st);
    return st;
}

Status Store::get_u32(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t* value) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::GetU32, board, resource, attribute)) return *f;
    if (!value) return QVMCINIT_E_POINTER;
    if (auto v = injected(Op::GetU32, board, resource, attribute)) {
        if (!std::holds_alternative<std::uint32_t>(*v)) return QVMCINIT_E_TYPE;
        *value = std::get<std::uint32_t>(*v);
        return QVMCINIT_OK;
    }
    Target t;
    if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
    if (t.attr->type != Type::U32) return QVMCINIT_E_TYPE;
    *value = std::get<std::uint32_t>(current(*t.board, *t.attr, resource));
    return QVMCINIT_OK;
}

Status Store::set_f64(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, double value) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string text = "SetF64(" + std::to_string(board) + "," + std::to_string(resource) + "," +
                       std::to_string(attribute) + "," + format_double(value) + ")";
    auto run = [&]() -> Status {
        if (auto f = fault(Op::SetF64, board, resource, attribute)) return *f;
        Target t;
        if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
        if (t.attr->type != Type::F64) return QVMCINIT_E_TYPE;
        Limits l = presented_limits(t);
        if (!(value >= l.minimum && value <= l.maximum)) return QVMCINIT_E_RANGE;
        // Kept in the base unit within the base limits, which converting back may miss by rounding.
        UnitView u = unit_view(*t.board, *t.attr, resource);
        const Limits base = limits_on(*t.attr, t.board->facts.settings_type);
        write(*t.board, resource, attribute, std::clamp(value / u.factor, base.minimum, base.maximum));
        return QVMCINIT_OK;
    };
    Status st = run();
    record(std::move(text), st);
    return st;
}

Status Store::get_f64(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, double* value) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::GetF64, board, resource, attribute)) return *f;
    if (!value) return QVMCINIT_E_POINTER;
    if (auto v = injected(Op::GetF64, board, resource, attribute)) {
        if (!std::holds_alternative<double>(*v)) return QVMCINIT_E_TYPE;
        *value = std::get<double>(*v);
        return QVMCINIT_OK;
    }
    Target t;
    if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
    if (t.attr->type != Type::F64) return QVMCINIT_E_TYPE;
    UnitView u = unit_view(*t.board, *t.attr, resource);
    *value = u.present(std::get<double>(current(*t.board, *t.attr, resource)));
    return QVMCINIT_OK;
}

Status Store::query_scalar(std::int32_t board, std::uint32_t resource, std::uint32_t selector,
                           std::uint32_t attribute, Type type, double* out) {
    if (selector > QUERY_DISPLAY_FORMAT && selector != QUERY_CURRENT) return QVMCINIT_E_SELECTOR;
    Target t;
    Access access = selector == QUERY_CURRENT ? Access::Value : Access::Limits;
    if (Status st = resolve(board, resource, attribute, access, t)) return st;
    if (selector == QUERY_DISPLAY_FORMAT) {
        *out = t.attr->type == Type::F64 ? unit_view(*t.board, *t.attr, resource).format : t.attr->format;
        return QVMCINIT_OK;
    }
    if (t.attr->type != type) return QVMCINIT_E_TYPE;
    if (selector == QUERY_CURRENT) {
        Value v = current(*t.board, *t.attr, resource);
        if (type == Type::U32) {
            *out = std::get<std::uint32_t>(v);
        } else {
            *out = unit_view(*t.board, *t.attr, resource).present(std::get<double>(v));
        }
        return QVMCINIT_OK;
    }
    if (selector == QUERY_DEFAULT && type == Type::U32) {
        *out = std::get<std::uint32_t>(default_value(*t.board, *t.attr, resource));
        return QVMCINIT_OK;
    }
    if (selector == QUERY_DEFAULT) {
        UnitView u = unit_view(*t.board, *t.attr, resource);
        *out = u.present(std::get<double>(default_value(*t.board, *t.attr, resource)));
        return QVMCINIT_OK;
    }
    Limits l = presented_limits(t);
    *out = selector == QUERY_MINIMUM ? l.minimum : l.maximum;
    return QVMCINIT_OK;
}

Status Store::query_u32(std::int32_t board, std::uint32_t resource, std::uint32_t selector, std::uint32_t attribute,
                        std::uint32_t* value) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::QueryU32, board, resource, attribute)) return *f;
    if (!value) return QVMCINIT_E_POINTER;
    double v = 0;
    Status st = query_scalar(board, resource, selector, attribute, Type::U32, &v);
    if (st == QVMCINIT_OK) *value = static_cast<std::uint32_t>(v);
    return st;
}

Status Store::query_f64(std::int32_t board, std::uint32_t resource, std::uint32_t selector, std::uint32_t attribute,
                        double* value) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::QueryF64, board, resource, attribute)) return *f;
    if (!value) return QVMCINIT_E_POINTER;
    double v = 0;
    Status st = query_scalar(board, resource, selector, attribute, Type::F64, &v);
    if (st == QVMCINIT_OK) *value = v;
    return st;
}

std::int32_t Store::has_attribute(std::int32_t board, std::uint32_t resource, std::uint32_t attribute) {
    std::lock_guard<std::mutex> g(mutex_);
    if (fault(Op::HasAttribute, board, resource, attribute)) return 0;
    Target t;
    return resolve(board, resource, attribute, Access::Value, t) == QVMCINIT_OK ? 1 : 0;
}

void Store::release() {
    std::lock_guard<std::mutex> g(mutex_);
    boards_.clear();
    journal_.push_back("Release()");
}

Status Store::select_settings(std::int32_t board, const char* name) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::SelectSettings, board, kAnyResource, kAnyAttribute)) return *f;
    if (board < kFirstBoard || board > kLastBoard) return QVMCINIT_E_BOARD;
    if (name && !valid_set_name(name)) return QVMCINIT_E_NAME;
    BoardState* s = nullptr;
    if (Status st = load_board(board, &s)) return st;
    return read_set(board, *s, name ? name : "");
}

Status Store::read_set(std::int32_t board, BoardState& s, const std::string& set) {
    Values saved, base;
    bool exists = true;
    {
        ReadTransaction tx(db_);
        if (tx.rc() != SQLITE_OK) return sqlite_status(tx.rc());
        if (Status st = load_values(board, "", s.facts.settings_type, base)) return st;
        if (!set.empty()) {
            Statement q(db_.handle(), "SELECT 1 FROM sets WHERE board=?1 AND name=?2");
            if (!q.ok()) return QVMCINIT_E_DATABASE;
            q.bind(1, static_cast<std::int64_t>(board));
            q.bind(2, set);
            int rc = q.step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlite_status(rc);
            exists = rc == SQLITE_ROW;
            if (Status st = load_values(board, set, s.facts.settings_type, saved)) return st;
        }
    }
    s.set = set;
    s.set_saved = exists;
    if (set.empty()) {
        s.saved = std::move(base);
        s.base.clear();
    } else {
        s.saved = std::move(saved);
        s.base = exists ? Values{} : std::move(base);
    }
    return QVMCINIT_OK;
}

Status Store::get_string(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, char* text,
                         std::uint32_t* size) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::GetString, board, resource, attribute)) return *f;
    if (!text || !size) return QVMCINIT_E_POINTER;
    std::string value;
    if (auto v = injected(Op::GetString, board, resource, attribute)) {
        if (!std::holds_alternative<std::string>(*v)) return QVMCINIT_E_TYPE;
        value = std::get<std::string>(*v);
    } else {
        Target t;
        if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
        if (t.attr->type != Type::String) return QVMCINIT_E_TYPE;
        value = "Axis " + std::to_string(resource);
        if (value.size() > t.attr->length) value.resize(t.attr->length);
    }
    return copy_text(value, text, size);
}

Status Store::save(std::int32_t board) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string text = "Save(" + std::to_string(board) + ")";
    auto run = [&]() -> Status {
        if (auto f = fault(Op::Save, board, kAnyResource, kAnyAttribute)) return *f;
        if (board < kFirstBoard || board > kLastBoard) return QVMCINIT_E_BOARD;
        // A file put at the path while the save ran (renamed over the database, or the database
        // moved away) did not get it: the save goes again, to the file now at the path.
        constexpr int kAttempts = 3;
        Status st = QVMCINIT_OK;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            bool again = false;
            st = save_once(board, again);
            if (!again) break;
        }
        return st;
    };
    Status st = run();
    record(std::move(text), st);
    return st;
}

Status Store::save_once(std::int32_t board, bool& again) {
    BoardState* s = nullptr;
    if (Status st = load_board(board, &s)) return st;
    auto w = s->written.find(s->set);
    bool dirty = w != s->written.end() && !w->second.empty();
    if (!dirty && s->set_saved) return QVMCINIT_OK;
    if (Status st = check_journals()) return st;

    // A failure on a file that another has meanwhile taken the path of is tried again there.
    auto failed = [&](int code) {
        again = file_moved();
        if (again || code == SQLITE_OK) return QVMCINIT_E_DATABASE;
        // A file SQLite could open only for reading is opened again by the next call, which
        // may write it once it is writable.
        if ((code & 0xFF) == SQLITE_READONLY && sqlite3_db_readonly(db_.handle(), "main") == 1) {
            const Status st = sqlite_status(code);
            close_file();
            return st;
        }
        return sqlite_status(code);
    };
    int rc = db_.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return failed(rc);
    auto fail = [&](int code) {
        db_.exec("ROLLBACK");
        return failed(code);
    };
    if (!s->set.empty()) {
        Statement add(db_.handle(), "INSERT OR IGNORE INTO sets(board, name) VALUES(?1, ?2)");
        if (!add.ok()) return fail(SQLITE_OK);
        add.bind(1, static_cast<std::int64_t>(board));
        add.bind(2, s->set);
        if ((rc = add.step()) != SQLITE_DONE) return fail(rc);
        if (!s->set_saved) {
            // A new set starts as a copy of the board's own settings.
            Statement copy(db_.handle(),
                           "INSERT OR IGNORE INTO settings(board, set_name, resource, attribute, kind, number, items)"
                           " SELECT board, ?2, resource, attribute, kind, number, items FROM settings"
                           " WHERE board=?1 AND set_name=''");
            if (!copy.ok()) return fail(SQLITE_OK);
            copy.bind(1, static_cast<std::int64_t>(board));
            copy.bind(2, s->set);
            if ((rc = copy.step()) != SQLITE_DONE) return fail(rc);
        }
    }
    if (dirty) {
        Statement row(db_.handle(),
                      "INSERT OR REPLACE INTO settings(board, set_name, resource, attribute, kind, number, items)"
                      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!row.ok()) return fail(SQLITE_OK);
        for (const auto& [k, v] : w->second) {
            row.reset();
            row.bind(1, static_cast<std::int64_t>(board));
            row.bind(2, s->set);
            row.bind(3, static_cast<std::int64_t>(k >> 32));
            row.bind(4, static_cast<std::int64_t>(k & 0xFFFFFFFFu));
            if (const auto* u = std::get_if<std::uint32_t>(&v)) {
                row.bind(5, kKindU32);
                row.bind(6, static_cast<std::int64_t>(*u));
                row.bind_null(7);
            } else if (const auto* d = std::get_if<double>(&v)) {
                row.bind(5, kKindF64);
                row.bind(6, *d);
                row.bind_null(7);
            } else {
                row.bind(5, kKindArray);
                row.bind_null(6);
                row.bind_blob(7, std::get<std::vector<std::uint32_t>>(v));
            }
            if ((rc = row.step()) != SQLITE_DONE) return fail(rc);
        }
    }
    rc = db_.exec("COMMIT");
    if (rc != SQLITE_OK) return fail(rc);
    // Committed to a file that is no longer at the path: not saved where it is read.
    if (file_moved()) {
        again = true;
        return QVMCINIT_E_DATABASE;
    }

    if (!s->set_saved) {
        for (auto& [k, v] : s->base) s->saved.emplace(k, v);
        s->base.clear();
        s->set_saved = true;
    }
    if (dirty) {
        for (auto& [k, v] : w->second) s->saved[k] = std::move(v);
        s->written.erase(w);
    }
    return QVMCINIT_OK;
}

Status Store::discard(std::int32_t board) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string text = "Discard(" + std::to_string(board) + ")";
    auto run = [&]() -> Status {
        if (auto f = fault(Op::Discard, board, kAnyResource, kAnyAttribute)) return *f;
        if (board < kFirstBoard || board > kLastBoard) return QVMCINIT_E_BOARD;
        auto it = boards_.find(board);
        if (it != boards_.end()) it->second.written.clear();
        return QVMCINIT_OK;
    };
    Status st = run();
    record(std::move(text), st);
    return st;
}

std::vector<Store::Key> Store::keys_of(const Target& t) const {
    // A port's line array is written as the lines it names.
    if (t.attr->type == Type::Array && t.attr->view != 0) {
        std::vector<Key> keys;
        for (std::uint32_t line = 0; line < t.attr->length; ++line) keys.push_back(key(t.resource, t.attr->view + line));
        return keys;
    }
    return {key(t.resource, t.attr->number)};
}

Status Store::is_written(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t* written) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::IsWritten, board, resource, attribute)) return *f;
    if (!written) return QVMCINIT_E_POINTER;
    *written = 0;
    Target t;
    if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
    const auto w = t.board->written.find(t.board->set);
    if (w == t.board->written.end()) return QVMCINIT_OK;
    for (Key k : keys_of(t))
        if (w->second.count(k)) *written = 1;
    return QVMCINIT_OK;
}

Status Store::discard_setting(std::int32_t board, std::uint32_t resource, std::uint32_t attribute) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string text = "DiscardSetting(" + std::to_string(board) + "," + std::to_string(resource) + "," +
                       std::to_string(attribute) + ")";
    auto run = [&]() -> Status {
        if (auto f = fault(Op::DiscardSetting, board, resource, attribute)) return *f;
        Target t;
        if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
        const auto w = t.board->written.find(t.board->set);
        if (w != t.board->written.end())
            for (Key k : keys_of(t)) w->second.erase(k);
        return QVMCINIT_OK;
    };
    Status st = run();
    record(std::move(text), st);
    return st;
}

Status Store::refresh(std::int32_t board) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::Refresh, board, kAnyResource, kAnyAttribute)) return *f;
    if (board < kFirstBoard || board > kLastBoard) return QVMCINIT_E_BOARD;
    // Read again as a board read from a file no longer at the path is: its set and unsaved
    // writes stay while its facts are the same.
    auto it = boards_.find(board);
    const bool was_stale = it != boards_.end() && it->second.stale;
    if (it != boards_.end()) it->second.stale = true;
    BoardState* s = nullptr;
    const Status st = load_board(board, &s);
    // A read that failed (another process holds the database) leaves the values read before.
    if (st != QVMCINIT_OK && !was_stale && db_.is_open())
        if (it = boards_.find(board); it != boards_.end()) it->second.stale = false;
    return st;
}

Status Store::copy_array(const std::vector<std::uint32_t>& items, std::uint32_t capacity, std::uint32_t* values,
                         std::uint32_t* count) {
    if (items.size() > capacity) {
        *count = 0;
        return QVMCINIT_E_CAPACITY;
    }
    if (!items.empty()) std::memcpy(values, items.data(), items.size() * sizeof(std::uint32_t));
    *count = static_cast<std::uint32_t>(items.size());
    return QVMCINIT_OK;
}

Status Store::get_u32_array(std::int32_t board, std::uint32_t resource, std::uint32_t attribute,
                            std::uint32_t capacity, std::uint32_t* values, std::uint32_t* count) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::GetU32Array, board, resource, attribute)) return *f;
    if (!count || (!values && capacity > 0)) return QVMCINIT_E_POINTER;
    *count = 0;
    if (auto v = injected(Op::GetU32Array, board, resource, attribute)) {
        if (!std::holds_alternative<std::vector<std::uint32_t>>(*v)) return QVMCINIT_E_TYPE;
        return copy_array(std::get<std::vector<std::uint32_t>>(*v), capacity, values, count);
    }
    Target t;
    if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
    if (t.attr->type != Type::Array) return QVMCINIT_E_TYPE;
    return copy_array(std::get<std::vector<std::uint32_t>>(current(*t.board, *t.attr, resource)), capacity, values,
                      count);
}

Status Store::set_u32_array(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t count,
                            const std::uint32_t* values) {
    std::lock_guard<std::mutex> g(mutex_);
    std::string text = "SetU32Array(" + std::to_string(board) + "," + std::to_string(resource) + "," +
                       std::to_string(attribute) + ",[";
    // No array is longer than 20 values; a longer count is refused before its values matter.
    constexpr std::uint32_t kShown = 20;
    if (values) {
        for (std::uint32_t i = 0; i < count && i < kShown; ++i) text += (i ? "," : "") + std::to_string(values[i]);
        if (count > kShown) text += ",...";
    }
    text += "])";
    auto run = [&]() -> Status {
        if (auto f = fault(Op::SetU32Array, board, resource, attribute)) return *f;
        if (!values && count > 0) return QVMCINIT_E_POINTER;
        Target t;
        if (Status st = resolve(board, resource, attribute, Access::Value, t)) return st;
        if (t.attr->type != Type::Array) return QVMCINIT_E_TYPE;
        if (count > t.attr->length) return QVMCINIT_E_CAPACITY;
        Limits l = limits_on(*t.attr, t.board->facts.settings_type);
        for (std::uint32_t i = 0; i < count; ++i)
            if (values[i] < l.minimum || values[i] > l.maximum) return QVMCINIT_E_RANGE;
        if (t.attr->view != 0) {
            // A port's line array writes the lines it names.
            for (std::uint32_t i = 0; i < count; ++i) write(*t.board, resource, t.attr->view + i, values[i]);
        } else {
            write(*t.board, resource, attribute, std::vector<std::uint32_t>(values, values + count));
        }
        return QVMCINIT_OK;
    };
    Status st = run();
    record(std::move(text), st);
    return st;
}

Status Store::query_u32_array(std::int32_t board, std::uint32_t resource, std::uint32_t attribute,
                              std::uint32_t selector, std::uint32_t capacity, std::uint32_t* values,
                              std::uint32_t* count) {
    std::lock_guard<std::mutex> g(mutex_);
    if (auto f = fault(Op::QueryU32Array, board, resource, attribute)) return *f;
    if (!count || (!values && capacity > 0)) return QVMCINIT_E_POINTER;
    *count = 0;
    if (selector > QUERY_DISPLAY_FORMAT && selector != QUERY_CURRENT) return QVMCINIT_E_SELECTOR;
    Target t;
    Access access = selector == QUERY_CURRENT ? Access::Value : Access::Limits;
    if (Status st = resolve(board, resource, attribute, access, t)) return st;
    if (t.attr->type != Type::Array) return QVMCINIT_E_TYPE;
    Limits l = limits_on(*t.attr, t.board->facts.settings_type);
    std::vector<std::uint32_t> items;
    switch (selector) {
        case QUERY_MINIMUM: items = {static_cast<std::uint32_t>(l.minimum)}; break;
        case QUERY_MAXIMUM: items = {static_cast<std::uint32_t>(l.maximum)}; break;
        case QUERY_DISPLAY_FORMAT: items = {t.attr->format}; break;
        case QUERY_DEFAULT: {
            if (t.attr->view != 0) {
                for (std::uint32_t line = 0; line < t.attr->length; ++line) {
                    const Attribute* la = find_attribute(t.attr->view + line);
                    items.push_back(std::get<std::uint32_t>(default_value(*t.board, *la, resource)));
                }
            } else {
                items = std::get<std::vector<std::uint32_t>>(default_value(*t.board, *t.attr, resource));
            }
            break;
        }
        default: items = std::get<std::vector<std::uint32_t>>(current(*t.board, *t.attr, resource)); break;
    }
    return copy_array(items, capacity, values, count);
}

// ---- provisioning and test hooks ----

Status Store::provision(std::int32_t board, const BoardFacts& facts) {
    std::lock_guard<std::mutex> g(mutex_);
    if (board < kFirstBoard || board > kLastBoard) return QVMCINIT_E_BOARD;
    if (!valid_facts(facts)) return QVMCINIT_E_RANGE;
    follow_file();
    if (Status st = ensure_open()) return st;
    if (Status st = check_journals()) return st;
    int rc = db_.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return sqlite_status(rc);
    auto fail = [&](int code) {
        db_.exec("ROLLBACK");
        return code == SQLITE_OK ? QVMCINIT_E_DATABASE : sqlite_status(code);
    };
    Statement old(db_.handle(), "SELECT type_code, settings_type FROM boards WHERE board=?1");
    if (!old.ok()) return fail(SQLITE_OK);
    old.bind(1, static_cast<std::int64_t>(board));
    rc = old.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(rc);
    bool changed = rc == SQLITE_ROW && (old.column_int(0) != facts.type_code || old.column_int(1) != facts.settings_type);
    if (changed) {
        for (const char* sql : {"DELETE FROM settings WHERE board=?1", "DELETE FROM sets WHERE board=?1"}) {
            Statement del(db_.handle(), sql);
            if (!del.ok()) return fail(SQLITE_OK);
            del.bind(1, static_cast<std::int64_t>(board));
            if ((rc = del.step()) != SQLITE_DONE) return fail(rc);
        }
    }
    if ((rc = write_facts(board, facts, true)) != SQLITE_DONE) return fail(rc);
    rc = db_.exec("COMMIT");
    if (rc != SQLITE_OK) return fail(rc);
    boards_.erase(board);
    return QVMCINIT_OK;
}

void Store::reopen(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex_);
    boards_.clear();
    db_.close();
    opened_ = {};
    config_.path = path;
}

std::vector<std::string> Store::journal() const {
    std::lock_guard<std::mutex> g(mutex_);
    return journal_;
}

void Store::clear_journal() {
    std::lock_guard<std::mutex> g(mutex_);
    journal_.clear();
}

void Store::inject_fault(const Fault& f) {
    std::lock_guard<std::mutex> g(mutex_);
    faults_.push_back(f);
}

void Store::clear_faults() {
    std::lock_guard<std::mutex> g(mutex_);
    faults_.clear();
}

std::string default_database_path() {
    // The data directory of every program file (the saved registry's too); with no
    // variable to place it the store has no file.
    const auto given = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (!given("QV_DATA_DIR") && !given("XDG_DATA_HOME") && !given("HOME")) return {};
    return (std::filesystem::path(plat::data_directory()) / "settings.sqlite3").string();
}

Store& process_store() {
    // Destroyed when the module is unloaded or the process ends, closing the database.
    static Store store(Store::Config{default_database_path()});
    return store;
}

}  // namespace qvs
