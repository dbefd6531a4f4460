// The 2-D Misc. Plots page.
#include "page_misc_plots.h"

#include "drev_binding.h"
#include "settings/binding.h"

namespace {

// What a plot type samples: the vector space, the X axis, the Y axis, or both axes (X in
// plot 1, Y in plot 2, each on its own).
enum class MiscPlotSource : uint8_t { VectorSpace, XAxis, YAxis, BothAxes };
// Velocity plots read counts per second or rpm by the velocity unit; following-error plots read
// the board's error and caption it in steps or counts by the axis type.
enum class MiscPlotQuantity : uint8_t { Velocity, FollowingError };

// One row per plot type: the number kept in m_plotType, the menu command that selects it and
// carries its check mark, what it samples and which quantity, and the string that opens the value
// axis caption.
struct MiscPlotTypeRow {
    uint32_t type;
    UINT command;
    MiscPlotSource source;
    MiscPlotQuantity quantity;
    UINT captionPrefix;  // the plotted resource's words before the quantity
};

using S = MiscPlotSource;
using Q = MiscPlotQuantity;

// Types 1 to 4 plot velocity and 5 to 8 following error, each over the vector space, X, Y and both
// axes in that order; the type numbers are unique, so the lookup finds at most one row.
constexpr MiscPlotTypeRow kMiscPlotTypes[] = {
    {1, 32775, S::VectorSpace, Q::Velocity, 188},   {2, 32780, S::XAxis, Q::Velocity, 185},
    {3, 32786, S::YAxis, Q::Velocity, 186},         {4, 32781, S::BothAxes, Q::Velocity, 187},
    {5, 32776, S::VectorSpace, Q::FollowingError, 188}, {6, 32782, S::XAxis, Q::FollowingError, 185},
    {7, 32787, S::YAxis, Q::FollowingError, 186},   {8, 32783, S::BothAxes, Q::FollowingError, 187},
};

// Linear search by type number; a number not in the table yields the first row, the vector-space
// velocity plot, so callers always get a row. For example type 6 returns the X-axis
// following-error row.
const MiscPlotTypeRow& MiscPlotTypeOf(uint32_t type) {
    for (const MiscPlotTypeRow& row : kMiscPlotTypes)
        if (row.type == type) return row;
    return kMiscPlotTypes[0];
}

// Handed to the graph once in OnInitDialog.
constexpr LONG kMiscPlotChartLength = 3000;
constexpr double kMiscPlotTimeMaximum = 10000;
// The value range used as plus and minus this for every plot except velocity in revolutions.
constexpr double kMiscPlotCountsRange = 20000;  // counts per second, and following errors
// The value range used as plus and minus this only for velocity plots when the unit is
// kMiscPlotRevolutions.
constexpr double kMiscPlotRpmRange = 500;
// Passed with every point to ChartY, the same 50 as the timer period kPlotMs.
constexpr double kMiscPlotStepMs = 50;
// The velocity unit for which SamplePlots reads rpm and ResetRanges picks the rpm range; it is
// also the constructor's starting unit.
constexpr int32_t kMiscPlotRevolutions = 0;
// The axis type for which captions use the steps text and UnitTexts is asked for stepper units.
constexpr uint32_t kMiscPlotStepper = 1;
constexpr UINT kMiscPlotSetRange = 32772;
constexpr UINT kMiscPlotClear = 32773;
constexpr UINT kMiscPlotAutoScale = 32784;
constexpr UINT kMiscPlotStop = 32801;
// Strings of the captions.
constexpr UINT kMiscPlotTimeText = 89, kMiscPlotFollowingErrorText = 93, kMiscPlotVelocityText = 179,
               kMiscPlotStepsText = 150, kMiscPlotCountsText = 155, kMiscPlotXAxisText = 185,
               kMiscPlotYAxisText = 186;

}  // namespace

// Routes the graph control's mouse-down event, control 9160 as in kGraphId, to OnGraphMouseDown,
// which opens the popup menu.
BEGIN_EVENTSINK_MAP(CMiscPlotsDlg, CInteractivePage)
ON_EVENT(CMiscPlotsDlg, 9160, kKqGraphEventMouseDown, OnGraphMouseDown, VTS_I2 VTS_I2 VTS_I4 VTS_I4)
END_EVENTSINK_MAP()

