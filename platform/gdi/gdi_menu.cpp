// Drawing a shown popup menu with the same calls any program uses.
#include <algorithm>

#include "gdi/gdi_menu.h"
#include "gdi/wingdi.h"

namespace plat::gdi {
namespace {

// Lays out and paints popup menus through the ordinary GDI calls, so one drawing serves both the
// menu window and a recorded picture. lay_out_menu measures item text in DEFAULT_GUI_FONT and
// stacks one rectangle per item inside a frame, and paint_menu draws each item into the rectangle
// at the same index. render_menu and menu_item_rect both go through with_menu_picture, which
// builds a memory DC and a bitmap sized from the layout, paints with nothing highlighted, hands
// over the DC and then frees everything in reverse order.
constexpr int kMenuFrame = 3;
constexpr int kCheckColumn = 18;
constexpr int kArrowColumn = 18;
constexpr int kSeparatorHeight = 9;

void draw_tick(HDC dc, const RECT& column, COLORREF ink) {
    HPEN pen = CreatePen(PS_SOLID, 1, ink);
    HGDIOBJ old = SelectObject(dc, pen);
    int cx = (column.left + column.right) / 2, cy = (column.top + column.bottom) / 2;
    // Three strokes, each one pixel lower, give a tick three pixels thick: from (cx-4, cy-2+t)
    // down to (cx-2, cy+t), then up to (cx+3, cy-5+t), for t = 0, 1, 2.
    for (int t = 0; t < 3; ++t) {
        MoveToEx(dc, cx - 4, cy - 2 + t, nullptr);
        LineTo(dc, cx - 2, cy + t);
        LineTo(dc, cx + 3, cy - 5 + t);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

void draw_arrow(HDC dc, const RECT& r, COLORREF ink) {
    HPEN pen = CreatePen(PS_SOLID, 1, ink);
    HGDIOBJ old = SelectObject(dc, pen);
    // The arrow's left column is centred in the arrow column; with kArrowColumn 18 it is r.right -
    // 11. Four vertical strokes 7, 5, 3 and 1 pixels tall, since LineTo stops short of its end
    // point, form a triangle pointing right.
    int x = r.right - kArrowColumn / 2 - 2, cy = (r.top + r.bottom) / 2;
    for (int i = 0; i < 4; ++i) {
        MoveToEx(dc, x + i, cy - 3 + i, nullptr);
        LineTo(dc, x + i, cy + 4 - i);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
}

// Draws the menu into a new memory bitmap; calls `use` with the DC and the layout.
template <class F>
void with_menu_picture(const plat::user::ShownMenu& menu, F use) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Measured before any bitmap is made, because the bitmap's size comes from the layout.
    MenuLayout layout = lay_out_menu(dc, menu.items);
    // Made compatible with the screen DC, so the bitmap takes the screen's format rather than that
    // of the fresh memory DC.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, layout.width, layout.height);
    HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
    paint_menu(dc, menu.items, layout, -1);
    use(dc, layout);
    // The bitmap is selected out before DeleteObject, which refuses an object still selected into
    // a DC.
    SelectObject(dc, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

}  // namespace

MenuLayout lay_out_menu(HDC dc, const std::vector<plat::user::ShownMenuItem>& items) {
    HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    // Rows are the font height plus 6 pixels but never under 18: tmHeight 13 gives 19, and
    // tmHeight 11 gives 18.
    int item_height = std::max<int>(tm.tmHeight + 6, 18);
    int text_width = 0;
    for (const auto& item : items) {
        if (item.separator) continue;
        RECT r{0, 0, 0, 0};
        // DT_CALCRECT only measures: it widens r to fit the text and draws nothing.
        DrawTextA(dc, item.text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
        text_width = std::max<int>(text_width, r.right - r.left);
    }
    MenuLayout out;
    // Frame on both sides, tick column, widest text and arrow column: with text 60 wide, 6 + 18 +
    // 60 + 18 = 102.
    out.width = 2 * kMenuFrame + kCheckColumn + text_width + kArrowColumn;
    int y = kMenuFrame;
    for (const auto& item : items) {
        int h = item.separator ? kSeparatorHeight : item_height;
        // Rectangles span from frame to frame and stack without gaps; an empty list gives a height
        // of 2 * kMenuFrame.
        out.items.push_back({kMenuFrame, y, out.width - kMenuFrame, y + h});
        y += h;
    }
    out.height = y + kMenuFrame;
    SelectObject(dc, old_font);
    return out;
}

void paint_menu(HDC dc, const std::vector<plat::user::ShownMenuItem>& items, const MenuLayout& layout, int hot) {
    HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT all{0, 0, layout.width, layout.height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
    DrawEdge(dc, &all, EDGE_RAISED, BF_RECT);
    // Transparent text lets the highlight fill show behind a lit item's label.
    SetBkMode(dc, TRANSPARENT);
    // Stops at the shorter list, so a layout built from other items is never read past its end.
    for (std::size_t i = 0; i < items.size() && i < layout.items.size(); ++i) {
        const auto& item = items[i];
        RECT r = layout.items[i];
        if (item.separator) {
            // A two-pixel band across the row's middle; only its top edge is etched.
            RECT line{r.left + 1, (r.top + r.bottom) / 2 - 1, r.right - 1, (r.top + r.bottom) / 2 + 1};
            DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
            continue;
        }
        bool lit = static_cast<int>(i) == hot;
        if (lit) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        // Grey takes precedence over the highlight text colour, so a lit grayed item keeps grey
        // text on the highlight fill.
        COLORREF ink = GetSysColor(item.grayed ? COLOR_GRAYTEXT : lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
        if (item.checked) draw_tick(dc, {r.left, r.top, r.left + kCheckColumn, r.bottom}, ink);
        if (!item.items.empty()) draw_arrow(dc, r, ink);
        // Labels always start after the tick column and stop before the arrow column, whether or
        // not those marks are drawn, so all labels line up.
        RECT text{r.left + kCheckColumn, r.top, r.right - kArrowColumn, r.bottom};
        SetTextColor(dc, ink);
        DrawTextA(dc, item.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    }
    SelectObject(dc, old_font);
}

Image render_menu(const plat::user::ShownMenu& menu) {
    Image out;
    with_menu_picture(menu, [&](HDC dc, const MenuLayout& layout) {
        out.width = layout.width;
        out.height = layout.height;
        out.px.resize(std::size_t(out.width) * std::size_t(out.height));
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                COLORREF c = GetPixel(dc, x, y);
                out.px[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] =
                    (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
            }
    });
    return out;
}

RECT menu_item_rect(const plat::user::ShownMenu& menu, std::size_t index) {
    RECT r{0, 0, 0, 0};
    with_menu_picture(menu, [&](HDC, const MenuLayout& layout) {
        // An index past the last item leaves the all-zero rectangle.
        if (index < layout.items.size()) r = layout.items[index];
    });
    return r;
}

}  // namespace plat::gdi
