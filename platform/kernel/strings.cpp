// Counted Unicode (UTF-16) and ANSI (UTF-8) strings.
#include <cctype>

#include "kernel/internal.h"

namespace plat::kernel::detail {

// Decodes UTF-8 into UTF-16. Each bad lead byte or broken sequence becomes U+FFFD instead of
// failing the conversion.
std::u16string to_u16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t n;
        // The lead byte's top bits give the length: 110xxxxx is two bytes, 1110xxxx three, and
        // 11110xxx four. Its remaining bits start the code point.
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c >> 3) == 30) {
            cp = c & 0x07;
            n = 4;
        } else {
            out.push_back(u'\xFFFD');
            ++i;
            continue;
        }
        // A sequence cut off by the end of input ends decoding with one replacement character.
        if (i + n > s.size()) {
            out.push_back(u'\xFFFD');
            break;
        }
        bool ok = true;
        // For example, bytes C3 A9 give cp = (0x03 << 6) | 0x29 = 0xE9.
        for (std::size_t k = 1; k < n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // On a bad continuation byte only the lead is consumed, so the following bytes are decoded
        // again as leads.
        i += ok ? n : 1;
        if (!ok) {
            out.push_back(u'\xFFFD');
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate followed by a low one is combined into one code point and both units
        // are consumed, reversing the split in to_u16.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        // The code point's size picks one to four bytes. For example, 0xE9 is below 0x800 and
        // becomes 0xC0|0x03, 0x80|0x29, that is C3 A9.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Only ASCII A to Z are folded; every other character is copied unchanged.
std::u16string lower(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

std::u16string from_unicode(PCUNICODE_STRING s) {
    // Length is in bytes, so it is halved to count characters. A null string or buffer gives an
    // empty string.
    if (!s || !s->Buffer) return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

}  // namespace plat::kernel::detail

using namespace plat::kernel::detail;

namespace {

// The source must be NUL-terminated; the count excludes the terminator.
std::size_t wlen(PCWSTR s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

WCHAR up(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// Elements are compared as unsigned values, so bytes at or above 0x80 sort after ASCII. When one
// string is a prefix of the other the shorter sorts first, so "AB" against "ABC" gives -1. Case
// folding applies only below 128.
template <class C>
LONG compare(const C* a, std::size_t na, const C* b, std::size_t nb, bool ignore_case) {
    std::size_t n = na < nb ? na : nb;
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<C>>(a[i]));
        auto y = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<C>>(b[i]));
        if (ignore_case) {
            if (x < 128) x = static_cast<std::uint32_t>(std::toupper(static_cast<int>(x)));
            if (y < 128) y = static_cast<std::uint32_t>(std::toupper(static_cast<int>(y)));
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace

// Dest points at the caller's characters without copying, so the source must outlive it.
NTKERNELAPI void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source) {
    if (!source) {
        dest->Length = dest->MaximumLength = 0;
        dest->Buffer = nullptr;
        return;
    }
    std::size_t bytes = wlen(source) * sizeof(WCHAR);
    // The cap keeps MaximumLength, which adds the terminator, within a USHORT and even: 0xFFFC
    // plus 2 is 0xFFFE.
    if (bytes > 0xFFFC) bytes = 0xFFFC;
    dest->Length = static_cast<USHORT>(bytes);
    dest->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    dest->Buffer = const_cast<PWSTR>(source);
}

NTKERNELAPI void RtlInitAnsiString(PANSI_STRING dest, PCSTR source) {
    if (!source) {
        dest->Length = dest->MaximumLength = 0;
        dest->Buffer = nullptr;
        return;
    }
    std::size_t bytes = strlen(source);
    // The same cap in bytes: 0xFFFE plus the 1-byte terminator is 0xFFFF.
    if (bytes > 0xFFFE) bytes = 0xFFFE;
    dest->Length = static_cast<USHORT>(bytes);
    dest->MaximumLength = static_cast<USHORT>(bytes + 1);
    dest->Buffer = const_cast<PCHAR>(source);
}
NTKERNELAPI void RtlInitString(PSTRING dest, PCSTR source) { RtlInitAnsiString(dest, source); }

NTKERNELAPI void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source) {
    // A null source empties dest but leaves its buffer as it was.
    if (!source || !source->Buffer) {
        dest->Length = 0;
        return;
    }
    // Copies what dest can hold, rounded down to whole characters. For example, a 10-byte source
    // into MaximumLength 7 copies 6 bytes, and since 6 + 2 exceeds 7, no terminator is written.
    USHORT n = source->Length < dest->MaximumLength ? source->Length : dest->MaximumLength;
    n &= static_cast<USHORT>(~1u);
    memmove(dest->Buffer, source->Buffer, n);
    dest->Length = n;
    if (n + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[n / sizeof(WCHAR)] = 0;
}

NTKERNELAPI NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source) {
    if (!source || source->Length == 0) return STATUS_SUCCESS;
    // The sum is taken in size_t so two large USHORT lengths cannot wrap before the capacity
    // check. On failure dest is left unchanged.
    std::size_t total = static_cast<std::size_t>(dest->Length) + source->Length;
    if (total > dest->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    memmove(reinterpret_cast<char*>(dest->Buffer) + dest->Length, source->Buffer, source->Length);
    dest->Length = static_cast<USHORT>(total);
    if (total + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[total / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source) {
    if (!source) return STATUS_SUCCESS;
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, source);
    return RtlAppendUnicodeStringToString(dest, &s);
}

NTKERNELAPI NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING dest, PCUNICODE_STRING source, BOOLEAN allocate) {
    // The ANSI side here is UTF-8, produced by to_utf8, not by a code page.
    std::string s = to_utf8(from_unicode(source));
    if (s.size() > 0xFFFE) return STATUS_INVALID_PARAMETER_2;
    if (allocate) {
        // With allocate, a pool buffer with room for a terminator replaces dest's buffer;
        // RtlFreeAnsiString releases it.
        auto* buf = static_cast<PCHAR>(pool_alloc(PagedPool, s.size() + 1, 0x72747341));
        if (!buf) return STATUS_NO_MEMORY;
        dest->Buffer = buf;
        dest->MaximumLength = static_cast<USHORT>(s.size() + 1);
    } else if (s.size() > dest->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    memcpy(dest->Buffer, s.data(), s.size());
    dest->Length = static_cast<USHORT>(s.size());
    if (s.size() < dest->MaximumLength) dest->Buffer[s.size()] = 0;
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING dest, PCANSI_STRING source, BOOLEAN allocate) {
    // A null source or buffer converts as an empty string.
    std::u16string s = source && source->Buffer ? to_u16(std::string_view(source->Buffer, source->Length)) : u"";
    std::size_t bytes = s.size() * sizeof(WCHAR);
    // The same limit as RtlInitUnicodeString, so MaximumLength including the terminator fits a
    // USHORT.
    if (bytes > 0xFFFC) return STATUS_INVALID_PARAMETER_2;
    if (allocate) {
        auto* buf = static_cast<PWSTR>(pool_alloc(PagedPool, bytes + sizeof(WCHAR), 0x72747355));
        if (!buf) return STATUS_NO_MEMORY;
        dest->Buffer = buf;
        dest->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes > dest->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    memcpy(dest->Buffer, s.data(), bytes);
    dest->Length = static_cast<USHORT>(bytes);
    if (bytes + sizeof(WCHAR) <= dest->MaximumLength) dest->Buffer[s.size()] = 0;
    return STATUS_SUCCESS;
}

NTKERNELAPI void RtlFreeUnicodeString(PUNICODE_STRING s) {
    // The string is reset to empty with a null buffer, so a second free releases nothing.
    if (s->Buffer) pool_free(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

NTKERNELAPI void RtlFreeAnsiString(PANSI_STRING s) {
    if (s->Buffer) pool_free(s->Buffer);
    s->Buffer = nullptr;
    s->Length = s->MaximumLength = 0;
}

NTKERNELAPI LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN ignore_case) {
    // Byte lengths are turned into element counts for compare.
    return compare(a->Buffer, a->Length / sizeof(WCHAR), b->Buffer, b->Length / sizeof(WCHAR), ignore_case != FALSE);
}
NTKERNELAPI BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN ignore_case) {
    // Strings of unequal length are never equal, even ignoring case, so the comparison is skipped
    // for them.
    return a->Length == b->Length && RtlCompareUnicodeString(a, b, ignore_case) == 0;
}
NTKERNELAPI LONG RtlCompareString(const STRING* a, const STRING* b, BOOLEAN ignore_case) {
    return compare(a->Buffer, a->Length, b->Buffer, b->Length, ignore_case != FALSE);
}
NTKERNELAPI BOOLEAN RtlEqualString(const STRING* a, const STRING* b, BOOLEAN ignore_case) {
    return a->Length == b->Length && RtlCompareString(a, b, ignore_case) == 0;
}

NTKERNELAPI WCHAR RtlUpcaseUnicodeChar(WCHAR c) { return up(c); }

NTKERNELAPI NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING s, ULONG base, PULONG value) {
    std::size_t n = s->Length / sizeof(WCHAR), i = 0;
    const WCHAR* p = s->Buffer;
    while (i < n && (p[i] == u' ' || p[i] == u'\t')) ++i;
    bool negative = false;
    if (i < n && (p[i] == u'-' || p[i] == u'+')) negative = p[i++] == u'-';
    // A 0x, 0o or 0b prefix, in either case, is recognised only with base 0 and only when a
    // character follows the 0. With an explicit base 16, "0x10" parses as 0 because X ends the
    // digits.
    if (base == 0) {
        base = 10;
        if (i + 1 < n && p[i] == u'0') {
            WCHAR k = up(p[i + 1]);
            if (k == u'X') base = 16, i += 2;
            else if (k == u'O') base = 8, i += 2;
            else if (k == u'B') base = 2, i += 2;
        }
    } else if (base != 2 && base != 8 && base != 10 && base != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    // A minus sign stores the two's complement: "-0x1F" gives v = 31 and stores 0xFFFFFFE1.
    ULONG v = 0;
    // Parsing stops at the first character that is not a digit of the base. A string with no
    // digits still succeeds with 0, and larger values wrap within the ULONG.
    for (; i < n; ++i) {
        WCHAR c = up(p[i]);
        ULONG d;
        if (c >= u'0' && c <= u'9') d = static_cast<ULONG>(c - u'0');
        else if (c >= u'A' && c <= u'F') d = static_cast<ULONG>(c - u'A' + 10);
        else break;
        if (d >= base) break;
        v = v * base + d;
    }
    *value = negative ? static_cast<ULONG>(0u - v) : v;
    return STATUS_SUCCESS;
}

NTKERNELAPI NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s) {
    if (base == 0) base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    // 33 elements hold the longest result, the 32 binary digits of a ULONG.
    WCHAR digits[33];
    int n = 0;
    // Digits come least significant first, and the do-while makes 0 produce "0". For example, 255
    // in base 16 gives F, F, which are then reversed to "FF".
    do {
        ULONG d = value % base;
        digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + d - 10);
        value /= base;
    } while (value);
    std::size_t bytes = static_cast<std::size_t>(n) * sizeof(WCHAR);
    // A result that does not fit leaves the string unchanged; a terminator is added only when room
    // remains.
    if (bytes > s->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i) s->Buffer[i] = digits[n - 1 - i];
    s->Length = static_cast<USHORT>(bytes);
    if (bytes + sizeof(WCHAR) <= s->MaximumLength) s->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

// Returns how many leading bytes match, which equals length only when the blocks are identical.
NTKERNELAPI SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    SIZE_T i = 0;
    while (i < length && x[i] == y[i]) ++i;
    return i;
}