// The page has no context help: no help timer runs. Its velocity unit is 0 until the X
// axis's stored unit or the Main page's arrives.
CMiscPlotsDlg::CMiscPlotsDlg() : CInteractivePage(IDD, 0, {}) { m_velocityUnits = kMiscPlotRevolutions; }

// Detaching leaves the control window to the dialog instead of having the wrapper act on it as it
// goes.
CMiscPlotsDlg::~CMiscPlotsDlg() { m_graph.Detach(); }

// The base runs first so the dialog's controls exist before the graph is looked up; the timer
// started here is killed on WM_DESTROY in WindowProc.
BOOL CMiscPlotsDlg::OnInitDialog() {
    CInteractivePage::OnInitDialog();
    if (HWND graph = ::GetDlgItem(m_hWnd, kGraphId)) m_graph.Attach(graph);
    SetTimer(kPlotTimer, kPlotMs);
    m_graph.SetChartLength(kMiscPlotChartLength);
    return TRUE;
}

// ------------------------------------------------------------------ what the display hands

void CMiscPlotsDlg::SetBoard(uint32_t board) {
    // Only the low byte is kept as the board number, so 0x103 becomes 3.
    m_board = board & 0xFF;
    const auto b = static_cast<int32_t>(m_board);
    uint32_t info = 0;
    // -1 when the board-info query fails, otherwise the value it returned.
    m_boardInfo =
        qvmcdrev::drev_get_motion_board_info(b, BOARDINFO_OLDER_FAMILY, &info) != 0 ? -1 : static_cast<int32_t>(info);
    const auto x = static_cast<uint32_t>(m_xAxis);
    uint32_t value = 0;
    // Both settings are read for the current X axis, and each keeps its previous value when its
    // read fails.
    if (qvmcinit::get_u32(b, x, SETTING_VELOCITY_UNITS, &value) == 0) m_velocityUnits = static_cast<int32_t>(value);
    if (qvmcinit::get_u32(b, x, SETTING_AXIS_TYPE, &value) == 0) m_axisType = value;
    // Returns early when the window does not exist yet; ResetRanges calls it again once it does.
    UpdateAxisCaptions();
}

void CMiscPlotsDlg::SetDisplay(CMotionDisplay* display) {
    CInteractivePage::SetDisplay(display);
    ResetRanges();
}

void CMiscPlotsDlg::SetVectorAxes(int32_t xAxis, int32_t yAxis) {
    CMotionPage::SetVectorAxes(xAxis, yAxis);
    // New axes make the existing points belong to other resources, so the data is cleared with the
    // ranges.
    ClearAndReset();
}

void CMiscPlotsDlg::ClearPlot() { ClearAndReset(); }

void CMiscPlotsDlg::SetVelocityUnits(int32_t units) {
    m_velocityUnits = units;
    // Only velocity plots depend on the unit; a following-error plot keeps its ranges.
    if (MiscPlotTypeOf(m_plotType).quantity == Q::Velocity) ResetRanges();
}

void CMiscPlotsDlg::OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) {
    CMotionPage::OnConfigAction(action, value, axis);
    // Other actions end after the base handling; only a reread of axis units changes this page.
    if (action != MotionConfigAction::RereadAxisUnits) return;
    const auto board = static_cast<int32_t>(m_board);
    const auto x = static_cast<uint32_t>(m_xAxis);
    uint32_t stored = 0;
    // The stored unit replaces the current one only when neither is 1: stored 0 with current 2
    // sets 0, while a stored 1 or a current 1 leaves the current unit as it is.
    if (qvmcinit::get_u32(board, x, SETTING_VELOCITY_UNITS, &stored) == 0 && stored != 1 && m_velocityUnits != 1)
        m_velocityUnits = static_cast<int32_t>(stored);
    // A failed read sets the type to 0, so the captions use the non-stepper texts.
    if (qvmcinit::get_u32(board, x, SETTING_AXIS_TYPE, &m_axisType) != 0) m_axisType = 0;
    UpdateAxisCaptions();
}

// ------------------------------------------------------------------ the graph

void CMiscPlotsDlg::ClearAndReset() {
    m_graph.ClearData();
    ResetRanges();
}

