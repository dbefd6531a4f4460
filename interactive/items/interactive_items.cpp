/*
 * Implements the three interactive items. The folder reads its board, and the per-axis and
 * two-axis items take their board from the folder above them and run the five motion commands.
 * Start and Blend first have the views apply their pages. Every command then asks the views for
 * the resource through a broadcast seeded with the item's defaults. It turns the answer into a
 * resource and axis bitmap with the subclass's MoveTarget, calls the driver, and broadcasts
 * started, stopped or the failure code. The relays and queries carry a view's change or question
 * on to the views. The two subclasses differ only in command GUIDs, default query, move target,
 * blend enabling and failure reporting.
 */
#include "interactive_items.h"

#include <type_traits>
#include <vector>

#include "explorer/kxs.h"
#include "interactive_commands.h"
#include "interactive_resource.h"
#include "kxprovider.h"
#include "kxswrap.h"
#include "motion_folder.h"

namespace {

// The vector space a two-axis item configures, over axes 1 and 2.
constexpr int32_t kInteractiveVectorSpace = 0x11;

// The only flag of a view request that still gets the views.
constexpr uint32_t kInteractiveViewRequest = 2;

// Any command number reaches a command's handler.
constexpr uint32_t kAnyCommandNumber = 0xFFFFFFFFu;

// The execute and update entries of one item class's five motion commands.
template <class T>
void DeclareMotionCommands(KxCommandTable<T>& table, const InteractiveCommandSet& commands,
                           std::type_identity_t<void (T::*)(KxCommandState*)> updateBlend) {
    // Each row maps one command's GUID to its execute handler and an update handler. Only Blend's
    // update handler differs between the items.
    const struct {
        const GUID& command;
        void (T::*execute)();
        void (T::*update)(KxCommandState*);
    } rows[] = {
        {commands.start, &T::OnStart, &T::OnUpdateEnabled},
        {commands.blend, &T::OnBlend, updateBlend},
        {commands.halt, &T::OnHalt, &T::OnUpdateEnabled},
        {commands.decelerate, &T::OnDecelerate, &T::OnUpdateEnabled},
        {commands.kill, &T::OnKill, &T::OnUpdateEnabled},
    };
    for (const auto& row : rows) {
        // Both handlers are registered for command numbers 0 through kAnyCommandNumber.
        table.Execute(row.command, 0, kAnyCommandNumber, row.execute);
        table.Update(row.command, 0, kAnyCommandNumber, row.update);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Common to the three items

CInteractiveItem::CInteractiveItem() {
    m_iconIds[0] = IDI_INTERACTIVE_ITEM;
    m_iconIds[1] = IDI_INTERACTIVE_FOLDER;
    // Every item construction refreshes the driver's resource list.
    qvmcdrev::drev_refresh_resourcelist();
}

HRESULT CInteractiveItem::CreateViews(uint32_t flags, std::vector<IkxItemView*>& views) {
    // The base views come first. A failure there returns before any interactive view is added.
    const HRESULT hr = CMotionItemUI::CreateViews(flags, views);
    if (FAILED(hr)) return hr;
    // Flag 2 is the only one under which the explorer gets the views.
    if (flags & ~kInteractiveViewRequest) return S_OK;
    // Only flags of exactly 0 or 2 get here. For example, flags 3 returns the base views alone.
    return AppendInteractiveViews(this, ViewRows(), OnCurrentFamilies(), views);
}

// ---------------------------------------------------------------------------------------
// The folder

HRESULT CMainInteractive::Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                                 IkxHostSite* site, CkxProvider* provider) {
    // These defaults are set before attaching and stand wherever ReadMotionFolderBoard does not
    // overwrite them. Its result, given the attach result, is returned.
    m_board = 0;
    m_boardType = BOARD_TYPE_UNKNOWN;
    const HRESULT attached = CInteractiveItem::Attach(itemGuid, object, configuration, site, provider);
    return ReadMotionFolderBoard(m_object, attached, &m_board, &m_boardType);
}

// ---------------------------------------------------------------------------------------
// The per-axis and two-axis items

HRESULT CInteractiveMotionItem::Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                                       IkxHostSite* site, CkxProvider* provider) {
    const HRESULT hr = CInteractiveItem::Attach(itemGuid, object, configuration, site, provider);
    if (FAILED(hr)) return hr;
    // The "Interactive" folder the item hangs under knows the board.
    IkxItemUI* folderItem = FindBoardObject(0);
    CMainInteractive* folder = nullptr;
    if (folderItem)
        folder = dynamic_cast<CMainInteractive*>(static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(folderItem)));
    // Without a folder, the item uses board 0 with an unknown board type.
    m_board = folder ? folder->GetBoardNumber() : 0;
    m_boardType = folder ? folder->GetBoardType() : static_cast<uint32_t>(BOARD_TYPE_UNKNOWN);
    ReadBoardInfo();
    if (folderItem) folderItem->Release();
    return hr;
}

