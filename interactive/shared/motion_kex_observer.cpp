/*
 * Registers a sink for change, create and remove events on the explorer's local host object, and
 * forwards each change to its display while that window exists. Advise keeps the KxKex module and
 * the host reference only after registration succeeds. Unadvise releases both and forgets the
 * display, and the destructor runs it before deleting the critical section.
 */
#include "motion_kex_observer.h"

#include "com/automation.h"
#include "motion_display.h"
#include "win32/modules.h"

CMotionKexObserver::CMotionKexObserver() { InitializeCriticalSection(&m_section); }

CMotionKexObserver::~CMotionKexObserver() {
    Unadvise();
    DeleteCriticalSection(&m_section);
}

HRESULT CMotionKexObserver::Advise() {
    // A second Advise keeps the first registration.
    if (m_host) return S_OK;
    BSTR machine = SysAllocString(KX_LOOPBACK_NAME);
    if (!machine) return E_OUTOFMEMORY;
    HMODULE kxkex = LoadLibraryA("KxKex.dll");
    auto get = kxkex ? reinterpret_cast<KxGetHostObjectFn>(
                           GetProcAddress(kxkex, MAKEINTRESOURCEA(KXKEX_ORDINAL_GET_HOST_OBJECT)))
                     : nullptr;
    IUnknown* unknown = nullptr;
    if (get) get(machine, 0, &unknown);
    SysFreeString(machine);
    IkxHostObject* host = nullptr;
    if (unknown) {
        unknown->QueryInterface(IID_IkxHostObject, reinterpret_cast<void**>(&host));
        // host holds its own reference from QueryInterface, so the getter's reference is released
        // either way.
        unknown->Release();
    }
    if (!host || FAILED(host->RegisterChangeNotify(this, GUID_NULL, KX_EVENT_CHANGE | KX_EVENT_CREATE | KX_EVENT_REMOVE))) {
        if (host) host->Release();
        if (kxkex) FreeLibrary(kxkex);
        // Nothing is kept on failure, so IsAdvised stays false and Advise may be tried again.
        return S_FALSE;
    }
    m_host = host;
    m_kxkex = kxkex;
    return S_OK;
}

void CMotionKexObserver::Unadvise() {
    if (IkxHostObject* host = m_host) {
        m_host = nullptr;
        host->UnregisterChangeNotify(this);
        host->Release();
    }
    if (HMODULE kxkex = m_kxkex) {
        m_kxkex = nullptr;
        FreeLibrary(kxkex);
    }
    m_display = nullptr;
}

HRESULT CMotionKexObserver::OnChange(GUID object, uint32_t count, const uint32_t* properties) {
    AddRef();  // a handler may close the view and let this sink go
    if (m_display && IsWindow(m_display->GetSafeHwnd())) m_display->OnConfigChange(object, count, properties);
    Release();
    return 0;
}
