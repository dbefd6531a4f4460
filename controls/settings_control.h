// What every settings control of the library shares: its class object and registration
// from its row of the object map, its dual interface's IDispatch from the library's type
// library, and the persistence of its extent.
#pragma once

#include <cstddef>
#include <string_view>

#include "com/atl/atlcom.h"
#include "com/ole.h"
#include "com/storage.h"
#include "control_map.h"

namespace qvmic {

// Runs the library's registration script of `row` in register or unregister mode.
HRESULT update_control_registry(const ControlRow& row, BOOL do_register);
// The number of the registered message "QVKexPretranslateMsg", taken at process attach.
UINT pretranslate_message();

// The persisted extent, in HIMETRIC units: the version word 0x300, then `_cx` and `_cy`,
// each an unsigned 32-bit little-endian value.
struct Extent {
    std::uint32_t cx = 0;
    std::uint32_t cy = 0;
};
inline constexpr ULONG kExtentBytes = 12;
HRESULT save_extent(IStream* stream, const Extent& extent);
// A newer version than 0x300 gives E_FAIL. A stream that ends early gives its own failure,
// or STG_E_READFAULT when it reported none, and `extent` keeps its value: `_cx` is never
// taken without `_cy`.
HRESULT load_extent(IStream* stream, Extent& extent);

// The name of the stream of a storage that holds a control's persisted extent.
inline constexpr OLECHAR kContentsStream[] = u"Contents";

// The base of control class T, row kRow of the object map, with dual interface I.
template <class T, std::size_t kRow, class I>
class SettingsControl : public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<T, kControlRows[kRow].clsid>,
                        public IDispatchImpl<I, kControlRows[kRow].iid, &LIBID_QVMOTIONINITCONTROLSLib>,
                        public IPersistStreamInit,
                        public IPersistStorage {
public:
    static constexpr const ControlRow& row() { return kControlRows[kRow]; }
    static HRESULT UpdateRegistry(BOOL do_register) { return update_control_registry(row(), do_register); }
    DECLARE_NOT_AGGREGATABLE(T)

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override {
        if (!out) return E_POINTER;
        *out = *row().clsid;
        return S_OK;
    }

    // IPersistStreamInit
    HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override {
        HRESULT hr = load_extent(stream, extent_);
        if (SUCCEEDED(hr)) dirty_ = false;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear_dirty) override {
        HRESULT hr = save_extent(stream, extent_);
        if (SUCCEEDED(hr) && clear_dirty) dirty_ = false;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        if (!size) return E_POINTER;
        size->QuadPart = kExtentBytes;
        return S_OK;
    }
    // A new control keeps the extent of its dialog template.
    HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }

    // IPersistStorage: the same bytes in the storage's stream "Contents".
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override { return storage ? S_OK : E_POINTER; }
    HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override {
        if (!storage) return E_POINTER;
        ATL::CComPtr<IStream> stream;
        HRESULT hr = storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
        return FAILED(hr) ? hr : Load(stream);
    }
    HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL) override {
        if (!storage) return E_POINTER;
        ATL::CComPtr<IStream> stream;
        HRESULT hr = storage->CreateStream(kContentsStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                           &stream);
        return FAILED(hr) ? hr : Save(stream, TRUE);
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override { return S_OK; }

protected:
    Extent extent_;
    bool dirty_ = false;
};

// A control whose own behaviour is not built yet: it keeps its board number, and every
// other member of its interface answers E_NOTIMPL.
template <class T, std::size_t kRow, class I>
class PendingControl : public SettingsControl<T, kRow, I> {
protected:
    template <class V>
    HRESULT pending_get(std::string_view name, V* out) {
        if (!out) return E_POINTER;
        if constexpr (std::is_same_v<V, LONG>)
            if (name == "BoardID") {
                *out = board_;
                return S_OK;
            }
        return E_NOTIMPL;
    }
    template <class V>
    HRESULT pending_put(std::string_view name, V value) {
        if constexpr (std::is_same_v<V, LONG>)
            if (name == "BoardID") {
                board_ = value;
                return S_OK;
            }
        return E_NOTIMPL;
    }

    LONG board_ = 1;
};

#define QVMIC_PENDING_PROPERTY(name, type)                                                              \
    HRESULT STDMETHODCALLTYPE get_##name(type* pVal) override { return this->pending_get(#name, pVal); } \
    HRESULT STDMETHODCALLTYPE put_##name(type newVal) override { return this->pending_put(#name, newVal); }
#define QVMIC_PENDING_READONLY(name, type) \
    HRESULT STDMETHODCALLTYPE get_##name(type* pVal) override { return this->pending_get(#name, pVal); }
#define QVMIC_PENDING_METHOD(name, params) \
    HRESULT STDMETHODCALLTYPE name params override { return E_NOTIMPL; }

}  // namespace qvmic
