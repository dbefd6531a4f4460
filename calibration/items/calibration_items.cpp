#include "calibration_items.h"

#include <cstdio>
#include <string>

#include "calibration_display.h"
#include "calibration_resource.h"
#include "common/qvtext.h"
#include "explorer/kxs.h"
#include "kxhostres.h"
#include "kxprovider.h"
#include "kxswrap.h"
#include "kxview.h"
#include "motion_folder.h"
#include "servo_tune_displays.h"
#include "settings/binding.h"
#include "win32/text.h"
#include "workers/tune_run.h"

namespace {

// The only flag of a view request that still gets the folder's view.
constexpr uint32_t kCalibrationViewRequest = 2;

// {71DB4267-2EE0-4339-812A-8D88FCE1D1F0}
QV_DEFINE_GUID(kCalibrationFolderView, 0x71DB4267, 0x2EE0, 0x4339, 0x81, 0x2A, 0x8D, 0x88, 0xFC, 0xE1, 0xD1, 0xF0);

CCalibrationItem* CalibrationItemOf(IkxItemUI* item) {
    if (!item) return nullptr;
    return dynamic_cast<CCalibrationItem*>(static_cast<CkxItemUI*>(static_cast<IkxItemUI3*>(item)));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Common to the three items

CCalibrationItem::CCalibrationItem() {
    m_iconIds[0] = IDI_CALIBRATION_ITEM;
    m_iconIds[1] = IDI_CALIBRATION_OPEN;
    qvmcdrev::drev_refresh_resourcelist();
}

HRESULT CCalibrationItem::AttachBelowFolder(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                                            IkxHostSite* site, CkxProvider* provider) {
    m_board = 0;
    m_boardType = BOARD_TYPE_UNKNOWN;
    const HRESULT hr = CMotionItemUI::Attach(itemGuid, object, configuration, site, provider);
    if (FAILED(hr)) return hr;
    IkxItemUI* folderItem = FindBoardObject(0);
    auto* folder = dynamic_cast<CMainCalibrationItem*>(CalibrationItemOf(folderItem));
    m_board = folder ? folder->GetBoardNumber() : 0;
    m_boardType = folder ? folder->GetBoardType() : static_cast<uint32_t>(BOARD_TYPE_UNKNOWN);
    if (folderItem) folderItem->Release();
    return hr;
}

// ---------------------------------------------------------------------------------------
// The folder

HRESULT CMainCalibrationItem::Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                                     IkxHostSite* site, CkxProvider* provider) {
    m_board = 0;
    m_boardType = BOARD_TYPE_UNKNOWN;
    const HRESULT attached = CCalibrationItem::Attach(itemGuid, object, configuration, site, provider);
    return ReadMotionFolderBoard(m_object, attached, &m_board, &m_boardType);
}

HRESULT CMainCalibrationItem::CreateViews(uint32_t flags, std::vector<IkxItemView*>& views) {
    const HRESULT hr = CCalibrationItem::CreateViews(flags, views);
    if (FAILED(hr)) return hr;
    // Flag 2 is the only one under which the explorer gets the view.
    if (flags & ~kCalibrationViewRequest) return S_OK;
    CkxProvider* provider = CkxProvider::GetInstance();
    BSTR title = nullptr;
    LoadHostString(provider, IDS_VIEW_CALIBRATION, &title);
    HICON icon = nullptr;
    if (LoadHostIcon(provider, IDI_CALIBRATION_ITEM, &icon) != S_OK) icon = nullptr;
    IkxItemView* view = nullptr;
    const HRESULT made = KxCreateItemView<CkxpItemViewT<CMainCalibrationDisplay>>(this, kCalibrationFolderView, title,
                                                                                  2, icon, &view);
    if (FAILED(made) || !view) return FAILED(made) ? made : E_FAIL;
    views.push_back(view);
    return S_OK;
}

// ---------------------------------------------------------------------------------------
// The board calibration item

CBoardCalibrationItem::CBoardCalibrationItem() {
    m_moduleResource = IDR_HTML_BOARD_CALIBRATION;
    m_modulePath = CALIBRATION_MODULE_NAME;
}

HRESULT CBoardCalibrationItem::Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                                      IkxHostSite* site, CkxProvider* provider) {
    const HRESULT hr = AttachBelowFolder(itemGuid, object, configuration, site, provider);
    try {
        LookUpBoard();
    } catch (const CkxsException&) {
        // The service could not answer: the item keeps its folder's board.
    } catch (int32_t) {
    }
    return hr;
}

