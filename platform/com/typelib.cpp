// Type libraries: the text read into a model, ITypeLib and ITypeInfo over it, loading from
// a module's TYPELIB resource or a file, and registration under HKEY_CLASSES_ROOT.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "com/object.h"
#include "com_internal.h"
#include "typelib_model.h"
#include "win32/registry.h"
#include "win32/resources.h"
#include "win32/text.h"

namespace plat::com {

// A linear, case-sensitive scan that returns the first exact match or -1. The parser refuses
// duplicate names, so at most one type can match.
int LibraryModel::find(const std::u16string& n) const {
    for (std::size_t i = 0; i < types.size(); ++i)
        if (types[i].name == n) return static_cast<int>(i);
    return -1;
}

namespace {

// ---------------------------------------------------------------------------------------
// Reading the text

struct TlbToken {
    // Text is a quoted string with its quotes removed, and Punct is a single parenthesis or comma.
    enum Kind { Word, Text, Punct } kind;
    std::string value;
};

// Splits one line into tokens and returns false only for a quote left open. A '#' outside quotes
// ends the line, and quoted text has no escapes. For example, `method 5 Go(long a) "Runs"` gives
// Word method, Word 5, Word Go, Punct (, Word long, Word a, Punct ), Text Runs.
bool tokenize_line(const std::string& line, std::vector<TlbToken>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"') {
            std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return false;
            out.push_back({TlbToken::Text, line.substr(i + 1, end - i - 1)});
            i = end + 1;
        } else if (c == '(' || c == ')' || c == ',') {
            out.push_back({TlbToken::Punct, std::string(1, c)});
            ++i;
        } else {
            // A word runs to the next separator; any other byte (a NUL among them) is part of it.
            std::size_t end = i + 1;
            while (end < line.size() && (line[end] == '\0' || !std::strchr(" \t\r\"(),#", line[end]))) ++end;
            out.push_back({TlbToken::Word, line.substr(i, end - i)});
            i = end;
        }
    }
    return true;
}

class TlbLine {
public:
    explicit TlbLine(std::vector<TlbToken> t) : t_(std::move(t)) {}
    bool more() const { return at_ < t_.size(); }
    // Quoted text never matches, so a help string such as "readonly" cannot stand in for a
    // keyword.
    bool peek(const char* v) const { return more() && t_[at_].value == v && t_[at_].kind != TlbToken::Text; }
    bool next_is_word() const { return more() && t_[at_].kind == TlbToken::Word; }
    bool take(const char* v) {
        if (!peek(v)) return false;
        ++at_;
        return true;
    }
    bool word(std::string& out) {
        if (!more() || t_[at_].kind != TlbToken::Word) return false;
        out = t_[at_++].value;
        return true;
    }
    // An optional help string.
    std::u16string help() {
        if (more() && t_[at_].kind == TlbToken::Text) return utf8_to_utf16(t_[at_++].value);
        return {};
    }

private:
    std::vector<TlbToken> t_;
    std::size_t at_ = 0;
};

// Reads one type word, recursing for the element type of SAFEARRAY(...). For example, the tokens
// SAFEARRAY ( BSTR ) give VT_BSTR | VT_ARRAY.
bool parse_type(TlbLine& l, VARTYPE& vt) {
    std::string w;
    if (!l.word(w)) return false;
    static const struct {
        const char* name;
        VARTYPE vt;
    } kTlbTypes[] = {
        {"short", VT_I2},       {"long", VT_I4},        {"ulong", VT_UI4},        {"double", VT_R8},
        {"bool", VT_BOOL},      {"BSTR", VT_BSTR},      {"IDispatch*", VT_DISPATCH}, {"IUnknown*", VT_UNKNOWN},
        {"VARIANT", VT_VARIANT},
    };
    // The plain table is tried first because IDispatch* and IUnknown* end in '*' but are not
    // by-reference types.
    for (const auto& t : kTlbTypes)
        if (w == t.name) {
            vt = t.vt;
            return true;
        }
    // By reference: what an events sink may write back to its source.
    if (w.size() > 1 && w.back() == '*') {
        static const struct {
            const char* name;
            VARTYPE vt;
        } kTlbRefTypes[] = {{"short*", VT_I2}, {"long*", VT_I4}, {"double*", VT_R8}, {"bool*", VT_BOOL},
                            {"VARIANT*", VT_VARIANT}};
        for (const auto& t : kTlbRefTypes)
            if (w == t.name) {
                vt = static_cast<VARTYPE>(t.vt | VT_BYREF);
                return true;
            }
        return false;
    }
    if (w == "SAFEARRAY" && l.take("(") && parse_type(l, vt) && l.take(")")) {
        vt = static_cast<VARTYPE>(vt | VT_ARRAY);
        return true;
    }
    return false;
}

