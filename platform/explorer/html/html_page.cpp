// A page: litehtml's callbacks answered with GDI, the page's resources and its events.
#include "explorer/html/html_page.h"

#include <litehtml/el_text.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "com/com.h"

namespace plat::html {

// Defined in html_master_css.cpp and loaded by the constructor below.
extern const char* const kHtmlMasterCss;

namespace {

// Style sheets one page may read, its own imports included.
constexpr int kMaxStyleImports = 32;

// The size a missing picture takes on the page: a crossed box.
constexpr int kMissingPictureSide = 20;

std::string upper_guid_text(std::string_view text) {
    // Drops braces and whitespace and upper-cases the rest, so "{ab-cd}" and "AB-CD" give the same
    // key. invoke() uses this key to find a command target.
    std::string out;
    for (char c : text)
        if (c != '{' && c != '}' && !std::isspace(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The class identifier of an object element, "clsid:..." or braced, as upper-case text.
std::string object_class_key(const char* classid) {
    if (!classid) return {};
    std::string_view c = classid;
    // Only the all-lower and all-upper prefixes are stripped, and only when something follows
    // them.
    if (c.size() > 6 && (c.substr(0, 6) == "clsid:" || c.substr(0, 6) == "CLSID:")) c.remove_prefix(6);
    return upper_guid_text(c);
}

COLORREF colorref(const litehtml::web_color& c) { return RGB(c.red, c.green, c.blue); }

COLORREF scaled(COLORREF c, int percent) {
    // Scales each channel by percent and clamps to 0..255. At 50, RGB(200,100,0) becomes
    // RGB(100,50,0).
    auto part = [&](int v) { return static_cast<BYTE>(std::clamp(v * percent / 100, 0, 255)); };
    return RGB(part(GetRValue(c)), part(GetGValue(c)), part(GetBValue(c)));
}

RECT rect_of(const litehtml::position& p) { return RECT{p.x, p.y, p.x + p.width, p.y + p.height}; }

// A script element keeps its source address and text for the bridge.
class ScriptElement final : public litehtml::html_tag {
public:
    using litehtml::html_tag::html_tag;
    // Children are not kept: their text is collected instead, so the script's source stays
    // together for the bridge.
    bool appendChild(const litehtml::element::ptr& child) override {
        litehtml::tstring text;
        if (child) child->get_text(text);
        text_ += text;
        return true;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// An input element shows its value as its caption.
class InputElement final : public litehtml::html_tag {
public:
    using litehtml::html_tag::html_tag;
    void set_attr(const litehtml::tchar_t* name, const litehtml::tchar_t* value) override {
        litehtml::html_tag::set_attr(name, value);
        // Only the first value becomes the caption. Once a child exists, later value attributes do
        // not change the shown text.
        if (name && value && litehtml::t_strcasecmp(name, "value") == 0 && get_children_count() == 0)
            appendChild(std::make_shared<litehtml::el_text>(value, get_document()));
    }
};

void collect_scripts(const litehtml::element::ptr& e, std::vector<const ScriptElement*>& out) {
    if (!e) return;
    if (auto* s = dynamic_cast<const ScriptElement*>(e.get())) out.push_back(s);
    // Depth-first and pre-order, so scripts come in document order.
    for (std::size_t i = 0; i < e->get_children_count(); ++i) collect_scripts(e->get_child(static_cast<int>(i)), out);
}

litehtml::element::ptr find_id_in(const litehtml::element::ptr& e, std::string_view id) {
    if (!e) return nullptr;
    const char* own = e->get_attr("id");
    if (own && id == own) return e;
    for (std::size_t i = 0; i < e->get_children_count(); ++i)
        if (auto found = find_id_in(e->get_child(static_cast<int>(i)), id)) return found;
    return nullptr;
}

// The border boxes of an element in document coordinates: one per line for an inline
// element (litehtml keeps those relative to the parent's content), else one.
litehtml::position::vector boxes_of(const litehtml::element::ptr& e) {
    // A block's placement is its content box, widened here by padding and border on each side. For
    // a placement x of 100 with padding 5 and border 1, the box starts at 94 and is 12 wider.
    litehtml::position::vector boxes;
    auto parent = e->parent();
    if (e->get_display() == litehtml::display_inline && parent) {
        e->get_inline_boxes(boxes);
        litehtml::position origin = parent->get_placement();
        for (litehtml::position& b : boxes) {
            b.x += origin.x;
            b.y += origin.y;
        }
        return boxes;
    }
    litehtml::position p = e->get_placement();
    boxes.emplace_back(p.x - e->padding_left() - e->border_left(), p.y - e->padding_top() - e->border_top(),
                       p.width + e->padding_left() + e->padding_right() + e->border_left() + e->border_right(),
                       p.height + e->padding_top() + e->padding_bottom() + e->border_top() + e->border_bottom());
    return boxes;
}

bool inline_tag(const char* tag) {
    // drop() uses this list to choose "inline" or "block" when it shows an element again.
    static const char* const kInlineTags[] = {"span", "a", "b", "i", "u", "em", "strong", "font", "img", "input", "small", "big", "code"};
    for (const char* t : kInlineTags)
        if (tag && litehtml::t_strcasecmp(tag, t) == 0) return true;
    return false;
}

}  // namespace

// The font handle litehtml holds. Its ascent places the underline and line-through lines in
// draw_text.
struct Page::FontEntry {
    HFONT font = nullptr;
    unsigned decoration = 0;
    int ascent = 0;
};

Page::Page() {
    context_.load_master_stylesheet(kHtmlMasterCss);
    HDC screen = GetDC(nullptr);
    // A memory DC compatible with the screen, used to measure text when no window DC is at hand.
    measure_dc_ = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
}

Page::~Page() {
    doc_.reset();  // deletes its fonts through this container
    over_.reset();
    pressed_.reset();
    if (measure_dc_) DeleteDC(measure_dc_);
}

// ---------------------------------------------------------------- loading

HMODULE Page::module_for(const ResourceAddress& address) const {
    // The module given to show() answers its own addresses. Any other module name is looked up in
    // the registry.
    if (own_module_ && module_key(address.module) == own_key_) return own_module_;
    return registered_module(address.module);
}

bool Page::load_text(const std::string& url, std::string& out) {
    ResourceAddress address;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!parse_res_address(url, address) || !resource_bytes(module_for(address), address, data, size)) {
        log("missing: " + url);
        return false;
    }
    out.assign(reinterpret_cast<const char*>(data), size);
    // Pages are text: a NUL ends them.
    out.resize(std::strlen(out.c_str()));
    return true;
}

bool Page::show(std::string_view url, HMODULE own, std::string_view own_name) {
    // Every per-page state is reset before loading: page functions, drop changes and the picture
    // cache do not carry over. A missing page still builds an empty document and returns false.
    own_module_ = own;
    own_key_ = own ? module_key(own_name) : std::string();
    location_ = std::string(url);
    title_.clear();
    shown_.clear();
    images_.clear();
    bridge_.clear();
    over_.reset();
    pressed_.reset();
    source_.clear();
    bool found = load_text(location_, source_);
    build();
    if (doc_) run_scripts_and_onload();
    return found;
}

// Rebuilds the whole document from source_. over_ and pressed_ point into the old document, so
// they are dropped first. The import count starts again for each build.
void Page::build() {
    over_.reset();
    pressed_.reset();
    object_classes_.clear();
    imports_ = 0;
    doc_.reset();
    // drop's changes win over the page's own styles.
    std::string user;
    // For shown_["menu"] = "none", this adds `[id="menu"] { display: none !important; }`.
    for (const auto& [id, display] : shown_) user += "[id=\"" + id + "\"] { display: " + display + " !important; }\n";
    litehtml::css user_css;
    if (!user.empty()) {
        user_css.parse_stylesheet(user.c_str(), "", nullptr, nullptr);
        user_css.sort_selectors();
    }
    doc_ = litehtml::document::createFromUTF8(source_.c_str(), this, &context_, user.empty() ? nullptr : &user_css);
    // Without a width yet, rendering waits for layout().
    if (doc_ && width_ > 0) doc_->render(width_);
}

void Page::run_scripts_and_onload() {
    std::vector<const ScriptElement*> scripts;
    collect_scripts(doc_->root(), scripts);
    for (const ScriptElement* s : scripts) {
        if (const char* src = s->get_attr("src")) {
            // The explorer's page script: its handlers are the bridge's own.
            std::string text;
            load_text(resolve_address(src, location_), text);
        }
        if (!s->text().empty()) bridge_.add_script(s->text(), *this);
    }
    // onload runs after every script has been read, so it can call any page function.
    if (auto body = doc_->root() ? doc_->root()->select_one("body") : nullptr)
        if (const char* onload = body->get_attr("onload")) bridge_.run_handler(onload, *this);
}

litehtml::element::ptr Page::find_by_id(std::string_view id) const {
    return doc_ ? find_id_in(doc_->root(), id) : nullptr;
}

// ---------------------------------------------------------------- layout and drawing

void Page::layout(int width, int height) {
    // Negative sizes become 0, and a zero width leaves the document unrendered.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    if (doc_ && width_ > 0) doc_->render(width_);
}

int Page::content_height() const { return doc_ ? doc_->height() : 0; }

void Page::fill(HDC hdc, const RECT& r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(hdc, &r, brush);
    DeleteObject(brush);
}

void Page::draw(HDC hdc, int scroll_y, const RECT& clip) {
    // The clip area is cleared to the window colour first, and page content draws over it.
    fill(hdc, clip, GetSysColor(COLOR_WINDOW));
    if (!doc_) return;
    // drawing_ is set only while drawing, so set_clip and del_clip act only inside litehtml's
    // draw. Clips left open are restored afterwards.
    drawing_ = hdc;
    litehtml::position where(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    doc_->draw(reinterpret_cast<litehtml::uint_ptr>(hdc), 0, -scroll_y, &where);
    while (!clips_.empty()) del_clip();
    drawing_ = nullptr;
}

litehtml::uint_ptr Page::create_font(const litehtml::tchar_t* face, int size, int weight, litehtml::font_style italic,
                                     unsigned int decoration, litehtml::font_metrics* fm) {
    // The first family of the list that GDI knows by name; generic families by their
    // usual stand-ins.
    std::string family = "Times New Roman";
    // The first family of a list is used, without quotes. '"Verdana", sans-serif' gives Verdana; a
    // bare "sans-serif" gives Arial.
    if (face) {
        std::string first(face);
        first = first.substr(0, first.find(','));
        std::string name;
        for (char c : first)
            if (c != '"' && c != '\'') name += c;
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        if (name == "sans-serif") name = "Arial";
        if (name == "serif") name = "Times New Roman";
        if (name == "monospace") name = "Courier New";
        if (!name.empty()) family = name;
    }
    LOGFONTA lf{};
    // A negative height asks GDI for that character height in pixels. The size is clamped to
    // 1..500.
    lf.lfHeight = -std::clamp(size, 1, 500);
    lf.lfWeight = weight;
    lf.lfItalic = italic == litehtml::fontStyleItalic;
    // snprintf cuts a long family name to fit lfFaceName.
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", family.c_str());
    // The entry is owned by litehtml through the returned handle and freed in delete_font.
    auto* entry = new FontEntry;
    entry->font = CreateFontIndirectA(&lf);
    entry->decoration = decoration;
    HGDIOBJ old = SelectObject(measure_dc_, entry->font);
    TEXTMETRICA tm{};
    GetTextMetricsA(measure_dc_, &tm);
    SelectObject(measure_dc_, old);
    entry->ascent = tm.tmAscent;
    if (fm) {
        fm->ascent = tm.tmAscent;
        fm->descent = tm.tmDescent;
        fm->height = tm.tmHeight;
        fm->x_height = std::max<int>(1, tm.tmAscent / 2);
        // Spaces are drawn when they carry an underline or line-through, so the line runs across
        // them.
        fm->draw_spaces = (decoration & (litehtml::font_decoration_underline | litehtml::font_decoration_linethrough)) != 0;
    }
    return reinterpret_cast<litehtml::uint_ptr>(entry);
}

void Page::delete_font(litehtml::uint_ptr font) {
    auto* entry = reinterpret_cast<FontEntry*>(font);
    if (!entry) return;
    DeleteObject(entry->font);
    delete entry;
}

int Page::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
    auto* entry = reinterpret_cast<FontEntry*>(font);
    if (!text || !entry) return 0;
    HGDIOBJ old = SelectObject(measure_dc_, entry->font);
    SIZE sz{};
    // Measured on measure_dc_ with the byte length of the text.
    GetTextExtentPoint32A(measure_dc_, text, static_cast<int>(std::strlen(text)), &sz);
    SelectObject(measure_dc_, old);
    return sz.cx;
}

void Page::draw_text(litehtml::uint_ptr hdc_value, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                     litehtml::web_color color, const litehtml::position& pos) {
    auto hdc = reinterpret_cast<HDC>(hdc_value);
    auto* entry = reinterpret_cast<FontEntry*>(font);
    if (!text || !entry) return;
    HGDIOBJ old = SelectObject(hdc, entry->font);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, colorref(color));
    int length = static_cast<int>(std::strlen(text));
    TextOutA(hdc, pos.x, pos.y, text, length);
    SIZE sz{};
    GetTextExtentPoint32A(hdc, text, length, &sz);
    SelectObject(hdc, old);
    auto line = [&](int y) { fill(hdc, RECT{pos.x, y, pos.x + sz.cx, y + 1}, colorref(color)); };
    // Lines are one pixel high and as wide as the text. With an ascent of 12, the underline is at
    // y + 13 and the line-through at y + 8.
    if (entry->decoration & litehtml::font_decoration_underline) line(pos.y + entry->ascent + 1);
    if (entry->decoration & litehtml::font_decoration_linethrough) line(pos.y + entry->ascent * 2 / 3);
    if (entry->decoration & litehtml::font_decoration_overline) line(pos.y);
}

// Converts points to 96-dpi pixels, rounding to the nearest: 8pt gives (768 + 36) / 72 = 11.
int Page::pt_to_px(int pt) const { return (pt * 96 + 36) / 72; }
int Page::get_default_font_size() const { return 16; }
const litehtml::tchar_t* Page::get_default_font_name() const { return "Times New Roman"; }

void Page::draw_list_marker(litehtml::uint_ptr hdc_value, const litehtml::list_marker& marker) {
    auto hdc = reinterpret_cast<HDC>(hdc_value);
    const litehtml::position& p = marker.pos;
    COLORREF ink = colorref(marker.color);
    switch (marker.marker_type) {
        // Square markers are filled boxes, discs are filled ellipses, and circles are outlines
        // drawn with the null brush.
        case litehtml::list_style_type_none:
            return;
        case litehtml::list_style_type_square:
            fill(hdc, rect_of(p), ink);
            return;
        case litehtml::list_style_type_circle:
        case litehtml::list_style_type_disc: {
            HPEN pen = CreatePen(PS_SOLID, 1, ink);
            HBRUSH brush = marker.marker_type == litehtml::list_style_type_disc ? CreateSolidBrush(ink) : nullptr;
            HGDIOBJ old_pen = SelectObject(hdc, pen);
            HGDIOBJ old_brush = SelectObject(hdc, brush ? static_cast<HGDIOBJ>(brush) : GetStockObject(NULL_BRUSH));
            Ellipse(hdc, p.x, p.y, p.x + p.width, p.y + p.height);
            SelectObject(hdc, old_pen);
            SelectObject(hdc, old_brush);
            DeleteObject(pen);
            if (brush) DeleteObject(brush);
            return;
        }
        default: {
            // Other list styles draw index followed by "." and end it at the marker's left edge.
            // Without a font, nothing is drawn.
            std::string number = std::to_string(marker.index) + ".";
            if (marker.font) {
                litehtml::position at = p;
                at.x -= text_width(number.c_str(), marker.font);
                draw_text(hdc_value, number.c_str(), marker.font, marker.color, at);
            }
            return;
        }
    }
}

const Page::ImageEntry& Page::image(const std::string& url) {
    // Results are cached by address, failures included, so a missing picture is logged once per
    // address per page.
    auto it = images_.find(url);
    if (it != images_.end()) return it->second;
    ImageEntry entry;
    ResourceAddress address;
    if (parse_res_address(url, address)) entry.found = resource_picture(module_for(address), address, entry.picture);
    if (!entry.found) log("missing: " + (url.empty() ? std::string("(no address)") : url));
    return images_.emplace(url, std::move(entry)).first->second;
}

void Page::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) {
    // Relative addresses resolve against the given base, or against the page when the base is
    // empty.
    if (src) image(resolve_address(src, baseurl && *baseurl ? baseurl : location_.c_str()));
}

void Page::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) {
    const ImageEntry& e = image(resolve_address(src ? src : "", baseurl && *baseurl ? baseurl : location_.c_str()));
    // A missing picture takes 20 by 20 pixels. draw_background recognises that size to draw the
    // crossed box.
    sz.width = e.found ? e.picture.width : kMissingPictureSide;
    sz.height = e.found ? e.picture.height : kMissingPictureSide;
}

void Page::draw_picture(HDC hdc, const Picture& p, const PicturePlace& at, RECT area) {
    // Only what can be seen is worked on: the part of `area` inside the DC's clip box, and
    // of the picture's one copy when it does not repeat. Sizes from the page stay sizes:
    // nothing is allocated for them.
    RECT visible{};
    if (GetClipBox(hdc, &visible) == ERROR || at.width <= 0 || at.height <= 0 || p.width <= 0 || p.height <= 0) return;
    // The area is intersected with the clip box, and with the single copy when the picture does
    // not repeat. 64-bit arithmetic keeps large page sizes from overflowing.
    long long left = std::max<long long>(area.left, visible.left), right = std::min<long long>(area.right, visible.right);
    long long top = std::max<long long>(area.top, visible.top), bottom = std::min<long long>(area.bottom, visible.bottom);
    if (!at.repeat_x) left = std::max<long long>(left, at.x), right = std::min<long long>(right, static_cast<long long>(at.x) + at.width);
    if (!at.repeat_y) top = std::max<long long>(top, at.y), bottom = std::min<long long>(bottom, static_cast<long long>(at.y) + at.height);
    if (right <= left || bottom <= top) return;
    int w = static_cast<int>(right - left), h = static_cast<int>(bottom - top);
    // Blends the picture over what is drawn: read the area, mix, write it back.
    HDC mem = CreateCompatibleDC(hdc);
    HBITMAP bits = CreateCompatibleBitmap(hdc, w, h);
    HGDIOBJ old = SelectObject(mem, bits);
    BitBlt(mem, 0, 0, w, h, hdc, static_cast<int>(left), static_cast<int>(top), SRCCOPY);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // A negative height makes the rows top-down, so row 0 is the top of the area.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> under(std::size_t(w) * h);
    // The bitmap is taken out of the memory DC before GetDIBits reads it, and selected again
    // before the final blit.
    SelectObject(mem, old);
    GetDIBits(mem, bits, 0, static_cast<UINT>(h), under.data(), &info, DIB_RGB_COLORS);
    auto source = [](long long offset, int drawn, int own) {
        long long in = offset % drawn;
        if (in < 0) in += drawn;
        // Maps a position to a picture pixel by wrapping into one drawn copy and scaling. With
        // drawn 40 and own 20, offset 45 gives 2, and offset -3 wraps to 37 and gives 18.
        return static_cast<std::size_t>(in * own / drawn);  // nearest pixel of the picture
    };
    for (int row = 0; row < h; ++row) {
        std::size_t sy = source(top + row - at.y, at.height, p.height);
        for (int col = 0; col < w; ++col) {
            std::uint32_t src = p.argb[sy * std::size_t(p.width) + source(left + col - at.x, at.width, p.width)];
            std::uint32_t& dst = under[std::size_t(row) * w + col];
            std::uint32_t a = src >> 24;
            auto mix = [&](int shift) {
                std::uint32_t sc = (src >> shift) & 0xFF, dc = (dst >> shift) & 0xFF;
                // Rounded alpha blend: a source of 255 over 0 at alpha 128 gives (32640 + 127) /
                // 255 = 128.
                return ((sc * a + dc * (255 - a) + 127) / 255) << shift;
            };
            dst = mix(16) | mix(8) | mix(0);
        }
    }
    SetDIBits(mem, bits, 0, static_cast<UINT>(h), under.data(), &info, DIB_RGB_COLORS);
    old = SelectObject(mem, bits);
    BitBlt(hdc, static_cast<int>(left), static_cast<int>(top), w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bits);
    DeleteDC(mem);
}

void Page::draw_background(litehtml::uint_ptr hdc_value, const litehtml::background_paint& bg) {
    auto hdc = reinterpret_cast<HDC>(hdc_value);
    RECT clip = rect_of(bg.clip_box);
    // Only a colour with some alpha is filled.
    if (bg.color.alpha > 0) fill(hdc, clip, colorref(bg.color));
    if (bg.image.empty()) return;
    const ImageEntry& e = image(resolve_address(bg.image, bg.baseurl.empty() ? location_ : bg.baseurl));
    if (!e.found) {
        // A missing picture of its own (an img element): a crossed box in its place.
        if (bg.image_size.width == kMissingPictureSide && bg.image_size.height == kMissingPictureSide) {
            RECT box{bg.position_x, bg.position_y, bg.position_x + kMissingPictureSide, bg.position_y + kMissingPictureSide};
            HBRUSH frame = CreateSolidBrush(RGB(128, 128, 128));
            FrameRect(hdc, &box, frame);
            DeleteObject(frame);
            HPEN pen = CreatePen(PS_SOLID, 1, RGB(192, 0, 0));
            HGDIOBJ old = SelectObject(hdc, pen);
            MoveToEx(hdc, box.left + 4, box.top + 4, nullptr);
            LineTo(hdc, box.right - 4, box.bottom - 4);
            MoveToEx(hdc, box.right - 5, box.top + 4, nullptr);
            LineTo(hdc, box.left + 3, box.bottom - 4);
            SelectObject(hdc, old);
            DeleteObject(pen);
        }
        return;
    }
    // Scaled to the size the layout gave it, repeated as the style says.
    PicturePlace at;
    // A zero size from the layout falls back to the picture's own size.
    at.width = bg.image_size.width > 0 ? bg.image_size.width : e.picture.width;
    at.height = bg.image_size.height > 0 ? bg.image_size.height : e.picture.height;
    at.x = bg.position_x;
    at.y = bg.position_y;
    at.repeat_x = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_x;
    at.repeat_y = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_y;
    draw_picture(hdc, e.picture, at, clip);
}

void Page::draw_borders(litehtml::uint_ptr hdc_value, const litehtml::borders& b, const litehtml::position& p, bool) {
    auto hdc = reinterpret_cast<HDC>(hdc_value);
    struct Side {
        const litehtml::border& border;
        RECT r;
        bool lit;  // top and left are the lit sides of a raised border
    };
    // Each side is a full-length strip, and the strips overlap at the corners. Bottom and right
    // come after top and left, so they are painted on top.
    const Side sides[] = {
        {b.top, {p.x, p.y, p.x + p.width, p.y + b.top.width}, true},
        {b.left, {p.x, p.y, p.x + b.left.width, p.y + p.height}, true},
        {b.bottom, {p.x, p.y + p.height - b.bottom.width, p.x + p.width, p.y + p.height}, false},
        {b.right, {p.x + p.width - b.right.width, p.y, p.x + p.width, p.y + p.height}, false},
    };
    for (const Side& s : sides) {
        if (s.border.width <= 0 || s.border.style == litehtml::border_style_none ||
            s.border.style == litehtml::border_style_hidden)
            continue;
        COLORREF ink = colorref(s.border.color);
        switch (s.border.style) {
            case litehtml::border_style_outset:
            case litehtml::border_style_ridge:
                // Outset and ridge light the top and left in white and darken the other sides to
                // half the colour. Inset and groove swap the two.
                ink = s.lit ? RGB(255, 255, 255) : scaled(ink, 50);
                break;
            case litehtml::border_style_inset:
            case litehtml::border_style_groove:
                ink = s.lit ? scaled(ink, 50) : RGB(255, 255, 255);
                break;
            default:
                break;
        }
        bool broken = s.border.style == litehtml::border_style_dotted || s.border.style == litehtml::border_style_dashed;
        if (!broken) {
            fill(hdc, s.r, ink);
            continue;
        }
        // Dots are as long as the border width and dashes three times that. The gap equals the
        // mark, and the direction follows the strip's longer side.
        int dash = s.border.width * (s.border.style == litehtml::border_style_dashed ? 3 : 1);
        bool across = s.r.right - s.r.left >= s.r.bottom - s.r.top;
        int from = across ? s.r.left : s.r.top, to = across ? s.r.right : s.r.bottom;
        // Dashes outside what can be seen are skipped, a whole pattern at a time.
        RECT visible{};
        if (GetClipBox(hdc, &visible) == ERROR) continue;
        int first = across ? visible.left : visible.top, last = across ? visible.right : visible.bottom;
        // Skips whole periods so the pattern keeps its phase. With from 0, dash 3 and first 20,
        // from moves by 20 / 6 * 6 = 18.
        if (first > from) from += static_cast<int>((static_cast<long long>(first) - from) / (2 * dash) * (2 * dash));
        to = std::min(to, last);
        for (int at = from; at < to; at += 2 * dash) {
            int end = std::min(to, at + dash);
            fill(hdc, across ? RECT{at, s.r.top, end, s.r.bottom} : RECT{s.r.left, at, s.r.right, end}, ink);
        }
    }
}

void Page::set_caption(const litehtml::tchar_t* caption) { title_ = caption ? caption : ""; }
void Page::set_base_url(const litehtml::tchar_t*) {}
void Page::link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) {}

void Page::on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&) {
    log(std::string("link not followed: ") + (url ? url : ""));
}

