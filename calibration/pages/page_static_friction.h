// The Static Friction tab of the Servo Tune item: one axis's stiction compensation and its
// lowpass and notch filters, shown and stored by the hosted StictionCompensation settings
// control. The page follows the axis the Main page selects, stores the shown values for
// every axis on Apply All, and sends them to the board (stiction_words.h) on Apply and
// Apply All. Every call of the control runs inside a guard: a control that fails is passed
// over and the page goes on (a failed property read counts as 0).
//
// While the board's settings cannot be read the control is not loaded: it is hidden with the
// reason in its place, and the page acts on no notice until the settings are read again.
#pragma once

#include <cstdint>

#include "math/stiction_words.h"
#include "servo_tune_page.h"

class CStaticFrictionPage : public CServoTunePage {
public:
    static constexpr UINT IDD = 169;
    static constexpr int kBoardNameId = 9021;
    static constexpr int kUpperLineId = 9026;
    static constexpr int kLowerLineId = 9027;
    static constexpr int kControlId = 9137;

    CStaticFrictionPage();
    ~CStaticFrictionPage() override;

    void DoDataExchange(CDataExchange* dx) override;

    // Shows board `board` in the control at the page's axis, its model name in 9021 (empty
    // when the library has none), and reads the board's axis count (0 when unreadable).
    void SetBoard(uint32_t board) override;
    // The control shown and set to the board and axis, and the settings loaded, as SetBoard does.
    void SettingsReadAgain() override;

    // Item notifications, as the display passes them; each is noted by the base as well.
    void Defaults() override;
    void Refresh() override;
    // Commits the control's values for the page's axis and sends them; a failed commit and
    // a failed send are each reported through the display.
    void Apply() override;
    void ApplyAll() override {
        CServoTunePage::ApplyAll();
        if (!SettingsUnread()) SaveSettings();
    }
    void OnAxisChanged(uint32_t axis) override;
    void OnServoConfigAction(ServoTuneConfigAction action) override;

    // Apply All: the shown values are written for every axis of the board, each axis then
    // sent, and the board's settings saved; the first failing write or send ends it, and a
    // failed save is reported.
    void SaveSettings();
    // Reads the axis count again and refreshes the control.
    void ReloadSettings();

    // The control's ContextHelpUpdate: a topic that is not empty goes to the display.
    void OnContextHelpUpdate(BSTR topic);

    // Sends the shown values for `axis`: 0, or the first failing library status (-70078 for
    // a group holding a value the board cannot take, before that group is sent). Switching
    // off a filter the board does not have is no failure.
    int32_t SendToBoard(uint32_t axis);

    // The values the control shows now.
    StictionShown ShownValues();

    uint32_t AxisCount() const { return m_axisCount; }

protected:
    DECLARE_EVENTSINK_MAP()

private:
    // Guarded calls of the control: a method, a property put, property gets.
    HRESULT CallControl(DISPID id);
    HRESULT PutControl(DISPID id, LONG value);
    double ControlDouble(DISPID id);
    LONG ControlLong(DISPID id);

    uint32_t m_axisCount = 0;
    CWnd m_boardName;
    CWnd m_upperLine;
    CWnd m_lowerLine;
    CWnd m_control;
};
