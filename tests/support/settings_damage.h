#pragma once
// Writes into a settings database what only something other than the store could put there:
// every value of one board one step outside its attribute's limits. A u32 is one above its
// maximum (those whose maximum is the largest u32 are left alone), a double is `far` (1e308
// or -1e308), an array has an element one above its maximum (far > 0) or one element more
// than it can hold (far < 0). The board must be recorded already.
#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "settings/catalogue.h"

// The attributes written, in catalogue order; empty when the database could not be written.
inline std::vector<const qvs::Attribute*> write_values_outside_limits(sqlite3* db, std::int32_t board,
                                                                      std::uint8_t settings_type, double far) {
    std::vector<const qvs::Attribute*> written;
    sqlite3_stmt* put = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT OR REPLACE INTO settings(board, set_name, resource, attribute, kind, number, items)"
                           " VALUES(?1, '', ?2, ?3, ?4, ?5, ?6)",
                           -1, &put, nullptr) != SQLITE_OK)
        return written;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const qvs::Attribute& a : qvs::attributes()) {
        if (!qvs::applies_to(a, settings_type) || qvs::is_fact(a) || a.view != 0) continue;
        const qvs::Limits l = qvs::limits_on(a, settings_type);
        sqlite3_reset(put);
        sqlite3_clear_bindings(put);
        sqlite3_bind_int64(put, 1, board);
        sqlite3_bind_int64(put, 3, a.number);
        std::vector<unsigned char> blob;
        if (a.type == qvs::Type::U32 && l.maximum < 4294967295.0) {
            sqlite3_bind_int64(put, 4, 0);
            sqlite3_bind_int64(put, 5, static_cast<sqlite3_int64>(l.maximum) + 1);
        } else if (a.type == qvs::Type::F64) {
            sqlite3_bind_int64(put, 4, 1);
            sqlite3_bind_double(put, 5, far);
        } else if (a.type == qvs::Type::Array) {
            sqlite3_bind_int64(put, 4, 2);
            blob.assign(4 * (far > 0 ? 1 : a.length + 1), 0);
            if (far > 0) {
                const auto v = static_cast<std::uint32_t>(l.maximum) + 1;
                for (int b = 0; b < 4; ++b) blob[b] = static_cast<unsigned char>(v >> (8 * b));
            }
            sqlite3_bind_blob(put, 6, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        } else {
            continue;
        }
        // Every resource the kind can have: the board's own count is at most eight.
        const std::uint32_t last = a.scope == qvs::Scope::Board ? 0 : qvs::kMaxPerKind;
        for (std::uint32_t resource = a.scope == qvs::Scope::Board ? 0 : 1; resource <= last; ++resource) {
            sqlite3_reset(put);
            sqlite3_bind_int64(put, 2, resource);
            if (sqlite3_step(put) != SQLITE_DONE) {
                sqlite3_finalize(put);
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return {};
            }
        }
        written.push_back(&a);
    }
    sqlite3_finalize(put);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return written;
}
