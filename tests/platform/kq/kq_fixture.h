// The KQ controls' tests: the server registered for each test, controls hosted by the
// ActiveX container in a top-level window at (100, 100) on the screen, driven through
// IDispatch by DISPID, with synthetic input in manual time; an events sink that records
// what it hears and may write back into by-reference arguments. No COM object, window or
// handle outlives a test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../com/fixture.h"
#include "com/atl/atlbase.h"
#include "com/axhost.h"
#include "com/dispatch.h"
#include "core/clock.h"
#include "gdi/gdi_testing.h"
#include "gdi/wingdi.h"
#include "kq/kq.h"
#include "win32/handles.h"
#include "win32/modules.h"
#include "win32/user_testing.h"

namespace kqtest {

// One event as a sink heard it: its DISPID and its arguments in the member's order, by
// reference ones read through.
struct HeardEvent {
    DISPID id = 0;
    std::vector<double> numbers;  // numeric arguments (Booleans as 0 or -1)
};

// Answers QueryInterface for the events interface it was built with by handing out its IDispatch,
// so a connection point that asks the sink for that interface during Advise accepts it; every
// other interface is left to Object's QueryInterface.
class EventSink final : public plat::com::Object<IDispatch> {
public:
    explicit EventSink(REFIID events) : events_(events) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == events_ && out) {
            AddRef();
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return Object::QueryInterface(iid, out);
    }
    // No type information is offered and names are refused, so the controls reach the sink only by
    // DISPID through Invoke.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Records every call as a HeardEvent and then hands it to on_event; the answer is always S_OK,
    // whatever the DISPID or arguments.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        HeardEvent e{id, {}};
        // DISPPARAMS holds arguments last first, so counting i down from cArgs yields the member's
        // order: for two arguments (a, b), rgvarg[1] is a and rgvarg[0] is b, and the loop reads
        // index 1 and then index 0.
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& a = params->rgvarg[i];
            // Only a VT_BYREF | VT_VARIANT argument is read through to the VARIANT it points at;
            // any other argument goes to VariantChangeType as it is.
            const VARIANT& v = (a.vt == (VT_BYREF | VT_VARIANT)) ? *a.pvarVal : a;
            VARIANT r;
            VariantInit(&r);
            // An argument that does not convert to a double is skipped, so numbers can be shorter
            // than cArgs; VT_BOOL converts to 0 or -1 because VARIANT_TRUE is -1.
            if (SUCCEEDED(VariantChangeType(&r, &v, 0, VT_R8))) e.numbers.push_back(r.dblVal);
            VariantClear(&r);
        }
        // The record is made before on_event runs, so what a handler writes back into by-reference
        // arguments never shows in numbers, and the handler already finds this event in heard.
        heard.push_back(e);
        // The handler gets the raw arguments, so it may write into by-reference ones; it runs
        // while the control is firing, so any call it makes on the control reenters it.
        if (on_event) on_event(id, params);
        return S_OK;
    }

    // Every Invoke in arrival order, whatever its DISPID; tests clear it to count only what
    // follows.
    std::vector<HeardEvent> heard;
    std::function<void(DISPID, DISPPARAMS*)> on_event;

private:
    IID events_;
};

// Registered in SetUp and unregistered in TearDown; RegisterClassExA fails on a name still
// registered, so the unregister is what lets the next test's SetUp register it again.
constexpr const char* kKqParentClass = "KqTestParent";
// The parent is a borderless popup, so its client origin is this screen point and the input
// helpers add it to client coordinates: (60, 31) in the client area is (160, 131) on the screen.
constexpr int kKqParentX = 100, kKqParentY = 100;

class KqTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Time advances only when moved by hand, starting from 10'000'000 in the clock's units.
        plat::Clock::use_manual_time(10'000'000);
        // Called before the baselines are taken, so any window or handle this first call creates
        // is counted before the test and not reported as left behind.
        GetDesktopWindow();
        handles_before_ = plat::handles().size();
        windows_before_ = plat::user::live_windows();
        // Registers the ATL host window class whose windows make creates; each host builds the
        // control named in its window text.
        ASSERT_TRUE(AtlAxWinInit());
        module_ = LoadLibraryA("KqControls");
        ASSERT_NE(module_, nullptr) << plat::last_load_error();
        // Registers the server's classes so that a ProgID such as "KQ.NumEdit" resolves when a
        // host creates its control; TearDown unregisters them.
        ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        // A system colour index plus one is the Win32 form of a class brush, so the parent's
        // background paints in the dialog grey.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kKqParentClass;
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // The pointer starts at the screen corner, outside the parent at (100, 100), so no control
        // begins under it.
        plat::user::move_pointer(0, 0);
        parent_ = CreateWindowExA(0, kKqParentClass, "", WS_POPUP | WS_VISIBLE, kKqParentX, kKqParentY, 520, 300,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // Lets creation and first paint messages be handled before the test body runs.
        plat::user::pump_until_idle();
    }
    // Sinks go first, while their connection points and controls still live; then the fixture's
    // control references; then the parent, whose destruction takes the host windows with it; only
    // after pumping are hosts, windows and handles compared with the baselines.
    void TearDown() override {
        for (auto& s : sinks_) {
            // A sink whose Advise never happened has no point and cookie 0, so only its own
            // reference is released.
            if (s.point) s.point->Unadvise(s.cookie);
            if (s.point) s.point->Release();
            s.sink->Release();
        }
        sinks_.clear();
        for (IDispatch* c : controls_) c->Release();
        controls_.clear();
        if (IsWindow(parent_)) DestroyWindow(parent_);
        // Drops any mouse capture a press left on a control, so it does not carry into the next
        // test.
        ReleaseCapture();
        // Handles the destruction messages so destroyed windows are gone before they are counted.
        plat::user::pump_until_idle();
        EXPECT_EQ(plat::com::live_hosts(), 0u) << "host windows left";
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        // Unregistering a class succeeds only once no window of it remains, hence after the parent
        // is destroyed.
        EXPECT_TRUE(UnregisterClassA(kKqParentClass, nullptr));
        EXPECT_EQ(plat::handles().size(), handles_before_) << "handles left";
        // The server is unregistered and unloaded last, after every object whose code lives in it
        // has been released.
        if (module_) {
            EXPECT_EQ(entry("DllUnregisterServer")(), S_OK);
            FreeLibrary(module_);
        }
        CoFreeUnusedLibraries();
        ComTest::TearDown();
    }

    using EntryPoint = HRESULT (*)();
    // GetProcAddress gives null when the export is missing.
    EntryPoint entry(const char* name) { return reinterpret_cast<EntryPoint>(GetProcAddress(module_, name)); }

    // A control named `name` (a ProgID or a braced class identifier) hosted in a host
    // window at `r` of the parent with control identifier `id`; the test keeps it.
    IDispatch* make(const char* name, RECT r, UINT id, HWND* window = nullptr, HWND* host = nullptr) {
        // The host window's text is the control name it creates the control from, and the HMENU
        // argument of a child window carries its identifier, which AtlAxGetDlgControl then looks
        // up.
        HWND h = CreateWindowExA(0, CAxWindow_ClassName, name, WS_CHILD | WS_VISIBLE, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        IDispatch* d = nullptr;
        // The IDispatch returned carries a reference that goes into controls_ and is released in
        // TearDown; on failure d stays null and nothing is kept.
        EXPECT_EQ(AtlAxGetDlgControl(parent_, static_cast<int>(id), IID_IDispatch, reinterpret_cast<void**>(&d)),
                  S_OK);
        if (d) controls_.push_back(d);
        // The host's first child is the control's own window; with no host there is none.
        if (window) *window = h ? GetWindow(h, GW_CHILD) : nullptr;
        if (host) *host = h;
        plat::user::pump_until_idle();
        return d;
    }
    // A sink advised on `control`'s events interface `events`; the test keeps it.
    EventSink* listen(IDispatch* control, REFIID events) {
        // The sink's first reference is kept in sinks_ and released in TearDown; Advise makes the
        // point hold its own.
        EventSink* sink = plat::com::make_object<EventSink>(events);
        IConnectionPointContainer* container = nullptr;
        EXPECT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
        IConnectionPoint* point = nullptr;
        DWORD cookie = 0;
        // Each step runs only if the one before gave a pointer; a failure is reported by EXPECT,
        // and the sink is still returned and kept with a null point and cookie 0.
        if (container) {
            EXPECT_EQ(container->FindConnectionPoint(events, &point), S_OK);
            container->Release();
        }
        if (point) {
            EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
        }
        sinks_.push_back({sink, point, cookie});
        return sink;
    }

    // Item `index` of collection `collection` of `control` (the test keeps it); null and the
    // failure in `result` when there is none.
    IDispatch* item_of(IDispatch* control, DISPID collection, VARIANT index, HRESULT* result = nullptr) {
        // Reads the collection object, then calls its DISPID 0 member with the index, as a script
        // writes collection(index); a collection property that is not an object gives E_FAIL.
        VARIANT list;
        VariantInit(&list);
        EXPECT_EQ(plat::com::DispatchDriver(control).get(collection, &list), S_OK);
        VARIANT got;
        VariantInit(&got);
        HRESULT hr = list.vt == VT_DISPATCH ? plat::com::DispatchDriver(list.pdispVal).invoke(0, {index}, &got)
                                            : E_FAIL;
        VariantClear(&list);
        if (result) *result = hr;
        // Only an object result is returned and kept in controls_, so TearDown releases items as
        // it does controls.
        if (FAILED(hr) || got.vt != VT_DISPATCH) return nullptr;
        controls_.push_back(got.pdispVal);
        return got.pdispVal;
    }

    // Any property comes back as a double through VariantChangeType: a VT_I4 of -5 reads -5.0 and
    // a true Boolean reads -1.0.
    static double number(IDispatch* d, DISPID id) {
        plat::com::DispatchDriver driver(d);
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(driver.get(id, &v), S_OK);
        VARIANT r;
        VariantInit(&r);
        EXPECT_EQ(VariantChangeType(&r, &v, 0, VT_R8), S_OK);
        VariantClear(&v);
        return r.dblVal;
    }
    static std::string text(IDispatch* d, DISPID id) {
        plat::com::DispatchDriver driver(d);
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(driver.get(id, &v), S_OK);
        // A value that is not a BSTR reads as "<not text>", so a type mismatch fails the
        // comparison instead of reading another union member.
        std::string s = v.vt == VT_BSTR ? std::string(CW2A(v.bstrVal)) : std::string("<not text>");
        VariantClear(&v);
        return s;
    }
    static HRESULT put(IDispatch* d, DISPID id, VARIANT v) { return plat::com::DispatchDriver(d).put(id, v); }

    // Synthetic input at a point of the parent's client area.
    static void click_at(int x, int y) {
        plat::user::move_pointer(kKqParentX + x, kKqParentY + y);
        plat::user::click();
        plat::user::pump_until_idle();
    }
    static void drag(POINT from, POINT to) {
        // Each step is pumped on its own so the control sees the move, press, move and release as
        // separate messages in that order.
        plat::user::move_pointer(kKqParentX + from.x, kKqParentY + from.y);
        plat::user::pump_until_idle();
        plat::user::press_button(plat::display::Button::Left, true);
        plat::user::pump_until_idle();
        plat::user::move_pointer(kKqParentX + to.x, kKqParentY + to.y);
        plat::user::pump_until_idle();
        plat::user::press_button(plat::display::Button::Left, false);
        plat::user::pump_until_idle();
    }
    static void type(const char* keys) {
        // Each character is tapped as a key code as it stands; this suits digits, whose codes 0x30
        // to 0x39 are also their virtual-key codes.
        for (const char* k = keys; *k; ++k) plat::user::tap_key(static_cast<std::uint32_t>(*k));
        plat::user::pump_until_idle();
    }
    static void key(UINT vk) {
        plat::user::tap_key(vk);
        plat::user::pump_until_idle();
    }

    HWND parent_ = nullptr;

private:
    // One advise made by listen: point is null and cookie 0 when no connection point was found.
    struct Listening {
        EventSink* sink;
        IConnectionPoint* point;
        DWORD cookie;
    };
    HMODULE module_ = nullptr;
    std::vector<IDispatch*> controls_;
    std::vector<Listening> sinks_;
    std::size_t handles_before_ = 0, windows_before_ = 0;
};

