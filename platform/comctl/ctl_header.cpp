// The header of a report list: one item per column, with its text, width and alignment.
// It is drawn and reports nothing: the columns do not sort.
#include <vector>

#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

struct HeaderItem {
    std::string text;
    int cxy = 0;
    int fmt = HDF_LEFT | HDF_STRING;
    LPARAM param = 0;
};

struct HeaderState {
    std::vector<HeaderItem> items;
    HFONT font = nullptr;
};

void apply_hditem(HeaderItem& item, const HDITEMA& in) {
    if (in.mask & HDI_WIDTH) item.cxy = std::max(0, in.cxy);
    if ((in.mask & HDI_TEXT) && in.pszText) item.text = in.pszText;
    if (in.mask & HDI_FORMAT) item.fmt = in.fmt;
}

void paint_header(HWND hwnd, HDC hdc) {
    const HeaderState* s = record<HeaderState>(hwnd);
    if (!s) return;
    RECT r = client_of(hwnd);
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ old = use_font(hdc, s->font);
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    set_text_look(hwnd, hdc);
    int left = 0;
    for (const HeaderItem& item : s->items) {
        RECT cell{left, r.top, left + item.cxy, r.bottom};
        left += item.cxy;
        if (item.cxy <= 0) continue;
        DrawEdge(hdc, &cell, EDGE_RAISED, BF_RECT);
        RECT text{cell.left + 6, cell.top, cell.right - 6, cell.bottom};
        UINT align = (item.fmt & HDF_CENTER) ? DT_CENTER : (item.fmt & HDF_RIGHT) ? DT_RIGHT : DT_LEFT;
        DrawTextA(hdc, item.text.c_str(), -1, &text, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // Beyond the last column the bar stays flat: a raised cell there would read as a column
    // without a heading.
    SelectObject(hdc, old);
}

LRESULT header_body(HWND hwnd, HeaderState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto known = [&](WPARAM i) { return i < s->items.size(); };
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_NCDESTROY:
            return 0;
        case HDM_GETITEMCOUNT:
            return static_cast<LRESULT>(s->items.size());
        case HDM_INSERTITEMA: {
            auto* in = reinterpret_cast<const HDITEMA*>(lparam);
            if (!in) return -1;
            std::size_t at = std::min<std::size_t>(wparam, s->items.size());
            HeaderItem item;
            apply_hditem(item, *in);
            s->items.insert(s->items.begin() + static_cast<std::ptrdiff_t>(at), item);
            redraw(hwnd);
            return static_cast<LRESULT>(at);
        }
        case HDM_DELETEITEM:
            if (!known(wparam)) return FALSE;
            s->items.erase(s->items.begin() + static_cast<std::ptrdiff_t>(wparam));
            redraw(hwnd);
            return TRUE;
        case HDM_SETITEMA: {
            auto* in = reinterpret_cast<const HDITEMA*>(lparam);
            if (!in || !known(wparam)) return FALSE;
            apply_hditem(s->items[wparam], *in);
            redraw(hwnd);
            return TRUE;
        }
        case HDM_GETITEMA: {
            auto* out = reinterpret_cast<HDITEMA*>(lparam);
            if (!out || !known(wparam)) return FALSE;
            const HeaderItem& item = s->items[wparam];
            if (out->mask & HDI_WIDTH) out->cxy = item.cxy;
            if (out->mask & HDI_FORMAT) out->fmt = item.fmt;
            if (out->mask & HDI_TEXT) copy_bounded(item.text, out->pszText, static_cast<std::size_t>(std::max(0, out->cchTextMax)));
            return TRUE;
        }
        case HDM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lparam);
            if (!r || !known(wparam)) return FALSE;
            int left = 0;
            for (std::size_t i = 0; i < wparam; ++i) left += s->items[i].cxy;
            *r = {left, 0, left + s->items[wparam].cxy, client_of(hwnd).bottom};
            return TRUE;
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_header_class() { register_control(WC_HEADERA, control_proc<HeaderState, header_body, paint_header>); }

}  // namespace plat::ctl
