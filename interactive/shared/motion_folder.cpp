/*
 * Reads a folder's board from its first parent and builds the folder's display window, which can
 * host an HTML start page. ReadMotionFolderBoard sizes the parent list with one GetReferenceArray
 * call, fills it with a second, then releases every returned parent. The display window paints
 * itself in the button-face colour and resizes the start page to fill it on each WM_SIZE.
 */
#include "motion_folder.h"

#include <new>
#include <vector>

#include "drev_binding.h"
#include "motion_display.h"

HRESULT ReadMotionFolderBoard(IkxsObject* object, HRESULT attached, uint32_t* board, uint32_t* boardType) {
    if (FAILED(attached) || !object) {
        if (FAILED(attached)) {
            *board = 0;
            *boardType = BOARD_TYPE_UNKNOWN;
        }
        return attached;
    }
    uint32_t count = 0;
    // A failed size query is treated like an empty parent list, leaving board and type untouched.
    if (FAILED(object->GetReferenceArray(KXS_PROP_PARENTS, 0, nullptr, &count))) count = 0;
    if (count == 0) return attached;
    std::vector<IkxsObject*> parents(count, nullptr);
    uint32_t read = 0;
    const HRESULT hr = object->GetReferenceArray(KXS_PROP_PARENTS, count, parents.data(), &read);
    if (SUCCEEDED(hr) && read > 0 && parents[0]) {
        uint32_t value = 0;
        if (SUCCEEDED(parents[0]->GetU32(KXS_PROP_DEVICE_BOARD, &value))) *board = value;
        if (SUCCEEDED(parents[0]->GetU32(KXS_PROP_TYPE_CODE, &value))) *boardType = value;
    }
    // Every non-null entry is released whether or not the read succeeded.
    for (IkxsObject* parent : parents)
        if (parent) parent->Release();
    if (FAILED(hr)) {
        *board = 0;
        *boardType = BOARD_TYPE_UNKNOWN;
    }
    return hr;
}

HRESULT CMotionFolderDisplay::CreateDisplayWindow(HWND parent, HWND* window) {
    if (!window) return E_POINTER;
    *window = nullptr;
    if (!CreateEx(0, nullptr, "", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 100, 100, parent, nullptr))
        return E_FAIL;
    *window = m_hWnd;
    // Start-page failures still return S_OK: the display keeps its empty window with the painted
    // background.
    if (!IsHtmlHelpAvailable()) return S_OK;
    auto* hello = new (std::nothrow) CkxuHelloWnd();
    if (!hello) return S_OK;
    if (!hello->Create(this)) {
        delete hello;
        return S_OK;
    }
    m_hello = hello;
    hello->ShowModuleResource(m_moduleName, m_pageResource);
    hello->ShowWindow(SW_SHOW);
    m_flickerFree.SubclassWindow(hello->m_hWnd);
    return S_OK;
}

LRESULT CMotionFolderDisplay::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_SIZE: {
            // The default handling runs first, and the start page is then stretched over the new
            // client area.
            const LRESULT r = CWnd::WindowProc(msg, wparam, lparam);
            if (m_hello && m_hello->m_hWnd) {
                RECT c{};
                ::GetClientRect(m_hWnd, &c);
                m_hello->MoveWindow(0, 0, c.right, c.bottom);
            }
            return r;
        }
        case WM_PAINT: PaintButtonFace(m_hWnd); return 0;
        // Skipping the erase avoids flicker; WM_PAINT fills the whole client area instead.
        case WM_ERASEBKGND: return 1;
        // The hello window is gone by now, so the pointer is dropped before the default handling.
        case WM_NCDESTROY: m_hello = nullptr; break;
        default: break;
    }
    return CWnd::WindowProc(msg, wparam, lparam);
}
