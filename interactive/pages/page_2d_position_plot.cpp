// The 2-D Position Plot page.
#include "page_2d_position_plot.h"

#include <cmath>
#include <new>
#include <string>

#include "dialogs/set_range.h"
#include "drev_binding.h"
#include "items/interactive_notify.h"
#include "settings/binding.h"

namespace {

// Selector passed to every query_f64 and query_u32 call in ReadProfileSettings, so all profile
// inputs come from the same set of settings.
constexpr std::uint32_t kPlotSelectCurrent = 5;
// Time step handed to ChartY with each sample in the time-based plots, so each sample advances the
// strip chart by this many milliseconds.
constexpr double kPlotChartStepMs = 50.0;

// Commands of menu 122.
enum : UINT {
    // Popup commands arrive as WM_COMMAND with a zero notification code and no control handle,
    // which is the test OnCommand applies before matching these values.
    kPlotCmdSetRange = 32772,
    kPlotCmdClear = 32773,
    kPlotCmdVector = 32777,
    kPlotCmdX = 32778,
    kPlotCmdY = 32779,
    kPlotCmdAutoScale = 32784,
    kPlotCmdBoth = 32785,
    kPlotCmdStopPlotting = 32802,
};

// The plot types and their menu commands, in type order from 1.
constexpr UINT kPlotTypeCommands[] = {kPlotCmdVector, kPlotCmdX, kPlotCmdY, kPlotCmdBoth};

// Strings of the captions.
constexpr UINT kPlotTextSteps = 150;
// Used when the caption axis type is anything but 1; type 1 takes the steps string.
constexpr UINT kPlotTextCounts = 155;
// The X and Y position strings serve as axis captions and, in the both-positions plot, as the
// legend names of plots 1 and 3.
constexpr UINT kPlotTextXPosition = 87;
constexpr UINT kPlotTextYPosition = 88;
// Horizontal caption of the three plots that chart position against time.
constexpr UINT kPlotTextTime = 89;
constexpr UINT kPlotTextBothPositions = 90;

// The cursor's snap mode while clicks place it, and otherwise.
constexpr LONG kPlotSnapFollowsClicks = 8;
// Set for every move type other than contouring.
constexpr LONG kPlotSnapFixed = 4;
// Set once when the dialog starts and not changed afterwards.
constexpr LONG kPlotTrackMode = 2;

// Posted to the page by the contour worker's thread: wParam the failure code.
constexpr UINT kPlotWorkerFailure = WM_APP + 0x161;

// The wait cursor while it lives.
class PlotWaitCursor {
public:
    // SetCursor returns the cursor it replaces, which is kept so the destructor can restore it;
    // ClearPlot holds one of these for the length of the clear.
    PlotWaitCursor() : m_previous(::SetCursor(::LoadCursorA(nullptr, IDC_WAIT))) {}
    ~PlotWaitCursor() { ::SetCursor(m_previous); }
    PlotWaitCursor(const PlotWaitCursor&) = delete;
    PlotWaitCursor& operator=(const PlotWaitCursor&) = delete;

private:
    HCURSOR m_previous;
};

}  // namespace

// Control 9141 sends two events here: cursor placements, which can become contour points, and
// mouse-up, which opens the right-click menu.
BEGIN_EVENTSINK_MAP(C2DPositionPlotDlg, CInteractivePage)
ON_EVENT(C2DPositionPlotDlg, 9141, kKqGraphEventCursor, OnGraphCursor, VTS_NONE)
ON_EVENT(C2DPositionPlotDlg, 9141, kKqGraphEventMouseUp, OnGraphMouseUp, VTS_NONE)
END_EVENTSINK_MAP()

C2DPositionPlotDlg::C2DPositionPlotDlg() : CInteractivePage(IDD, 0, {}) {}

// The progress window is destroyed only if it still has a window handle; otherwise the unique_ptr
// just deletes the object.
C2DPositionPlotDlg::~C2DPositionPlotDlg() {
    // The worker holds its own copy of the move; it is joined before anything goes.
    m_worker.reset();
    if (m_progress && m_progress->m_hWnd) m_progress->DestroyWindow();
}

