// The Set Graph Ranges dialog: each kind's limits, increments and unit labels from one table,
// the Y limits of velocity and DAC plots read from the store in the plotted unit.
#include "set_range.h"

#include <cmath>

#include "common/qvtext.h"
#include "dialog_ids.h"
#include "pages/unit_limits.h"
#include "settings/binding.h"

namespace {

// The signed 32-bit limits as doubles: fixed edit limits of unbounded kinds and the clamps of
// ShownRange.
constexpr double kRangeLowest = -2147483648.0;
constexpr double kRangeHighest = 2147483647.0;
// The store limits are always read for this axis, whichever axis is plotted.
constexpr std::uint32_t kRangeAxis = 1;
// The velocity unit of counts (or steps) per second and that of revolutions per minute; the
// torque unit of volts and that of the binary DAC value.
constexpr std::uint32_t kVelocityUnitCounts = 1, kVelocityUnitRpm = 0;
// These unit codes are handed to ReadInUnit as the unit the limits are read in.
constexpr std::uint32_t kTorqueUnitVolts = 0, kTorqueUnitBinary = 1;

// Time runs along X in every kind but the two-axis position plot; a DAC plot's X range is a
// time range like the others'.
constexpr RangeKindRow kRangeKinds[] = {
    {kRangePosition, 0, kRangeHighest, 25, kRangeLowest, kRangeHighest, IDS_UNIT_MILLISECONDS, IDS_UNIT_COUNTS_STEPS,
     0, 0, 0, 0},
    {kRangeVelocityCounts, 0, kRangeHighest, 25, 0, 0, IDS_UNIT_MILLISECONDS, IDS_UNIT_COUNTS_PER_SECOND,
     SETTING_VELOCITY_UNITS, kVelocityUnitCounts, SETTING_VELOCITY, SETTING_VELOCITY},
    {kRangeVelocityRpm, 0, kRangeHighest, 25, 0, 0, IDS_UNIT_MILLISECONDS, IDS_UNIT_RPM, SETTING_VELOCITY_UNITS,
     kVelocityUnitRpm, SETTING_VELOCITY, SETTING_VELOCITY},
    {kRangeFollowingError, 0, kRangeHighest, 25, kRangeLowest, kRangeHighest, IDS_UNIT_MILLISECONDS,
     IDS_UNIT_COUNTS_STEPS, 0, 0, 0, 0},
    {kRangeXYPosition, kRangeLowest, kRangeHighest, 1, kRangeLowest, kRangeHighest, IDS_UNIT_COUNTS_STEPS,
     IDS_UNIT_COUNTS_STEPS, 0, 0, 0, 0},
    {kRangeDacVolts, 0, kRangeHighest, 25, 0, 0, IDS_UNIT_MILLISECONDS, IDS_UNIT_VOLTS, SETTING_TORQUE_UNITS,
     kTorqueUnitVolts, SETTING_POSITIVE_TORQUE_LIMIT, SETTING_NEGATIVE_TORQUE_LIMIT},
    {kRangeDacBinary, 0, kRangeHighest, 25, 0, 0, IDS_UNIT_MILLISECONDS, IDS_UNIT_BINARY_VALUE, SETTING_TORQUE_UNITS,
     kTorqueUnitBinary, SETTING_POSITIVE_TORQUE_LIMIT, SETTING_NEGATIVE_TORQUE_LIMIT},
};

// A range as the edits show it when the dialog opens: truncated toward zero, within 32 bits.
std::int32_t ShownRange(double value) {
    // NaN shows 0; truncation goes toward zero, so -2.7 shows -2, and 3e9 clamps to INT32_MAX.
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t <= kRangeLowest) return INT32_MIN;
    if (t >= kRangeHighest) return INT32_MAX;
    return static_cast<std::int32_t>(t);
}

// The text is loaded from the current resource handle.
void SetUnitText(HWND dialog, int id, UINT text_id) {
    ::SetDlgItemTextA(dialog, id, QvLoadString(AfxGetResourceHandle(), text_id).c_str());
}

}  // namespace

// First row whose kind matches; linear over the seven rows.
const RangeKindRow* FindRangeKind(std::uint32_t kind) {
    for (const RangeKindRow& row : kRangeKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

const char* RangeFormatOf(bool read, double format) {
    // An unread format falls back to eight decimals, the same as format code 6.
    if (!read || format == QVMCINIT_FORMAT_EIGHT_DECIMALS) return ".########";
    if (format == QVMCINIT_FORMAT_ONE_DECIMAL) return ".#";
    return ".";
}

CSetRange::CSetRange(CWnd* parent) : CShownDialog(IDD_SET_RANGE, parent) {}

void CSetRange::SetRanges(double x_maximum, double x_minimum, double y_maximum, double y_minimum) {
    m_xMaximum = x_maximum;
    m_xMinimum = x_minimum;
    m_yMaximum = y_maximum;
    m_yMinimum = y_minimum;
}

void CSetRange::GetRanges(double* x_maximum, double* x_minimum, double* y_maximum, double* y_minimum) const {
    if (x_maximum) *x_maximum = m_xMaximum;
    if (x_minimum) *x_minimum = m_xMinimum;
    if (y_maximum) *y_maximum = m_yMaximum;
    if (y_minimum) *y_minimum = m_yMinimum;
}

void CSetRange::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_RANGE_X_MAXIMUM, m_xMaximumEdit);
    DDX_Control(dx, IDC_RANGE_X_MINIMUM, m_xMinimumEdit);
    DDX_Control(dx, IDC_RANGE_Y_MAXIMUM, m_yMaximumEdit);
    DDX_Control(dx, IDC_RANGE_Y_MINIMUM, m_yMinimumEdit);
}

