// The interactive plug-in's tree items: the "Interactive" folder of a board
// (CMainInteractive), the per-axis item (CPerAxisInteractive) and the two-axis vector-space
// item (C2DInteractive). An item knows its board, carries the motion commands Start, Blend,
// Halt, Decelerate and Kill, and is the hub through which its views talk to each other:
// every notice goes from a display to its item and from the item, through the explorer's
// host site, to the displays of all the item's views (interactive_notify.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "drev_binding.h"
#include "interactive_commands.h"
#include "interactive_notify.h"
#include "interactive_views.h"
#include "kxcommand.h"
#include "motion_item.h"

// What the three items share: the board they belong to, their icons, and the ways their
// notices travel.
class CInteractiveItem : public CMotionItemUI {
public:
    // Has the motion library read its board list again, as every new item does.
    CInteractiveItem();

    // The item's views: none for a request with any flag but 2; otherwise those of the
    // item's view table, in order.
    HRESULT CreateViews(uint32_t flags, std::vector<IkxItemView*>& views) override;

    uint32_t GetBoardNumber() const { return m_board; }
    uint32_t GetBoardType() const { return m_boardType; }

protected:
    virtual std::span<const InteractiveViewRow> ViewRows() const = 0;
    // Whether the rows kept for boards of the current families are made.
    virtual bool OnCurrentFamilies() const { return true; }

    uint32_t m_board = 0;
    uint32_t m_boardType = BOARD_TYPE_UNKNOWN;
};

// The "Interactive" folder of a board: its board is the device the folder hangs under.
class CMainInteractive : public CInteractiveItem {
public:
    KX_DECLARE_COMMAND_TABLE(CMainInteractive)
    static void DeclareCommands(KxCommandTable<CMainInteractive>&) {}

    HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite* site,
                   CkxProvider* provider) override;

protected:
    std::span<const InteractiveViewRow> ViewRows() const override { return kFolderViews; }
};

// The per-axis and two-axis items: the board of their folder, the board-information value,
// the motion commands and the operations their displays call for their pages.
class CInteractiveMotionItem : public CInteractiveItem {
public:
    HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite* site,
                   CkxProvider* provider) override;

    // Reads the board number and type again from the motion board among the explorer's
    // current context objects, then the board-information value. Each display calls it
    // before it creates its page.
    void RefreshBoard();

    // The board-information value of BOARDINFO_OLDER_FAMILY: 0 for a board of the current
    // families, 1 for an older board, -1 when the query failed.
    int32_t GetBoardInfo() const { return m_boardInfo; }

    // The five motion commands.
    void OnStart();
    void OnBlend();
    void OnHalt();
    void OnDecelerate();
    void OnKill();
    // Leaves a command enabled.
    void OnUpdateEnabled(KxCommandState* state);

    // The context menu and the toolbar: Start and Blend, a separator, Halt, Decelerate and
    // Kill (interactive_commands.h).
    HRESULT OnBuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* position) override;
    HRESULT OnBuildToolbar(uint32_t flags, IUnknown* builder, uint32_t* position) override;

    // Relays for the pages, each with the sending display's window.
    void RelayVectorSpace(int32_t resource, HWND from);  // 1029, then 1031
    void RelayVectorAxes(int32_t xAxis, int32_t yAxis, HWND from);
    void RelayMoveType(int32_t moveType, HWND from);
    void RelayVelocityUnits(int32_t units, HWND from);
    void RelayMoveParams(InteractiveMoveParams* params, HWND from);
    void RelaySCurve(double* time, HWND from);
    void RelayAxis(int32_t axis, HWND from);
    void RelayLoopMode(int32_t loopMode, HWND from);
    void RelayClearPlots(HWND from);
    // Broadcasts WM_INTERACTIVE_CMDFAILED on behalf of a page.
    virtual void ReportFailure(int32_t code, HWND from) = 0;
    // Questions, broadcast on behalf of a view that asks; the answering view fills the record.
    void QueryResource(InteractiveResourceQuery* query, HWND from);
    void QueryAxis(int32_t* axis, HWND from);
    void QueryVelocityUnits(int32_t* units, HWND from);
    // 1045 with `params`, then 1046 with `time`, in the second broadcast form.
    void QueryMoveParams(InteractiveMoveParams* params, double* time, HWND from);

    // What a command or a view's question addresses while no Main view answers: the item's
    // own axis or vector space. A Main view starts on it.
    virtual InteractiveResourceQuery DefaultQuery() const = 0;

