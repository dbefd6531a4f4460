// The list view, report style: columns, rows of an item and its sub-items, a small image
// list, selection, focus and check boxes, a header child (identifier 0) and the window's
// own scroll bars. Rows scroll a whole row at a time, columns by pixels.
#include <vector>

#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

constexpr int kRowHeight = kLineHeight + 1;
constexpr int kHeaderHeight = kLineHeight + 4;
constexpr int kIconSize = 16;
constexpr int kColumnPad = 6;  // text starts this far into its column
constexpr UINT kUnchecked = INDEXTOSTATEIMAGEMASK(1);
constexpr UINT_PTR kInfoTipTimer = 0x4C56;  // the pointer rested long enough on a row
constexpr UINT kInfoTipDelayMs = 500;
constexpr UINT kInfoTipWatchMs = 100;
constexpr UINT kChecked = INDEXTOSTATEIMAGEMASK(2);

struct LvColumn {
    std::string text;
    int cx = 0;
    int fmt = LVCFMT_LEFT;
};

struct LvItem {
    std::vector<std::string> texts;  // the item's text, then its sub-items'
    int image = -1;
    UINT state = 0;
    LPARAM param = 0;
};

struct ListViewState {
    std::vector<LvColumn> columns;
    std::vector<LvItem> items;
    HWND header = nullptr;
    HIMAGELIST small_images = nullptr;
    HIMAGELIST state_images = nullptr;
    DWORD ex_style = 0;
    int top = 0;       // the first row shown
    int scroll_x = 0;  // pixels the columns are scrolled left
    int mark = -1;     // the selection mark
    COLORREF background = 0;
    bool own_background = false;
    HFONT font = nullptr;
    bool left_down = false, right_down = false;
    int tip_row = -1;       // the row the pointer rests on, with info tips on
    HWND tip = nullptr;     // the tip's pop-up window, made on first use
};

int row_count(const ListViewState* s) { return static_cast<int>(s->items.size()); }
bool row_valid(const ListViewState* s, long long i) { return i >= 0 && i < row_count(s); }
bool has_header(HWND hwnd) { return !(style_of(hwnd) & LVS_NOCOLUMNHEADER); }
int rows_top(HWND hwnd) { return has_header(hwnd) ? kHeaderHeight : 0; }
int total_width(const ListViewState* s) {
    int w = 0;
    for (const LvColumn& c : s->columns) w += c.cx;
    return w;
}
int rows_per_page(HWND hwnd) {
    return std::max(0, static_cast<int>(client_of(hwnd).bottom - rows_top(hwnd)) / kRowHeight);
}
const std::string& cell_text(const LvItem& item, std::size_t sub) {
    static const std::string empty;
    return sub < item.texts.size() ? item.texts[sub] : empty;
}

// ---------------------------------------------------------------- geometry

int column_left(const ListViewState* s, std::size_t col) {
    int x = -s->scroll_x;
    for (std::size_t i = 0; i < col && i < s->columns.size(); ++i) x += s->columns[i].cx;
    return x;
}

RECT row_rect(HWND hwnd, const ListViewState* s, int row) {
    int top = rows_top(hwnd) + (row - s->top) * kRowHeight;
    return {-s->scroll_x, top, -s->scroll_x + total_width(s), top + kRowHeight};
}

// The parts of a row's first column, from the left: check box, icon, label.
struct RowParts {
    RECT check{}, icon{}, label{};
};

RowParts row_parts(HWND hwnd, const ListViewState* s, int row) {
    RECT r = row_rect(hwnd, s, row);
    int x = r.left;
    int right = x + (s->columns.empty() ? 0 : s->columns[0].cx);
    RowParts p;
    p.check = {x, r.top, x, r.bottom};
    if (s->ex_style & LVS_EX_CHECKBOXES) {
        p.check.right = x + kIconSize;
        x += kIconSize;
    }
    p.icon = {x, r.top, x, r.bottom};
    if (s->small_images) {
        p.icon.right = x + kIconSize;
        x += kIconSize;
    }
    p.label = {x, r.top, std::max(x, right), r.bottom};
    return p;
}

void hit_test(HWND hwnd, const ListViewState* s, LVHITTESTINFO* info, bool sub) {
    POINT pt = info->pt;
    info->flags = 0;
    info->iItem = -1;
    info->iSubItem = 0;
    RECT c = client_of(hwnd);
    if (pt.y < rows_top(hwnd)) info->flags |= LVHT_ABOVE;
    if (pt.y >= c.bottom) info->flags |= LVHT_BELOW;
    if (pt.x < 0) info->flags |= LVHT_TOLEFT;
    if (pt.x >= c.right) info->flags |= LVHT_TORIGHT;
    if (info->flags) return;
    int row = s->top + (pt.y - rows_top(hwnd)) / kRowHeight;
    RECT rr = row_rect(hwnd, s, row);
    if (!row_valid(s, row) || pt.x >= rr.right) {
        info->flags = LVHT_NOWHERE;
        return;
    }
    info->iItem = row;
    RowParts p = row_parts(hwnd, s, row);
    if (inside(p.check, pt))
        info->flags = LVHT_ONITEMSTATEICON;
    else if (inside(p.icon, pt))
        info->flags = LVHT_ONITEMICON;
    else
        info->flags = LVHT_ONITEMLABEL;
    if (sub)
        for (std::size_t col = s->columns.size(); col-- > 0;)
            if (pt.x >= column_left(s, col)) {
                info->iSubItem = static_cast<int>(col);
                break;
            }
}

