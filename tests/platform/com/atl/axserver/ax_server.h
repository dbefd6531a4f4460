// The ActiveX test module QvAxTestControls: a plain windowed control (the lamp, which
// toggles on a click and fires Toggled) and a composite control (the panel: a label, a
// check box and a hosted lamp on dialog 200; it counts the lamp's events through its sink
// map and fires Noticed with a text).
#pragma once

#include "com/automation.h"

QV_DEFINE_GUID(LIBID_AxTestLib, 0x3E6B1A70, 0x52C4, 0x4A8E, 0x9D, 0x17, 0x7F, 0x20, 0xB3, 0x61, 0xC8, 0x00);
QV_DEFINE_GUID(CLSID_AxTestLamp, 0x3E6B1A70, 0x52C4, 0x4A8E, 0x9D, 0x17, 0x7F, 0x20, 0xB3, 0x61, 0xC8, 0x01);
QV_DEFINE_GUID(CLSID_AxTestPanel, 0x3E6B1A70, 0x52C4, 0x4A8E, 0x9D, 0x17, 0x7F, 0x20, 0xB3, 0x61, 0xC8, 0x02);
// Never registered.
QV_DEFINE_GUID(CLSID_AxTestMissing, 0x3E6B1A70, 0x52C4, 0x4A8E, 0x9D, 0x17, 0x7F, 0x20, 0xB3, 0x61, 0xC8, 0x0F);
QV_DEFINE_GUID(DIID_IAxTestEvents, 0x3E6B1A70, 0x52C4, 0x4A8E, 0x9D, 0x17, 0x7F, 0x20, 0xB3, 0x61, 0xC8, 0x10);

// Events: 1 Toggled(long state) from the lamp, 2 Noticed(BSTR text) from the panel.
inline constexpr DISPID kAxTestToggled = 1;
inline constexpr DISPID kAxTestNoticed = 2;

struct IAxTestLamp : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_State(LONG* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_State(LONG state) = 0;
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;

protected:
    ~IAxTestLamp() = default;
};
QV_INTERFACE_IID(IAxTestLamp, 0x3E6B1A70, 0x52C4, 0x4A8E, 0x9D, 0x17, 0x7F, 0x20, 0xB3, 0x61, 0xC8, 0x11)
QV_INTERFACE_PARENT(IAxTestLamp, IDispatch)

struct IAxTestPanel : IDispatch {
    // Fires Noticed(text).
    virtual HRESULT STDMETHODCALLTYPE Notice(BSTR text) = 0;
    // Lamp events that reached the panel's sink-map member, and the last state they carried.
    virtual HRESULT STDMETHODCALLTYPE get_LampEvents(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastLampState(LONG* state) = 0;
    // Whether the panel found its hosted lamp with GetDlgControl when its dialog started.
    virtual HRESULT STDMETHODCALLTYPE get_HasLamp(LONG* has) = 0;

protected:
    ~IAxTestPanel() = default;
};
QV_INTERFACE_IID(IAxTestPanel, 0x3E6B1A70, 0x52C4, 0x4A8E, 0x9D, 0x17, 0x7F, 0x20, 0xB3, 0x61, 0xC8, 0x12)
QV_INTERFACE_PARENT(IAxTestPanel, IDispatch)

inline constexpr int kAxPanelDialog = 200;
inline constexpr int kAxPanelLabelId = 201;
inline constexpr int kAxPanelCheckId = 202;
inline constexpr int kAxPanelLampId = 210;
