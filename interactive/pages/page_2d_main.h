// The 2-D Main page: the vector space's axes, functionality, trajectory and execution status.
// The display creates it from dialog template 119, hands it the board, the board type and
// itself, and passes it its notices; the page relays its choices to the item's other views
// through the display and sends the trajectory to the board on Apply.
#pragma once

#include <cstdint>
#include <memory>

#include "interactive_page.h"
#include "items/interactive_notify.h"

class C2DMainDlg : public CInteractivePage {
public:
    static constexpr UINT IDD = 119;
    static constexpr UINT_PTR kPollTimer = 515;
    static constexpr UINT_PTR kHelpTimer = 516;
    static constexpr UINT kPollMs = 100;

    C2DMainDlg();
    ~C2DMainDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wparam, LPARAM lparam) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    // What the display hands the page.
    void SetBoard(uint32_t board) override;
    void SetDisplay(CMotionDisplay* display) override;
    void ShowError(int32_t code) override;
    void FillMoveParams(InteractiveMoveParams* params) override;
    void OnApply() override;
    void OnConfigAction(MotionConfigAction action, uint32_t value, uint32_t axis) override;

    // Reads the board's settings and fills every list and field from them.
    void LoadSettings();
    // Refills both axis lists with the stored axis names, keeping valid selections.
    void FillAxisLists();
    // Configures the selected vector space with the selected axes (current boards only).
    void ConfigureVectorSpace();
    // The board calls of Apply; 0 or the first failure.
    int32_t ApplyMove();
    void PollStatus();
    void OnErrorDetails();

    int32_t ShownErrorCode() const { return m_shownError; }
    int32_t BoardInfo() const { return m_boardInfo; }

private:
    void BindTrajectoryField(uint32_t attribute, int edit, int label, int unit);
    void ShowValues();
    void UpdateFunctionControls(bool full);
    void RebuildUnitsList();
    void OnVelocityUnitsChange();
    void OnAxisChange(int changed);
    void OnFunctionalityChange();
    void ShowHealthy();
    void SetStatusIcon(UINT icon);
    bool OnPageCommand(UINT command) override;
    void OnPageTimer(UINT_PTR id) override;

    int ComboSelection(int id) const;
    intptr_t ComboData(int id, int index) const;
    int ComboAdd(int id, const std::string& text, intptr_t data);
    uint32_t XAxis() const { return static_cast<uint32_t>(ComboSelection(9143) + 1); }
    int32_t SelectedUnits() const;

    uint32_t m_numAxes = 0;
    uint32_t m_axisType = 0;
    uint32_t m_settingsBoardType = 0;
    // The position fields hold a circular arc's radius and start angle (labelled so since
    // the circular move was chosen, through a contour, until a straight line is chosen).
    bool m_arcFields = false;
    uint32_t m_opModeMax = 0, m_opModeMin = 0;
    int32_t m_numFields = 0;
    int32_t m_boardInfo = -1;
    std::unique_ptr<InteractiveMoveParams> m_moveParams;
};