// LVM_GETITEMRECT and LVM_GETSUBITEMRECT: the rectangle asked for in `r`.
bool item_rect(HWND hwnd, const ListViewState* s, int row, int sub, RECT* r) {
    if (!r || !row_valid(s, row) || sub < 0 || (sub > 0 && static_cast<std::size_t>(sub) >= s->columns.size()))
        return false;
    int code = r->left;
    RowParts p = row_parts(hwnd, s, row);
    RECT whole = row_rect(hwnd, s, row);
    if (sub > 0) {
        int left = column_left(s, static_cast<std::size_t>(sub));
        *r = {left, whole.top, left + s->columns[static_cast<std::size_t>(sub)].cx, whole.bottom};
        return true;
    }
    switch (code) {
        case LVIR_ICON:
            *r = p.icon;
            return true;
        case LVIR_LABEL:
            *r = p.label;
            return true;
        case LVIR_SELECTBOUNDS:
            *r = {p.icon.left, whole.top, p.label.right, whole.bottom};
            return true;
        case LVIR_BOUNDS:
            *r = whole;
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------- scrolling

void update_bars(HWND hwnd, ListViewState* s) {
    if (style_of(hwnd) & LVS_NOSCROLL) return;
    RECT c = client_of(hwnd);
    int page = rows_per_page(hwnd);
    s->top = std::clamp(s->top, 0, std::max(0, row_count(s) - std::max(page, 1)));
    s->scroll_x = std::clamp(s->scroll_x, 0, std::max(0, total_width(s) - static_cast<int>(c.right)));
    SCROLLINFO v{sizeof(v), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, row_count(s) - 1),
                 static_cast<UINT>(std::max(page, 1)), s->top, 0};
    SetScrollInfo(hwnd, SB_VERT, &v, TRUE);
    SCROLLINFO h{sizeof(h), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, total_width(s) - 1),
                 static_cast<UINT>(std::max<LONG>(c.right, 1)), s->scroll_x, 0};
    SetScrollInfo(hwnd, SB_HORZ, &h, TRUE);
    if (s->header) {
        c = client_of(hwnd);
        SetWindowPos(s->header, nullptr, -s->scroll_x, 0, std::max(total_width(s), static_cast<int>(c.right) + s->scroll_x),
                     kHeaderHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    redraw(hwnd);
}

void scroll_to(HWND hwnd, ListViewState* s, int top, int x) {
    s->top = top;
    s->scroll_x = x;
    update_bars(hwnd, s);
}

void ensure_visible(HWND hwnd, ListViewState* s, int row) {
    if (!row_valid(s, row)) return;
    int page = std::max(1, rows_per_page(hwnd));
    if (row < s->top)
        scroll_to(hwnd, s, row, s->scroll_x);
    else if (row >= s->top + page)
        scroll_to(hwnd, s, row - page + 1, s->scroll_x);
}

// WM_VSCROLL and WM_HSCROLL from the window's own bars.
void on_scroll(HWND hwnd, ListViewState* s, bool vert, WPARAM wparam) {
    int code = LOWORD(wparam);
    int line = vert ? 1 : 8;
    int page = vert ? std::max(1, rows_per_page(hwnd)) : std::max<int>(1, client_of(hwnd).right);
    int pos = vert ? s->top : s->scroll_x;
    int end = vert ? row_count(s) : total_width(s);
    switch (code) {
        case SB_LINEUP: pos -= line; break;
        case SB_LINEDOWN: pos += line; break;
        case SB_PAGEUP: pos -= page; break;
        case SB_PAGEDOWN: pos += page; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO si{sizeof(si), SIF_TRACKPOS, 0, 0, 0, 0, 0};
            GetScrollInfo(hwnd, vert ? SB_VERT : SB_HORZ, &si);
            pos = si.nTrackPos;
            break;
        }
        case SB_TOP: pos = 0; break;
        case SB_BOTTOM: pos = end; break;
        default: return;
    }
    if (vert)
        scroll_to(hwnd, s, pos, s->scroll_x);
    else
        scroll_to(hwnd, s, s->top, pos);
}

// ---------------------------------------------------------------- items

void notify_changed(HWND hwnd, const ListViewState* s, int row, UINT old_state, UINT new_state) {
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.uNewState = new_state;
    nm.uOldState = old_state;
    nm.uChanged = LVIF_STATE;
    nm.lParam = s->items[static_cast<std::size_t>(row)].param;
    notify_parent(hwnd, LVN_ITEMCHANGED, &nm.hdr);
}

// Sets the state bits of `mask` in one row; the parent hears of a change.
void set_state(HWND hwnd, ListViewState* s, int row, UINT state, UINT mask) {
    UINT old = s->items[static_cast<std::size_t>(row)].state;
    UINT next = (old & ~mask) | (state & mask);
    if (next == old) return;
    s->items[static_cast<std::size_t>(row)].state = next;
    redraw(hwnd);
    notify_changed(hwnd, s, row, old, next);
}

// Sets state bits in one row (or every row for -1), keeping the single-selection and
// single-focus rules.
bool set_item_state(HWND hwnd, ListViewState* s, long long row, UINT state, UINT mask) {
    if (row != -1 && !row_valid(s, row)) return false;
    bool single = style_of(hwnd) & LVS_SINGLESEL;
    for (int i = 0; i < row_count(s); ++i) {
        UINT m = mask;
        if (row == -1) {
            if (single && (state & mask & LVIS_SELECTED)) m &= ~static_cast<UINT>(LVIS_SELECTED);
            m &= ~static_cast<UINT>(LVIS_FOCUSED);  // no row takes the focus for all
        } else if (i != row) {
            // Taking the focus (or the only selection) takes it from the others.
            m = 0;
            if ((mask & state & LVIS_FOCUSED)) m |= LVIS_FOCUSED;
            if (single && (mask & state & LVIS_SELECTED)) m |= LVIS_SELECTED;
            if (m) set_state(hwnd, s, i, 0, m);
            s = record<ListViewState>(hwnd);
            if (!s) return true;
            continue;
        }
        if (m) set_state(hwnd, s, i, state, m);
        s = record<ListViewState>(hwnd);
        if (!s) return true;
    }
    return true;
}

int insert_position(HWND hwnd, const ListViewState* s, int asked, const std::string& text) {
    DWORD style = style_of(hwnd);
    int n = row_count(s);
    if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        bool down = style & LVS_SORTDESCENDING;
        int i = 0;
        while (i < n) {
            int c = compare_nocase(cell_text(s->items[static_cast<std::size_t>(i)], 0), text);
            if (down ? c < 0 : c > 0) break;
            ++i;
        }
        return i;
    }
    return std::clamp(asked, 0, n);
}

