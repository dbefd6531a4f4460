// The control container: dialog-template entries naming a class identifier, controls made
// by class identifier in any window, GetDlgControl, ambient properties, event sinks and
// keyboard routing.
#include <iterator>
#include <string>
#include <vector>

#include "ax_fixture.h"
#include "com/eventsink.h"
#include "gdi/gdi_testing.h"
#include "win32/dialogs.h"

namespace {

// Reads the window's screen rectangle and maps both corners into the parent's client coordinates.
// The cast treats the RECT as two POINTs, which MapWindowPoints converts in place when given a
// count of 2.
RECT window_rect_in(HWND hwnd, HWND parent) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Compares the four edges field by field, so two rectangles match only when position and size both
// agree.
bool same_rect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Entry 401 of the container template must become an AtlAxWin host at the template's rectangle.
// The control's own window, called face here, must be the host's visible child and fill the host's
// client area.
TEST_F(AxTest, ATemplateEntryByClassIdentifierHostsTheControlInPlaceAtItsRectangle) {
    HWND dialog = open_container();
    ASSERT_NE(dialog, nullptr);
    HWND host = GetDlgItem(dialog, 401);
    ASSERT_NE(host, nullptr);
    char cls[32] = {};
    GetClassNameA(host, cls, sizeof cls);
    EXPECT_STREQ(cls, "AtlAxWin");

    // The template gives this rectangle in dialog units. MapDialogRect turns it into pixels using
    // the dialog's font, so the expected value follows that font rather than fixed pixel numbers.
    RECT want{10, 10, 130, 60};
    MapDialogRect(dialog, &want);
    EXPECT_TRUE(same_rect(window_rect_in(host, dialog), want));

    // GetWindow on the in-place object gives the control's own window. The later checks compare
    // its parent, its visibility and its rectangle against the host.
    CComPtr<IOleInPlaceObject> inplace = dlg_control<IOleInPlaceObject>(dialog, 401);
    ASSERT_TRUE(inplace);
    HWND face = nullptr;
    ASSERT_EQ(inplace->GetWindow(&face), S_OK);
    EXPECT_EQ(GetParent(face), host) << "the control's window is the host's child";
    EXPECT_TRUE(IsWindowVisible(face));
    RECT host_client{};
    GetClientRect(host, &host_client);
    EXPECT_TRUE(same_rect(window_rect_in(face, host), host_client));

    // The panel's own dialog hosts the lamp of its template, reachable at WM_INITDIALOG.
    CComPtr<IAxTestPanel> panel = dlg_control<IAxTestPanel>(dialog, 401);
    LONG has_lamp = 0;
    ASSERT_EQ(panel->get_HasLamp(&has_lamp), S_OK);
    EXPECT_EQ(has_lamp, 1);
    // The lamp is looked up inside face, not inside the outer dialog, because the panel's dialog
    // window is the parent of the controls in its own template.
    EXPECT_NE(dlg_control<IAxTestLamp>(face, kAxPanelLampId), nullptr);
}

// Entry 402 names a class that is not registered. The dialog still opens and the host window
// exists, but it has no child, and both lookups answer E_FAIL with a null out pointer.
TEST_F(AxTest, AnUnregisteredClassLeavesAnEmptyHostAndGetDlgControlFailsWithNull) {
    HWND dialog = open_container();
    ASSERT_NE(dialog, nullptr) << "the dialog still opens";
    HWND empty = GetDlgItem(dialog, 402);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetWindow(empty, GW_CHILD), nullptr);

    // Out pointers start at 0x1 rather than null. A later null therefore proves that the failing
    // call cleared them.
    IUnknown* p = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(AtlAxGetDlgControl(dialog, 402, IID_IUnknown, reinterpret_cast<void**>(&p)), E_FAIL);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(AtlAxGetControl(empty, &p), E_FAIL);
    EXPECT_EQ(p, nullptr);