void CBoardCalibrationItem::LookUpBoard() {
    const KxItemRecord& record = GetRecord();
    if (!record.name) return;
    IkxsConfigurationPtr configuration;
    kxsGetConfiguration(u"local", 0, configuration.put());
    if (!configuration) return;
    IkxsQueryPtr query = configuration.CreateObjectQuery(KXS_CLASS_MOTION_BOARD, 1, 0);
    query.AddU32Term(KXS_PROP_TYPE_CODE, m_board);
    query.AddU32Term(KXS_PROP_BOARD_TYPE, m_boardType);
    std::u16string machine(record.name);
    if (const auto colon = machine.find(u':'); colon != std::u16string::npos) machine.resize(colon);
    query.AddStringTerm(KXS_PROP_MACHINE_NAME, machine);
    IkxsEnumIDPtr found = configuration.EnumObjects(query);
    query.Release();
    GUID id{};
    uint32_t fetched = 0;
    if (found.Next(1, &id, &fetched) == S_FALSE) return;
    // Through the interface itself: the platform's drawing header renames the wrapper's
    // GetObject in this module.
    IkxsObjectPtr board;
    configuration.Check("IkxsConfiguration::GetObject",
                        configuration.Checked("IkxsConfiguration::GetObject")->GetObject(id, board.put()));
    m_board = board.GetU32(KXS_PROP_BOARD_NUMBER);
}

// ---------------------------------------------------------------------------------------
// The Servo Tune item

namespace {

// Any command number reaches a command's handler.
constexpr uint32_t kServoTuneAnyCommandNumber = 0xFFFFFFFFu;

// The commands, their handlers and how the context menu and the toolbar show them: the
// texts are string identifiers of the plug-in, the same status text and icon in both.
struct ServoTuneCommandRow {
    GUID command;
    void (CServoTuneItem::*execute)();
    int32_t menuText, toolbarText, statusText, icon;
};

const ServoTuneCommandRow kServoTuneCommands[] = {
    {{0xBB59EF0C, 0xDA16, 0x4DF8, {0x89, 0xF4, 0x7A, 0xF0, 0x73, 0xEE, 0x54, 0x1B}}, &CServoTuneItem::OnHalt, 46, 59,
     48, 146},
    {{0xF489E322, 0xE792, 0x4F80, {0x93, 0xEB, 0xE1, 0x5A, 0x96, 0x79, 0xF2, 0xE2}}, &CServoTuneItem::OnDecelerate, 47,
     60, 49, 147},
    {{0xAA2B16B4, 0xF122, 0x4E6F, {0xA7, 0xF1, 0xD9, 0x4E, 0x0F, 0x8A, 0xD8, 0xD5}}, &CServoTuneItem::OnKill, 51, 61,
     50, 148},
    {{0xB3466E54, 0x84DF, 0x4145, {0x9C, 0x04, 0x8D, 0xC2, 0x57, 0x5E, 0x75, 0x1A}}, &CServoTuneItem::OnApply, 52, 62,
     55, 149},
    {{0x10C2F71F, 0x5A46, 0x4F9C, {0x92, 0x09, 0x1E, 0x2B, 0x16, 0x64, 0x41, 0x29}}, &CServoTuneItem::OnApplyAll, 53,
     58, 56, 150},
    {{0x2DEED06E, 0x65E3, 0x4432, {0xA1, 0x7E, 0x00, 0x45, 0x58, 0xC1, 0x47, 0xCB}}, &CServoTuneItem::OnRefresh, 23,
     11, 20, 128},
    {{0x3DE06F8E, 0x21D0, 0x4AFE, {0xAD, 0x11, 0x19, 0xE6, 0x3E, 0x82, 0xFB, 0x8C}}, &CServoTuneItem::OnDefaults, 24,
     12, 21, 127},
};

// The context menu and toolbar in order: an index into kServoTuneCommands, or -1 for a
// separator.
constexpr int kServoTuneMenuOrder[] = {0, 1, 2, -1, 3, 4, -1, 5, -1, 6};

// The order the table is declared in: Kill, Halt, Decelerate, Apply, Apply All, Refresh,
// Defaults.
constexpr int kServoTuneDeclareOrder[] = {2, 0, 1, 3, 4, 5, 6};

}  // namespace

