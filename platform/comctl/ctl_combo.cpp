// The combo box, drop-down list style: a selection field and a pop-up list of items with
// their data. The list is a window of its own that holds the capture while it is shown;
// the combo box keeps the keyboard focus and steers the list with its keys.
//
// The list belongs to its combo box: it is never activated, a close request only closes
// it, and when something destroys it anyway the combo box forgets it, closes up and makes
// a new one the next time it opens.
#include <vector>

#include "comctl/ctl_internal.h"

namespace plat::ctl {
namespace {

// The field's own height: one line of text plus six pixels of frame. CB_GETITEMHEIGHT for the
// field answers kFieldHeight - 6, which is kLineHeight.
constexpr int kFieldHeight = kLineHeight + 6;

// One entry of the list: its shown text and the caller's value from CB_SETITEMDATA, which stays
// zero until it is set.
struct ComboItem {
    std::string text;
    LPARAM data = 0;
};

// The per-combo record, reached through record<ComboState>. sel is -1 with nothing selected,
// otherwise an index into items; inserts and deletes shift it so it keeps naming the same item.
// dropped is true only between open_list and close_list. list can be null after the list window
// was destroyed, and open_list then makes a new one.
struct ComboState {
    std::vector<ComboItem> items;
    int sel = -1;
    bool dropped = false;
    HWND list = nullptr;
    int drop_height = 0;  // the height the combo box was given: field and list together
    HFONT font = nullptr;
};

// The per-list record. combo is taken from lpCreateParams in WM_NCCREATE. hot is -1 or an item
// index. scroll_list_to keeps top between 0 and the count less the rows shown.
struct ListState {
    HWND combo = nullptr;
    int hot = -1;          // the highlighted item
    bool skip_up = false;  // the press that opened the list has not been released yet
    int top = 0;           // the first item shown
    bool scrolling = false;  // its scroll bar is being pressed: the capture comes back
};

// WPARAM is unsigned, so an index of -1 becomes a huge value and fails this test without a
// separate check for negatives.
bool combo_valid(const ComboState* s, WPARAM index) { return index < s->items.size(); }

int combo_count(const ComboState* s) { return static_cast<int>(s->items.size()); }

// Case-insensitive search for an item equal to text (exact) or starting with it. Answers the
// index, or CB_ERR for null text, an empty list or no match.
int find_item(const ComboState* s, WPARAM start, const char* text, bool exact) {
    if (!text) return CB_ERR;
    int n = combo_count(s);
    if (n == 0) return CB_ERR;
    // The search starts after `start` (-1: from the top) and wraps round.
    int first = (static_cast<int>(start) < 0 || static_cast<int>(start) >= n) ? 0 : static_cast<int>(start) + 1;
    std::string_view want(text);
    for (int k = 0; k < n; ++k) {
        // Example: with n = 5 and start = 3, first is 4 and i runs 4, 0, 1, 2, 3, so the item at
        // start itself is tried last.
        int i = (first + k) % n;
        std::string_view have(s->items[static_cast<std::size_t>(i)].text);
        // For a prefix match, substr clips have to want's length, so a shorter item compares
        // unequal by length. An empty text matches every item, so the first index visited is
        // answered.
        if (exact ? compare_nocase(have, want) == 0 : compare_nocase(have.substr(0, want.size()), want) == 0)
            return i;
    }
    return CB_ERR;
}

// Inserts at `at`, or with at == -1 at the end, or under CBS_SORT before the first item that sorts
// after it. Answers the new index, or CB_ERR for an index past the end. Null text inserts an empty
// item.
int combo_insert(HWND hwnd, ComboState* s, WPARAM at, const char* text) {
    std::string t = text ? text : "";
    int n = combo_count(s);
    int index = static_cast<int>(at);
    if (at == static_cast<WPARAM>(-1)) {
        index = n;
        if (style_of(hwnd) & CBS_SORT) {
            // Equal texts go after the existing ones because the loop passes items comparing <= 0:
            // adding "b" to a, B, c lands at index 2.
            index = 0;
            while (index < n && compare_nocase(s->items[static_cast<std::size_t>(index)].text, t) <= 0) ++index;
        }
    } else if (index < 0 || index > n) {
        // index == n is allowed and appends.
        return CB_ERR;
    }
    s->items.insert(s->items.begin() + index, ComboItem{std::move(t), 0});
    // Keeps sel on the same item: an insert at or before the selection moves it down one.
    if (s->sel >= index) ++s->sel;
    redraw(hwnd);
    return index;
}

// Puts the list just under the combo's window rectangle, as wide as it, topmost and shown without
// activation, then sets its scroll range.
void place_list(HWND hwnd, ComboState* s) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    int rows = std::max(1, combo_count(s));
    // room is the dropped height less the field and the list's 2-pixel border, never under one
    // line.
    int room = std::max(kLineHeight, s->drop_height - kFieldHeight - 2);
    // The list shows all rows or the whole rows that fit in room, whichever is fewer, plus 2 for
    // the border: 3 items with room for 10 lines give 3 lines + 2.
    int height = std::min(rows * kLineHeight, room - room % kLineHeight) + 2;
    height = std::max(height, kLineHeight + 2);
    SetWindowPos(s->list, HWND_TOPMOST, r.left, r.bottom, r.right - r.left, height,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // More items than rows: the list scrolls with a bar of its own.
    int shown = (height - 2) / kLineHeight;
    // The range is 0..rows-1 and the page is the shown rows, so with every row shown the page
    // covers the range and there is nothing to scroll.
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, rows - 1), static_cast<UINT>(shown), 0, 0};
    SetScrollInfo(s->list, SB_VERT, &si, TRUE);
}