// A number of 32 bits with a sign, decimal or 0x hexadecimal, as DISPIDs and locales are.
bool parse_id(const std::string& w, DISPID& id) {
    if (w.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts 0x hexadecimal and also reads a leading 0 as octal, so 010 gives 8.
    long long v = std::strtoll(w.c_str(), &end, 0);
    // Trailing characters, overflow of long long and values outside 32 bits are all refused. So
    // 0x7FFFFFFF passes, but 0x80000000 (2147483648) is refused, and negative IDs must be written
    // in decimal, such as -5.
    if (!end || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    id = static_cast<DISPID>(v);
    return true;
}

bool parse_guid_word(const std::string& w, GUID& g) {
    auto parsed = parse_guid(utf8_to_utf16(w));
    if (!parsed) return false;
    g = *parsed;
    return true;
}

// The most entries a type's records can count: cFuncs is a WORD, and in a dual interface each
// entry's table offset (oVft, a SHORT) is 8 bytes past the one before, after IDispatch's seven.
constexpr std::size_t kMostFuncs = 0xFFFF;
// With 8-byte pointers, the last offset is (7 + i) * 8 <= 0x7FFF. That gives i <= 4088, so 4089
// entries. With 4-byte pointers the same formula gives 8186.
constexpr std::size_t kMostDualFuncs = 0x7FFF / sizeof(void*) - 7 + 1;
// cParams is a SHORT; cImplTypes a WORD.
constexpr std::size_t kMostParams = 0x7FFF;
constexpr std::size_t kMostImpls = 0xFFFF;

// One member line of an interface; null, or what is wrong with it.
// `ids` holds the DISPIDs the type's members have so far.
const char* parse_member(TlbLine& l, TypeModel& type, std::unordered_set<DISPID>& ids) {
    std::string kind, id_text, name;
    if (!l.word(kind) || !l.word(id_text) || !l.word(name)) return "malformed member";
    DISPID id = 0;
    if (!parse_id(id_text, id)) return "a DISPID is a number from -2147483648 to 2147483647";
    // DISPID_UNKNOWN answers a name that is not found and documents the type itself.
    if (id == DISPID_UNKNOWN) return "DISPID -1 stands for no member";
    if (ids.count(id)) return "a member of the interface has this DISPID already";
    FuncModel f;
    f.id = id;
    f.name = utf8_to_utf16(name);
    // Each accessor takes one record, so the limit counts entries, not DISPIDs.
    const std::size_t most = type.dual ? kMostDualFuncs : kMostFuncs;
    if (kind == "property") {
        VARTYPE vt = VT_EMPTY;
        if (!parse_type(l, vt)) return "malformed member";
        bool readonly = l.take("readonly");
        // putref is only looked for after a non-readonly type. In `readonly putref`, putref stays
        // unread and the line fails as malformed.
        bool putref = !readonly && l.take("putref");
        f.help = l.help();
        if (l.more()) return "malformed member";
        // A read-write property needs room for both entries. It is checked before either is added,
        // so a refused line adds nothing.
        if (type.funcs.size() + (readonly ? 1 : 2) > most) return "the interface has more members than its records count";
        // The DISPID is recorded once, after every check has passed, even though a property adds
        // two entries under it.
        ids.insert(id);
        FuncModel get = f;
        get.kind = INVOKE_PROPERTYGET;
        get.result = vt;
        type.funcs.push_back(get);
        if (!readonly) {
            FuncModel put = f;
            put.kind = putref ? INVOKE_PROPERTYPUTREF : INVOKE_PROPERTYPUT;
            put.params.push_back({u"value", vt});
            type.funcs.push_back(put);
        }
        return nullptr;
    }
    if (kind != "method" || !l.take("(")) return "malformed member";
    while (!l.take(")")) {
        // Every parameter after the first needs a comma before it. A trailing comma, as in (long
        // a,), fails because parse_type then finds the ')' punctuation.
        if (!f.params.empty() && !l.take(",")) return "malformed member";
        ParamModel p;
        std::string pname;
        if (!parse_type(l, p.vt) || !l.word(pname)) return "malformed member";
        // Checked before the push, so the 32767th parameter is accepted and the 32768th refused.
        if (f.params.size() == kMostParams) return "a method has at most 32767 parameters";
        p.name = utf8_to_utf16(pname);
        f.params.push_back(p);
    }
    f.kind = INVOKE_FUNC;
    // A result type is read only when a word follows. Quoted text here is the help string instead,
    // and a method without a result keeps VT_EMPTY.
    if (l.next_is_word() && !parse_type(l, f.result)) return "malformed member";
    f.help = l.help();
    if (l.more()) return "malformed member";
    if (type.funcs.size() + 1 > most) return "the interface has more members than its records count";
    ids.insert(id);
    type.funcs.push_back(f);
    return nullptr;
}

}  // namespace

// Reads the text line by line into a local model. `out` is assigned only after the whole text and
// the cross-checks pass, so on failure it keeps its old contents. The first line (after blanks and
// comments) must be the library line. Each type statement opens a block of members or interface
// lines that `end` closes.
HRESULT parse_type_library(const std::string& text, LibraryModel& out, std::string& error) {
    LibraryModel lib;
    bool have_library = false;
    // Points into lib.types. Nothing is pushed onto lib.types while a block is open, so the
    // pointer stays valid until `end`.
    TypeModel* open = nullptr;
    std::unordered_set<DISPID> ids;  // of the open type's members
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    // Lines are counted from 1, and every parse error returns TYPE_E_INVALIDSTATE with the message
    // in `error`.
    auto fail = [&](const char* what) {
        error = "line " + std::to_string(number) + ": " + what;
        return TYPE_E_INVALIDSTATE;
    };
    try {
        while (std::getline(in, raw)) {
            ++number;
            std::vector<TlbToken> tokens;
            if (!tokenize_line(raw, tokens)) return fail("unterminated string");
            // Blank lines and lines holding only a '#' comment yield no tokens and are skipped.
            if (tokens.empty()) continue;
            TlbLine l(std::move(tokens));
            std::string kw;
            if (!l.word(kw)) return fail("a statement starts with a keyword");
            if (open) {
                if (kw == "end") {
                    open = nullptr;
                    continue;
                }
                if (open->kind == TKIND_COCLASS) {
                    std::string iface;
                    if ((kw != "default" && kw != "source" && kw != "interface") || !l.word(iface))
                        return fail("a coclass lists default, source or interface lines");
                    // A source line is marked both default and source.
                    INT flags = kw == "default"  ? IMPLTYPEFLAG_FDEFAULT
                                : kw == "source" ? IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE
                                                 : 0;
                    if (utf8_to_utf16(iface) == open->name) return fail("a coclass names itself as an interface");
                    if (open->impls.size() == kMostImpls) return fail("a coclass lists more interfaces than its records count");
                    open->impls.push_back({utf8_to_utf16(iface), flags, number});
                    continue;
                }
                // The keyword was already consumed from `l`, but parse_member reads the member
                // kind as its first word. So the line is split again from the start. This cannot
                // fail, since the same text tokenized above.
                std::vector<TlbToken> again;
                tokenize_line(raw, again);
                TlbLine whole(std::move(again));
                if (const char* wrong = parse_member(whole, *open, ids)) return fail(wrong);
                // Only a dispinterface, used for events, may take parameters by reference. A dual
                // interface refuses them.
                if (open->dual)
                    for (const ParamModel& p : open->funcs.back().params)
                        if (p.vt & VT_BYREF) return fail("by-reference parameters belong to events interfaces");
                continue;
            }
            // For example, `library Demo {libid} 1.0 lcid 0x409 "Demo library"`. A second library
            // line is refused.
            if (kw == "library") {
                std::string name, guid, version, lcid_kw, lcid;
                if (have_library || !l.word(name) || !l.word(guid) || !parse_guid_word(guid, lib.guid) ||
                    !l.word(version) || !l.take("lcid") || !l.word(lcid))
                    return fail("library NAME {libid} MAJOR.MINOR lcid LCID \"help\"");
                unsigned major = 0, minor = 0;
                if (std::sscanf(version.c_str(), "%u.%u", &major, &minor) != 2 || major > 0xFFFF || minor > 0xFFFF)
                    return fail("a version is MAJOR.MINOR");
                DISPID lc = 0;
                // The locale goes through parse_id, so 0x409 and 1033 are both accepted.
                if (!parse_id(lcid, lc)) return fail("a locale is a number");
                lib.name = utf8_to_utf16(name);
                lib.major = static_cast<WORD>(major);
                lib.minor = static_cast<WORD>(minor);
                lib.lcid = static_cast<LCID>(lc);
                lib.help = l.help();
                have_library = true;
                continue;
            }
            if (!have_library) return fail("the library line comes first");
            TypeModel t;
            std::string name, guid;
            if (!l.word(name) || !l.word(guid) || !parse_guid_word(guid, t.guid)) return fail("NAME {guid} expected");
            t.name = utf8_to_utf16(name);
            if (kw == "dispinterface") {
                t.kind = TKIND_DISPATCH;
            } else if (kw == "interface") {
                // An interface statement without the word dual is refused. Only dispinterface
                // describes a dispatch-only type.
                if (!l.take("dual")) return fail("interfaces are dual");
                t.kind = TKIND_DISPATCH;
                t.dual = true;
            } else if (kw == "coclass") {
                t.kind = TKIND_COCLASS;
            } else {
                return fail("unknown statement");
            }
            t.help = l.help();
            // Names are unique across interfaces, dispinterfaces and coclasses alike, since impls
            // and find look types up by name alone.
            if (lib.find(t.name) >= 0) return fail("a type of that name exists");
            lib.types.push_back(std::move(t));
            open = &lib.types.back();
            // DISPIDs only need to be unique within one type.
            ids.clear();
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (open) return fail("missing end");
    if (!have_library) return fail("no library line");
    // Interface names in coclasses are resolved only after every type has been read, so a coclass
    // may name an interface declared below it.
    for (const TypeModel& t : lib.types)
        for (const auto& impl : t.impls) {
            // Points the error at the coclass line that named the interface, not at the end of the
            // text.
            number = impl.line;
            int index = lib.find(impl.name);
            if (index < 0) return fail("a coclass names an interface the library does not declare");
            if (lib.types[static_cast<std::size_t>(index)].kind == TKIND_COCLASS)
                return fail("a coclass names another coclass as an interface");
        }
    out = std::move(lib);
    return S_OK;
}

namespace {

// ---------------------------------------------------------------------------------------
// ITypeLib and ITypeInfo

class TypeLibrary;

HRESULT copy_bstr(const std::u16string& s, BSTR* out) {
    // A null destination means the caller does not want that string, which is not an error.
    if (!out) return S_OK;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Answers the documentation strings asked for; on failure none is left allocated.
HRESULT documentation(const std::u16string& name, const std::u16string& doc, BSTR* name_out, BSTR* doc_out,
                      DWORD* context, BSTR* file) {
    if (name_out) *name_out = nullptr;
    if (doc_out) *doc_out = nullptr;
    if (file) *file = nullptr;
    if (context) *context = 0;
    HRESULT hr = copy_bstr(name, name_out);
    if (SUCCEEDED(hr)) hr = copy_bstr(doc, doc_out);
    // Only the name can already be allocated when a failure happens, because the doc string is
    // copied second.
    if (FAILED(hr)) {
        if (name_out) {
            SysFreeString(*name_out);
            *name_out = nullptr;
        }
        return hr;
    }
    return S_OK;
}

// Describes one type of a TypeLibrary by its index into the library's model. It keeps the library
// referenced for as long as it lives, so the model behind model() stays alive.
class TypeInformation final : public Object<ITypeInfo> {
public:
    TypeInformation(TypeLibrary* lib, UINT index);
    ~TypeInformation() override;
    const TypeModel& model() const;

    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        // Passing the injected-failure gate before allocating lets tests fail this call on demand.
        if (!allocation_allowed()) return E_OUTOFMEMORY;
        auto* a = new (std::nothrow) TYPEATTR{};
        if (!a) return E_OUTOFMEMORY;
        const TypeModel& m = model();
        a->guid = m.guid;
        a->lcid = lcid();
        a->memidConstructor = a->memidDestructor = DISPID_UNKNOWN;
        a->typekind = m.kind;
        // A read-write property counts twice here, once for its get and once for its put.
        a->cFuncs = static_cast<WORD>(m.funcs.size());
        // A dispinterface reports one implemented type. GetRefTypeOfImplType still answers
        // not-found for it, because IDispatch is not described here.
        a->cImplTypes = static_cast<WORD>(m.kind == TKIND_COCLASS ? m.impls.size() : 1);
        // A dual interface's table is IDispatch's seven slots plus one per entry. For example, 3
        // entries with 8-byte pointers give (7 + 3) * 8 = 80.
        a->cbSizeVft = static_cast<WORD>((7 + (m.dual ? m.funcs.size() : 0)) * sizeof(void*));
        a->cbAlignment = alignof(void*);
        a->wTypeFlags = m.kind == TKIND_COCLASS ? TYPEFLAG_FCANCREATE
                        : m.dual                ? TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION
                                                : TYPEFLAG_FDISPATCHABLE;
        version(a->wMajorVerNum, a->wMinorVerNum);
        *out = a;
        return S_OK;
    }
    // Matches the plain new of GetTypeAttr.
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* a) override { delete a; }

    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        const TypeModel& m = model();
        if (index >= m.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
        if (!allocation_allowed()) return E_OUTOFMEMORY;
        const FuncModel& f = m.funcs[index];
        auto* d = new (std::nothrow) FUNCDESC{};
        // A function without parameters reports a null parameter array, which ReleaseFuncDesc's
        // delete[] accepts.
        ELEMDESC* params = f.params.empty() ? nullptr : new (std::nothrow) ELEMDESC[f.params.size()]{};
        if (!d || (!f.params.empty() && !params)) {
            delete d;
            delete[] params;
            return E_OUTOFMEMORY;
        }
        d->memid = f.id;
        d->lprgelemdescParam = params;
        d->funckind = m.dual ? FUNC_PUREVIRTUAL : FUNC_DISPATCH;
        d->invkind = f.kind;
        d->callconv = CC_STDCALL;
        d->cParams = static_cast<SHORT>(f.params.size());
        // Entry i of a dual interface sits after IDispatch's seven slots. With 8-byte pointers,
        // entry 0 is at 56 and entry 2 at 72. The parser's limit keeps this within a SHORT.
        d->oVft = static_cast<SHORT>(m.dual ? (7 + index) * sizeof(void*) : 0);
        // A method declared without a result reports VT_VOID.
        d->elemdescFunc.tdesc.vt = f.result == VT_EMPTY ? static_cast<VARTYPE>(VT_VOID) : f.result;
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            params[i].tdesc.vt = f.params[i].vt;
            // A by-reference parameter is marked as both in and out, so the value a sink writes is
            // passed back.
            params[i].paramdesc.wParamFlags =
                (f.params[i].vt & VT_BYREF) ? PARAMFLAG_FIN | PARAMFLAG_FOUT : PARAMFLAG_FIN;
        }
        *out = d;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* d) override {
        if (!d) return;
        delete[] d->lprgelemdescParam;
        delete d;
    }

    // Reports the member's name and then its parameter names, truncated to `max`. first_with finds
    // the first entry with the DISPID, which for a property is its get.
    HRESULT STDMETHODCALLTYPE GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        const FuncModel* f = first_with(id);
        if (!f) return TYPE_E_ELEMENTNOTFOUND;
        std::vector<const std::u16string*> all{&f->name};
        // A put accessor reports only the property name, without its implicit value parameter.
        if (f->kind != INVOKE_PROPERTYPUT && f->kind != INVOKE_PROPERTYPUTREF)
            for (const ParamModel& p : f->params) all.push_back(&p.name);
        UINT n = 0;
        for (; n < max && n < all.size(); ++n) {
            if (FAILED(copy_bstr(*all[n], &names[n]))) {
                // If a copy fails, every name copied so far is freed and nulled, and the count
                // stays 0.
                for (UINT k = 0; k < n; ++k) {
                    SysFreeString(names[k]);
                    names[k] = nullptr;
                }
                return E_OUTOFMEMORY;
            }
        }
        *count = n;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
        if (!out) return E_INVALIDARG;
        const TypeModel& m = model();
        if (m.kind != TKIND_COCLASS) {
            // A dispatch interface derives from IDispatch, which this library does not describe.
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if (index >= m.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
        *out = static_cast<HREFTYPE>(library().find(m.impls[index].name));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) override {
        if (!flags) return E_INVALIDARG;
        const TypeModel& m = model();
        if (m.kind != TKIND_COCLASS || index >= m.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = m.impls[index].flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override;

    // names[0] is matched to a member, and each further name to a parameter of that member,
    // answering its 0-based position. A name that is not found gets DISPID_UNKNOWN and makes the
    // result DISP_E_UNKNOWNNAME, but the other entries are still filled. For example, {"go", "B"}
    // against Go(long a, long b) gives {Go's DISPID, 1}.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        HRESULT hr = S_OK;
        const FuncModel* f = names[0] ? by_name(names[0]) : nullptr;
        ids[0] = f ? f->id : DISPID_UNKNOWN;
        if (!f) hr = DISP_E_UNKNOWNNAME;
        for (UINT i = 1; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            if (f)
                for (std::size_t k = 0; k < f->params.size(); ++k)
                    if (names[i] && equal_names(f->params[k].name, names[i])) ids[i] = static_cast<DISPID>(k);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepinfo, UINT* arg_error) override {
        return DispInvoke(instance, this, id, flags, params, result, excepinfo, arg_error);
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* context,
                                               BSTR* file) override {
        const TypeModel& m = model();
        // DISPID_UNKNOWN asks about the type itself. The parser refuses -1 as a member ID, so this
        // cannot hide a member.
        if (id == DISPID_UNKNOWN) return documentation(m.name, m.help, name, doc, context, file);
        const FuncModel* f = first_with(id);
        if (!f) return TYPE_E_ELEMENTNOTFOUND;
        return documentation(f->name, f->help, name, doc, context, file);
    }
    HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override { return refuse(out); }
    HRESULT STDMETHODCALLTYPE GetVarDesc(UINT, VARDESC** out) override {
        if (out) *out = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID, INVOKEKIND, PVOID* out) override { return refuse(out); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, PVOID* out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        const TypeModel& m = model();
        // Only a coclass can make instances. They come from its in-process server, looked up by
        // the coclass GUID.
        if (m.kind != TKIND_COCLASS) return TYPE_E_INVALIDSTATE;
        return CoCreateInstance(m.guid, outer, CLSCTX_INPROC_SERVER, iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetMops(MEMBERID, BSTR* mops) override {
        if (mops) *mops = nullptr;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC*) override {}

private:
    template <class T>
    static HRESULT refuse(T** out) {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    // Compares with ASCII letters folded to lower case, so "Value" equals "VALUE". Other
    // characters must match exactly, and the lengths must be equal. `b` must be NUL-terminated.
    static bool equal_names(const std::u16string& a, const OLECHAR* b) {
        std::size_t i = 0;
        for (; b[i]; ++i) {
            if (i >= a.size()) return false;
            char16_t x = a[i], y = b[i];
            if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
            if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
            if (x != y) return false;
        }
        return i == a.size();
    }
    const FuncModel* first_with(MEMBERID id) const {
        for (const FuncModel& f : model().funcs)
            if (f.id == id) return &f;
        return nullptr;
    }
    const FuncModel* by_name(const OLECHAR* name) const {
        for (const FuncModel& f : model().funcs)
            if (equal_names(f.name, name)) return &f;
        return nullptr;
    }
    const LibraryModel& library() const;
    LCID lcid() const;
    void version(WORD& major, WORD& minor) const;

    TypeLibrary* lib_;
    UINT index_;
};

// Wraps one parsed model as an ITypeLib. Type infos are made on each request and keep this library
// alive through their references.
class TypeLibrary final : public Object<ITypeLib> {
public:
    explicit TypeLibrary(std::shared_ptr<const LibraryModel> model) : model_(std::move(model)) {}
    const LibraryModel& model() const { return *model_; }

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return static_cast<UINT>(model_->types.size()); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (index >= model_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        // Each call makes a new object, so two requests for the same index return different
        // pointers.
        auto* info = make_object<TypeInformation>(this, index);
        if (!info) return E_OUTOFMEMORY;
        *out = info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (index >= model_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = model_->types[index].kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        for (UINT i = 0; i < model_->types.size(); ++i)
            if (model_->types[i].guid == guid) return GetTypeInfo(i, out);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!allocation_allowed()) return E_OUTOFMEMORY;
        auto* a = new (std::nothrow) TLIBATTR{};
        if (!a) return E_OUTOFMEMORY;
        a->guid = model_->guid;
        a->lcid = model_->lcid;
        a->syskind = SYS_WIN32;
        a->wMajorVerNum = model_->major;
        a->wMinorVerNum = model_->minor;
        a->wLibFlags = LIBFLAG_FHASDISKIMAGE;
        *out = a;
        return S_OK;
    }
    void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* a) override { delete a; }
    HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* context,
                                               BSTR* file) override {
        // Index -1 asks about the library itself.
        if (index == -1) return documentation(model_->name, model_->help, name, doc, context, file);
        if (index < 0 || static_cast<std::size_t>(index) >= model_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        const TypeModel& t = model_->types[static_cast<std::size_t>(index)];
        return documentation(t.name, t.help, name, doc, context, file);
    }
    HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
        if (!name || !found) return E_INVALIDARG;
        *found = model_->find(name) >= 0 ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) override {
        if (found) *found = 0;
        return E_NOTIMPL;
    }

private:
    std::shared_ptr<const LibraryModel> model_;  // shared by every load of the same text
};

// The reference taken here is given back by the destructor, so lib_ outlives every type info made
// from it.
TypeInformation::TypeInformation(TypeLibrary* lib, UINT index) : lib_(lib), index_(index) { lib_->AddRef(); }
TypeInformation::~TypeInformation() { lib_->Release(); }
const TypeModel& TypeInformation::model() const { return lib_->model().types[index_]; }
const LibraryModel& TypeInformation::library() const { return lib_->model(); }
LCID TypeInformation::lcid() const { return lib_->model().lcid; }
void TypeInformation::version(WORD& major, WORD& minor) const {
    major = lib_->model().major;
    minor = lib_->model().minor;
}
HRESULT TypeInformation::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // `ref` is the type index that GetRefTypeOfImplType handed out.
    return lib_->GetTypeInfo(ref, out);
}
HRESULT TypeInformation::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (!lib) return E_INVALIDARG;
    // The caller receives its own reference, which it must release.
    lib_->AddRef();
    *lib = lib_;
    if (index) *index = index_;
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// Loading and registration

// Leaves `what` as the calling thread's error information.
void describe_failure(const std::string& what) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) return;
    std::u16string text = utf8_to_utf16(what);
    create->SetSource(const_cast<LPOLESTR>(u"LoadTypeLib"));
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void()))) SetErrorInfo(0, info.get());
}