void CServoTuneItem::DeclareCommands(KxCommandTable<CServoTuneItem>& table) {
    for (int index : kServoTuneDeclareOrder) {
        const ServoTuneCommandRow& row = kServoTuneCommands[index];
        table.Execute(row.command, 0, kServoTuneAnyCommandNumber, row.execute);
        table.Update(row.command, 0, kServoTuneAnyCommandNumber, &CServoTuneItem::OnUpdateCommand);
    }
}

HRESULT CServoTuneItem::Attach(const GUID* itemGuid, IkxsObject* object, IkxsConfiguration* configuration,
                               IkxHostSite* site, CkxProvider* provider) {
    const HRESULT hr = AttachBelowFolder(itemGuid, object, configuration, site, provider);
    m_cachedAxis = 1;
    ReadBoardInfo();
    return hr;
}

void CServoTuneItem::ReadBoardInfo() {
    uint32_t value = 0;
    const int32_t status =
        qvmcdrev::drev_get_motion_board_info(static_cast<int32_t>(m_board), BOARDINFO_OLDER_FAMILY, &value);
    m_unsupportedBoard = status != 0 ? -1 : static_cast<int32_t>(value);
}

void CServoTuneItem::RefreshBoard() {
    VisitContextBoards([this](uint32_t board, uint32_t type) {
        m_board = board;
        m_boardType = type;
    });
}

HRESULT CServoTuneItem::CreateViews(uint32_t flags, std::vector<IkxItemView*>& views) {
    const HRESULT hr = CCalibrationItem::CreateViews(flags, views);
    if (FAILED(hr)) return hr;
    RefreshBoard();
    if (flags & ~kCalibrationViewRequest) return S_OK;
    // Asked once for all six pages: each read of a held store waits out the other program's
    // lock, and a page told so reads nothing.
    CheckSettings();
    return AppendServoTuneViews(this, views);
}

void CServoTuneItem::CheckSettings() {
    const auto board = static_cast<int32_t>(m_board);
    uint32_t axes = 0;
    const int32_t status = qvmcinit::get_u32(board, 0, SETTING_NUM_AXES, &axes);
    m_settingsUnread = qvmcinit::unreadable(status) ? status : 0;
    if (m_settingsUnread)
        SayInStatusBar(qvmcinit::unread_text(board, m_settingsUnread));
    else if (m_saidUnread)
        SayInStatusBar("");
    m_saidUnread = m_settingsUnread != 0;
}

bool CServoTuneItem::RefusedUnread(const char* command) {
    if (!m_settingsUnread) return false;
    SayInStatusBar(qvmcinit::refused_text(command, static_cast<int32_t>(m_board), m_settingsUnread));
    m_saidUnread = true;
    return true;
}

void CServoTuneItem::SayInStatusBar(const std::string& text) {
    m_saidRunMoves = false;
    IkxHostSite* site = CkxProvider::GetHostSite();
    if (!site) return;
    GUID item{};
    GetItemGuid(&item);
    site->ShowItemStatus(item, plat::utf8_to_utf16(text).c_str());
}