void Page::set_cursor(const litehtml::tchar_t*) {}

void Page::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
    // Only upper- and lower-case transforms change the text; any other transform leaves it
    // unchanged.
    for (char& c : text) {
        if (tt == litehtml::text_transform_uppercase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (tt == litehtml::text_transform_lowercase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

void Page::import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) {
    std::string address = resolve_address(url, baseurl.empty() ? location_ : baseurl);
    // The text is cleared first, so any failure yields an empty sheet.
    text.clear();
    // Style sheets may import others, and themselves: a page takes only so many.
    if (++imports_ > kMaxStyleImports) {
        // Only the first import past the limit is logged: import 33 writes the line, and later
        // ones are silent. The count restarts in build().
        if (imports_ == kMaxStyleImports + 1) log("too many style sheet imports; not read: " + url);
        return;
    }
    if (address.empty()) {
        log("missing: " + url);
        return;
    }
    load_text(address, text);
    // Nested imports then resolve relative to the sheet just read.
    baseurl = address;
}

void Page::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) {
    if (!drawing_) return;
    // Each clip saves the DC state on a stack. del_clip restores the latest state, which undoes
    // that intersection.
    clips_.push_back(SaveDC(drawing_));
    IntersectClipRect(drawing_, pos.x, pos.y, pos.x + pos.width, pos.y + pos.height);
}

void Page::del_clip() {
    if (!drawing_ || clips_.empty()) return;
    RestoreDC(drawing_, clips_.back());
    clips_.pop_back();
}

void Page::get_client_rect(litehtml::position& client) const { client = litehtml::position(0, 0, width_, height_); }

std::shared_ptr<litehtml::element> Page::create_element(const litehtml::tchar_t* tag,
                                                        const litehtml::string_map& attributes,
                                                        const std::shared_ptr<litehtml::document>& doc) {
    if (!tag) return nullptr;
    // Script and input get the classes above. nullptr leaves every other tag to litehtml's own
    // elements.
    if (litehtml::t_strcasecmp(tag, "script") == 0) return std::make_shared<ScriptElement>(doc);
    if (litehtml::t_strcasecmp(tag, "input") == 0) return std::make_shared<InputElement>(doc);
    if (litehtml::t_strcasecmp(tag, "object") == 0) {
        // Object elements with both an id and a classid are recorded, which is how InvokeCommand
        // finds its target class. The map is cleared in build() and filled again while parsing.
        auto id = attributes.find("id");
        auto classid = attributes.find("classid");
        if (id != attributes.end() && classid != attributes.end())
            object_classes_[id->second] = object_class_key(classid->second.c_str());
    }
    return nullptr;
}

litehtml::tstring Page::resolve_color(const litehtml::tstring& color) const {
    // The system's colours by their style-sheet names.
    struct SystemColour {
        const char* name;
        int index;
    };
    static const SystemColour kSystemColours[] = {
        {"buttonface", COLOR_BTNFACE},       {"buttontext", COLOR_BTNTEXT},       {"buttonshadow", COLOR_BTNSHADOW},
        {"buttonhighlight", COLOR_BTNHIGHLIGHT}, {"window", COLOR_WINDOW},        {"windowtext", COLOR_WINDOWTEXT},
        {"graytext", COLOR_GRAYTEXT},        {"highlight", COLOR_HIGHLIGHT},      {"highlighttext", COLOR_HIGHLIGHTTEXT},
        {"threedface", COLOR_3DFACE},
    };
    // Names match in any letter case and give the current system colour as "#rrggbb". Eight bytes
    // hold '#', six digits and the NUL. Any other name gives an empty string.
    for (const SystemColour& c : kSystemColours)
        if (litehtml::t_strcasecmp(color.c_str(), c.name) == 0) {
            DWORD rgb = GetSysColor(c.index);
            char text[8];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
            return text;
        }
    return {};
}

void Page::get_media_features(litehtml::media_features& media) const {
    media.type = litehtml::media_type_screen;
    media.width = width_;
    media.height = height_;
    media.device_width = GetSystemMetrics(SM_CXSCREEN);
    media.device_height = GetSystemMetrics(SM_CYSCREEN);
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
}

void Page::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
    language = "en";
    culture = "en-US";
}