// A library's text is parsed once: every object of a server loads its module's library
// when it is made, and the model read from a text never changes. A refused text is not kept.
HRESULT library_from_text(const std::string& text, ITypeLib** out) {
    static std::mutex m;
    // Allocated once and never destroyed, so the cache stays usable during static destruction.
    static auto& parsed = *new std::map<std::string, std::shared_ptr<const LibraryModel>>;
    std::shared_ptr<const LibraryModel> model;
    {
        std::lock_guard<std::mutex> g(m);
        if (auto it = parsed.find(text); it != parsed.end()) model = it->second;
    }
    if (!model) {
        auto fresh = std::make_shared<LibraryModel>();
        std::string error;
        HRESULT hr = parse_type_library(text, *fresh, error);
        if (FAILED(hr)) {
            // Out-of-memory failures carry no message, so they leave no error information.
            if (!error.empty()) describe_failure(error);
            return hr;
        }
        std::lock_guard<std::mutex> g(m);
        model = parsed.emplace(text, std::move(fresh)).first->second;
    }
    auto* lib = make_object<TypeLibrary>(std::move(model));
    if (!lib) return E_OUTOFMEMORY;
    *out = lib;
    return S_OK;
}

// The text of a module's TYPELIB resource `id`, or false.
bool text_of_module(const std::string& path, WORD id, std::string& text) {
    // Loading a module that is not a library fails here, and LoadTypeLibEx then tries the path as
    // a plain file.
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return false;
    bool found = false;
    if (HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(id), "TYPELIB")) {
        HGLOBAL data = LoadResource(module, r);
        const char* bytes = static_cast<const char*>(LockResource(data));
        if (bytes) {
            // The resource bytes belong to the module, so they are copied out before FreeLibrary
            // unloads it.
            text.assign(bytes, SizeofResource(module, r));
            found = true;
        }
    }
    FreeLibrary(module);
    return found;
}