    // Not a host, no such child, no out pointer.
    struct Case {
        HWND dialog;
        int id;
        bool with_out;
        HRESULT want;
    };
    // The cases are id 403, a child that is not a host; id 999, no child at all; a null dialog;
    // and a null out pointer. Only the null out pointer gives E_POINTER, and it leaves nothing to
    // check afterwards.
    for (const Case& c : {Case{dialog, 403, true, E_FAIL}, Case{dialog, 999, true, E_FAIL},
                          Case{nullptr, 401, true, E_FAIL}, Case{dialog, 401, false, E_POINTER}}) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(AtlAxGetDlgControl(c.dialog, c.id, IID_IUnknown, c.with_out ? &out : nullptr), c.want) << c.id;
        if (c.with_out) {
            EXPECT_EQ(out, nullptr) << c.id;
        }
    }
    CComPtr<IUnknown> none;
    // For the same non-host window 403, AtlAxGetControl answers E_INVALIDARG, while
    // AtlAxGetDlgControl answers E_FAIL.
    EXPECT_EQ(AtlAxGetControl(GetDlgItem(dialog, 403), &none), E_INVALIDARG);
}

// An empty host is fed an unregistered class identifier, an unknown ProgID, an empty name and
// null. After each failure both out pointers are null and the host still has no child, so the same
// host can take the later creation by ProgID.
TEST_F(AxTest, ACreationThatFailsLeavesTheHostEmptyAndReusable) {
    HWND host = CreateWindowExA(0, "AtlAxWin", "", WS_CHILD | WS_VISIBLE, 0, 0, 60, 40, parent_, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(host, nullptr);
    struct Case {
        const OLECHAR* name;
        HRESULT want;
    };
    for (const Case& c : {Case{u"{3E6B1A70-52C4-4A8E-9D17-7F20B361C80F}", REGDB_E_CLASSNOTREG},
                          Case{u"No.Such.ProgId", CO_E_CLASSSTRING}, Case{u"", CO_E_CLASSSTRING},
                          Case{nullptr, CO_E_CLASSSTRING}}) {
        IUnknown* container = reinterpret_cast<IUnknown*>(0x1);
        IUnknown* control = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(AtlAxCreateControlEx(c.name, host, nullptr, &container, &control), c.want);
        EXPECT_EQ(container, nullptr);
        EXPECT_EQ(control, nullptr);
        EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);
    }
    EXPECT_EQ(AtlAxCreateControl(u"QvAxTest.Lamp.1", host, nullptr, nullptr), S_OK) << "by ProgID";
    EXPECT_NE(GetWindow(host, GW_CHILD), nullptr);
    // Creation is refused with E_INVALIDARG both when the host already holds a control and when
    // the window is not a host at all.
    EXPECT_EQ(AtlAxCreateControl(u"QvAxTest.Lamp.1", host, nullptr, nullptr), E_INVALIDARG) << "host not empty";
    EXPECT_EQ(AtlAxCreateControl(u"QvAxTest.Lamp.1", parent_, nullptr, nullptr), E_INVALIDARG) << "no host";
    DestroyWindow(host);
}