protected:
    bool OnCurrentFamilies() const override { return m_boardInfo == 0; }
    // This item's command GUIDs.
    virtual const InteractiveCommandSet& Commands() const = 0;
    // Adds the command entries with their context-menu or toolbar texts.
    HRESULT BuildCommandEntries(uint32_t flags, IUnknown* builder, uint32_t* position, bool menu);
    // The resource and map a move command addresses after the question.
    virtual void MoveTarget(const InteractiveResourceQuery& query, int32_t* resource, int32_t* map) const = 0;
    // Whether Start sends the start command (a contoured move is started by its page).
    virtual bool StartSendsStart(const InteractiveResourceQuery&) const { return true; }
    // After the board-information value changed (the two-axis item configures its vector space).
    virtual void OnBoardInfo() {}

    // Reads the board-information value of the current board.
    void ReadBoardInfo();
    // Asks the Main view for the resource: the defaults, then WM_INTERACTIVE_GETRESOURCE.
    InteractiveResourceQuery AskResource();
    // Start and Blend first: WM_INTERACTIVE_APPLY; false, with the failure broadcast as
    // WM_INTERACTIVE_CMDFAILED, when a page's Apply failed.
    bool ApplyPages();
    // Halt, Decelerate and Kill.
    void Stop(int32_t stopType);
    // Broadcasts the failure of `status` (non-zero) as WM_INTERACTIVE_CMDFAILED, else `success`.
    void Announce(int32_t status, UINT success);

    int32_t m_boardInfo = -1;
    // Why Blend sends no blend when the value is not 0: the failed query's code, or the
    // library's code for a board type it does not serve (an older board).
    int32_t m_boardInfoStatus = QVMC_badBoardIDError;

    // The test hooks put a failed query's value in place (the library's query fails only
    // when it cannot be bound).
    friend struct InteractiveItemTestAccess;
};

// An axis of the board: its configuration object names the axis, on which its pages start
// and its commands act until the user chooses another on its Main page.
class CPerAxisInteractive : public CInteractiveMotionItem {
public:
    KX_DECLARE_COMMAND_TABLE(CPerAxisInteractive)
    static void DeclareCommands(KxCommandTable<CPerAxisInteractive>& table);

    // Also reads the item's axis number (axis 1 when the object has none in 1 to 31).
    HRESULT Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration, IkxHostSite* site,
                   CkxProvider* provider) override;
    int32_t GetAxis() const { return m_axis; }
    InteractiveResourceQuery DefaultQuery() const override;

    // Disables Blend on an older board.
    void OnUpdateBlend(KxCommandState* state);
    void ReportFailure(int32_t code, HWND from) override;

protected:
    const InteractiveCommandSet& Commands() const override;
    std::span<const InteractiveViewRow> ViewRows() const override { return kPerAxisViews; }
    void MoveTarget(const InteractiveResourceQuery& query, int32_t* resource, int32_t* map) const override;

private:
    int32_t m_axis = 1;
};

class C2DInteractive : public CInteractiveMotionItem {
public:
    KX_DECLARE_COMMAND_TABLE(C2DInteractive)
    static void DeclareCommands(KxCommandTable<C2DInteractive>& table);

    void ReportFailure(int32_t code, HWND from) override;
    InteractiveResourceQuery DefaultQuery() const override;

protected:
    const InteractiveCommandSet& Commands() const override;
    std::span<const InteractiveViewRow> ViewRows() const override { return k2DViews; }
    void MoveTarget(const InteractiveResourceQuery& query, int32_t* resource, int32_t* map) const override;
    bool StartSendsStart(const InteractiveResourceQuery& query) const override;
    // Configures vector space 0x11 over axes 1 and 2 on a board of the current families.
    void OnBoardInfo() override;
};
