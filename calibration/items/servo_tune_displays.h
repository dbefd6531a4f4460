// The Servo Tune item's six tabs and their display windows, as two tables: the views (title,
// view GUID, display) in tab order, and the displays (page, page size, flicker-free
// subclassing, background, observer, board type, hand-over order, help topic and stretch
// layout). A display creates and owns its page, scrolls it when the view is smaller, lays
// out its graphs and separator lines when the view is wider, passes the item's notifications
// it accepts to the page (one table of message, displays and page operation), carries the
// page's requests to the item, and hands configuration changes to the page (one table of
// display, class and properties).
//
// Threads: everything runs on the window's own (the explorer's user-interface) thread. Off
// that thread ReportFailure, AnnounceStepResponse (its samples copied) and AnnounceGains are
// posted to the display window, which has its item broadcast them on its own thread; a post
// to a window that is gone is dropped. Every other operation is refused there with
// RPC_E_WRONG_THREAD.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/qvwnd.h"
#include "explorer/kx.h"
#include "math/servo_tune_layout.h"
#include "motion_display.h"
#include "pages/servo_tune_page.h"
#include "servo_tune_notify.h"

class CServoTuneItem;

// ---------------------------------------------------------------------------------------
// Views

struct ServoTuneViewRow {
    int32_t title;  // string identifier
    GUID viewId;
    ServoTuneDisplayKind display;
};

// The tabs in their order.
inline constexpr ServoTuneViewRow kServoTuneViews[] = {
    {7, {0x5453EB6C, 0x881D, 0x45B3, {0xB9, 0x10, 0x2F, 0x85, 0x08, 0x7A, 0xA3, 0x6D}}, ServoTuneDisplayKind::AutoTune},
    {3,
     {0xEEAA57DE, 0x1864, 0x45D5, {0x91, 0xFC, 0x72, 0x45, 0x09, 0x33, 0x03, 0x86}},
     ServoTuneDisplayKind::StepResponse},
    {39,
     {0xB1926805, 0x7A98, 0x43BF, {0xBC, 0x65, 0x17, 0xB2, 0x6C, 0xA9, 0x5E, 0x21}},
     ServoTuneDisplayKind::Trajectory},
    {1, {0x70385363, 0x0850, 0x485B, {0x91, 0x08, 0x9F, 0xA3, 0x47, 0x27, 0x44, 0xC7}}, ServoTuneDisplayKind::Bode},
    {6,
     {0xA511D357, 0xD3DB, 0x4E4E, {0x92, 0x1B, 0x63, 0x60, 0x4D, 0x48, 0xF8, 0xAD}},
     ServoTuneDisplayKind::ControlLoop},
    {73,
     {0xD1DC8700, 0x922A, 0x48B3, {0xB6, 0x30, 0x83, 0x73, 0x2C, 0xA0, 0x50, 0x32}},
     ServoTuneDisplayKind::StaticFriction},
};

// Appends the six views of `item` in tab order: the title from the plug-in's strings, icon
// 104, view kind 2. The first view that cannot be made ends it with its HRESULT (the views
// already appended stay).
HRESULT AppendServoTuneViews(CkxItemUI* item, std::vector<IkxItemView*>& views);

// ---------------------------------------------------------------------------------------
// Displays

struct ServoTuneDisplaySpec {
    ServoTuneDisplayKind kind;
    std::unique_ptr<CServoTunePage> (*makePage)();
    int pageWidth, pageHeight;  // pixels; the Trajectory page's height is worked out on each WM_SIZE
    bool subclassesPage;        // the page paints through a flicker-free window
    bool erasesBackground;      // WM_ERASEBKGND answers 1, else default processing
    bool observes;              // follows configuration changes
    bool copiesBoardType;       // hands the page the board type as well
    bool boardBeforeDisplay;    // SetBoard before SetDisplay
    ServoTuneStretch stretch;
    const char* topic;
};

const ServoTuneDisplaySpec& ServoTuneDisplaySpecOf(ServoTuneDisplayKind kind);

