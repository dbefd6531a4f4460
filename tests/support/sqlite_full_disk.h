#pragma once
// A file system for SQLite over the default one, whose writes fail as on a full disk while a
// test says so: every write of a database or journal file then answers SQLITE_FULL, as the
// default file system does for ENOSPC. Installed once as the process's default; while not
// full it passes everything through unchanged.
#include <sqlite3.h>

#include <atomic>

#include "sqlite_shim_vfs.h"

namespace testsupport {

class FullDisk {
public:
    // Makes the file system the default one (the first call only).
    static void install() { ShimVfs<FullDisk>::install(); }
    static void set_full(bool full) { full_flag().store(full); }

    static constexpr const char* kName = "qv-full-disk";
    static int before_write(bool) { return full_flag().load() ? SQLITE_FULL : SQLITE_OK; }
    static void locked(bool, int) {}

private:
    static std::atomic<bool>& full_flag() {
        static std::atomic<bool> full{false};
        return full;
    }
};

}  // namespace testsupport
