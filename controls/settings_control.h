// What every settings control of the library shares: a composite control over its dialog
// template with the library's interface map, its class object and registration from its
// row of the object map, its dual interface's IDispatch and class information from the
// library's type library, the IInitControlsEvents connection point where its row has
// events, its extent persisted as `_cx` and `_cy`, and its message boxes over the face.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "com/atl/atlctl.h"
#include "control_map.h"
#include "settings_frame_support.h"
#include "win32/dialogs.h"

namespace qvmic {

// Runs the library's registration script of `row` in register or unregister mode.
HRESULT update_control_registry(const ControlRow& row, BOOL do_register);
// The number of the registered message "QVKexPretranslateMsg", taken at process attach.
UINT pretranslate_message();
// The number of the registered message "QVKexSettingsEdits", taken at process attach.
UINT edits_message();

// The base of control class T, row kRow of the object map, with dual interface I.
template <class T, std::size_t kRow, class I>
class SettingsControl
    : public CComObjectRootEx<CComSingleThreadModel>,
      public IDispatchImpl<I, kControlRows[kRow].iid, &LIBID_QVMOTIONINITCONTROLSLib>,
      public CComCompositeControl<T>,
      public IPersistStreamInitImpl<T>,
      public IOleControlImpl<T>,
      public IOleObjectImpl<T>,
      public IOleInPlaceActiveObjectImpl<T>,
      public IViewObjectExImpl<T>,
      public IOleInPlaceObjectWindowlessImpl<T>,
      public IConnectionPointContainerImpl<T>,
      public IPersistStorageImpl<T>,
      public ISpecifyPropertyPagesImpl<T>,
      public IQuickActivateImpl<T>,
      public IDataObjectImpl<T>,
      public IProvideClassInfo2Impl<kControlRows[kRow].clsid,
                                    kControlRows[kRow].events ? &DIID_IInitControlsEvents : &GUID_NULL,
                                    &LIBID_QVMOTIONINITCONTROLSLib>,
      public CComCoClass<T, kControlRows[kRow].clsid> {
public:
    static constexpr const ControlRow& row() { return kControlRows[kRow]; }
    // The control's face: its dialog template.
    enum { IDD = kControlRows[kRow].dialog };

    static HRESULT UpdateRegistry(BOOL do_register) { return update_control_registry(row(), do_register); }
    DECLARE_NOT_AGGREGATABLE(T)

    // The interface map every control shares; the connection point container comes last
    // and only where the row has events (a null entry ends the map).
    BEGIN_COM_MAP(SettingsControl)
    COM_INTERFACE_ENTRY(I)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IViewObjectEx)
    COM_INTERFACE_ENTRY(IViewObject2)
    COM_INTERFACE_ENTRY(IViewObject)
    COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY(IOleInPlaceObject)
    COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)
    COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
    COM_INTERFACE_ENTRY(IOleControl)
    COM_INTERFACE_ENTRY(IOleObject)
    COM_INTERFACE_ENTRY(IPersistStreamInit)
    COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
    COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
    COM_INTERFACE_ENTRY(IQuickActivate)
    COM_INTERFACE_ENTRY(IPersistStorage)
    COM_INTERFACE_ENTRY(IDataObject)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    {&IID_IConnectionPointContainer, kControlRows[kRow].events ? +[](void* p) -> IUnknown* {
         return static_cast<IConnectionPointContainer*>(static_cast<_ComMapClass*>(p));
     } : nullptr},
    END_COM_MAP()

    static const IID* const* _GetConnectionPointMap() {
        static const IID* const with_events[] = {&DIID_IInitControlsEvents, nullptr};
        static const IID* const without[] = {nullptr};
        return row().events ? with_events : without;
    }

    // The persisted state: the extent in HIMETRIC, after the version word 0x300. There is
    // no property-bag form.
    BEGIN_PROP_MAP(T)
    PROP_DATA_ENTRY("_cx", m_sizeExtent.cx, VT_UI4)
    PROP_DATA_ENTRY("_cy", m_sizeExtent.cy, VT_UI4)
    END_PROP_MAP()

    // A message box over the face, from a handler of the face's own messages. The container
    // may destroy the face, and let go of the control, while the box is up: the control
    // then stays alive until the face's last message is done (OnFinalMessage gives that
    // reference back) and the answer is false, to leave the face alone.
    bool ModalBox(const char* text, UINT type, int& answer) {
        IUnknown* self_unknown = static_cast<T*>(this)->GetUnknown();
        self_unknown->AddRef();
        answer = ::MessageBoxA(this->m_hWnd, text, row().display_name, type);
        if (this->m_hWnd && ::IsWindow(this->m_hWnd)) {
            self_unknown->Release();
            return true;
        }
        ++held_past_destroy_;
        return false;
    }
    void OnFinalMessage(HWND window) override {
        CComCompositeControl<T>::OnFinalMessage(window);
        IUnknown* self_unknown = static_cast<T*>(this)->GetUnknown();
        for (int held = std::exchange(held_past_destroy_, 0); held > 0; --held)
            self_unknown->Release();  // the last may delete this
    }

    // Once a commit is saved: one box that names each value it stored over one another
    // program saved after the control read it; none when it replaced nothing.
    void TellReplaced(std::span<const Replaced> replaced) {
        if (replaced.empty() || !this->m_hWnd) return;
        int answer = 0;
        ModalBox(replaced_text(replaced).c_str(), MB_OK | MB_ICONINFORMATION, answer);
    }

private:
    int held_past_destroy_ = 0;  // references on the control kept across a box that outlived the face
};

// A control whose own behaviour is not built yet: its face is its dialog template with no
// fields, it keeps its board number, and every other member of its interface answers
// E_NOTIMPL.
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
