// The KQ button, used as a status light: a round lamp, lit when its value is on.
#include <algorithm>

#include "kq/kq_common.h"
#include "kq/kq_control.h"

namespace kq {
namespace {

// Lamp colours: lit, the gleam on a lit lamp, unlit, and disabled. In paint a disabled lamp takes
// the grey whatever its value.
constexpr COLORREF kLightOn = RGB(0, 230, 0);
constexpr COLORREF kLightOnGleam = RGB(190, 255, 190);
constexpr COLORREF kLightOff = RGB(0, 80, 0);
constexpr COLORREF kLightDisabled = RGB(160, 160, 160);

class CKqButton : public KqControl<CKqButton, IKqButton, &IID_IKqButton, &CLSID_KqButton, &GUID_NULL> {
public:
    DECLARE_REGISTRY_RESOURCEID(103)
    DECLARE_WND_CLASS("KqButton")

    // Persisted after the version word: the extent, the value and the enabled state.
    BEGIN_PROP_MAP(CKqButton)
    PROP_DATA_ENTRY("_cx", m_sizeExtent.cx, VT_UI4)
    PROP_DATA_ENTRY("_cy", m_sizeExtent.cy, VT_UI4)
    PROP_DATA_ENTRY("Value", on_, VT_UI4)
    PROP_DATA_ENTRY("Enabled", enabled_, VT_UI4)
    END_PROP_MAP()

    BEGIN_CONNECTION_POINT_MAP(CKqButton)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CKqButton)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    CHAIN_MSG_MAP(CComControl<CKqButton>)
    END_MSG_MAP()

    CKqButton() { m_sizeExtent = {423, 423}; }  // 16 by 16 pixels

    // Loaded data is a valid state when both flags are 0 or 1.
    bool loaded_valid() const { return on_ <= 1 && enabled_ <= 1; }
    // After loading, the enabled flag is passed through put_Enabled, so a window that already
    // exists is enabled or disabled and repainted to match the loaded state.
    HRESULT after_load() { return put_Enabled(vbool(enabled_ != 0)); }

    HRESULT OnDraw(ATL_DRAWINFO& di) override {
        RECT r{di.prcBounds->left, di.prcBounds->top, di.prcBounds->right, di.prcBounds->bottom};
        paint(di.hdcDraw, r);
        return S_OK;
    }
    // A load or put_Enabled can set the flag while no window exists, so the new window takes the
    // stored state here.
    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        ::EnableWindow(m_hWnd, enabled_ != 0);
        return 0;
    }
    // Returning 1 reports the background as erased, so nothing is cleared before painting. paint
    // fills the whole rectangle itself.
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }

    HRESULT STDMETHODCALLTYPE get_Value(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(on_ != 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Value(VARIANT_BOOL v) override {
        // Any VARIANT_BOOL other than VARIANT_FALSE counts as on, so on_ stays 0 or 1 as
        // loaded_valid expects. The window is invalidated only when the value actually changes.
        std::uint32_t on = v != VARIANT_FALSE;
        if (on != on_ && m_hWnd) ::InvalidateRect(m_hWnd, nullptr, FALSE);
        on_ = on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
        if (!out) return E_POINTER;
        *out = vbool(enabled_ != 0);
        return S_OK;
    }
    // Unlike put_Value, this repaints even when the state is unchanged, because the lamp colour
    // depends on the enabled state.
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
        enabled_ = v != VARIANT_FALSE;
        if (m_hWnd) {
            ::EnableWindow(m_hWnd, enabled_ != 0);
            ::InvalidateRect(m_hWnd, nullptr, FALSE);
        }
        return S_OK;
    }

private:
    // A lamp centred in the window with a dark rim; lit, it shows a gleam at its upper left.
    void paint(HDC hdc, const RECT& r) {
        fill(hdc, r, background());
        // The diameter is the shorter side less 4 pixels, but at least 4. For a 16 by 16 window, d
        // = 12 and the lamp starts (16 - 12) / 2 = 2 pixels in on each axis.
        int d = std::max(4, std::min(width_of(r), height_of(r)) - 4);
        int x = r.left + (width_of(r) - d) / 2, y = r.top + (height_of(r) - d) / 2;
        bool enabled = enabled_ != 0;
        // The disabled state is checked first, so a disabled lamp is grey even when it is on.
        COLORREF lamp = !enabled ? kLightDisabled : on_ ? kLightOn : kLightOff;
        HPEN rim = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HBRUSH face = CreateSolidBrush(lamp);
        HGDIOBJ old_pen = SelectObject(hdc, rim);
        HGDIOBJ old_brush = SelectObject(hdc, face);
        Ellipse(hdc, x, y, x + d, y + d);
        // The gleam appears only on an enabled, lit lamp at least 8 pixels across. With d = 12 it
        // is a circle of d / 3 = 4 pixels, starting d / 5 = 2 pixels in from the lamp's top-left
        // corner.
        if (enabled && on_ && d >= 8) {
            HBRUSH gleam = CreateSolidBrush(kLightOnGleam);
            // The null pen draws the gleam without a rim. The face brush is selected back before
            // the gleam brush is deleted, so the deleted brush is never still selected in the DC.
            SelectObject(hdc, GetStockObject(NULL_PEN));
            SelectObject(hdc, gleam);
            int g = d / 3;
            Ellipse(hdc, x + d / 5, y + d / 5, x + d / 5 + g, y + d / 5 + g);
            SelectObject(hdc, face);
            DeleteObject(gleam);
        }
        // The original pen and brush are restored before the created ones are deleted.
        SelectObject(hdc, old_pen);
        SelectObject(hdc, old_brush);
        DeleteObject(rim);
        DeleteObject(face);
    }

    // The flags are 32-bit values to match the VT_UI4 property entries. The lamp starts off and
    // enabled.
    std::uint32_t on_ = 0, enabled_ = 1;
};

}  // namespace

KQ_CLASS_ENTRY(button_class, CLSID_KqButton, CKqButton)

}  // namespace kq