// ------------------------------------------------------------------ set-up

BOOL C2DPositionPlotDlg::OnInitDialog() {
    // Base initialisation runs first so the dialog's controls exist before the graph control is
    // attached and configured.
    CInteractivePage::OnInitDialog();
    if (HWND graph = ::GetDlgItem(m_hWnd, kGraphId)) m_graph.Attach(graph);
    // Starts the periodic sampling that OnPageTimer routes to SamplePlot.
    SetTimer(kSampleTimer, kSampleMs);
    m_graph.SetChartLength(kHistoryLength);
    // Ranges come from m_ranges, the structure the Set Range dialog updates; ApplyAutoScale then
    // decides whether they hold.
    m_graph.Axis(1).SetRange(m_ranges.xMinimum, m_ranges.xMaximum);
    m_graph.Axis(2).SetRange(m_ranges.yMinimum, m_ranges.yMaximum);
    ApplyAutoScale();
    m_graph.SetTrackMode(kPlotTrackMode);
    return TRUE;
}

void C2DPositionPlotDlg::SetBoard(uint32_t board) {
    m_board = board;
    // m_boardInfo becomes -1 when the query fails and the returned value otherwise; only 0 lets
    // clicks add contour points.
    const auto b = static_cast<int32_t>(m_board);
    uint32_t info = 0;
    m_boardInfo =
        qvmcdrev::drev_get_motion_board_info(b, BOARDINFO_OLDER_FAMILY, &info) != 0 ? -1 : static_cast<int32_t>(info);
    uint32_t type = 0;
    // On a failed query the previous caption axis type stays, unlike OnConfigAction, which falls
    // back to 0.
    if (qvmcinit::get_u32(b, static_cast<uint32_t>(m_xAxis), SETTING_AXIS_TYPE, &type) == 0) m_captionAxisType = type;
    UpdateAxisCaptions();
}

void C2DPositionPlotDlg::SetDisplay(CMotionDisplay* display) {
    // The base call comes first so Site() is available when ReadProfileSettings looks for the
    // other pages' values.
    CInteractivePage::SetDisplay(display);
    ReadProfileSettings();
}

void C2DPositionPlotDlg::SetVectorAxes(int32_t xAxis, int32_t yAxis) {
    // Points and samples belong to the old axes, so the plot is cleared and the profile inputs are
    // reread for the new axes.
    CInteractivePage::SetVectorAxes(xAxis, yAxis);
    ClearPlot();
    ReadProfileSettings();
}

void C2DPositionPlotDlg::SetVelocityUnits(int32_t units) {
    CInteractivePage::SetVelocityUnits(units);
    UpdateAxisCaptions();
}

void C2DPositionPlotDlg::OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) {
    CInteractivePage::OnConfigAction(action, value, axis);
    // Other actions go only to the base page.
    if (action != MotionConfigAction::RereadAxisUnits) return;
    uint32_t type = 0;
    // A failed read sets type 0, so the captions show counts.
    if (qvmcinit::get_u32(static_cast<int32_t>(m_board), static_cast<uint32_t>(m_xAxis), SETTING_AXIS_TYPE, &type) != 0)
        type = 0;
    m_captionAxisType = type;
    UpdateAxisCaptions();
}

void C2DPositionPlotDlg::SetMoveType(int32_t type) {
    CInteractivePage::SetMoveType(type);
    // Non-contouring moves get auto scale and a fixed cursor snap; contouring on a board whose
    // info is 0 lets clicks place the cursor and turns auto scale off, so the axis ranges stay put
    // while points are laid down. Contouring with any other board info leaves both settings as
    // they were.
    if (type != INTERACTIVE_MOVE_CONTOURING) {
        m_autoScale = true;
        ApplyAutoScale();
        m_graph.SetCursorSnapMode(kPlotSnapFixed);
    } else if (m_boardInfo == 0) {
        // Clicks on the plot place the cursor, and each becomes a contour point.
        m_graph.SetCursorSnapMode(kPlotSnapFollowsClicks);
        m_autoScale = false;
        ApplyAutoScale();
    }
    // Each move-type change returns to the X-versus-Y plot and drops any contour points and
    // preview, since ClearPlot frees them.
    m_plotType = kPlotVector;
    ClearPlot();
}

