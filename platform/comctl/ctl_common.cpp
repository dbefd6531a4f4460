// Registration of every control class when the library loads, and the shared helpers.
#include <cctype>

#include "comctl/ctl_internal.h"

namespace plat::ctl {

void register_button_class();
void register_static_class();
void register_combo_classes();
void register_edit_class();
void register_scroll_class();
void register_listview_class();
void register_header_class();
void register_progress_class();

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

void redraw(HWND) {}

int copy_bounded(std::string_view text, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int compare_nocase(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {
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
    }
} g_control_classes_at_load;
}  // namespace

}  // namespace plat::ctl

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
void InitCommonControls(void) {}
