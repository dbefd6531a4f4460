// The per-axis Plots page.
#include "page_axis_plots.h"

#include "drev_binding.h"
#include "items/interactive_notify.h"
#include "settings/binding.h"

namespace {

// What an axis of the graph is captioned with.
enum class AxisPlotCaption : uint8_t { None, Position, Velocity, FollowingError, Dac };

// When a kind's second Y ranges and range kind apply instead of its first.
enum class AxisPlotAlternate : uint8_t {
    Never,
    Revolutions,  // the velocity unit is 0 (rpm)
    Volts,        // the torque unit is 0 (the DAC output in volts)
};

struct AxisPlotRange {
    double low, high;
};

// One recorded quantity: its menu entry, how it sets the graph up and the Set Graph Ranges
// kind it opens with.
struct AxisPlotKindRow {
    uint32_t kind;
    UINT command;
    // Only the position, DAC and velocity-and-position rows reset the chart to
    // kAxisPlotChartLength; switching to velocity or following error keeps whatever length the
    // graph already has.
    bool setsChartLength;  // back to the full chart length
    AxisPlotAlternate alternate;
    AxisPlotRange y, yAlternate;          // axis 2
    AxisPlotRange third, thirdAlternate;  // axis 3, added for the velocity-and-position kind
    bool storesRanges;                    // the setup's X and Y ranges become the page's
    AxisPlotCaption yCaption, thirdCaption;
    // The kind handed to RunSetRange by OnSetRange: the alternate one when AxisPlotAlternates
    // holds for the row and the current units, otherwise the first.
    uint32_t rangeKind, rangeKindAlternate;
};

using K = CPerAxisPlotsDlg::PlotKind;
using C = AxisPlotCaption;
using A = AxisPlotAlternate;

constexpr AxisPlotRange kAxisPlotCounts{-10000, 10000};
constexpr AxisPlotRange kAxisPlotVelocity{-20000, 20000};
constexpr AxisPlotRange kAxisPlotRpm{-500, 500};
// Third-axis range of the rows that have no third axis; SetUpPlot never applies it because those
// rows have C::None as their third caption.
constexpr AxisPlotRange kAxisPlotNone{0, 0};

// Each row's command is looked up both ways: OnMenuCommand maps a menu command to its kind, and
// the popup checks the row whose kind is current. For the velocity-and-position row, axis 2 stays
// at counts in every unit setting, while the third axis drops from ±20000 to ±500 when the
// velocity unit is 0.
constexpr AxisPlotKindRow kAxisPlotKinds[] = {
    {K::kPlotPosition, 32807, true, A::Never, kAxisPlotCounts, kAxisPlotCounts, kAxisPlotNone, kAxisPlotNone, false,
     C::Position, C::None, kRangePosition, kRangePosition},
    {K::kPlotVelocity, 32808, false, A::Revolutions, kAxisPlotVelocity, kAxisPlotRpm, kAxisPlotNone, kAxisPlotNone,
     true, C::Velocity, C::None, kRangeVelocityCounts, kRangeVelocityRpm},
    {K::kPlotFollowingError, 32809, false, A::Never, kAxisPlotCounts, kAxisPlotCounts, kAxisPlotNone, kAxisPlotNone,
     true, C::FollowingError, C::None, kRangeFollowingError, kRangeFollowingError},
    {K::kPlotDac, 32811, true, A::Volts, {-32768, 32767}, {-10, 10}, kAxisPlotNone, kAxisPlotNone, false, C::Dac,
     C::None, kRangeDacBinary, kRangeDacVolts},
    {K::kPlotVelocityAndPosition, 32812, true, A::Revolutions, kAxisPlotCounts, kAxisPlotCounts, kAxisPlotVelocity,
     kAxisPlotRpm, false, C::Position, C::Velocity, kRangeFollowingError, kRangeFollowingError},
};

// Linear search of the table; a kind that is not in it falls back to the first row, so the graph
// is set up as a position plot.
const AxisPlotKindRow& AxisPlotKindOf(uint32_t kind) {
    for (const AxisPlotKindRow& row : kAxisPlotKinds)
        if (row.kind == kind) return row;
    return kAxisPlotKinds[0];
}

// Whether the row's second Y ranges and range kind apply for these units.
bool AxisPlotAlternates(const AxisPlotKindRow& row, int32_t velocityUnits, uint32_t torqueUnits) {
    // For example, a DAC plot with torque units 0 gets {-10, 10} and kRangeDacVolts, whatever the
    // velocity units; a following-error row, being Never, always keeps its first values.
    return (row.alternate == A::Revolutions && velocityUnits == 0) || (row.alternate == A::Volts && torqueUnits == 0);
}

constexpr LONG kAxisPlotChartLength = 3000;
constexpr AxisPlotRange kAxisPlotTime{0, 10000};
// Passed with every ChartY call, so each sample advances the X axis by 50.
constexpr double kAxisPlotStepMs = 50;
// Index of the axis that ChooseKind adds for the velocity-and-position kind; plot 2 is bound to
// it.
constexpr LONG kAxisPlotThirdAxis = 3;
constexpr UINT kAxisPlotSetRange = 32772;
constexpr UINT kAxisPlotClear = 32773;
constexpr UINT kAxisPlotAutoScale = 32805;
constexpr UINT kAxisPlotStop = 32806;
// Axis-type value for which positions are captioned in steps and the DAC kind is disallowed.
constexpr uint32_t kAxisPlotStepper = 1;
constexpr int16_t kAxisPlotDacFullScale = 32767;
// A raw DAC reading converts to volts as raw × 10 / 32767; for example, 16384 gives about 5.0 V
// and -32768 gives slightly more than -10 V.
constexpr double kAxisPlotDacVolts = 10.0;
// Strings of the captions.
constexpr UINT kAxisPlotTimeText = 89, kAxisPlotFollowingErrorText = 93, kAxisPlotDacText = 98,
               kAxisPlotVelocityText = 179, kAxisPlotPositionText = 195, kAxisPlotStepsText = 150,
               kAxisPlotCountsText = 155, kAxisPlotPositionName = 196, kAxisPlotVelocityName = 197;

// A setting of the board's axis; 0 when it cannot be read.
uint32_t AxisPlotSetting(uint32_t board, uint32_t axis, uint32_t attribute) {
    uint32_t value = 0;
    // The value is forced back to 0 on failure, so nothing the call may have written survives.
    if (qvmcinit::get_u32(static_cast<int32_t>(board), axis, attribute, &value) != 0) value = 0;
    return value;
}

}  // namespace