// The host's window text is a class identifier, so creating the window creates the lamp. The
// lamp's client area matches the host's 50 by 30 size at first, and MoveWindow to 70 by 20 resizes
// it to match.
TEST_F(AxTest, AHostWindowNamedByItsTextMakesItsControlInAnyWindow) {
    HWND host = CreateWindowExA(0, "AtlAxWin", "{3E6B1A70-52C4-4A8E-9D17-7F20B361C801}", WS_CHILD | WS_VISIBLE, 5,
                                5, 50, 30, parent_, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    CComPtr<IUnknown> control;
    ASSERT_EQ(AtlAxGetControl(host, &control), S_OK);
    CComQIPtr<IAxTestLamp> lamp(control.p);
    EXPECT_TRUE(lamp);
    HWND face = control_window(host);
    ASSERT_NE(face, nullptr);
    RECT r{};
    GetClientRect(face, &r);
    EXPECT_EQ(r.right, 50);
    EXPECT_EQ(r.bottom, 30);

    // The host follows its window's size.
    MoveWindow(host, 5, 5, 70, 20, TRUE);
    GetClientRect(face, &r);
    EXPECT_EQ(r.right, 70);
    EXPECT_EQ(r.bottom, 20);
    DestroyWindow(host);
}

// Records what the lifetime of a hosted control looks like from inside it.
TEST_F(AxTest, DestroyingTheContainerClosesEachControlBeforeItsWindowGoesAndReleasesItAfter) {
    HWND dialog = open_container();
    ASSERT_NE(dialog, nullptr);
    CComPtr<IOleInPlaceObject> inplace = dlg_control<IOleInPlaceObject>(dialog, 401);
    HWND face = nullptr;
    inplace->GetWindow(&face);
    ASSERT_TRUE(IsWindow(face));
    // The object count is taken before the dialog goes, so EXPECT_LT can show that destroying it
    // released objects while inplace still holds the panel.
    const std::int64_t alive = plat::com::counters().objects;

    DestroyWindow(dialog);
    EXPECT_FALSE(IsWindow(face));
    // Zero live hosts shows that every host in the dialog was destroyed along with it.
    EXPECT_EQ(plat::com::live_hosts(), 0u);
    // Only this test's reference keeps the panel now; it has no window to call into.
    HWND after = reinterpret_cast<HWND>(0x1);
    // The kept panel answers E_FAIL and nulls the window out value, because it was closed before
    // its window was destroyed.
    EXPECT_EQ(inplace->GetWindow(&after), E_FAIL);
    EXPECT_EQ(after, nullptr);
    EXPECT_LT(plat::com::counters().objects, alive);
    inplace.Release();
}

// A page dialog's own sink map, as a layer above the container keeps one.
struct PageSinks {
    // Stores the event's text in arrival order, with a null BSTR stored as an empty string.
    void OnNoticed(BSTR text) { heard.emplace_back(text ? text : u""); }
    // Only counts calls, so one event can be seen reaching several entries.
    void OnAnything(BSTR) { ++others; }
    std::vector<std::u16string> heard;
    int others = 0;
};

// Panel 401 has two entries for the same event, one with IID_NULL and one naming
// DIID_IAxTestEvents, so a single Notice reaches both handlers. Entry 402 is the empty host and
// 999 is no control; these make advise answer E_FAIL while it still connects the controls that
// exist.
const plat::com::EventSinkEntry kPageSinks[] = {
    QV_EVENT_SINK_ENTRY(PageSinks, 401, IID_NULL, kAxTestNoticed, OnNoticed),
    QV_EVENT_SINK_ENTRY(PageSinks, 401, DIID_IAxTestEvents, kAxTestNoticed, OnAnything),
    QV_EVENT_SINK_ENTRY(PageSinks, 402, IID_NULL, kAxTestNoticed, OnAnything),
    QV_EVENT_SINK_ENTRY(PageSinks, 999, IID_NULL, kAxTestNoticed, OnAnything),
};

TEST_F(AxTest, ASinkMapConnectsTheControlsThatAreThereAndCallsEachEntryOfAnEvent) {
    HWND dialog = open_container();
    ASSERT_NE(dialog, nullptr);
    PageSinks page;
    plat::com::EventSinkMap sinks;
    EXPECT_EQ(sinks.advise(dialog, &page, kPageSinks, std::size(kPageSinks)), E_FAIL)
        << "the empty host and the missing control";
    EXPECT_EQ(sinks.connections(), 2u) << "one per control and events interface";

    CComPtr<IAxTestPanel> panel = dlg_control<IAxTestPanel>(dialog, 401);
    // One Notice with "gain" calls OnNoticed once and OnAnything once.
    panel->Notice(CComBSTR(u"gain"));
    EXPECT_EQ(page.heard, (std::vector<std::u16string>{u"gain"}));
    EXPECT_EQ(page.others, 1);

    // After unadvise no connection remains, so the later "later" notice reaches no handler and
    // heard keeps a single item.
    sinks.unadvise();
    EXPECT_EQ(sinks.connections(), 0u);
    panel->Notice(CComBSTR(u"later"));
    EXPECT_EQ(page.heard.size(), 1u);
}

}  // namespace
