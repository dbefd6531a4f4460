// The display windows' common parts in both motion plug-ins.
//
// CMotionDisplay is the window side: a window that learns of configuration changes through
// its observer (CMotionKexObserver) and makes its window and page in one step. CMainDisplay
// is the side the framework's view talks to (CkxDisplay): the owning item, its configuration
// service, the board the page was made for, and help through the explorer's host site.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "com/com.h"
#include "comctl/winctrl.h"
#include "common/qvwnd.h"
#include "kxdisplay.h"
#include "kxswrap.h"
#include "mfc/afxwin.h"

class CMotionKexObserver;
class CMotionItemUI;

class CMotionDisplay : public CWnd {
public:
    CMotionDisplay() = default;
    ~CMotionDisplay() override;

    // A committed change of configuration object `object`: `count` property identifiers at
    // `properties`.
    virtual void OnConfigChange(const GUID& object, uint32_t count, const uint32_t* properties) = 0;
    // Makes the display's window as a child of `parent`, and its page.
    virtual HRESULT CreateWindowAndPage(HWND parent) = 0;

    CMotionKexObserver* GetObserver() const { return m_observer; }

protected:
    // Makes the observer, registers it and makes this display its target. The creation's
    // failure (E_OUTOFMEMORY) is answered; a host object that cannot be had is not one.
    HRESULT StartObserver();
    // Unregisters and lets the observer go; nothing reaches this display afterwards.
    void StopObserver();

private:
    CMotionKexObserver* m_observer = nullptr;  // one reference
};

// Paints the window's client area in the system's button-face colour (a display's WM_PAINT).
void PaintButtonFace(HWND window);

// Scrolls a page that is larger than its display window: scroll bars with ranges 0 to the
// page's width and height and pages of the visible size + 1, lines of 10 pixels, positions
// of 0 or less taken as 1, and the far end of the page within reach; a view at least as
// large as the page shows it whole at 0, 0.
class CPageScroller {
public:
    // After WM_SIZE of `display`: decides the bars for a page `width` wide and `height`
    // (of the visible height) high, each bar taking its room from the other direction, then
    // has `layout` (when given) lay the page out for the visible width, but at least `width`
    // (a narrower view scrolls over the page as laid out), and the visible height; last the
    // page is moved to its scrolled place.
    void OnSize(HWND display, HWND page, int width, const std::function<int(int visibleHeight)>& height,
                const std::function<void(int w, int h)>& layout);
    // WM_HSCROLL (SB_HORZ) or WM_VSCROLL (SB_VERT) of `display`, with the page size of the
    // last OnSize.
    void OnScroll(HWND display, HWND page, int bar, UINT code, int position);

private:
    void PlacePage(HWND display, HWND page);

    bool m_inLayout = false;
    int m_width = 0, m_height = 0;
    int m_visibleWidth = 0, m_visibleHeight = 0;
    int m_hPos = 0, m_vPos = 0, m_hOffset = 0, m_vOffset = 0;
};

class CMainDisplay : public CkxDisplay {
public:
    // Keeps the item (no reference) and its configuration service, and works out the help
    // file: "Help/qvmotion.chm" under the parent of the plug-in's directory.
    explicit CMainDisplay(CkxItemUI* item);

    // The display's topic for its item; 0, and nothing shown, while the topic is empty.
    HRESULT ShowHelp() override;
    // The help file joined with `topic` (a page's context-help topic, "::/..."), for the item.
    HRESULT ShowHelpTopic(const char* topic);
    // `text` (UTF-8) in the explorer's status bar, for the item.
    HRESULT ShowStatusText(const char* text);

    const std::string& GetHelpTopic() const { return m_helpTopic; }
    const std::string& GetHelpFile() const { return m_helpFile; }
    uint32_t GetBoard() const { return m_board; }
    uint32_t GetBoardType() const { return m_boardType; }

protected:
    // The help topic once the window is made: the help file followed by `topic`.
    void SetTopic(const char* topic);
    // The configuration object of `id` through the item's configuration service.
    IkxsObjectPtr ObjectOf(const GUID& id) const;

    const IkxsConfigurationPtr* m_configuration = nullptr;  // the item's
    std::string m_helpTopic;
    std::string m_helpFile;
    CWnd* m_page = nullptr;
    uint32_t m_board = 0;
    uint32_t m_boardType = 2989;  // unknown until the page is made
};

// What the page displays of both plug-ins share: the window and its page of type `Page`
// made in one step (an empty window when the page cannot be made), the observer and the help
// topic, scrolling, painting through the flicker-free window, and the end of the display
// with its window. A display makes its window and page in CreateWindowAndPage (MakePage).
template <class Page>
class CMotionPageHost : public CMotionDisplay, public CMainDisplay {
public:
    explicit CMotionPageHost(CkxItemUI* item) : CMainDisplay(item) {}

    // CkxDisplay: the window and its page, then what the display records of its page
    // (PageMade), the observer when the display observes, and the help topic. A failure is
    // answered, never thrown.
    HRESULT CreateDisplayWindow(HWND parent, HWND* window) override {
        if (!window) return E_POINTER;
        *window = nullptr;
        HRESULT hr = CreateWindowAndPage(parent);
        if (FAILED(hr)) return hr;
        *window = m_hWnd;
        PageMade();
        if (Observes()) {
            hr = StartObserver();
            if (FAILED(hr)) return hr;  // the view destroys the window, and the display with it
        }
        SetTopic(Topic());
        return S_OK;
    }

protected:
    virtual void PageMade() {}
    virtual bool Observes() const { return true; }
    virtual const char* Topic() const = 0;

    // Whether the caller runs on the window's own thread, the explorer's user-interface
    // thread: the host site is called from there only.
    bool OnOwnThread() const {
        return m_hWnd && ::IsWindow(m_hWnd) && GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId();
    }
    // Makes `page`'s window from its template as a child of this display, painted through the
    // flicker-free window when `subclass`; false, with the page let go, when there is no page
    // or its window cannot be made: the display stays empty.
    bool MakePage(std::unique_ptr<Page> page, bool subclass) {
        m_pageObject = std::move(page);
        Page* made = m_pageObject.get();
        if (!made) return false;
        if (!made->Create(made->m_nIDHelp, this)) {
            m_pageObject.reset();
            return false;
        }
        m_page = made;
        if (subclass) m_flickerFree.SubclassWindow(made->m_hWnd);
        return true;
    }
    // WM_HSCROLL or WM_VSCROLL: the page moves to the bar's new position.
    void ScrollPage(UINT msg, WPARAM wparam) {
        if (m_page && m_page->m_hWnd)
            m_scroller.OnScroll(m_hWnd, m_page->m_hWnd, msg == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(wparam),
                                static_cast<short>(HIWORD(wparam)));
    }
    // The window has gone: the observer is let go before the page and the display.
    void PostNcDestroy() override {
        StopObserver();
        m_page = nullptr;
        m_pageObject.reset();
        delete this;
    }

    std::unique_ptr<Page> m_pageObject;
    CqvFlickerFreeWnd m_flickerFree;
    CPageScroller m_scroller;
};
