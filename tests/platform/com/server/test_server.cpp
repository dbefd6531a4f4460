// The test server: a widget that can be aggregated, its class object, and the entry points
// of an in-process server module.
#include "test_server.h"

#include <atomic>
#include <string>

#include "win32/exports.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

// The number of live widgets, read by ModuleState and DllCanUnloadNow.
std::atomic<LONG> g_widgets{0};
// Server locks plus references held on the class object; the module may unload only when this
// count and g_widgets are both zero.
std::atomic<LONG> g_module_locks{0};

class Widget final : public ITestWidget, public ISupportErrorInfo {
public:
    // With no outer object the widget's own inner unknown controls its lifetime; when aggregated,
    // every IUnknown call on its interfaces goes to the outer object instead.
    explicit Widget(IUnknown* outer) : inner_(this), controlling_(outer ? outer : &inner_) { ++g_widgets; }
    ~Widget() { --g_widgets; }

    IUnknown* inner() { return &inner_; }

    // Every interface but the inner unknown delegates to the controlling unknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return controlling_->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return controlling_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return controlling_->Release(); }

    HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override {
        if (!sum) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Fail(LPCOLESTR what) override {
        ICreateErrorInfo* create = nullptr;
        // If the error object cannot be created, the call still fails with E_FAIL, only without
        // error information.
        if (SUCCEEDED(CreateErrorInfo(&create))) {
            create->SetGUID(GUID_QvTestWidgetError);
            create->SetSource(const_cast<LPOLESTR>(u"QvComTest.Widget"));
            create->SetDescription(const_cast<LPOLESTR>(what));
            create->SetHelpFile(const_cast<LPOLESTR>(kTestWidgetHelpFile));
            create->SetHelpContext(kTestWidgetHelpContext);
            IErrorInfo* info = nullptr;
            if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
                // SetErrorInfo keeps its own reference on this thread, so the local reference is
                // dropped right after.
                SetErrorInfo(0, info);
                info->Release();
            }
            create->Release();
        }
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ModuleState(LONG* widgets, LONG* locks) override {
        if (!widgets || !locks) return E_POINTER;
        *widgets = g_widgets;
        *locks = g_module_locks;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        // Only ITestWidget reports rich error information, so a caller of any other interface
        // should not look for it.
        return iid == IID_ITestWidget ? S_OK : S_FALSE;
    }

private:
    // The non-delegating unknown: the widget's identity when it stands alone, the handle
    // its outer object holds when aggregated.
    struct Inner final : IUnknown {
        explicit Inner(Widget* w) : self(w) {}
        // Answers only IUnknown, ITestWidget and ISupportErrorInfo; for the last two the AddRef
        // goes through the widget's delegating methods, so an aggregating outer object gets the
        // reference.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            *out = nullptr;
            IUnknown* found = nullptr;
            if (iid == IID_IUnknown)
                found = this;
            else if (iid == IID_ITestWidget)
                found = static_cast<ITestWidget*>(self);
            else if (iid == IID_ISupportErrorInfo)
                found = static_cast<ISupportErrorInfo*>(self);
            if (!found) return E_NOINTERFACE;
            found->AddRef();
            *out = found;
            return S_OK;
        }
        // refs starts at 1, which stands for the reference held by the creator.
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
        ULONG STDMETHODCALLTYPE Release() override {
            ULONG left = --refs;
            // Falling to zero deletes the whole widget, this Inner with it; the count was copied
            // into left first, so nothing is read from the deleted object.
            if (left == 0) delete self;
            return left;
        }
        Widget* self;
        std::atomic<ULONG> refs{1};
    };

    Inner inner_;
    IUnknown* controlling_;
};

class WidgetFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The class object lives with the module; each reference locks the module.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_module_locks); }
    // The class object is never deleted; its count is the module lock count.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_module_locks); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // An outer object may only ask for IUnknown, because it must be handed the inner unknown
        // to control the widget.
        if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        auto* w = new Widget(outer);
        // The query adds its own reference before the creation reference is dropped; if the query
        // fails, refs falls to 0 and the widget is deleted, so a refused interface leaves nothing
        // behind.
        IUnknown* inner = w->inner();
        HRESULT hr = inner->QueryInterface(iid, out);
        inner->Release();
        return hr;
    }
    // LockServer counts into the same total as class object references, which DllCanUnloadNow and
    // ModuleState read.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ++g_module_locks;
        else
            --g_module_locks;
        return S_OK;
    }
};