// ---------------------------------------------------------------- the bridge's actions

void Page::log(const std::string& line) {
    // Every line is kept on the page and also printed with the page's address.
    log_.push_back(line);
    std::fprintf(stderr, "html view %s: %s\n", location_.c_str(), line.c_str());
}

void Page::invoke(const std::string& object, const GUID& command, std::int32_t value) {
    auto cls = object_classes_.find(object);
    // Resolution runs from the object id to its class key, and then to this page's targets. If
    // none match there, process_command_target is asked.
    if (cls == object_classes_.end()) return log("no object element \"" + object + "\" for InvokeCommand");
    auto own = targets.find(cls->second);
    CommandTarget* target = own != targets.end() ? own->second : process_command_target(cls->second);
    if (!target) return log("no command target for object \"" + object + "\"");
    HRESULT hr = target->InvokeCommand(command, value);
    if (FAILED(hr)) {
        char code[16];
        // A failing HRESULT is logged in hexadecimal; a success is not logged.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        log("InvokeCommand of \"" + object + "\" failed with " + code);
    }
}

void Page::drop(const std::string& element) {
    bool plain = !element.empty();
    // Only letters, digits, '_' and '-' are allowed, since the id goes inside the selector text
    // built in build().
    for (char c : element) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
    auto e = plain ? find_by_id(element) : nullptr;
    if (!e) return log("drop: no element \"" + element + "\"");
    bool hidden = e->get_display() == litehtml::display_none;
    // Toggles display: a visible element is hidden. A hidden element is shown again as inline or
    // block, depending on its tag.
    shown_[element] = !hidden ? "none" : inline_tag(e->get_tagName()) ? "inline" : "block";
    // The rebuild happens after a run of handlers, in run_event, and not while they are still
    // running.
    rebuild_pending_ = true;
}