std::string key_text(REFGUID g) { return guid_text(g); }

std::string version_text(WORD major, WORD minor) {
    char buf[24];
    // Both parts are written in hexadecimal, so version 1.10 becomes "1.a".
    std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
    return buf;
}

std::string lcid_text(LCID lcid) {
    char buf[16];
    // Written in hexadecimal without a prefix, so 0x409 becomes "409".
    std::snprintf(buf, sizeof buf, "%x", lcid);
    return buf;
}

// Removes `path` below HKEY_CLASSES_ROOT and everything under it.
void remove_tree(plat::Registry& reg, const std::string& path) {
    plat::Registry::Key key;
    if (reg.open("HKEY_CLASSES_ROOT\\" + path, key) != ERROR_SUCCESS) return;
    std::string child;
    while (reg.subkey_at(key, 0, child) == ERROR_SUCCESS) remove_tree(reg, path + "\\" + child);
    reg.remove_key(reg.root(plat::Registry::Root::ClassesRoot), path);
}

// Removes `path` when it has neither subkeys nor values.
void remove_if_empty(plat::Registry& reg, const std::string& path) {
    plat::Registry::Key key;
    if (reg.open("HKEY_CLASSES_ROOT\\" + path, key) != ERROR_SUCCESS) return;
    plat::Registry::Info info;
    // Only an empty key is removed, so a library ID that still lists other versions keeps its key.
    if (reg.info(key, info) == ERROR_SUCCESS && info.subkeys == 0 && info.values == 0)
        reg.remove_key(reg.root(plat::Registry::Root::ClassesRoot), path);
}

}  // namespace

