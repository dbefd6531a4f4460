// "Set Graph Ranges": the X and Y ranges of a plot, with limits, formats and unit labels that
// follow the plotted quantity.
#pragma once

#include <cstdint>

#include "kqcontrols.h"
#include "mfc/afxwin.h"
#include "motion_page.h"
#include "shown_dialog.h"

// The plotted quantity.
enum RangeKind : std::uint32_t {
    kRangePosition = 1,
    kRangeVelocityCounts = 2,  // counts per second
    kRangeVelocityRpm = 3,
    kRangeFollowingError = 4,
    kRangeXYPosition = 5,  // the two-axis position plot
    kRangeDacVolts = 6,
    kRangeDacBinary = 7,
};

// How a kind sets the dialog up. The Y limits of a kind with a unit attribute come from the
// store, read for axis 1 in `unit`; the others are fixed.
struct RangeKindRow {
    std::uint32_t kind;
    double x_minimum, x_maximum, x_increment;
    double y_minimum, y_maximum;
    UINT x_unit_text, y_unit_text;
    std::uint32_t unit_attribute;  // 0: fixed Y limits
    std::uint32_t unit;
    std::uint32_t upper_attribute;  // its maximum is the Y maximum
    std::uint32_t lower_attribute;  // its minimum is the Y minimum
};

// The row of `kind`, or null for a kind the dialog does not know.
const RangeKindRow* FindRangeKind(std::uint32_t kind);

// The numeric edits' format for a store display format code: ".#" for 7, ".########" for 6
// and for a format that could not be read, "." otherwise.
const char* RangeFormatOf(bool read, double format);

// The ranges a plot page keeps for the dialog: X and Y, maximum before minimum.
struct GraphRanges {
    double xMaximum, xMinimum, yMaximum, yMinimum;
};

// Set Range of a plot page: runs the dialog modally over `owner` for `board` and `kind` with
// the page's `ranges`. After OK the ranges are taken back and set on `graph` (axis 1 the X
// values, axis 2 the Y values), then both axes' auto-scale is set to `autoScale`, so that a
// range shows only while auto-scaling is off; true. A dialog that cannot be created shows
// "Dialog box could not be created!" over the page; false then and after Cancel, with
// nothing changed, and when the page went while the dialog ran (nothing of it is touched).
bool RunSetRange(CMotionPage& owner, CKqGraph& graph, std::uint8_t board, std::uint32_t kind, bool autoScale,
                 GraphRanges& ranges);

class CSetRange : public CShownDialog {
public:
    explicit CSetRange(CWnd* parent = nullptr);

    void SetBoard(std::uint8_t board) { m_board = board; }
    void SetRanges(double x_maximum, double x_minimum, double y_maximum, double y_minimum);
    void SetRangeKind(std::uint32_t kind) { m_rangeKind = kind; }
    // The four values after OK (as passed in when the dialog was cancelled).
    void GetRanges(double* x_maximum, double* x_minimum, double* y_maximum, double* y_minimum) const;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(CDataExchange* dx) override;

    // The status of the store reads the last initialisation made (0 when the kind reads none).
    std::int32_t StoreStatus() const { return m_storeStatus; }

private:
    void ApplyStoreLimits(const RangeKindRow& row);

    std::uint8_t m_board = 1;
    std::uint32_t m_rangeKind = kRangePosition;
    double m_xMaximum = 0, m_xMinimum = 0, m_yMaximum = 0, m_yMinimum = 0;
    std::int32_t m_storeStatus = 0;
    CKqNumEdit m_xMaximumEdit, m_xMinimumEdit, m_yMaximumEdit, m_yMinimumEdit;
};