// ---------------------------------------------------------------- pointer events

void Page::run_event(const litehtml::element::ptr& from, const char* attribute, const char* suffix) {
    // The handlers of the element and its ancestors are read first: a handler may build
    // the page again.
    struct Handler {
        std::string text;
        bool function;
    };
    std::vector<Handler> chain;
    // Walks from the element to the root. An element's attribute handler takes precedence; without
    // one, a page function named id plus suffix is used, such as "menu_onclick" for id "menu".
    for (auto e = from; e; e = e->parent()) {
        if (const char* text = e->get_attr(attribute)) {
            chain.push_back({text, false});
        } else if (const char* id = e->get_attr("id")) {
            std::string name = std::string(id) + suffix;
            if (bridge_.has_function(name)) chain.push_back({name, true});
        }
    }
    for (const Handler& h : chain) {
        if (h.function)
            bridge_.call_function(h.text, *this);
        else
            bridge_.run_handler(h.text, *this);
    }
    // However many drops ran, the page is rebuilt once and then changed is notified.
    if (rebuild_pending_) {
        rebuild_pending_ = false;
        build();
        if (changed) changed();
    }
}

litehtml::element::ptr Page::element_at(int x, int y, int client_x, int client_y) const {
    auto found = doc_ && doc_->root() ? doc_->root()->get_element_by_point(x, y, client_x, client_y) : nullptr;
    // litehtml answers the inline element around a block one; go down to the innermost
    // element whose box holds the point.
    for (bool deeper = found != nullptr; deeper;) {
        deeper = false;
        // Children are tried last to first, so a later sibling wins where boxes overlap. Invisible
        // children and text nodes, which have an empty tag name, are skipped.
        for (std::size_t i = found->get_children_count(); i-- > 0;) {
            auto child = found->get_child(static_cast<int>(i));
            if (!child || !child->is_visible() || !*child->get_tagName()) continue;
            litehtml::position::vector boxes = boxes_of(child);
            bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const litehtml::position& p) {
                return x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height;
            });
            if (inside) {
                found = child;
                deeper = true;
                break;
            }
        }
    }
    return found;
}

