// ActiveX controls in the dialogs of a module that enabled hosting: a sink-map entry gets a
// hosted control's event with its arguments, a bound host window calls its control, and a
// class that is not registered leaves an empty host whose calls fail with an HRESULT.
#include <vector>

#include "axserver/ax_server.h"
#include "com/axhost.h"
#include "com/testing.h"
#include "mfc_fixture.h"
#include "win32/modules.h"

namespace {

// kMfcLampPage is the template the page is made from; the two control IDs are what DDX_Control
// binds and what the sink map routes events by.
constexpr UINT kMfcLampPage = 510;
constexpr int kMfcLamp = 9120, kMfcMissingControl = 9121;

// Records every event from each control separately, so a test can tell which host's entry fired;
// OK and Cancel are empty, so Enter or Escape cannot end the page.
class CLampPage : public CDialog {
public:
    CLampPage() : CDialog(kMfcLampPage) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, kMfcLamp, m_lamp);
        DDX_Control(dx, kMfcMissingControl, m_missing);
    }
    // Keeps each event's argument in arrival order; the tests compare the whole sequence, not just
    // a count.
    void OnLampToggled(LONG state) { toggles.push_back(state); }
    void OnMissingToggled(LONG) { ++missing_events; }
    void OnOK() override {}
    void OnCancel() override {}

    CWnd m_lamp, m_missing;
    std::vector<LONG> toggles;
    int missing_events = 0;

    DECLARE_EVENTSINK_MAP()
};

// Both entries name the same event and differ only in control ID, so routing depends only on which
// control fired; the missing control's entry must never run.
BEGIN_EVENTSINK_MAP(CLampPage, CDialog)
ON_EVENT(CLampPage, kMfcLamp, kAxTestToggled, OnLampToggled, VTS_I4)
ON_EVENT(CLampPage, kMfcMissingControl, kAxTestToggled, OnMissingToggled, VTS_I4)
END_EVENTSINK_MAP()

class MfcActiveX : public MfcWindowTest {
protected:
    using EntryPoint = HRESULT (*)();
    // COM is initialised and the object count taken before the control library registers anything,
    // so TearDown's count comparison covers every object the test made; hosting is switched on
    // last.
    void SetUp() override {
        MfcWindowTest::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        objects_before_ = plat::com::counters().objects;
        controls_ = LoadLibraryA("QvAxTestControls");
        ASSERT_NE(controls_, nullptr) << plat::last_load_error();
        ASSERT_EQ(reinterpret_cast<EntryPoint>(GetProcAddress(controls_, "DllRegisterServer"))(), S_OK);
        // What a plug-in's start-up does.
        AfxEnableControlContainer();
    }
    void TearDown() override {
        // Hosting is switched off again so the next test starts without it; unregistering goes
        // before FreeLibrary because the entry point lives in the library.
        AfxGetModuleState()->m_bOleControlContainer = FALSE;
        if (controls_) {
            EXPECT_EQ(reinterpret_cast<EntryPoint>(GetProcAddress(controls_, "DllUnregisterServer"))(), S_OK);
            FreeLibrary(controls_);
        }
        EXPECT_EQ(plat::com::live_hosts(), 0u) << "host windows left";
        // Unused libraries are released before COM shuts down, and only then is the object count
        // compared with the one from SetUp.
        CoFreeUnusedLibraries();
        CoUninitialize();
        EXPECT_EQ(plat::com::counters().objects, objects_before_) << "COM objects left";
        MfcWindowTest::TearDown();
    }
    HMODULE controls_ = nullptr;
    std::int64_t objects_before_ = 0;
};

// Reads property 1; anything other than a VT_I4 result, such as a failed get that leaves the
// variant empty, gives -1. VariantClear frees whatever the get put there.
LONG lamp_state(CWnd& lamp) {
    VARIANT v;
    VariantInit(&v);
    lamp.GetProperty(1, &v);
    LONG state = v.vt == VT_I4 ? v.lVal : -1;
    VariantClear(&v);
    return state;
}

TEST_F(MfcActiveX, ASinkMapEntryReceivesTheHostedControlsEventWithItsArguments) {
    CLampPage page;
    ASSERT_TRUE(page.Create(kMfcLampPage, CWnd::FromHandle(parent_)));
    // One connection, not two: the missing control never got a control object, so nothing was
    // there to connect to.
    EXPECT_EQ(page.EventSinkConnections(), 1u) << "the lamp, not the empty host";
    ASSERT_NE(page.m_lamp.GetControlUnknown(), nullptr);

    // Toggling from 0 fires one event carrying the new state 1; after setting the state back to 0,
    // a second toggle also gives 1, so the list reads {1, 1}.
    page.m_lamp.InvokeHelper(2, DISPATCH_METHOD, nullptr);  // Toggle
    EXPECT_EQ(page.toggles, (std::vector<LONG>{1}));
    EXPECT_EQ(lamp_state(page.m_lamp), 1);

    VARIANT off;
    VariantInit(&off);
    off.vt = VT_I4;
    off.lVal = 0;
    page.m_lamp.SetProperty(1, off);
    page.m_lamp.InvokeHelper(2, DISPATCH_METHOD, nullptr);
    EXPECT_EQ(page.toggles, (std::vector<LONG>{1, 1}));

    // A click on the lamp's window toggles it too.
    click_on(GetWindow(page.m_lamp.m_hWnd, GW_CHILD));
    EXPECT_EQ(page.toggles, (std::vector<LONG>{1, 1, 0}));
    EXPECT_EQ(page.missing_events, 0);

    page.DestroyWindow();
    EXPECT_EQ(page.EventSinkConnections(), 0u) << "disconnected before the controls went";
}

TEST_F(MfcActiveX, AClassThatIsNotRegisteredLeavesAnEmptyHostWhoseCallsRaiseTheirHresult) {
    CLampPage page;
    ASSERT_TRUE(page.Create(kMfcLampPage, CWnd::FromHandle(parent_))) << "the page opens all the same";
    ASSERT_NE(page.m_missing.m_hWnd, nullptr) << "the empty host window is there";
    EXPECT_EQ(page.m_missing.GetControlUnknown(), nullptr);
    // Three failures: the empty host raises E_FAIL, unknown dispatch ID 77 on a real control
    // raises DISP_E_MEMBERNOTFOUND, and a CWnd with no window throws as well.
    try {
        page.m_missing.InvokeHelper(2, DISPATCH_METHOD, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, E_FAIL);
    }
    try {
        page.m_lamp.InvokeHelper(77, DISPATCH_METHOD, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_MEMBERNOTFOUND);
    }
    CWnd plain;
    EXPECT_THROW(plain.InvokeHelper(1, DISPATCH_PROPERTYGET, nullptr), COleException) << "no window at all";
    page.DestroyWindow();
}

}  // namespace