// Routes the graph control's mouse-down event, with its two short and two long arguments, to
// OnGraphMouseDown.
BEGIN_EVENTSINK_MAP(CPerAxisPlotsDlg, CInteractivePage)
ON_EVENT(CPerAxisPlotsDlg, 9244, kKqGraphEventMouseDown, OnGraphMouseDown, VTS_I2 VTS_I2 VTS_I4 VTS_I4)
END_EVENTSINK_MAP()

// The page has no context help: no help timer runs.
CPerAxisPlotsDlg::CPerAxisPlotsDlg() : CInteractivePage(IDD, 0, {}) {}

// Releases the control's handle that OnInitDialog attached to the wrapper.
CPerAxisPlotsDlg::~CPerAxisPlotsDlg() { m_graph.Detach(); }

BOOL CPerAxisPlotsDlg::OnInitDialog() {
    CInteractivePage::OnInitDialog();
    // If the control is not found, m_graph stays unattached.
    if (HWND graph = ::GetDlgItem(m_hWnd, kGraphId)) m_graph.Attach(graph);
    // From here on SamplePlot runs every kPlotMs; WindowProc kills the timer on WM_DESTROY.
    SetTimer(kPlotTimer, kPlotMs);
    // SetUpPlot and SetCaptions return early while m_hWnd is null, so any unit or kind change made
    // before this point takes effect only here.
    SetUpPlot();
    return TRUE;
}

// ------------------------------------------------------------------ what the display hands

