// A small owner of one SQLite connection and its statements.
//
// Every value enters SQL through bound parameters; no statement text is ever built from data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qvs {

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    void bind(int index, std::int64_t v);
    void bind(int index, double v);
    void bind(int index, const std::string& text);
    void bind_blob(int index, const std::vector<std::uint32_t>& items);
    void bind_null(int index);
    // Clears the bindings for the next row.
    void reset();
    // One step: SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    std::int64_t column_int(int i) const;
    double column_double(int i) const;
    bool column_is_integer(int i) const;
    // An integer or a floating-point value: not NULL, text or a blob.
    bool column_is_number(int i) const;
    std::vector<std::uint32_t> column_blob(int i) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when missing) the database at `path`, or a private in-memory database for
    // ":memory:". `busy` is asked whether to wait again each time another connection holds a lock;
    // it is given the number of earlier waits.
    int open(const std::string& path, std::function<bool(int)> busy);
    void close();
    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // Runs statements without parameters; SQLITE_OK or an error code.
    int exec(const char* sql);

private:
    static int busy_trampoline(void* self, int count);
    sqlite3* db_ = nullptr;
    std::function<bool(int)> busy_;
};

}  // namespace qvs
