// A settings control hosted by class identifier in a container window, over the settings
// store on a private database in memory, in manual time; the store's journal, fault
// injection and the control's events are at hand.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "com/axhost.h"
#include "com/object.h"
#include "comctl/commctrl.h"
#include "../support/another_program.h"
#include "../support/typed_entry.h"
#include "core/clock.h"
#include "fixture.h"
#include "gdi/gdi_testing.h"
#include "settings/test_api.h"
#include "settings_frame_support.h"
#include "win32/dialogs.h"
#include "win32/menus.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

// The events a control fires: "ContextHelpUpdate:<topic>" or "AxisTypeChanged:<type>".
// `observe`, when set, runs as each event arrives, to see the face at that moment.
class RecordingEventSink final : public plat::com::Object<IDispatch> {
public:
    RecordingEventSink(std::vector<std::string>& log, const std::function<void()>& observe)
        : log_(log), observe_(observe) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out && iid == DIID_IInitControlsEvents) {
            AddRef();
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return Object::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(lcid, static_cast<LCID>(LOCALE_USER_DEFAULT));
        if (!params || params->cArgs != 1) {
            log_.push_back("bad arguments");
            return S_OK;
        }
        const VARIANT& v = params->rgvarg[0];
        if (id == 2 && v.vt == VT_BSTR)
            log_.push_back(std::string("ContextHelpUpdate:") + static_cast<const char*>(CW2A(v.bstrVal)));
        else if (id == 1 && v.vt == VT_I4)
            log_.push_back("AxisTypeChanged:" + std::to_string(v.lVal));
        else
            log_.push_back("unexpected event " + std::to_string(id));
        if (observe_) observe_();
        return E_FAIL;  // the control ignores results
    }

private:
    std::vector<std::string>& log_;
    const std::function<void()>& observe_;
};

// The first words of the box a commit shows when it replaced another program's save; one line
// for each value replaced follows.
inline constexpr const char* kReplacedBox =
    "Another program saved these settings after this control read them. This save replaced its values with the "
    "ones shown:\n";

class SettingsControlTest : public ControlsTest {
protected:
    using Journal = std::vector<std::string>;

