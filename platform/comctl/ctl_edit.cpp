// The edit control, single line: its text, the selection (anchor and caret), a length
// limit, read-only and digits-only styles, and EN_CHANGE after each change of the text.
#include "comctl/ctl_internal.h"
#include "win32/text.h"

namespace plat::ctl {
namespace {

// Counted in UTF-16 units, as the text is; EM_LIMITTEXT replaces it.
constexpr std::size_t kDefaultEditLimit = 30000;

// anchor and caret index the UTF-16 text, and set_sel keeps both within its length.
struct EditState {
    std::u16string text;
    std::size_t anchor = 0;  // the selection runs from the anchor to the caret
    std::size_t caret = 0;
    std::size_t limit = kDefaultEditLimit;
    bool modified = false;
    bool tracking = false;  // the left button went down in it: moves extend the selection
    HFONT font = nullptr;
};

std::size_t sel_start(const EditState* s) { return std::min(s->anchor, s->caret); }
std::size_t sel_end(const EditState* s) { return std::max(s->anchor, s->caret); }

// Clamps both ends to the text length, so callers may pass any value, such as an EM_SETSEL end
// past the text.
void set_sel(HWND hwnd, EditState* s, std::size_t anchor, std::size_t caret) {
    s->anchor = std::min(anchor, s->text.size());
    s->caret = std::min(caret, s->text.size());
    redraw(hwnd);
}

// The text with `with` in place of the selection, kept within the limit and the style.
// Answers whether the text changed; the parent then hears EN_UPDATE and EN_CHANGE.
bool replace_selection(HWND hwnd, EditState* s, std::u16string with, bool user) {
    // user marks typing. EM_REPLACESEL passes false and skips the read-only and digit checks, but
    // still gets the case styles and the limit.
    DWORD style = style_of(hwnd);
    if (user && (style & ES_READONLY)) return false;
    for (char16_t& c : with) {
        if ((style & ES_UPPERCASE) && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if ((style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    // A typed string holding any non-digit is refused whole.
    if (user && (style & ES_NUMBER))
        for (char16_t c : with)
            if (c < u'0' || c > u'9') return false;
    std::size_t from = sel_start(s), to = sel_end(s);
    // room is what the limit allows once the selection is removed: limit 10, 8 characters with 3
    // selected gives 5. The std::min stops the subtraction wrapping when the text is already over
    // the limit.
    std::size_t room = s->limit - std::min(s->limit, s->text.size() - (to - from));
    bool cut = with.size() > room;
    if (cut) with.resize(room);
    // Nothing to insert and nothing selected means no change and no EN_CHANGE; only a cut reports
    // EN_MAXTEXT.
    if (with.empty() && from == to) {
        if (cut) command_parent(hwnd, EN_MAXTEXT);
        return false;
    }
    s->text.replace(from, to - from, with);
    s->anchor = s->caret = from + with.size();
    s->modified = true;
    redraw(hwnd);
    command_parent(hwnd, EN_UPDATE);
    command_parent(hwnd, EN_CHANGE);
    // EN_MAXTEXT comes after EN_CHANGE, and only while the window survives those notifications.
    if (cut && IsWindow(hwnd)) command_parent(hwnd, EN_MAXTEXT);
    return true;
}

// The character boundary nearest to `x` in client coordinates, as the text is painted.
std::size_t index_at(HWND hwnd, const EditState* s, int x) {
    // Measures each prefix, as UTF-8 in the painted font, and keeps the boundary whose edge lies
    // nearest x. The 1 matches the one-pixel inset paint_edit gives the text, and equal gaps keep
    // the earlier boundary.
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = use_font(dc, s->font);
    std::size_t best = 0;
    int best_gap = -1;
    for (std::size_t i = 0; i <= s->text.size(); ++i) {
        std::string lead = plat::utf16_to_utf8(s->text.substr(0, i));
        SIZE size{};
        GetTextExtentPoint32A(dc, lead.c_str(), static_cast<int>(lead.size()), &size);
        int gap = std::abs(1 + static_cast<int>(size.cx) - x);
        if (best_gap < 0 || gap < best_gap) {
            best = i;
            best_gap = gap;
        }
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return best;
}

// Left and Right with a selection and no Shift collapse it to its start or end; otherwise they
// move one unit. Shift keeps the anchor, so the selection grows.
void edit_key(HWND hwnd, EditState* s, WPARAM key) {
    bool shift = GetKeyState(VK_SHIFT) < 0;
    std::size_t caret = s->caret, n = s->text.size();
    switch (key) {
        case VK_LEFT:
            caret = (!shift && s->anchor != s->caret) ? sel_start(s) : (caret ? caret - 1 : 0);
            break;
        case VK_RIGHT:
            caret = (!shift && s->anchor != s->caret) ? sel_end(s) : std::min(n, caret + 1);
            break;
        case VK_HOME:
            caret = 0;
            break;
        case VK_END:
            caret = n;
            break;
        case VK_DELETE:
            // With no selection, Delete selects the one unit after the caret and removes it. At
            // the end of the text it does nothing.
            if (s->anchor == s->caret) {
                if (s->caret >= n) return;
                s->anchor = s->caret + 1;
            }
            replace_selection(hwnd, s, u"", true);
            return;
        default:
            return;
    }
    set_sel(hwnd, s, shift ? s->anchor : caret, caret);
}

void edit_char(HWND hwnd, EditState* s, WPARAM ch) {
    // Backspace removes the selection, or else the unit before the caret; at the start it does
    // nothing.
    if (ch == '\b') {
        if (s->anchor == s->caret) {
            if (s->caret == 0) return;
            s->anchor = s->caret - 1;
        }
        replace_selection(hwnd, s, u"", true);
        return;
    }
    if (ch == 1) {  // Ctrl+A
        set_sel(hwnd, s, 0, s->text.size());
        return;
    }
    // Other control characters and DEL are ignored; any other character replaces the selection.
    if (ch < 0x20 || ch == 0x7F) return;
    replace_selection(hwnd, s, std::u16string(1, static_cast<char16_t>(ch)), true);
}

void paint_edit(HWND hwnd, HDC hdc) {
    const EditState* s = record<EditState>(hwnd);
    if (!s) return;
    RECT r = client_of(hwnd);
    bool plain = IsWindowEnabled(hwnd) && !(style_of(hwnd) & ES_READONLY);
    // Read-only or disabled text gets the parent's WM_CTLCOLORSTATIC colours.
    FillRect(hdc, &r, control_brush(hwnd, hdc, plain ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC));
    HGDIOBJ old = use_font(hdc, s->font);
    set_text_look(hwnd, hdc);
    std::u16string shown = s->text;
    // The password style paints one '*' per UTF-16 unit.
    if (style_of(hwnd) & ES_PASSWORD) shown.assign(shown.size(), u'*');
    std::string text = plat::utf16_to_utf8(shown);
    DWORD style = style_of(hwnd);
    UINT align = (style & ES_CENTER) ? DT_CENTER : (style & ES_RIGHT) ? DT_RIGHT : DT_LEFT;
    RECT area{r.left + 1, r.top, r.right - 1, r.bottom};
    DrawTextA(hdc, text.c_str(), -1, &area, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // The highlight is drawn only for left-aligned text, where the prefix width gives its
    // position.
    if (GetFocus() == hwnd && s->anchor != s->caret && align == DT_LEFT) {
        // The selection: its text again, in the highlight colours.
        std::string before = plat::utf16_to_utf8(shown.substr(0, sel_start(s)));
        std::string chosen = plat::utf16_to_utf8(shown.substr(sel_start(s), sel_end(s) - sel_start(s)));
        SIZE lead{}, size{};
        GetTextExtentPoint32A(hdc, before.c_str(), static_cast<int>(before.size()), &lead);
        GetTextExtentPoint32A(hdc, chosen.c_str(), static_cast<int>(chosen.size()), &size);
        int h = font_height(hdc);
        // Centred on the font height, as DT_VCENTER centres the text itself.
        RECT mark{area.left + lead.cx, (r.bottom - h) / 2, area.left + lead.cx + size.cx, (r.bottom - h) / 2 + h};
        FillRect(hdc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        DrawTextA(hdc, chosen.c_str(), -1, &mark, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    SelectObject(hdc, old);
}

LRESULT edit_body(HWND hwnd, EditState* s, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            // The initial text is the window name when that is a string, then cut to the default
            // limit.
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) s->text = plat::utf8_to_utf16(cs->lpszName);
            if (s->text.size() > s->limit) s->text.resize(s->limit);
            return TRUE;
        }
        case WM_NCDESTROY:
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        case WM_ENABLE:
            redraw(hwnd);
            return 0;
        case WM_SETTEXT: {
            std::u16string t = lparam ? plat::utf8_to_utf16(reinterpret_cast<const char*>(lparam)) : u"";
            if (t.size() > s->limit) t.resize(s->limit);
            s->text = std::move(t);
            s->anchor = s->caret = 0;
            s->modified = false;
            redraw(hwnd);
            command_parent(hwnd, EN_UPDATE);
            command_parent(hwnd, EN_CHANGE);
            // Resets the selection and the modified flag, and notifies a change even when the text
            // is the same.
            return TRUE;
        }
        case WM_GETTEXT:
            return copy_bounded(plat::utf16_to_utf8(s->text), reinterpret_cast<char*>(lparam), wparam);
        case WM_GETTEXTLENGTH:
            // The length in UTF-8 bytes, matching what WM_GETTEXT copies.
            return static_cast<LRESULT>(plat::utf16_to_utf8(s->text).size());
        case WM_SETFOCUS:
            redraw(hwnd);
            command_parent(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            redraw(hwnd);
            command_parent(hwnd, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            SetFocus(hwnd);
            // SetFocus can lead the parent to destroy the control, so the record is fetched again.
            // Shift keeps the anchor.
            if (!(s = record<EditState>(hwnd))) return 0;
            std::size_t at = index_at(hwnd, s, GET_X_LPARAM(lparam));
            set_sel(hwnd, s, (wparam & MK_SHIFT) ? s->anchor : at, at);
            s->tracking = true;
            // The capture keeps moves outside the control extending the selection.
            SetCapture(hwnd);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            set_sel(hwnd, s, 0, s->text.size());
            return 0;
        case WM_MOUSEMOVE:
            if (s->tracking) set_sel(hwnd, s, s->anchor, index_at(hwnd, s, GET_X_LPARAM(lparam)));
            return 0;
        case WM_LBUTTONUP:
            if (s->tracking) {
                s->tracking = false;
                ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Losing the capture to another window ends tracking.
            s->tracking = false;
            return 0;
        case WM_KEYDOWN:
            edit_key(hwnd, s, wparam);
            return 0;
        case WM_CHAR:
            edit_char(hwnd, s, wparam);
            return 0;
        case EM_GETSEL: {
            auto start = static_cast<DWORD>(sel_start(s)), end = static_cast<DWORD>(sel_end(s));
            if (wparam) *reinterpret_cast<DWORD*>(wparam) = start;
            if (lparam) *reinterpret_cast<DWORD*>(lparam) = end;
            // The pointers get the full values; the result packs both, each capped at 0xFFFF.
            return MAKELRESULT(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
        }
        case EM_SETSEL: {
            // From -1: no selection, caret kept; to -1: to the end of the text.
            auto from = static_cast<int>(wparam), to = static_cast<int>(lparam);
            if (from == -1) {
                set_sel(hwnd, s, s->caret, s->caret);
            } else {
                std::size_t n = s->text.size();
                std::size_t a = static_cast<std::size_t>(std::max(0, from));
                // A negative end means the end of the text, and set_sel clamps larger ones. A
                // start after the end is kept as given, with the caret before the anchor.
                std::size_t b = to < 0 ? n : static_cast<std::size_t>(to);
                set_sel(hwnd, s, a, b);
            }
            return 0;
        }
        case EM_REPLACESEL:
            replace_selection(hwnd, s, lparam ? plat::utf8_to_utf16(reinterpret_cast<const char*>(lparam)) : u"",
                              false);
            return 0;
        case EM_LIMITTEXT:
            // Zero sets the largest limit. The text already held is not cut.
            s->limit = wparam ? static_cast<std::size_t>(wparam) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(s->limit);
        case EM_GETMODIFY:
            return s->modified;
        case EM_SETMODIFY:
            s->modified = wparam != 0;
            return 0;
        case EM_SETREADONLY: {
            DWORD style = style_of(hwnd);
            style = wparam ? (style | ES_READONLY) : (style & ~static_cast<DWORD>(ES_READONLY));
            // Only the style bit changes; replace_selection reads it for each typed change.
            SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style));
            redraw(hwnd);
            return TRUE;
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

// CS_DBLCLKS lets double clicks arrive as WM_LBUTTONDBLCLK, which selects all. The cursor is the
// I-beam.
void register_edit_class() { register_control(WC_EDITA, control_proc<EditState, edit_body, paint_edit>, CS_DBLCLKS, IDC_IBEAM); }

}  // namespace plat::ctl
