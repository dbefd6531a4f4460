// The controls' shared pieces: numbers from VARIANTs, the inner windows' classes and the
// drawing helpers.
#include "kq/kq_common.h"

#include <cmath>
#include <mutex>

#include "comctl/commctrl.h"

namespace kq {

// Converts any VARIANT to a finite double through VariantChangeType to VT_R8. Out of memory,
// overflow and bad type are returned as they are, and every other failure becomes a type mismatch.
// out is written only on success.
HRESULT number_of(const VARIANT& v, double& out) {
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = VariantChangeType(&r, &v, 0, VT_R8);
    if (hr == E_OUTOFMEMORY) return hr;
    if (FAILED(hr) || r.vt != VT_R8) {
        VariantClear(&r);
        return hr == DISP_E_OVERFLOW || hr == DISP_E_BADVARTYPE ? hr : DISP_E_TYPEMISMATCH;
    }
    // Infinite and NaN results are refused as overflow, so callers only ever see finite numbers.
    if (!std::isfinite(r.dblVal)) return DISP_E_OVERFLOW;
    out = r.dblVal;
    return S_OK;
}

// Reads a 1-based index and returns it 0-based. With count 5, a value of 3 gives out = 2, while
// 2.5, 0 or 6 give DISP_E_BADINDEX. An overflowing number is also reported as a bad index, and a
// count of 0 rejects every value.
HRESULT index_of(const VARIANT& v, std::size_t count, std::size_t& out) {
    double n = 0;
    HRESULT hr = number_of(v, n);
    if (hr == DISP_E_OVERFLOW) return DISP_E_BADINDEX;
    if (FAILED(hr)) return hr;
    if (n != std::floor(n) || n < 1 || n > static_cast<double>(count)) return DISP_E_BADINDEX;
    out = static_cast<std::size_t>(n) - 1;
    return S_OK;
}

// Only vt is set, so the caller fills in the matching value field.
VARIANT typed(VARTYPE vt) {
    VARIANT r;
    VariantInit(&r);
    r.vt = vt;
    return r;
}

VARIANT r8(double v) {
    VARIANT r = typed(VT_R8);
    r.dblVal = v;
    return r;
}

// ---------------------------------------------------------------- windows

LRESULT CALLBACK part_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Each part window's single extra slot holds its WindowPart pointer.
    auto* part = reinterpret_cast<WindowPart*>(GetWindowLongPtrA(hwnd, 0));
    if (!part) {
        // Messages that arrive before WM_NCCREATE get default handling. At WM_NCCREATE the part
        // comes from create_part's creation parameter, and a null part returns FALSE, which makes
        // the window creation fail.
        if (msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wparam, lparam);
        auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lparam);
        part = static_cast<WindowPart*>(cs->lpCreateParams);
        if (!part) return FALSE;
        part->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(part));
    }
    LRESULT r = part->on_message(hwnd, msg, wparam, lparam);
    // After WM_NCDESTROY the slot and the part's handle are cleared, so later messages never reach
    // the part and the part keeps no dead handle.
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, 0, 0);
        part->hwnd_ = nullptr;
    }
    return r;
}

namespace {

// Every class here is registered with part_proc and one pointer-sized extra slot.
const char* const kKqClassNames[] = {kNumEditFrameClass, kSpinClass, kSlideTrackClass};

// Registers the classes once; the module's unloading removes them, so that no class keeps
// a procedure of a module that is gone. The module's handle is taken while it is loaded:
// asking for it again while the module's statics are destroyed would find it half gone.
class KqClassRegistry {
public:
    void ensure() {
        // call_once registers the classes once, even when windows are first created on several
        // threads. Failures of RegisterClassExA are not checked.
        std::call_once(once_, [this] {
            instance_ = _AtlBaseModule.GetModuleInstance();
            for (const char* name : kKqClassNames) {
                WNDCLASSEXA wc{};
                wc.cbSize = sizeof wc;
                wc.style = CS_DBLCLKS;
                wc.lpfnWndProc = part_proc;
                wc.cbWndExtra = sizeof(LONG_PTR);
                wc.hInstance = instance_;
                wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
                wc.lpszClassName = name;
                RegisterClassExA(&wc);
            }
        });
    }
    ~KqClassRegistry() {
        // If ensure never ran, no classes were registered and nothing is unregistered.
        if (!instance_) return;
        for (const char* name : kKqClassNames) UnregisterClassA(name, instance_);
    }

private:
    std::once_flag once_;
    HINSTANCE instance_ = nullptr;
};

KqClassRegistry g_kq_classes;

}  // namespace

void register_classes() {
    // The standard controls (the numeric edit's text field) come with the controls library.
    InitCommonControls();
    g_kq_classes.ensure();
}

// The part is passed as the creation parameter, which part_proc attaches at WM_NCCREATE. The id is
// passed in the menu argument, which serves as the child window's identifier.
HWND create_part(WindowPart* part, const char* cls, DWORD style, DWORD ex_style, const RECT& r, HWND parent,
                 UINT id) {
    register_classes();
    return CreateWindowExA(ex_style, cls, "", style, r.left, r.top, width_of(r), height_of(r), parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), _AtlBaseModule.GetModuleInstance(),
                           part);
}

// ---------------------------------------------------------------- drawing

void fill(HDC hdc, const RECT& r, COLORREF color) {
    HBRUSH b = CreateSolidBrush(color);
    FillRect(hdc, &r, b);
    DeleteObject(b);
}

// Draws a triangle as rows or columns that widen by 2 pixels each step: dir 0 points up, 1 down, 2
// left, and any other value right. For a 15 by 15 rectangle, size = 5 and half = 2, giving lines
// of 1, 3 and 5 pixels.
void arrow(HDC hdc, const RECT& r, int dir, COLORREF color) {
    HBRUSH ink = CreateSolidBrush(color);
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    int size = std::max(2, std::min(width_of(r), height_of(r)) / 3);
    int half = size / 2;
    for (int i = 0; i < half + 1; ++i) {
        RECT line{};
        switch (dir) {
            case 0: line = {cx - i, cy - half / 2 + i, cx + i + 1, cy - half / 2 + i + 1}; break;
            case 1: line = {cx - i, cy + half / 2 - i, cx + i + 1, cy + half / 2 - i + 1}; break;
            case 2: line = {cx - half / 2 + i, cy - i, cx - half / 2 + i + 1, cy + i + 1}; break;
            default: line = {cx + half / 2 - i, cy - i, cx + half / 2 - i + 1, cy + i + 1}; break;
        }
        FillRect(hdc, &line, ink);
    }
    DeleteObject(ink);
}

}  // namespace kq
