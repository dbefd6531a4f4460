// The machine description: a small JSON reader and the board entries built from it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "kernel/internal.h"

namespace plat::kernel {
namespace {

// The highest board number the motion library serves.
constexpr std::uint64_t kLastBoardNumber = 32;

// In-memory JSON value, where type tells which fields hold data. Bool uses boolean, Number and
// String use text, Array uses items and Object uses members in document order. Members is a
// vector, so order is kept, and the reader rejects duplicate names instead of merging them.
struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    std::string text;  // number as written, or string contents
    std::vector<Json> items;
    // Member is declared here and defined after Json is complete, because a Member holds a Json by
    // value.
    struct Member;
    std::vector<Member> members;
};

struct Json::Member {
    std::string name;
    Json value;
};

// Recursive-descent reader over a string_view, with parse as its entry point. The view is not
// copied, so the text must outlive the Reader. pos_ moves forward through s_, and every failure
// goes through fail.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    bool parse(Json& out, std::string& error) {
        if (!value(out, 0)) {
            error = error_;
            return false;
        }
        skip();
        if (pos_ != s_.size()) {
            error = at("unexpected text after the document");
            return false;
        }
        return true;
    }

private:
    std::string at(const std::string& what) const {
        std::size_t line = 1, col = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + what;
    }
    // Keeps only the first message. The innermost call fails first, and the outer calls that
    // unwind with false cannot overwrite the position where the fault was found.
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = at(what);
        return false;
    }
    // Only space, tab, newline and carriage return count as whitespace.
    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Matches a keyword at pos_ without looking at what follows. On no match pos_ is unchanged, so
    // the next test starts from the same place.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    // depth counts enclosing arrays and objects: the top value is 0, so a value inside 33 nested
    // containers fails, which bounds the recursion. Dispatch is by first character, and the
    // keywords are tried before numbers because none of them can start a number.
    bool value(Json& out, int depth) {
        if (depth > 32) return fail("nesting too deep");
        skip();
        if (pos_ >= s_.size()) return fail("unexpected end of input");
        char c = s_[pos_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.type = Json::Type::String;
            return string(out.text);
        }
        if (literal("true")) {
            out.type = Json::Type::Bool;
            out.boolean = true;
            return true;
        }
        if (literal("false")) {
            out.type = Json::Type::Bool;
            return true;
        }
        // null leaves out.type at its default, Null.
        if (literal("null")) return true;
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail(std::string("unexpected character '") + c + "'");
    }
    // Accepts JSON number syntax: optional minus, digits, optional fraction, then an optional
    // exponent with sign. The text is kept as written and not converted, so "1e3" stays "1e3" for
    // unsigned_of to judge. A lone "-" or "1." fails with "bad number".
    bool number(Json& out) {
        std::size_t start = pos_;
        if (s_[pos_] == '-') ++pos_;
        // Consumes a run of decimal digits and reports whether it took at least one.
        auto digits = [&] {
            std::size_t d = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ > d;
        };
        if (!digits()) return fail("bad number");
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return fail("bad number");
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return fail("bad number");
        }
        out.type = Json::Type::Number;
        out.text = std::string(s_.substr(start, pos_ - start));
        return true;
    }
    // Encodes one code point as 1 to 4 UTF-8 bytes, chosen by range. Example: 0xE9 is below 0x800,
    // so it becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    static void utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Reads exactly four hex digits of either letter case into v. If fewer than four characters
    // remain, it fails before reading any.
    bool hex4(std::uint32_t& v) {
        if (pos_ + 4 > s_.size()) return fail("bad \\u escape");
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char h = s_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return fail("bad \\u escape");
        }
        return true;
    }
    // Called with pos_ on the opening quote. It decodes escapes into out and leaves pos_ after the
    // closing quote. Raw characters below 0x20 are refused, so a string cannot span a line
    // unescaped.
    bool string(std::string& out) {
        ++pos_;  // opening quote
        out.clear();
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character breaks out of the loop to the unterminated-string
            // error.
            if (pos_ >= s_.size()) break;
            char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
                    pos_ += 2;
                    std::uint32_t lo = 0;
                    if (!hex4(lo)) return false;
                    if (lo < 0xDC00 || lo >= 0xE000) return fail("bad surrogate pair");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                utf8(out, cp);
                break;
            }
            default:
                return fail("bad escape in a string");
            }
        }
        return fail("unterminated string");
    }
    // Called on '['. An empty array is taken at once; otherwise items alternate with commas. A
    // comma just before ']' fails, because value then meets ']'.
    bool array(Json& out, int depth) {
        ++pos_;
        out.type = Json::Type::Array;
        skip();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            Json item;
            if (!value(item, depth + 1)) return false;
            out.items.push_back(std::move(item));
            skip();
            if (pos_ >= s_.size()) return fail("unterminated array");
            char c = s_[pos_++];
            if (c == ']') return true;
            if (c != ',') return fail("expected ',' or ']'");
        }
    }
    // Works like array, but each member is a quoted name, a ':' and a value. A name already
    // present in the object fails, so later lookups see each name at most once.
    bool object(Json& out, int depth) {
        ++pos_;
        out.type = Json::Type::Object;
        skip();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip();
            if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a member name");
            std::string name;
            if (!string(name)) return false;
            // Each new name is compared with every member read so far, so the cost grows with the
            // square of the member count.
            for (const auto& m : out.members)
                if (m.name == name) return fail("member \"" + name + "\" appears twice");
            skip();
            if (pos_ >= s_.size() || s_[pos_++] != ':') return fail("expected ':'");
            Json v;
            if (!value(v, depth + 1)) return false;
            out.members.push_back({std::move(name), std::move(v)});
            skip();
            if (pos_ >= s_.size()) return fail("unterminated object");
            char c = s_[pos_++];
            if (c == '}') return true;
            if (c != ',') return fail("expected ',' or '}'");
        }
    }

    // s_ views the caller's text, pos_ is the next unread index, and error_ stays empty until the
    // first failure.
    std::string_view s_;
    std::size_t pos_ = 0;
    std::string error_;
};

