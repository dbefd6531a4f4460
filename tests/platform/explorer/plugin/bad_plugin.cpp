// Modules the explorer must skip: one without kxGetProvider (KXTEST_NO_PROVIDER) and one
// whose kxGetProvider gives nothing; and a COM server whose registration entry points fail
// (KXTEST_FAILING_SERVER), which registration must not record.
#include "com/com.h"

#if defined(KXTEST_FAILING_SERVER)
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return E_ACCESSDENIED; }
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return E_ACCESSDENIED; }
#elif defined(KXTEST_NO_PROVIDER)
extern "C" __attribute__((visibility("default"))) int kxTestNotAProvider() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) HRESULT kxGetProvider(IUnknown** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
#endif