void apply_lvitem(ListViewState* s, LvItem& item, const LVITEMA& in) {
    std::size_t sub = static_cast<std::size_t>(in.iSubItem);
    if ((in.mask & LVIF_TEXT) && in.pszText) {
        if (item.texts.size() <= sub) item.texts.resize(sub + 1);
        item.texts[sub] = in.pszText;
    }
    if (sub != 0) return;
    if (in.mask & LVIF_IMAGE) item.image = in.iImage;
    if (in.mask & LVIF_PARAM) item.param = in.lParam;
    (void)s;
}

LRESULT insert_row(HWND hwnd, ListViewState* s, const LVITEMA* in) {
    if (!in || in->iSubItem != 0 || in->iItem < 0) return -1;
    LvItem item;
    apply_lvitem(s, item, *in);
    if (s->ex_style & LVS_EX_CHECKBOXES) item.state = kUnchecked;
    if (in->mask & LVIF_STATE) item.state = (item.state & ~in->stateMask) | (in->state & in->stateMask);
    int at = insert_position(hwnd, s, in->iItem, cell_text(item, 0));
    s->items.insert(s->items.begin() + at, std::move(item));
    if (s->mark >= at) ++s->mark;
    update_bars(hwnd, s);
    NMLISTVIEW nm{};
    nm.iItem = at;
    nm.lParam = s->items[static_cast<std::size_t>(at)].param;
    notify_parent(hwnd, LVN_INSERTITEM, &nm.hdr);
    return at;
}

bool delete_item(HWND hwnd, ListViewState* s, long long row) {
    if (!row_valid(s, row)) return false;
    NMLISTVIEW nm{};
    nm.iItem = static_cast<int>(row);
    nm.lParam = s->items[static_cast<std::size_t>(row)].param;
    notify_parent(hwnd, LVN_DELETEITEM, &nm.hdr);
    s = record<ListViewState>(hwnd);
    if (!s || !row_valid(s, row)) return true;
    s->items.erase(s->items.begin() + row);
    if (s->mark == row)
        s->mark = -1;
    else if (s->mark > row)
        --s->mark;
    update_bars(hwnd, s);
    return true;
}

LRESULT get_item(const ListViewState* s, LVITEMA* out) {
    if (!out || !row_valid(s, out->iItem) || out->iSubItem < 0) return FALSE;
    const LvItem& item = s->items[static_cast<std::size_t>(out->iItem)];
    if (out->mask & LVIF_TEXT)
        copy_bounded(cell_text(item, static_cast<std::size_t>(out->iSubItem)), out->pszText,
                     static_cast<std::size_t>(std::max(0, out->cchTextMax)));
    if (out->mask & LVIF_IMAGE) out->iImage = item.image;
    if (out->mask & LVIF_PARAM) out->lParam = item.param;
    if (out->mask & LVIF_STATE) out->state = item.state & out->stateMask;
    return TRUE;
}

