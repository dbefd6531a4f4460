/*
 * Provides the shared parts of the motion displays: a kex observer that a display starts and
 * stops, and a main display's help file, help topics and configuration objects. The help file path
 * is built once, at construction, from the directory of the module that holds this code. SetTopic
 * stores a full topic path that ShowHelp later opens, and ShowHelpTopic opens any topic through
 * the host site. ObjectOf fetches a configuration object by GUID and reports every failure as a
 * thrown CkxsException instead of returning an HRESULT.
 */
#include "motion_display.h"

#include "com/atl/atlbase.h"
#include "kxitem.h"
#include "kxprovider.h"
#include "motion_help.h"
#include "motion_kex_observer.h"
#include "win32/modules.h"

namespace {

// The directory of the module this code is compiled into, with its trailing separator.
std::string motion_display_module_directory() {
    char path[4096] = {};
    const DWORD n = GetModuleFileNameA(plat::module_of(reinterpret_cast<const void*>(&motion_display_module_directory)),
                                       path, sizeof path);
    // A failed call, or a path that filled the whole buffer and may be cut short, gives an empty
    // directory.
    if (n == 0 || n >= sizeof path) return {};
    std::string full(path, n);
    const auto cut = full.find_last_of("/\\");
    // For example, "a/b/x.dll" gives "a/b/", and a name with no separator gives an empty string.
    return cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CMotionDisplay

CMotionDisplay::~CMotionDisplay() { StopObserver(); }

HRESULT CMotionDisplay::StartObserver() {
    // A second call while an observer is held does nothing and still succeeds.
    if (m_observer) return S_OK;
    CMotionKexObserver* observer = plat::com::make_object<CMotionKexObserver>();
    if (!observer) return E_OUTOFMEMORY;
    observer->SetDisplay(this);
    const HRESULT hr = observer->Advise();
    // After a failed Advise, the observer is released before it is stored, so the display never
    // holds an observer that is not advised.
    if (FAILED(hr)) {
        observer->Unadvise();
        observer->Release();
        return hr;
    }
    m_observer = observer;
    return S_OK;
}

void CMotionDisplay::StopObserver() {
    if (CMotionKexObserver* observer = m_observer) {
        // The member is cleared before Unadvise, so a nested StopObserver call finds nothing left
        // to release.
        m_observer = nullptr;
        observer->Unadvise();
        observer->Release();
    }
}

// ---------------------------------------------------------------------------------------
// CMainDisplay

CMainDisplay::CMainDisplay(CkxItemUI* item)
    : CkxDisplay(item), m_helpFile(MotionHelpFilePath(motion_display_module_directory())) {
    // With no item, ObjectOf finds no configuration and throws E_POINTER.
    if (item) m_configuration = &item->GetConfigurationPtr();
}

// A null or empty topic clears the stored topic, and ShowHelp then does nothing.
void CMainDisplay::SetTopic(const char* topic) { m_helpTopic = topic && *topic ? m_helpFile + topic : std::string(); }

HRESULT CMainDisplay::ShowHelp() {
    // Returns 0 whether or not help was shown.
    if (m_helpTopic.empty()) return 0;
    ATL::CA2W wide(m_helpTopic.c_str());
    ShowItemHelp(static_cast<const char16_t*>(wide));
    return 0;
}

HRESULT CMainDisplay::ShowHelpTopic(const char* topic) {
    if (!topic) return E_POINTER;
    IkxHostSite* site = CkxProvider::GetHostSite();
    if (!site) return E_FAIL;
    GUID item{};
    if (m_item) m_item->GetItemGuid(&item);
    // The topic is used for this call only; the topic stored by SetTopic is left unchanged.
    ATL::CA2W wide((m_helpFile + topic).c_str());
    return site->ShowItemHelpTopic(item, static_cast<const char16_t*>(wide), 0);
}

IkxsObjectPtr CMainDisplay::ObjectOf(const GUID& id) const {
    // Through the interface itself: the wrapper's GetObject collides with the drawing
    // layer's GetObject name.
    IkxsConfiguration* configuration = m_configuration ? m_configuration->get() : nullptr;
    if (!configuration) throw CkxsException("IkxsConfiguration::GetObject", nullptr, IID_IkxsConfiguration, E_POINTER);
    IkxsObject* object = nullptr;
    const HRESULT hr = configuration->GetObject(id, &object);
    // A success code that returns no object is thrown as E_POINTER.
    if (FAILED(hr) || !object)
        throw CkxsException("IkxsConfiguration::GetObject", configuration, IID_IkxsConfiguration,
                            FAILED(hr) ? hr : E_POINTER);
    return IkxsObjectPtr(object);
}