void CPerAxisPlotsDlg::SetBoard(uint32_t board) {
    // Only the low 8 bits are kept (0x1203 becomes 3), which matches the uint8_t that OnSetRange
    // passes on.
    m_board = board & 0xFF;
    const auto axis = static_cast<uint32_t>(m_axis);
    // A failed read yields 0, which AxisPlotAlternates treats as the rpm unit.
    m_velocityUnits = static_cast<int32_t>(AxisPlotSetting(m_board, axis, SETTING_VELOCITY_UNITS));
    m_torqueUnits = AxisPlotSetting(m_board, axis, SETTING_TORQUE_UNITS);
    m_axisType = AxisPlotSetting(m_board, axis, SETTING_AXIS_TYPE);
}

void CPerAxisPlotsDlg::SetDisplay(CMotionDisplay* display) {
    CInteractivePage::SetDisplay(display);
    CInteractivePageSite* site = Site();
    // The board's stored unit is the default; the site, when present, may overwrite it before it
    // is applied.
    auto units = static_cast<int32_t>(AxisPlotSetting(m_board, static_cast<uint32_t>(m_axis), SETTING_VELOCITY_UNITS));
    if (site) site->QueryVelocityUnits(&units);
    SetVelocityUnits(units);
    InteractiveResourceQuery query{1, 0, 0, 0, 0, 0};
    if (site) site->QueryResource(&query);
    // Called after the units are applied; without a site, the query keeps its initial values and
    // SetAxis receives its resource field unchanged.
    SetAxis(query.resource);
}

void CPerAxisPlotsDlg::SetAxis(int32_t axis) {
    m_axis = axis;
    uint32_t type = 0;
    // If the type cannot be read, the new axis number is kept but the plot kind and the graph's
    // data are left as they were.
    if (qvmcinit::get_u32(static_cast<int32_t>(m_board), static_cast<uint32_t>(axis), SETTING_AXIS_TYPE, &type) != 0)
        return;
    m_axisType = type;
    // Any successful axis change leaves the DAC kind, whatever the new axis type.
    if (m_plotKind == kPlotDac) ChooseKind(kPlotPosition);
    m_graph.ClearData();
}

void CPerAxisPlotsDlg::ClearPlot() { m_graph.ClearData(); }

void CPerAxisPlotsDlg::SetVelocityUnits(int32_t units) {
    m_velocityUnits = units;
    SetUpPlot();
}

void CPerAxisPlotsDlg::SetAxisType(int32_t value, int32_t axis) {
    CMotionPage::SetAxisType(value, axis);
    // Notifications for other axes only reach the base class.
    if (axis != m_axis) return;
    m_axisType = static_cast<uint32_t>(value);
    // A stepper cannot show the DAC kind; the popup menu also grays that entry for steppers.
    if (m_plotKind == kPlotDac && m_axisType == kAxisPlotStepper) ChooseKind(kPlotPosition);
    SetUpPlot();
}

void CPerAxisPlotsDlg::OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) {
    CMotionPage::OnConfigAction(action, value, axis);
    switch (action) {
        // SetPlotValue carries the torque units.
        case MotionConfigAction::SetPlotValue: SetTorqueUnits(value); break;
        case MotionConfigAction::SetAxisType: SetAxisType(static_cast<int32_t>(value), static_cast<int32_t>(axis)); break;
        case MotionConfigAction::RedrawUnits: RefreshAxisInfo(); break;
        default: break;
    }
}

void CPerAxisPlotsDlg::SetTorqueUnits(uint32_t value) {
    // The data are cleared for every torque-unit change, but only the DAC kind depends on those
    // units, so only it is set up again.
    m_graph.ClearData();
    m_torqueUnits = value;
    if (m_plotKind == kPlotDac) SetUpPlot();
}

void CPerAxisPlotsDlg::RefreshAxisInfo() {
    const auto board = static_cast<int32_t>(m_board);
    const auto axis = static_cast<uint32_t>(m_axis);
    uint32_t stored = 0;
    // A stored 1 is never copied, and a page value of 1 is never replaced: stored 0 with page 2
    // gives 0, while stored 2 with page 1 stays 1.
    if (qvmcinit::get_u32(board, axis, SETTING_VELOCITY_UNITS, &stored) == 0 && stored != 1 && m_velocityUnits != 1)
        m_velocityUnits = static_cast<int32_t>(stored);
    m_axisType = AxisPlotSetting(m_board, axis, SETTING_AXIS_TYPE);
    // Only the captions are redone; the ranges keep their current values.
    SetCaptions();
}

