// The registry: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT (a view of
// HKEY_LOCAL_MACHINE\Software\Classes), with typed values.
//
// One store serves the process: the Reg* calls below and the kernel layer's registry
// routines share plat::Registry::shared(). It lives in memory until a program attaches
// it to a file (use_default_file()); from then on every change is saved at once, by
// writing a new file and renaming it over the old one, so that a crash during a save
// leaves the previous file whole. Processes attached to the same file see each other's
// changes: a call first reloads the file when another process has replaced it, and a
// change is made and saved under a lock on the file, so that no process's change is
// lost. Open keys stay valid across reloads unless their key was deleted. A corrupt file
// is reported (ERROR_BADDB), left as it is, and the store refuses every call until a sound
// file takes its place (or the file goes, or it is attached again); so is a file larger
// than kMostFileBytes, which is not read. A file that cannot be read (ERROR_CANTREAD) is
// read again at the next call, and so is something that is not a regular file in its
// place (a FIFO, a device), which is never opened to be waited on. Each such fault is said
// once; so is a symbolic link in the place of the file, its lock or its new file, which is
// never followed. A change the file cannot take (no room, a directory that cannot be
// written, a lock that cannot be opened or taken for any reason, or that another program
// holds past kLockWaitMicros: no change is saved without the lock)
// stays in memory and the call succeeds, as a system's registry changes before they reach
// its disk: the store says once on stderr why, keeps those changes (one for each key and
// value changed) across reloads of the file, and saves them with the next change, flush or
// save_unsaved() that the file takes.
//
// Strings are kept as Windows keeps them, UTF-16 with a terminating zero; the ...A calls
// convert to and from UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/win32.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE 0x00020019u
#define KEY_ALL_ACCESS 0x000F003Fu

// Access rights are accepted and not enforced. Results are ERROR_* codes.
WINAPI_EXPORT LONG RegOpenKeyA(HKEY key, LPCSTR subkey, PHKEY result);
WINAPI_EXPORT LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result);
WINAPI_EXPORT LONG RegCreateKeyA(HKEY key, LPCSTR subkey, PHKEY result);
WINAPI_EXPORT LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR key_class,
                                   DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security,
                                   PHKEY result, LPDWORD disposition);
WINAPI_EXPORT LONG RegCloseKey(HKEY key);
// With `data` null, *size receives the size needed. A buffer too small gives
// ERROR_MORE_DATA with the size needed in *size and the buffer untouched.
WINAPI_EXPORT LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD size);
WINAPI_EXPORT LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD size);
WINAPI_EXPORT LONG RegDeleteValueA(HKEY key, LPCSTR name);
// Refuses (ERROR_ACCESS_DENIED) a key that still has subkeys.
WINAPI_EXPORT LONG RegDeleteKeyA(HKEY key, LPCSTR subkey);
// Subkeys enumerate in name order, values in the order they were first set. A name buffer
// too small gives ERROR_MORE_DATA with the characters needed (with the zero) in *name_size.
WINAPI_EXPORT LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD name_size);
WINAPI_EXPORT LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                                 LPSTR key_class, LPDWORD class_size, PFILETIME last_write);
WINAPI_EXPORT LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                                 LPDWORD type, LPBYTE data, LPDWORD data_size);
WINAPI_EXPORT LONG RegQueryInfoKeyA(HKEY key, LPSTR key_class, LPDWORD class_size, LPDWORD reserved,
                                    LPDWORD subkeys, LPDWORD max_subkey_len, LPDWORD max_class_len,
                                    LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                                    LPDWORD security_size, PFILETIME last_write);
WINAPI_EXPORT LONG RegFlushKey(HKEY key);

namespace plat {

// One typed value: the type code and its bytes as stored.
struct QV_WIN32_CXX RegValue {
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;

    static RegValue dword(std::uint32_t v);
    static RegValue string(std::string_view utf8, std::uint32_t type = REG_SZ);
    static RegValue multi_string(const std::vector<std::string>& utf8);
    static RegValue binary(const void* bytes, std::size_t size);

    // Empty when the value is not of the matching type.
    std::optional<std::uint32_t> as_dword() const;
    std::optional<std::string> as_string() const;  // REG_SZ and REG_EXPAND_SZ
    std::optional<std::vector<std::string>> as_multi_string() const;

