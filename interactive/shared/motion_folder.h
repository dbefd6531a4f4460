// What the folder items of both motion plug-ins ("Interactive", "Calibration") share: how a
// folder finds its board, and the display of its single view, an HTML start page of the
// plug-in.
#pragma once

#include <cstdint>

#include "common/qvwnd.h"
#include "explorer/kxs.h"
#include "kxhello.h"
#include "motion_display.h"

// A folder's board, read once the framework's Attach answered `attached`: the device the
// folder's configuration object hangs under (the first of its parents) carries the board
// number and the board type code. A failed Attach, or a parent list that cannot be read,
// leaves board 0 and BOARD_TYPE_UNKNOWN; a folder without parents keeps `board` and
// `boardType` as they are. Answers `attached`, or the failure of reading the parents.
HRESULT ReadMotionFolderBoard(IkxsObject* object, HRESULT attached, uint32_t* board, uint32_t* boardType);

// A folder's display: the plug-in's HTML resource `page` in a CkxuHelloWnd that fills the
// window, when start pages are enabled; otherwise only its background.
class CMotionFolderDisplay : public CWnd, public CMainDisplay {
public:
    CMotionFolderDisplay(CkxItemUI* item, const char* moduleName, uint32_t page)
        : CMainDisplay(item), m_moduleName(moduleName), m_pageResource(page) {}
    HRESULT CreateDisplayWindow(HWND parent, HWND* window) override;
    CkxuHelloWnd* HelloWindow() const { return m_hello; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void PostNcDestroy() override { delete this; }

private:
    const char* m_moduleName;
    uint32_t m_pageResource;
    CkxuHelloWnd* m_hello = nullptr;  // deletes itself with its window
    CqvFlickerFreeWnd m_flickerFree;
};
