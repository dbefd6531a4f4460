// The calibration plug-in's tree items: the "Calibration" folder of a board
// (CMainCalibrationItem), the board calibration item (CBoardCalibrationItem) and the
// Servo Tune item (CServoTuneItem). Each knows its board: the folder from the device it
// hangs under, the others from their folder; a board calibration item of another machine
// then looks its board up through the local configuration service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_calibration.h"
#include "drev_binding.h"
#include "kxcommand.h"
#include "motion_item.h"
#include "servo_tune_notify.h"

struct TransferFunction;

// What the three items share: the board they belong to and their icons. Every new item has
// the motion library read its board list again.
class CCalibrationItem : public CMotionItemUI {
public:
    CCalibrationItem();

    uint32_t GetBoardNumber() const { return m_board; }
    uint32_t GetBoardType() const { return m_boardType; }

protected:
    // The framework's Attach; when it succeeds, the board of the folder item that shows the
    // first parent of the item's configuration object (board 0 and BOARD_TYPE_UNKNOWN when
    // there is none). Answers the framework's result.
    HRESULT AttachBelowFolder(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                              IkxHostSite* site, CkxProvider* provider);

    uint32_t m_board = 0;
    uint32_t m_boardType = BOARD_TYPE_UNKNOWN;
};

// The "Calibration" folder of a board: one view, the start page.
class CMainCalibrationItem : public CCalibrationItem {
public:
    KX_DECLARE_COMMAND_TABLE(CMainCalibrationItem)
    static void DeclareCommands(KxCommandTable<CMainCalibrationItem>&) {}

    HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite* site,
                   CkxProvider* provider) override;
    // The "Calibration" view for a request with flags 0 or 2; none otherwise.
    HRESULT CreateViews(uint32_t flags, std::vector<IkxItemView*>& views) override;
};

// The board calibration item: no views and no commands; the explorer shows its HTML task
// page, and callers that hold it reach the board's calibration through IBoardCalibration.
class CBoardCalibrationItem : public CCalibrationItem, public IBoardCalibration {
public:
    BEGIN_COM_MAP(CBoardCalibrationItem)
    COM_INTERFACE_ENTRY(IBoardCalibration)
    COM_INTERFACE_ENTRY2(IkxItemUI, IkxItemUI3)
    COM_INTERFACE_ENTRY2(IkxItemUI2, IkxItemUI3)
    COM_INTERFACE_ENTRY(IkxItemUI3)
    COM_INTERFACE_ENTRY(IkxBindable)
    COM_INTERFACE_ENTRY(IkxPersistableItem)
    COM_INTERFACE_ENTRY(IkxCommand)
    COM_INTERFACE_ENTRY(IkxCommand2)
    COM_INTERFACE_ENTRY(IkxPopupMenu)
    COM_INTERFACE_ENTRY(IkxMenu)
    COM_INTERFACE_ENTRY(IkxToolbar)
    COM_INTERFACE_ENTRY(IkxStatusbar)
    END_COM_MAP()

    // Sets the task page: resource 165 of "QVMCCalibration.kxx", the page about board
    // calibration.
    CBoardCalibrationItem();

    // The framework's Attach, then the folder's board; an item of another machine then
    // looks its board up (LookUpBoard). A failure of the configuration service during the
    // lookup leaves the folder's board and is not passed on to the explorer. Answers the
    // framework's result.
    HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite* site,
                   CkxProvider* provider) override;

    // For an item whose record names a machine: asks the local configuration for the
    // motion board of this board number, board type code and machine name (up to its first
    // ':') and takes the board number of the first match. No match, or no configuration,
    // leaves the board as it is. A failing service method throws CkxsException.
    void LookUpBoard();

    // IBoardCalibration (board_calibration.cpp): each operation that reaches the board opens
    // its own driver-interface session on the item's board and closes it before it returns.
    // Record kind 0 is the driver's selector 1, kind 1 selector 0; other kinds answer
    // E_INVALIDARG and null addresses E_POINTER, both before any session.
    //
    // The board's status register first: a failed read is shown in an error box (E_FAIL),
    // a board in its power-up state gets the "initialize first" box (S_OK); otherwise, on
    // Yes to the confirmation, the self-calibration, whose failure is described in an error
    // box (E_FAIL).
    HRESULT STDMETHODCALLTYPE SelfCalibrate(uint32_t, uint32_t) override;
    int32_t STDMETHODCALLTYPE IsVirtual() override;
    // E_FAIL for an empty record (all five 0), which is still handed out; the flag is set
    // to 0 otherwise.
    HRESULT STDMETHODCALLTYPE GetCalibrationInfo(uint32_t kind, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d,
                                                 uint32_t* e, uint32_t* flag) override;
    HRESULT STDMETHODCALLTYPE SetCalibrationInfo(uint32_t kind, uint32_t value) override;
    // Record kind 1 with the first value (the month from 0) plus 1 when it is not empty.
    HRESULT STDMETHODCALLTYPE GetCalibrationDate(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e,
                                                 uint32_t* flag) override;
    // "Virtual Controller" for a virtual board, else the board's text (empty when its read
    // fails, with E_FAIL); no task memory: E_OUTOFMEMORY and a null text.
    HRESULT STDMETHODCALLTYPE GetCalibrationText(LPOLESTR* out) override;

private:
    HRESULT ReadRecord(uint32_t kind, uint32_t* values[5], uint32_t* flag, bool dated);
};