// ------------------------------------------------------------------ the profile's inputs

void C2DPositionPlotDlg::ReadProfileSettings() {
    const auto board = static_cast<int32_t>(m_board);
    const auto x = static_cast<uint32_t>(m_xAxis), y = static_cast<uint32_t>(m_yAxis);
    // Each read writes only on success, so a failed query leaves the field with its previous
    // value.
    auto read = [board](uint32_t axis, uint32_t attribute, double& value) {
        double v = 0;
        if (qvmcinit::query_f64(board, axis, kPlotSelectCurrent, attribute, &v) == 0) value = v;
    };
    auto readType = [board](uint32_t axis, uint32_t& value) {
        uint32_t v = 0;
        if (qvmcinit::query_u32(board, axis, kPlotSelectCurrent, SETTING_AXIS_TYPE, &v) == 0) value = v;
    };
    read(x, SETTING_LOOP_UPDATE_PERIOD, m_loopRateCode);
    readType(x, m_xAxisType);
    readType(y, m_yAxisType);
    double xRev = m_countsPerRev, yRev = m_countsPerRev;
    // An axis type other than 0 reads steps per revolution, type 0 counts per revolution; the
    // previous m_countsPerRev is the fallback for either axis.
    read(x, m_xAxisType != 0 ? SETTING_STEPS_PER_REV : SETTING_COUNTS_PER_REV, xRev);
    read(y, m_yAxisType != 0 ? SETTING_STEPS_PER_REV : SETTING_COUNTS_PER_REV, yRev);
    // Equal axes keep their value; otherwise the two combine as a hypotenuse, e.g. 3000 and 4000
    // give 5000.
    m_countsPerRev = xRev == yRev ? xRev : std::sqrt(xRev * xRev + yRev * yRev);
    double velocity = m_velocity;
    read(x, SETTING_VELOCITY, velocity);
    // The sign is dropped; the limits are computed from the magnitude.
    m_velocity = std::fabs(velocity);
    uint32_t units = 0;
    if (qvmcinit::query_u32(board, x, kPlotSelectCurrent, SETTING_VELOCITY_UNITS, &units) == 0)
        m_profileUnits = static_cast<int32_t>(units);
    read(x, SETTING_ACCELERATION, m_acceleration);
    read(x, SETTING_DECELERATION, m_deceleration);
    read(x, SETTING_SCURVE_TIME, m_profileScurve);

    // The other pages' values, when they have any.
    if (CInteractivePageSite* site = Site()) {
        InteractiveMoveParams params{};
        double scurve = 0;
        site->QueryMoveParams(&params, &scurve);
        // A zero velocity from the site counts as no values, so the board's settings stay; a
        // nonzero one replaces velocity, acceleration, deceleration and units together. The
        // S-curve time is taken separately whenever it is nonzero.
        if (params.velocity != 0) {
            m_acceleration = params.acceleration;
            m_deceleration = params.deceleration;
            m_velocity = std::fabs(params.velocity);
            m_profileUnits = static_cast<int32_t>(params.velocityUnits);
        }
        if (scurve != 0) m_profileScurve = scurve;
    }
    // Each path that changes the profile inputs ends by recomputing m_limits, which
    // BuildContourPath plans against.
    UpdateProfileLimits();
}

void C2DPositionPlotDlg::UpdateProfileLimits() {
    TrajectoryValues values;
    values.velocity = m_velocity;
    values.acceleration = m_acceleration;
    // Units code 0 is treated as revolution units; any other code is not.
    values.revolutionUnits = m_profileUnits == 0;
    values.countsPerRevolution = m_countsPerRev;
    values.loopRateCode = m_loopRateCode;
    values.scurveTime = m_profileScurve;
    m_limits = ::UpdateProfileLimits(values);
}