// The single class object, living as long as the module; DllGetClassObject hands out references to
// it.
WidgetFactory g_factory;

// Builds "CLSID\" plus the braced identifier as narrow text, copying each character and skipping
// the terminating null; the braced form is plain ASCII, so the narrowing loses nothing.
std::string clsid_key() {
    OLECHAR text[CHARS_IN_GUID];
    StringFromGUID2(CLSID_QvTestWidget, text, CHARS_IN_GUID);
    std::string key = "CLSID\\";
    for (OLECHAR c : text)
        if (c) key.push_back(static_cast<char>(c));
    return key;
}

std::string own_path() {
    char path[4096];
    // The module is looked up from the address of this function, so the path registered is the
    // file that holds this code; n is the length written.
    DWORD n = GetModuleFileNameA(plat::module_of(reinterpret_cast<const void*>(&own_path)), path, sizeof path);
    return std::string(path, n);
}

}  // namespace

// Only the widget's class is served, and the requested interface is answered by the single
// factory, which takes a module lock for it.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_QvTestWidget) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

// S_FALSE keeps the module loaded while any widget lives or any lock or class object reference is
// held.
STDAPI DllCanUnloadNow(void) { return g_widgets == 0 && g_module_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer(void) {
    plat::Registry& reg = plat::Registry::shared();
    const std::string root = "HKEY_CLASSES_ROOT\\";
    OLECHAR text[CHARS_IN_GUID];
    StringFromGUID2(CLSID_QvTestWidget, text, CHARS_IN_GUID);
    // Leaves out the terminating null so the registry value holds only the braced text.
    std::string clsid(text, text + CHARS_IN_GUID - 1);
    // The && chain stops at the first write that fails and answers SELFREG_E_CLASS; writes made
    // before it stay in place.
    bool ok = reg.set(root + clsid_key(), "", plat::RegValue::string("QvComTest Widget")) == ERROR_SUCCESS &&
              reg.set(root + clsid_key() + "\\InprocServer32", "", plat::RegValue::string(own_path())) ==
                  ERROR_SUCCESS &&
              reg.set(root + clsid_key() + "\\InprocServer32", "ThreadingModel",
                      plat::RegValue::string("Apartment")) == ERROR_SUCCESS &&
              reg.set(root + clsid_key() + "\\ProgID", "", plat::RegValue::string(kTestWidgetProgId)) ==
                  ERROR_SUCCESS &&
              reg.set(root + kTestWidgetProgId + "\\CLSID", "", plat::RegValue::string(clsid)) == ERROR_SUCCESS &&
              reg.set(root + kTestWidgetIndependentProgId + "\\CLSID", "", plat::RegValue::string(clsid)) ==
                  ERROR_SUCCESS &&
              reg.set(root + kTestWidgetIndependentProgId + "\\CurVer", "",
                      plat::RegValue::string(kTestWidgetProgId)) == ERROR_SUCCESS;
    return ok ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer(void) {
    plat::Registry& reg = plat::Registry::shared();
    auto hkcr = reg.root(plat::Registry::Root::ClassesRoot);
    // Subkeys are listed before their parents, so each key registration writes has no subkeys left
    // when its turn comes.
    const std::string keys[] = {
        clsid_key() + "\\InprocServer32",
        clsid_key() + "\\ProgID",
        clsid_key(),
        std::string(kTestWidgetProgId) + "\\CLSID",
        kTestWidgetProgId,
        std::string(kTestWidgetIndependentProgId) + "\\CLSID",
        std::string(kTestWidgetIndependentProgId) + "\\CurVer",
        kTestWidgetIndependentProgId,
    };
    // Results of remove_key are ignored, so unregistering a server that is not registered still
    // answers S_OK.
    for (const auto& k : keys) reg.remove_key(hkcr, k);
    return S_OK;
}

namespace {
// The four entry points, published by name under the module name QvComTestServer by
// QV_EXPORT_DIRECTORY below.
const plat::ExportEntry kTestServerExports[] = {
    QV_EXPORT_ENTRY(DllGetClassObject),
    QV_EXPORT_ENTRY(DllCanUnloadNow),
    QV_EXPORT_ENTRY(DllRegisterServer),
    QV_EXPORT_ENTRY(DllUnregisterServer),
};
}  // namespace

QV_EXPORT_DIRECTORY("QvComTestServer", kTestServerExports)
