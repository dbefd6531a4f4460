// The registrar: a registration script is read whole into a tree of keys and values, and
// only a tree that read without fault is applied to the registry.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "com/atl/atlregistrar.h"
#include "com/automation.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/resources.h"
#include "win32/text.h"

namespace ATL {
namespace {

// Word also covers braced GUIDs, which are kept whole instead of splitting into Open and Close.
enum class RgsTok { Word, Quoted, Open, Close, Equals };

struct RgsToken {
    RgsTok kind;
    std::string text;
    // The line is kept so the reader can tell whether a keyword has its name on the same line.
    int line;
};

struct RgsValue {
    std::string name;  // "" for the key's default value
    // value() only ever sets REG_SZ, using text, or REG_DWORD, using number.
    std::uint32_t type = REG_SZ;
    std::string text;
    std::uint32_t number = 0;
};

struct RgsKey {
    // Delete removes the key on register and is skipped on unregister. ForceRemove clears the tree
    // before registering and removes it all on unregister. NoRemove keeps the key and its values
    // on unregister.
    enum class Mode { Plain, NoRemove, ForceRemove, Delete };
    Mode mode = Mode::Plain;
    std::string name;
    std::vector<RgsValue> values;  // the default value, when given, first
    // Set when the key name is followed by "= type 'data'".
    bool has_default = false;
    std::vector<RgsKey> subkeys;
};

struct RgsRoot {
    plat::Registry::Root root;
    std::vector<RgsKey> keys;
};

// A fault of the script; reading stops at the first.
struct RgsError {};

// '%' is a word character so that %NAME% stays one token in unquoted names. Bytes of 0x80 and up
// keep UTF-8 text inside words.
bool rgs_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || c == '%' ||
           c == '$' || c == '#' || c == '&' || static_cast<unsigned char>(c) >= 0x80;
}

bool rgs_guid_at(const std::string& s, std::size_t i) {
    // "{" 8-4-4-4-12 hex digits "}"
    static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    // The caller only passes i inside the string, so the subtraction cannot wrap. The shape is 38
    // characters long.
    if (s.size() - i < sizeof kShape - 1) return false;
    for (std::size_t k = 0; k + 1 < sizeof kShape; ++k) {
        char c = s[i + k];
        if (kShape[k] == 'x' ? !std::isxdigit(static_cast<unsigned char>(c)) : c != kShape[k]) return false;
    }
    return true;
}

std::vector<RgsToken> rgs_tokenize(const std::string& s) {
    std::vector<RgsToken> out;
    int line = 1;
    std::size_t i = 0;
    // A UTF-8 byte order mark at the start is skipped.
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '{' && rgs_guid_at(s, i)) {
            out.push_back({RgsTok::Word, s.substr(i, 38), line});
            i += 38;
        } else if (c == '{' || c == '}' || c == '=') {
            out.push_back({c == '{' ? RgsTok::Open : c == '}' ? RgsTok::Close : RgsTok::Equals, std::string(1, c), line});
            ++i;
        } else if (c == '\'') {
            std::string text;
            ++i;
            for (;;) {
                if (i >= s.size()) throw RgsError{};
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        text.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (s[i] == '\n') throw RgsError{};
                text.push_back(s[i++]);
            }
            out.push_back({RgsTok::Quoted, std::move(text), line});
        } else if (rgs_word_char(c)) {
            std::size_t start = i;
            while (i < s.size() && rgs_word_char(s[i])) ++i;
            out.push_back({RgsTok::Word, s.substr(start, i - start), line});
        } else {
            // Any other character rejects the whole script.
            throw RgsError{};
        }
    }
    return out;
}

// Compares the whole string without regard to ASCII case, so "hkcr" matches "HKCR" but "HKCRX"
// does not.
bool rgs_same(const std::string& a, const char* b) {
    std::size_t n = 0;
    for (; b[n]; ++n)
        if (n >= a.size() || std::tolower(static_cast<unsigned char>(a[n])) != std::tolower(static_cast<unsigned char>(b[n])))
            return false;
    return n == a.size();
}

