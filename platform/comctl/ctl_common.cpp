// Registration of every control class when the library loads, and the shared helpers.
#include <cctype>

#include "comctl/ctl_internal.h"

namespace plat::ctl {

// Each is defined in its control's own file and called once from the load-time object below.
void register_button_class();
void register_static_class();
void register_combo_classes();
void register_menu_class();
void register_tooltip_class();
void register_edit_class();
void register_scroll_class();
void register_listview_class();
void register_header_class();
void register_progress_class();

// Every class gets one LONG_PTR of window extra bytes, plus the given class style and a cursor
// loaded from the system cursors, and is registered as a system class.
void register_control(const char* name, WNDPROC proc, UINT style, LPCSTR cursor) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hCursor = LoadCursorA(nullptr, cursor);
    wc.lpszClassName = name;
    plat::user::register_system_class(wc);
}

// Marks the whole client area for repainting with its background erased; the paint comes later.
void redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// A DC in wparam is painted into with its state saved and restored. WM_PRINTCLIENT without one
// paints nothing. Otherwise BeginPaint and EndPaint run, and the area is validated even when
// BeginPaint gives no DC.
LRESULT paint_message(HWND hwnd, UINT msg, WPARAM wparam, Painter paint) {
    auto given = reinterpret_cast<HDC>(wparam);
    if (given) {
        int saved = SaveDC(given);
        paint(hwnd, given);
        RestoreDC(given, saved);
        return 0;
    }
    if (msg == WM_PRINTCLIENT) return 0;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (hdc) paint(hwnd, hdc);
    EndPaint(hwnd, &ps);
    return 0;
}

// Sets default colours for the kind, then lets the parent answer the WM_CTLCOLOR message; a
// nonzero answer is the brush. Otherwise the fallback, then a system brush for the kind.
HBRUSH control_brush(HWND hwnd, HDC hdc, UINT ctlcolor, HBRUSH fallback) {
    bool window_kind = ctlcolor == WM_CTLCOLOREDIT || ctlcolor == WM_CTLCOLORLISTBOX;
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(hdc, GetSysColor(window_kind ? COLOR_WINDOW : COLOR_BTNFACE));
    HWND parent = GetParent(hwnd);
    LRESULT answer = parent ? SendMessageA(parent, ctlcolor, reinterpret_cast<WPARAM>(hdc),
                                           reinterpret_cast<LPARAM>(hwnd))
                            : 0;
    if (answer) return reinterpret_cast<HBRUSH>(answer);
    if (fallback) return fallback;
    if (ctlcolor == WM_CTLCOLORSCROLLBAR) return GetSysColorBrush(COLOR_SCROLLBAR);
    return GetSysColorBrush(window_kind ? COLOR_WINDOW : COLOR_BTNFACE);
}

// Also makes text backgrounds transparent. Answers the old object for the caller to select back.
HGDIOBJ use_font(HDC hdc, HFONT font) {
    SetBkMode(hdc, TRANSPARENT);
    return SelectObject(hdc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
}

void set_text_look(HWND hwnd, HDC hdc) {
    if (!IsWindowEnabled(hwnd)) SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
}

// dir 0 points up, 1 down, 2 left, anything else right. size is a quarter of the shorter side, at
// least 1: a 16x16 box gives a triangle 4 rows deep and at most 7 pixels wide.
void draw_arrow(HDC hdc, const RECT& r, int dir, COLORREF color) {
    HBRUSH ink = CreateSolidBrush(color);
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    int size = std::max(1, static_cast<int>(std::min(r.right - r.left, r.bottom - r.top)) / 4);
    for (int i = 0; i < size; ++i) {
        // Row i of the triangle, from its point to its base.
        RECT line{};
        switch (dir) {
            case 0: line = {cx - i, cy - size / 2 + i, cx + i + 1, cy - size / 2 + i + 1}; break;
            case 1: line = {cx - i, cy + size / 2 - i, cx + i + 1, cy + size / 2 - i + 1}; break;
            case 2: line = {cx - size / 2 + i, cy - i, cx - size / 2 + i + 1, cy + i + 1}; break;
            default: line = {cx + size / 2 - i, cy - i, cx + size / 2 - i + 1, cy + i + 1}; break;
        }
        FillRect(hdc, &line, ink);
    }
    DeleteObject(ink);
}

int font_height(HDC hdc) {
    TEXTMETRICA tm{};
    GetTextMetricsA(hdc, &tm);
    // A height that is not positive, such as from a failed call, falls back to kLineHeight - 3.
    return tm.tmHeight > 0 ? static_cast<int>(tm.tmHeight) : kLineHeight - 3;
}

// Copies at most size-1 bytes and a zero. A cut inside a UTF-8 sequence backs up to the sequence's
// lead byte, so no part of a character is left: bytes 61 C3 A9 with size 3 give n 2, byte 2 is a
// continuation, and n becomes 1.
int copy_bounded(std::string_view text, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

// Compares byte by byte through tolower; where one text is a prefix of the other, the shorter
// sorts first.
int compare_nocase(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {
// Its constructor runs during this file's static initialization and registers each control class.
struct ControlClassesAtLoad {
    ControlClassesAtLoad() {
        register_button_class();
        register_static_class();
        register_combo_classes();
        register_edit_class();
        register_scroll_class();
        register_header_class();
        register_listview_class();
        register_progress_class();
        register_menu_class();
        register_tooltip_class();
    }
} g_control_classes_at_load;
}  // namespace

}  // namespace plat::ctl

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    // Registration already happened at load, so this only checks the structure's size.
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
void InitCommonControls(void) {}