void C2DPositionPlotDlg::TakeMoveParams(const InteractiveMoveParams* params) {
    // A null pointer changes nothing.
    if (!params) return;
    m_velocity = std::fabs(params->velocity);
    m_acceleration = params->acceleration;
    m_deceleration = params->deceleration;
    m_profileUnits = static_cast<int32_t>(params->velocityUnits);
    UpdateProfileLimits();
}

void C2DPositionPlotDlg::TakeSCurve(double time) {
    // The time goes both to the base page and into the limits computed here.
    CInteractivePage::TakeSCurve(time);
    m_profileScurve = time;
    UpdateProfileLimits();
}

// ------------------------------------------------------------------ points and preview

void C2DPositionPlotDlg::FreeContour() {
    // The worker has its own copy of a running move: nothing here is read by it.
    std::vector<ContourPoint>().swap(m_points);
    // Swapping with an empty temporary releases the vectors' storage, which clear() would keep.
    std::vector<ContourPoint>().swap(m_preview);
    m_plan = ContourPlan{};
    // Zero samples is what PlanContourMove reads as no plan to run.
    m_profileSamples = 0;
    m_lastClick = {};
}

void C2DPositionPlotDlg::ClearPlot() {
    PlotWaitCursor wait;
    m_graph.ClearData();
    FreeContour();
}

void C2DPositionPlotDlg::AddContourPoint(double x, double y) {
    // The click is recorded even when the point cannot be stored.
    m_lastClick = {x, y};
    try {
        m_points.push_back({x, y});
    } catch (const std::bad_alloc&) {
        return;  // the point cannot be stored: dropped
    }
    std::vector<ContourPoint> curve;
    // When the preview fails the point stays in the list but the graph keeps its previous drawing.
    if (ContourPreview(m_points, curve) != 0) return;
    m_preview = std::move(curve);
    // The graph is redrawn from scratch: plot 2 holds the clicked points, plot 1 the preview curve
    // through them.
    m_graph.ClearData();
    const CKqGraphPlot points = m_graph.Plot(2);
    for (const ContourPoint& p : m_points) points.ChartXY(p.x, p.y);
    const CKqGraphPlot line = m_graph.Plot(1);
    for (const ContourPoint& p : m_preview) line.ChartXY(p.x, p.y);
}

void C2DPositionPlotDlg::OnGraphCursor(LONG*, VARIANT* x, VARIANT* y, short*) {
    // A click or drag places the cursor; the point is taken once the button is up.
    if ((::GetKeyState(VK_LBUTTON) & 0x8000) != 0) return;
    // Points are taken only for a contour move on a board whose info is 0 and while no contour
    // runs; ContourPointFromClick may also decline the click, in which case nothing is added.
    if (m_moveType != INTERACTIVE_MOVE_CONTOURING || ContourRunning() || m_boardInfo != 0) return;
    const std::optional<ContourPoint> point = ContourPointFromClick(KqEventNumber(x), KqEventNumber(y));
    if (point) AddContourPoint(point->x, point->y);
}

// ------------------------------------------------------------------ the contour move

void C2DPositionPlotDlg::OnStarted() {
    // Planning happens only for a contour move on a board that is not virtual, with at least one
    // point and no contour already running.
    if (m_moveType != INTERACTIVE_MOVE_CONTOURING) return;
    if (qvmcdrev::drev_is_board_virtual(static_cast<int32_t>(m_board)) != 0) return;
    if (m_points.empty() || ContourRunning()) return;
    PlanContourMove();
}

void C2DPositionPlotDlg::OnStopped() {
    // Only a request: the worker is not joined here, unlike the Stop call on WM_DESTROY.
    if (m_worker) m_worker->RequestStop();
}