// A number given as a JSON number or as a string, decimal or 0x-hexadecimal.
bool unsigned_of(const Json& v, std::uint64_t limit, std::uint64_t& out) {
    // Takes a JSON number or a string, so hex can be written as "0x1F". A JSON number can never
    // hold an 'x', so hex only arrives in strings. Only plain unsigned integers pass: "-1", "1.5"
    // and "1e3" fail on their first non-digit.
    std::string t;
    if (v.type == Json::Type::Number || v.type == Json::Type::String) t = v.text;
    else return false;
    int base = 10;
    std::size_t i = 0;
    // The prefix needs at least one digit after it: "0x" alone stays base 10 and fails on the 'x'.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        i = 2;
    }
    // An empty text fails here.
    if (i >= t.size()) return false;
    std::uint64_t r = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // Rejects a digit that would push r above limit, testing before multiplying. Example with
        // limit 0xFFFF: r 6553 and d 5 give (65535-5)/10 = 6553, not exceeded, so r becomes 65535.
        // With d 6 the bound is 6552, and the digit fails.
        if (r > (limit - d) / static_cast<unsigned>(base)) return false;
        r = r * static_cast<unsigned>(base) + d;
    }
    out = r;
    return true;
}

// Turns nested params into flat keys joined by dots, with array elements named by index. Example:
// {"axes":4,"lim":[10,true]} gives axes=4, lim.0=10 and lim.1=1. An empty object or array adds no
// key. A null stops the walk with an error, and keys written before it stay in out.
bool flatten(const std::string& prefix, const Json& v, hw::Params& out, std::string& error) {
    switch (v.type) {
    case Json::Type::Object:
        for (const auto& [k, m] : v.members)
            if (!flatten(prefix.empty() ? k : prefix + "." + k, m, out, error)) return false;
        return true;
    case Json::Type::Array:
        for (std::size_t i = 0; i < v.items.size(); ++i)
            if (!flatten(prefix + "." + std::to_string(i), v.items[i], out, error)) return false;
        return true;
    case Json::Type::Bool:
        out[prefix] = v.boolean ? "1" : "0";
        return true;
    case Json::Type::Null:
        error = "parameter \"" + prefix + "\" is null";
        return false;
    default:
        // Numbers keep their text as written and strings their decoded contents, so 4 and "4" give
        // the same value.
        out[prefix] = v.text;
        return true;
    }
}

// Upper-cases ASCII letters only; other bytes, including UTF-8 sequences, pass unchanged. Example:
// "pci-h594" becomes "PCI-H594".
std::string upper_model(const std::string& model) {
    std::string d = model;
    for (auto& c : d)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return d;
}

