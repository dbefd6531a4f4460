// Reading a resource source into the module's resources.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "qvrc.h"
#include "win32/dialogs.h"
#include "win32/menus.h"

namespace qvrc {
namespace {

// Turns the text of a resource source into a Module. The Reader constructor tokenizes every line
// up front, so a tokenizing error is reported before any statement is read; blank and comment-only
// lines are dropped but keep their numbers. read() then takes lines one statement at a time, and
// block() pulls the lines after an opening line until its `end`, running a handler on each. Each
// statement builds a Resource that add() checks against the type, name and language keys seen so
// far. Files named by statements are resolved against the base directory and recorded in the
// module's inputs; every error throws SourceError with the file and line.
struct NamedValue {
    const char* name;
    std::uint32_t value;
};

// Both tables come from the same include file: each defines the macro for its own kind and leaves
// the other empty, so styles and keys land in separate tables.
const NamedValue kStyleNames[] = {
#define QV_STYLE_NAME(n) {#n, static_cast<std::uint32_t>(n)},
#define QV_KEY_NAME(n)
#include "win32/resource_names.inc"
#undef QV_STYLE_NAME
#undef QV_KEY_NAME
};

const NamedValue kKeyNames[] = {
#define QV_STYLE_NAME(n)
#define QV_KEY_NAME(n) {#n, static_cast<std::uint32_t>(n)},
#include "win32/resource_names.inc"
#undef QV_STYLE_NAME
#undef QV_KEY_NAME
};

// Lookup through named() is an exact, case-sensitive match, so "zh-CN" is found and "zh-cn" is
// not; a `language` statement may give a number instead.
const NamedValue kLanguageNames[] = {
    {"neutral", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)},
    {"en", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},
    {"de", MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT)},
    {"fr", MAKELANGID(LANG_FRENCH, SUBLANG_DEFAULT)},
    {"ja", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)},
    {"ko", MAKELANGID(LANG_KOREAN, SUBLANG_DEFAULT)},
    {"zh-CN", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)},
    {"zh-TW", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL)},
};

// How deep menus may nest: popups within popups.
constexpr int kMostMenuNesting = 32;

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // `more` counts the continuation bytes the lead byte announces and `least` is the smallest
        // code point that length may carry; lead bytes C0, C1 and F5 to FF are refused outright.
        std::size_t more = 0;
        std::uint32_t cp = 0, least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Counts the bytes after the lead without subtracting from a small value: for a string
        // ending in E2 82, one byte remains where two are needed, so it fails.
        if (s.size() - i - 1 < more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Six bits per continuation byte: for E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
            cp = cp << 6 | (d & 0x3F);
        }
        // Catches overlong forms (E0 80 80 gives 0 < 0x800), surrogates (ED A0 80 gives 0xD800)
        // and F4 90 80 80, which gives 0x110000.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// Bar is the `|` between style terms; ClassId keeps its braces as written.
enum class Tok { Word, Number, Text, ClassId, Bar };

// `text` keeps a number's spelling for messages and for the accelerator digit rule; `number` is
// set only for Number tokens.
struct Token {
    Tok kind;
    std::string text;
    long long number = 0;
};

// The constructor fills lines_ once and nothing changes it afterwards, so the Line references
// handed out by take() stay valid while statements and cursors hold them.
class Reader {
public:
    Reader(const std::string& text, std::string file, std::string base_dir)
        : file_(std::move(file)), base_dir_(std::move(base_dir)) {
        std::istringstream in(text);
        std::string line;
        int n = 0;
        // Every physical line is counted, dropped or not, so reported numbers match the file; a
        // trailing '\r' is skipped as whitespace, so CRLF sources read the same.
        while (std::getline(in, line)) {
            ++n;
            auto tokens = tokenize(line, n);
            // Only lines with tokens are kept, which lets at_end_word look at tokens[0] without a
            // check.
            if (!tokens.empty()) lines_.push_back({n, std::move(tokens)});
        }
    }

