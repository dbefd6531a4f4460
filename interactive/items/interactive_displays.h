// The display windows of the interactive items' views. Seven displays host a page dialog,
// from one table of page, template size, scrolling, window style, subclassing and help
// topic; the folder's display shows the plug-in's start page.
//
// A page display passes the item notifications it accepts to its page (one table of
// message, displays and action), answers the questions it keeps values for (the 2-D Main
// display's vector space, axes, move type and units; the per-axis Main display's axis,
// selection and units), relays its page's announcements through its item to the other
// views, scrolls a page that is larger than the view, and hands configuration changes to
// its page (motion_config_change.h).
//
// Threads: relays and host-site calls run on the window's own (the explorer's user-
// interface) thread; from any other thread they are refused with RPC_E_WRONG_THREAD. A
// worker reports a failure with PostFailure, which posts it to the display window; the
// window has its item broadcast WM_INTERACTIVE_CMDFAILED. A post to a window that is gone
// is dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "common/qvwnd.h"
#include "interactive_notify.h"
#include "interactive_page.h"
#include "kxhello.h"
#include "motion_config_change.h"
#include "motion_display.h"
#include "motion_folder.h"
#include "motion_page.h"

class CInteractiveMotionItem;

// The folder display's start page, an HTML resource of the plug-in.
#define IDR_HTML_INTERACTIVE 109

// Posted to a display window by PostFailure: wParam the error code.
#define WM_INTERACTIVE_POSTED_FAILURE (WM_APP + 0x157)

struct MotionDisplaySpec {
    MotionDisplayKind kind;
    std::unique_ptr<CMotionPage> (*makePage)();
    int pageWidth, pageHeight;  // the full page; 0 for a page that fills the view
    bool clipsChildren;         // WS_CLIPSIBLINGS | WS_CLIPCHILDREN besides WS_CHILD
    bool subclassesPage;        // the page paints through a flicker-free window
    const char* topic;
    int graphId;                // the graph that fills a plot page, else 0
};

// The description (MotionDisplaySpec) of display `kind`.
const MotionDisplaySpec& MotionDisplaySpecOf(MotionDisplayKind kind);

class CMotionPageDisplay : public CMotionPageHost<CMotionPage>, public CInteractivePageSite {
public:
    CMotionPageDisplay(CkxItemUI* item, MotionDisplayKind kind);
    ~CMotionPageDisplay() override;

    HRESULT CreateWindowAndPage(HWND parent) override;
    void OnConfigChange(const GUID& object, uint32_t count, const uint32_t* properties) override;

    // Relays for the page (each refused off the window's thread).
    HRESULT SetVectorAxes(int32_t xAxis, int32_t yAxis) override;
    HRESULT SetVelocityUnits(int32_t units) override;
    HRESULT SetMoveType(int32_t type) override;
    HRESULT SetVectorSpace(int32_t resource) override;
    HRESULT SelectAxis(int32_t axis) override;
    // `multiple` 0: the first element is the axis; otherwise bit n of the bitmap is set for
    // each n-th element (1 to `count`) that is 1. At most 31 axes are kept in the bitmap.
    HRESULT SetSelection(int32_t multiple, const int32_t* selection, int32_t count) override;
    HRESULT AnnounceLoopMode(int32_t mode) override;
    HRESULT AnnounceMoveParams(InteractiveMoveParams* params) override;
    HRESULT AnnounceSCurve(double* time) override;
    HRESULT ClearPlots() override;
    HRESULT ReportFailure(int32_t code) override;
    HRESULT QueryResource(InteractiveResourceQuery* query) override;
    HRESULT QueryMoveParams(InteractiveMoveParams* params, double* time) override;
    HRESULT QueryAxis(int32_t* axis) override;
    HRESULT QueryVelocityUnits(int32_t* units) override;

    // From any thread: posts `code` to `display`'s window; false (dropped) when the window
    // is gone.
    static bool PostFailure(HWND display, int32_t code);

    MotionDisplayKind Kind() const { return m_spec.kind; }
    // Page displays of the plug-in now alive.
    static std::size_t LiveCount();
    CMotionPage* Page() const { return m_pageObject.get(); }

    // The values kept for the questions.
    int32_t m_vectorSpace = 0x11, m_xAxis = 1, m_yAxis = 2, m_moveType = 0, m_velocityUnits = 1;
    int32_t m_axis = 1, m_multiAxis = 0, m_axisMap = 0, m_axisCount = 0;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    // The separators' places, in the display's client coordinates.
    void PageMade() override;
    const char* Topic() const override { return m_spec.topic; }

private:
    CInteractiveMotionItem* MotionItem() const;
    // The item notification `msg`, when this display accepts it; true when it did.
    bool PassNotification(UINT msg, WPARAM wparam, LPARAM lparam);
    void OnSize();
    void FillView();
    // Whether `object` hangs below this display's board.
    bool OfOwnBoard(const IkxsObjectPtr& object) const;

    const MotionDisplaySpec& m_spec;
    struct Separator {
        int left = 0, top = 0, height = 0;
        bool found = false;
    } m_separators[2];
};

// The two-axis displays, whose pages follow the 2-D Main page's vector space and axes.
class C2DInteractiveDisplay : public CMotionPageDisplay {
public:
    using CMotionPageDisplay::CMotionPageDisplay;
};

#define MOTION_DISPLAY_CLASS(name, base, kind)                            \
    class name : public base {                                            \
    public:                                                               \
        explicit name(CkxItemUI* item) : base(item, MotionDisplayKind::kind) {} \
    };
MOTION_DISPLAY_CLASS(C2DInteractiveMainDisplay, C2DInteractiveDisplay, Main2D)
MOTION_DISPLAY_CLASS(C2DStatusDisplay, C2DInteractiveDisplay, Advanced2D)
MOTION_DISPLAY_CLASS(C2DPositionPlotDisplay, C2DInteractiveDisplay, PositionPlot)
MOTION_DISPLAY_CLASS(CMiscPlotsDisplay, C2DInteractiveDisplay, MiscPlots)
MOTION_DISPLAY_CLASS(CPerAxisInteractiveDisplay, CMotionPageDisplay, AxisMain)
MOTION_DISPLAY_CLASS(CPerAxisInteractiveAdvDisplay, CMotionPageDisplay, AxisAdvanced)
MOTION_DISPLAY_CLASS(CPerAxisPlotsDisplay, CMotionPageDisplay, AxisPlots)
#undef MOTION_DISPLAY_CLASS

// The "Interactive" folder's display: HTML resource 109 of the plug-in in a CkxuHelloWnd,
// when start pages are enabled; otherwise only its background.
class CMainInteractiveDisplay : public CMotionFolderDisplay {
public:
    explicit CMainInteractiveDisplay(CkxItemUI* item)
        : CMotionFolderDisplay(item, "QVMCInteractive.kxx", IDR_HTML_INTERACTIVE) {}
};