// Whole rows in the client area, at least one. The border lies outside the client area, so no 2 is
// taken off here.
int list_rows(HWND list) { return std::max(1, static_cast<int>(client_of(list).bottom) / kLineHeight); }

// Clamps top so the last page stays full: 10 items with 4 rows shown allow top 0 to 6, and fewer
// items than rows force 0. Then mirrors it on the bar and repaints.
void scroll_list_to(ListState* l, const ComboState* s, HWND list, int top) {
    l->top = std::clamp(top, 0, std::max(0, combo_count(s) - list_rows(list)));
    SetScrollPos(list, SB_VERT, l->top, TRUE);
    redraw(list);
}

// Null while the combo box has no list window, such as after the list was destroyed from outside.
ListState* list_record(const ComboState* s) { return s->list ? record<ListState>(s->list) : nullptr; }

// The combo box's state, seen from its list: null once the combo box is gone.
ComboState* combo_of(const ListState* l) {
    // The stored handle can outlive its combo box. The class-name check keeps record<ComboState>
    // from being read off a window of another class.
    if (!l || !l->combo || !IsWindow(l->combo)) return nullptr;
    char name[32];
    if (!GetClassNameA(l->combo, name, sizeof name) || compare_nocase(name, WC_COMBOBOXA) != 0) return nullptr;
    return record<ComboState>(l->combo);
}

// The combo handle is both the owner and lpCreateParams, which the list's WM_NCCREATE stores. The
// tool-window and no-activate styles keep the pop-up from taking activation. place_list sets the
// real size and position.
HWND make_list(HWND combo) {
    return CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, WC_COMBOLBOXA, "",
                           WS_POPUP | WS_BORDER, 0, 0, 10, 10, combo, nullptr, nullptr, combo);
}

// Highlights hot and scrolls no further than needed to show it: with 4 rows and top 0, hot 6 gives
// top 3. hot -1 clears the highlight and leaves top alone.
void show_hot(ComboState* s, int hot) {
    ListState* l = list_record(s);
    if (!l) return;
    l->hot = hot;
    int rows = list_rows(s->list);
    int top = l->top;
    if (hot >= 0 && hot < top) top = hot;
    if (hot >= top + rows) top = hot - rows + 1;
    scroll_list_to(l, s, s->list, top);
}

// by_press marks an opening by a mouse press, so the list skips the release that follows it.
void open_list(HWND hwnd, ComboState* s, bool by_press) {
    if (s->dropped) return;
    // The parent hears CBN_DROPDOWN first. It may destroy the combo box or open it itself, so the
    // record is fetched and tested again before going on.
    command_parent(hwnd, CBN_DROPDOWN);
    s = record<ComboState>(hwnd);
    if (!s || s->dropped) return;
    // A list destroyed from outside is made again here. If that fails, the combo box stays closed.
    if (!s->list) s->list = make_list(hwnd);
    ListState* l = list_record(s);
    if (!l) return;
    s->dropped = true;
    l->skip_up = by_press;
    // Each opening starts at the top; show_hot then scrolls the selection into view.
    l->top = 0;
    place_list(hwnd, s);
    show_hot(s, s->sel);
    // The list holds the capture so presses outside it reach it and close it. Losing the capture
    // to another window closes it too, through WM_CAPTURECHANGED.
    SetCapture(s->list);
    redraw(hwnd);
}