HRESULT CServoTuneItem::BuildCommandEntries(uint32_t flags, IUnknown* builder, uint32_t* position, bool menu) {
    const auto add = [&](KxCommandUIEntry* entry) {
        FillCommandUIRecord(flags, &entry, builder, position);
        delete entry;  // an entry kept from routers stays with its maker
    };
    const auto separator = [] { return new KxCommandUIEntry(GUID_NULL, 0, -1, KX_RECORD_SEPARATOR, -1); };
    for (int index : kServoTuneMenuOrder) {
        if (index < 0) {
            add(separator());
            continue;
        }
        const ServoTuneCommandRow& row = kServoTuneCommands[index];
        add(new KxCommandUIEntry(row.command, 0, menu ? row.menuText : row.toolbarText, 0, row.icon, GUID_NULL, 0, 0,
                                 row.statusText));
    }
    if (!menu) add(separator());
    return S_OK;
}

HRESULT CServoTuneItem::OnBuildPopupMenu(uint32_t flags, IUnknown* builder, uint32_t* position) {
    CCalibrationItem::OnBuildPopupMenu(flags, builder, position);
    BuildCommandEntries(flags, builder, position, true);
    return S_FALSE;
}

HRESULT CServoTuneItem::OnBuildToolbar(uint32_t flags, IUnknown* builder, uint32_t* position) {
    CCalibrationItem::OnBuildToolbar(flags, builder, position);
    BuildCommandEntries(flags, builder, position, false);
    return S_FALSE;
}

void CServoTuneItem::GetAxis(uint32_t* axis) {
    if (!axis) return;
    *axis = 0;
    Broadcast(WM_SERVOTUNE_GETAXIS, reinterpret_cast<WPARAM>(axis));
    if (*axis != 0)
        m_cachedAxis = *axis;
    else
        *axis = m_cachedAxis;
}

namespace {

// What the status bar says of a stop while the settings are unread (the pages show no axis):
// which axis it went to.
UINT ServoTuneStopSaid(int32_t stopType) {
    return stopType == STOP_KILL ? IDS_SERVO_KILL_SENT : stopType == STOP_HALT ? IDS_SERVO_HALT_SENT
                                                                               : IDS_SERVO_DECELERATE_SENT;
}

}  // namespace

void CServoTuneItem::Stop(int32_t stopType) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // A stop is never refused: while the settings are unread it goes where it goes otherwise,
    // the Main page's axis, else the last one named (the first axis until one is).
    uint32_t axis = 0;
    GetAxis(&axis);
    // A run moving the axis ends first: nothing it sends as the stop comes outlives the stop.
    CTuneRun::StopRunsOn(m_board, axis, stopType);
    // A failed board query is asked again: a stop is only skipped on a board known not to
    // be served, never reported done unsent because a query once failed.
    if (m_unsupportedBoard == -1) ReadBoardInfo();
    if (m_unsupportedBoard != 1) {
        const int32_t status =
            qvmcdrev::drev_stop_motion(static_cast<int32_t>(m_board), static_cast<int32_t>(axis), stopType, 0);
        if (status != 0) {
            NotifyError(status);
            return;
        }
    }
    Broadcast(WM_SERVOTUNE_STOPPED);
    // Said of a stop sent only: a board the plug-in does not serve was sent none.
    if (m_settingsUnread && m_unsupportedBoard != 1) {
        char said[200] = {};
        std::snprintf(said, sizeof said, QvLoadString(AfxGetResourceHandle(), ServoTuneStopSaid(stopType)).c_str(), axis,
                      m_board);
        SayInStatusBar(said);
        m_saidUnread = true;
    }
}

bool CServoTuneItem::RefusedDuringRun(const char* command) {
    const uint32_t axis = CTuneRun::BusyAxis(m_board);
    if (axis == 0) return false;
    char said[300] = {};
    std::snprintf(said, sizeof said, QvLoadString(AfxGetResourceHandle(), IDS_SERVO_REFUSED_DURING_RUN).c_str(),
                  command, axis);
    SayInStatusBar(said);
    m_saidRunMoves = true;
    return true;
}