    bool operator==(const RegValue&) const = default;
};

// The directory that holds the project's files: QV_DATA_DIR, else
// $XDG_DATA_HOME/quorvane, else ~/.local/share/quorvane.
QV_WIN32_CXX std::string data_directory();

class QV_WIN32_CXX Registry {
public:
    enum class Root { LocalMachine, CurrentUser, ClassesRoot };
    struct Node;
    using Key = std::shared_ptr<Node>;

    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The store of the process, shared by the Reg* calls and the kernel layer.
    static Registry& shared();

    // --- Backing ---
    // Loads `path` (a missing file gives an empty store) and saves every later change to
    // it. ERROR_BADDB for a corrupt file, ERROR_CANTREAD when it cannot be read: the file
    // is left untouched and the store refuses every call with that code.
    LONG attach(const std::string& path);
    // attach(data_directory() + "/registry.qvreg").
    LONG use_default_file();
    // Forgets the file and every key: an empty store in memory. `why`, when given, says
    // why the program's saved file is not used; fault() answers it until the store is
    // attached or reset again.
    void reset(std::string why = {});
    // ERROR_SUCCESS, or the code of the failed attach.
    LONG status() const;
    std::string file() const;
    // The largest file the store reads or writes, far beyond any registry: a larger file is
    // refused as corrupt without being read, and a store that would be larger is not saved
    // (its changes stay in memory).
    static constexpr std::uint64_t kMostFileBytes = std::uint64_t{64} << 20;
    // Why changes made now would not reach the file, "" when they would or the store is
    // in memory by choice: the saved file could not be used (reset's `why`), the file is
    // refused (as status() answers), changes already wait in memory, or the file cannot
    // take one: its lock cannot be opened or taken, or its folder may not be written. It
    // takes the file's lock to find out and writes nothing. The text begins with the
    // file's path: "/data/registry.qvreg cannot be written (its lock ... is not a regular
    // file)".
    std::string fault();
    // Writes the store to its file now: ERROR_CANTWRITE when the file cannot take it (the
    // changes stay in memory).
    LONG flush();
    // Saves the changes kept in memory because the file could not take them, if any:
    // ERROR_SUCCESS when none waits any more, else ERROR_CANTWRITE.
    LONG save_unsaved();
    // True while changes wait in memory for the file to take them.
    bool unsaved() const;
    // How many wait: one for each key and value changed, however often.
    std::size_t unsaved_changes() const;
    // How long a change waits, in real time, for the file's lock while another program
    // holds it (a save takes milliseconds; a holder stopped in a debugger never lets go):
    // then the change stays in memory, said with the lock and its holder. Once such a wait
    // has run out, a later one waits kLockRecheckMicros only while that same program holds
    // the lock (any holder, where it cannot be told), so that a program making many changes
    // behind a stuck lock is not held up by each of them.
    static constexpr std::uint64_t kLockWaitMicros = 2'000'000;
    static constexpr std::uint64_t kLockRecheckMicros = 20'000;
    // Test hook: the longest wait for the lock, instead of kLockWaitMicros.
    void set_lock_wait(std::uint64_t micros);
    // Test hook: runs during each save, after half of the new file has been written.
    void set_save_hook(std::function<void()> hook);

    // Keeps the changes made while it lives (by any thread) together and saves them once,
    // when the outermost batch ends: many writes cost one save, and other programs see
    // all of them or none. It holds the file's lock for that time, so other programs'
    // changes wait for it. The outermost end saves the changes that waited from before
    // too, and answers ERROR_CANTWRITE while any change is still unsaved: what the batch
    // did, or found done, is then in memory only.
    class QV_WIN32_CXX Batch {
    public:
        explicit Batch(Registry& registry);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Ends the batch now: ERROR_SUCCESS, or the code of the failed save (a batch within
        // another answers ERROR_SUCCESS: the outermost one saves).
        LONG end();

    private:
        Registry* registry_;
    };

    // --- Keys ---
    Key root(Root r);
    // Paths: "HKEY_LOCAL_MACHINE\Software\Quorvane" (also HKLM, HKCU, HKCR and
    // "\Registry\Machine\..."); sub-paths are relative to `parent`.
    LONG open(std::string_view path, Key& out);
    LONG open(const Key& parent, std::string_view subpath, Key& out);
    // Creates every missing key on the way; `created` tells whether the last one was new.
    LONG create(std::string_view path, Key& out, bool* created = nullptr);
    LONG create(const Key& parent, std::string_view subpath, Key& out, bool* created = nullptr);
    LONG remove_key(const Key& parent, std::string_view subpath);
    LONG subkey_at(const Key& key, std::uint32_t index, std::string& name);
    LONG key_name(const Key& key, std::string& path);