// ------------------------------------------------------------------ the graph

void CPerAxisPlotsDlg::SetUpPlot() {
    if (!m_hWnd) return;
    const AxisPlotKindRow& row = AxisPlotKindOf(m_plotKind);
    const bool alternate = AxisPlotAlternates(row, m_velocityUnits, m_torqueUnits);
    if (row.setsChartLength) m_graph.SetChartLength(kAxisPlotChartLength);
    m_graph.Axis(1).SetRange(kAxisPlotTime.low, kAxisPlotTime.high);
    const AxisPlotRange y = alternate ? row.yAlternate : row.y;
    m_graph.Axis(2).SetRange(y.low, y.high);
    if (row.thirdCaption != C::None) {
        const AxisPlotRange third = alternate ? row.thirdAlternate : row.third;
        m_graph.Axis(kAxisPlotThirdAxis).SetRange(third.low, third.high);
    }
    // The order is X high, X low, Y high, Y low; a velocity plot in rpm units stores {10000, 0,
    // 500, -500}.
    if (row.storesRanges) m_ranges = {kAxisPlotTime.high, kAxisPlotTime.low, y.high, y.low};
    // Auto-scale is applied after the fixed ranges, so when it is on it governs the axes.
    ApplyAutoScale();
    SetCaptions();
}

void CPerAxisPlotsDlg::ApplyAutoScale() {
    const bool on = m_autoScale != 0;
    m_graph.Axis(1).SetAutoScale(on);
    m_graph.Axis(2).SetAutoScale(on);
    // Axis 3 exists only while that kind is shown, because ChooseKind adds and removes it.
    if (m_plotKind == kPlotVelocityAndPosition) m_graph.Axis(kAxisPlotThirdAxis).SetAutoScale(on);
}

std::string CPerAxisPlotsDlg::PositionUnit() const {
    return LoadPageString(m_axisType == kAxisPlotStepper ? kAxisPlotStepsText : kAxisPlotCountsText);
}

std::string CPerAxisPlotsDlg::VelocityCaption() const {
    const UINT unit = UnitTexts(static_cast<uint32_t>(m_velocityUnits), m_axisType == kAxisPlotStepper).velocity;
    // Built as the loaded velocity text, then the unit text for the units and the stepper flag,
    // then a closing parenthesis.
    return LoadPageString(kAxisPlotVelocityText) + LoadPageString(unit) + ")";
}

void CPerAxisPlotsDlg::SetCaptions() {
    if (!m_hWnd) return;
    ResourceScope resources(*this);
    auto caption = [this](AxisPlotCaption which) -> std::string {
        switch (which) {
            case C::Position: return LoadPageString(kAxisPlotPositionText) + PositionUnit() + ")";
            case C::Velocity: return VelocityCaption();
            case C::FollowingError: return LoadPageString(kAxisPlotFollowingErrorText) + PositionUnit() + ")";
            case C::Dac: return LoadPageString(kAxisPlotDacText);
            case C::None: break;
        }
        return {};
    };
    const AxisPlotKindRow& row = AxisPlotKindOf(m_plotKind);
    m_graph.Axis(1).SetCaption(LoadPageString(kAxisPlotTimeText).c_str());
    m_graph.Axis(2).SetCaption(caption(row.yCaption).c_str());
    if (row.thirdCaption != C::None) m_graph.Axis(kAxisPlotThirdAxis).SetCaption(caption(row.thirdCaption).c_str());
    // Two traces are named in the legend: the position (plot 1) and the velocity (plot 2).
    const bool two = m_plotKind == kPlotVelocityAndPosition;
    // Single-trace kinds get empty legend names, so switching away from the two-trace kind clears
    // them.
    m_graph.Plot(1).SetCaption(two ? LoadPageString(kAxisPlotPositionName).c_str() : "");
    m_graph.Plot(2).SetCaption(two ? LoadPageString(kAxisPlotVelocityName).c_str() : "");
}