void CServoTuneItem::NotifyRunEnded() {
    if (!m_saidRunMoves || CTuneRun::BusyAxis(m_board) != 0) return;
    SayInStatusBar("");
}

void CServoTuneItem::OnKill() { Stop(STOP_KILL); }
void CServoTuneItem::OnHalt() { Stop(STOP_HALT); }
void CServoTuneItem::OnDecelerate() { Stop(STOP_DECELERATE); }

// The command's name as the status bar gives it when the command is refused.
#define SERVO_TUNE_BROADCAST_COMMAND(handler, message, name)       \
    void CServoTuneItem::handler() {                               \
        AFX_MANAGE_STATE(AfxGetStaticModuleState());               \
        if (RefusedDuringRun(name) || RefusedUnread(name)) return; \
        Broadcast(message);                                        \
    }
SERVO_TUNE_BROADCAST_COMMAND(OnApply, WM_SERVOTUNE_APPLY, "Apply")
SERVO_TUNE_BROADCAST_COMMAND(OnApplyAll, WM_SERVOTUNE_APPLYALL, "Apply All")
SERVO_TUNE_BROADCAST_COMMAND(OnDefaults, WM_SERVOTUNE_DEFAULTS, "Defaults")
#undef SERVO_TUNE_BROADCAST_COMMAND

void CServoTuneItem::OnRefresh() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (RefusedDuringRun("Refresh")) return;
    if (!m_settingsUnread) {
        Broadcast(WM_SERVOTUNE_REFRESH);
        return;
    }
    CheckSettings();
    if (!m_settingsUnread) Broadcast(WM_SERVOTUNE_SETTINGSREAD);
}

void CServoTuneItem::OnUpdateCommand(KxCommandState*) {}

LRESULT CServoTuneItem::RelayGetGains(ServoTuneGains* gains, HWND from) {
    return Relay(from, WM_SERVOTUNE_GETGAINS, reinterpret_cast<WPARAM>(gains));
}
LRESULT CServoTuneItem::RelayGetTorqueOffsets(TorqueOffsetInfo* info, HWND from) {
    return Relay(from, WM_SERVOTUNE_GETTORQUEOFFSETS, reinterpret_cast<WPARAM>(info));
}
LRESULT CServoTuneItem::NotifyAxisChanged(uint32_t axis) { return Broadcast(WM_SERVOTUNE_AXISCHANGED, axis); }
LRESULT CServoTuneItem::NotifyStepResponse(const StepResponseData* data) {
    return Broadcast(WM_SERVOTUNE_STEPRESPONSE, reinterpret_cast<WPARAM>(data));
}
LRESULT CServoTuneItem::NotifyError(int32_t status) {
    return Broadcast(WM_SERVOTUNE_ERROR, static_cast<WPARAM>(static_cast<intptr_t>(status)));
}
LRESULT CServoTuneItem::NotifySetGains(ServoTuneGains* gains) {
    return Broadcast(WM_SERVOTUNE_SETGAINS, reinterpret_cast<WPARAM>(gains));
}
LRESULT CServoTuneItem::NotifyGetPlant(TransferFunction* plant) {
    return Broadcast(WM_SERVOTUNE_GETPLANT, reinterpret_cast<WPARAM>(plant));
}
LRESULT CServoTuneItem::NotifyGetTunedGains(ServoTuneGains* gains) {
    return Broadcast(WM_SERVOTUNE_GETTUNEDGAINS, reinterpret_cast<WPARAM>(gains));
}
LRESULT CServoTuneItem::NotifyGainsApplied(uint32_t allAxes) { return Broadcast(WM_SERVOTUNE_GAINSAPPLIED, allAxes); }
LRESULT CServoTuneItem::NotifyRunStarted(uint32_t axis) { return Broadcast(WM_SERVOTUNE_RUNSTARTED, axis); }