// Closes the list; `choose` takes its highlighted item as the new selection.
void close_list(HWND hwnd, ComboState* s, bool choose) {
    // Returns at once when already closed, so calls from focus loss, disabling and capture loss
    // send each notification only once.
    if (!s->dropped) return;
    // dropped is cleared before the capture is released. The list's WM_CAPTURECHANGED then sees it
    // closed and does not call back in here.
    s->dropped = false;
    ListState* l = list_record(s);
    // hot is read before any notification, since the parent may change or destroy the list.
    int hot = l ? l->hot : -1;
    ShowWindow(s->list, SW_HIDE);
    if (GetCapture() == s->list) ReleaseCapture();
    redraw(hwnd);
    // Choosing the item that is already selected changes nothing and sends no CBN_SELCHANGE.
    if (choose && hot >= 0 && hot != s->sel && combo_valid(s, static_cast<WPARAM>(hot))) {
        s->sel = hot;
        command_parent(hwnd, CBN_SELCHANGE);
    }
    // Whether the user chose an item or cancelled, then that the list closed.
    if (IsWindow(hwnd)) command_parent(hwnd, choose ? CBN_SELENDOK : CBN_SELENDCANCEL);
    // Each notification may destroy the combo box, so its window is tested again before the next
    // one.
    if (IsWindow(hwnd)) command_parent(hwnd, CBN_CLOSEUP);
}

// The item the keys move from: the highlighted one while the list is open.
int current_index(const ComboState* s) {
    const ListState* l = s->dropped ? list_record(s) : nullptr;
    return l ? l->hot : s->sel;
}

// A key that moves through the items: the new index, or -1 when the key is not one.
int moved_index(WPARAM key, int from, int count, int page) {
    // An empty list has nothing to move to.
    if (count == 0) return -1;
    switch (key) {
        case VK_UP:
        case VK_LEFT:
            // With nothing selected (from -1), Up and Left give 0, as Down and Right do.
            return std::max(0, from - 1);
        case VK_DOWN:
        case VK_RIGHT:
            return from < 0 ? 0 : std::min(count - 1, from + 1);
        case VK_PRIOR:
            // Pages are clamped at the ends: from 2 with a page of 5 goes to 0.
            return std::max(0, from - page);
        case VK_NEXT:
            return std::min(count - 1, std::max(0, from + page));
        case VK_HOME:
            return 0;
        case VK_END:
            return count - 1;
        default:
            return -1;
    }
}

// While the list is open, keys only move the highlight, and the selection changes when the list
// closes choosing it. While closed, each move selects at once and sends CBN_SELCHANGE, but only
// for a different index.
void select_by_key(HWND hwnd, ComboState* s, int index) {
    if (index < 0) return;
    if (s->dropped) {
        show_hot(s, index);
    } else if (index != s->sel) {
        s->sel = index;
        redraw(hwnd);
        command_parent(hwnd, CBN_SELCHANGE);
    }
}

LRESULT combo_key(HWND hwnd, ComboState* s, UINT msg, WPARAM key, LPARAM lparam) {
    bool alt = msg == WM_SYSKEYDOWN;
    // F4 and Alt+Up or Down open or close the list; Alt+F4 is the window's close.
    if ((key == VK_F4 && !alt) || (alt && (key == VK_DOWN || key == VK_UP))) {
        if (s->dropped)
            close_list(hwnd, s, true);
        else
            open_list(hwnd, s, false);
        return 0;
    }
    // Other Alt combinations, Alt+F4 among them, go to the default handling.
    if (alt) return DefWindowProcA(hwnd, msg, key, lparam);
    // Return chooses the highlighted item and Escape closes without choosing. While closed, both
    // fall to moved_index, which ignores them.
    if (s->dropped && (key == VK_RETURN || key == VK_ESCAPE)) {
        close_list(hwnd, s, key == VK_RETURN);
        return 0;
    }
    // The page is the lines in the dropped height less one, at least 1: a dropped height of 10
    // lines gives a page of 9.
    select_by_key(hwnd, s, moved_index(key, current_index(s), combo_count(s), std::max(1, s->drop_height / kLineHeight - 1)));
    return 0;
}