void CPerAxisPlotsDlg::ChooseKind(uint32_t kind) {
    m_graph.ClearData();
    // The old kind is read before m_plotKind changes; it decides whether axis 3 must be added or
    // removed.
    const bool third = m_plotKind == kPlotVelocityAndPosition;
    // The axis is added only when entering the velocity-and-position kind and removed only when
    // leaving it; moving between other kinds, or choosing the same kind again, touches no axis.
    if (kind == kPlotVelocityAndPosition && !third) {
        m_graph.AddAxis();
        m_graph.Plot(2).SetYAxis(kAxisPlotThirdAxis);
    } else if (kind != kPlotVelocityAndPosition && third) {
        m_graph.RemoveAxis(kAxisPlotThirdAxis);
    }
    m_plotKind = kind;
    // Choosing any kind, even the current one, clears the data and repeats the whole setup.
    SetUpPlot();
}

// ------------------------------------------------------------------ acquisition

void CPerAxisPlotsDlg::OnPageTimer(UINT_PTR id) {
    if (id == kPlotTimer) SamplePlot();
}

void CPerAxisPlotsDlg::SamplePlot() {
    // Stop only skips sampling; the timer keeps firing.
    if (m_stopped) return;
    const auto board = static_cast<int32_t>(m_board);
    const int32_t axis = m_axis;
    uint16_t csr = 0;
    // No sample is taken when the status register cannot be read or its power-up reset bit is set.
    if (qvmcdrev::drev_read_csr_rtn(board, &csr) != 0 || (csr & CSR_POWER_UP_RESET)) return;
    uint16_t complete = 0;
    // Samples are charted only while the move-complete status reads 0.
    if (qvmcdrev::drev_check_move_complete_status(board, axis, 0, &complete) != 0 || complete != 0) return;
    const CKqGraphPlot plot = m_graph.Plot(1);
    switch (m_plotKind) {
        case kPlotPosition: {
            int32_t position = 0;
            if (qvmcdrev::drev_read_pos_rtn(board, axis, &position) == 0) plot.ChartY(position, kAxisPlotStepMs);
            break;
        }
        case kPlotVelocity:
            // Units 0 read rpm, matching the ±500 alternate range SetUpPlot chose.
            if (m_velocityUnits != 0) {
                int32_t velocity = 0;
                if (qvmcdrev::drev_read_velocity_rtn(board, axis, &velocity) == 0) plot.ChartY(velocity, kAxisPlotStepMs);
            } else {
                double rpm = 0;
                if (qvmcdrev::drev_read_rpm_rtn(board, axis, &rpm) == 0) plot.ChartY(rpm, kAxisPlotStepMs);
            }
            break;
        case kPlotFollowingError: {
            int16_t error = 0;
            if (qvmcdrev::drev_read_follow_err_rtn(board, axis, &error) == 0) plot.ChartY(error, kAxisPlotStepMs);
            break;
        }
        case kPlotDac: {
            int16_t raw = 0;
            if (qvmcdrev::drev_read_dac_rtn(board, axis, &raw) != 0) break;
            // Nonzero torque units chart the raw value; 0 charts volts through the scale above.
            if (m_torqueUnits != 0)
                plot.ChartY(raw, kAxisPlotStepMs);
            else
                plot.ChartY(raw * kAxisPlotDacVolts / kAxisPlotDacFullScale, kAxisPlotStepMs);
            break;
        }
        case kPlotVelocityAndPosition: {
            // The position read alone decides; a failed velocity read charts 0 beside it, so
            // that both traces keep the same times.
            int32_t counts = 0;
            double rpm = 0;
            // The velocity is read first, into whichever variable matches the units.
            if (m_velocityUnits != 0) {
                if (qvmcdrev::drev_read_velocity_rtn(board, axis, &counts) != 0) counts = 0;
            } else if (qvmcdrev::drev_read_rpm_rtn(board, axis, &rpm) != 0) {
                rpm = 0;
            }
            int32_t position = 0;
            // If the position read fails, nothing is charted and the velocity just read is
            // dropped.
            if (qvmcdrev::drev_read_pos_rtn(board, axis, &position) != 0) break;
            if (m_velocityUnits != 0)
                m_graph.Plot(2).ChartY(counts, kAxisPlotStepMs);
            else
                m_graph.Plot(2).ChartY(rpm, kAxisPlotStepMs);
            plot.ChartY(position, kAxisPlotStepMs);
            break;
        }
        default: break;
    }
}

