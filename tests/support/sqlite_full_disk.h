#pragma once
// A file system for SQLite over the default one, whose writes fail as on a full disk while a
// test says so: every write of a database or journal file then answers SQLITE_FULL, as the
// default file system does for ENOSPC. Installed once as the process's default; while not
// full it passes everything through unchanged.
#include <sqlite3.h>

#include <atomic>

namespace testsupport {

class FullDisk {
public:
    // Makes the file system the default one (the first call only).
    static void install() {
        static const bool installed = [] {
            base() = sqlite3_vfs_find(nullptr);
            vfs() = *base();
            vfs().zName = "qv-full-disk";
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
    static void set_full(bool full) { full_flag().store(full); }

private:
    struct File {
        sqlite3_file file;
        sqlite3_file* real;  // the default file system's file, right after this record
    };
    static sqlite3_vfs*& base() {
        static sqlite3_vfs* b = nullptr;
        return b;
    }
    static sqlite3_vfs& vfs() {
        static sqlite3_vfs v{};
        return v;
    }
    static std::atomic<bool>& full_flag() {
        static std::atomic<bool> full{false};
        return full;
    }
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    static const sqlite3_io_methods& methods() {
        static const sqlite3_io_methods m = {
            1,
            [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
            [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), out, n, at); },
            [](sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
                return full_flag().load() ? SQLITE_FULL : real(f)->pMethods->xWrite(real(f), in, n, at);
            },
            [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
            [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
            [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
            [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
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
        const int rc = base()->xOpen(base(), name, p->real, flags, out_flags);
        p->file.pMethods = p->real->pMethods ? &methods() : nullptr;
        return rc;
    }
};

}  // namespace testsupport