void C2DPositionPlotDlg::PlanContourMove() {
    ResourceScope resources(*this);
    // The progress window belongs to the page's grandparent (the view around the display).
    CWnd* parent = GetParent();
    CWnd* owner = parent ? parent->GetParent() : nullptr;
    // A failed allocation leaves m_progress null; closeProgress and step check for that and for a
    // window never created, so planning goes on without a progress display.
    m_progress.reset(new (std::nothrow) CUpdateTrajectoryDlg());
    auto closeProgress = [this] {
        if (m_progress && m_progress->m_hWnd) {
            m_progress->ShowWindow(SW_HIDE);
            m_progress->DestroyWindow();
        }
        m_progress.reset();
    };
    auto step = [this] {
        if (m_progress && m_progress->m_hWnd) m_progress->Step();
    };
    if (m_progress && m_progress->Create(owner)) m_progress->ShowWindow(SW_SHOW);

    std::vector<double> xs, ys;
    // A failed sampling returns before any plan state changes, so the previous plan stays.
    if (SampleContourPath(m_points, xs, ys) != 0) {
        closeProgress();
        return;
    }
    step();
    ContourPlan plan;
    // The progress window steps once after sampling and once after building the path.
    const int32_t status = BuildContourPath(xs, ys, m_limits, plan);
    step();
    if (status != 0) {
        // A failed build clears the plan, so no move is started once the message box closes.
        m_plan = ContourPlan{};
        m_profileSamples = 0;
        const char* caption = AfxGetApp() && AfxGetApp()->m_pszAppName ? AfxGetApp()->m_pszAppName : "";
        // Taken before the modal box; its expiry afterwards means the page is gone and none of its
        // members may be touched.
        const auto life = Life();
        ::MessageBoxA(m_hWnd, kContourProfileMessage, caption, MB_OK);
        // The page may have been taken away while the box was up, its progress window with it.
        if (life.expired()) return;
    } else {
        m_plan = std::move(plan);
        // The sample count is the length of the profile's distance series; zero means nothing to
        // run.
        m_profileSamples = m_plan.profile.distance.size();
    }
    closeProgress();
    // The clicked points and preview leave the graph (the point list itself stays), making room
    // for the live trace from SamplePlot.
    m_graph.ClearData();
    if (m_profileSamples == 0) return;

    ContourMove move;
    move.board = static_cast<int32_t>(m_board);
    move.vectorSpace = m_vectorSpace;
    move.xAxis = m_xAxis;
    move.yAxis = m_yAxis;
    move.boardInfo = m_boardInfo;
    move.startX = m_plan.startX;
    move.startY = m_plan.startY;
    try {
        // The move gets its own copy of the buffer, so the worker shares nothing with m_plan; a
        // failed copy starts nothing.
        move.entries = m_plan.buffer;
    } catch (const std::bad_alloc&) {
        return;
    }
    // The worker is created once and reused for later moves; its callback captures only the window
    // handle, holding no pointer to the page.
    if (!m_worker) {
        // Failures go, from the worker's thread, to this page's window, which hands them to
        // the display (gone with the window: dropped).
        HWND page = m_hWnd;
        m_worker = std::make_unique<CContourWorker>([page](std::int32_t code) {
            ::PostMessageA(page, kPlotWorkerFailure, static_cast<WPARAM>(static_cast<intptr_t>(code)), 0);
        });
    }
    m_worker->Start(std::move(move));
}

// ------------------------------------------------------------------ sampling