// ---------------------------------------------------------------- painting

void paint_combo(HWND hwnd, HDC hdc) {
    const ComboState* s = record<ComboState>(hwnd);
    if (!s) return;
    RECT r = client_of(hwnd);
    bool enabled = IsWindowEnabled(hwnd);
    // The parent's WM_CTLCOLOREDIT answer gives the field's brush and colours. A disabled field is
    // filled with button face instead.
    HBRUSH back = control_brush(hwnd, hdc, WM_CTLCOLOREDIT);
    RECT inner{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
    FillRect(hdc, &inner, enabled ? back : GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(hdc, &r, EDGE_SUNKEN, BF_RECT);
    // The arrow button is one scroll-bar width wide at the right of the field, drawn pushed while
    // the list is open.
    int button = GetSystemMetrics(SM_CXVSCROLL);
    RECT arrow{inner.right - button, inner.top, inner.right, inner.bottom};
    DrawFrameControl(hdc, &arrow, DFC_BUTTON, DFCS_BUTTONPUSH | (s->dropped ? DFCS_PUSHED : 0));
    // Direction 1 in draw_arrow points the triangle down.
    draw_arrow(hdc, arrow, 1, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    RECT field{inner.left, inner.top, arrow.left, inner.bottom};
    HGDIOBJ old = use_font(hdc, s->font);
    // Focused, closed and enabled, the field shows its text in highlight colours inside a focus
    // rectangle.
    if (GetFocus() == hwnd && !s->dropped && enabled) {
        RECT mark{field.left + 1, field.top + 1, field.right - 1, field.bottom - 1};
        FillRect(hdc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        DrawFocusRect(hdc, &mark);
    }
    // A disabled combo box turns the text gray here, after any highlight colour was set.
    set_text_look(hwnd, hdc);
    // With nothing selected no text is drawn.
    if (s->sel >= 0) {
        RECT text{field.left + 3, field.top, field.right - 1, field.bottom};
        DrawTextA(hdc, s->items[static_cast<std::size_t>(s->sel)].text.c_str(), -1, &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(hdc, old);
}

// Paints rows from top until the client area ends, with the hot row highlighted. With no live
// combo box it only fills the background.
void paint_combo_list(HWND hwnd, HDC hdc) {
    const ListState* l = record<ListState>(hwnd);
    const ComboState* s = combo_of(l);
    RECT r = client_of(hwnd);
    FillRect(hdc, &r, s ? control_brush(l->combo, hdc, WM_CTLCOLORLISTBOX) : GetSysColorBrush(COLOR_WINDOW));
    if (!s) return;
    HGDIOBJ old = use_font(hdc, s->font);
    // The colour control_brush set is kept so each row after the hot one goes back to it.
    COLORREF text = GetTextColor(hdc);
    for (int row = l->top; row < combo_count(s); ++row) {
        RECT line{r.left, (row - l->top) * kLineHeight, r.right, (row - l->top + 1) * kLineHeight};
        // This stops at the first row wholly below the client area; a partly shown last row is
        // still drawn.
        if (line.top >= r.bottom) break;
        SetTextColor(hdc, text);
        if (row == l->hot) {
            FillRect(hdc, &line, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        }
        RECT t{line.left + 2, line.top, line.right - 2, line.bottom};
        DrawTextA(hdc, s->items[static_cast<std::size_t>(row)].text.c_str(), -1, &t,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(hdc, old);
}

// Copies the item's text and a terminating zero, answering the length without the zero. An invalid
// index or a null buffer gives CB_ERR.
LRESULT text_query(const ComboState* s, WPARAM index, LPARAM buffer) {
    if (!combo_valid(s, index)) return CB_ERR;
    const std::string& t = s->items[index].text;
    if (!buffer) return CB_ERR;
    // The caller's buffer holds the length that CB_GETLBTEXTLEN answered, plus one.
    auto* out = reinterpret_cast<char*>(buffer);
    std::memcpy(out, t.data(), t.size());
    out[t.size()] = '\0';
    return static_cast<LRESULT>(t.size());
}

LRESULT combo_body(HWND hwnd, ComboState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE: {
            // Scroll-bar styles are the list's: the field has no bars of its own.
            DWORD style = style_of(hwnd);
            if (style & (WS_VSCROLL | WS_HSCROLL))
                SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style & ~(WS_VSCROLL | WS_HSCROLL)));
            return TRUE;
        }
        // The height given at creation becomes the dropped height, and the window itself shrinks
        // to the field. Answering -1 when the list could not be made fails the creation.
        case WM_CREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            s->drop_height = cs->cy;
            s->list = make_list(hwnd);
            // This asks for exactly kFieldHeight, so WM_WINDOWPOSCHANGING leaves the drop_height
            // taken from cs->cy.
            SetWindowPos(hwnd, nullptr, 0, 0, cs->cx, kFieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return s->list ? 0 : -1;
        }
        case WM_WINDOWPOSCHANGING: {
            // A new height is the dropped height; the field keeps its own.
            auto* wp = reinterpret_cast<WINDOWPOS*>(lparam);
            // Example: SetWindowPos to a height of 200 stores 200 as drop_height and sizes the
            // window to kFieldHeight. A move alone (SWP_NOSIZE) changes neither.
            if (wp && !(wp->flags & SWP_NOSIZE) && wp->cy != kFieldHeight) {
                s->drop_height = wp->cy;
                wp->cy = kFieldHeight;
            }
            return 0;
        }
        // The pointer and dropped are cleared before DestroyWindow. The list's WM_NCDESTROY then
        // finds s->list differs from its handle and sends no close-up for a combo box being
        // destroyed.
        case WM_DESTROY:
            if (s->list) {
                HWND list = s->list;
                s->dropped = false;
                s->list = nullptr;
                DestroyWindow(list);
            }
            return 0;
        case WM_NCDESTROY:
            return 0;
        case WM_GETDLGCODE:
            // While open it asks for all keys, so Return and Escape in a dialog reach combo_key.
            return DLGC_WANTARROWS | DLGC_WANTCHARS | (s->dropped ? DLGC_WANTALLKEYS : 0);
        case WM_ENABLE:
            // Disabling closes an open list without choosing.
            if (!wparam) close_list(hwnd, s, false);
            redraw(hwnd);
            return 0;
        case WM_SETFOCUS:
            redraw(hwnd);
            command_parent(hwnd, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            // Losing the focus cancels an open list. The close notifications may destroy the
            // window, hence the IsWindow test.
            close_list(hwnd, s, false);
            if (!IsWindow(hwnd)) return 0;
            redraw(hwnd);
            command_parent(hwnd, CBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // SetFocus can lead the parent to destroy the combo box, so the record is fetched
            // again. A press then toggles the list.
            SetFocus(hwnd);
            s = record<ComboState>(hwnd);
            if (!s) return 0;
            if (s->dropped)
                close_list(hwnd, s, false);
            else
                open_list(hwnd, s, true);
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            return combo_key(hwnd, s, msg, wparam, lparam);
        // A printable ASCII character moves to the next item after the current one that starts
        // with it, wrapping round, so pressing 'b' again steps through the items starting with b.
        case WM_CHAR: {
            char prefix[2] = {static_cast<char>(wparam), 0};
            if (wparam < 0x20 || wparam > 0x7E) return 0;
            int at = find_item(s, static_cast<WPARAM>(current_index(s)), prefix, false);
            if (at != CB_ERR) select_by_key(hwnd, s, at);
            return 0;
        }
        case WM_SETTEXT:
            return CB_ERR;  // a drop-down list shows its selection only
        case WM_GETTEXT:
            // copy_bounded cuts to the buffer size and answers the bytes copied.
            if (s->sel < 0) return copy_bounded("", reinterpret_cast<char*>(lparam), wparam);
            return copy_bounded(s->items[static_cast<std::size_t>(s->sel)].text, reinterpret_cast<char*>(lparam),
                                wparam);
        case WM_GETTEXTLENGTH:
            return s->sel < 0 ? 0 : static_cast<LRESULT>(s->items[static_cast<std::size_t>(s->sel)].text.size());
        case CB_ADDSTRING:
            return combo_insert(hwnd, s, static_cast<WPARAM>(-1), reinterpret_cast<const char*>(lparam));
        case CB_INSERTSTRING:
            return combo_insert(hwnd, s, wparam, reinterpret_cast<const char*>(lparam));
        // Deleting the selected item leaves nothing selected; deleting one before it moves sel up
        // one. Answers the count left.
        case CB_DELETESTRING: {
            if (!combo_valid(s, wparam)) return CB_ERR;
            int index = static_cast<int>(wparam);
            s->items.erase(s->items.begin() + index);
            if (s->sel == index)
                s->sel = -1;
            else if (s->sel > index)
                --s->sel;
            redraw(hwnd);
            return combo_count(s);
        }
        case CB_RESETCONTENT:
            // An open list is closed without choosing before the items go, so no highlight is left
            // over.
            close_list(hwnd, s, false);
            s->items.clear();
            s->sel = -1;
            redraw(hwnd);
            return CB_OKAY;
        case CB_GETCOUNT:
            return combo_count(s);
        case CB_GETCURSEL:
            return s->sel;
        case CB_SETCURSEL:
            // -1 clears the selection; any other index outside the items changes nothing.
            if (wparam == static_cast<WPARAM>(-1)) {
                s->sel = -1;
                redraw(hwnd);
                // Clearing answers CB_ERR, the value for no selection.
                return CB_ERR;
            }
            if (!combo_valid(s, wparam)) return CB_ERR;
            s->sel = static_cast<int>(wparam);
            // While open, the highlight follows the new selection.
            if (s->dropped) show_hot(s, s->sel);
            redraw(hwnd);
            return s->sel;
        case CB_GETLBTEXT:
            return text_query(s, wparam, lparam);
        case CB_GETLBTEXTLEN:
            return combo_valid(s, wparam) ? static_cast<LRESULT>(s->items[wparam].text.size()) : CB_ERR;
        case CB_GETITEMDATA:
            return combo_valid(s, wparam) ? s->items[wparam].data : CB_ERR;
        case CB_SETITEMDATA:
            if (!combo_valid(s, wparam)) return CB_ERR;
            s->items[wparam].data = lparam;
            return CB_OKAY;
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
            return find_item(s, wparam, reinterpret_cast<const char*>(lparam), msg == CB_FINDSTRINGEXACT);
        // The same prefix search as CB_FINDSTRING. Unlike select_by_key it sends no CBN_SELCHANGE
        // and leaves an open list's highlight alone.
        case CB_SELECTSTRING: {
            int at = find_item(s, wparam, reinterpret_cast<const char*>(lparam), false);
            if (at == CB_ERR) return CB_ERR;
            s->sel = at;
            redraw(hwnd);
            return at;
        }
        // Opening or closing from the program sends the same notifications as the user's, and
        // closing never chooses.
        case CB_SHOWDROPDOWN:
            if (wparam)
                open_list(hwnd, s, false);
            else
                close_list(hwnd, s, false);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return s->dropped;
        case CB_GETITEMHEIGHT:
            // -1 asks for the field's text height; any other value gets the list's row height.
            return wparam == static_cast<WPARAM>(-1) ? kFieldHeight - 6 : kLineHeight;
        case CB_GETDROPPEDCONTROLRECT: {
            auto* r = reinterpret_cast<RECT*>(lparam);
            if (!r) return FALSE;
            GetWindowRect(hwnd, r);
            // Field and list together in screen coordinates: the combo's top plus the dropped
            // height, never less than the field.
            r->bottom = r->top + std::max(s->drop_height, kFieldHeight);
            return TRUE;
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

// The pop-up list: highlights the item under the pointer, chooses on release inside,
// closes on a press outside.
LRESULT combo_list_body(HWND hwnd, ListState* l, UINT msg, WPARAM wparam, LPARAM lparam) {
    // s is null once the combo box is gone, and every case tests it before use.
    ComboState* s = combo_of(l);
    // Maps a client point to an item through top: with top 3, a y of 2.5 lines gives item 5.
    // Outside the client area or below the last item it answers -1.
    auto row_at = [&](POINT p) -> int {
        if (!s || !inside(client_of(hwnd), p)) return -1;
        int row = l->top + p.y / kLineHeight;
        return row < combo_count(s) ? row : -1;
    };
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            // The combo handle that make_list passed.
            l->combo = static_cast<HWND>(cs->lpCreateParams);
            return TRUE;
        }
        case WM_NCDESTROY:
            // Destroyed from outside: the combo box closes up and makes another when it
            // opens again.
            if (s && s->list == hwnd) {
                bool was_dropped = s->dropped;
                s->list = nullptr;
                s->dropped = false;
                HWND combo = l->combo;
                redraw(combo);
                // Only an open list sends these, as close_list does when cancelling.
                if (was_dropped) command_parent(combo, CBN_SELENDCANCEL);
                if (was_dropped && IsWindow(combo)) command_parent(combo, CBN_CLOSEUP);
            }
            return 0;
        case WM_CLOSE:
            // A close request (Alt+F4, a window manager's) closes the list, nothing more.
            if (s) close_list(l->combo, s, false);
            return 0;
        case WM_MOUSEACTIVATE:
            // Clicks never activate the list, so the combo's window keeps activation and focus.
            return MA_NOACTIVATE;
        case WM_MOUSEMOVE: {
            int row = row_at(point_of(lparam));
            // Hovering moves the highlight only over an item; elsewhere the last highlight stays.
            if (row >= 0 && s && s->dropped) show_hot(s, row);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // Presses in the client area are handled on release. Only presses outside it go on,
            // tested in screen terms to catch the list's border and bar.
            if (!s || !s->dropped || inside(client_of(hwnd), point_of(lparam))) return 0;
            POINT at = point_of(lparam);
            ClientToScreen(hwnd, &at);
            RECT frame{};
            GetWindowRect(hwnd, &frame);
            // Hit-testing the screen point finds the list's own scroll bar.
            if (inside(frame, at) && SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)) == HTVSCROLL) {
                // The press is on the list's own bar: it is followed there, then the list
                // takes the capture back.
                l->scrolling = true;
                // The bar handles the press and this call returns once that is over. The window
                // may be gone by then.
                SendMessageA(hwnd, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(at.x, at.y));
                if (!IsWindow(hwnd)) return 0;
                // scrolling stayed true across that call, so the capture change it caused did not
                // close the list.
                l->scrolling = false;
                if ((s = combo_of(l)) && s->dropped) SetCapture(hwnd);
                return 0;
            }
            // Any other press outside closes without choosing.
            close_list(l->combo, s, false);
            return 0;
        }
        case WM_VSCROLL: {
            if (!s) return 0;
            // Each bar action becomes a new top, which scroll_list_to clamps: SB_BOTTOM asks for
            // the count and lands on the last full page.
            int top = l->top, rows = list_rows(hwnd);
            switch (LOWORD(wparam)) {
                case SB_LINEUP: --top; break;
                case SB_LINEDOWN: ++top; break;
                case SB_PAGEUP: top -= rows; break;
                case SB_PAGEDOWN: top += rows; break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: top = static_cast<short>(HIWORD(wparam)); break;
                case SB_TOP: top = 0; break;
                case SB_BOTTOM: top = combo_count(s); break;
                default: return 0;
            }
            scroll_list_to(l, s, hwnd, top);
            return 0;
        }
        case WM_LBUTTONUP: {
            if (!s || !s->dropped) return 0;
            // The release of the press that opened the list is skipped once, so letting go over
            // the field leaves the list open. A release on an item still chooses it.
            bool skip = l->skip_up;
            l->skip_up = false;
            int row = row_at(point_of(lparam));
            if (row >= 0) {
                // The item under the pointer becomes the highlight, which close_list then takes.
                l->hot = row;
                close_list(l->combo, s, true);
            } else if (!skip && !inside(client_of(hwnd), point_of(lparam))) {
                // A release outside after a later press closes the list. A release in the client
                // area below the items does nothing.
                close_list(l->combo, s, false);
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // The capture passing to any other window closes the list, except while its own bar is
            // being pressed.
            if (s && s->dropped && !l->scrolling && reinterpret_cast<HWND>(lparam) != hwnd)
                close_list(l->combo, s, false);
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_combo_classes() {
    register_control(WC_COMBOBOXA, control_proc<ComboState, combo_body, paint_combo>);
    // CS_SAVEBITS keeps the screen under the pop-up so hiding it can restore what it covered.
    register_control(WC_COMBOLBOXA, control_proc<ListState, combo_list_body, paint_combo_list>, CS_SAVEBITS);
}

}  // namespace plat::ctl
