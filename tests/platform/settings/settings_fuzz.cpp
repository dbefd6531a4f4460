// Fuzzes the store with stored records it did not write and with call sequences of any arguments.
// Checks what callers rely on: statuses are 0 or negative, HasAttribute answers 0 or 1, a count
// never exceeds the capacity, nothing is written past a caller's buffer, strings are terminated.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "settings/qvmcinit.h"
#include "settings/store.h"

namespace {

// Reads the fuzz input front to back. Once the input is used up, every read yields zero, so short
// inputs still supply full argument lists and nothing is read past size.
class Bytes {
public:
    Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    bool empty() const { return i_ >= n_; }
    std::uint8_t u8() { return i_ < n_ ? d_[i_++] : 0; }
    // The four bytes are assembled big-endian: bytes 01 02 03 04 give 0x01020304.
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | u8();
        return v;
    }
    // The 8 input bytes become a double's raw bit pattern, so NaN, infinities and subnormals all
    // reach the store.
    double f64() {
        std::uint64_t bits = static_cast<std::uint64_t>(u32()) << 32 | u32();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t i_ = 0;
};

// Aborting, rather than returning, makes the fuzzer record the input as a crash.
void check(bool ok) {
    if (!ok) std::abort();
}

// This pattern fills array slots beyond the capacity given to the store; any slot that changes
// reveals a write past the caller's buffer.
constexpr std::uint32_t kGuard = 0xA5A5A5A5u;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser runs only on the first input, so manual time is switched on once per
    // process.
    static bool once = [] {
        plat::Clock::use_manual_time();
        return true;
    }();
    (void)once;
    Bytes in(data, size);
    // Through this shared-cache in-memory URI, the raw connection and the store open one and the
    // same database.
    const std::string uri = "file:qvsettingsfuzz?mode=memory&cache=shared";

