// The test server module QvComTestServer: one aggregatable class, the widget, registered
// under HKEY_CLASSES_ROOT by the module's DllRegisterServer with the ProgIDs below.
#pragma once

#include "com/com.h"
#include "com/errorinfo.h"

QV_DEFINE_GUID(CLSID_QvTestWidget, 0x6F1C9A10, 0x2B7D, 0x4E51, 0x9C, 0x3A, 0x5D, 0x8E, 0x0F, 0x1A, 0x2B, 0x01);
// The GUID the widget's error information carries.
QV_DEFINE_GUID(GUID_QvTestWidgetError, 0x6F1C9A10, 0x2B7D, 0x4E51, 0x9C, 0x3A, 0x5D, 0x8E, 0x0F, 0x1A, 0x2B, 0x02);

inline constexpr const char kTestWidgetProgId[] = "QvComTest.Widget.1";
inline constexpr const char kTestWidgetIndependentProgId[] = "QvComTest.Widget";
inline constexpr const char16_t kTestWidgetHelpFile[] = u"Help\\widget.chm";
inline constexpr DWORD kTestWidgetHelpContext = 4711;

struct ITestWidget : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) = 0;
    // Fails with E_FAIL, leaving error information whose description is `what`.
    virtual HRESULT STDMETHODCALLTYPE Fail(LPCOLESTR what) = 0;
    // The module's live widgets and its locks (server locks and class objects held).
    virtual HRESULT STDMETHODCALLTYPE ModuleState(LONG* widgets, LONG* locks) = 0;

protected:
    ~ITestWidget() = default;
};
QV_INTERFACE_IID(ITestWidget, 0x6F1C9A10, 0x2B7D, 0x4E51, 0x9C, 0x3A, 0x5D, 0x8E, 0x0F, 0x1A, 0x2B, 0x03)