// ------------------------------------------------------------------ the popup menu

void CPerAxisPlotsDlg::OnGraphMouseDown(short button, short, LONG x, LONG y) {
    // Only the right button opens the menu, and only while the page has a window.
    if (button != kKqRightButton || !m_hWnd) return;
    ResourceScope resources(*this);
    // The menu is loaded on each click and destroyed at the end, whether or not a popup was shown.
    HMENU menu = ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kMenuId));
    if (!menu) return;
    HMENU popup = ::GetSubMenu(menu, 0);
    if (popup) {
        auto check = [popup](UINT command, bool on) {
            ::CheckMenuItem(popup, command, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
        };
        check(kAxisPlotAutoScale, m_autoScale == 1);
        check(kAxisPlotStop, m_stopped == 1);
        const UINT dac = AxisPlotKindOf(kPlotDac).command;
        ::EnableMenuItem(popup, dac, MF_BYCOMMAND | (m_axisType == kAxisPlotStepper ? MF_GRAYED : MF_ENABLED));
        ::EnableMenuItem(popup, kAxisPlotSetRange,
                         MF_BYCOMMAND | (m_plotKind == kPlotVelocityAndPosition ? MF_GRAYED : MF_ENABLED));
        // Exactly one kind entry is checked, the one matching m_plotKind.
        for (const AxisPlotKindRow& row : kAxisPlotKinds) check(row.command, row.kind == m_plotKind);
        // x and y are relative to the graph control and are converted to screen coordinates for
        // the popup.
        POINT at{x, y};
        ::ClientToScreen(::GetDlgItem(m_hWnd, kGraphId), &at);
        ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    }
    ::DestroyMenu(menu);
}

bool CPerAxisPlotsDlg::OnMenuCommand(UINT command) {
    // Kind commands are matched first, then the fixed commands below.
    for (const AxisPlotKindRow& row : kAxisPlotKinds)
        if (row.command == command) {
            ChooseKind(row.kind);
            return true;
        }
    switch (command) {
        case kAxisPlotClear: m_graph.ClearData(); return true;
        // Stop and auto-scale toggle between 0 and 1, the values the popup checks against.
        case kAxisPlotStop: m_stopped = m_stopped ? 0 : 1; return true;
        case kAxisPlotAutoScale:
            m_autoScale = m_autoScale ? 0 : 1;
            ApplyAutoScale();
            return true;
        case kAxisPlotSetRange: OnSetRange(); return true;
        default: return false;
    }
}

void CPerAxisPlotsDlg::OnSetRange() {
    const AxisPlotKindRow& row = AxisPlotKindOf(m_plotKind);
    const bool alternate = AxisPlotAlternates(row, m_velocityUnits, m_torqueUnits);
    RunSetRange(*this, m_graph, static_cast<uint8_t>(m_board), alternate ? row.rangeKindAlternate : row.rangeKind,
                m_autoScale != 0, m_ranges);
}

BOOL CPerAxisPlotsDlg::OnCommand(WPARAM wparam, LPARAM lparam) {
    // Notification code 0 with no control handle marks a menu command; anything OnMenuCommand does
    // not handle goes to the base class.
    if (HIWORD(wparam) == 0 && lparam == 0 && OnMenuCommand(LOWORD(wparam))) return TRUE;
    return CInteractivePage::OnCommand(wparam, lparam);
}

LRESULT CPerAxisPlotsDlg::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    // The plot timer is killed before the base class handles the destroy.
    if (msg == WM_DESTROY) KillTimer(kPlotTimer);
    return CInteractivePage::WindowProc(msg, wparam, lparam);
}