// Every edit first gets range checking and the plain "." format; a known kind then sets
// increments, limits and unit labels. Y edits of store-backed kinds get no fixed limits here,
// ApplyStoreLimits supplies them. An unknown kind leaves the edits without limits or unit labels.
BOOL CSetRange::OnInitDialog() {
    CDialog::OnInitDialog();
    m_storeStatus = 0;
    CKqNumEdit* x_edits[] = {&m_xMaximumEdit, &m_xMinimumEdit};
    CKqNumEdit* y_edits[] = {&m_yMaximumEdit, &m_yMinimumEdit};
    for (CKqNumEdit* edit : {&m_xMaximumEdit, &m_xMinimumEdit, &m_yMaximumEdit, &m_yMinimumEdit}) {
        edit->SetRangeChecking(true);
        edit->SetFormat(".");
    }
    if (const RangeKindRow* row = FindRangeKind(m_rangeKind)) {
        for (CKqNumEdit* edit : x_edits) {
            edit->SetIncrement(row->x_increment);
            edit->SetMinMax(row->x_minimum, row->x_maximum);
        }
        for (CKqNumEdit* edit : y_edits) {
            // Y always steps by 1, while X steps by the row's increment (25 on time axes, 1 on the
            // two-axis plot).
            edit->SetIncrement(1);
            if (!row->unit_attribute) edit->SetMinMax(row->y_minimum, row->y_maximum);
        }
        SetUnitText(m_hWnd, IDC_RANGE_X_MAXIMUM_UNIT, row->x_unit_text);
        SetUnitText(m_hWnd, IDC_RANGE_X_MINIMUM_UNIT, row->x_unit_text);
        SetUnitText(m_hWnd, IDC_RANGE_Y_MAXIMUM_UNIT, row->y_unit_text);
        SetUnitText(m_hWnd, IDC_RANGE_Y_MINIMUM_UNIT, row->y_unit_text);
        if (row->unit_attribute) ApplyStoreLimits(*row);
    }
    // The shown values go in only after the limits and formats are set.
    m_xMaximumEdit.SetValue(ShownRange(m_xMaximum));
    m_xMinimumEdit.SetValue(ShownRange(m_xMinimum));
    m_yMaximumEdit.SetValue(ShownRange(m_yMaximum));
    m_yMinimumEdit.SetValue(ShownRange(m_yMinimum));
    PostShown();
    return TRUE;
}

void CSetRange::ApplyStoreLimits(const RangeKindRow& row) {
    double maximum = 0, minimum = 0, format = 0;
    bool format_read = false;
    bool ran = false;
    // The lambda reads the upper attribute's maximum, the lower attribute's minimum and the upper
    // attribute's display format; a non-zero query result counts as failure and zeroes that limit.
    // `ran` tells whether the lambda ran, and ReadInUnit's status is kept for StoreStatus.
    m_storeStatus = ReadInUnit(
        m_board, kRangeAxis, row.unit_attribute, row.unit,
        [&] {
            if (qvmcinit::query_f64(m_board, kRangeAxis, QUERY_MAXIMUM, row.upper_attribute, &maximum)) maximum = 0;
            if (qvmcinit::query_f64(m_board, kRangeAxis, QUERY_MINIMUM, row.lower_attribute, &minimum)) minimum = 0;
            format_read =
                qvmcinit::query_f64(m_board, kRangeAxis, QUERY_DISPLAY_FORMAT, row.upper_attribute, &format) == 0;
        },
        &ran);
    // If the reads did not run, the Y edits keep the "." format and no limits.
    if (!ran) return;
    for (CKqNumEdit* edit : {&m_yMaximumEdit, &m_yMinimumEdit}) {
        edit->SetFormat(RangeFormatOf(format_read, format));
        edit->SetIncrement(1);
        edit->SetMinMax(minimum, maximum);
    }
}

void CSetRange::OnOK() {
    // The edits are read back before CDialog::OnOK ends the dialog; Cancel leaves the values given
    // to SetRanges.
    m_xMaximum = m_xMaximumEdit.GetValue();
    m_xMinimum = m_xMinimumEdit.GetValue();
    m_yMaximum = m_yMaximumEdit.GetValue();
    m_yMinimum = m_yMinimumEdit.GetValue();
    CDialog::OnOK();
}

bool RunSetRange(CMotionPage& owner, CKqGraph& graph, std::uint8_t board, std::uint32_t kind, bool autoScale,
                 GraphRanges& ranges) {
    CSetRange dialog(&owner);
    dialog.SetBoard(board);
    dialog.SetRanges(ranges.xMaximum, ranges.xMinimum, ranges.yMaximum, ranges.yMinimum);
    dialog.SetRangeKind(kind);
    // The page's life token is taken before the modal loop, since the page can be destroyed while
    // the dialog runs; once it has expired neither `owner` nor `graph` is touched.
    const auto life = owner.Life();
    const INT_PTR result = dialog.DoModal();
    if (life.expired()) return false;
    // DoModal answers -1 when the dialog could not be created.
    if (result == -1) {
        owner.MessageBox("Dialog box could not be created!");
        return false;
    }
    if (result != IDOK) return false;
    dialog.GetRanges(&ranges.xMaximum, &ranges.xMinimum, &ranges.yMaximum, &ranges.yMinimum);
    // Each axis gets its minimum before its maximum.
    const CKqGraphAxis x = graph.Axis(1), y = graph.Axis(2);
    x.SetMinimum(ranges.xMinimum);
    x.SetMaximum(ranges.xMaximum);
    y.SetMinimum(ranges.yMinimum);
    y.SetMaximum(ranges.yMaximum);
    x.SetAutoScale(autoScale);
    y.SetAutoScale(autoScale);
    return true;
}