void CInteractiveMotionItem::ReadBoardInfo() {
    uint32_t value = 0;
    const int32_t status = qvmcdrev::drev_get_motion_board_info(static_cast<int32_t>(m_board), BOARDINFO_OLDER_FAMILY,
                                                                &value);
    // On a driver failure, the family value becomes -1 and the driver's status is kept. On
    // success, the value is stored and the status becomes QVMC_badBoardIDError, which OnBlend
    // reports when blending is refused.
    m_boardInfo = status != 0 ? -1 : static_cast<int32_t>(value);
    m_boardInfoStatus = status != 0 ? status : QVMC_badBoardIDError;
    // The subclass hook runs after every read: at attach and on each RefreshBoard.
    OnBoardInfo();
}

void CInteractiveMotionItem::RefreshBoard() {
    // For each board the visit reports, the board and type are replaced and the board info is read
    // again. If none is reported, the old values stay.
    VisitContextBoards([this](uint32_t board, uint32_t type) {
        m_board = board;
        m_boardType = type;
        ReadBoardInfo();
    });
}

InteractiveResourceQuery CInteractiveMotionItem::AskResource() {
    // Starts from the subclass defaults. Whichever Main display answers the broadcast overwrites
    // them.
    InteractiveResourceQuery query = DefaultQuery();
    Broadcast(WM_INTERACTIVE_GETRESOURCE, reinterpret_cast<WPARAM>(&query));
    return query;
}

// A status of 0 broadcasts `success`. Any other status is broadcast as WM_INTERACTIVE_CMDFAILED
// with the code in wParam.
void CInteractiveMotionItem::Announce(int32_t status, UINT success) {
    if (status != 0)
        Broadcast(WM_INTERACTIVE_CMDFAILED, static_cast<WPARAM>(static_cast<intptr_t>(status)));
    else
        Broadcast(success);
}

bool CInteractiveMotionItem::ApplyPages() {
    int32_t failed = 0;
    // Pages report through the int32_t that wParam points to. It stays 0 when every page applied.
    Broadcast(WM_INTERACTIVE_APPLY, reinterpret_cast<WPARAM>(&failed));
    // The page that failed has shown it in its box; the Main page's indicator shows it too.
    // The board keeps parameters the pages do not show: the move is not started.
    if (failed != 0) Broadcast(WM_INTERACTIVE_CMDFAILED, static_cast<WPARAM>(static_cast<intptr_t>(failed)));
    return failed == 0;
}

void CInteractiveMotionItem::OnStart() {
    if (!ApplyPages()) return;
    const InteractiveResourceQuery query = AskResource();
    // For the two-axis item, a contouring move skips the driver's start call.
    if (!StartSendsStart(query)) {
        // The contoured move is started by the Position Plot page when it hears of the start.
        Broadcast(WM_INTERACTIVE_STARTED);
        return;
    }
    int32_t resource = 0, map = 0;
    MoveTarget(query, &resource, &map);
    // The driver's status decides between the started broadcast and the failure broadcast.
    Announce(qvmcdrev::drev_start(static_cast<int32_t>(m_board), resource, map), WM_INTERACTIVE_STARTED);
}

void CInteractiveMotionItem::OnBlend() {
    if (!ApplyPages()) return;
    const InteractiveResourceQuery query = AskResource();
    // A board that blends nothing reports why instead of announcing a move that never happened.
    if (m_boardInfo != 0) {
        // A nonzero family value refuses the blend. A value of 1 reports QVMC_badBoardIDError, and
        // a failed read (-1) reports that read's own status.
        Announce(m_boardInfoStatus, WM_INTERACTIVE_STARTED);
        return;
    }
    int32_t resource = 0, map = 0;
    MoveTarget(query, &resource, &map);
    Announce(qvmcdrev::drev_blend(static_cast<int32_t>(m_board), resource, map), WM_INTERACTIVE_STARTED);
}

void CInteractiveMotionItem::Stop(int32_t stopType) {
    // Stopping applies no pages; it uses the current resource answer as it stands.
    const InteractiveResourceQuery query = AskResource();
    int32_t resource = 0, map = 0;
    MoveTarget(query, &resource, &map);
    Announce(qvmcdrev::drev_stop_motion(static_cast<int32_t>(m_board), resource, stopType, map),
             WM_INTERACTIVE_STOPPED);
}