// Arguments of the types the controls take.
inline VARIANT typed(VARTYPE vt) {
    // VariantInit sets only the type field to empty; the helpers below then write the type and the
    // matching value field.
    VARIANT r;
    VariantInit(&r);
    r.vt = vt;
    return r;
}
inline VARIANT r8(double v) {
    VARIANT r = typed(VT_R8);
    r.dblVal = v;
    return r;
}
inline VARIANT i2(short v) {
    VARIANT r = typed(VT_I2);
    r.iVal = v;
    return r;
}
inline VARIANT i4(LONG v) {
    VARIANT r = typed(VT_I4);
    r.lVal = v;
    return r;
}
inline VARIANT boolean(bool b) {
    VARIANT r = typed(VT_BOOL);
    // VARIANT_TRUE is -1, which is why true arguments read back as -1.
    r.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

// A window's rectangle in the coordinates of `parent`'s client area.
inline RECT rect_in(HWND hwnd, HWND parent) {
    RECT r{};
    // A null source window means screen coordinates; the RECT is passed as its two corner POINTs.
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Every descendant of `hwnd`, in the order EnumChildWindows gives them.
inline std::vector<HWND> descendants(HWND hwnd) {
    std::vector<HWND> out;
    // EnumChildWindows also visits children of children, so the list holds every level, not only
    // the direct children.
    EnumChildWindows(
        hwnd,
        [](HWND child, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

}  // namespace kqtest
