// The KQ numeric edit: a value with a range, an increment and a display format, shown in
// a text field beside two spin buttons.
//
// Windows, in the order EnumChildWindows gives them from the host: the control's own
// window, its frame (covering the control), the text field and the spin buttons (children
// of the frame, together covering it: the text field at the left with a sunken edge, the
// buttons at the right).
//
// Keyboard: the focus given to the control shows its value selected; Up and Down step the
// value; Enter enters a typed value and Escape takes it back while one waits (then they are
// the dialog's); leaving the field by Tab or a click enters it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "comctl/winctrl.h"
#include "kq/kq_common.h"
#include "kq/kq_control.h"
#include "win32/text.h"

namespace kq {

std::string format_number(double v, int decimals) {
    char buffer[400];
    int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        n = std::snprintf(buffer, sizeof buffer, "%.*g", 15, v);
        if (n <= 0) return "0";
    }
    std::string text(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    // A value that rounds to zero shows no sign.
    if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

int decimals_of_format(std::u16string_view format) {
    if (format.empty() || format[0] != u'.' || format.size() > 1 + kMaxDecimals) return -1;
    for (std::size_t i = 1; i < format.size(); ++i)
        if (format[i] != u'#' && format[i] != u'0') return -1;
    return static_cast<int>(format.size() - 1);
}

bool parse_entry(std::string_view text, double& out) {
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string_view::npos) return false;
    std::size_t b = text.find_last_not_of(" \t");
    std::string s(text.substr(a, b - a + 1));
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (!end || *end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

namespace {

constexpr int kNumEditFramePart = 1, kNumEditSpinPart = 2;
constexpr UINT kNumEditTextId = 1, kNumEditSpinId = 2, kNumEditFrameId = 3;

class CKqNumEdit;

// One window of the numeric edit, handing its messages to the control.
class NumEditPart final : public WindowPart {
public:
    NumEditPart(CKqNumEdit* owner, int kind) : owner_(owner), kind_(kind) {}
    LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

private:
    CKqNumEdit* owner_;
    int kind_;
};

class CKqNumEdit : public KqControl<CKqNumEdit, IKqNumEdit, &IID_IKqNumEdit, &CLSID_KqNumEdit,
                                    &DIID_KqNumEditEvents> {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_WND_CLASS("KqNumEdit")

    // Persisted after the version word: the extent, then the value, the range, the
    // increment, range checking, the decimals shown and the enabled state.
    BEGIN_PROP_MAP(CKqNumEdit)
    PROP_DATA_ENTRY("_cx", m_sizeExtent.cx, VT_UI4)
    PROP_DATA_ENTRY("_cy", m_sizeExtent.cy, VT_UI4)
    PROP_DATA_ENTRY("Value", value_, VT_R8)
    PROP_DATA_ENTRY("Minimum", minimum_, VT_R8)
    PROP_DATA_ENTRY("Maximum", maximum_, VT_R8)
    PROP_DATA_ENTRY("Increment", increment_, VT_R8)
    PROP_DATA_ENTRY("RangeChecking", range_checking_, VT_UI4)
    PROP_DATA_ENTRY("Decimals", decimals_, VT_UI4)
    PROP_DATA_ENTRY("Enabled", enabled_, VT_UI4)
    END_PROP_MAP()

    BEGIN_CONNECTION_POINT_MAP(CKqNumEdit)
    CONNECTION_POINT_ENTRY(DIID_KqNumEditEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CKqNumEdit)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_SETFONT, OnFont)
    MESSAGE_HANDLER(WM_GETFONT, OnFont)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    CHAIN_MSG_MAP(CComControl<CKqNumEdit>)
    END_MSG_MAP()

    CKqNumEdit() { m_sizeExtent = {2117, 582}; }  // 80 by 22 pixels

    // Loaded data is a valid state when the value, the range and the increment are finite
    // numbers, the minimum is not above the maximum, the decimals are at most those shown
    // and the flags are 0 or 1.
    bool loaded_valid() const {
        for (double d : {value_, minimum_, maximum_, increment_})
            if (!std::isfinite(d)) return false;
        return minimum_ <= maximum_ && decimals_ <= kMaxDecimals && range_checking_ <= 1 && enabled_ <= 1;
    }
    HRESULT after_load() {
        format_ = u"." + std::u16string(decimals_, u'#');
        put_Enabled(vbool(enabled_));
        show_value();
        return S_OK;
    }

    HRESULT OnDraw(ATL_DRAWINFO& di) override {
        RECT r{di.prcBounds->left, di.prcBounds->top, di.prcBounds->right, di.prcBounds->bottom};
        fill(di.hdcDraw, r, background());
        return S_OK;
    }

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        RECT all = client_of(m_hWnd);
        HWND frame = create_part(&frame_, kNumEditFrameClass, WS_CHILD | WS_VISIBLE, 0, all, m_hWnd, kNumEditFrameId);
        text_ = frame ? ::CreateWindowExA(WS_EX_CLIENTEDGE, WC_EDITA, "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0,
                                        1, 1, frame, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNumEditTextId)),
                                        nullptr, nullptr)
                      : nullptr;
        HWND spin = frame ? create_part(&spin_, kSpinClass, WS_CHILD | WS_VISIBLE, 0, {0, 0, 1, 1}, frame,
                                        kNumEditSpinId)
                          : nullptr;
        if (!text_ || !spin) return -1;
        ::SetWindowLongPtrA(text_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        text_proc_ = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(text_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CKqNumEdit::text_field_proc)));
        closing_ = false;
        layout();
        put_Enabled(vbool(enabled_));
        show_value();
        return 0;
    }
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&) {
        layout();
        return 0;
    }
    LRESULT OnSetFocus(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
        CComControl<CKqNumEdit>::OnSetFocus(msg, wparam, lparam, handled);
        handled = TRUE;
        // The focus given to the control as a whole (by Tab or an Alt key, through its
        // host) shows the whole value selected, so that typing replaces it; a click into
        // the field goes to the field itself and places the caret there.
        if (text_) {
            ::SetFocus(text_);
            ::SendMessageA(text_, EM_SETSEL, 0, -1);
        }
        return 0;
    }
    LRESULT OnFont(UINT msg, WPARAM wparam, LPARAM lparam, BOOL&) {
        return text_ ? ::SendMessageA(text_, msg, wparam, lparam) : 0;
    }
    // Losing the focus on the way out enters nothing and fires nothing.
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
        closing_ = true;
        handled = FALSE;
        return 0;
    }
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    // ------------------------------------------------------------ IKqNumEdit
    HRESULT STDMETHODCALLTYPE get_Value(VARIANT* out) override {
        if (!out) return E_POINTER;
        *out = r8(value_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT v) override {
        double d = 0;
        HRESULT hr = number_of(v, d);
        if (FAILED(hr)) return hr;
        change_to(d, false);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ValueCopy(VARIANT* out) override { return get_Value(out); }
    HRESULT STDMETHODCALLTYPE put_ValueCopy(VARIANT v) override { return put_Value(v); }
    HRESULT STDMETHODCALLTYPE SetMinMax(VARIANT minimum, VARIANT maximum) override {
        double lo = 0, hi = 0;
        HRESULT hr = number_of(minimum, lo);
        if (SUCCEEDED(hr)) hr = number_of(maximum, hi);
        if (FAILED(hr)) return hr;
        if (lo > hi) return DISP_E_OVERFLOW;
        minimum_ = lo;
        maximum_ = hi;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Increment(VARIANT* out) override {
        if (!out) return E_POINTER;
        *out = r8(increment_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Increment(VARIANT v) override { return number_of(v, increment_); }
    HRESULT STDMETHODCALLTYPE get_Minimum(double* out) override {
        if (!out) return E_POINTER;
        *out = minimum_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Minimum(double v) override {
        if (!std::isfinite(v)) return DISP_E_OVERFLOW;
        if (v > maximum_) return DISP_E_OVERFLOW;
        minimum_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Maximum(double* out) override {
        if (!out) return E_POINTER;
        *out = maximum_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Maximum(double v) override {
        if (!std::isfinite(v)) return DISP_E_OVERFLOW;
        if (v < minimum_) return DISP_E_OVERFLOW;
        maximum_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RangeChecking(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(range_checking_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_RangeChecking(VARIANT_BOOL v) override {
        range_checking_ = v != VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Format(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(format_.data(), static_cast<UINT>(format_.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_Format(BSTR v) override {
        std::u16string_view f = v ? std::u16string_view(v, SysStringLen(v)) : std::u16string_view();
        int d = decimals_of_format(f);
        if (d < 0) return DISP_E_TYPEMISMATCH;
        format_ = f;
        decimals_ = static_cast<std::uint32_t>(d);
        show_value();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(enabled_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
        enabled_ = v != VARIANT_FALSE;
        for (HWND w : {m_hWnd, frame_.hwnd(), text_, spin_.hwnd()})
            if (w) ::EnableWindow(w, enabled_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Text(BSTR* out) override {
        if (!out) return E_POINTER;
        std::string shown = format_number(value_, static_cast<int>(decimals_));
        if (text_) {
            char buffer[512];
            int n = ::GetWindowTextA(text_, buffer, sizeof buffer);
            shown.assign(buffer, static_cast<std::size_t>(std::max(0, n)));
        }
        *out = SysAllocString(plat::utf8_to_utf16(shown).c_str());
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    // ------------------------------------------------------------ windows
    LRESULT on_part_message(int kind, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        switch (msg) {
            case WM_PAINT:
            case WM_PRINTCLIENT:
                return paint_message(hwnd, msg, wparam, [&](HDC hdc) {
                    if (kind == kNumEditSpinPart)
                        paint_spin(hwnd, hdc);
                    else
                        fill(hdc, client_of(hwnd), background());
                });
            case WM_ERASEBKGND:
                return 1;
            case WM_ENABLE:
                // The spin buttons draw their arrows grey while disabled.
                ::InvalidateRect(hwnd, nullptr, FALSE);
                return 0;
            default:
                break;
        }
        if (kind == kNumEditFramePart) {
            if (msg == WM_COMMAND && reinterpret_cast<HWND>(lparam) == text_ && text_) {
                if (HIWORD(wparam) == EN_CHANGE && !showing_) fire(kqNumEditEventTextEdit, {});
                if (HIWORD(wparam) == EN_KILLFOCUS) enter_text();
                return 0;
            }
        } else if (kind == kNumEditSpinPart) {
            switch (msg) {
                case WM_LBUTTONDOWN:
                case WM_LBUTTONDBLCLK: {
                    RECT r = client_of(hwnd);
                    pressed_ = GET_Y_LPARAM(lparam) < height_of(r) / 2 ? 1 : 2;
                    ::SetCapture(hwnd);
                    ::InvalidateRect(hwnd, nullptr, FALSE);
                    fire(DISPID_CLICK, {});
                    enter_text();
                    spin(pressed_ == 1 ? 1 : -1);
                    return 0;
                }
                case WM_LBUTTONUP:
                case WM_CAPTURECHANGED:
                    if (pressed_) {
                        pressed_ = 0;
                        if (msg == WM_LBUTTONUP) ::ReleaseCapture();
                        ::InvalidateRect(hwnd, nullptr, FALSE);
                    }
                    return 0;
                default:
                    break;
            }
        }
        return ::DefWindowProcA(hwnd, msg, wparam, lparam);
    }

private:
    static LRESULT CALLBACK text_field_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<CKqNumEdit*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        WNDPROC next = self ? self->text_proc_ : ::DefWindowProcA;
        if (!self) return ::CallWindowProcA(next, hwnd, msg, wparam, lparam);
        switch (msg) {
            case WM_GETDLGCODE: {
                // Enter and Escape enter a typed value or take it back while one waits;
                // otherwise they are the dialog's (its default button, its Cancel).
                LRESULT code = ::CallWindowProcA(next, hwnd, msg, wparam, lparam);
                const auto* key = reinterpret_cast<const MSG*>(lparam);
                if (key && key->message == WM_KEYDOWN && (key->wParam == VK_RETURN || key->wParam == VK_ESCAPE) &&
                    self->entry_waits())
                    code |= DLGC_WANTMESSAGE;
                return code;
            }
            case WM_KEYDOWN:
                if (wparam == VK_RETURN) {
                    self->enter_text();
                    return 0;
                }
                if (wparam == VK_ESCAPE) {
                    self->show_value();
                    return 0;
                }
                if (wparam == VK_UP || wparam == VK_DOWN) {
                    self->enter_text();
                    self->spin(wparam == VK_UP ? 1 : -1);
                    return 0;
                }
                break;
            case WM_CHAR:
                if (wparam == '\r' || wparam == 0x1B) return 0;
                break;
            case WM_LBUTTONDOWN: {
                LRESULT r = ::CallWindowProcA(next, hwnd, msg, wparam, lparam);
                self->fire(DISPID_CLICK, {});
                return r;
            }
            case WM_NCDESTROY:
                ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
                ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
                self->text_ = nullptr;
                return ::CallWindowProcA(next, hwnd, msg, wparam, lparam);
            default:
                break;
        }
        return ::CallWindowProcA(next, hwnd, msg, wparam, lparam);
    }

    // The text field and the spin buttons tile the frame; the frame fills the control.
    void layout() {
        if (!m_hWnd || !frame_.hwnd() || !text_ || !spin_.hwnd()) return;
        RECT all = client_of(m_hWnd);
        int w = width_of(all), h = height_of(all);
        ::MoveWindow(frame_.hwnd(), 0, 0, w, h, TRUE);
        int spin_w = std::min(w / 2, std::clamp(h * 3 / 4, 9, 17));
        ::MoveWindow(text_, 0, 0, w - spin_w, h, TRUE);
        ::MoveWindow(spin_.hwnd(), w - spin_w, 0, spin_w, h, TRUE);
    }

    void show_value() {
        if (!text_) return;
        showing_ = true;
        ::SetWindowTextA(text_, format_number(value_, static_cast<int>(decimals_)).c_str());
        showing_ = false;
    }

    bool out_of_range(double v) const { return v < minimum_ || v > maximum_; }

    // A new value from a put, a typed entry or the spin buttons. An equal value changes and
    // fires nothing; a typed entry outside the range while range checking is on is refused
    // (the event tells it, and a handler may answer an accepted value in its place).
    void change_to(double v, bool typed) {
        double previous = value_;
        bool outside = out_of_range(v);
        if (typed && range_checking_ && outside) {
            VARIANT entry = r8(v), before = r8(previous);
            fire(kqNumEditEventChange, {by_ref(entry), by_ref(before), bool_arg(true)});
            double answer = 0;
            if (SUCCEEDED(number_of(entry, answer)) && answer != v && !out_of_range(answer)) value_ = answer;
            VariantClear(&entry);
            VariantClear(&before);
            show_value();
            return;
        }
        if (v == previous) {
            show_value();
            return;
        }
        value_ = v;
        show_value();
        VARIANT now = r8(v), before = r8(previous);
        fire(kqNumEditEventChange, {by_ref(now), by_ref(before), bool_arg(outside)});
        // A handler that writes another value into the event's value makes it the value.
        double answer = 0;
        if (SUCCEEDED(number_of(now, answer)) && answer != v && value_ == v) {
            value_ = answer;
            show_value();
        }
        VariantClear(&now);
        VariantClear(&before);
    }

    // The text field shows something else than the value: a typed entry not yet entered.
    bool entry_waits() const {
        if (!text_) return false;
        char buffer[512];
        int n = ::GetWindowTextA(text_, buffer, sizeof buffer);
        return std::string(buffer, static_cast<std::size_t>(std::max(0, n))) !=
               format_number(value_, static_cast<int>(decimals_));
    }

    // The text field's entry: a number becomes the value, anything else shows the value again.
    void enter_text() {
        if (!text_ || entering_ || closing_) return;
        char buffer[512];
        int n = ::GetWindowTextA(text_, buffer, sizeof buffer);
        std::string typed(buffer, static_cast<std::size_t>(std::max(0, n)));
        if (typed == format_number(value_, static_cast<int>(decimals_))) return;
        double v = 0;
        entering_ = true;
        if (parse_entry(typed, v))
            change_to(v, true);
        else
            show_value();
        entering_ = false;
    }

    void spin(int direction) {
        double v = value_ + direction * increment_;
        if (!std::isfinite(v)) return;
        if (range_checking_) v = std::clamp(v, minimum_, std::max(minimum_, maximum_));
        change_to(v, false);
    }

    void paint_spin(HWND hwnd, HDC hdc) {
        RECT r = client_of(hwnd);
        int mid = height_of(r) / 2;
        RECT halves[2] = {{r.left, r.top, r.right, r.top + mid}, {r.left, r.top + mid, r.right, r.bottom}};
        bool on = ::IsWindowEnabled(hwnd);
        for (int i = 0; i < 2; ++i) {
            RECT b = halves[i];
            fill(hdc, b, ::GetSysColor(COLOR_BTNFACE));
            ::DrawEdge(hdc, &b, pressed_ == i + 1 ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
            RECT inner = b;
            if (pressed_ == i + 1) inner = {inner.left + 1, inner.top + 1, inner.right + 1, inner.bottom + 1};
            arrow(hdc, inner, i == 0 ? 0 : 1, ::GetSysColor(on ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        }
    }

    static VARIANT by_ref(VARIANT& v) {
        VARIANT r = typed(VT_BYREF | VT_VARIANT);
        r.pvarVal = &v;
        return r;
    }
    static VARIANT bool_arg(bool b) {
        VARIANT r = typed(VT_BOOL);
        r.boolVal = vbool(b);
        return r;
    }

    // The persisted state, in fixed-width fields.
    double value_ = 0, minimum_ = 0, maximum_ = 100, increment_ = 1;
    std::uint32_t range_checking_ = 0, decimals_ = 0, enabled_ = 1;
    std::u16string format_ = u".";
    NumEditPart frame_{this, kNumEditFramePart}, spin_{this, kNumEditSpinPart};
    HWND text_ = nullptr;
    WNDPROC text_proc_ = nullptr;
    int pressed_ = 0;  // 1 the up button, 2 the down button
    bool showing_ = false, entering_ = false, closing_ = false;
};

LRESULT NumEditPart::on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return owner_->on_part_message(kind_, hwnd, msg, wparam, lparam);
}

}  // namespace

KQ_CLASS_ENTRY(numedit_class, CLSID_KqNumEdit, CKqNumEdit)

}  // namespace kq