void CInteractiveMotionItem::OnHalt() { Stop(STOP_HALT); }
void CInteractiveMotionItem::OnDecelerate() { Stop(STOP_DECELERATE); }
void CInteractiveMotionItem::OnKill() { Stop(STOP_KILL); }

// Leaves the command state as the table passed it in.
void CInteractiveMotionItem::OnUpdateEnabled(KxCommandState*) {}

HRESULT CInteractiveMotionItem::BuildCommandEntries(uint32_t flags, IUnknown* builder, uint32_t* position,
                                                    bool menu) {
    for (const InteractiveCommandEntry& row : kInteractiveCommandEntries) {
        // Commands().*row.command picks this item's GUID out of its set, so one entry table serves
        // both items. Menu and toolbar differ only in the text id.
        auto* entry = row.command ? new KxCommandUIEntry(Commands().*row.command, 0, menu ? row.menuText : row.toolbarText,
                                                         0, row.icon, GUID_NULL, 0, 0, row.statusText)
                                  : new KxCommandUIEntry(GUID_NULL, 0, -1, KX_RECORD_SEPARATOR, -1);
        FillCommandUIRecord(flags, &entry, builder, position);
        delete entry;  // an entry kept from routers stays with its maker
    }
    return S_OK;
}

HRESULT CInteractiveMotionItem::OnBuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* position) {
    return BuildCommandEntries(flags, builder, position, true);
}

HRESULT CInteractiveMotionItem::OnBuildToolbar(uint32_t flags, IUnknown* builder, uint32_t* position) {
    return BuildCommandEntries(flags, builder, position, false);
}

void CInteractiveMotionItem::RelayVectorSpace(int32_t resource, HWND from) {
    // Every vector-space change is followed by a clear-plots broadcast.
    Relay(from, WM_INTERACTIVE_VECTORSPACE, static_cast<WPARAM>(resource));
    Relay(from, WM_INTERACTIVE_CLEARPLOTS);
}

void CInteractiveMotionItem::RelayVectorAxes(int32_t xAxis, int32_t yAxis, HWND from) {
    Relay(from, WM_INTERACTIVE_VECTORAXES, static_cast<WPARAM>(xAxis), static_cast<LPARAM>(yAxis));
}

void CInteractiveMotionItem::RelayMoveType(int32_t moveType, HWND from) {
    Relay(from, WM_INTERACTIVE_MOVETYPE, static_cast<WPARAM>(moveType));
}

void CInteractiveMotionItem::RelayVelocityUnits(int32_t units, HWND from) {
    Relay(from, WM_INTERACTIVE_VELUNITS, static_cast<WPARAM>(units));
}

void CInteractiveMotionItem::RelayMoveParams(InteractiveMoveParams* params, HWND from) {
    Relay(from, WM_INTERACTIVE_MOVEPARAMS, reinterpret_cast<WPARAM>(params));
}

void CInteractiveMotionItem::RelaySCurve(double* time, HWND from) {
    Relay(from, WM_INTERACTIVE_SCURVE, reinterpret_cast<WPARAM>(time));
}

void CInteractiveMotionItem::RelayAxis(int32_t axis, HWND from) {
    Relay(from, WM_INTERACTIVE_AXIS, static_cast<WPARAM>(axis));
}

void CInteractiveMotionItem::RelayLoopMode(int32_t loopMode, HWND from) {
    Relay(from, WM_INTERACTIVE_LOOPMODE, static_cast<WPARAM>(loopMode));
}

void CInteractiveMotionItem::RelayClearPlots(HWND from) { Relay(from, WM_INTERACTIVE_CLEARPLOTS); }

// A view's question starts from the item's defaults, as a command's does: without a Main
// view to answer, the view hears the item's own axis or vector space.
void CInteractiveMotionItem::QueryResource(InteractiveResourceQuery* query, HWND) {
    // A null query is still broadcast. The Main displays consume it without writing.
    if (query) *query = DefaultQuery();
    Broadcast(WM_INTERACTIVE_GETRESOURCE, reinterpret_cast<WPARAM>(query));
}

void CInteractiveMotionItem::QueryAxis(int32_t* axis, HWND) {
    // Defaults to the item's resource: the axis for the per-axis item, 0x11 for the two-axis item.
    // An AxisMain display then overwrites it.
    if (axis) *axis = DefaultQuery().resource;
    Broadcast(WM_INTERACTIVE_GETAXIS, reinterpret_cast<WPARAM>(axis));
}

void CInteractiveMotionItem::QueryVelocityUnits(int32_t* units, HWND) {
    // No default is written. The caller's value stands unless an AxisMain display answers.
    Broadcast(WM_INTERACTIVE_GETVELUNITS, reinterpret_cast<WPARAM>(units));
}