void CMiscPlotsDlg::ResetRanges() {
    // For example type 2 with unit 0 gives values from -500 to 500, while type 6, or type 2 with
    // unit 3, gives -20000 to 20000.
    const bool rpm = MiscPlotTypeOf(m_plotType).quantity == Q::Velocity && m_velocityUnits == kMiscPlotRevolutions;
    const double y = rpm ? kMiscPlotRpmRange : kMiscPlotCountsRange;
    // Kept in m_ranges even before the window exists, so Ranges() and the range dialog see the
    // type's defaults; the graph itself is set only once the window exists.
    m_ranges = {kMiscPlotTimeMaximum, 0, y, -y};
    if (!m_hWnd) return;
    const CKqGraphAxis time = m_graph.Axis(1), values = m_graph.Axis(2);
    time.SetMinimum(0);
    time.SetMaximum(m_ranges.xMaximum);
    values.SetMinimum(m_ranges.yMinimum);
    values.SetMaximum(m_ranges.yMaximum);
    // Auto-scale is applied after the limits so both axes follow the menu's current choice.
    time.SetAutoScale(m_autoScale != 0);
    values.SetAutoScale(m_autoScale != 0);
    UpdateAxisCaptions();
}

void CMiscPlotsDlg::UpdateAxisCaptions() {
    if (!m_hWnd) return;
    ResourceScope resources(*this);
    const MiscPlotTypeRow& row = MiscPlotTypeOf(m_plotType);
    const bool stepper = m_axisType == kMiscPlotStepper;
    // The value caption is the type's prefix, the quantity text and the unit text, with the
    // closing parenthesis appended here; velocity takes its unit text from UnitTexts by unit and
    // stepper.
    std::string caption = LoadPageString(row.captionPrefix);
    if (row.quantity == Q::Velocity)
        caption += LoadPageString(kMiscPlotVelocityText) +
                   LoadPageString(UnitTexts(static_cast<uint32_t>(m_velocityUnits), stepper).velocity) + ")";
    else
        caption += LoadPageString(kMiscPlotFollowingErrorText) +
                   LoadPageString(stepper ? kMiscPlotStepsText : kMiscPlotCountsText) + ")";
    m_graph.Axis(1).SetCaption(LoadPageString(kMiscPlotTimeText).c_str());
    m_graph.Axis(2).SetCaption(caption.c_str());
    // Both axes plotted: the legend names them (the captions' prefixes, without their space).
    const bool both = row.source == S::BothAxes;
    // Trims trailing spaces, so a prefix written to join the quantity text reads as a bare axis
    // name in the legend.
    auto name = [](std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    // Single-resource types get empty legend captions, so a legend from an earlier both-axes type
    // does not stay.
    m_graph.Plot(1).SetCaption(both ? name(LoadPageString(kMiscPlotXAxisText)).c_str() : "");
    m_graph.Plot(2).SetCaption(both ? name(LoadPageString(kMiscPlotYAxisText)).c_str() : "");
}

// ------------------------------------------------------------------ sampling

void CMiscPlotsDlg::OnPageTimer(UINT_PTR id) {
    // Timer ids other than kPlotTimer are ignored.
    if (id == kPlotTimer) SamplePlots();
}

void CMiscPlotsDlg::SamplePlots() {
    // Nothing is sampled while stopped, before the window exists or while the page is hidden, so a
    // hidden page never queries the board.
    if (m_stopped || !m_hWnd || !::IsWindowVisible(m_hWnd)) return;
    const auto board = static_cast<int32_t>(m_board);
    uint16_t csr = 0;
    // A failed status read or a set power-up reset bit skips the whole tick.
    if (qvmcdrev::drev_read_csr_rtn(board, &csr) != 0 || (csr & CSR_POWER_UP_RESET)) return;
    const MiscPlotTypeRow& row = MiscPlotTypeOf(m_plotType);
    // Adds one point to plot plotIndex only while the resource's move is not complete; a failed
    // completion query also adds nothing, and a failed value read drops just that point.
    auto sample = [&](int32_t resource, LONG plotIndex) {
        uint16_t complete = 0;
        if (qvmcdrev::drev_check_move_complete_status(board, resource, 0, &complete) != 0 || complete != 0) return;
        const CKqGraphPlot plot = m_graph.Plot(plotIndex);
        if (row.quantity == Q::FollowingError) {
            int16_t error = 0;
            if (qvmcdrev::drev_read_follow_err_rtn(board, resource, &error) == 0) plot.ChartY(error, kMiscPlotStepMs);
        } else if (m_velocityUnits != kMiscPlotRevolutions) {
            int32_t velocity = 0;
            if (qvmcdrev::drev_read_velocity_rtn(board, resource, &velocity) == 0) plot.ChartY(velocity, kMiscPlotStepMs);
        } else {
            double rpm = 0;
            if (qvmcdrev::drev_read_rpm_rtn(board, resource, &rpm) == 0) plot.ChartY(rpm, kMiscPlotStepMs);
        }
    };
    switch (row.source) {
        case S::VectorSpace: sample(m_vectorSpace, 1); break;
        case S::XAxis: sample(m_xAxis, 1); break;
        case S::YAxis: sample(m_yAxis, 1); break;
        // Each axis is checked on its own, so when only one of them moves just its plot gains a
        // point and the two plots can advance unevenly.
        case S::BothAxes:
            sample(m_xAxis, 1);
            sample(m_yAxis, 2);
            break;
    }
}

// ------------------------------------------------------------------ the popup menu

void CMiscPlotsDlg::OnGraphMouseDown(short button, short, LONG x, LONG y) {
    // Only the right button opens the menu.
    if (button != kKqRightButton || !m_hWnd) return;
    ResourceScope resources(*this);
    HMENU menu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kMenuId));
    if (!menu) return;
    if (HMENU popup = ::GetSubMenu(menu, 0)) {
        auto check = [popup](UINT command, bool on) {
            ::CheckMenuItem(popup, command, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
        };
        // Check marks mirror the page's state each time the menu opens.
        check(kMiscPlotAutoScale, m_autoScale != 0);
        check(kMiscPlotStop, m_stopped != 0);
        // Exactly one type entry is checked, the row whose type equals m_plotType.
        for (const MiscPlotTypeRow& row : kMiscPlotTypes) check(row.command, row.type == m_plotType);
        // The event's coordinates are converted from the graph control's client area to the
        // screen, where TrackPopupMenu expects them.
        POINT at{x, y};
        ::ClientToScreen(::GetDlgItem(m_hWnd, kGraphId), &at);
        ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    }
    ::DestroyMenu(menu);
}