    Module read() {
        while (pos_ < lines_.size()) statement();
        // The module is moved out, so read() gives a full result only once.
        return std::move(module_);
    }

private:
    struct Line {
        int number;
        std::vector<Token> tokens;
    };

    // Being [[noreturn]] lets callers such as named() end on a fail() with no return value after
    // it.
    [[noreturn]] void fail(int line, const std::string& what) const { throw SourceError(file_, line, what); }

    std::vector<Token> tokenize(const std::string& s, int line) const {
        std::vector<Token> out;
        std::size_t i = 0;
        while (i < s.size()) {
            char c = s[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (c == '#') {
                // A '#' inside a text never reaches here, because quoted() consumes the whole text
                // first.
                break;
            } else if (c == '|') {
                out.push_back({Tok::Bar, "|"});
                ++i;
            } else if (c == '"') {
                // quoted() moves i past the closing quote through its reference parameter.
                out.push_back({Tok::Text, quoted(s, i, line)});
            } else if (c == '{') {
                auto close = s.find('}', i);
                if (close == std::string::npos) fail(line, "class identifier without '}'");
                // The identifier runs from '{' to the first '}', braces included, before its shape
                // is checked.
                std::string id = s.substr(i, close - i + 1);
                if (!valid_class_id(id)) fail(line, "malformed class identifier " + id);
                out.push_back({Tok::ClassId, id});
                i = close + 1;
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
                // A number begins with a digit or a '-' directly before one; a lone '-' falls
                // through to the unexpected-character failure.
                std::size_t start = i;
                ++i;
                while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
                std::string word = s.substr(start, i - start);
                std::size_t used = 0;
                long long v = 0;
                try {
                    // Base 0 lets stoll read the 0x prefix, so "0x1F" gives 31 with all four
                    // characters used.
                    v = std::stoll(word, &used, 0);
                } catch (const std::exception&) {
                    used = 0;
                }
                // A word such as "12ab" is consumed whole, so trailing letters leave `used` short
                // and fail; out-of-range values throw and fail the same way.
                if (used != word.size()) fail(line, "malformed number " + word);
                out.push_back({Tok::Number, word, v});
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t start = i;
                // Words may hold '-' and '.', which keeps "zh-CN" and "VK_F1"-style names as
                // single tokens.
                while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' ||
                                        s[i] == '-' || s[i] == '.'))
                    ++i;
                out.push_back({Tok::Word, s.substr(start, i - start)});
            } else {
                fail(line, std::string("unexpected character '") + c + "'");
            }
        }
        return out;
    }

    static bool valid_class_id(const std::string& id) {
        static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
        // sizeof counts the terminator, so the required length is the 38 characters of the shape.
        if (id.size() != sizeof kShape - 1) return false;
        for (std::size_t i = 0; i < id.size(); ++i)
            if (kShape[i] == 'X' ? !std::isxdigit(static_cast<unsigned char>(id[i])) : id[i] != kShape[i])
                return false;
        return true;
    }

    // Escapes are applied before the UTF-8 check, so \x escapes may spell a multibyte character:
    // "\xC3\xA9" passes, "\xC3" alone fails.
    std::string quoted(const std::string& s, std::size_t& i, int line) const {
        std::string out;
        ++i;
        while (true) {
            if (i >= s.size()) fail(line, "text without closing quote");
            char c = s[i++];
            if (c == '"') {
                // Texts are UTF-8, written out or escaped byte by byte.
                if (!valid_utf8(out)) fail(line, "text is not valid UTF-8");
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) fail(line, "text without closing quote");
            char e = s[i++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 'x': {
                    if (i + 2 > s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
                        !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
                        fail(line, "\\x needs two hexadecimal digits");
                    // Both digits were checked as hexadecimal, so the value is 0 to 255 and fits
                    // one byte.
                    out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
                    i += 2;
                    break;
                }
                default: fail(line, std::string("unknown escape \\") + e);
            }
        }
    }

    // ---- reading the tokens of one line
    struct Cursor {
        // Reads the tokens of one line left to right; `r` supplies fail() and the name tables, and
        // every failure reports this line's number.
        const Reader& r;
        const Line& line;
        std::size_t i = 0;

        bool done() const { return i >= line.tokens.size(); }
        const Token* peek() const { return done() ? nullptr : &line.tokens[i]; }
        bool peek_word(const char* w) const {
            const Token* t = peek();
            return t && t->kind == Tok::Word && t->text == w;
        }
        const Token& next(const char* what) {
            // Running out of tokens names what was expected, so "expected a width" reports a line
            // cut short.
            if (done()) r.fail(line.number, std::string("expected ") + what);
            return line.tokens[i++];
        }
        long long number(const char* what, long long lo, long long hi) {
            const Token& t = next(what);
            if (t.kind != Tok::Number) r.fail(line.number, std::string("expected ") + what + ", found '" + t.text + "'");
            // Both bounds are inclusive.
            if (t.number < lo || t.number > hi)
                r.fail(line.number, std::string(what) + " " + t.text + " is outside " + std::to_string(lo) + " to " +
                                        std::to_string(hi));
            return t.number;
        }
        std::string text(const char* what) {
            const Token& t = next(what);
            if (t.kind != Tok::Text) r.fail(line.number, std::string("expected ") + what + " in quotes");
            return t.text;
        }
        std::string word(const char* what) {
            const Token& t = next(what);
            if (t.kind != Tok::Word) r.fail(line.number, std::string("expected ") + what);
            return t.text;
        }
        void end() const {
            // Whatever is left after a statement's last part is an error, naming the first extra
            // token.
            if (!done()) r.fail(line.number, "unexpected '" + line.tokens[i].text + "'");
        }
        // NAME | NAME | number ...
        std::uint32_t style() {
            // Terms are ORed: "WS_POPUP | 0x10" gives WS_POPUP with bit 0x10 added. The loop goes
            // on only while a '|' follows, so a line ending in '|' fails in next().
            std::uint32_t v = 0;
            while (true) {
                const Token& t = next("a style");
                if (t.kind == Tok::Number) {
                    v |= static_cast<std::uint32_t>(t.number);
                } else if (t.kind == Tok::Word) {
                    v |= r.named(kStyleNames, t.text, "style", line.number);
                } else {
                    r.fail(line.number, "expected a style, found '" + t.text + "'");
                }
                if (!peek() || peek()->kind != Tok::Bar) return v;
                ++i;
            }
        }
    };

    template <std::size_t N>
    std::uint32_t named(const NamedValue (&table)[N], const std::string& name, const char* what, int line) const {
        // A linear search in table order; a miss fails with the kind of name, such as "unknown
        // style FOO".
        for (const NamedValue& nv : table)
            if (name == nv.name) return nv.value;
        fail(line, std::string("unknown ") + what + " " + name);
    }

    // Callers check pos_ against the line count first; nothing here does.
    const Line& take() { return lines_[pos_++]; }
    bool at_end_word() const {
        return pos_ < lines_.size() && lines_[pos_].tokens[0].kind == Tok::Word && lines_[pos_].tokens[0].text == "end";
    }
    // Runs `body` on each line of a block until its `end`.
    template <class F>
    void block(const Line& opening, const char* what, F body) {
        // A missing `end` is reported at the opening line, since that is where the open block
        // began.
        while (true) {
            if (pos_ >= lines_.size())
                fail(opening.number, std::string("'") + what + "' is not closed by 'end' before the end of the file");
            if (at_end_word()) {
                // The `end` line is consumed and its cursor starts after the word, so "end menu"
                // fails on the extra token.
                Cursor c{*this, take()};
                c.i = 1;
                c.end();
                return;
            }
            // The handler may itself call block(), as popups do; the inner call takes its own
            // `end`, so the outer loop resumes on the line after it.
            body(take());
        }
    }

    std::string path_of(const std::string& name) const {
        // Absolute paths are kept; others are joined to the base directory, which main gives as
        // "." when the source path has no slash.
        if (!name.empty() && name[0] == '/') return name;
        return base_dir_.empty() ? name : base_dir_ + "/" + name;
    }

    // The path of a file the source names, which must be a regular file; `kind` names what
    // it holds in messages ("PNG ").
    std::string input_path(const std::string& name, int line, const char* kind = "") const {
        if (name.empty()) fail(line, "expected a file name, found an empty text");
        std::string path = path_of(name);
        std::error_code ec;
        // Existence is checked first so a missing file and a directory get different messages;
        // with an error code, a failing query reads as false.
        if (!std::filesystem::exists(path, ec)) fail(line, "cannot read " + (kind + path) + ": no such file");
        if (!std::filesystem::is_regular_file(path, ec))
            fail(line, "cannot read " + (kind + path) + ": not a regular file");
        return path;
    }

    std::vector<std::uint8_t> read_file(const std::string& name, int line) {
        std::string path = input_path(name, line);
        std::vector<std::uint8_t> bytes;
        try {
            std::ifstream in(path, std::ios::binary);
            // A file that opens but fails midway is caught by the bad() check below, or by the
            // catch if the stream throws.
            if (!in) fail(line, "cannot read " + path);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) fail(line, "cannot read " + path);
        } catch (const std::ios_base::failure& e) {
            fail(line, "cannot read " + path + ": " + e.what());
        }
        // A file enters the inputs only after it was read whole.
        module_.inputs.push_back(path);
        return bytes;
    }

    void add(Resource r) {
        // The key holds both the numeric and the textual parts of type and name, so "menu 122" and
        // "menu Main" never clash, and the same menu under two languages is allowed.
        auto key = std::make_tuple(r.type_id, r.type_name, r.id, r.name, r.language);
        if (!keys_.insert(key).second)
            fail(r.line, "a resource of this type, name and language is already declared");
        module_.resources.push_back(std::move(r));
    }

    // Takes the name token: a number must be 1 to 65535, a quoted text or bare word becomes the
    // name. The language in force at this statement is recorded.
    Resource start(std::uint16_t type_id, const char* type_name, Cursor& c) {
        Resource r;
        r.type_id = type_id;
        if (type_name) r.type_name = type_name;
        r.language = language_;
        r.line = c.line.number;
        const Token& t = c.next("a resource name");
        if (t.kind == Tok::Number) {
            if (t.number < 1 || t.number > 0xFFFF) fail(r.line, "resource number " + t.text + " is outside 1 to 65535");
            r.id = static_cast<std::uint16_t>(t.number);
        } else if (t.kind == Tok::Text || t.kind == Tok::Word) {
            r.name = t.text;
        } else {
            fail(r.line, "expected a resource name");
        }
        return r;
    }

    void statement() {
        const Line& line = take();
        Cursor c{*this, line};
        std::string kw = c.word("a statement");
        if (kw == "language") {
            const Token& t = c.next("a language");
            // A number is used as the language identifier directly; a word is looked up. It holds
            // for every later statement until changed.
            language_ = t.kind == Tok::Number ? static_cast<std::uint16_t>(t.number)
                                              : static_cast<std::uint16_t>(named(kLanguageNames, t.text, "language", line.number));
            c.end();
        } else if (kw == "strings") {
            c.end();
            // Each line is its own resource numbered by the line's first token, and 0 is accepted
            // here, unlike the 1 to 65535 of start().
            block(line, "strings", [&](const Line& l) {
                Cursor s{*this, l};
                Resource r;
                r.type_id = 6;
                r.language = language_;
                r.line = l.number;
                r.id = static_cast<std::uint16_t>(s.number("a string number", 0, 0xFFFF));
                r.payload = s.text("the string");
                s.end();
                add(std::move(r));
            });
        } else if (kw == "dialog") {
            dialog(line, c);
        } else if (kw == "menu") {
            Resource r = start(4, nullptr, c);
            c.end();
            Menu m;
            // The menu's item list is depth 1; popups inside go one deeper.
            menu_items(line, "menu", m.items, 1);
            r.payload = std::move(m);
            add(std::move(r));
        } else if (kw == "accelerators") {
            Resource r = start(9, nullptr, c);
            c.end();
            std::vector<Accelerator> table;
            block(line, "accelerators", [&](const Line& l) { table.push_back(accelerator(l)); });
            r.payload = std::move(table);
            add(std::move(r));
        } else if (kw == "icon" || kw == "bitmap") {
            Resource r = start(kw == "icon" ? 14 : 2, nullptr, c);
            std::vector<Picture> pictures;
            // Every remaining token must be a quoted file; read_png's error becomes a SourceError
            // at this line, and the file is listed as an input only after it decodes.
            while (!c.done()) {
                std::string path = input_path(c.text("a PNG file"), line.number, "PNG ");
                try {
                    pictures.push_back(read_png(path));
                } catch (const std::exception& e) {
                    fail(line.number, e.what());
                }
                module_.inputs.push_back(path);
            }
            if (pictures.empty()) fail(line.number, "expected a PNG file");
            if (kw == "bitmap" && pictures.size() > 1) fail(line.number, "a bitmap has one picture");
            r.payload = std::move(pictures);
            add(std::move(r));
        } else if (kw == "html" || kw == "typelib" || kw == "registry" || kw == "data") {
            // typelib and registry use named types with type number 0; `data` reads a file as html
            // does under another type number.
            Resource r = kw == "html"      ? start(23, nullptr, c)
                         : kw == "typelib" ? start(0, "TYPELIB", c)
                         : kw == "registry" ? start(0, "REGISTRY", c)
                                            : start(10, nullptr, c);
            std::string file = c.text("a file");
            c.end();
            r.payload = read_file(file, line.number);
            add(std::move(r));
        } else if (kw == "version") {
            Resource r;
            r.type_id = 16;
            // The number is always 1, so a second `version` under the same language fails as a
            // duplicate.
            r.id = 1;
            r.language = language_;
            r.line = line.number;
            c.end();
            std::vector<std::uint8_t> bytes;
            block(line, "version", [&](const Line& l) {
                Cursor v{*this, l};
                if (v.word("value") != "value") fail(l.number, "expected 'value'");
                // A braced list evaluates its elements left to right, so the key is read before
                // the value. Each is written with a zero byte after it: value "A" "B" adds 'A', 0,
                // 'B', 0.
                for (const std::string& s : {v.text("a key"), v.text("a value")}) {
                    bytes.insert(bytes.end(), s.begin(), s.end());
                    bytes.push_back(0);
                }
                v.end();
            });
            r.payload = std::move(bytes);
            add(std::move(r));
        } else {
            fail(line.number, "unknown statement '" + kw + "'");
        }
    }

    void dialog(const Line& line, Cursor& c) {
        Resource r = start(5, nullptr, c);
        Dialog d;
        d.caption = c.text("the caption");
        // size and at come in any order and a repeat overwrites the earlier one.
        while (!c.done()) {
            std::string w = c.word("size or at");
            if (w == "size") {
                d.cx = static_cast<std::int16_t>(c.number("a width", 1, 32767));
                d.cy = static_cast<std::int16_t>(c.number("a height", 1, 32767));
            } else if (w == "at") {
                d.x = static_cast<std::int16_t>(c.number("x", -32768, 32767));
                d.y = static_cast<std::int16_t>(c.number("y", -32768, 32767));
            } else {
                fail(line.number, "unexpected '" + w + "'");
            }
        }
        // size requires a width of at least 1, so a zero width here means size never appeared.
        if (d.cx == 0) fail(line.number, "a dialog needs a size");
        std::set<std::int32_t> ids;
        block(line, "dialog", [&](const Line& l) {
            Cursor s{*this, l};
            std::string kw = s.word("style, exstyle, font or control");
            if (kw == "style") {
                d.style = s.style();
            } else if (kw == "exstyle") {
                d.ex_style = s.style();
            } else if (kw == "font") {
                d.font_size = static_cast<std::uint16_t>(s.number("a point size", 1, 72));
                d.font_name = s.text("a font name");
            } else if (kw == "control") {
                Control ctl = control(s);
                // Id -1 is left out of the uniqueness check, so any number of controls may share
                // it.
                if (ctl.id != -1 && !ids.insert(ctl.id).second)
                    fail(l.number, "control " + std::to_string(ctl.id) + " is already in this dialog");
                d.controls.push_back(std::move(ctl));
            } else {
                fail(l.number, "unknown dialog statement '" + kw + "'");
            }
            // Checked after every statement, so a font line with extra tokens fails.
            s.end();
        });
        r.payload = std::move(d);
        add(std::move(r));
    }

    Control control(Cursor& s) {
        Control ctl;
        ctl.id = static_cast<std::int32_t>(s.number("a control id", -1, 65535));
        const Token& cls = s.next("a class");
        // The class may be a bare word, a quoted name or a braced class identifier, each kept as
        // written.
        if (cls.kind != Tok::Word && cls.kind != Tok::ClassId && cls.kind != Tok::Text)
            fail(s.line.number, "expected a class name or class identifier");
        ctl.class_name = cls.text;
        ctl.text = s.text("the control's text");
        ctl.x = static_cast<std::int16_t>(s.number("x", -32768, 32767));
        ctl.y = static_cast<std::int16_t>(s.number("y", -32768, 32767));
        // Controls may have zero width or height, unlike the dialog itself.
        ctl.cx = static_cast<std::int16_t>(s.number("a width", 0, 32767));
        ctl.cy = static_cast<std::int16_t>(s.number("a height", 0, 32767));
        std::uint32_t style = 0;
        bool hidden = false, disabled = false;
        while (!s.done()) {
            std::string w = s.word("an option");
            if (w == "style") style = s.style();
            else if (w == "exstyle") ctl.ex_style = s.style();
            else if (w == "hidden") hidden = true;
            else if (w == "disabled") disabled = true;
            else if (w == "image") ctl.image = static_cast<std::uint16_t>(s.number("an image number", 1, 0xFFFF));
            else if (w == "data") ctl.data = hex(s.text("hexadecimal data"), s.line.number);
            else fail(s.line.number, "unknown control option '" + w + "'");
        }
        // The given style is ORed in, so `hidden` only leaves out WS_VISIBLE; a style that names
        // WS_VISIBLE keeps it. "style WS_TABSTOP hidden" gives WS_TABSTOP | WS_CHILD.
        ctl.style = style | WS_CHILD | (hidden ? 0 : WS_VISIBLE) | (disabled ? WS_DISABLED : 0);
        return ctl;
    }

    std::vector<std::uint8_t> hex(const std::string& s, int line) const {
        std::vector<std::uint8_t> out;
        std::string digits;
        // Whitespace is removed first, so "0A 1b" gives the bytes 0x0A and 0x1B.
        for (char ch : s)
            if (!std::isspace(static_cast<unsigned char>(ch))) digits += ch;
        if (digits.size() % 2) fail(line, "hexadecimal data needs an even number of digits");
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
                !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
                fail(line, "malformed hexadecimal data");
            out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
        return out;
    }

    // The items of a menu or popup `depth` levels deep (the menu itself is 1).
    void menu_items(const Line& opening, const char* what, std::vector<MenuItem>& items, int depth) {
        // Separators carry MF_SEPARATOR, items a command of 0 to 65535, popups MF_POPUP; the state
        // words may follow any of the three.
        block(opening, what, [&](const Line& l) {
            Cursor s{*this, l};
            std::string kw = s.word("item, popup or separator");
            MenuItem item;
            if (kw == "separator") {
                item.flags = MF_SEPARATOR;
            } else if (kw == "item") {
                item.id = static_cast<std::uint32_t>(s.number("a command", 0, 0xFFFF));
                item.text = s.text("the item's text");
            } else if (kw == "popup") {
                item.flags = MF_POPUP;
                item.text = s.text("the popup's text");
            } else {
                fail(l.number, "unknown menu statement '" + kw + "'");
            }
            while (!s.done()) {
                std::string w = s.word("an item state");
                if (w == "checked") item.flags |= MF_CHECKED;
                else if (w == "grayed") item.flags |= MF_GRAYED;
                else if (w == "disabled") item.flags |= MF_DISABLED;
                else fail(l.number, "unknown item state '" + w + "'");
            }
            if (kw == "popup") {
                // The menu is depth 1, so a popup line is refused only in a list already 32 deep;
                // nesting stops at 31 popups inside the menu.
                if (depth == kMostMenuNesting)
                    fail(l.number, "menus nest at most " + std::to_string(kMostMenuNesting) + " deep");
                // The popup's children, and its `end`, are read before the popup joins its
                // parent's list, so items keep source order.
                menu_items(l, "popup", item.items, depth + 1);
            }
            items.push_back(std::move(item));
        });
    }

    Accelerator accelerator(const Line& l) {
        Cursor s{*this, l};
        // FVIRTKEY is always set; modifiers may come in any order and repeat.
        std::uint8_t flags = FVIRTKEY;
        while (s.peek_word("alt") || s.peek_word("ctrl") || s.peek_word("shift")) {
            std::string m = s.word("a modifier");
            flags |= m == "alt" ? FALT : m == "ctrl" ? FCONTROL : FSHIFT;
        }
        const Token& k = s.next("a key");
        std::uint16_t key = 0;
        // A single letter gives its uppercase code, so "a" and "A" both give 65; a lone "F" is the
        // letter F.
        if (k.kind == Tok::Word && k.text.size() == 1 && std::isalpha(static_cast<unsigned char>(k.text[0]))) {
            key = static_cast<std::uint16_t>(std::toupper(static_cast<unsigned char>(k.text[0])));
        } else if (k.kind == Tok::Word && k.text.size() >= 2 && k.text.size() <= 3 && k.text[0] == 'F' &&
                   k.text.find_first_not_of("0123456789", 1) == std::string::npos && std::stoi(k.text.substr(1)) >= 1 &&
                   std::stoi(k.text.substr(1)) <= 24) {
            // F1 to F24 map by offset from VK_F1: "F5" gives VK_F1 + 4. "F25" or "F0" goes on to
            // the key table.
            key = static_cast<std::uint16_t>(VK_F1 + std::stoi(k.text.substr(1)) - 1);
        } else if (k.kind == Tok::Word) {
            key = static_cast<std::uint16_t>(named(kKeyNames, k.text, "key", l.number));
        } else if (k.kind == Tok::Number && k.text.size() == 1) {
            // A one-character number is a digit key: "7" gives the code of '7', 55.
            key = static_cast<std::uint16_t>('0' + k.number);  // a digit key
        } else if (k.kind == Tok::Number && k.number > 0 && k.number < 256) {
            // Longer numbers are key codes as given: "65" and "0x41" both give 65.
            key = static_cast<std::uint16_t>(k.number);
        } else {
            fail(l.number, "expected a key, found '" + k.text + "'");
        }
        auto command = static_cast<std::uint16_t>(s.number("a command", 0, 0xFFFF));
        s.end();
        return {flags, key, command};
    }

    std::string file_;
    std::string base_dir_;
    std::vector<Line> lines_;
    std::size_t pos_ = 0;
    // Resources before any `language` statement are English (United States).
    std::uint16_t language_ = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    // The type, name and language of every resource added so far, used by add() to refuse
    // duplicates.
    std::set<std::tuple<std::uint16_t, std::string, std::uint16_t, std::string, std::uint16_t>> keys_;
    Module module_;
};

}  // namespace

Module parse(const std::string& text, const std::string& file, const std::string& base_dir) {
    // The Reader lives only for this call, and read() is called on it once.
    return Reader(text, file, base_dir).read();
}

}  // namespace qvrc
