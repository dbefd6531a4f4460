// The 2-D Misc. Plots page: velocities or following errors of the vector space, of its X
// axis, of its Y axis or of both axes against time. Every 50 ms while the page is shown and
// the plotted resource moves it appends one point; the graph's popup menu chooses the plot
// type, clears, stops and resumes plotting, switches auto-scaling and sets the ranges. The
// vector space, its axes and the velocity unit follow the 2-D Main page through the display.
#pragma once

#include <cstdint>

#include "dialogs/set_range.h"
#include "interactive_page.h"
#include "kqcontrols.h"

class CMiscPlotsDlg : public CInteractivePage {
public:
    static constexpr UINT IDD = 124;
    static constexpr UINT_PTR kPlotTimer = 517;
    static constexpr UINT kPlotMs = 50;
    static constexpr int kGraphId = 9160;
    static constexpr UINT kMenuId = 127;

    CMiscPlotsDlg();
    ~CMiscPlotsDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    // What the display hands the page.
    void SetBoard(uint32_t board) override;
    void SetDisplay(CMotionDisplay* display) override;
    void SetVectorAxes(int32_t xAxis, int32_t yAxis) override;
    void ClearPlot() override;
    void SetVelocityUnits(int32_t units) override;
    void OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) override;

    // The type's ranges on the graph, its auto-scale and captions.
    void ResetRanges();
    void UpdateAxisCaptions();
    // One tick of the sampling: a point per sampled resource that moves.
    void SamplePlots();

    uint32_t PlotType() const { return m_plotType; }
    int32_t BoardInfo() const { return m_boardInfo; }
    const GraphRanges& Ranges() const { return m_ranges; }

protected:
    void OnPageTimer(UINT_PTR id) override;
    void OnGraphMouseDown(short button, short shift, LONG x, LONG y);

    DECLARE_EVENTSINK_MAP()

private:
    bool OnMenuCommand(UINT command);
    void ClearAndReset();
    void OnSetRange();

    CKqGraph m_graph;
    int32_t m_boardInfo = -1;
    uint32_t m_axisType = 0;
    uint32_t m_autoScale = 0;
    uint32_t m_plotType = 1;
    uint32_t m_stopped = 0;
    GraphRanges m_ranges{10000, 0, 10000, -10000};
};