HRESULT load_type_library_text(std::string_view text, ITypeLib** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    try {
        // Copying the view may throw std::bad_alloc, which is turned into E_OUTOFMEMORY.
        return library_from_text(std::string(text), out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

const TypeModel* type_model_of(ITypeInfo* info) {
    auto* t = dynamic_cast<TypeInformation*>(info);
    // Answers null for a type info that was not made by this layer.
    return t ? &t->model() : nullptr;
}

}  // namespace plat::com

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** out) { return LoadTypeLibEx(file, REGKIND_NONE, out); }

// Reads the library text from resource `id` of a module, or else from the file itself, then parses
// it. With REGKIND_REGISTER it also registers the library under the path it was given. Any other
// kind only loads.
HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!file) return E_INVALIDARG;
    std::string path = plat::utf16_to_utf8(file);
    WORD id = 1;
    // "module\N" names resource N.
    auto slash = path.find_last_of("\\/");
    // A last component of one to five digits names the resource. For example, C:\lib\srv.dll\3
    // loads resource 3 of C:\lib\srv.dll. Without such a suffix, resource 1 is used.
    if (slash != std::string::npos && slash + 1 < path.size() &&
        path.find_first_not_of("0123456789", slash + 1) == std::string::npos && path.size() - slash <= 6) {
        id = static_cast<WORD>(std::stoul(path.substr(slash + 1)));
        path.resize(slash);
    }
    std::string text;
    if (!plat::com::text_of_module(path, id, text)) {
        // The fallback reads the path with any numeric suffix already removed.
        std::ifstream f(path, std::ios::binary);
        if (!f) return TYPE_E_CANTLOADLIBRARY;
        std::ostringstream all;
        all << f.rdbuf();
        text = all.str();
    }
    ITypeLib* lib = nullptr;
    HRESULT hr = plat::com::library_from_text(text, &lib);
    if (FAILED(hr)) return hr;
    if (kind == REGKIND_REGISTER) {
        // The path passed as given, suffix included, is what gets recorded, so LoadRegTypeLib
        // later finds the same resource again.
        hr = RegisterTypeLib(lib, file, nullptr);
        if (FAILED(hr)) {
            lib->Release();
            return hr;
        }
    }
    *out = lib;
    return S_OK;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    plat::RegValue path;
    std::string key = "HKEY_CLASSES_ROOT\\TypeLib\\" + plat::com::key_text(libid) + "\\" +
                      plat::com::version_text(major, minor);
    // The exact locale is tried first, then the neutral locale 0. A library registered as 1.a 409
    // is found for lcid 0x409, or for any lcid if it was registered under 0.
    if (plat::Registry::shared().get(key + "\\" + plat::com::lcid_text(lcid) + "\\win32", "", path) !=
            ERROR_SUCCESS &&
        plat::Registry::shared().get(key + "\\0\\win32", "", path) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    // A registered value that is not a string counts as not registered.
    auto text = path.as_string();
    if (!text) return TYPE_E_LIBNOTREGISTERED;
    return LoadTypeLib(plat::utf8_to_utf16(*text).c_str(), out);
}

