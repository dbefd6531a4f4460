/*
 * The calibration tree items learn which board they belong to. The folder reads its board from its
 * own configuration object; the board calibration and Servo Tune items attach through
 * AttachBelowFolder, which finds the folder above them and copies its board number and type. The
 * board calibration item then refines the number with LookUpBoard, a query to the local
 * configuration service by board number, type and machine name. Only the folder creates a view.
 */
#include "calibration_items.h"

#include <string>

#include "calibration_display.h"
#include "calibration_resource.h"
#include "explorer/kxs.h"
#include "kxhostres.h"
#include "kxprovider.h"
#include "kxswrap.h"
#include "kxview.h"
#include "motion_folder.h"

namespace {

// The only flag of a view request that still gets the folder's view.
constexpr uint32_t kCalibrationViewRequest = 2;

// {71DB4267-2EE0-4339-812A-8D88FCE1D1F0}
QV_DEFINE_GUID(kCalibrationFolderView, 0x71DB4267, 0x2EE0, 0x4339, 0x81, 0x2A, 0x8D, 0x88, 0xFC, 0xE1, 0xD1, 0xF0);

// The interface is cast through IkxItemUI3 to the framework's CkxItemUI before the dynamic_cast; a
// null item, or one that is not a CCalibrationItem, gives null.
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
    // Reset first, so a failed framework Attach leaves board 0 and BOARD_TYPE_UNKNOWN rather than
    // earlier values.
    m_board = 0;
    m_boardType = BOARD_TYPE_UNKNOWN;
    const HRESULT hr = CMotionItemUI::Attach(itemGuid, object, configuration, site, provider);
    if (FAILED(hr)) return hr;
    IkxItemUI* folderItem = FindBoardObject(0);
    // A parent that is not a CMainCalibrationItem counts as no folder: board 0 and
    // BOARD_TYPE_UNKNOWN.
    auto* folder = dynamic_cast<CMainCalibrationItem*>(CalibrationItemOf(folderItem));
    m_board = folder ? folder->GetBoardNumber() : 0;
    m_boardType = folder ? folder->GetBoardType() : static_cast<uint32_t>(BOARD_TYPE_UNKNOWN);
    // The found item carries a reference, released once its board and type are copied.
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
    // ReadMotionFolderBoard receives the framework's result and its answer is the folder's Attach
    // result.
    return ReadMotionFolderBoard(m_object, attached, &m_board, &m_boardType);
}

HRESULT CMainCalibrationItem::CreateViews(uint32_t flags, std::vector<IkxItemView*>& views) {
    const HRESULT hr = CCalibrationItem::CreateViews(flags, views);
    if (FAILED(hr)) return hr;
    // Flag 2 is the only one under which the explorer gets the view.
    if (flags & ~kCalibrationViewRequest) return S_OK;
    // Reached only for flags 0 or 2: flags 3 keeps bit 0 after the mask, so only the base views go
    // back, with S_OK.
    CkxProvider* provider = CkxProvider::GetInstance();
    BSTR title = nullptr;
    LoadHostString(provider, IDS_VIEW_CALIBRATION, &title);
    HICON icon = nullptr;
    // Any answer but S_OK leaves the view without an icon.
    if (LoadHostIcon(provider, IDI_CALIBRATION_ITEM, &icon) != S_OK) icon = nullptr;
    IkxItemView* view = nullptr;
    const HRESULT made = KxCreateItemView<CkxpItemViewT<CMainCalibrationDisplay>>(this, kCalibrationFolderView, title,
                                                                                  2, icon, &view);
    // A success that yields no view counts as E_FAIL, and nothing is added to `views`.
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
    // m_board changes only on the lookup's last line, so a throw before it leaves the folder's
    // board; the caught exceptions never reach the explorer.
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
    // Without a record name there is no machine to ask for.
    if (!record.name) return;
    IkxsConfigurationPtr configuration;
    kxsGetConfiguration(u"local", 0, configuration.put());
    if (!configuration) return;
    IkxsQueryPtr query = configuration.CreateObjectQuery(KXS_CLASS_MOTION_BOARD, 1, 0);
    query.AddU32Term(KXS_PROP_TYPE_CODE, m_board);
    query.AddU32Term(KXS_PROP_BOARD_TYPE, m_boardType);
    std::u16string machine(record.name);
    // A name such as "LAB2:1" is cut to "LAB2"; a name without ':' is used whole.
    if (const auto colon = machine.find(u':'); colon != std::u16string::npos) machine.resize(colon);
    query.AddStringTerm(KXS_PROP_MACHINE_NAME, machine);
    IkxsEnumIDPtr found = configuration.EnumObjects(query);
    query.Release();
    GUID id{};
    uint32_t fetched = 0;
    // S_FALSE means no board matched; the folder's board stays.
    if (found.Next(1, &id, &fetched) == S_FALSE) return;
    // Through the interface itself: the platform's drawing header renames the wrapper's
    // GetObject in this module.
    IkxsObjectPtr board;
    configuration.Check("IkxsConfiguration::GetObject",
                        configuration.Checked("IkxsConfiguration::GetObject")->GetObject(id, board.put()));
    // Only the number is replaced; the type was a term of the query and stays the folder's.
    m_board = board.GetU32(KXS_PROP_BOARD_NUMBER);
}
