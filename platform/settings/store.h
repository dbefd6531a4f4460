// The settings store: typed values per board, resource and attribute, with limits, defaults and
// display formats from the catalogue, named settings sets, and atomic saves into SQLite.
//
// Values a caller writes stay in this process until it saves the board; a save writes them in one
// transaction, so another process sees a board's settings as they were saved last, never half of a
// save. Release drops everything this process has cached or written and not saved. A process reads
// a board's saved settings once and keeps them; refresh reads them again, so that what other
// processes saved since shows. A save stores every value written since, whatever the process
// read before; a caller that must leave a setting as saved drops its write (discard_setting).
//
// A saved value outside its attribute's limits on the board's type counts as unset and reads as
// the default. A damaged database (not a database, pages that fail the integrity check, tables of
// another shape, a board recorded with facts the store cannot serve) is renamed PATH.damaged (or
// PATH.damaged-N), never deleted; a new database takes its place with the default settings, and
// the store says so once on standard error and through get_notice. A database the store cannot
// make for want of room on its file system is said the same way, and no empty file is left
// in its place; one that cannot be made or written because it or its directory is read-only
// (a read-only file system, or no permission), or that may not be read, answers
// QVMCINIT_E_NOT_WRITABLE and is said in words of its own.
//
// A database, or a journal SQLite opens by its name, that is no regular file (a named pipe, a
// directory, a socket, a link) is never opened: every call answers QVMCINIT_E_DATABASE at once,
// the store says once what the file is, and leaves it as it is; once it is gone the store goes
// on. The journals are looked at before every transaction, so one that appears while the
// database is open is found too; so is a journal this process may not read or write.
//
// The store follows the file at its path: when the file there is no longer the one it opened
// (another renamed a copy over it, deleted it or moved it away), the next call closes the old
// one and opens what is at the path now, reading the boards' saved values again from it; this
// process's unsaved writes stay (those of a board the new file records with other facts go,
// as when a board is provisioned again), and a save goes to the file at the path.
//
// Values of unit-dependent attributes are kept in a base unit (volts, percent, counts per second)
// and converted to the unit that the resource's unit attribute selects whenever they, their limits
// or their defaults are read or written.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalogue.h"
#include "database.h"

namespace qvs {

using Status = std::int32_t;

// The operations, numbered by their ordinals.
enum class Op : std::int32_t {
    SetU32 = 3,
    GetU32 = 4,
    SetF64 = 5,
    GetF64 = 6,
    QueryU32 = 8,
    QueryF64 = 9,
    HasAttribute = 10,
    Release = 11,
    SelectSettings = 12,
    GetString = 14,
    Save = 19,
    GetU32Array = 22,
    SetU32Array = 23,
    QueryU32Array = 24,
    Discard = 31,
    Refresh = 32,
    IsWritten = 33,
    DiscardSetting = 34,
};

inline constexpr std::int32_t kAnyBoard = -1;
inline constexpr std::uint32_t kAnyResource = 0xFFFFFFFFu;
inline constexpr std::uint32_t kAnyAttribute = 0xFFFFFFFFu;

// A value a test puts in place of a stored one, whatever the catalogue's limits and array
// lengths allow: what a damaged or foreign database can hold.
using InjectedValue = std::variant<std::uint32_t, double, std::vector<std::uint32_t>, std::string>;

// A failure injected by a test: a matching call returns `code` and does nothing else.
// HasAttribute answers 0 instead; Release cannot fail. With a `value`, a matching
// GetU32, GetF64 or GetU32Array answers that value instead, as a store holding it would.
struct Fault {
    Op op;
    std::int32_t board = kAnyBoard;
    std::uint32_t resource = kAnyResource;
    std::uint32_t attribute = kAnyAttribute;
    Status code = -1;
    std::int32_t times = -1;  // calls it applies to; -1 for every call
    std::optional<InjectedValue> value;
};

class Store {
public:
    struct Config {
        std::string path;                  // a file, a SQLite "file:" URI, or ":memory:"
        std::uint32_t busy_limit_ms = 2000;  // longest wait for another process's lock
    };

