// The device settings control: a read-only summary of a board, a two-column report list
// of its resource kinds with the stored number of each, sorted by the kind's text. Of the
// frame it keeps the composite-control window, the BoardID rule and the release of the
// store when the window goes; it has no selector, commit, events or context help.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/qvwnd.h"
#include "settings_frame.h"

namespace qvmic {

inline constexpr int kDeviceList = 237;
// String ids of the row texts ("Axes" first) and of the two column headings.
inline constexpr UINT kDeviceRowTexts = 1130;
inline constexpr UINT kDeviceColumnTexts = 1136;

// A row: its icon and the board attribute (of resource 0) it counts. Rows are inserted in
// this order; the list shows them sorted by text.
struct DeviceRow {
    UINT icon;
    std::uint32_t attribute;
};
inline constexpr DeviceRow kDeviceRows[] = {
    {218, SETTING_NUM_AXES},     {217, SETTING_NUM_IO_LINES}, {221, SETTING_NUM_ADCS},
    {220, SETTING_NUM_ENCODERS}, {234, SETTING_NUM_DACS},     {235, SETTING_NUM_STEPPER_OUTPUTS},
};
inline constexpr std::size_t kDeviceRowCount = std::size(kDeviceRows);

class CDeviceSettings : public SettingsControl<CDeviceSettings, kDeviceSettingsRow, IDeviceSettings> {
public:
    BEGIN_MSG_MAP(CDeviceSettings)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(CComCompositeControl<CDeviceSettings>)
    END_MSG_MAP()

    HRESULT STDMETHODCALLTYPE get_NumberOfAxes(LONG* out) override { return Count(0, out); }
    HRESULT STDMETHODCALLTYPE get_NumberOfDIO(LONG* out) override { return Count(1, out); }
    HRESULT STDMETHODCALLTYPE get_NumberOfADC(LONG* out) override { return Count(2, out); }
    HRESULT STDMETHODCALLTYPE get_NumberOfDAC(LONG* out) override { return Count(4, out); }
    HRESULT STDMETHODCALLTYPE get_NumberOfEncoders(LONG* out) override { return Count(3, out); }
    HRESULT STDMETHODCALLTYPE get_NumberOfStepperChannels(LONG* out) override { return Count(5, out); }
    HRESULT STDMETHODCALLTYPE get_BoardID(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_BoardID(LONG board) override;

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);

private:
    HRESULT Count(std::size_t row, LONG* out) const;
    // The rows of the board's counts, and first the columns and the image list. 0, or the
    // status that kept the counts from being read: their rows then show no number.
    std::int32_t FillList(bool with_columns);

    HWND list_ = nullptr;
    HIMAGELIST images_ = nullptr;
    LONG board_ = 1;
    std::array<std::uint32_t, kDeviceRowCount> counts_{};
    std::int32_t unread_ = 0;  // the status that kept the counts from being read
    CqvFlickerFreeWnd list_buffer_;
    CqvFlickerFreeWnd header_buffer_;
};

}  // namespace qvmic
