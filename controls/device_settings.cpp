// The device settings control's list of a board's resource counts.
#include "device_settings.h"

#include <string>

#include "comctl/commctrl.h"
#include "settings/binding.h"
#include "win32/menus.h"

namespace qvmic {

// Count answers from the counts_ cached by the last FillList and never asks the store itself; the
// getters pass indexes in kDeviceRows order (axes 0, DIO 1, ADC 2, encoders 3, DAC 4, stepper 5).
HRESULT CDeviceSettings::Count(std::size_t row, LONG* out) const {
    if (!out) return E_POINTER;
    if (unread_) {
        report_error(this->row().coclass, qvmcinit::unread_text(board_, unread_));
        return E_FAIL;
    }
    *out = static_cast<LONG>(counts_[row]);
    return S_OK;
}

HRESULT CDeviceSettings::get_BoardID(LONG* out) {
    if (!out) return E_POINTER;
    *out = board_;
    return S_OK;
}

HRESULT CDeviceSettings::put_BoardID(LONG board) {
    // Only an upper bound is checked here.
    if (board > kLastBoard) {
        report_error(row().coclass,
                     "Board " + std::to_string(board) + " is above " + std::to_string(kLastBoard) + ".");
        return E_FAIL;
    }
    board_ = board;
    // Before the window exists only board_ changes.
    if (list_) {
        ::SendMessageA(list_, LVM_DELETEALLITEMS, 0, 0);
        // On an unreadable store the new board is kept and its rows show no number, yet the put
        // fails.
        if (FillList(false) != 0) {
            report_error(row().coclass, qvmcinit::unread_text(board_, unread_));
            return E_FAIL;
        }
    }
    return S_OK;
}

LRESULT CDeviceSettings::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    list_ = GetDlgItem(kDeviceList);
    images_ = ImageList_Create(16, 16, ILC_MASK, static_cast<int>(kDeviceRowCount), 16);
    HMODULE module = ::GetModuleHandleA(kModuleFileName);
    // Icons are added in kDeviceRows order, matching item.iImage = i; the image list copies each
    // icon, so it can be destroyed at once.
    for (const DeviceRow& r : kDeviceRows)
        if (HICON icon = static_cast<HICON>(::LoadImageA(module, MAKEINTRESOURCEA(r.icon), IMAGE_ICON, 16, 16, 0))) {
            ImageList_AddIcon(images_, icon);
            ::DestroyIcon(icon);
        }
    // Each new window starts on board 1, whatever board_ held before.
    board_ = 1;
    FillList(true);
    if (list_) {
        const LONG_PTR style = ::GetWindowLongPtrA(list_, GWL_STYLE);
        // The clip styles are set before the list is subclassed for buffered painting.
        if ((style & (WS_CLIPSIBLINGS | WS_CLIPCHILDREN)) != (WS_CLIPSIBLINGS | WS_CLIPCHILDREN))
            ::SetWindowLongPtrA(list_, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        list_buffer_.SubclassWindow(list_);
        list_buffer_.SetBackgroundSysColor(COLOR_WINDOW);
        // Child 0 of a report list view is its header, which gets its own buffer.
        if (HWND header = ::GetDlgItem(list_, 0)) header_buffer_.SubclassWindow(header);
    }
    return TRUE;
}

std::int32_t CDeviceSettings::FillList(bool with_columns) {
    // Clearing unread_ lets every fill ask the store again.
    unread_ = 0;
    if (!list_) return 0;
    if (with_columns) {
        RECT r{};
        ::GetWindowRect(list_, &r);
        const int width = r.right - r.left;
        ::SendMessageA(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_));
        // The two columns take 50% and 48% of the list's width: a 300-pixel list gets 150 and 144.
        const double shares[] = {0.5, 0.48};
        for (int c = 0; c < 2; ++c) {
            std::string heading;
            load_module_string(kDeviceColumnTexts + static_cast<UINT>(c), heading);
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            column.pszText = heading.data();
            column.cx = static_cast<int>(width * shares[c]);
            column.iSubItem = c;
            ::SendMessageA(list_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
        }
    }
    // Every count is read before any is shown. Once the store cannot be read it is not asked
    // again (each ask would wait out another program's lock), and no row shows a number.
    for (std::size_t i = 0; i < kDeviceRowCount; ++i) {
        counts_[i] = 0;
        // A status that is not 0 but not unreadable zeroes only that row's count, and later rows
        // are still read.
        const std::int32_t s = unread_ ? unread_ : qvmcinit::get_u32(board_, 0, kDeviceRows[i].attribute, &counts_[i]);
        if (s != 0) counts_[i] = 0;
        if (qvmcinit::unreadable(s)) unread_ = s;
    }
    for (std::size_t i = 0; i < kDeviceRowCount; ++i) {
        std::string text;
        load_module_string(kDeviceRowTexts + static_cast<UINT>(i), text);
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = static_cast<int>(i);
        item.pszText = text.data();
        item.iImage = static_cast<int>(i);
        const LRESULT index = ::SendMessageA(list_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        // A row that could not be inserted gets no count text.
        if (index < 0) continue;
        // Any unreadable status blanks every row, even rows read before it.
        std::string count = unread_ ? std::string() : std::to_string(counts_[i]);
        LVITEMA sub{};
        sub.iSubItem = 1;
        sub.pszText = count.data();
        ::SendMessageA(list_, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&sub));
    }
    return unread_;
}

LRESULT CDeviceSettings::OnSize(UINT, WPARAM, LPARAM lparam, BOOL&) {
    // The list fills the client area; WM_SIZE's low and high words carry its width and height.
    if (list_) ::MoveWindow(list_, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
    return 0;
}

LRESULT CDeviceSettings::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // Leaving handled FALSE lets the chained base map see WM_DESTROY too.
    handled = FALSE;
    // The exchange nulls images_, so a later destroy cannot free the list twice.
    if (images_) ImageList_Destroy(std::exchange(images_, nullptr));
    list_ = nullptr;
    qvmcinit::release();
    return 0;
}

}  // namespace qvmic
