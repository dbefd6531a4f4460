// The per-axis Plots page: one recorded quantity of the shown axis against time. Every 50 ms
// while the axis moves the page appends one point of its position, velocity, following
// error, DAC output, or velocity and position together; the graph's popup menu chooses the
// quantity, clears, stops and resumes recording, switches auto-scaling and sets the ranges.
// The shown axis and the velocity unit follow the per-axis Main page through the display.
#pragma once

#include <cstdint>

#include "dialogs/set_range.h"
#include "interactive_page.h"
#include "kqcontrols.h"

class CPerAxisPlotsDlg : public CInteractivePage {
public:
    static constexpr UINT IDD = 143;
    static constexpr UINT_PTR kPlotTimer = 518;
    static constexpr UINT kPlotMs = 50;
    static constexpr int kGraphId = 9244;
    static constexpr UINT kMenuId = 146;

    // The recorded quantity.
    enum PlotKind : uint32_t {
        kPlotPosition = 1,
        kPlotVelocity = 2,
        kPlotFollowingError = 3,
        kPlotDac = 4,
        kPlotVelocityAndPosition = 5,
    };

    CPerAxisPlotsDlg();
    ~CPerAxisPlotsDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    // What the display hands the page.
    void SetBoard(uint32_t board) override;
    void SetDisplay(CMotionDisplay* display) override;
    void SetAxis(int32_t axis) override;
    void ClearPlot() override;
    void SetVelocityUnits(int32_t units) override;
    void SetAxisType(int32_t value, int32_t axis) override;
    void OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) override;

    // Configuration changes: the torque unit of the DAC plot, and what depends on the axis's
    // configuration (its stored velocity unit and its type).
    void SetTorqueUnits(uint32_t value);
    void RefreshAxisInfo();

    // One tick of the acquisition: at most one point per plot, only while the axis moves.
    void SamplePlot();

    uint32_t Kind() const { return m_plotKind; }
    uint32_t AxisType() const { return m_axisType; }
    uint32_t TorqueUnits() const { return m_torqueUnits; }
    bool Stopped() const { return m_stopped != 0; }
    bool AutoScale() const { return m_autoScale != 0; }
    const GraphRanges& Ranges() const { return m_ranges; }

protected:
    void OnPageTimer(UINT_PTR id) override;
    void OnGraphMouseDown(short button, short shift, LONG x, LONG y);

    DECLARE_EVENTSINK_MAP()

private:
    // Runs a menu command; false for a command that is not the page's.
    bool OnMenuCommand(UINT command);
    // Switches to `kind` as its menu entry does.
    void ChooseKind(uint32_t kind);
    // The chosen kind's chart length, axis ranges, auto-scale and captions.
    void SetUpPlot();
    void SetCaptions();
    void ApplyAutoScale();
    void OnSetRange();
    std::string PositionUnit() const;
    std::string VelocityCaption() const;

    CKqGraph m_graph;
    uint32_t m_stopped = 0;
    uint32_t m_plotKind = kPlotPosition;
    uint32_t m_autoScale = 1;
    uint32_t m_torqueUnits = 0;
    uint32_t m_axisType = 0;
    GraphRanges m_ranges{10000, 0, 10000, -10000};
};
