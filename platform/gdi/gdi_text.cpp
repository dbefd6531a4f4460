// Text: fonts found through fontconfig, glyphs rendered by FreeType as one-bit bitmaps
// (exact pixels, no anti-aliasing), laid out on whole-pixel advances without kerning.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "gdi/gdi_internal.h"
#include "win32/text.h"

namespace plat::gdi {
namespace {

// The face names of templates and code, and the installed family that stands for each.
struct FaceMap {
    const char* name;
    const char* family;
};
// Face names are compared case-insensitively against the LOGFONT's name. A name that matches no
// entry uses kFallbackFamily.
const FaceMap kFaces[] = {
    {"MS Shell Dlg", "Liberation Sans"},   {"MS Shell Dlg 2", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},  {"Microsoft Sans Serif", "Liberation Sans"},
    {"Tahoma", "Liberation Sans"},         {"Arial", "Liberation Sans"},
    {"Segoe UI", "Liberation Sans"},       {"System", "Liberation Sans"},
    {"Courier New", "Liberation Mono"},    {"Courier", "Liberation Mono"},
    {"Times New Roman", "Liberation Serif"},
};
constexpr const char* kFallbackFamily = "DejaVu Sans";

// Compares ASCII names ignoring case, and counts them equal only when both end together. For
// example, "arial" equals "Arial", but "Arial" does not equal "Arial Black".
bool same_name(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// One character of a face at its size, loaded from FreeType once: its advance, and the
// pixels it sets relative to the pen on the baseline.
struct Glyph {
    // Advance and pixels are loaded separately, each on first use. A failed load still sets its
    // flag, so it is never retried; it leaves an advance of 0 or no pixels.
    bool has_advance = false, has_pixels = false;
    int advance = 0;
    std::vector<POINT> pixels;
};

struct LoadedFace {
    FT_Face face = nullptr;
    // All metrics are in whole pixels at the face's size.
    int ascent = 0, descent = 0, em = 0, average = 0, widest = 0;
    // The glyph cache is per face and per size; entries are created by operator[] in advance_of
    // and pixels_of.
    std::map<char16_t, Glyph> glyphs;
};

struct FontFile {
    std::string file;
    // The face's index within the font file.
    int index = 0;
};

struct TextEngine {
    FT_Library library = nullptr;
    bool ready = false;
    std::map<std::string, LoadedFace> faces;  // by file, index, size and style
    // fontconfig's answer for each family, weight and slant asked: matching runs once.
    std::map<std::tuple<std::string, bool, bool>, std::optional<FontFile>> files;
};

TextEngine& engine() {
    // The engine is built once, on first use, by a function-local static. `ready` is false when
    // either FreeType or fontconfig fails to start, and face_locked then returns null.
    static TextEngine* e = [] {
        auto* t = new TextEngine;  // never destroyed: glyphs may be drawn late
        t->ready = FT_Init_FreeType(&t->library) == 0 && FcInit();
        // fontconfig's configuration is its own global: give it back at exit.
        if (t->ready) std::atexit([] { FcFini(); });
        return t;
    }();
    return *e;
}

// The file of the family that a LOGFONT asks for, through fontconfig.
std::optional<FontFile> match_file(const char* family, bool bold, bool italic) {
    // Asks fontconfig for the best font for the family, weight and slant, after its configured and
    // default substitutions. The result is nullopt when there is no match or the match names no
    // file.
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    std::optional<FontFile> found;
    if (match) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
            // The path points into `match`, so it is copied before `match` is destroyed. The index
            // stays 0 when the match has none.
            found = FontFile{reinterpret_cast<const char*>(path), 0};
            FcPatternGetInteger(match, FC_INDEX, 0, &found->index);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return found;
}

const std::optional<FontFile>& file_of(TextEngine& e, const LOGFONTA& lf) {
    const char* family = kFallbackFamily;
    for (const FaceMap& f : kFaces)
        if (same_name(lf.lfFaceName, f.name)) family = f.family;
    // Weights of 600 and up count as bold. For example, FW_SEMIBOLD is bold and FW_MEDIUM is not.
    const bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
    auto key = std::make_tuple(std::string(family), bold, italic);
    auto it = e.files.find(key);
    // Failed lookups are cached as nullopt too, so fontconfig runs once for each family, weight
    // and slant.
    if (it == e.files.end()) it = e.files.emplace(key, match_file(family, bold, italic)).first;
    return it->second;
}

// The DC's font at its pixel size, or null when no font can be had.
LoadedFace* face_locked(const Dc& dc) {
    TextEngine& e = engine();
    // A font handle that is not a known Font falls back to a 13-pixel System font.
    if (!e.ready) return nullptr;
    Font* font = find_locked<Font>(dc.s.font);
    LOGFONTA lf{};
    if (font) {
        lf = font->log;
    } else {
        lf.lfHeight = -13;
        std::strcpy(lf.lfFaceName, "System");
    }
    const std::optional<FontFile>& file = file_of(e, lf);
    if (!file) return nullptr;
    std::string key = file->file + "#" + std::to_string(file->index) + "#" + std::to_string(lf.lfHeight);
    auto it = e.faces.find(key);
    if (it != e.faces.end()) return &it->second;
    LoadedFace lfc;
    if (FT_New_Face(e.library, file->file.c_str(), file->index, &lfc.face) != 0) return nullptr;
    FT_Face f = lfc.face;
    // A negative height is the character height; a positive one the cell (ascent and
    // descent together).
    int em = 12;
    // Works out the pixel em size. A negative height gives em = -height. A positive height scales
    // the cell to the em. For example, height 16 with 2048 units per em and ascender 1854,
    // descender -434 gives 16*2048/2288 = 14.3, rounded to 14. A height of 0 keeps 12.
    if (lf.lfHeight < 0) {
        em = -lf.lfHeight;
    } else if (lf.lfHeight > 0) {
        int cell_units = f->ascender - f->descender;
        em = cell_units > 0 ? static_cast<int>(std::lround(double(lf.lfHeight) * f->units_per_EM / cell_units)) : lf.lfHeight;
    }
    em = std::clamp(em, 1, 1000);
    FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(em));
    lfc.em = em;
    // Size metrics are 26.6 fixed point, rounded up to whole pixels. For example, 832 becomes 13.
    lfc.ascent = static_cast<int>((f->size->metrics.ascender + 63) / 64);
    lfc.descent = static_cast<int>((-f->size->metrics.descender + 63) / 64);
    // The average width is the advance of 'x', and it stays 0 when that glyph fails to load.
    if (FT_Load_Char(f, 'x', FT_LOAD_TARGET_MONO) == 0) lfc.average = static_cast<int>(f->glyph->advance.x >> 6);
    lfc.widest = static_cast<int>((f->size->metrics.max_advance + 63) / 64);
    return &e.faces.emplace(key, lfc).first->second;
}

std::u16string widen(LPCSTR text, int length) {
    if (!text) return {};
    // A negative length means a NUL-terminated string, and the bytes are read as UTF-8.
    std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    return utf8_to_utf16(std::string_view(text, n));
}

int advance_of(LoadedFace& f, char16_t c) {
    Glyph& g = f.glyphs[c];
    if (!g.has_advance) {
        g.has_advance = true;
        if (FT_Load_Char(f.face, c, FT_LOAD_TARGET_MONO) == 0) g.advance = static_cast<int>(f.face->glyph->advance.x >> 6);
    }
    return g.advance;
}

// The pixels of the character's one-bit bitmap, relative to the pen on the baseline.
const std::vector<POINT>& pixels_of(LoadedFace& f, char16_t c) {
    Glyph& glyph = f.glyphs[c];
    if (glyph.has_pixels) return glyph.pixels;
    glyph.has_pixels = true;
    if (FT_Load_Char(f.face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return glyph.pixels;
    FT_GlyphSlot g = f.face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned row = 0; row < bm.rows; ++row)
        for (unsigned col = 0; col < bm.width; ++col) {
            const unsigned char* line = bm.buffer + static_cast<long>(row) * bm.pitch;
            // MONO bitmaps pack eight pixels per byte, most significant bit first; other modes are
            // thresholded at 128. For example, column 10 reads byte 1, bit 5.
            bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[col / 8] >> (7 - col % 8)) & 1) : line[col] >= 128;
            // Pixel y is relative to the baseline, so rows above it are negative. For example,
            // with bitmap_top 10, row 0 gives y = -10.
            if (on) glyph.pixels.push_back({g->bitmap_left + static_cast<LONG>(col), static_cast<LONG>(row) - g->bitmap_top});
        }
    return glyph.pixels;
}

// Sums whole-pixel advances with no kerning, the same way drawing places glyphs.
int width_of(LoadedFace& f, const std::u16string& s) {
    int w = 0;
    for (char16_t c : s) w += advance_of(f, c);
    return w;
}

// Draws a run with its top-left corner at device point `at`.
void draw_run_locked(Dc& dc, LoadedFace& f, const std::u16string& s, POINT at, const INT* dx, bool opaque,
                     const std::optional<Region>& limit) {
    // `at` is in DC device coordinates; dc.origin is added only when writing to the surface. The
    // run is clipped to the DC's clip and the optional limit.
    Surface* sf = surface_locked(dc);
    if (!sf) return;
    Region clip = clip_locked(dc);
    if (limit) clip = clip.combine(*limit, RGN_AND);
    int total = 0;
    // The width uses the caller's dx advances when given, so the background box matches the glyph
    // placement.
    for (std::size_t i = 0; i < s.size(); ++i) total += dx ? dx[i] : advance_of(f, s[i]);
    if (opaque) {
        std::uint32_t bk = to_pixel(dc.s.bk);
        // The background box is the run's width times the line height (ascent plus descent),
        // clipped.
        Region box = clip.combine(Region(RECT{at.x, at.y, at.x + total, at.y + f.ascent + f.descent}), RGN_AND);
        for (const RECT& c : box.rects())
            for (LONG y = c.top; y < c.bottom; ++y)
                for (LONG x = c.left; x < c.right; ++x) {
                    int px = x + dc.origin.x, py = y + dc.origin.y;
                    if (px >= 0 && py >= 0 && px < sf->width && py < sf->height) sf->row(py)[px] = sf->mono ? mono_pixel(bk) : bk;
                }
    }
    std::uint32_t ink = to_pixel(dc.s.text);
    if (sf->mono) ink = mono_pixel(ink);
    int pen = at.x;
    int baseline = at.y + f.ascent;
    for (std::size_t i = 0; i < s.size(); ++i) {
        for (const POINT& p : pixels_of(f, s[i])) {
            int x = pen + static_cast<int>(p.x), y = baseline + static_cast<int>(p.y);
            // The clip test runs in DC coordinates before the origin shift. The bounds test after
            // the shift keeps writes inside the surface.
            if (!clip.contains(x, y)) continue;
            int px = x + dc.origin.x, py = y + dc.origin.y;
            if (px >= 0 && py >= 0 && px < sf->width && py < sf->height) sf->row(py)[px] = ink;
        }
        pen += dx ? dx[i] : advance_of(f, s[i]);
    }
}

// The top-left device corner of a run drawn at logical (x, y) under the DC's alignment.
POINT aligned_corner(const Dc& dc, LoadedFace& f, int width, int x, int y) {
    POINT p = to_device(dc, {x, y});
    // Masking with TA_CENTER separates left, right and center alignment. For example, a 40-pixel
    // run centred at x = 100 starts at 80.
    UINT h = dc.s.align & TA_CENTER;
    if (h == TA_CENTER)
        p.x -= width / 2;
    else if (h == TA_RIGHT)
        p.x -= width;
    UINT v = dc.s.align & TA_BASELINE;
    // With baseline alignment, y is the baseline, so the corner moves up by the ascent.
    if (v == TA_BASELINE)
        p.y -= f.ascent;
    else if (v == TA_BOTTOM)
        p.y -= f.ascent + f.descent;
    return p;
}

template <class Fn>
BOOL with_text(HDC hdc, Fn fn) {
    auto g = lock_gdi();
    Dc* dc = find_locked<Dc>(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    LoadedFace* f = face_locked(*dc);
    if (!f) return FALSE;
    return fn(*dc, *f);
}

// Lines of DrawText: each with its text and where its prefixed character is (or npos).
struct TextLine {
    std::u16string text;
    std::size_t underline = std::u16string::npos;
};

// The first pass handles prefixes: "&&" yields a literal '&', "&x" yields an underlined 'x', and a
// trailing '&' is dropped. It also drops '\r' and starts a new line at '\n' unless DT_SINGLELINE
// is set, where the newline simply vanishes.
std::vector<TextLine> lay_out(LoadedFace& f, const std::u16string& all, UINT format, int width) {
    std::vector<TextLine> lines(1);
    auto add_char = [&](char16_t c, bool underlined) {
        if (underlined) lines.back().underline = lines.back().text.size();
        lines.back().text += c;
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        char16_t c = all[i];
        if (!(format & DT_NOPREFIX) && c == u'&') {
            if (i + 1 < all.size() && all[i + 1] == u'&') {
                add_char(u'&', false);
                ++i;
            } else if (i + 1 < all.size()) {
                add_char(all[++i], true);
            }
            continue;
        }
        if (c == u'\r') continue;
        if (c == u'\n') {
            if (!(format & DT_SINGLELINE)) lines.emplace_back();
            continue;
        }
        add_char(c, false);
    }
    // Wrapping happens only with DT_WORDBREAK and without DT_SINGLELINE.
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) return lines;
    // Break each line at spaces so that it fits the width; a word too long stays whole.
    std::vector<TextLine> wrapped;
    for (const TextLine& line : lines) {
        TextLine current;
        std::size_t i = 0;
        const std::u16string& t = line.text;
        // Using <= processes a final empty word, so an empty line still yields one wrapped line
        // and a trailing space is kept.
        while (i <= t.size()) {
            std::size_t end = t.find(u' ', i);
            if (end == std::u16string::npos) end = t.size();
            std::u16string word = t.substr(i, end - i);
            std::u16string trial = current.text.empty() ? word : current.text + u' ' + word;
            // The first word of a line is always placed, even when it is wider than `width`.
            if (!current.text.empty() && width_of(f, trial) > width) {
                wrapped.push_back(current);
                current = TextLine{};
                trial = word;
            }
            // `base` is where the word starts in the line being built. For example, current "ab"
            // plus word "cd" gives base 3, after the joining space.
            std::size_t base = current.text.empty() ? 0 : current.text.size() + 1;
            if (line.underline != std::u16string::npos && line.underline >= i && line.underline < end)
                current.underline = base + (line.underline - i);
            current.text = trial;
            // Skips the space. When end is the text's size, i passes it and the loop ends.
            i = end + 1;
        }
        wrapped.push_back(current);
    }
    return wrapped;
}

}  // namespace
}  // namespace plat::gdi