// The Servo Tune item: the board of its folder, six tabs (servo_tune_displays.h), seven
// commands in its context menu and toolbar, and the hub through which its pages talk to
// each other (servo_tune_notify.h). Kill, Halt and Decelerate stop the axis the Main page
// selected, and are never refused; Apply, Apply All, Refresh and Defaults are broadcast for
// the pages to carry out.
//
// Each time its views are made the item asks the settings store once whether the board's
// settings can be read at all. When they cannot (qvmcinit::unreadable: another program holds
// the database, it cannot be opened or read), the status bar says why, the pages are told so
// as they come and show nothing read as a value, and Apply, Apply All and Defaults are
// refused with that reason; a stop goes to the last axis the Main page named (the first
// until it names one), and the status bar says which. Refresh asks the store again: once
// the settings can be read, the pages load them as on a start where they could
// (WM_SERVOTUNE_SETTINGSREAD) and the status bar's reason goes; choosing the item again
// makes its pages afresh.
class CServoTuneItem : public CCalibrationItem {
public:
    KX_DECLARE_COMMAND_TABLE(CServoTuneItem)
    static void DeclareCommands(KxCommandTable<CServoTuneItem>& table);

    // The folder's board, the selected axis 1 and the board-information value.
    HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite* site,
                   CkxProvider* provider) override;
    // Refreshes the board; for a request with flags 0 or 2 the six tabs in order. A tab that
    // cannot be made ends it with its HRESULT.
    HRESULT CreateViews(uint32_t flags, std::vector<IkxItemView*>& views) override;
    // Halt, Decelerate, Kill, a separator, Apply, Apply All, a separator, Refresh, a
    // separator, Defaults; the toolbar ends with one more separator.
    HRESULT OnBuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* position) override;
    HRESULT OnBuildToolbar(uint32_t flags, IUnknown* builder, uint32_t* position) override;

    // The board number and type of the last motion board among the explorer's current
    // context objects (unchanged when there is none).
    void RefreshBoard();
    // Asks the Main page for its axis (WM_SERVOTUNE_GETAXIS); the last axis it named when it
    // names none.
    void GetAxis(uint32_t* axis);
    // The status that kept the board's settings from being read when the views were last
    // made or Refresh last asked, 0 when they could be read.
    int32_t SettingsUnread() const { return m_settingsUnread; }
    // BOARDINFO_OLDER_FAMILY of the board: 0 served, 1 not served, -1 the query failed.
    int32_t GetUnsupportedBoard() const { return m_unsupportedBoard; }
    void SetUnsupportedBoard(int32_t value) { m_unsupportedBoard = value; }

    // The commands. A stop is never refused: it ends a run moving the selected axis
    // (CTuneRun::StopRunsOn), sends drev_stop_motion to that axis and broadcasts
    // WM_SERVOTUNE_STOPPED, or WM_SERVOTUNE_ERROR with the board's status; on a board the
    // library does not serve it sends nothing and broadcasts WM_SERVOTUNE_STOPPED. When the
    // board query failed it is asked again, and the stop is sent unless the board is then
    // known not to be served. While the settings are unread the pages show no axis: the
    // status bar says which axis the stop went to.
    // Apply, Apply All, Refresh and Defaults during a run send and show nothing: the status
    // bar names the command and why. Apply, Apply All and Defaults while the settings are
    // unread likewise; Refresh then asks the store again.
    void OnKill();
    void OnHalt();
    void OnDecelerate();
    void OnApply();
    void OnApplyAll();
    void OnRefresh();
    void OnDefaults();
    // Leaves every command as it is.
    void OnUpdateCommand(KxCommandState* state);

    // The notifications its displays ask for (servo_tune_notify.h), each answered with the
    // host's result. The relays go to the views of the item that shows `from`.
    LRESULT RelayGetGains(ServoTuneGains* gains, HWND from);
    LRESULT RelayGetTorqueOffsets(TorqueOffsetInfo* info, HWND from);
    LRESULT NotifyAxisChanged(uint32_t axis);
    LRESULT NotifyStepResponse(const StepResponseData* data);
    LRESULT NotifyError(int32_t status);
    LRESULT NotifySetGains(ServoTuneGains* gains);
    LRESULT NotifyGetPlant(TransferFunction* plant);
    LRESULT NotifyGetTunedGains(ServoTuneGains* gains);
    LRESULT NotifyGainsApplied(uint32_t allAxes);
    LRESULT NotifyRunStarted(uint32_t axis);
    // A page's run has ended, however it ended. A refusal the status bar still says of a run
    // that moved an axis no longer holds once no run of the board moves one: the bar goes back
    // to its ready text. What a page said of its run since (its stop, say) stays.
    void NotifyRunEnded();

    // `text` in the status bar as the item's: its pages' lines come through here too, so that
    // the item knows what the bar says last.
    void SayInStatusBar(const std::string& text);

private:
    void ReadBoardInfo();
    void Stop(int32_t stopType);
    // Asks the store once whether the board's settings can be read and keeps the answer; the
    // status bar says why when they cannot, and its reason goes once they can.
    void CheckSettings();
    // `command` refused while the settings are unread: true, and the status bar says why.
    bool RefusedUnread(const char* command);
    // `command` refused while a run of the board's pages moves an axis: the progress window
    // holds the pages off, and only the stops reach the run. True, and the status bar says why.
    bool RefusedDuringRun(const char* command);
    HRESULT BuildCommandEntries(uint32_t flags, IUnknown* builder, uint32_t* position, bool menu);

    int32_t m_unsupportedBoard = -1;
    uint32_t m_cachedAxis = 1;
    int32_t m_settingsUnread = 0;
    bool m_saidUnread = false;  // the status bar was last told the settings are unread
    bool m_saidRunMoves = false;  // the status bar last said a command was refused while a run moves an axis
};
