/*
 * Thin wrappers over SQLite. Statement owns one prepared statement and converts uint32 arrays to
 * and from little-endian blobs. Database owns one connection, and a callback supplied by the
 * caller decides each busy wait.
 */
#include "database.h"

#include <sqlite3.h>

namespace qvs {

Statement::Statement(sqlite3* db, const char* sql) {
    // On failure the handle stays null, so step() returns SQLITE_MISUSE instead of running
    // anything.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind(int index, std::int64_t v) { sqlite3_bind_int64(stmt_, index, v); }
void Statement::bind(int index, double v) { sqlite3_bind_double(stmt_, index, v); }
void Statement::bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void Statement::bind_blob(int index, const std::vector<std::uint32_t>& items) {
    // Elements are kept little-endian, four bytes each.
    std::vector<unsigned char> bytes;
    bytes.reserve(items.size() * 4);
    for (std::uint32_t v : items)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}
void Statement::bind_null(int index) { sqlite3_bind_null(stmt_, index); }

void Statement::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps earlier bindings, so they are cleared too, and a reused statement starts
    // with every parameter NULL.
    sqlite3_clear_bindings(stmt_);
}

int Statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

std::int64_t Statement::column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(stmt_, i); }
bool Statement::column_is_integer(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_INTEGER; }
bool Statement::column_is_number(int i) const {
    const int type = sqlite3_column_type(stmt_, i);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

std::vector<std::uint32_t> Statement::column_blob(int i) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    std::vector<std::uint32_t> items;
    if (!p || n <= 0) return items;
    items.reserve(static_cast<std::size_t>(n / 4));
    // Trailing bytes short of a full element are ignored: a 10-byte blob gives two items.
    for (int k = 0; k + 4 <= n; k += 4) {
        items.push_back(static_cast<std::uint32_t>(p[k]) | static_cast<std::uint32_t>(p[k + 1]) << 8 |
                        static_cast<std::uint32_t>(p[k + 2]) << 16 | static_cast<std::uint32_t>(p[k + 3]) << 24);
    }
    return items;
}

Database::~Database() { close(); }

int Database::open(const std::string& path, std::function<bool(int)> busy) {
    // Any earlier connection is closed first, so reopening does not leak a handle.
    close();
    busy_ = std::move(busy);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails; closing releases that handle
        // and leaves db_ null.
        close();
        return rc;
    }
    // Extended codes are turned off, so callers see primary codes such as SQLITE_BUSY.
    sqlite3_extended_result_codes(db_, 0);
    // The handler keeps this pointer, so the Database must stay at one address while the
    // connection is open.
    sqlite3_busy_handler(db_, &Database::busy_trampoline, this);
    return SQLITE_OK;
}

void Database::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

int Database::exec(const char* sql) { return db_ ? sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE; }

int Database::busy_trampoline(void* self, int count) {
    auto* d = static_cast<Database*>(self);
    // A nonzero return asks SQLite to wait and retry. With no callback, or when the callback
    // returns false, the call fails with SQLITE_BUSY.
    return d->busy_ && d->busy_(count) ? 1 : 0;
}

}  // namespace qvs