// Posted to a display window by an operation called off its thread; the display takes the
// queued records.
#define WM_SERVOTUNE_POSTED (WM_APP + 0x158)

class CServoTuneDisplay : public CMotionPageHost<CServoTunePage> {
public:
    CServoTuneDisplay(CkxItemUI* item, ServoTuneDisplayKind kind);
    ~CServoTuneDisplay() override;

    // The window and its page, and the stretch layout's design rectangles.
    HRESULT CreateWindowAndPage(HWND parent) override;
    void OnConfigChange(const GUID& object, uint32_t count, const uint32_t* properties) override;

    // The page's requests, each forwarded to the item.
    HRESULT QueryGains(ServoTuneGains* gains);
    HRESULT QueryAxis(uint32_t* axis);
    HRESULT AnnounceAxisChanged(uint32_t axis);
    HRESULT AnnounceStepResponse(const StepResponseData* data);
    HRESULT ReportFailure(int32_t status);
    HRESULT AnnounceGains(const ServoTuneGains* gains);
    HRESULT QueryTorqueOffsets(TorqueOffsetInfo* info);
    HRESULT QueryPlant(TransferFunction* plant);
    HRESULT QueryTunedGains(ServoTuneGains* gains);
    HRESULT AnnounceGainsApplied(uint32_t allAxes);
    HRESULT AnnounceRunStarted(uint32_t axis);
    HRESULT AnnounceRunEnded();
    // The page's line in the status bar, through the item (straight to the bar once the
    // display has no item).
    HRESULT SayInStatusBar(const char* text);

    ServoTuneDisplayKind Kind() const { return m_spec.kind; }
    CServoTunePage* Page() const { return m_pageObject.get(); }
    // Servo Tune displays now alive.
    static std::size_t LiveCount();

protected:
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    bool Observes() const override { return m_spec.observes; }
    const char* Topic() const override { return m_spec.topic; }

private:
    struct Posted;

    CServoTuneItem* TuneItem() const;
    // The item notification `msg`, when this display accepts it; true when it did.
    bool PassNotification(UINT msg, WPARAM wparam);
    // Queues `posted` for the window's thread; false (dropped) when the window is gone.
    bool Post(std::unique_ptr<Posted> posted);
    void TakePosted();
    void CaptureDesign();
    // Lays the page out for a view `w` wide (never less than the page's width) and `h` high
    // (the Bode and Step Response pages: never less than the page's height).
    void Stretch(int w, int h);
    // The page width and, at visible height `h`, height the scroll bars work with. A page
    // whose controls only keep their places scrolls at least over all of them, however
    // small the size its kind names.
    int PageWidth() const;
    int PageHeight(int h) const;

    const ServoTuneDisplaySpec& m_spec;
    struct Design {
        int id;
        ServoLayoutRect rect;
    };
    std::vector<Design> m_design;  // in the page's client coordinates
    SIZE m_designExtent{};         // the right and bottom edges of the controls that keep their places
    std::mutex m_postedLock;
    std::vector<std::unique_ptr<Posted>> m_posted;
};

#define SERVO_TUNE_DISPLAY_CLASS(name, kind)                                                          \
    class name : public CServoTuneDisplay {                                                        \
    public:                                                                                        \
        explicit name(CkxItemUI* item) : CServoTuneDisplay(item, ServoTuneDisplayKind::kind) {} \
    };
SERVO_TUNE_DISPLAY_CLASS(CAutoTuneDisplay, AutoTune)
SERVO_TUNE_DISPLAY_CLASS(CStepResponseDisplay, StepResponse)
SERVO_TUNE_DISPLAY_CLASS(CTrajectoryDisplay, Trajectory)
SERVO_TUNE_DISPLAY_CLASS(CBodeDisplay, Bode)
SERVO_TUNE_DISPLAY_CLASS(CControlLoopDisplay, ControlLoop)
SERVO_TUNE_DISPLAY_CLASS(CStaticFrictionDisplay, StaticFriction)
#undef SERVO_TUNE_DISPLAY_CLASS