// LVM_GETITEMTEXT: the bytes written; a missing row writes an empty text.
LRESULT get_item_text(const ListViewState* s, WPARAM row, LVITEMA* out) {
    if (!out) return 0;
    auto size = static_cast<std::size_t>(std::max(0, out->cchTextMax));
    if (!row_valid(s, static_cast<long long>(row)) || out->iSubItem < 0) return copy_bounded("", out->pszText, size);
    return copy_bounded(cell_text(s->items[row], static_cast<std::size_t>(out->iSubItem)), out->pszText, size);
}

int next_item(const ListViewState* s, long long start, UINT flags) {
    UINT want = 0;
    if (flags & LVNI_SELECTED) want |= LVIS_SELECTED;
    if (flags & LVNI_FOCUSED) want |= LVIS_FOCUSED;
    for (long long i = std::max(-1LL, start) + 1; i < row_count(s); ++i)
        if ((s->items[static_cast<std::size_t>(i)].state & want) == want) return static_cast<int>(i);
    return -1;
}

void toggle_check(HWND hwnd, ListViewState* s, int row) {
    UINT state = s->items[static_cast<std::size_t>(row)].state & LVIS_STATEIMAGEMASK;
    set_state(hwnd, s, row, state == kChecked ? kUnchecked : kChecked, LVIS_STATEIMAGEMASK);
}

// ---------------------------------------------------------------- columns

LRESULT insert_column(HWND hwnd, ListViewState* s, WPARAM at, const LVCOLUMNA* in) {
    if (!in) return -1;
    LvColumn col;
    if ((in->mask & LVCF_TEXT) && in->pszText) col.text = in->pszText;
    if (in->mask & LVCF_WIDTH) col.cx = std::max(0, in->cx);
    if (in->mask & LVCF_FMT) col.fmt = in->fmt;
    std::size_t index = std::min<std::size_t>(at, s->columns.size());
    s->columns.insert(s->columns.begin() + static_cast<std::ptrdiff_t>(index), col);
    if (s->header) {
        HDITEMA hd{HDI_WIDTH | HDI_TEXT | HDI_FORMAT, col.cx, const_cast<char*>(col.text.c_str()), nullptr, 0,
                   HDF_STRING | (col.fmt & 3), 0};
        SendMessageA(s->header, HDM_INSERTITEMA, index, reinterpret_cast<LPARAM>(&hd));
    }
    update_bars(hwnd, s);
    return static_cast<LRESULT>(index);
}

void mirror_column(const ListViewState* s, std::size_t index) {
    if (!s->header) return;
    const LvColumn& col = s->columns[index];
    HDITEMA hd{HDI_WIDTH | HDI_TEXT | HDI_FORMAT, col.cx, const_cast<char*>(col.text.c_str()), nullptr, 0,
               HDF_STRING | (col.fmt & 3), 0};
    SendMessageA(s->header, HDM_SETITEMA, index, reinterpret_cast<LPARAM>(&hd));
}