// Reads one resource object. kind is found first, so the other members can be checked in any
// order. latched goes to the caller rather than into out, because board_of keeps it per board.
// Unknown member names fail.
bool resource_of(const Json& r, hw::Resource& out, bool& latched, std::string& error) {
    if (r.type != Json::Type::Object) {
        error = "a resource is not an object";
        return false;
    }
    std::string kind;
    for (const auto& [k, v] : r.members)
        if (k == "kind" && v.type == Json::Type::String) kind = v.text;
    if (kind == "port") out.kind = hw::Resource::Kind::Port;
    else if (kind == "memory") out.kind = hw::Resource::Kind::Memory;
    else if (kind == "interrupt") out.kind = hw::Resource::Kind::Interrupt;
    else {
        error = "a resource needs \"kind\": \"port\", \"memory\" or \"interrupt\"";
        return false;
    }
    for (const auto& [k, v] : r.members) {
        std::uint64_t n = 0;
        if (k == "kind") continue;
        if (k == "shared" || k == "latched") {
            if (v.type != Json::Type::Bool) {
                error = "resource member \"" + k + "\" must be true or false";
                return false;
            }
            (k == "shared" ? out.shared : latched) = v.boolean;
            continue;
        }
        // start may use 48 bits; length, level and vector must fit in 32 bits, so the narrowing
        // casts below lose nothing.
        std::uint64_t limit = k == "start" ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull;
        if (k != "start" && k != "length" && k != "level" && k != "vector") {
            error = "unknown resource member \"" + k + "\"";
            return false;
        }
        if (!unsigned_of(v, limit, n)) {
            error = "resource member \"" + k + "\" is not a number in range";
            return false;
        }
        if (k == "start") out.start = n;
        else if (k == "length") out.length = static_cast<std::uint32_t>(n);
        else if (k == "level") out.level = static_cast<std::uint32_t>(n);
        else out.vector = static_cast<std::uint32_t>(n);
    }
    // A port or memory resource whose length is zero fails. An interrupt needs no length.
    if (out.kind != hw::Resource::Kind::Interrupt && out.length == 0) {
        error = "a port or memory resource needs a non-zero \"length\"";
        return false;
    }
    // An interrupt whose vector is zero, whether written or not, takes its level as its vector.
    if (out.kind == hw::Resource::Kind::Interrupt && out.vector == 0) out.vector = out.level;
    return true;
}

// Reads one board entry. Members may come in any order and each is checked when met, so the error
// returned is the first bad member's. The required fields are checked after the loop.
bool board_of(const Json& b, BoardDescription& out, std::string& error) {
    if (b.type != Json::Type::Object) {
        error = "a board entry is not an object";
        return false;
    }
    // Helper for members that must be strings: sets error and returns false for any other type.
    auto text = [&](const std::string& k, const Json& v, std::string& dest) {
        if (v.type != Json::Type::String) {
            error = "board member \"" + k + "\" must be a string";
            return false;
        }
        dest = v.text;
        return true;
    };
    bool have_board = false;
    for (const auto& [k, v] : b.members) {
        if (k == "board") {
            std::uint64_t n;
            // The limit of 0xFFFF is applied first. So 70000 gets this general message, while 33
            // to 65535 get the out-of-range message below.
            if (!unsigned_of(v, 0xFFFF, n) || n == 0) {
                error = "\"board\" must be a number from 1 to " + std::to_string(kLastBoardNumber);
                return false;
            }
            // The library reaches board N through the link its driver key gives, and
            // serves board numbers up to 32 only.
            if (n > kLastBoardNumber) {
                error = "board " + std::to_string(n) + " is out of range: boards are numbered 1 to " +
                        std::to_string(kLastBoardNumber);
                return false;
            }
            out.board = static_cast<std::uint32_t>(n);
            have_board = true;
        } else if (k == "model") {
            if (!text(k, v, out.model)) return false;
        } else if (k == "description") {
            if (!text(k, v, out.description)) return false;
        } else if (k == "service") {
            if (!text(k, v, out.service)) return false;
        } else if (k == "driver_key") {
            if (!text(k, v, out.driver_key)) return false;
        } else if (k == "instance") {
            if (!text(k, v, out.instance)) return false;
        } else if (k == "bus") {
            if (!text(k, v, out.bus)) return false;
            // The comparison is exact, so "PCI" fails.
            if (out.bus != "pci" && out.bus != "isa" && out.bus != "1394") {
                error = "\"bus\" must be \"pci\", \"isa\" or \"1394\"";
                return false;
            }
        } else if (k == "resources") {
            if (v.type != Json::Type::Array) {
                error = "\"resources\" must be an array";
                return false;
            }
            // Set even for an empty array, so an entry with "resources": [] differs from one
            // without the member.
            out.has_resources = true;
            for (const auto& r : v.items) {
                hw::Resource res;
                bool latched = false;
                if (!resource_of(r, res, latched, error)) return false;
                // When there are several interrupt resources, the last one's latched flag becomes
                // the board's.
                if (res.kind == hw::Resource::Kind::Interrupt) out.latched = latched;
                out.resources.push_back(res);
            }
        } else if (k == "params") {
            if (v.type != Json::Type::Object) {
                error = "\"params\" must be an object";
                return false;
            }
            if (!flatten("", v, out.params, error)) return false;
        } else {
            error = "unknown board member \"" + k + "\"";
            return false;
        }
    }
    if (!have_board) {
        error = "a board entry needs \"board\"";
        return false;
    }
    // An empty model counts as absent.
    if (out.model.empty()) {
        error = "board " + std::to_string(out.board) + " needs \"model\"";
        return false;
    }
    // The description defaults to the model upper-cased.
    if (out.description.empty()) out.description = upper_model(out.model);
    // service has no default here: an empty one fails, whether written as "" or not given.
    if (out.service.empty()) {
        error = "board " + std::to_string(out.board) + " has an empty \"service\"";
        return false;
    }
    return true;
}

}  // namespace

