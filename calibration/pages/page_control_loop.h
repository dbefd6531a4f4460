// The Control Loop tab: one axis's control-loop gains in the hosted ControlLoop settings
// control (9032), and the torque offsets of the axis's primary and secondary outputs in two
// numeric edits (9047, 9048) that the page keeps against the settings store itself. The
// item's Apply, Apply All, Refresh and Defaults reach it as notices; it answers the other
// pages' questions for the gains and offsets being edited and shows the gains automatic
// tuning proposes.
//
// Apply stores the offsets the user entered (typed or changed, even back to the value read)
// or changed and the tuning method, commits the control (which stores the gains and saves),
// saves what the control's commit left unsaved, and sends the gains and offsets to the
// board. An offset the user did not enter takes what another program saved since; one the
// user entered over such a save replaces it, and a box names it once saved. The offsets are
// written in the units they are shown in, whatever units the axis has when they are written
// (another program may have switched them); once saved, the page shows the stored offsets in
// the axis's stored units. Apply All stores and sends the shown values for every axis, each
// offset in the units shown, and saves once. Board words are truncated and held in their
// range (servo_tune_words.h); a value that is not finite stops the operation with -70078
// before it is sent. The first failing step is reported through the display and ends the
// operation; what was already stored stays, but a failed commit or save leaves nothing of
// the operation for a later save.
//
// While the board's settings cannot be read the control is not loaded: it is hidden with the
// reason in its place, the offsets and their units are empty, and the page answers no gains
// or offsets and acts on no notice until the settings are read again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    // The user typed into an offset edit or changed its value.
    void OnPrimaryOffsetEdited() { OffsetEdited(0); }
    void OnSecondaryOffsetEdited() { OffsetEdited(1); }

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
    // An entry of offset `i` (0 primary, 1 secondary), unless the page is showing a value.
    void OffsetEdited(int i);
    // The edits show `values` (the page's own showing: no entry).
    void ShowOffsets(const double values[2]);
    // The stored offset of `attribute` of `axis` in the units the edits show; nothing when
    // it cannot be read.
    std::optional<double> StoredOffset(uint32_t axis, uint32_t attribute) const;
    // Offset `value` of `attribute` written for `axis` in the units the edits show.
    int32_t WriteOffset(uint32_t axis, uint32_t attribute, double value) const;
    // Once Apply saved: the edits in the axis's stored units with the stored offsets, as read.
    void ShowStoredOffsets();
    // One box that names the offsets Apply stored over another program's save; none when
    // it replaced nothing.
    void TellReplacedOffsets(const std::vector<std::string>& replaced);

    CKqControl m_loop;
    uint32_t m_axisCount = 0;
    int32_t m_unitsAreVolts = 0;
    OffsetLimits m_limits{};
    double m_readOffsets[2] = {0, 0};  // the offsets as read from the store, in m_offsetUnits
    bool m_offsetEntered[2] = {false, false};  // the user entered the offset since it was read
    bool m_showingOffsets = false;             // the page puts values into the edits
    uint32_t m_offsetUnits = 0;                // the torque units the edits show (0 volts, 1 binary)
    uint32_t m_manuallyTuned = 0;
};
