// The base of the interactive plug-in's page dialogs: a modeless child dialog that a display
// window creates from its template and hands the board, the board type and itself. The
// display passes the item notifications it accepts to the operations below (each display's
// table says which); a page overrides those it acts on. Until it does, the base keeps the
// values it is given, so that a bare page already shows where its notices went.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mfc/afxwin.h"
#include "motion_config_change.h"

class CMotionDisplay;
struct InteractiveMoveParams;

class CMotionPage : public CDialog {
public:
    explicit CMotionPage(UINT templateId) : CDialog(templateId) {}

    // Expires with the page. Code after a nested message loop (a modal dialog, a message
    // box) checks it before it touches the page: the explorer may take the page away, object
    // and all, while the loop runs (another node chosen, the frame closed).
    std::weak_ptr<const void> Life() const { return m_life; }

    // Enter and Escape never close a page.
    void OnOK() override {}
    void OnCancel() override {}

    // What the display hands every page after creating its window.
    virtual void SetBoard(uint32_t board) { m_board = board; }
    virtual void SetBoardType(uint32_t type) { m_boardType = type; }
    virtual void SetDisplay(CMotionDisplay* display) { m_display = display; }

    // Item notifications, as the display passes them. OnApply answers 0, or the code of the
    // failure it has shown.
    virtual int32_t OnApply() { return 0; }
    virtual void SetVectorSpace(int32_t resource) { m_vectorSpace = resource; }
    virtual void ClearPlot() {}
    virtual void SetVectorAxes(int32_t xAxis, int32_t yAxis) {
        m_xAxis = xAxis;
        m_yAxis = yAxis;
    }
    virtual void SetMoveType(int32_t type) { m_moveType = type; }
    virtual void SetVelocityUnits(int32_t units) { m_velocityUnits = units; }
    virtual void ShowError(int32_t code) { m_shownError = code; }
    virtual void SetAxis(int32_t axis) { m_axis = axis; }
    virtual void SetAxisType(int32_t value, int32_t axis) {
        m_axisTypeValue = value;
        m_axisTypeAxis = axis;
    }
    virtual void SetLoopMode(int32_t mode) { m_loopMode = mode; }
    virtual void OnStarted() {}
    virtual void OnStopped() {}
    virtual void TakeMoveParams(const InteractiveMoveParams*) {}
    virtual void TakeSCurve(double time) { m_scurveTime = time; }
    virtual void FillMoveParams(InteractiveMoveParams*) {}
    virtual void WriteSCurve(double* time) {
        if (time) *time = m_scurveTime;
    }
    // A configuration change that concerns the page (motion_config_change.h): the action,
    // and the values the display read from the changed object (0 when it reads none).
    virtual void OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) {
        m_configActions.push_back({action, value, axis});
    }

    struct ConfigActionRecord {
        MotionConfigAction action;
        uint32_t value, axis;
    };

    uint32_t m_board = 0;
    uint32_t m_boardType = 2989;  // unknown until handed over
    CMotionDisplay* m_display = nullptr;
    int32_t m_vectorSpace = 0x11, m_xAxis = 1, m_yAxis = 2, m_moveType = 0, m_velocityUnits = 1;
    int32_t m_axis = 1, m_axisTypeValue = 0, m_axisTypeAxis = 0, m_loopMode = 0, m_shownError = 0;
    double m_scurveTime = 0;
    std::vector<ConfigActionRecord> m_configActions;

private:
    std::shared_ptr<const void> m_life = std::make_shared<char>();
};