// Records the library's win32 path, help string and flags under TypeLib, and each dispatch type
// under Interface. Only libraries made by this layer can be registered, because the keys come from
// the model.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir) {
    if (!lib || !full_path) return E_INVALIDARG;
    auto* own = dynamic_cast<plat::com::TypeLibrary*>(lib);
    if (!own) return E_INVALIDARG;
    const plat::com::LibraryModel& m = own->model();
    plat::Registry& reg = plat::Registry::shared();
    const std::string root = "HKEY_CLASSES_ROOT\\";
    const std::string lib_key = "TypeLib\\" + plat::com::key_text(m.guid) + "\\" +
                                plat::com::version_text(m.major, m.minor);
    const std::string lib_text = plat::com::key_text(m.guid);
    // The library's keys are one change: another program sees all of them or none.
    plat::Registry::Batch together(reg);
    auto set = [&](const std::string& key, const char* name, const std::string& value) {
        return reg.set(root + key, name, plat::RegValue::string(value)) == ERROR_SUCCESS;
    };
    // The chain stops at the first failed write, and the loop below then stops too.
    bool ok = set(lib_key, "", plat::utf16_to_utf8(m.help)) &&
              set(lib_key + "\\" + plat::com::lcid_text(m.lcid) + "\\win32", "", plat::utf16_to_utf8(full_path)) &&
              set(lib_key + "\\FLAGS", "", "0");
    if (ok && help_dir) ok = set(lib_key + "\\HELPDIR", "", plat::utf16_to_utf8(help_dir));
    for (const plat::com::TypeModel& t : m.types) {
        if (!ok) break;
        // Both dual interfaces and dispinterfaces are TKIND_DISPATCH. Coclasses get no Interface
        // key.
        if (t.kind != TKIND_DISPATCH) continue;
        std::string key = "Interface\\" + plat::com::key_text(t.guid);
        ok = set(key, "", plat::utf16_to_utf8(t.name)) &&
             set(key + "\\ProxyStubClsid32", "", "{00020424-0000-0000-C000-000000000046}") &&
             set(key + "\\TypeLib", "", lib_text) &&
             set(key + "\\TypeLib", "Version", plat::com::version_text(m.major, m.minor));
    }
    // end() is called even after a failed write, and both its result and `ok` must succeed.
    return together.end() == ERROR_SUCCESS && ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Removes the Interface keys of the registered library's dispatch types, then its version key,