    explicit Store(Config config);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    Status set_u32(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t value);
    Status get_u32(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t* value);
    Status set_f64(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, double value);
    Status get_f64(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, double* value);
    Status query_u32(std::int32_t board, std::uint32_t resource, std::uint32_t selector, std::uint32_t attribute,
                     std::uint32_t* value);
    Status query_f64(std::int32_t board, std::uint32_t resource, std::uint32_t selector, std::uint32_t attribute,
                     double* value);
    // Exactly 1 when the attribute applies to the board's type and the resource exists, else 0.
    std::int32_t has_attribute(std::int32_t board, std::uint32_t resource, std::uint32_t attribute);
    void release();
    // Later reads and writes of the board use the named set; null or "" selects the board's own set.
    // A name not saved before starts as a copy of the board's own set and is created by the first save.
    Status select_settings(std::int32_t board, const char* name);
    Status get_string(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, char* text,
                      std::uint32_t* size);
    Status save(std::int32_t board);
    // Drops the board's writes that are not saved (of every settings set); what was saved stays.
    Status discard(std::int32_t board);
    // Reads the board's saved settings again from the database, so that what other processes
    // saved since shows; its selected settings set and unsaved writes stay.
    Status refresh(std::int32_t board);
    // *written becomes 1 when this process holds an unsaved write of the setting (in the board's
    // selected settings set), else 0.
    Status is_written(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t* written);
    // Drops this process's unsaved write of one setting (in the selected set): it reads as saved
    // again, and a save leaves what is stored for it as it is.
    Status discard_setting(std::int32_t board, std::uint32_t resource, std::uint32_t attribute);
    Status get_u32_array(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t capacity,
                         std::uint32_t* values, std::uint32_t* count);
    Status set_u32_array(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t count,
                         const std::uint32_t* values);
    Status query_u32_array(std::int32_t board, std::uint32_t resource, std::uint32_t attribute,
                           std::uint32_t selector, std::uint32_t capacity, std::uint32_t* values,
                           std::uint32_t* count);
    // What this store told the user about a damaged database it found, as a terminated text; ""
    // when nothing.
    Status get_notice(char* text, std::uint32_t* size);

    // Records a board's type and resources; a change of type drops its stored settings.
    Status provision(std::int32_t board, const BoardFacts& facts);
    // Closes the database and forgets everything cached; the next call opens `path`.
    void reopen(const std::string& path);

    // Every Set, SetArray, Save, Discard and Release since the last clear, in order, as text such as
    // "SetU32(1,2,8,1)=0".
    std::vector<std::string> journal() const;
    void clear_journal();
    void inject_fault(const Fault& fault);
    void clear_faults();

private:
    using Value = std::variant<std::uint32_t, double, std::vector<std::uint32_t>>;
    using Key = std::uint64_t;
    using Values = std::map<Key, Value>;

    struct BoardState {
        BoardFacts facts;
        std::string set;       // selected settings set; "" is the board's own
        bool set_saved = true; // the selected set exists in the database
        Values saved;          // saved values of the selected set
        Values base;           // saved values of the board's own set, while a new named set is selected
        std::map<std::string, Values> written;  // unsaved writes, per set
        bool stale = false;    // read from a file no longer at the path: read again before use
    };

    struct Target {
        BoardState* board = nullptr;
        const Attribute* attr = nullptr;
        std::uint32_t resource = 0;
    };
    enum class Access { Value, Limits };

    struct UnitView {
        double factor = 1.0;
        bool clamp = false;
        double floor = 0.0;
        double ceiling = 0.0;
        std::uint32_t format = 0;
        double present(double base) const;
    };

    static Key key(std::uint32_t resource, std::uint32_t attribute) {
        return (static_cast<Key>(resource) << 32) | attribute;
    }