    // --- Values ("" is the key's default value) ---
    LONG get(const Key& key, std::string_view name, RegValue& out);
    LONG set(const Key& key, std::string_view name, RegValue value);
    LONG remove_value(const Key& key, std::string_view name);
    LONG value_at(const Key& key, std::uint32_t index, std::string& name, RegValue& value);
    struct Info {
        std::uint32_t subkeys = 0, values = 0;
        std::uint32_t max_subkey_len = 0, max_value_name_len = 0, max_value_len = 0;
    };
    LONG info(const Key& key, Info& out);

    // By path, for callers without an open key.
    LONG get(std::string_view path, std::string_view name, RegValue& out);
    LONG set(std::string_view path, std::string_view name, RegValue value);  // creates the key

    // --- File image ---
    std::vector<std::uint8_t> image() const;
    // Replaces the keys with those of a file image; ERROR_BADDB (store unchanged) when the
    // image is not a whole, well-formed store.
    LONG load_image(const std::uint8_t* bytes, std::size_t size);
    // A file image around `body`, for tests and fuzzing of the decoder.
    static std::vector<std::uint8_t> wrap_body(const std::uint8_t* body, std::size_t size);

private:
    // One change made since the last save the file took: kept to be made again on the
    // file's contents when another process replaced the file meanwhile.
    struct Change {
        enum class Op { CreateKey, SetValue, RemoveValue, RemoveKey } op;
        bool user = false;  // below HKEY_CURRENT_USER, else HKEY_LOCAL_MACHINE
        std::string path;   // below the root
        std::string name;   // of a value
        RegValue value;
    };

    // Brings the store up to date with its file; with `write_lock`, first takes the file's
    // lock for a change, released by the caller. A lock that cannot be had, for whatever
    // reason, leaves *write_lock at -1 and lock_why_ saying why: no save is made without it.
    LONG begin_locked(int* write_lock);
    // Takes the file's lock (named `shown` in *why when it cannot be had) for a change,
    // waiting for another holder as kLockWaitMicros says.
    int take_lock_locked(const std::string& shown, std::string* why);
    LONG sync_locked();
    Change change_of(Change::Op op, const Node& key, std::string_view name = {}, const RegValue* value = nullptr);
    // Records a change and saves it (or, in a batch, leaves it to the batch's end).
    LONG changed_locked(Change change);
    // Saves the store; a failure keeps the changes and says so once.
    LONG save_or_keep_locked();
    LONG save_locked();
    // Makes the recorded changes again on freshly loaded roots.
    void replay_locked(const Key& machine, const Key& user);
    LONG resolve_locked(const Key& parent, std::string_view subpath, bool create, Key& out, bool* created);
    LONG split_root_locked(std::string_view path, Key& root, std::string_view& rest);

    mutable std::mutex m_;
    Key machine_, user_;
    std::string file_;
    LONG status_ = ERROR_SUCCESS;
    // Identity of the file as last loaded or saved (device, inode, size, times).
    std::int64_t stamp_[6] = {};
    bool stamp_valid_ = false;
    std::int64_t bad_stamp_[6] = {};  // the corrupt file refused
    std::function<void()> save_hook_;
    int batch_depth_ = 0;
    int batch_lock_ = -1;  // the file's lock while a batch holds it
    bool batch_changed_ = false;
    std::vector<Change> unsaved_;  // changes the file has not taken yet
    bool unsaved_said_ = false;    // the failure to save them was said
    std::string save_why_;         // why the last save failed
    std::string lock_why_;         // why the lock could not be had for the last change: nothing is saved
    std::uint64_t lock_wait_ = kLockWaitMicros;
    long lock_stuck_ = 0;          // the holder a whole wait for the lock ran out on (-1: untold)
    std::string load_why_;         // what is wrong with the file refused ("is corrupt")
    std::string memory_why_;       // why the program's saved file is not used
};

// Every program keeps the shared registry saved in the data directory, so that what one
// program writes (registrations, the explorer's catalogue) the next one reads. This
// library does it as it loads, before any program code runs; QV_REGISTRY=memory
// keeps the registry in memory instead (tests). A saved registry that cannot be used is
// said once on stderr and the program runs on one in memory, whose fault() says why. True
// when the file is in use.
QV_WIN32_CXX bool use_saved_registry();

}  // namespace plat
