#pragma once
// A file system for SQLite over the default one that passes every call through, letting a
// test's hooks see each write and each lock taken first. Installed once as the process's
// default per kind of hooks. `Hooks` gives:
//   static constexpr const char* kName;          the file system's name
//   static int before_write(bool main_db);       SQLITE_OK to write, else the code answered
//   static void locked(bool main_db, int lock);  after a lock was taken
#include <sqlite3.h>

namespace testsupport {

template <class Hooks>
class ShimVfs {
public:
    // Makes the file system the default one (the first call only).
    static void install() {
        static const bool installed = [] {
            base() = sqlite3_vfs_find(nullptr);
            vfs() = *base();
            vfs().zName = Hooks::kName;
            vfs().szOsFile = static_cast<int>(sizeof(File)) + base()->szOsFile;
            vfs().pNext = nullptr;
            vfs().xOpen = open;
            vfs().xDelete = [](sqlite3_vfs*, const char* name, int sync) { return base()->xDelete(base(), name, sync); };
            vfs().xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
                return base()->xAccess(base(), name, flags, out);
            };
            vfs().xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
                return base()->xFullPathname(base(), name, size, out);
            };
            return sqlite3_vfs_register(&vfs(), 1) == SQLITE_OK;
        }();
        (void)installed;
    }

private:
    struct File {
        sqlite3_file file;
        sqlite3_file* real;  // the default file system's file, right after this record
        bool main_db;
    };
    static sqlite3_vfs*& base() {
        static sqlite3_vfs* b = nullptr;
        return b;
    }
    static sqlite3_vfs& vfs() {
        static sqlite3_vfs v{};
        return v;
    }
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    static bool main_db(sqlite3_file* f) { return reinterpret_cast<File*>(f)->main_db; }
    static const sqlite3_io_methods& methods() {
        static const sqlite3_io_methods m = {
            1,
            [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
            [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), out, n, at); },
            [](sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
                const int rc = Hooks::before_write(main_db(f));
                return rc != SQLITE_OK ? rc : real(f)->pMethods->xWrite(real(f), in, n, at);
            },
            [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
            [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
            [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
            [](sqlite3_file* f, int lock) {
                const int rc = real(f)->pMethods->xLock(real(f), lock);
                if (rc == SQLITE_OK) Hooks::locked(main_db(f), lock);
                return rc;
            },
            [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
            [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
            [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
            [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
            [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
            // Version 1: no shared memory (the store keeps a rollback journal) and no mapping.
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        };
        return m;
    }
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
        File* p = reinterpret_cast<File*>(f);
        p->real = reinterpret_cast<sqlite3_file*>(p + 1);
        p->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int rc = base()->xOpen(base(), name, p->real, flags, out_flags);
        p->file.pMethods = p->real->pMethods ? &methods() : nullptr;
        return rc;
    }
};

}  // namespace testsupport
