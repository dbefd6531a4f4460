// The calibration plug-in's tree items: the "Calibration" folder of a board
// (CMainCalibrationItem), the board calibration item (CBoardCalibrationItem) and the
// Servo Tune item (CServoTuneItem). Each knows its board: the folder from the device it
// hangs under, the others from their folder; a board calibration item of another machine
// then looks its board up through the local configuration service.
#pragma once

#include <cstdint>
#include <vector>

#include "board_calibration.h"
#include "drev_binding.h"
#include "kxcommand.h"
#include "motion_item.h"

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

    // Sets the task page: resource 164 of "QVMCCalibration.kxx".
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

// The Servo Tune item: the board of its folder. Its tabs and commands come with the servo
// tuning pages.
class CServoTuneItem : public CCalibrationItem {
public:
    HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite* site,
                   CkxProvider* provider) override {
        return AttachBelowFolder(itemGuid, object, configuration, site, provider);
    }
};