void C2DPositionPlotDlg::SamplePlot() {
    // Nothing is charted while plotting is stopped from the menu or the page is hidden, nor when
    // the CSR cannot be read or shows the power-up reset bit.
    if (m_stopPlotting || !::IsWindowVisible(m_hWnd)) return;
    const auto board = static_cast<int32_t>(m_board);
    uint16_t csr = 0;
    if (qvmcdrev::drev_read_csr_rtn(board, &csr) != 0 || (csr & CSR_POWER_UP_RESET)) return;
    auto moving = [board](int32_t resource) {
        // complete starts at 1, so a failed query counts as not moving; a sample is charted only
        // after a successful read of 0.
        uint16_t complete = 1;
        return qvmcdrev::drev_check_move_complete_status(board, resource, 0, &complete) == 0 && complete == 0;
    };
    auto chartAxis = [this, board, &moving](int32_t axis, LONG plot) {
        int32_t position = 0;
        if (moving(axis) && qvmcdrev::drev_read_pos_rtn(board, axis, &position) == 0)
            m_graph.Plot(plot).ChartY(position, kPlotChartStepMs);
    };
    switch (m_plotType) {
        case kPlotVector: {
            int32_t x = 0, y = 0, z = 0;
            // The vector position is drawn twice: as a continuing X-Y trace on plot 1 and as a
            // point on plot 2.
            if (moving(m_vectorSpace) && qvmcdrev::drev_read_vs_pos_rtn(board, m_vectorSpace, &x, &y, &z) == 0) {
                m_graph.Plot(1).ChartXY(x, y);
                m_graph.Plot(2).PlotXvsY(x, y);
            }
            break;
        }
        case kPlotX: chartAxis(m_xAxis, 1); break;
        case kPlotY: chartAxis(m_yAxis, 1); break;
        case kPlotBoth:
            chartAxis(m_xAxis, 1);
            // X goes to plot 1 and Y to plot 3, matching the legend names UpdateAxisCaptions gives
            // them.
            chartAxis(m_yAxis, 3);
            break;
        default: break;
    }
}

void C2DPositionPlotDlg::OnPageTimer(UINT_PTR id) {
    // Other timer ids are ignored here.
    if (id == kSampleTimer) SamplePlot();
}

// ------------------------------------------------------------------ graph, menu and captions

void C2DPositionPlotDlg::UpdateAxisCaptions() {
    ResourceScope resources(*this);
    // Axis type 1 shows steps, any other type counts; e.g. type 1 with the X plot gives the
    // X-position string followed by the steps string in parentheses.
    const std::string unit = " (" + LoadPageString(m_captionAxisType == 1 ? kPlotTextSteps : kPlotTextCounts) + ")";
    const std::string time = LoadPageString(kPlotTextTime);
    std::string horizontal, vertical;
    // The three time plots put time horizontally; the vector plot and any other type put X against
    // Y.
    switch (m_plotType) {
        case kPlotX:
            horizontal = time;
            vertical = LoadPageString(kPlotTextXPosition) + unit;
            break;
        case kPlotY:
            horizontal = time;
            vertical = LoadPageString(kPlotTextYPosition) + unit;
            break;
        case kPlotBoth:
            horizontal = time;
            vertical = LoadPageString(kPlotTextBothPositions) + unit;
            break;
        default:
            horizontal = LoadPageString(kPlotTextXPosition) + unit;
            vertical = LoadPageString(kPlotTextYPosition) + unit;
            break;
    }
    m_graph.Axis(1).SetCaption(horizontal.c_str());
    m_graph.Axis(2).SetCaption(vertical.c_str());
    // Both positions against time: the legend names the two traces (plots 1 and 3).
    const bool both = m_plotType == kPlotBoth;
    // In the other plots both legend captions are emptied.
    m_graph.Plot(1).SetCaption(both ? LoadPageString(kPlotTextXPosition).c_str() : "");
    m_graph.Plot(3).SetCaption(both ? LoadPageString(kPlotTextYPosition).c_str() : "");
}

void C2DPositionPlotDlg::ApplyAutoScale() {
    m_graph.Axis(1).SetAutoScale(m_autoScale);
    m_graph.Axis(2).SetAutoScale(m_autoScale);
}

void C2DPositionPlotDlg::SetPlotType(int32_t type) {
    m_plotType = type;
    // Earlier samples belong to another plot layout, so they are cleared before the captions
    // change.
    m_graph.ClearData();
    UpdateAxisCaptions();
}

void C2DPositionPlotDlg::OnGraphMouseUp(short button, short, LONG x, LONG y) {
    // Only the right button opens the menu, at the position the graph reports in its client
    // coordinates.
    if (button == kKqRightButton) ShowGraphMenu(x, y);
}

