// Modules the explorer must skip: one without kxGetProvider (KXTEST_NO_PROVIDER) and one
// whose kxGetProvider gives nothing.
#include "com/com.h"

#ifdef KXTEST_NO_PROVIDER
extern "C" __attribute__((visibility("default"))) int kxTestNotAProvider() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) HRESULT kxGetProvider(IUnknown** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
#endif