bool Page::mouse_move(int x, int y, int client_x, int client_y) {
    if (!doc_) return false;
    litehtml::position::vector boxes;
    bool redraw = doc_->on_mouse_over(x, y, client_x, client_y, boxes);
    litehtml::element::ptr under = element_at(x, y, client_x, client_y);
    while (under && !under->get_attr("onmouseover") && !under->get_attr("onmouseout")) under = under->parent();
    if (under != over_) {
        auto previous = over_;
        over_ = under;
        if (previous) run_event(previous, "onmouseout", "_onmouseout");
        // The handlers in onmouseout may rebuild the page, so doc_ is checked again before
        // onmouseover.
        if (under && doc_) run_event(under, "onmouseover", "_onmouseover");
    }
    return redraw;
}

bool Page::mouse_leave() {
    if (!doc_) return false;
    litehtml::position::vector boxes;
    // Only litehtml's hover state is cleared: over_ keeps its element, and no onmouseout runs.
    return doc_->on_mouse_leave(boxes);
}

bool Page::button_down(int x, int y, int client_x, int client_y) {
    if (!doc_) return false;
    litehtml::position::vector boxes;
    bool redraw = doc_->on_lbutton_down(x, y, client_x, client_y, boxes);
    // The pressed element is remembered so the release can be matched to it.
    pressed_ = element_at(x, y, client_x, client_y);
    return redraw;
}

