// What the KQ controls share: values read from VARIANTs, the displayed numbers, the window
// classes of the controls' inner windows with one procedure that hands each message to the
// part of a control that owns the window, and small drawing helpers over GDI.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/atl/atlcom.h"
#include "com/dispatch.h"
#include "gdi/wingdi.h"
#include "kq/kq.h"

namespace kq {

// A number from a VARIANT (by reference or not; numbers, Booleans and numeric strings):
// DISP_E_TYPEMISMATCH for what is no number, DISP_E_OVERFLOW for a non-finite one,
// DISP_E_BADVARTYPE for a VARIANT of no type the layer knows.
HRESULT number_of(const VARIANT& v, double& out);
// An empty VARIANT of type `vt`, and a double as a VT_R8 VARIANT.
VARIANT typed(VARTYPE vt);
VARIANT r8(double v);
// A 1-based collection index as a 0-based position below `count`: DISP_E_BADINDEX for a
// number that is no whole index of the collection, DISP_E_TYPEMISMATCH for what is no number.
HRESULT index_of(const VARIANT& v, std::size_t count, std::size_t& out);
// Answers `object`'s IDispatch through `out`.
template <class T>
HRESULT dispatch_of(T* object, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}
inline VARIANT_BOOL vbool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// ---------------------------------------------------------------- numbers shown
inline constexpr std::size_t kMaxDecimals = 15;
// `v` with `decimals` digits after the point, rounded; a value that rounds to zero shows no sign.
std::string format_number(double v, int decimals);
// The decimals of a display format: "." then one '#' (or '0') per decimal; -1 for anything else.
int decimals_of_format(std::u16string_view format);
// A typed entry: a finite number with nothing but blanks around it.
bool parse_entry(std::string_view text, double& out);

// ---------------------------------------------------------------- windows
// The owner of one window of a control: gets every message of the window after
// WM_NCCREATE and up to WM_NCDESTROY, which tells it the window is gone.
class WindowPart {
public:
    virtual LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) = 0;
    HWND hwnd() const { return hwnd_; }

protected:
    WindowPart() = default;
    ~WindowPart() = default;

private:
    friend LRESULT CALLBACK part_proc(HWND, UINT, WPARAM, LPARAM);
    HWND hwnd_ = nullptr;
};

LRESULT CALLBACK part_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Creates a window of the module's class `cls` owned by `part`; null when it cannot be made.
HWND create_part(WindowPart* part, const char* cls, DWORD style, DWORD ex_style, const RECT& r, HWND parent,
                 UINT id);
// The inner windows' classes, registered on first use and removed when the module goes.
void register_classes();
inline constexpr const char kNumEditFrameClass[] = "KqNumEditFrame";
inline constexpr const char kSpinClass[] = "KqSpin";
inline constexpr const char kSlideTrackClass[] = "KqSlideTrack";

// WM_PAINT (through BeginPaint, or into the DC wParam carries) and WM_PRINTCLIENT give the
// same pixels: `paint` draws the whole client area.
template <class Paint>
LRESULT paint_message(HWND hwnd, UINT msg, WPARAM wparam, Paint paint) {
    if (auto given = reinterpret_cast<HDC>(wparam)) {
        int saved = SaveDC(given);
        paint(given);
        RestoreDC(given, saved);
        return 0;
    }
    if (msg == WM_PRINTCLIENT) return 0;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (hdc) paint(hdc);
    EndPaint(hwnd, &ps);
    return 0;
}

// ---------------------------------------------------------------- drawing
void fill(HDC hdc, const RECT& r, COLORREF color);
// A filled triangle pointing `dir` (0 up, 1 down, 2 left, 3 right) centred in `r`.
void arrow(HDC hdc, const RECT& r, int dir, COLORREF color);
inline int width_of(const RECT& r) { return r.right - r.left; }
inline int height_of(const RECT& r) { return r.bottom - r.top; }
inline RECT client_of(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

// ---------------------------------------------------------------- the server's classes
// Each control's object-map entry, defined beside its class.
::ATL::_ATL_OBJMAP_ENTRY numedit_class();
::ATL::_ATL_OBJMAP_ENTRY slide_class();
::ATL::_ATL_OBJMAP_ENTRY button_class();
::ATL::_ATL_OBJMAP_ENTRY graph_class();
#define KQ_CLASS_ENTRY(fn, clsid, cls)                                                                        \
    ::ATL::_ATL_OBJMAP_ENTRY fn() {                                                                           \
        return {&(clsid), cls::UpdateRegistry, cls::_ClassFactoryCreatorClass::CreateInstance,                \
                cls::_CreatorClass::CreateInstance, nullptr};                                                 \
    }

}  // namespace kq