// then the library ID key if nothing is left under it.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND /*syskind*/) {
    plat::Registry& reg = plat::Registry::shared();
    plat::Registry::Batch together(reg);
    const std::string lib_root = "TypeLib\\" + plat::com::key_text(libid);
    const std::string lib_key = lib_root + "\\" + plat::com::version_text(major, minor);
    plat::Registry::Key key;
    // A version that is not registered fails before anything is removed.
    if (reg.open("HKEY_CLASSES_ROOT\\" + lib_key, key) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    // The interfaces come from the registered library itself.
    ITypeLib* lib = nullptr;
    // This has to happen before the version key is removed, because LoadRegTypeLib reads the
    // library's path from that key. If the load fails, the Interface keys stay and only the
    // TypeLib keys go.
    if (SUCCEEDED(LoadRegTypeLib(libid, major, minor, lcid, &lib))) {
        if (auto* own = dynamic_cast<plat::com::TypeLibrary*>(lib))
            for (const plat::com::TypeModel& t : own->model().types)
                if (t.kind == TKIND_DISPATCH) plat::com::remove_tree(reg, "Interface\\" + plat::com::key_text(t.guid));
        lib->Release();
    }
    plat::com::remove_tree(reg, lib_key);
    plat::com::remove_if_empty(reg, lib_root);
    return together.end() == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}