void C2DPositionPlotDlg::ShowGraphMenu(LONG x, LONG y) {
    ResourceScope resources(*this);
    // Loaded afresh each time and destroyed after TrackPopupMenu returns; the chosen command
    // reaches the page as WM_COMMAND.
    HMENU menu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kGraphMenu));
    if (!menu) return;
    HMENU popup = ::GetSubMenu(menu, 0);
    if (popup) {
        ::CheckMenuItem(popup, kPlotCmdAutoScale, MF_BYCOMMAND | (m_autoScale ? MF_CHECKED : MF_UNCHECKED));
        ::CheckMenuItem(popup, kPlotCmdStopPlotting, MF_BYCOMMAND | (m_stopPlotting ? MF_CHECKED : MF_UNCHECKED));
        // During a contour move only the X-versus-Y plot can be chosen; the three time plots are
        // greyed.
        const bool contouring = m_moveType == INTERACTIVE_MOVE_CONTOURING;
        for (UINT command : {kPlotCmdX, kPlotCmdY, kPlotCmdBoth})
            ::EnableMenuItem(popup, command, MF_BYCOMMAND | (contouring ? MF_GRAYED : MF_ENABLED));
        // The loop takes the plot types kPlotVector to kPlotBoth as 1 to 4, indexing
        // kPlotTypeCommands with type minus 1.
        for (int32_t type = kPlotVector; type <= kPlotBoth; ++type)
            ::CheckMenuItem(popup, kPlotTypeCommands[type - 1],
                            MF_BYCOMMAND | (type == m_plotType ? MF_CHECKED : MF_UNCHECKED));
        // Converted relative to the graph window when one is attached, otherwise relative to the
        // page.
        POINT at{x, y};
        ::ClientToScreen(m_graph.m_hWnd ? m_graph.m_hWnd : m_hWnd, &at);
        ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    }
    ::DestroyMenu(menu);
}

void C2DPositionPlotDlg::OnSetRange() {
    // The X-versus-Y plot gets the two-axis position range, the other plots a single position
    // range.
    RunSetRange(*this, m_graph, static_cast<std::uint8_t>(m_board),
                m_plotType == kPlotVector ? kRangeXYPosition : kRangePosition, m_autoScale, m_ranges);
}

BOOL C2DPositionPlotDlg::OnCommand(WPARAM wparam, LPARAM lparam) {
    // Only menu commands are matched here; anything else, and menu ids not listed, go to the base
    // page.
    if (HIWORD(wparam) == 0 && lparam == 0) {
        const UINT command = LOWORD(wparam);
        switch (command) {
            case kPlotCmdSetRange: OnSetRange(); return TRUE;
            case kPlotCmdClear: ClearPlot(); return TRUE;
            case kPlotCmdAutoScale:
                m_autoScale = !m_autoScale;
                ApplyAutoScale();
                return TRUE;
            // Only a flag: SamplePlot checks it on each tick, and the graph keeps what it already
            // shows.
            case kPlotCmdStopPlotting: m_stopPlotting = !m_stopPlotting; return TRUE;
            default: break;
        }
        for (int32_t type = kPlotVector; type <= kPlotBoth; ++type) {
            if (command == kPlotTypeCommands[type - 1]) {
                SetPlotType(type);
                return TRUE;
            }
        }
    }
    return CInteractivePage::OnCommand(wparam, lparam);
}

LRESULT C2DPositionPlotDlg::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        // The code was passed through intptr_t on posting, so a negative failure code keeps its
        // sign here.
        case kPlotWorkerFailure:
            // On the user-interface thread now: the display has the item broadcast it.
            if (CInteractivePageSite* site = Site()) site->ReportFailure(static_cast<int32_t>(static_cast<intptr_t>(wparam)));
            return 0;
        case WM_DESTROY:
            // The worker is asked to stop and joined (its round is 100 ms); it never reads
            // anything of the page.
            if (m_worker) m_worker->Stop();
            // Sampling stops before the base page handles the destruction.
            KillTimer(kSampleTimer);
            break;
        default: break;
    }
    return CInteractivePage::WindowProc(msg, wparam, lparam);
}
