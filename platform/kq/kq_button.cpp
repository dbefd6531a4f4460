// The KQ button, used as a status light: a round lamp, lit when its value is on.
#include <algorithm>

#include "kq/kq_common.h"

namespace kq {
namespace {

constexpr COLORREF kLightOn = RGB(0, 230, 0);
constexpr COLORREF kLightOnGleam = RGB(190, 255, 190);
constexpr COLORREF kLightOff = RGB(0, 80, 0);
constexpr COLORREF kLightDisabled = RGB(160, 160, 160);

class CKqButton;

class ButtonPart final : public WindowPart {
public:
    explicit ButtonPart(CKqButton* owner) : owner_(owner) {}
    LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

private:
    CKqButton* owner_;
};

class CKqButton : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CKqButton, &CLSID_KqButton>,
                  public IDispatchImpl<IKqButton, &IID_IKqButton, &LIBID_KqControls>,
                  public IKqWindowed {
public:
    DECLARE_REGISTRY_RESOURCEID(103)
    DECLARE_NOT_AGGREGATABLE(CKqButton)

    BEGIN_COM_MAP(CKqButton)
    COM_INTERFACE_ENTRY(IKqButton)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IKqWindowed)
    END_COM_MAP()

    void FinalRelease() {
        if (window_.hwnd()) DestroyWindow(window_.hwnd());
    }

    HRESULT STDMETHODCALLTYPE get_Value(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(on_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT_BOOL v) override {
        bool on = v != VARIANT_FALSE;
        if (on != on_ && window_.hwnd()) InvalidateRect(window_.hwnd(), nullptr, FALSE);
        on_ = on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(enabled_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
        enabled_ = v != VARIANT_FALSE;
        if (window_.hwnd()) {
            EnableWindow(window_.hwnd(), enabled_);
            InvalidateRect(window_.hwnd(), nullptr, FALSE);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateControlWindow(HWND parent, const RECT* rect, UINT id, HWND* out) override {
        if (!rect || !out) return E_POINTER;
        *out = nullptr;
        if (window_.hwnd()) {
            SetWindowPos(window_.hwnd(), nullptr, rect->left, rect->top, width_of(*rect), height_of(*rect),
                         SWP_NOZORDER | SWP_NOACTIVATE);
            *out = window_.hwnd();
            return S_OK;
        }
        if (!IsWindow(parent)) return E_INVALIDARG;
        HWND w = create_part(&window_, kButtonClass, WS_CHILD | WS_VISIBLE, 0, *rect, parent, id);
        if (!w) return E_FAIL;
        put_Enabled(vbool(enabled_));
        *out = w;
        return S_OK;
    }

    LRESULT on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        switch (msg) {
            case WM_PAINT:
            case WM_PRINTCLIENT:
                return paint_message(hwnd, msg, wparam, [&](HDC hdc) { paint(hwnd, hdc); });
            case WM_ERASEBKGND:
                return 1;
            default:
                return DefWindowProcA(hwnd, msg, wparam, lparam);
        }
    }

private:
    // A lamp centred in the window with a dark rim; lit, it shows a gleam at its upper left.
    void paint(HWND hwnd, HDC hdc) {
        RECT r = client_of(hwnd);
        fill(hdc, r, GetSysColor(COLOR_BTNFACE));
        int d = std::max(4, std::min(width_of(r), height_of(r)) - 4);
        int x = (width_of(r) - d) / 2, y = (height_of(r) - d) / 2;
        bool enabled = IsWindowEnabled(hwnd) != FALSE;
        COLORREF lamp = !enabled ? kLightDisabled : on_ ? kLightOn : kLightOff;
        HPEN rim = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HBRUSH face = CreateSolidBrush(lamp);
        HGDIOBJ old_pen = SelectObject(hdc, rim);
        HGDIOBJ old_brush = SelectObject(hdc, face);
        Ellipse(hdc, x, y, x + d, y + d);
        if (enabled && on_ && d >= 8) {
            HBRUSH gleam = CreateSolidBrush(kLightOnGleam);
            SelectObject(hdc, GetStockObject(NULL_PEN));
            SelectObject(hdc, gleam);
            int g = d / 3;
            Ellipse(hdc, x + d / 5, y + d / 5, x + d / 5 + g, y + d / 5 + g);
            SelectObject(hdc, face);
            DeleteObject(gleam);
        }
        SelectObject(hdc, old_pen);
        SelectObject(hdc, old_brush);
        DeleteObject(rim);
        DeleteObject(face);
    }

    bool on_ = false, enabled_ = true;
    ButtonPart window_{this};
};

LRESULT ButtonPart::on_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return owner_->on_message(hwnd, msg, wparam, lparam);
}

}  // namespace

KQ_CLASS_ENTRY(button_class, CLSID_KqButton, CKqButton)

}  // namespace kq