// Results are built in a local m and moved to out only on success, so out is untouched on any
// failure. out and error may be null, to validate only or to drop the message. The top level must
// be an object whose only allowed member is "boards"; {} yields a machine with no boards.
bool parse_machine(std::string_view json, MachineDescription* out, std::string* error) {
    std::string err;
    Json doc;
    MachineDescription m;
    bool ok = Reader(json).parse(doc, err);
    if (ok && doc.type != Json::Type::Object) {
        err = "the machine description is not an object";
        ok = false;
    }
    for (std::size_t i = 0; ok && i < doc.members.size(); ++i) {
        const auto& [k, v] = doc.members[i];
        if (k != "boards") {
            err = "unknown member \"" + k + "\"";
            ok = false;
        } else if (v.type != Json::Type::Array) {
            err = "\"boards\" must be an array";
            ok = false;
        } else {
            // A board entry's error ends this loop, and ok false then ends the outer loop too.
            for (const auto& b : v.items) {
                BoardDescription d;
                if (!board_of(b, d, err)) {
                    ok = false;
                    break;
                }
                // A repeated board number sets the error. The entry is still appended, but m is
                // discarded because ok is false.
                for (const auto& other : m.boards)
                    if (other.board == d.board) {
                        err = "board " + std::to_string(d.board) + " appears twice";
                        ok = false;
                    }
                m.boards.push_back(std::move(d));
            }
        }
    }
    if (!ok) {
        if (error) *error = err;
        return false;
    }
    if (out) *out = std::move(m);
    return true;
}

// The machine used when no description is named: one board numbered 1, with a fixed model,
// description and params.
MachineDescription default_machine() {
    MachineDescription m;
    BoardDescription b;
    b.board = 1;
    b.model = "pci-h594";
    b.description = "PCI-H594";
    b.params = {{"type", "28"}, {"axes", "4"}};
    m.boards.push_back(b);
    return m;
}

// Reads the description named by QV_MACHINE. Unset or empty gives the default one-board machine. A
// named file that cannot be read or parsed gives a machine with no boards and sets problem.
// problem is cleared first, so an empty problem after the call means a description was used.
MachineDescription machine_from_environment(std::string* problem) {
    if (problem) problem->clear();
    const char* path = std::getenv("QV_MACHINE");
    if (!path || !*path) return default_machine();
    // A description that cannot be used leaves the machine without boards: device opens
    // fail and the caller reports its own no-board error.
    auto unusable = [&](const std::string& why) {
        if (problem) *problem = "machine description \"" + std::string(path) + "\": " + why + "; the machine has no boards";
        return MachineDescription{};
    };
    std::error_code ec;
    std::ifstream f(path, std::ios::binary);
    // Directories and missing paths fail is_regular_file; ec keeps the check from throwing.
    if (!std::filesystem::is_regular_file(path, ec) || !f) return unusable("cannot be read");
    std::stringstream ss;
    // Reads the whole file, opened in binary mode, so its bytes reach the parser unchanged.
    ss << f.rdbuf();
    MachineDescription m;
    std::string error;
    if (!parse_machine(ss.str(), &m, &error)) return unusable(error);
    return m;
}

// Same as the overload above, for callers that take no message.
MachineDescription machine_from_environment() {
    // The reason a description cannot be used is told here once, on stderr.
    std::string problem;
    MachineDescription m = machine_from_environment(&problem);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::fflush(stderr);
    }
    return m;
}

}  // namespace plat::kernel