// Type commands are matched first; choosing a type, even the current one, clears the data and
// resets the ranges.
bool CMiscPlotsDlg::OnMenuCommand(UINT command) {
    for (const MiscPlotTypeRow& row : kMiscPlotTypes)
        if (row.command == command) {
            m_plotType = row.type;
            ClearAndReset();
            return true;
        }
    switch (command) {
        case kMiscPlotClear: ClearAndReset(); return true;
        // Stopping keeps the data, and resuming appends to it.
        case kMiscPlotStop: m_stopped = m_stopped ? 0 : 1; return true;
        case kMiscPlotAutoScale:
            m_autoScale = m_autoScale ? 0 : 1;
            // Toggling changes only the graph's auto-scale flags; m_ranges and the limits stay as
            // set.
            m_graph.Axis(1).SetAutoScale(m_autoScale != 0);
            m_graph.Axis(2).SetAutoScale(m_autoScale != 0);
            return true;
        case kMiscPlotSetRange: OnSetRange(); return true;
        default: return false;
    }
}

// The dialog kind follows the same split as ResetRanges: following error, velocity in counts, or
// velocity in rpm.
void CMiscPlotsDlg::OnSetRange() {
    uint32_t kind = kRangeFollowingError;
    if (MiscPlotTypeOf(m_plotType).quantity == Q::Velocity)
        kind = m_velocityUnits != kMiscPlotRevolutions ? kRangeVelocityCounts : kRangeVelocityRpm;
    RunSetRange(*this, m_graph, static_cast<uint8_t>(m_board), kind, m_autoScale != 0, m_ranges);
}

BOOL CMiscPlotsDlg::OnCommand(WPARAM wparam, LPARAM lparam) {
    // Menu commands arrive with notification code 0 and no control handle; commands that are not
    // the page's go to the base class.
    if (HIWORD(wparam) == 0 && lparam == 0 && OnMenuCommand(LOWORD(wparam))) return TRUE;
    return CInteractivePage::OnCommand(wparam, lparam);
}

LRESULT CMiscPlotsDlg::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    // The timer is killed before the base handles the destroy, so no tick arrives for a page whose
    // window is gone.
    if (msg == WM_DESTROY) KillTimer(kPlotTimer);
    return CInteractivePage::WindowProc(msg, wparam, lparam);
}
