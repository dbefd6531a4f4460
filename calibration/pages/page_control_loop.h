// The Control Loop tab: one axis's control-loop gains in the hosted ControlLoop settings
// control (9032), and the torque offsets of the axis's primary and secondary outputs in two
// numeric edits (9047, 9048) that the page keeps against the settings store itself. The
// item's Apply, Apply All, Refresh and Defaults reach it as notices; it answers the other
// pages' questions for the gains and offsets being edited and shows the gains automatic
// tuning proposes.
//
// Apply stores the offsets and the tuning method, commits the control (which stores the
// gains and saves), and sends the gains and offsets to the board; Apply All stores and sends
// the shown values for every axis and saves once. Board words are truncated and held in
// their range (servo_tune_words.h); a value that is not finite stops the operation with
// -70078 before it is sent. The first failing step is reported through the display and ends
// the operation; what was already stored stays.
//
// While the board's settings cannot be read the control is not loaded: it is hidden with the
// reason in its place, the offsets and their units are empty, and the page answers no gains
// or offsets and acts on no notice until the settings are read again.
#pragma once

#include <cstdint>
#include <string>

#include "kqcontrols.h"
#include "math/servo_tune_words.h"
#include "servo_tune_page.h"

class CControlLoopPage : public CServoTunePage {
public:
    static constexpr UINT IDD = 117;
    // Controls of the template.
    static constexpr int kLoopControl = 9032;
    static constexpr int kBoardName = 9021;
    static constexpr int kPrimaryOffset = 9047;
    static constexpr int kSecondaryOffset = 9048;
    static constexpr int kPrimaryUnits = 9050;
    static constexpr int kSecondaryUnits = 9051;
    static constexpr int kOffsetGroup = 9088;

    CControlLoopPage();

    void SetBoard(uint32_t board) override;
    // The control shown and set to the board and axis, and the settings loaded, as SetBoard does.
    void SettingsReadAgain() override;

    // The notices.
    void GetGains(ServoTuneGains* gains) override;
    void ShowGains(const ServoTuneGains* gains) override;
    void GetTorqueOffsets(TorqueOffsetInfo* info) override;
    void OnAxisChanged(uint32_t axis) override;
    void Defaults() override;
    void Refresh() override;
    void Apply() override;
    void ApplyAll() override;
    void OnServoConfigAction(ServoTuneConfigAction action) override;

    // The axis count and the offsets' limits and defaults in both units, then RefreshValues.
    // The units are switched to read each set and put back as they were, never saved.
    void LoadSettings();
    // The offsets' units, format and range from the axis's torque units.
    void ConfigureOffsetEdits();
    // The edits' stored offsets and the gains: those the Main page tuned or applied for the
    // axis, else the control's stored ones.
    void RefreshValues();

    // The limits of the two offsets: primary minimum, maximum, secondary minimum, maximum.
    struct OffsetLimits {
        double binary[4];
        double volts[4];
        double binaryDefaults[2];  // primary, secondary
        double voltsDefaults[2];
    };
    const OffsetLimits& Limits() const { return m_limits; }
    uint32_t AxisCount() const { return m_axisCount; }
    bool UnitsAreVolts() const { return m_unitsAreVolts != 0; }

protected:
    BOOL OnInitDialog() override;
    bool OnPageCommand(UINT command) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnContextHelpUpdate(BSTR topic);

    DECLARE_EVENTSINK_MAP()

private:
    // The control's gains, each 0 when it cannot be read; complete (when given) tells
    // whether every one was read.
    ServoTuneGains ReadGains(bool* complete = nullptr) const;
    double Offset(int edit);
    // The page while the board's settings are unread.
    void ShowUnread();
    // Stores, sends and reports nothing: the first failing status, or 0.
    int32_t SendToBoard(uint32_t axis, const ServoTuneGains& gains);
    void Report(int32_t status);

    CKqControl m_loop;
    uint32_t m_axisCount = 0;
    int32_t m_unitsAreVolts = 0;
    OffsetLimits m_limits{};
    double m_readOffsets[2] = {0, 0};  // the offsets as read from the store, to store only a change
    uint32_t m_manuallyTuned = 0;
};