    // Opens the database when it is not open; records which file it is.
    Status ensure_open();
    // Opens the configured database: a damaged one is set aside and a new one made.
    Status open_file();
    // Before SQLite may open a journal by the database's name: each there (-journal, -wal) is a
    // regular file this process may read and write, or none. Else QVMCINIT_E_DATABASE, said
    // once, and the file is left as it is.
    Status check_journals();
    // Whether the file at the path is not the one open (replaced, deleted or moved away).
    bool file_moved() const;
    // When the file at the path is not the one open, closes it and marks every board's saved
    // values stale; the next load opens the file at the path.
    void follow_file();
    // Closes the database; the boards' saved values are read again from the file opened next.
    void close_file();
    // Reads the board's named settings set (or its own, for "") into s; s is left as it was on
    // a failure.
    Status read_set(std::int32_t board, BoardState& s, const std::string& set);
    // One attempt of a save; `again` when it failed, or went to a file no longer at the
    // path, because another file took the path meanwhile.
    Status save_once(std::int32_t board, bool& again);
    // Opens the configured database and checks it; SQLITE_OK, or SQLITE_CORRUPT / SQLITE_NOTADB
    // (with damage_reason_ set) for a damaged one, or another SQLite failure.
    int open_database();
    int check_database(std::string& reason);
    // open_database; when it fails on a file that was not there before, the file it began is
    // removed.
    int open_new_or_existing();
    // Writes the notice on standard error once per process and keeps it for get_notice.
    void say_once(const std::string& text);
    Status load_board(std::int32_t board, BoardState** out);
    // Records a board's facts; SQLITE_DONE on success.
    int write_facts(std::int32_t board, const BoardFacts& facts, bool replace);
    // The saved values of a board's set that fit the catalogue on its board type.
    Status load_values(std::int32_t board, const std::string& set, std::uint8_t settings_type, Values& into);
    Status resolve(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, Access access, Target& t);
    std::optional<Status> fault(Op op, std::int32_t board, std::uint32_t resource, std::uint32_t attribute);
    std::optional<InjectedValue> injected(Op op, std::int32_t board, std::uint32_t resource, std::uint32_t attribute);
    std::optional<Fault> take_fault(Op op, std::int32_t board, std::uint32_t resource, std::uint32_t attribute,
                                    bool valued);
    void record(std::string text, Status status);

    // The value of a setting as this process holds it: its unsaved write, else what it read as
    // saved; null when neither (the default applies).
    const Value* stored(BoardState& s, std::uint32_t resource, std::uint32_t attribute);
    // The keys a setting's value is kept under: a port's line array, its lines.
    std::vector<Key> keys_of(const Target& t) const;
    Value default_value(BoardState& s, const Attribute& a, std::uint32_t resource);
    Value current(BoardState& s, const Attribute& a, std::uint32_t resource);
    std::uint32_t current_u32(BoardState& s, std::uint32_t attribute, std::uint32_t resource);
    double current_f64(BoardState& s, std::uint32_t attribute, std::uint32_t resource);
    UnitView unit_view(BoardState& s, const Attribute& a, std::uint32_t resource);
    Limits presented_limits(Target& t);
    void write(BoardState& s, std::uint32_t resource, std::uint32_t attribute, Value v);

    Status query_scalar(std::int32_t board, std::uint32_t resource, std::uint32_t selector,
                        std::uint32_t attribute, Type type, double* out);
    Status copy_array(const std::vector<std::uint32_t>& items, std::uint32_t capacity, std::uint32_t* values,
                      std::uint32_t* count);

    // The store's status for a failed SQLite call. A failure to make, write or read the
    // database whose file or directory is read-only, or may not be read, is
    // QVMCINIT_E_NOT_WRITABLE, and the store says which (once).
    Status sqlite_status(int rc);

    Config config_;
    mutable std::mutex mutex_;
    Database db_;
    std::uint64_t busy_started_ = 0;
    std::map<std::int32_t, BoardState> boards_;
    std::vector<Fault> faults_;
    std::vector<std::string> journal_;
    std::string damage_reason_;
    // The device and inode of the database file open, to notice another file taking its path.
    struct FileIdentity {
        bool known = false;
        std::uint64_t device = 0, inode = 0;
    } opened_;
    std::string notice_;
};

// The database file of this process's store: settings.sqlite3 in the data directory
// (QV_DATA_DIR, else $XDG_DATA_HOME/quorvane, else ~/.local/share/quorvane); empty when
// none of the three variables is set.
std::string default_database_path();

// The store of this process, behind the exported operations; created on first use.
Store& process_store();

}  // namespace qvs
