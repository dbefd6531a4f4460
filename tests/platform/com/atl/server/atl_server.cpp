// The ATL test server: its classes, object map and entry points, all from the ATL-shaped
// bases; its registration scripts are resources of the module.
#include "atl_server.h"

#include <atomic>

#include "com/atl/atlcom.h"
#include "win32/exports.h"

namespace {

// Counts gauges and meters between FinalConstruct and FinalRelease. ModuleState reports it. It is
// atomic because gauges use the multi-thread model.
std::atomic<LONG> g_atl_live{0};

// IAtlProbe twice over, as two distinct bases.
struct IAtlProbeFirst : IAtlProbe {
    // Answers 1, while the second base answers 2. Both derive from IAtlProbe, so the meter holds
    // two IAtlProbe subobjects and its map decides which one is handed out.
    HRESULT STDMETHODCALLTYPE Which(LONG* which) override {
        if (!which) return E_POINTER;
        *which = 1;
        return S_OK;
    }

protected:
    ~IAtlProbeFirst() = default;
};
struct IAtlProbeSecond : IAtlProbe {
    HRESULT STDMETHODCALLTYPE Which(LONG* which) override {
        if (!which) return E_POINTER;
        *which = 2;
        return S_OK;
    }

protected:
    ~IAtlProbeSecond() = default;
};

// Registered from resource 101 and aggregatable. IDispatchImpl serves IAtlDial through
// LIBID_AtlTestLib's type information. Both get_Level and put_Level forward to GetLevel and
// SetLevel, so both paths share level_.
class CAtlGauge : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<CAtlGauge, &CLSID_AtlGauge>,
                  public IAtlGauge,
                  public IAtlLabel,
                  public IDispatchImpl<IAtlDial, &IID_IAtlDial, &LIBID_AtlTestLib> {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_AGGREGATABLE(CAtlGauge)

    BEGIN_COM_MAP(CAtlGauge)
    COM_INTERFACE_ENTRY(IAtlGauge)
    COM_INTERFACE_ENTRY(IAtlLabel)
    COM_INTERFACE_ENTRY(IAtlDial)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        ++g_atl_live;
        return S_OK;
    }
    void FinalRelease() { --g_atl_live; }

    HRESULT STDMETHODCALLTYPE SetLevel(LONG level) override {
        Lock();
        level_ = level;
        Unlock();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLevel(LONG* level) override {
        if (!level) return E_POINTER;
        *level = level_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Level(LONG* level) override { return GetLevel(level); }
    HRESULT STDMETHODCALLTYPE put_Level(LONG level) override { return SetLevel(level); }
    HRESULT STDMETHODCALLTYPE Describe(LONG* words) override {
        if (!words) return E_POINTER;
        *words = 2;
        return S_OK;
    }

private:
    LONG level_ = 0;
};

// Single-threaded, not aggregatable and registered from resource 102. Its map has two
// IID_IAtlProbe entries; server_test expects the first one, IAtlProbeFirst, to answer.
class CAtlMeter : public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CAtlMeter, &CLSID_AtlMeter>,
                  public IAtlMeter,
                  public IAtlProbeFirst,
                  public IAtlProbeSecond {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_NOT_AGGREGATABLE(CAtlMeter)

    BEGIN_COM_MAP(CAtlMeter)
    COM_INTERFACE_ENTRY(IAtlMeter)
    COM_INTERFACE_ENTRY_IID(IID_IAtlProbe, IAtlProbeFirst)
    COM_INTERFACE_ENTRY_IID(IID_IAtlProbe, IAtlProbeSecond)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        ++g_atl_live;
        return S_OK;
    }
    void FinalRelease() { --g_atl_live; }

    HRESULT STDMETHODCALLTYPE ModuleState(LONG* locks, LONG* live) override;
};

}  // namespace

// The module object that the object map and the entry points are built on.
CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_AtlGauge, CAtlGauge)
OBJECT_ENTRY(CLSID_AtlMeter, CAtlMeter)
END_OBJECT_MAP()

namespace {
// Runs Init during static initialisation, before any entry point can be called; the bool exists
// only to hold that expression.
const bool g_atl_module_ready = (_Module.Init(ObjectMap, nullptr, &LIBID_AtlTestLib), true);
}

// Returns E_POINTER if either pointer is null; otherwise it reports the module lock count and the
// live object count.
HRESULT STDMETHODCALLTYPE CAtlMeter::ModuleState(LONG* locks, LONG* live) {
    if (!locks || !live) return E_POINTER;
    *locks = _Module.GetLockCount();
    *live = g_atl_live;
    return S_OK;
}

// Generates the four Dll entry points over _Module; these are the ones exported below.
QV_ATL_SERVER_ENTRY_POINTS(_Module, TRUE)

namespace {
// Exports the four entry points under the name QvAtlTestServer, which server_test passes to
// LoadLibraryA.
const plat::ExportEntry kAtlServerExports[] = {
    QV_EXPORT_ENTRY(DllGetClassObject),
    QV_EXPORT_ENTRY(DllCanUnloadNow),
    QV_EXPORT_ENTRY(DllRegisterServer),
    QV_EXPORT_ENTRY(DllUnregisterServer),
};
}  // namespace

QV_EXPORT_DIRECTORY("QvAtlTestServer", kAtlServerExports)