using namespace plat::gdi;

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx) {
    return with_text(hdc, [&](Dc& dc, LoadedFace& f) -> BOOL {
        std::optional<Region> limit;
        if (rect) {
            RECT r = to_device_rect(dc, *rect);
            // ETO_OPAQUE fills the whole rectangle with the background colour, so the run below
            // skips its own background.
            if (options & ETO_OPAQUE) fill_device_locked(dc, r, to_pixel(dc.s.bk));
            if (options & ETO_CLIPPED) limit = Region(r);
        }
        std::u16string s = widen(text, static_cast<int>(length));
        if (dx && s.size() != length) dx = nullptr;  // per-character advances only for single-byte text
        int width = 0;
        for (std::size_t i = 0; i < s.size(); ++i) width += dx ? dx[i] : advance_of(f, s[i]);
        draw_run_locked(dc, f, s, aligned_corner(dc, f, width, x, y), dx,
                        dc.s.bk_mode == OPAQUE && !(options & ETO_OPAQUE), limit);
        return TRUE;
    });
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
    // A negative length is refused here rather than read as NUL-terminated.
    if (length < 0) return FALSE;
    return ExtTextOutA(hdc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
    if (!size || length < 0) return FALSE;
    return with_text(hdc, [&](Dc&, LoadedFace& f) -> BOOL {
        *size = {width_of(f, widen(text, length)), f.ascent + f.descent};
        return TRUE;
    });
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm) {
    if (!tm) return FALSE;
    return with_text(hdc, [&](Dc& dc, LoadedFace& f) -> BOOL {
        Font* font = find_locked<Font>(dc.s.font);
        *tm = TEXTMETRICA{};
        tm->tmHeight = f.ascent + f.descent;
        tm->tmAscent = f.ascent;
        tm->tmDescent = f.descent;
        // Internal leading is the cell height minus the em, floored at 0. For example, ascent 12,
        // descent 3 and em 13 give 2.
        tm->tmInternalLeading = std::max(0, tm->tmHeight - f.em);
        tm->tmAveCharWidth = f.average;
        tm->tmMaxCharWidth = f.widest;
        // With no Font object selected, the weight reads as bold and italic as 0.
        tm->tmWeight = font ? font->log.lfWeight : FW_BOLD;
        tm->tmItalic = font ? font->log.lfItalic : 0;
        tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
        tm->tmFirstChar = 0x20;
        tm->tmLastChar = 0xFF;
        tm->tmDefaultChar = '?';
        tm->tmBreakChar = ' ';
        return TRUE;
    });
}

int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT format) {
    if (!rect || !text) return 0;
    int height = 0;
    with_text(hdc, [&](Dc& dc, LoadedFace& f) -> BOOL {
        RECT r = to_device_rect(dc, *rect);
        int line_height = f.ascent + f.descent;
        // Wrapping uses the rectangle's device width.
        auto lines = lay_out(f, widen(text, length), format, r.right - r.left);
        height = line_height * static_cast<int>(lines.size());
        // With DT_CALCRECT nothing is drawn. The widest line and the total height are converted
        // back to logical units, and only right and bottom are updated.
        if (format & DT_CALCRECT) {
            int widest = 0;
            for (const auto& l : lines) widest = std::max(widest, width_of(f, l.text));
            POINT a = to_logical(dc, {r.left, r.top});
            POINT b = to_logical(dc, {r.left + widest, r.top + height});
            rect->right = rect->left + (b.x - a.x);
            rect->bottom = rect->top + (b.y - a.y);
            return TRUE;
        }
        int top = r.top;
        // Vertical placement applies only to single-line text. For example, a rectangle from 0 to
        // 30 with a 16-pixel line puts the top at 7.
        if (format & DT_SINGLELINE) {
            if (format & DT_VCENTER)
                top = r.top + (r.bottom - r.top - line_height) / 2;
            else if (format & DT_BOTTOM)
                top = r.bottom - line_height;
        }
        std::optional<Region> limit;
        // Without DT_NOCLIP, text and underline are clipped to the rectangle.
        if (!(format & DT_NOCLIP)) limit = Region(r);
        for (const auto& l : lines) {
            int w = width_of(f, l.text);
            // DT_CENTER is tested before DT_RIGHT, so it wins when both are set.
            int left = (format & DT_CENTER) ? r.left + (r.right - r.left - w) / 2
                       : (format & DT_RIGHT) ? r.right - w
                                             : r.left;
            draw_run_locked(dc, f, l.text, {left, top}, nullptr, dc.s.bk_mode == OPAQUE, limit);
            if (l.underline != std::u16string::npos) {
                int ux = left + width_of(f, l.text.substr(0, l.underline));
                int uw = advance_of(f, l.text[l.underline]);
                // The underline is one pixel tall, one row below the baseline, and as wide as the
                // prefixed character's advance.
                Region line(RECT{ux, top + f.ascent + 1, ux + uw, top + f.ascent + 2});
                if (limit) line = line.combine(*limit, RGN_AND);
                for (const RECT& c : line.rects()) fill_device_locked(dc, c, to_pixel(dc.s.text));
            }
            top += line_height;
        }
        return TRUE;
    });
    // Returns the total line height. The result is 0 when with_text failed, since `height` was
    // never set.
    return height;
}