LRESULT column_message(HWND hwnd, ListViewState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    bool ok = wparam < s->columns.size();
    switch (msg) {
        case LVM_INSERTCOLUMNA:
            return insert_column(hwnd, s, wparam, reinterpret_cast<const LVCOLUMNA*>(lparam));
        case LVM_DELETECOLUMN:
            if (!ok) return FALSE;
            s->columns.erase(s->columns.begin() + static_cast<std::ptrdiff_t>(wparam));
            for (LvItem& item : s->items)
                if (wparam > 0 && wparam < item.texts.size())
                    item.texts.erase(item.texts.begin() + static_cast<std::ptrdiff_t>(wparam));
            if (s->header) SendMessageA(s->header, HDM_DELETEITEM, wparam, 0);
            update_bars(hwnd, s);
            return TRUE;
        case LVM_GETCOLUMNWIDTH:
            return ok ? s->columns[wparam].cx : 0;
        case LVM_SETCOLUMNWIDTH:
            if (!ok) return FALSE;
            s->columns[wparam].cx = std::max(0, static_cast<int>(lparam));
            mirror_column(s, wparam);
            update_bars(hwnd, s);
            return TRUE;
        case LVM_GETCOLUMNA: {
            auto* out = reinterpret_cast<LVCOLUMNA*>(lparam);
            if (!ok || !out) return FALSE;
            const LvColumn& col = s->columns[wparam];
            if (out->mask & LVCF_WIDTH) out->cx = col.cx;
            if (out->mask & LVCF_FMT) out->fmt = col.fmt;
            if (out->mask & LVCF_SUBITEM) out->iSubItem = static_cast<int>(wparam);
            if (out->mask & LVCF_TEXT)
                copy_bounded(col.text, out->pszText, static_cast<std::size_t>(std::max(0, out->cchTextMax)));
            return TRUE;
        }
        case LVM_SETCOLUMNA: {
            auto* in = reinterpret_cast<const LVCOLUMNA*>(lparam);
            if (!ok || !in) return FALSE;
            LvColumn& col = s->columns[wparam];
            if ((in->mask & LVCF_TEXT) && in->pszText) col.text = in->pszText;
            if (in->mask & LVCF_WIDTH) col.cx = std::max(0, in->cx);
            if (in->mask & LVCF_FMT) col.fmt = in->fmt;
            mirror_column(s, wparam);
            update_bars(hwnd, s);
            return TRUE;
        }
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- input

// A press of either button: the row under it becomes the selected, focused row (or the
// selection is cleared off the rows); a left press on a check box toggles it.
int press_row(HWND hwnd, ListViewState* s, POINT pt, bool left) {
    LVHITTESTINFO hit{pt, 0, -1, 0};
    hit_test(hwnd, s, &hit, false);
    if (hit.iItem < 0) {
        if (left || !(GetKeyState(VK_CONTROL) < 0)) set_item_state(hwnd, s, -1, 0, LVIS_SELECTED);
        return -1;
    }
    if (left && (hit.flags & LVHT_ONITEMSTATEICON) && (s->ex_style & LVS_EX_CHECKBOXES)) {
        toggle_check(hwnd, s, hit.iItem);
        return hit.iItem;
    }
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    if (!ctrl || (style_of(hwnd) & LVS_SINGLESEL)) {
        for (int i = 0; i < row_count(s) && (s = record<ListViewState>(hwnd)); ++i)
            if (i != hit.iItem) set_state(hwnd, s, i, 0, LVIS_SELECTED);
        if (!s) return -1;
        set_item_state(hwnd, s, hit.iItem, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    } else {
        UINT sel = s->items[static_cast<std::size_t>(hit.iItem)].state & LVIS_SELECTED;
        set_item_state(hwnd, s, hit.iItem, (sel ^ LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    if ((s = record<ListViewState>(hwnd))) s->mark = hit.iItem;
    return hit.iItem;
}

void notify_click(HWND hwnd, UINT code, POINT pt) {
    ListViewState* s = record<ListViewState>(hwnd);
    if (!s) return;
    LVHITTESTINFO hit{pt, 0, -1, 0};
    hit_test(hwnd, s, &hit, true);
    NMITEMACTIVATE nm{};
    nm.iItem = hit.iItem;
    nm.iSubItem = hit.iSubItem;
    nm.ptAction = pt;
    if (row_valid(s, hit.iItem)) nm.lParam = s->items[static_cast<std::size_t>(hit.iItem)].param;
    notify_parent(hwnd, code, &nm.hdr);
}

void key_down(HWND hwnd, ListViewState* s, WPARAM key) {
    int n = row_count(s);
    if (n == 0) return;
    int focus = next_item(s, -1, LVNI_FOCUSED);
    if (key == VK_SPACE) {
        if (focus >= 0 && (s->ex_style & LVS_EX_CHECKBOXES)) toggle_check(hwnd, s, focus);
        return;
    }
    int page = std::max(1, rows_per_page(hwnd));
    int to = key == VK_UP      ? std::max(0, focus - 1)
             : key == VK_DOWN  ? std::min(n - 1, focus + 1)
             : key == VK_HOME  ? 0
             : key == VK_END   ? n - 1
             : key == VK_PRIOR ? std::max(0, focus - page)
             : key == VK_NEXT  ? std::min(n - 1, std::max(0, focus + page))
                               : -2;
    if (to == -2) return;
    for (int i = 0; i < n && (s = record<ListViewState>(hwnd)); ++i)
        if (i != to) set_state(hwnd, s, i, 0, LVIS_SELECTED);
    if (!s) return;
    set_item_state(hwnd, s, to, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    if ((s = record<ListViewState>(hwnd))) {
        s->mark = to;
        ensure_visible(hwnd, s, to);
    }
}

LRESULT set_ex_style(HWND hwnd, ListViewState* s, WPARAM mask, LPARAM style) {
    DWORD old = s->ex_style;
    DWORD m = mask ? static_cast<DWORD>(mask) : 0xFFFFFFFFu;
    s->ex_style = (old & ~m) | (static_cast<DWORD>(style) & m);
    bool checks = s->ex_style & LVS_EX_CHECKBOXES;
    if (checks != ((old & LVS_EX_CHECKBOXES) != 0))
        for (LvItem& item : s->items)
            item.state = (item.state & ~LVIS_STATEIMAGEMASK) | (checks ? kUnchecked : 0);
    redraw(hwnd);
    return old;
}

// ---------------------------------------------------------------- info tips

// The pop-up that shows a tip: its window text on the info colours.
void hide_tip(HWND hwnd, ListViewState* s) {
    KillTimer(hwnd, kInfoTipTimer);
    s->tip_row = -1;
    if (s->tip && IsWindowVisible(s->tip)) ShowWindow(s->tip, SW_HIDE);
}

// The pointer moved over the list: a new row starts the wait for its tip.
void track_tip(HWND hwnd, ListViewState* s, POINT pt) {
    if (!(s->ex_style & LVS_EX_INFOTIP)) return;
    LVHITTESTINFO hit{pt, 0, -1, 0};
    hit_test(hwnd, s, &hit, false);
    if (hit.iItem == s->tip_row) return;
    hide_tip(hwnd, s);
    if (hit.iItem < 0) return;
    s->tip_row = hit.iItem;
    SetTimer(hwnd, kInfoTipTimer, kInfoTipDelayMs, nullptr);
}

// The wait ended: the parent says what the tip reads (it comes with the row's text when
// the row cuts it short); an empty answer shows nothing.
void show_tip(HWND hwnd, ListViewState* s) {
    KillTimer(hwnd, kInfoTipTimer);
    int row = s->tip_row;
    if (!row_valid(s, row)) return;
    char text[INFOTIPSIZE] = "";
    const std::string& label = cell_text(s->items[static_cast<std::size_t>(row)], 0);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = use_font(dc, s->font);
    SIZE need{};
    GetTextExtentPoint32A(dc, label.c_str(), static_cast<int>(label.size()), &need);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    RowParts p = row_parts(hwnd, s, row);
    bool whole = need.cx + 4 <= p.label.right - p.label.left;
    if (!whole) copy_bounded(label, text, sizeof(text));
    NMLVGETINFOTIPA nm{};
    nm.dwFlags = whole ? LVGIT_UNFOLDED : 0;
    nm.pszText = text;
    nm.cchTextMax = sizeof(text);
    nm.iItem = row;
    nm.lParam = s->items[static_cast<std::size_t>(row)].param;
    notify_parent(hwnd, LVN_GETINFOTIPA, &nm.hdr);
    text[sizeof(text) - 1] = '\0';
    if (!(s = record<ListViewState>(hwnd)) || !text[0] || s->tip_row != row) return;
    // The tip window is made again when something destroyed it.
    if (!s->tip || !IsWindow(s->tip))
        s->tip = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, TOOLTIPS_CLASSA, "",
                                 WS_POPUP | WS_BORDER, 0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
    if (!s->tip) return;
    SetWindowTextA(s->tip, text);
    HDC tdc = GetDC(s->tip);
    HGDIOBJ told = use_font(tdc, nullptr);
    GetTextExtentPoint32A(tdc, text, static_cast<int>(std::strlen(text)), &need);
    SelectObject(tdc, told);
    ReleaseDC(s->tip, tdc);
    POINT at{};
    GetCursorPos(&at);
    SetWindowPos(s->tip, HWND_TOPMOST, at.x, at.y + 20, need.cx + 8, need.cy + 4, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(s->tip, nullptr, TRUE);
}

// While a tip shows, the timer watches that the pointer stays over the list.
void tip_timer(HWND hwnd, ListViewState* s) {
    if (!s->tip || !IsWindowVisible(s->tip)) {
        show_tip(hwnd, s);
        if ((s = record<ListViewState>(hwnd)) && s->tip && IsWindowVisible(s->tip))
            SetTimer(hwnd, kInfoTipTimer, kInfoTipWatchMs, nullptr);
        return;
    }
    POINT at{};
    GetCursorPos(&at);
    if (WindowFromPoint(at) != hwnd) hide_tip(hwnd, s);
}

// ---------------------------------------------------------------- painting

void paint_row(HWND hwnd, const ListViewState* s, HDC hdc, int row, bool focused) {
    const LvItem& item = s->items[static_cast<std::size_t>(row)];
    RowParts p = row_parts(hwnd, s, row);
    bool enabled = IsWindowEnabled(hwnd);
    if (s->ex_style & LVS_EX_CHECKBOXES) {
        constexpr int kBox = 13;
        int x = p.check.left + (kIconSize - kBox) / 2, y = p.check.top + (kRowHeight - kBox) / 2;
        RECT box{x, y, x + kBox, y + kBox};
        UINT state = DFCS_BUTTONCHECK | ((item.state & LVIS_STATEIMAGEMASK) == kChecked ? DFCS_CHECKED : 0) |
                     (enabled ? 0 : DFCS_INACTIVE);
        DrawFrameControl(hdc, &box, DFC_BUTTON, state);
    }
    if (s->small_images && item.image >= 0)
        ImageList_Draw(s->small_images, item.image, hdc, p.icon.left, p.icon.top + (kRowHeight - kIconSize) / 2,
                       ILD_TRANSPARENT);
    bool selected = item.state & LVIS_SELECTED;
    bool show_sel = selected && enabled && (focused || (style_of(hwnd) & LVS_SHOWSELALWAYS));
    COLORREF text = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    RECT label = p.label;
    for (std::size_t col = 0; col < s->columns.size(); ++col) {
        RECT cell = col == 0 ? label
                             : RECT{column_left(s, col), label.top, column_left(s, col) + s->columns[col].cx, label.bottom};
        bool marked = show_sel && (col == 0 || (s->ex_style & LVS_EX_FULLROWSELECT));
        SetTextColor(hdc, text);
        if (marked) {
            const std::string& t = cell_text(item, 0);
            RECT area = cell;
            if (!(s->ex_style & LVS_EX_FULLROWSELECT)) {
                RECT need{0, 0, 0, 0};
                DrawTextA(hdc, t.c_str(), -1, &need, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
                area.right = std::min<LONG>(cell.right, cell.left + need.right + 4);
            }
            FillRect(hdc, &area, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
            if (focused) SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        }
        RECT t{cell.left + (col == 0 ? 2 : kColumnPad), cell.top, cell.right - 2, cell.bottom};
        int fmt = s->columns[col].fmt & 3;
        UINT align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        DrawTextA(hdc, cell_text(item, col).c_str(), -1, &t, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

void paint_listview(HWND hwnd, HDC hdc) {
    const ListViewState* s = record<ListViewState>(hwnd);
    if (!s) return;
    RECT r = client_of(hwnd);
    HBRUSH back = s->own_background ? CreateSolidBrush(s->background) : nullptr;
    FillRect(hdc, &r, back ? back : GetSysColorBrush(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE));
    if (back) DeleteObject(back);
    HGDIOBJ old = use_font(hdc, s->font);
    IntersectClipRect(hdc, 0, rows_top(hwnd), r.right, r.bottom);
    bool focused = GetFocus() == hwnd;
    int page = rows_per_page(hwnd) + 1;
    for (int row = s->top; row < row_count(s) && row <= s->top + page; ++row) paint_row(hwnd, s, hdc, row, focused);
    SelectObject(hdc, old);
}

// ---------------------------------------------------------------- the procedure

LRESULT listview_body(HWND hwnd, ListViewState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE:
            s->background = GetSysColor(COLOR_WINDOW);
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_CREATE:
            s->header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | HDS_BUTTONS | (has_header(hwnd) ? WS_VISIBLE : 0),
                                        0, 0, 0, kHeaderHeight, hwnd, nullptr, nullptr, nullptr);
            update_bars(hwnd, s);
            return 0;
        case WM_DESTROY:
            if (s->tip) DestroyWindow(s->tip);
            s->tip = nullptr;
            KillTimer(hwnd, kInfoTipTimer);
            return 0;
        case WM_NCDESTROY:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
        case WM_TIMER:
            if (wparam == kInfoTipTimer) tip_timer(hwnd, s);
            return 0;
        case WM_MOUSEMOVE:
            track_tip(hwnd, s, point_of(lparam));
            return 0;
        case WM_SIZE:
            update_bars(hwnd, s);
            return 0;
        case WM_STYLECHANGED:
            if (s->header) ShowWindow(s->header, has_header(hwnd) ? SW_SHOWNA : SW_HIDE);
            update_bars(hwnd, s);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFONT:
            if (s->header) SendMessageA(s->header, WM_SETFONT, wparam, lparam);
            return 0;
        case WM_ENABLE:
            redraw(hwnd);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            NMHDR nm{};
            notify_parent(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, &nm);
            redraw(hwnd);
            return 0;
        }
        case WM_VSCROLL:
        case WM_HSCROLL:
            hide_tip(hwnd, s);
            on_scroll(hwnd, s, msg == WM_VSCROLL, wparam);
            return 0;
        case WM_MOUSEWHEEL:
            scroll_to(hwnd, s, s->top - 3 * static_cast<short>(HIWORD(wparam)) / 120, s->scroll_x);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            hide_tip(hwnd, s);
            SetFocus(hwnd);
            if (!(s = record<ListViewState>(hwnd))) return 0;
            (msg == WM_LBUTTONDOWN ? s->left_down : s->right_down) = true;
            press_row(hwnd, s, point_of(lparam), msg == WM_LBUTTONDOWN);
            return 0;
        case WM_LBUTTONUP:
            if (!s->left_down) return 0;
            s->left_down = false;
            notify_click(hwnd, NM_CLICK, point_of(lparam));
            return 0;
        case WM_RBUTTONUP:
            if (!s->right_down) return 0;
            s->right_down = false;
            notify_click(hwnd, NM_RCLICK, point_of(lparam));
            return 0;
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
            press_row(hwnd, s, point_of(lparam), msg == WM_LBUTTONDBLCLK);
            notify_click(hwnd, msg == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_RDBLCLK, point_of(lparam));
            return 0;
        case WM_KEYDOWN:
            key_down(hwnd, s, wparam);
            return 0;
        case LVM_SETBKCOLOR:
            s->background = static_cast<COLORREF>(lparam);
            s->own_background = true;
            redraw(hwnd);
            return TRUE;
        case LVM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(wparam == LVSIL_SMALL ? s->small_images
                                             : wparam == LVSIL_STATE ? s->state_images
                                                                     : nullptr);
        case LVM_SETIMAGELIST: {
            HIMAGELIST* slot = wparam == LVSIL_SMALL ? &s->small_images : wparam == LVSIL_STATE ? &s->state_images : nullptr;
            if (!slot) return 0;
            HIMAGELIST old = *slot;
            *slot = reinterpret_cast<HIMAGELIST>(lparam);
            redraw(hwnd);
            return reinterpret_cast<LRESULT>(old);
        }
        case LVM_GETITEMCOUNT:
            return row_count(s);
        case LVM_INSERTITEMA:
            return insert_row(hwnd, s, reinterpret_cast<const LVITEMA*>(lparam));
        case LVM_SETITEMA: {
            auto* in = reinterpret_cast<const LVITEMA*>(lparam);
            if (!in || !row_valid(s, in->iItem) || in->iSubItem < 0) return FALSE;
            apply_lvitem(s, s->items[static_cast<std::size_t>(in->iItem)], *in);
            redraw(hwnd);
            if ((in->mask & LVIF_STATE) && in->iSubItem == 0) set_item_state(hwnd, s, in->iItem, in->state, in->stateMask);
            return TRUE;
        }
        case LVM_SETITEMTEXTA: {
            auto* in = reinterpret_cast<const LVITEMA*>(lparam);
            if (!in || !row_valid(s, static_cast<long long>(wparam)) || in->iSubItem < 0) return FALSE;
            LVITEMA text = *in;
            text.mask = LVIF_TEXT;
            apply_lvitem(s, s->items[wparam], text);
            redraw(hwnd);
            return TRUE;
        }
        case LVM_GETITEMA:
            return get_item(s, reinterpret_cast<LVITEMA*>(lparam));
        case LVM_GETITEMTEXTA:
            return get_item_text(s, wparam, reinterpret_cast<LVITEMA*>(lparam));
        case LVM_DELETEITEM:
            return delete_item(hwnd, s, static_cast<long long>(static_cast<int>(wparam)));
        case LVM_DELETEALLITEMS: {
            NMLISTVIEW nm{};
            nm.iItem = -1;
            notify_parent(hwnd, LVN_DELETEALLITEMS, &nm.hdr);
            if (!(s = record<ListViewState>(hwnd))) return TRUE;
            s->items.clear();
            s->mark = -1;
            scroll_to(hwnd, s, 0, s->scroll_x);
            return TRUE;
        }
        case LVM_GETNEXTITEM:
            return next_item(s, static_cast<int>(wparam), LOWORD(lparam));
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(s->items.begin(), s->items.end(),
                                 [](const LvItem& i) { return (i.state & LVIS_SELECTED) != 0; });
        case LVM_SETITEMSTATE: {
            auto* in = reinterpret_cast<const LVITEMA*>(lparam);
            if (!in) return FALSE;
            return set_item_state(hwnd, s, static_cast<int>(wparam), in->state, in->stateMask);
        }
        case LVM_GETITEMSTATE:
            return row_valid(s, static_cast<int>(wparam)) ? s->items[wparam].state & static_cast<UINT>(lparam) : 0;
        case LVM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lparam);
            return item_rect(hwnd, s, static_cast<int>(wparam), 0, r);
        }
        case LVM_GETSUBITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lparam);
            return r && item_rect(hwnd, s, static_cast<int>(wparam), r->top, r);
        }
        case LVM_HITTEST:
        case LVM_SUBITEMHITTEST: {
            auto* info = reinterpret_cast<LVHITTESTINFO*>(lparam);
            if (!info) return -1;
            hit_test(hwnd, s, info, msg == LVM_SUBITEMHITTEST);
            return info->iItem;
        }
        case LVM_ENSUREVISIBLE:
            if (!row_valid(s, static_cast<int>(wparam))) return FALSE;
            ensure_visible(hwnd, s, static_cast<int>(wparam));
            return TRUE;
        case LVM_SCROLL:
            scroll_to(hwnd, s, s->top + static_cast<int>(lparam) / kRowHeight, s->scroll_x + static_cast<int>(wparam));
            return TRUE;
        case LVM_GETTOPINDEX:
            return s->top;
        case LVM_GETCOUNTPERPAGE:
            return rows_per_page(hwnd);
        case LVM_GETHEADER:
            return reinterpret_cast<LRESULT>(s->header);
        case LVM_SETEXTENDEDLISTVIEWSTYLE:
            return set_ex_style(hwnd, s, wparam, lparam);
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return s->ex_style;
        case LVM_GETSELECTIONMARK:
            return s->mark;
        case LVM_SETSELECTIONMARK: {
            int old = s->mark;
            int mark = static_cast<int>(lparam);
            if (mark != -1 && !row_valid(s, mark)) return -1;
            s->mark = mark;
            return old;
        }
        case LVM_INSERTCOLUMNA:
        case LVM_DELETECOLUMN:
        case LVM_GETCOLUMNWIDTH:
        case LVM_SETCOLUMNWIDTH:
        case LVM_GETCOLUMNA:
        case LVM_SETCOLUMNA:
            return column_message(hwnd, s, msg, wparam, lparam);
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_listview_class() {
    register_control(WC_LISTVIEWA, control_proc<ListViewState, listview_body, paint_listview>);
}

}  // namespace plat::ctl
