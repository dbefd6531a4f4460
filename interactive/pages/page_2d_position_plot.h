// The 2-D Position Plot page: the vector space's position on one graph (X against Y, or
// either axis or both against time, sampled every 50 ms while a move runs), and in
// contouring mode the contour itself: each click on the graph adds a point, a spline
// preview joins the points, and the item's Start plans a jerk-limited path through them and
// hands it to the contour worker, which streams it to the board.
//
// The display creates the page from dialog template 120, hands it the board, the board type
// and itself, the vector space, the axes and the move type, and passes it its notices.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "contour/contour_plan.h"
#include "dialogs/set_range.h"
#include "dialogs/update_trajectory_dlg.h"
#include "interactive_page.h"
#include "items/interactive_notify.h"
#include "kqcontrols.h"
#include "workers/contour_worker.h"

class C2DPositionPlotDlg : public CInteractivePage {
public:
    static constexpr UINT IDD = 120;
    static constexpr UINT_PTR kSampleTimer = 516;
    static constexpr UINT kSampleMs = 50;
    static constexpr int kGraphId = 9141;
    static constexpr UINT kGraphMenu = 122;
    static constexpr LONG kHistoryLength = 3000;

    // The plotted quantity.
    enum PlotType : int32_t {
        kPlotVector = 1,  // X position against Y position
        kPlotX = 2,       // X position against time
        kPlotY = 3,       // Y position against time
        kPlotBoth = 4,    // both against time
    };

    C2DPositionPlotDlg();
    ~C2DPositionPlotDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    // What the display hands the page, and its notices.
    void SetBoard(uint32_t board) override;
    void SetDisplay(CMotionDisplay* display) override;
    void SetVectorAxes(int32_t xAxis, int32_t yAxis) override;
    void SetMoveType(int32_t type) override;
    void SetVelocityUnits(int32_t units) override;
    void ClearPlot() override;
    void OnStarted() override;
    void OnStopped() override;
    void TakeMoveParams(const InteractiveMoveParams* params) override;
    void TakeSCurve(double time) override;
    void OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) override;

    // Reads the profile's inputs from the store and the other pages, then the limits.
    void ReadProfileSettings();
    // V, A, D and J from the trajectory values.
    void UpdateProfileLimits();
    // A clicked point (whole counts): kept, and the points and preview drawn again.
    void AddContourPoint(double x, double y);
    // Samples, plans and starts the contour move through the points.
    void PlanContourMove();
    // One 50 ms sample of the position into the graph.
    void SamplePlot();
    void UpdateAxisCaptions();
    void OnSetRange();

    bool ContourRunning() const { return m_worker && m_worker->Running(); }
    int32_t BoardInfo() const { return m_boardInfo; }

    DECLARE_EVENTSINK_MAP()

private:
    void OnGraphCursor(LONG* cursor, VARIANT* x, VARIANT* y, short* tracking);
    void OnGraphMouseUp(short button, short shift, LONG x, LONG y);
    void ShowGraphMenu(LONG x, LONG y);
    void SetPlotType(int32_t type);
    void ApplyAutoScale();
    void OnPageTimer(UINT_PTR id) override;
    void FreeContour();

    CKqGraph m_graph;
    int32_t m_boardInfo = -1;
    bool m_autoScale = true;
    int32_t m_plotType = kPlotVector;
    GraphRanges m_ranges{10000, -10000, 10000, -10000};  // X and Y, maximum before minimum
    uint32_t m_captionAxisType = 0;  // the X axis's type, for the captions
    ContourPoint m_lastClick{};
    std::vector<ContourPoint> m_points;
    std::vector<ContourPoint> m_preview;
    ContourPlan m_plan;
    size_t m_profileSamples = 0;
    // The profile's inputs and the values they come from.
    ScurveLimits m_limits;
    double m_velocity = 0, m_acceleration = 0, m_deceleration = 0, m_profileScurve = 0;
    double m_loopRateCode = 0, m_countsPerRev = 0;
    int32_t m_profileUnits = 1;
    uint32_t m_xAxisType = 0, m_yAxisType = 0;
    bool m_stopPlotting = false;
    std::unique_ptr<CContourWorker> m_worker;
    std::unique_ptr<CUpdateTrajectoryDlg> m_progress;
};
