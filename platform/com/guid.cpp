// Identifiers in text and ProgIDs.
#include <cstdio>
#include <cstring>

#include "com/com.h"
#include "com_internal.h"
#include "win32/registry.h"
#include "win32/text.h"

namespace plat::com {
namespace {

// Value of one hex digit in either case; -1 for any other character.
int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `at`; false when any is not one.
bool read_hex(std::u16string_view text, std::size_t at, int digits, std::uint32_t& out) {
    // There is no bounds check: the caller must make sure `at + digits` lies within `text`, as
    // parse_guid does with its length test.
    out = 0;
    for (int i = 0; i < digits; ++i) {
        int v = hex_value(text[at + static_cast<std::size_t>(i)]);
        if (v < 0) return false;
        // Digits build up most significant first: "1A" gives 0x1, then 0x1A = 26.
        out = out << 4 | static_cast<std::uint32_t>(v);
    }
    return true;
}

HRESULT guid_to_task_string(REFGUID guid, LPOLESTR* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // CHARS_IN_GUID covers the braces, the 36 digits and dashes, and the terminating zero, so
    // StringFromGUID2's size check passes and its count needs no test. The caller frees the string
    // with CoTaskMemFree.
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(CHARS_IN_GUID * sizeof(OLECHAR)));
    if (!text) return E_OUTOFMEMORY;
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    *out = text;
    return S_OK;
}

}  // namespace

std::string guid_text(REFGUID g) {
    // The format writes 38 upper-case characters plus the zero, which is CHARS_IN_GUID; the extra
    // element is spare.
    char buf[CHARS_IN_GUID + 1];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// Accepts only the braced 38-character form, with digits in either case. Any other length or a
// misplaced brace or dash gives nullopt before any digit is read.
std::optional<GUID> parse_guid(std::u16string_view t) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (t.size() != CHARS_IN_GUID - 1 || t[0] != u'{' || t[37] != u'}' || t[9] != u'-' || t[14] != u'-' ||
        t[19] != u'-' || t[24] != u'-')
        return std::nullopt;
    GUID g{};
    std::uint32_t v = 0;
    if (!read_hex(t, 1, 8, v)) return std::nullopt;
    g.Data1 = v;
    if (!read_hex(t, 10, 4, v)) return std::nullopt;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!read_hex(t, 15, 4, v)) return std::nullopt;
    g.Data3 = static_cast<std::uint16_t>(v);
    // The first two bytes of Data4 sit before the fourth dash at 24, so their positions are 20 and
    // 22; the other six run from 25 in steps of 2.
    static constexpr std::size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!read_hex(t, kByteAt[i], 2, v)) return std::nullopt;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

}  // namespace plat::com

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
    if (!buffer || size < CHARS_IN_GUID) return 0;
    std::string text = plat::com::guid_text(guid);
    // Copies all 39 characters, the terminating zero included, widening each to OLECHAR.
    for (int i = 0; i < CHARS_IN_GUID; ++i) buffer[i] = static_cast<OLECHAR>(text.c_str()[i]);
    return CHARS_IN_GUID;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* out) { return plat::com::guid_to_task_string(clsid, out); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* out) { return plat::com::guid_to_task_string(iid, out); }

HRESULT IIDFromString(LPCOLESTR text, LPIID out) {
    if (!out) return E_INVALIDARG;
    // Null text is not an error: it yields IID_NULL with S_OK.
    if (!text) {
        *out = IID_NULL;
        return S_OK;
    }
    auto g = plat::com::parse_guid(text);
    if (!g) return E_INVALIDARG;
    *out = *g;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out) {
    if (!out) return E_INVALIDARG;
    if (!text) {
        *out = CLSID_NULL;
        return S_OK;
    }
    // Text that begins with a brace must be a complete GUID; anything else is looked up as a
    // ProgID.
    if (text[0] == u'{') {
        auto g = plat::com::parse_guid(text);
        if (!g) return CO_E_CLASSSTRING;
        *out = *g;
        return S_OK;
    }
    return CLSIDFromProgID(text, out);
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID out) {
    if (!out || !progid) return E_INVALIDARG;
    std::string name = plat::utf16_to_utf8(progid);
    // A ProgID is one key name: no path separators, not empty.
    if (name.empty() || name.find('\\') != std::string::npos || name[0] == '{') return CO_E_CLASSSTRING;
    plat::RegValue value;
    // The class id is read as text from the ProgID key's CLSID subkey. A missing key, a value that
    // is not a string, or text that does not parse all answer CO_E_CLASSSTRING.
    if (plat::Registry::shared().get("HKEY_CLASSES_ROOT\\" + name + "\\CLSID", "", value) != ERROR_SUCCESS)
        return CO_E_CLASSSTRING;
    auto text = value.as_string();
    if (!text) return CO_E_CLASSSTRING;
    auto g = plat::com::parse_guid(plat::utf8_to_utf16(*text));
    if (!g) return CO_E_CLASSSTRING;
    *out = *g;
    return S_OK;
}