    // A second connection writes records of any shape into the shared in-memory database.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    qvs::Store store({uri, 10});
    std::uint32_t axes = 0;
    // The status is ignored. The read runs before the INSERT is prepared so that the settings
    // table it names already exists.
    store.get_u32(1, 0, SETTING_NUM_AXES, &axes);  // creates the schema and board 1
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT OR REPLACE INTO settings(board, set_name, resource, attribute, kind, number, items)"
                       " VALUES(?1, '', ?2, ?3, ?4, ?5, ?6)",
                       -1, &put, nullptr);
    // Writes 0 to 7 rows. If preparing the statement failed, put is null and the loop is skipped.
    for (int rows = in.u8() % 8; rows > 0 && put; --rows) {
        // The signed cast lets board and resource be negative: byte 0xFE becomes -2.
        sqlite3_bind_int64(put, 1, static_cast<std::int8_t>(in.u8()));
        sqlite3_bind_int64(put, 2, static_cast<std::int8_t>(in.u8()));
        // The attribute gets 9 bits, 0 to 511: one byte plus the low bit of the next.
        sqlite3_bind_int64(put, 3, in.u8() | (in.u8() & 1) << 8);
        // The remainder of a negative value stays negative, so kind ranges from -3 to 3.
        sqlite3_bind_int64(put, 4, static_cast<std::int8_t>(in.u8()) % 4);
        switch (in.u8() % 3) {
            // Subtracts 0, 1, 2 or 3 times 2^31 from a 32-bit value. The result spans -6442450944
            // to 4294967295, beyond the U32 range on both sides.
            case 0: sqlite3_bind_int64(put, 5, static_cast<std::int64_t>(in.u32()) - (std::int64_t{1} << 31) * (in.u8() & 3)); break;
            case 1: sqlite3_bind_double(put, 5, in.f64()); break;
            default: sqlite3_bind_null(put, 5); break;
        }
        std::uint8_t blob[96];
        // Blobs are 0 to 95 bytes long, never the full 96.
        std::size_t n = in.u8() % sizeof blob;
        for (std::size_t k = 0; k < n; ++k) blob[k] = in.u8();
        sqlite3_bind_blob(put, 6, blob, static_cast<int>(n), SQLITE_TRANSIENT);
        sqlite3_step(put);
        sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    // The store is released after the raw rows are written and before any operation reads them.
    store.release();

    while (!in.empty()) {
        std::uint8_t op = in.u8();
        // Boards run from -2 to 33, covering values on both sides of the 1 to 32 range the
        // contract tests accept.
        std::int32_t board = static_cast<std::int32_t>(in.u8() % 36) - 2;
        std::uint32_t resource = in.u8() % 11;
        std::uint32_t attr = in.u8() | (in.u8() & 1) << 8;
        std::uint32_t selector = in.u8() % 8;
        std::int32_t st = 0;
        switch (op % 15) {
            // About half the writes use a small value from 0 to 3, which is likely to be in range;
            // the rest use any 32-bit value.
            case 0: st = store.set_u32(board, resource, attr, in.u8() < 128 ? in.u8() % 4 : in.u32()); break;
            case 1: {
                std::uint32_t v;
                st = store.get_u32(board, resource, attr, &v);
                break;
            }
            // The value is either a whole number from -20 to 235 or an arbitrary bit pattern.
            case 2: st = store.set_f64(board, resource, attr, in.u8() < 128 ? in.u8() - 20.0 : in.f64()); break;
            case 3: {
                double v;
                st = store.get_f64(board, resource, attr, &v);
                // A successful read must never return NaN, whatever the raw rows held.
                if (st == 0) check(!std::isnan(v));
                break;
            }
            case 4: {
                std::uint32_t v;
                st = store.query_u32(board, resource, selector, attr, &v);
                break;
            }
            case 5: {
                double v;
                st = store.query_f64(board, resource, selector, attr, &v);
                break;
            }
            case 6: {
                std::int32_t r = store.has_attribute(board, resource, attr);
                check(r == 0 || r == 1);
                break;
            }
            case 7: store.release(); break;
            case 8: {
                char name[80];
                std::size_t n = in.u8() % sizeof name;
                // OR-ing with 1 keeps every byte non-zero, so the name's length is exactly n. With
                // n at most 79, name[n] stays inside the buffer.
                for (std::size_t k = 0; k < n; ++k) name[k] = static_cast<char>(in.u8() | 1);
                name[n] = '\0';
                // About one call in eight passes null, which selects the board's own settings.
                st = store.select_settings(board, in.u8() < 32 ? nullptr : name);
                break;
            }
            case 9: {
                char text[40];
                // Filling with 'z' makes any write at or beyond cap detectable.
                std::memset(text, 'z', sizeof text);
                std::uint32_t cap = in.u8() % 33;
                std::uint32_t sz = cap;
                st = store.get_string(board, resource, attr, text, &sz);
                // On success or E_CAPACITY, a terminator must appear within the first cap bytes.
                // With cap 0, nothing may be written at all.
                if (cap > 0 && (st == 0 || st == QVMCINIT_E_CAPACITY)) check(std::memchr(text, '\0', cap) != nullptr);
                for (std::size_t k = cap; k < sizeof text; ++k) check(text[k] == 'z');
                break;
            }
            case 10: st = store.save(board); break;
            case 11:
            case 13: {
                std::uint32_t items[32];
                for (auto& v : items) v = kGuard;
                // count starts above any cap (at most 24). Every path, including failures, must
                // therefore leave it at or below cap.
                std::uint32_t cap = in.u8() % 25, count = 12345;
                st = op % 15 == 11 ? store.get_u32_array(board, resource, attr, cap, items, &count)
                                   : store.query_u32_array(board, resource, attr, selector, cap, items, &count);
                check(count <= cap);
                for (std::uint32_t k = cap; k < 32; ++k) check(items[k] == kGuard);
                break;
            }
            case 12: {
                std::uint32_t items[32];
                std::uint32_t count = in.u8() % 24;
                // Counts reach 23, past the 20-value limit the contract test rejects. Most values
                // are 0 to 63; the rest are any 32-bit value.
                for (std::uint32_t k = 0; k < count; ++k) items[k] = in.u8() < 200 ? in.u8() % 64 : in.u32();
                st = store.set_u32_array(board, resource, attr, count, items);
                break;
            }
            default: {
                qvs::BoardFacts f{};
                // Codes 0 to 69 are tried. A served code copies its facts, and any other leaves
                // the facts zeroed. Axes are then forced to 0 to 9, which includes the 9 the
                // contract test rejects.
                auto t = qvs::facts_for_type(in.u8() % 70);
                if (t) f = *t;
                f.axes = in.u8() % 10;
                st = store.provision(board, f);
                break;
            }
        }
        // Every operation's status must be 0 or negative.
        check(st <= 0);
    }
    store.release();
    // Leave the shared database empty for the next input.
    sqlite3_exec(raw, "DELETE FROM settings; DELETE FROM sets; DELETE FROM boards;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return 0;
}