bool Page::button_up(int x, int y, int client_x, int client_y) {
    if (!doc_) return false;
    litehtml::position::vector boxes;
    bool redraw = doc_->on_lbutton_up(x, y, client_x, client_y, boxes);
    auto target = element_at(x, y, client_x, client_y);
    // A click also counts when one of the two elements contains the other. A press on a span
    // inside a link, released on the link, runs the link's onclick chain.
    bool pressed_here = pressed_ && target && (pressed_ == target || target->is_ancestor(pressed_) || pressed_->is_ancestor(target));
    pressed_.reset();
    // A click is a press and a release on the same element; it reaches the body too.
    if (pressed_here) run_event(target, "onclick", "_onclick");
    return redraw;
}

bool Page::element_rect(std::string_view id, RECT& out) const {
    auto e = find_by_id(id);
    if (!e || !e->is_visible()) return false;
    // An element counts as hidden if it or any ancestor is invisible.
    for (auto up = e->parent(); up; up = up->parent())
        if (!up->is_visible()) return false;
    litehtml::position::vector boxes = boxes_of(e);
    if (boxes.empty()) return false;
    out = rect_of(boxes.front());
    // Unites the line boxes. Boxes (10,10,50,12) and (0,22,30,12) give {0, 10, 60, 34}.
    for (const litehtml::position& b : boxes)
        out = RECT{std::min<LONG>(out.left, b.x), std::min<LONG>(out.top, b.y), std::max<LONG>(out.right, b.x + b.width),
                   std::max<LONG>(out.bottom, b.y + b.height)};
    return true;
}

}  // namespace plat::html