// A recursive-descent reader over the tokens. Any fault throws RgsError, and pos_ is the next
// unread token.
class RgsReader {
public:
    RgsReader(std::vector<RgsToken> tokens, const RegistrarReplacements& replacements)
        : tokens_(std::move(tokens)), replacements_(replacements) {}

    // The script is a series of "ROOT { keys }" blocks, and no tokens yield no roots.
    std::vector<RgsRoot> read() {
        std::vector<RgsRoot> roots;
        while (pos_ < tokens_.size()) {
            const RgsToken& t = take(RgsTok::Word);
            RgsRoot r{root_of(t.text), {}};
            take(RgsTok::Open);
            while (!at(RgsTok::Close)) r.keys.push_back(key());
            take(RgsTok::Close);
            roots.push_back(std::move(r));
        }
        return roots;
    }

private:
    static plat::Registry::Root root_of(const std::string& w) {
        if (rgs_same(w, "HKCR") || rgs_same(w, "HKEY_CLASSES_ROOT")) return plat::Registry::Root::ClassesRoot;
        if (rgs_same(w, "HKCU") || rgs_same(w, "HKEY_CURRENT_USER")) return plat::Registry::Root::CurrentUser;
        if (rgs_same(w, "HKLM") || rgs_same(w, "HKEY_LOCAL_MACHINE")) return plat::Registry::Root::LocalMachine;
        throw RgsError{};
    }

    bool at(RgsTok kind) const {
        // Running out of tokens throws, so an unclosed brace fails instead of looping.
        if (pos_ >= tokens_.size()) throw RgsError{};
        return tokens_[pos_].kind == kind;
    }
    const RgsToken& take(RgsTok kind) {
        if (!at(kind)) throw RgsError{};
        return tokens_[pos_++];
    }
    // A word is a keyword when a name follows it on the same line.
    bool keyword_here() const {
        // "NoRemove CLSID" on one line is a keyword plus name. A lone "Delete" followed on the
        // next line by a brace is a key called Delete.
        if (pos_ + 1 >= tokens_.size() || tokens_[pos_].kind != RgsTok::Word) return false;
        const RgsToken& next = tokens_[pos_ + 1];
        return next.line == tokens_[pos_].line && (next.kind == RgsTok::Word || next.kind == RgsTok::Quoted);
    }

    std::string name() {
        if (pos_ >= tokens_.size() || (tokens_[pos_].kind != RgsTok::Word && tokens_[pos_].kind != RgsTok::Quoted))
            throw RgsError{};
        std::string n = expand(tokens_[pos_++].text);
        // Names are expanded first. An empty name or one containing a backslash is rejected, so
        // each key is a single level.
        if (n.empty() || n.find('\\') != std::string::npos) throw RgsError{};
        return n;
    }

    // `= type 'data'`, after the name.
    void value(RgsValue& v) {
        take(RgsTok::Equals);
        const RgsToken& type = take(RgsTok::Word);
        std::string data = expand(take(RgsTok::Quoted).text);
        if (rgs_same(type.text, "s")) {
            v.type = REG_SZ;
            v.text = std::move(data);
        } else if (rgs_same(type.text, "d")) {
            v.type = REG_DWORD;
            if (data.empty()) throw RgsError{};
            char* end = nullptr;
            // Base 0 reads 0x10 as hex, 010 as octal and 16 as decimal. Trailing characters,
            // values above 32 bits and a leading minus are all rejected.
            unsigned long long n = std::strtoull(data.c_str(), &end, 0);
            if (*end || n > 0xFFFFFFFFull || data[0] == '-') throw RgsError{};
            v.number = static_cast<std::uint32_t>(n);
        } else {
            throw RgsError{};
        }
    }