    void SetUp() override {
        plat::Clock::use_manual_time(10'000'000);
        ControlsTest::SetUp();
        InitCommonControls();
        GetDesktopWindow();
        ASSERT_TRUE(AtlAxWinInit());
        windows_before_ = plat::user::live_windows();
        store_module_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_module_, nullptr);
        auto get =
            reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_module_, "qvmcInitTestInterface"));
        ASSERT_NE(get, nullptr);
        store = get();
        // The KQ numeric edits the dialogs host.
        kq_module_ = LoadLibraryA("KqControls");
        ASSERT_NE(kq_module_, nullptr);
        ASSERT_EQ(reinterpret_cast<EntryPoint>(GetProcAddress(kq_module_, "DllRegisterServer"))(), S_OK);
        ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
        store->clear_faults();
        parent_ = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        Unhost();
        if (std::exchange(shares_file_, false)) {
            EXPECT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
        }
        if (IsWindow(parent_)) DestroyWindow(parent_);
        plat::user::pump_until_idle();
        plat::user::reset_answers();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        EXPECT_EQ(plat::com::live_hosts(), 0u) << "host windows left";
        if (store) store->clear_faults();
        if (store_module_) FreeLibrary(store_module_);
        if (kq_module_) {
            EXPECT_EQ(reinterpret_cast<EntryPoint>(GetProcAddress(kq_module_, "DllUnregisterServer"))(), S_OK);
            FreeLibrary(kq_module_);
        }
        ControlsTest::TearDown();
    }

    // The store on the settings file `other` uses until the test ends, when the control goes
    // first and the store is back on its own database in memory.
    void ShareFileWith(const AnotherProgram& other) {
        ASSERT_EQ(store->use_database(other.database().c_str()), QVMCINIT_OK);
        shares_file_ = true;
    }

    // Records `board` in the store with these counts (others as the type has them).
    void Provision(std::int32_t board, std::uint32_t type_code, std::uint32_t axes, std::uint32_t adcs) {
        const std::uint32_t usual = 0xFFFFFFFF;
        QvmcInitTestBoard b{type_code, axes, usual, adcs, usual, usual, usual, usual};
        ASSERT_EQ(store->provision(board, &b), QVMCINIT_OK);
    }
    // Stored values put in place through the store's own exports, then saved.
    template <class F, class... A>
    void Call(const char* name, A... args) {
        auto f = reinterpret_cast<F>(GetProcAddress(store_module_, name));
        ASSERT_NE(f, nullptr) << name;
        ASSERT_EQ(f(args...), QVMCINIT_OK) << name;
    }
    void StoreU32(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t value) {
        Call<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t)>("qvmcInitSetU32", board,
                                                                                          resource, attribute, value);
    }
    void StoreF64(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, double value) {
        Call<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, double)>("qvmcInitSetF64", board, resource,
                                                                                   attribute, value);
    }
    void Save(std::int32_t board) { Call<std::int32_t (*)(std::int32_t)>("qvmcInitSave", board); }

    Journal journal() const {
        Journal lines;
        for (std::uint32_t i = 0; i < store->journal_size(); ++i) {
            char line[200];
            store->journal_line(i, line, sizeof line);
            lines.push_back(line);
        }
        return lines;
    }

    // The journal of a commit the store refused: it ends by discarding the board's unsaved
    // writes, so that nothing of it reaches the store with a later save; the lines before.
    Journal refused_journal(std::int32_t board) const {
        Journal lines = journal();
        EXPECT_FALSE(lines.empty());
        if (lines.empty()) return lines;
        EXPECT_EQ(lines.back(), "Discard(" + std::to_string(board) + ")=0") << "the refused commit's writes stay";
        lines.pop_back();
        return lines;
    }

    // The size in pixels of the dialog template of `row`.
    SIZE template_pixels(const qvmic::ControlRow& row) {
        HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(row.dialog), RT_DIALOG);
        EXPECT_NE(found, nullptr);
        if (!found) return SIZE{0, 0};
        return plat::user::dialog_template_size(
            *static_cast<const plat::DialogTemplate*>(LockResource(LoadResource(module_, found))));
    }

    // Hosts the control of `row` in a container window of its template's size, connected
    // to a sink that records its events; the control's face is face_.
    template <class Q>
    CComPtr<Q> Host(const qvmic::ControlRow& row) {
        const SIZE size = template_pixels(row);
        host_ = CreateWindowExA(0, CAxWindow_ClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, size.cx, size.cy, parent_,
                                nullptr, nullptr, nullptr);
        EXPECT_NE(host_, nullptr);
        CComPtr<IUnknown> control;
        EXPECT_EQ(AtlAxCreateControlEx(CA2W((std::string("QVMotionInitControls.") + row.coclass).c_str()), host_,
                                       nullptr, nullptr, &control),
                  S_OK);
        face_ = GetWindow(host_, GW_CHILD);
        EXPECT_NE(face_, nullptr);
        control_ = control;
        if (row.events) {
            CComQIPtr<IConnectionPointContainer> container(control.p);
            EXPECT_TRUE(container);
            if (container && container->FindConnectionPoint(DIID_IInitControlsEvents, &point_) == S_OK) {
                CComPtr<IDispatch> sink;
                sink.Attach(plat::com::make_object<RecordingEventSink>(events, observe_event));
                EXPECT_EQ(point_->Advise(sink, &cookie_), S_OK);
            }
        }
        CComQIPtr<Q> typed(control.p);
        EXPECT_TRUE(typed);
        return typed;
    }
    void Unhost() {
        if (point_) {
            point_->Unadvise(cookie_);
            point_.Release();
        }
        control_.Release();
        if (host_ && IsWindow(host_)) DestroyWindow(host_);
        host_ = face_ = nullptr;
    }

    HWND child(int id) const { return GetDlgItem(face_, id); }
    int selection(int list) const { return static_cast<int>(SendMessageA(child(list), CB_GETCURSEL, 0, 0)); }
    std::vector<std::string> items(int list) const {
        std::vector<std::string> texts;
        const int n = static_cast<int>(SendMessageA(child(list), CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[100] = {};
            SendMessageA(child(list), CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            texts.emplace_back(text);
        }
        return texts;
    }
    bool checked(int button) const { return SendMessageA(child(button), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    // The user picks position `p` of drop-down list `list`.
    void choose(int list, int p) {
        SendMessageA(child(list), CB_SETCURSEL, static_cast<WPARAM>(p), 0);
        SendMessageA(face_, WM_COMMAND, MAKEWPARAM(list, CBN_SELCHANGE), reinterpret_cast<LPARAM>(child(list)));
    }
    // The user clicks button `id`.
    void click(int id) {
        SendMessageA(child(id), BM_SETCHECK, BST_CHECKED, 0);
        SendMessageA(face_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(child(id)));
    }
    // The user presses the left button at `from` and releases it at `to`, both in the
    // client coordinates of `window`.
    static void drag(HWND window, POINT from, POINT to) {
        ClientToScreen(window, &from);
        ClientToScreen(window, &to);
        plat::user::move_pointer(from.x, from.y);
        plat::user::pump_until_idle();
        plat::user::press_button(plat::display::Button::Left, true);
        plat::user::pump_until_idle();
        plat::user::move_pointer(to.x, to.y);
        plat::user::pump_until_idle();
        plat::user::press_button(plat::display::Button::Left, false);
        plat::user::pump_until_idle();
    }
    // The dispatch interface of the hosted control `control` of the face.
    CComPtr<IDispatch> hosted(int control) const {
        CComPtr<IDispatch> dispatch;
        AtlAxGetDlgControl(face_, control, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        return dispatch;
    }
    // Property `id` of hosted control `control`, as a double (-999 when it cannot be read).
    double hosted_number(int control, DISPID id) const { return qvmic::dispatch_double(hosted(control), id, -999); }
    bool hosted_enabled(int control) const { return qvmic::dispatch_bool(hosted(control), DISPID_ENABLED, false); }
    // The mouse comes to rest over the middle of child `id`.
    void hover(int id) {
        RECT r{};
        GetWindowRect(child(id), &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::pump_until_idle();
    }
    void advance_ms(std::int64_t ms) {
        plat::Clock::advance(ms * 1000);
        plat::user::pump_until_idle();
    }
    // The message a container pre-translates through the control's dialog.
    LRESULT pretranslate(UINT message, WPARAM key, LPARAM flags) {
        MSG msg{};
        msg.hwnd = GetFocus() ? GetFocus() : face_;
        msg.message = message;
        msg.wParam = key;
        msg.lParam = flags;
        return SendMessageA(face_, RegisterWindowMessageA(qvmic::kPretranslateMessageName), 0,
                            reinterpret_cast<LPARAM>(&msg));
    }
    // Property `name` of the control's interface put to `value`, through its IDispatch as a
    // script container does; method `name` called the same way.
    static HRESULT PutProperty(IDispatch* control, const char* name, LONG value) {
        DISPID id = 0;
        CA2W wide(name);
        LPOLESTR names[] = {const_cast<LPOLESTR>(static_cast<const OLECHAR*>(wide))};
        if (HRESULT hr = control->GetIDsOfNames(IID_NULL, names, 1, 0, &id); FAILED(hr)) return hr;
        CComVariant arg(value);
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&arg, &named, 1, 1};
        return control->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }
    static HRESULT CallMethod(IDispatch* control, const char* name) {
        DISPID id = 0;
        CA2W wide(name);
        LPOLESTR names[] = {const_cast<LPOLESTR>(static_cast<const OLECHAR*>(wide))};
        if (HRESULT hr = control->GetIDsOfNames(IID_NULL, names, 1, 0, &id); FAILED(hr)) return hr;
        DISPPARAMS none{};
        return control->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    }
    // The description of the thread's error information, taken.
    static std::string error_text() {
        CComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, &info) != S_OK || !info) return {};
        CComBSTR text;
        info->GetDescription(&text);
        return text ? static_cast<const char*>(CW2A(text)) : "";
    }

    const QvmcInitTestApi* store = nullptr;
    std::vector<std::string> events;
    std::function<void()> observe_event;
    HWND parent_ = nullptr;
    HWND host_ = nullptr;
    HWND face_ = nullptr;

private:
    HMODULE store_module_ = nullptr;
    HMODULE kq_module_ = nullptr;
    CComPtr<IUnknown> control_;
    CComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    std::size_t windows_before_ = 0;
    bool shares_file_ = false;
};