void CInteractiveMotionItem::QueryMoveParams(InteractiveMoveParams* params, double* time, HWND) {
    // Main2D fills the move parameters, and Advanced2D writes the S-curve time.
    BroadcastEx(WM_INTERACTIVE_GETMOVEPARAMS, reinterpret_cast<WPARAM>(params));
    BroadcastEx(WM_INTERACTIVE_GETSCURVE, reinterpret_cast<WPARAM>(time));
}

// ---------------------------------------------------------------------------------------
// Per-axis item

void CPerAxisInteractive::DeclareCommands(KxCommandTable<CPerAxisInteractive>& table) {
    // Blend uses its own update handler, so it can be disabled on some boards.
    DeclareMotionCommands(table, kPerAxisCommands, &CPerAxisInteractive::OnUpdateBlend);
}

HRESULT CPerAxisInteractive::Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                                    IkxHostSite* site, CkxProvider* provider) {
    // The axis is read even when the base attach failed. With no object, the axis becomes 1.
    const HRESULT hr = CInteractiveMotionItem::Attach(itemGuid, object, configuration, site, provider);
    // The axis bitmap of a multi-axis move has room for axes 1 to 31.
    uint32_t axis = 0;
    // Only 1 to 31 are kept. For example, 0 or 40 falls back to axis 1.
    m_axis = m_object && m_object->GetU32(KXS_PROP_AXIS_NUMBER, &axis) == S_OK && axis >= 1 && axis <= 31
                 ? static_cast<int32_t>(axis)
                 : 1;
    return hr;
}

void CPerAxisInteractive::OnUpdateBlend(KxCommandState* state) {
    // Blend is disabled only when the family value is exactly 1. After a failed read (-1) it stays
    // enabled, and OnBlend reports the status instead.
    if (state && m_boardInfo == 1) state->state &= ~KX_COMMAND_ENABLED;
}

void CPerAxisInteractive::ReportFailure(int32_t code, HWND) {
    // Broadcasts every code, 0 included.
    Broadcast(WM_INTERACTIVE_CMDFAILED, static_cast<WPARAM>(static_cast<intptr_t>(code)));
}

const InteractiveCommandSet& CPerAxisInteractive::Commands() const { return kPerAxisCommands; }

// A multi-axis flag of 0 makes MoveTarget use the axis alone.
InteractiveResourceQuery CPerAxisInteractive::DefaultQuery() const { return {m_axis, 0, 0, 0, 0, 0}; }

// For example, {0, 1, 0b1010, 2} gives resource 0 with map 0b1010, while {3, 0, ...} gives
// resource 3 with map 0.
void CPerAxisInteractive::MoveTarget(const InteractiveResourceQuery& query, int32_t* resource, int32_t* map) const {
    // Several selected axes move through resource 0 and the bitmap of the selection.
    const bool several = query.xAxisOrMultiple != 0;
    *resource = several ? 0 : query.resource;
    *map = several ? query.yAxisOrAxisMap : 0;
}

// ---------------------------------------------------------------------------------------
// Two-axis item

void C2DInteractive::DeclareCommands(KxCommandTable<C2DInteractive>& table) {
    DeclareMotionCommands(table, k2DCommands, &C2DInteractive::OnUpdateEnabled);
}

void C2DInteractive::ReportFailure(int32_t code, HWND) {
    // Code 0 is not broadcast.
    if (code != 0) Broadcast(WM_INTERACTIVE_CMDFAILED, static_cast<WPARAM>(static_cast<intptr_t>(code)));
}

const InteractiveCommandSet& C2DInteractive::Commands() const { return k2DCommands; }

InteractiveResourceQuery C2DInteractive::DefaultQuery() const {
    return {kInteractiveVectorSpace, 1, 2, INTERACTIVE_MOVE_STRAIGHT_LINE, 0, 0};
}

// The two-axis item always moves the answered resource with no axis bitmap.
void C2DInteractive::MoveTarget(const InteractiveResourceQuery& query, int32_t* resource, int32_t* map) const {
    *resource = query.resource;
    *map = 0;
}

bool C2DInteractive::StartSendsStart(const InteractiveResourceQuery& query) const {
    // Only a contouring move leaves the start to the Position Plot page.
    return query.moveTypeOrSelectionLength != INTERACTIVE_MOVE_CONTOURING;
}

void C2DInteractive::OnBoardInfo() {
    // Configures the 0x11 vector space over axes 1 and 2 only when the family value read as 0; the
    // driver's result is not checked.
    if (m_boardInfo == 0)
        qvmcdrev::drev_config_vect_spc(static_cast<int32_t>(m_board), kInteractiveVectorSpace, 1, 2, 0);
}