    RgsKey key() {
        RgsKey k;
        if (keyword_here()) {
            const std::string& w = tokens_[pos_].text;
            if (rgs_same(w, "NoRemove"))
                k.mode = RgsKey::Mode::NoRemove;
            else if (rgs_same(w, "ForceRemove"))
                k.mode = RgsKey::Mode::ForceRemove;
            else if (rgs_same(w, "Delete"))
                k.mode = RgsKey::Mode::Delete;
            else
                throw RgsError{};
            ++pos_;
        }
        k.name = name();
        // The default value is pushed first, which keeps the order the values field promises.
        if (pos_ < tokens_.size() && tokens_[pos_].kind == RgsTok::Equals) {
            RgsValue v;
            value(v);
            k.values.push_back(std::move(v));
            k.has_default = true;
        }
        if (pos_ < tokens_.size() && tokens_[pos_].kind == RgsTok::Open) {
            ++pos_;
            while (!at(RgsTok::Close)) {
                // "val" is a value only with its name on the same line. Otherwise it is taken as a
                // subkey named val.
                if (keyword_here() && rgs_same(tokens_[pos_].text, "val")) {
                    ++pos_;
                    RgsValue v;
                    v.name = name();
                    value(v);
                    k.values.push_back(std::move(v));
                } else {
                    k.subkeys.push_back(key());
                }
            }
            ++pos_;
        }
        return k;
    }

    // %NAME% from the replacements, %% a percent sign.
    std::string expand(const std::string& s) const {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                out.push_back(s[i]);
                continue;
            }
            std::size_t end = s.find('%', i + 1);
            if (end == std::string::npos) throw RgsError{};
            std::string key = s.substr(i + 1, end - i - 1);
            if (key.empty()) {
                out.push_back('%');
            } else {
                bool found = false;
                for (const auto& r : replacements_)
                    if (rgs_same(key, r.first.c_str())) {
                        out += r.second;
                        found = true;
                        break;
                    }
                if (!found) throw RgsError{};
            }
            i = end;
        }
        return out;
    }

    std::vector<RgsToken> tokens_;
    const RegistrarReplacements& replacements_;
    std::size_t pos_ = 0;
};

// Win32 status codes are mapped to HRESULTs.
HRESULT rgs_result(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// Removes a key with everything below it; a missing key is no fault.
LONG rgs_remove_tree(plat::Registry& reg, const plat::Registry::Key& parent, const std::string& name) {
    plat::Registry::Key key;
    LONG s = reg.open(parent, name, key);
    if (s == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (s != ERROR_SUCCESS) return s;
    std::string child;
    // Index 0 is always taken, because removing a child shifts the rest down. The loop ends when
    // subkey_at reports anything but success.
    while (reg.subkey_at(key, 0, child) == ERROR_SUCCESS)
        if ((s = rgs_remove_tree(reg, key, child)) != ERROR_SUCCESS) return s;
    return reg.remove_key(parent, name);
}

LONG rgs_register(plat::Registry& reg, const plat::Registry::Key& parent, const RgsKey& k) {
    LONG s = ERROR_SUCCESS;
    // A Delete key is only removed; none of its values or subkeys are written.
    if (k.mode == RgsKey::Mode::Delete) return rgs_remove_tree(reg, parent, k.name);
    if (k.mode == RgsKey::Mode::ForceRemove && (s = rgs_remove_tree(reg, parent, k.name)) != ERROR_SUCCESS) return s;
    plat::Registry::Key key;
    if ((s = reg.create(parent, k.name, key)) != ERROR_SUCCESS) return s;
    for (const RgsValue& v : k.values) {
        // Values are written in stored order, so the default value comes first. The first failure
        // stops the walk.
        plat::RegValue data = v.type == REG_DWORD ? plat::RegValue::dword(v.number) : plat::RegValue::string(v.text);
        if ((s = reg.set(key, v.name, std::move(data))) != ERROR_SUCCESS) return s;
    }
    for (const RgsKey& sub : k.subkeys)
        if ((s = rgs_register(reg, key, sub)) != ERROR_SUCCESS) return s;
    return ERROR_SUCCESS;
}

LONG rgs_unregister(plat::Registry& reg, const plat::Registry::Key& parent, const RgsKey& k) {
    // Delete keys are left alone when unregistering.
    if (k.mode == RgsKey::Mode::Delete) return ERROR_SUCCESS;
    if (k.mode == RgsKey::Mode::ForceRemove) return rgs_remove_tree(reg, parent, k.name);
    plat::Registry::Key key;
    LONG s = reg.open(parent, k.name, key);
    if (s == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (s != ERROR_SUCCESS) return s;
    // Children are unregistered first, so the emptiness check below sees what they left behind.
    for (const RgsKey& sub : k.subkeys)
        if ((s = rgs_unregister(reg, key, sub)) != ERROR_SUCCESS) return s;
    // NoRemove still unregisters its children but keeps its own values and the key itself.
    if (k.mode == RgsKey::Mode::NoRemove) return ERROR_SUCCESS;
    for (const RgsValue& v : k.values) {
        s = reg.remove_value(key, v.name);
        if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return s;
    }
    plat::Registry::Info info;
    if ((s = reg.info(key, info)) != ERROR_SUCCESS) return s;
    // The key is removed only if nothing is left, so values or subkeys added from elsewhere keep
    // it.
    if (info.subkeys == 0 && info.values == 0) return reg.remove_key(parent, k.name);
    return ERROR_SUCCESS;
}

}  // namespace

HRESULT RegistrarRunScript(std::string_view script, bool do_register, const RegistrarReplacements& replacements) {
    std::vector<RgsRoot> roots;
    try {
        // The whole script is read before the registry is touched. Any fault in it returns
        // DISP_E_EXCEPTION and changes nothing.
        roots = RgsReader(rgs_tokenize(std::string(script)), replacements).read();
    } catch (const RgsError&) {
        return DISP_E_EXCEPTION;
    }
    // The script's changes are one change of the registry: another program registering or
    // unregistering the same keys at the same time waits for it and sees all of it or none.
    plat::Registry& reg = plat::Registry::shared();
    plat::Registry::Batch together(reg);
    for (const RgsRoot& r : roots) {
        plat::Registry::Key root = reg.root(r.root);
        for (const RgsKey& k : r.keys) {
            LONG s = do_register ? rgs_register(reg, root, k) : rgs_unregister(reg, root, k);
            if (s != ERROR_SUCCESS) {
                // The batch is ended before the first failure is returned, and the status from
                // ending it is dropped.
                together.end();
                return rgs_result(s);
            }
        }
    }
    return rgs_result(together.end());
}

HRESULT RegistrarRunResource(HINSTANCE resources, UINT id, bool do_register, HINSTANCE module,
                             const _ATL_REGMAP_ENTRY* replacements) {
    HMODULE res = reinterpret_cast<HMODULE>(resources);
    // The script is the raw bytes of a "REGISTRY" resource, taken as narrow text of SizeofResource
    // bytes.
    HRSRC found = FindResourceA(res, MAKEINTRESOURCEA(id), "REGISTRY");
    if (!found) return E_INVALIDARG;
    const void* data = LockResource(LoadResource(res, found));
    DWORD size = SizeofResource(res, found);
    if (!data) return E_INVALIDARG;
    char path[4096];
    DWORD n = GetModuleFileNameA(reinterpret_cast<HMODULE>(module), path, sizeof path);
    // A path that fills the buffer may be cut short, so it counts as failure.
    if (n == 0 || n >= sizeof path) return E_FAIL;
    // MODULE is listed first. Because lookup takes the first match regardless of case, a caller
    // entry named MODULE never applies.
    RegistrarReplacements table{{"MODULE", std::string(path, n)}};
    // The caller's list ends at a null key. A null data pointer becomes an empty string.
    for (const _ATL_REGMAP_ENTRY* e = replacements; e && e->szKey; ++e)
        table.emplace_back(plat::utf16_to_utf8(e->szKey),
                           e->szData ? plat::utf16_to_utf8(std::u16string_view(e->szData)) : std::string());
    return RegistrarRunScript(std::string_view(static_cast<const char*>(data), size), do_register, table);
}

}  // namespace ATL
