// A board's Initialization Settings in the explorer's window, used as a user uses them:
// each of the seventeen settings controls opened from its tab, one value changed with
// synthesised input and saved with the toolbar's Save, then read back by another process
// from the settings store, through the control's IDispatch and on its face after Refresh
// (Device Settings, read-only, stores nothing); a value outside its limits
// refused with the control's own message and nothing stored; the keep-or-drop question on
// leaving a changed control, compared with the shown axis's stored settings, and a refused
// keep that leaves the user on the control; an axis-type change reaching the axis's other
// controls, and one dropped or chosen back that does not; settings another program holds
// never shown; a copy renamed over the settings file shown by Refresh and saved to, and a
// read-only one said so; a Save after another program saved keeping what the user left and
// telling what it replaced; and Initialize Controller bringing a saved value to the board. The
// machine has board 1, a PCI-H594, and board 2, a register-core board.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/axhost.h"
#include "com/dispatch.h"
#include "comctl/commctrl.h"
#include "comctl/winctrl.h"
#include "core/clock.h"
#include "explorer/explorer.h"
#include "explorer/kxs_testing.h"
#include "explorer/registration.h"
#include "explorer/window/explorer_host_model.h"
#include "settings/qvmcinit.h"
#include "settings/test_api.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/text.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

#include "../../../support/control_overlap.h"
#include "../../../support/text_fit.h"
#include "test_paths.h"

namespace {

using namespace plat::explorer;
namespace fs = std::filesystem;

// What the user does: click an item, type into a numeric edit, or choose the next entry
// of a drop-down list with the keyboard.
enum class Act { Click, Type, Choose };

// One control's case: where the user acts, what is stored, and an entry outside the limits
// of one of its numeric edits (none when the control takes no typed value).
struct SettingsCase {
    const char* tab;
    int board;
    int field;  // the dialog item the user clicks or types into
    Act act;
    const char* typed;
    const char16_t* property;  // read back through IDispatch (null: the control has none)
    std::uint32_t resource, attribute;
    const char* kind;  // "u32", "f64" or "array", as the store keeps it
    const char* stored;
    int outside_field;
    const char* outside;
};

// Dialog items of the controls (their templates' identifiers).
const SettingsCase kCases[] = {
    {"Digital I/O", 1, 301, Act::Click, nullptr, u"IOPortDirectionBit0", 1, SETTING_DIO_DIRECTION_BIT0, "u32", "0", 0,
     nullptr},  // bit 0 an output
    {"ADC", 1, 316, Act::Click, nullptr, u"ADCEnabled", 1, SETTING_ADC_ENABLED, "u32", "1", 0, nullptr},
    {"Encoder", 1, 322, Act::Choose, nullptr, u"FilterFrequency", 1, SETTING_ENCODER_FILTER, "f64", "1", 0,
     nullptr},  // the next input filter
    {"PWM", 1, 323, Act::Click, nullptr, u"PWMEnabled", 1, SETTING_PWM_ENABLE, "u32", "1", 325, "101"},
    {"Axis Configuration", 1, 218, Act::Type, "4096", u"EncoderUnits", 1, SETTING_COUNTS_PER_REV, "f64", "4096", 218,
     "1"},
    {"Control Loop", 1, 234, Act::Type, "45", u"ProportionalGain", 1, SETTING_KP, "f64", "45", 234, "70000"},
    {"Motion I/O", 1, 250, Act::Click, nullptr, u"ForwardSoftwareLimitEnabled", 1,
     SETTING_FORWARD_SOFTWARE_LIMIT_ENABLE, "u32", "1", 252, "5000000000"},  // the limit's position then live
    {"Miscellaneous Axis", 1, 260, Act::Type, "5", u"RunStopThreshold", 1, SETTING_RUN_STOP_THRESHOLD, "f64", "5", 260,
     "70000"},
    {"Trajectory Parameters", 1, 256, Act::Type, "12345", u"Velocity", 1, SETTING_VELOCITY, "f64", "12345", 256,
     "3000000000"},
    {"Home & Index", 1, 277, Act::Type, "250", u"Offset", 1, SETTING_FIND_OFFSET, "f64", "250", 277, "3000000000"},
    {"Gearing", 1, 282, Act::Type, "3", u"GearRatioNumerator", 1, SETTING_GEAR_RATIO_NUMERATOR, "f64", "3", 282,
     "40000"},
    {"Move Complete Criteria", 1, 225, Act::Click, nullptr, u"MoveCompleteWhenRunStop", 1, SETTING_MC_RUN_STOP, "u32",
     "1", 266, "300"},
    {"Sinusoidal Commutation", 2, 512, Act::Click, nullptr, nullptr, 1, SETTING_PHASE_INIT_METHOD, "u32", "2", 518,
     "11"},  // shake and wake, on the register-core board
    {"Stiction Compensation", 1, 607, Act::Click, nullptr, u"EnableLowpassFilter", 1, SETTING_LOWPASS_FILTER_ENABLE,
     "u32", "1", 544, "100000"},
    {"Breakpoint and High-Speed Capture", 1, 261, Act::Type, "17", u"PositionBreakpointWindow", 1,
     SETTING_BREAKPOINT_WINDOW, "f64", "17", 261, "300"},
};

constexpr int kSettingsHost = 1;  // the host window of a view's control

class InitializationSettings : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QV_MACHINE", kSettingsMachine, 1);
        plat::Clock::use_manual_time(plat::Clock::now() + 1'000'000);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        kxs::testing::reset();
        dir_ = fs::path(::testing::TempDir()) /
               ("qv-settings-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        store_ = LoadLibraryA("QVMCInit.dll");
        ASSERT_NE(store_, nullptr);
        ASSERT_EQ(Store()->use_database((dir_ / "settings.sqlite3").c_str()), QVMCINIT_OK);
        // The controls registered as the explorer's first start registers them.
        for (const kxhost::Registration& r :
             kxhost::register_missing(kxhost::plugin_directory(), {"KqControls", "QVMotionInitControls"}))
            ASSERT_EQ(r.result, S_OK) << r.module << " " << r.message;
        windows_before_ = plat::user::live_windows();
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{};
        ASSERT_EQ(kxhost::Explorer::create(options, &host_), S_OK);
        model_ = std::make_unique<HostModel>(*host_);
        plat::user::move_pointer(0, 0);
        frame_ = create_explorer_window(model_.get(), "Explorer", 0, 0, 1180, 860);
        ASSERT_NE(frame_, nullptr);
        model_->frame = frame_;
        ShowWindow(frame_, SW_SHOW);
        plat::user::pump_until_idle();
        ASSERT_TRUE(explorer_parts(frame_, &parts_));
    }
    void TearDown() override {
        if (IsWindow(frame_)) DestroyWindow(frame_);
        plat::user::pump_until_idle();
        model_.reset();
        host_.reset();
        plat::user::reset_answers();
        EXPECT_EQ(plat::user::live_windows(), windows_before_) << "windows left";
        kxs::testing::reset();
        if (store_) {
            Store()->use_database(":memory:");
            FreeLibrary(store_);
        }
        CoUninitialize();
        plat::Clock::use_real_time();
        fs::remove_all(dir_);
        unsetenv("QV_MACHINE");
    }

    const QvmcInitTestApi* Store() {
        auto get = reinterpret_cast<const QvmcInitTestApi* (*)(void)>(GetProcAddress(store_, "qvmcInitTestInterface"));
        return get ? get() : nullptr;
    }

    static void click_in(HWND window, RECT r, plat::display::Button b = plat::display::Button::Left) {
        POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(window, &at);
        plat::user::move_pointer(at.x, at.y);
        plat::user::click(b);
        plat::user::pump_until_idle();
    }
    static void click(HWND window) {
        RECT r{};
        GetClientRect(window, &r);
        click_in(window, r);
    }

    void OpenSettings(int board) {
        ASSERT_TRUE(explorer_select_path(frame_, "Board " + std::to_string(board) + "/Initialization Settings"));
        plat::user::pump_until_idle();
        ASSERT_EQ(tabs_count(parts_.tabs), 17);
    }
    // Clicks the tab of `title`, which then shows; its index.
    std::size_t OpenTab(const std::string& title) {
        const std::size_t i = ClickTab(title);
        EXPECT_EQ(tabs_selection(parts_.tabs), static_cast<int>(i));
        return i;
    }
    std::size_t ClickTab(const std::string& title) {
        std::vector<kxhost::ViewInfo> views = host_->views();
        for (std::size_t i = 0; i < views.size(); ++i)
            if (plat::utf16_to_utf8(views[i].title) == title) {
                RECT r{};
                EXPECT_TRUE(tabs_rect(parts_.tabs, static_cast<int>(i), &r));
                click_in(parts_.tabs, r);
                return i;
            }
        ADD_FAILURE() << "no tab " << title;
        return 0;
    }
    // The window of the control a view hosts.
    HWND Control(std::size_t view) {
        HWND display = host_->views()[view].display;
        HWND host = display ? GetDlgItem(display, kSettingsHost) : nullptr;
        return host ? GetWindow(host, GW_CHILD) : nullptr;
    }
    static HWND Descendant(HWND root, const char* cls) {
        for (HWND child = GetWindow(root, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            char name[64] = {};
            GetClassNameA(child, name, sizeof name);
            if (std::strcmp(name, cls) == 0) return child;
            if (HWND found = Descendant(child, cls)) return found;
        }
        return nullptr;
    }
    // Types `text` into the hosted numeric edit `field` of the control, in place of its value.
    void TypeInto(HWND control, int field, const char* text) {
        HWND edit = Descendant(GetDlgItem(control, field), "Edit");
        ASSERT_NE(edit, nullptr) << "no numeric edit " << field;
        ASSERT_TRUE(IsWindowEnabled(edit)) << "the edit " << field << " takes no entry";
        click(edit);
        plat::user::tap_key(VK_END);
        for (int i = 0; i < 16; ++i) plat::user::tap_key(VK_BACK);
        for (const char* c = text; *c; ++c) plat::user::type_text(static_cast<unsigned char>(*c));
        plat::user::pump_until_idle();
    }
    void ActOn(HWND control, const SettingsCase& c) {
        if (c.act == Act::Choose) {
            HWND list = GetDlgItem(control, c.field);
            ASSERT_NE(list, nullptr) << c.tab << ": no list " << c.field;
            click(list);
            plat::user::tap_key(VK_DOWN);
            plat::user::tap_key(VK_RETURN);
            plat::user::pump_until_idle();
        } else if (c.act == Act::Click) {
            HWND field = GetDlgItem(control, c.field);
            ASSERT_NE(field, nullptr) << c.tab << ": no item " << c.field;
            ASSERT_TRUE(IsWindowEnabled(field)) << c.tab << ": item " << c.field << " is disabled";
            click(field);
        } else {
            TypeInto(control, c.field, c.typed);
        }
    }
    // Clicks the toolbar button whose tip is `tip`.
    void Toolbar(const char* tip) {
        std::vector<CommandRecord> tools = model_->toolbar();
        for (std::size_t i = 0; i < tools.size(); ++i)
            if (tools[i].text == tip) {
                RECT r{};
                ASSERT_TRUE(bar_item_rect(parts_.tools, static_cast<int>(i), &r));
                click_in(parts_.tools, r);
                return;
            }
        FAIL() << "no toolbar button " << tip;
    }
    // The value another program reads from the settings store.
    std::string Stored(int board, std::uint32_t resource, std::uint32_t attribute, const char* kind) {
        return Run(std::string("'") + kSettingsProbe + "' " + std::to_string(board) + " " + std::to_string(resource) +
                   " " + std::to_string(attribute) + " " + kind);
    }
    // Another program saves `value` for `attribute` of `axis` of board 1 through the library.
    void OtherProgramSaves(std::uint32_t attribute, double value, std::uint32_t axis = 1) {
        ASSERT_EQ(Run(std::string("'") + kSettingsPeer + "' save " + std::to_string(value) + " " +
                      std::to_string(attribute) + " " + std::to_string(axis)),
                  "");
    }
    // What a program run now on the settings store says: its output, or its status and output
    // when it failed.
    std::string Run(const std::string& program) {
        const std::string command = "QV_DATA_DIR='" + dir_.string() + "' QV_REGISTRY=memory " + program + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return "no probe";
        std::string out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        const int status = pclose(pipe);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
    }
    // A property of the control of view `index`, as text.
    std::string Property(std::size_t index, const char16_t* name) {
        IDispatch* control = host_->settings_control(index);
        if (!control) return "no control";
        plat::com::DispatchDriver d(control);
        VARIANT v, text;
        VariantInit(&v);
        VariantInit(&text);
        std::string out = "no value";
        if (SUCCEEDED(d.get(reinterpret_cast<const OLECHAR*>(name), &v)) && SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)))
            out = plat::utf16_to_utf8(std::u16string(text.bstrVal, SysStringLen(text.bstrVal)));
        VariantClear(&v);
        VariantClear(&text);
        return out;
    }

    // A value put in the store and saved, as another program of the user would.
    void Save(int board, std::uint32_t resource, std::uint32_t attribute, double value) {
        auto set = reinterpret_cast<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, double)>(
            GetProcAddress(store_, "qvmcInitSetF64"));
        auto save = reinterpret_cast<std::int32_t (*)(std::int32_t)>(GetProcAddress(store_, "qvmcInitSave"));
        ASSERT_TRUE(set && save);
        ASSERT_EQ(set(board, resource, attribute, value), QVMCINIT_OK);
        ASSERT_EQ(save(board), QVMCINIT_OK);
    }
    // Puts a property of the control of view `index`, as a container does.
    HRESULT Put(std::size_t index, const char16_t* name, LONG value) {
        IDispatch* control = host_->settings_control(index);
        if (!control) return E_POINTER;
        plat::com::DispatchDriver d(control);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        return d.put(reinterpret_cast<const OLECHAR*>(name), v);
    }
    bool Enabled(const char* tip) {
        for (const CommandRecord& r : model_->toolbar())
            if (r.text == tip) return model_->enabled(r);
        ADD_FAILURE() << "no toolbar button " << tip;
        return false;
    }
    // Message boxes shown with no answer set: recorded, answered with nothing, as a program
    // running headless must never meet one.
    void RecordUnansweredBoxes() {
        plat::user::set_unanswered_handler([this](const std::string& what) { unanswered_.push_back(what); });
    }
    std::vector<std::string> unanswered_;

    // Initialize Controller on Board 1 from the toolbar, the clock running meanwhile.
    void InitializeBoard1() {
        ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
        std::atomic<bool> done{false};
        std::thread clock([&] {
            while (!done) {
                plat::Clock::advance(10'000);
                std::this_thread::yield();
            }
        });
        Toolbar("Initialize Controller");
        done = true;
        clock.join();
        EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), "Board 1: the controller is initialized");
    }
    // Axis 1's breakpoint window as the motion library reads it from board 1.
    static std::string BoardBreakpointWindow() {
        HMODULE motion = LoadLibraryA("DrevMotion32.dll");
        if (!motion) return "no motion library";
        auto getu32 = reinterpret_cast<std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t, std::uint32_t*)>(
            GetProcAddress(motion, "drev_getu32"));
        constexpr std::int32_t kBreakpointWindow = 512;
        std::uint32_t window = 0;
        const std::int32_t result = getu32 ? getu32(1, 1, kBreakpointWindow, &window) : -1;
        FreeLibrary(motion);
        return result == 0 ? std::to_string(window) : "error " + std::to_string(result);
    }

    fs::path dir_;
    HMODULE store_ = nullptr;
    std::unique_ptr<kxhost::Explorer> host_;
    std::unique_ptr<HostModel> model_;
    HWND frame_ = nullptr;
    ExplorerParts parts_{};
    std::size_t windows_before_ = 0;
};

TEST_F(InitializationSettings, EachBoardHasTheSeventeenControlsBoardSettingsFirstEachAtItsOwnSize) {
    const std::vector<std::string> expected = {
        "Device Settings", "Digital I/O", "ADC", "Encoder", "PWM", "Signal Routing", "Axis Configuration",
        "Control Loop", "Motion I/O", "Miscellaneous Axis", "Trajectory Parameters", "Home & Index", "Gearing",
        "Move Complete Criteria", "Sinusoidal Commutation", "Stiction Compensation",
        "Breakpoint and High-Speed Capture"};
    for (int board : {1, 2}) {
        ASSERT_NO_FATAL_FAILURE(OpenSettings(board));
        std::vector<std::string> titles;
        for (const kxhost::ViewInfo& v : host_->views()) titles.push_back(plat::utf16_to_utf8(v.title));
        EXPECT_EQ(titles, expected);
        for (std::size_t i = 0; i < titles.size(); ++i) {
            EXPECT_NE(host_->settings_control(i), nullptr) << titles[i];
            // The control's board is the node's.
            if (titles[i] != "Signal Routing") {
                EXPECT_EQ(Property(i, u"BoardID"), std::to_string(board)) << titles[i];
            }
        }
    }
    EXPECT_TRUE(host_->messages().empty()) << host_->messages()[0];
    // The control keeps the size of its dialog; a view smaller than it scrolls.
    const std::size_t trajectory = OpenTab("Trajectory Parameters");
    HWND display = host_->views()[trajectory].display, control = GetDlgItem(display, kSettingsHost);
    RECT own{};
    GetWindowRect(control, &own);
    MoveWindow(frame_, 0, 0, 520, 400, TRUE);
    plat::user::pump_until_idle();
    RECT after{}, shown{};
    GetWindowRect(control, &after);
    GetClientRect(display, &shown);
    EXPECT_EQ(after.right - after.left, own.right - own.left);
    EXPECT_EQ(after.bottom - after.top, own.bottom - own.top);
    ASSERT_LT(shown.bottom, own.bottom - own.top);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(display, SB_VERT, &si));
    EXPECT_EQ(si.nMax + 1, own.bottom - own.top);
    SendMessageA(display, WM_VSCROLL, SB_BOTTOM, 0);
    RECT scrolled{};
    GetWindowRect(control, &scrolled);
    RECT client_on_screen{};
    GetWindowRect(display, &client_on_screen);
    EXPECT_EQ(scrolled.top, after.top - (own.bottom - own.top - shown.bottom)) << "the bottom of the control shows";
}

// Every label, button and drop-down entry of every control shows its whole text in the
// dialog font, on both boards (their lists and unit texts differ), and no control lies over
// another (the one that paints last would wipe out the other there).
TEST_F(InitializationSettings, EveryControlShowsItsTextsWholeAndNoneLiesOverAnother) {
    for (int board : {1, 2}) {
        ASSERT_NO_FATAL_FAILURE(OpenSettings(board));
        std::vector<kxhost::ViewInfo> views = host_->views();
        for (const kxhost::ViewInfo& v : views) {
            const std::string title = plat::utf16_to_utf8(v.title);
            HWND control = Control(OpenTab(title));
            ASSERT_NE(control, nullptr) << title;
            std::vector<std::string> clipped = testsupport::clipped_texts(control);
            // Axis Configuration's Servo radio is 12 pixels high (its text has no descender),
            // and on the register-core board only its button shows, beside the commutation
            // list that carries its text.
            std::erase_if(clipped, [](const std::string& f) { return f.rfind("212 \"", 0) == 0; });
            EXPECT_EQ(clipped, std::vector<std::string>{}) << "board " << board << ", " << title;
            EXPECT_EQ(testsupport::overlapping_controls(control), std::vector<std::string>{}) << "board " << board << ", " << title;
        }
    }
}

TEST_F(InitializationSettings, AValueChangedByTheUserIsSavedForOtherProgramsAndALimitRefusalStoresNothing) {
    int open_board = 0;
    for (const SettingsCase& c : kCases) {
        SCOPED_TRACE(c.tab);
        if (c.board != open_board) {
            ASSERT_NO_FATAL_FAILURE(OpenSettings(c.board));
            open_board = c.board;
        }
        const std::size_t view = OpenTab(c.tab);
        HWND control = Control(view);
        ASSERT_NE(control, nullptr);
        const std::string before = Stored(c.board, c.resource, c.attribute, c.kind);
        ASSERT_NE(before, c.stored) << "the change must be one";
        ASSERT_NO_FATAL_FAILURE(ActOn(control, c));
        Toolbar("Save");
        EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()),
                  std::string(c.tab) + ": stored in the initialization settings");
        EXPECT_EQ(Stored(c.board, c.resource, c.attribute, c.kind), c.stored);
        if (c.property) {
            EXPECT_EQ(Property(view, c.property), c.stored);
        }
        // Refresh reads the store again: the control shows what was saved (the read-back of
        // a control whose interface offers no property for the value).
        Toolbar("Refresh");
        if (c.act == Act::Click) {
            EXPECT_EQ(SendMessageA(GetDlgItem(control, c.field), BM_GETCHECK, 0, 0), BST_CHECKED);
        }
        EXPECT_TRUE(plat::user::shown_message_boxes().empty());
        if (!c.outside) continue;

        // Typed outside its limits: the control refuses the save with its message.
        const std::string saved = Stored(c.board, c.resource, c.attribute, c.kind);
        ASSERT_NO_FATAL_FAILURE(TypeInto(control, c.outside_field, c.outside));
        plat::user::answer_next_message_box(IDOK);
        Store()->journal_clear();
        Toolbar("Save");
        EXPECT_EQ(Store()->journal_size(), 0u) << "nothing at all stored";
        std::vector<plat::user::ShownMessageBox> boxes = plat::user::shown_message_boxes();
        EXPECT_EQ(boxes.size(), 1u);
        if (boxes.empty()) continue;
        EXPECT_EQ(boxes[0].caption, c.tab);
        EXPECT_NE(boxes[0].text.find("outside"), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].text.find(c.outside), std::string::npos) << boxes[0].text;
        EXPECT_EQ(Stored(c.board, c.resource, c.attribute, c.kind), saved) << "nothing stored";
        // Refresh shows the stored values again: leaving asks nothing.
        Toolbar("Refresh");
        plat::user::reset_answers();
    }
}

// The keys as the explorer's message loop sends them: from the tree into the control, its
// fields reached by Tab and by its Alt keys, typed values replacing the shown ones, out of
// the control again to the tree; Save stores what was typed.
TEST_F(InitializationSettings, AControlIsFilledInFromTheKeyboardAloneAndTabGoesRoundItAndTheTree) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    const std::size_t view = OpenTab("Miscellaneous Axis");
    HWND control = Control(view);
    ASSERT_NE(control, nullptr);
    auto pump = [&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (explorer_translate_message(frame_, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    };
    auto key = [&](std::uint32_t vk, bool shift = false) {
        if (shift) plat::user::press_key(VK_SHIFT, true);
        plat::user::tap_key(vk);
        if (shift) plat::user::press_key(VK_SHIFT, false);
        pump();
    };
    auto typed = [&](const char* digits) {
        for (const char* c = digits; *c; ++c) plat::user::tap_key(static_cast<std::uint32_t>(*c));
        pump();
    };
    auto alt = [&](char letter) {
        plat::user::press_key(VK_MENU, true);
        plat::user::tap_key(static_cast<std::uint32_t>(letter));
        plat::user::press_key(VK_MENU, false);
        pump();
    };
    // The control's item holding the focus; -1 for the tree.
    auto focused = [&] {
        if (GetFocus() == parts_.tree) return -1;
        for (HWND w = GetFocus(); w; w = GetParent(w))
            if (GetParent(w) == control) return GetDlgCtrlID(w);
        return 0;
    };
    SetFocus(parts_.tree);
    key(VK_TAB);
    EXPECT_EQ(focused(), 236) << "Tab from the tree: the control's axis selector";
    key(VK_TAB);
    EXPECT_EQ(focused(), 341);
    key(VK_TAB);
    EXPECT_EQ(focused(), 253);
    typed("5");
    key(VK_TAB);
    EXPECT_EQ(focused(), 254) << "Tab leaves the numeric field";
    typed("4");
    alt('F');  // the control's own key: the velocity filter time
    EXPECT_EQ(focused(), 259);
    typed("2");
    key(VK_TAB);
    EXPECT_EQ(focused(), 260);
    typed("3");
    alt('S');
    EXPECT_EQ(focused(), 255);
    typed("6");
    // Past the last field to the tree, and back into the control from its end.
    alt('F');
    key(VK_TAB);
    key(VK_TAB);
    EXPECT_EQ(focused(), 261);
    key(VK_TAB);
    EXPECT_EQ(focused(), -1) << "Tab from the control's last field: the tree";
    key(VK_TAB, true);
    EXPECT_EQ(focused(), 261) << "Shift+Tab from the tree: the control's last field";
    Toolbar("Save");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_EQ(Property(view, u"PrimaryPositiveTorqueLimit"), "5");
    EXPECT_EQ(Property(view, u"PrimaryNegativeTorqueLimit"), "4");
    EXPECT_EQ(Property(view, u"SecondaryPositiveTorqueLimit"), "6");
    EXPECT_EQ(Property(view, u"VelocityFilterTime"), "2");
    EXPECT_EQ(Property(view, u"RunStopThreshold"), "3");
    EXPECT_EQ(Stored(1, 1, SETTING_VELOCITY_FILTER_TIME, "f64"), "2");
    EXPECT_EQ(Stored(1, 1, SETTING_TORQUE_LIMIT_SECONDARY_POSITIVE, "f64"), "6");
}

// Alt+F4 in a control's field closes the window while the control is taking the key: the
// view it sits in goes with the window, and nothing of it is used after.
TEST_F(InitializationSettings, AltF4InAControlsFieldClosesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    HWND control = Control(OpenTab("Miscellaneous Axis"));
    ASSERT_NE(control, nullptr);
    SetFocus(parts_.tree);
    for (int i = 0; i < 3; ++i) plat::user::tap_key(VK_TAB);
    plat::user::press_key(VK_MENU, true);
    plat::user::tap_key(VK_F4);
    plat::user::press_key(VK_MENU, false);
    MSG msg;
    for (int i = 0; i < 200 && IsWindow(frame_) && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4) {
            EXPECT_TRUE(IsChild(control, msg.hwnd)) << "Alt+F4 reached the control's field";
        }
        if (explorer_translate_message(frame_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    EXPECT_FALSE(IsWindow(frame_));
}

TEST_F(InitializationSettings, SignalRoutesAreAddedFromTheListsMenuAndSaved) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    HWND control = Control(OpenTab("Signal Routing"));
    HWND list = GetDlgItem(control, 509);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Stored(1, 0, SETTING_SIGNAL_ROUTES, "array"), "");
    // The list's menu adds a route by its first source; the destination list then opens
    // and Enter takes its first destination.
    constexpr UINT kFirstSource = 32791;
    plat::user::answer_next_menu(kFirstSource);
    RECT r{};
    GetClientRect(list, &r);
    click_in(list, r, plat::display::Button::Right);
    plat::user::tap_key(VK_RETURN);
    plat::user::pump_until_idle();
    ASSERT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 1);
    Toolbar("Save");
    const std::string routes = Stored(1, 0, SETTING_SIGNAL_ROUTES, "array");
    EXPECT_EQ(std::count(routes.begin(), routes.end(), ' '), 1) << "one source and its destination: " << routes;
    Toolbar("Refresh");
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 1) << "the stored route shows again";
}

TEST_F(InitializationSettings, AControlWithoutASelectorOfItsOwnGetsTheViewsListOfTheBoardsAxes) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(2));
    const std::size_t view = OpenTab("Sinusoidal Commutation");
    constexpr int kAxisList = 4;  // the view's own list, above the control
    HWND list = GetDlgItem(host_->views()[view].display, kAxisList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 9) << "All and the board's eight axes";
    EXPECT_EQ(Property(view, u"AxisNumber"), "1");
    SetFocus(list);
    plat::user::tap_key(VK_DOWN);
    plat::user::pump_until_idle();
    EXPECT_EQ(Property(view, u"AxisNumber"), "2");

    // A change of axis with an edited face asks first, as leaving does.
    HWND control = Control(view);
    click(GetDlgItem(control, 512));  // shake and wake
    plat::user::answer_next_message_box(IDYES);
    SetFocus(list);
    plat::user::tap_key(VK_DOWN);
    plat::user::pump_until_idle();
    ASSERT_EQ(plat::user::shown_message_boxes().size(), 1u);
    EXPECT_EQ(Stored(2, 2, SETTING_PHASE_INIT_METHOD, "u32"), "2") << "kept for axis 2";
    EXPECT_EQ(Property(view, u"AxisNumber"), "3");
}

TEST_F(InitializationSettings, DeviceSettingsShowTheBoardsResourcesAndStoreNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    const std::size_t view = OpenTab("Device Settings");
    EXPECT_EQ(Property(view, u"NumberOfAxes"), "4");
    HWND list = GetDlgItem(Control(view), 237);
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 6);
    // A read-only control: nothing to apply, store, reset or refresh.
    for (const CommandRecord& r : model_->toolbar()) EXPECT_FALSE(model_->enabled(r)) << r.text;
    Store()->journal_clear();
    Toolbar("Save");
    EXPECT_EQ(Store()->journal_size(), 0u);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
}

TEST_F(InitializationSettings, LeavingAChangedControlAsksToKeepOrDropItsChanges) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    const std::size_t loop = OpenTab("Control Loop");
    HWND control = Control(loop);
    const std::string stored = Stored(1, 1, SETTING_KP, "f64");

    // Another tab: dropped.
    ASSERT_NO_FATAL_FAILURE(TypeInto(control, 234, "77"));
    plat::user::answer_next_message_box(IDNO);
    OpenTab("Motion I/O");
    ASSERT_EQ(plat::user::shown_message_boxes().size(), 1u);
    EXPECT_NE(plat::user::shown_message_boxes()[0].text.find("Control Loop"), std::string::npos);
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), stored);
    EXPECT_EQ(Property(loop, u"ProportionalGain"), stored) << "the control shows the stored value again";

    // Back and changed again, then another node: kept.
    OpenTab("Control Loop");
    ASSERT_NO_FATAL_FAILURE(TypeInto(control, 234, "78"));
    plat::user::answer_next_message_box(IDYES);
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    ASSERT_EQ(plat::user::shown_message_boxes().size(), 2u);
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "78");

    // Unchanged: nothing is asked.
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    OpenTab("Control Loop");
    OpenTab("Gearing");
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 2u);
}

TEST_F(InitializationSettings, TheControlsEventsReachTheHostAndAStoredAxisTypeRefreshesTheAxissOtherControls) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    const std::size_t criteria = OpenTab("Move Complete Criteria");
    constexpr int kDeadbandUnit = 418;
    char unit[32] = {};
    GetDlgItemTextA(Control(criteria), kDeadbandUnit, unit, sizeof unit);
    EXPECT_STREQ(unit, "counts");

    // Context help: the hovered control's tip (the radio's own text) in the status bar, until
    // the pointer leaves it.
    const std::size_t configuration = OpenTab("Axis Configuration");
    HWND control = Control(configuration);
    constexpr int kStepperRadio = 213;
    RECT r{};
    HWND stepper = GetDlgItem(control, kStepperRadio);
    GetClientRect(stepper, &r);
    POINT at{r.right / 2, r.bottom / 2};
    ClientToScreen(stepper, &at);
    plat::user::move_pointer(at.x, at.y);
    plat::user::pump_until_idle();
    ASSERT_FALSE(host_->help_requests().empty());
    char caption[64] = {};
    GetWindowTextA(stepper, caption, sizeof caption);
    std::string tip;
    for (const char* c = caption; *c; ++c)
        if (*c != '&') tip += *c;
    EXPECT_FALSE(tip.empty());
    EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), tip);
    plat::user::move_pointer(at.x, at.y + 200);
    plat::Clock::advance(200'000);
    plat::user::pump_until_idle();
    EXPECT_EQ(host_->status_text(), u"") << plat::utf16_to_utf8(host_->status_text());
    // A field whose label has no colon, and that label, show the label.
    {
        HWND loop = Control(OpenTab("Control Loop"));
        const struct {
            int id;
            const char* tip;
        } fields[] = {{234, "Proportional Gain"}, {233, "Proportional Gain"}, {465, "Integral Gain"}, {244, "Integral Gain"}};
        for (const auto& f : fields) {
            plat::user::move_pointer(0, 0);
            plat::Clock::advance(400'000);
            plat::user::pump_until_idle();
            HWND field = GetDlgItem(loop, f.id);
            ASSERT_NE(field, nullptr) << f.id;
            RECT fr{};
            GetWindowRect(field, &fr);
            plat::user::move_pointer((fr.left + fr.right) / 2, (fr.top + fr.bottom) / 2);
            plat::user::pump_until_idle();
            EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), f.tip) << "control " << f.id;
        }
        plat::user::move_pointer(0, 0);
        plat::Clock::advance(400'000);
        plat::user::pump_until_idle();
        OpenTab("Axis Configuration");
    }
    plat::user::move_pointer(at.x, at.y);
    plat::user::pump_until_idle();

    // The axis type: said when chosen, of the control and its axis, followed by the other
    // controls once stored.
    click(stepper);
    EXPECT_NE(host_->status_text().find(u"axis type changed"), std::u16string::npos)
        << plat::utf16_to_utf8(host_->status_text());
    EXPECT_EQ(host_->status_text().rfind(u"Axis Configuration, axis 1: ", 0), 0u)
        << plat::utf16_to_utf8(host_->status_text());
    // The pointer leaving takes a tip away, never what was said since.
    plat::user::move_pointer(at.x, at.y + 200);
    plat::Clock::advance(200'000);
    plat::user::pump_until_idle();
    EXPECT_NE(host_->status_text().find(u"axis type changed"), std::u16string::npos)
        << plat::utf16_to_utf8(host_->status_text());
    Toolbar("Save");
    EXPECT_EQ(Stored(1, 1, SETTING_AXIS_TYPE, "u32"), "1");
    GetDlgItemTextA(Control(criteria), kDeadbandUnit, unit, sizeof unit);
    EXPECT_STREQ(unit, "steps");
}

TEST_F(InitializationSettings, InitializeControllerBringsWhatWasSavedToTheBoard) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    HWND control = Control(OpenTab("Breakpoint and High-Speed Capture"));
    ASSERT_NO_FATAL_FAILURE(TypeInto(control, 261, "23"));
    Toolbar("Save");
    ASSERT_EQ(Stored(1, 1, SETTING_BREAKPOINT_WINDOW, "f64"), "23");

    ASSERT_NO_FATAL_FAILURE(InitializeBoard1());
    EXPECT_EQ(BoardBreakpointWindow(), "23");
}

TEST_F(InitializationSettings, ApplySaysTheBoardGotNothingAndResetToDefaultsShowsTheDefaultsUntilSaved) {
    ASSERT_NO_FATAL_FAILURE(InitializeBoard1());
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    const std::size_t view = OpenTab("Breakpoint and High-Speed Capture");
    HWND control = Control(view);
    const std::string shown = Property(view, u"PositionBreakpointWindow");
    const std::string stored = Stored(1, 1, SETTING_BREAKPOINT_WINDOW, "f64");
    const std::string on_board = BoardBreakpointWindow();

    // Apply: the control's CommitToDevice sends nothing, and the status bar says so instead
    // of reporting the values applied.
    ASSERT_NO_FATAL_FAILURE(TypeInto(control, 261, "31"));
    Toolbar("Apply");
    EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()),
              "Breakpoint and High-Speed Capture: the control sends nothing to the board itself; Save stores the "
              "values and Initialize Controller brings them to the board");
    EXPECT_EQ(BoardBreakpointWindow(), on_board);
    EXPECT_EQ(Stored(1, 1, SETTING_BREAKPOINT_WINDOW, "f64"), stored);

    // Saved, then Reset to Defaults: the face shows the default, the store keeps the saved
    // value until Save.
    Toolbar("Save");
    ASSERT_EQ(Stored(1, 1, SETTING_BREAKPOINT_WINDOW, "f64"), "31");
    Toolbar("Reset to Defaults");
    EXPECT_EQ(Property(view, u"PositionBreakpointWindow"), shown);
    EXPECT_EQ(Stored(1, 1, SETTING_BREAKPOINT_WINDOW, "f64"), "31");
    Toolbar("Save");
    EXPECT_EQ(Stored(1, 1, SETTING_BREAKPOINT_WINDOW, "f64"), shown);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
}

// Every control with an axis or channel selector has it enabled, so that any of the board's
// axes or channels can be chosen, not just the first.
TEST_F(InitializationSettings, EveryControlsAxisOrChannelSelectorCanBeUsed) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    std::vector<std::string> selectors;
    const std::vector<kxhost::ViewInfo> views = host_->views();
    for (std::size_t i = 0; i < views.size(); ++i)
        if (Property(i, u"EnableResource") != "no value") {
            EXPECT_EQ(Property(i, u"EnableResource"), "1") << plat::utf16_to_utf8(views[i].title);
            selectors.push_back(plat::utf16_to_utf8(views[i].title));
        }
    // All but Device Settings and Signal Routing (the board as a whole) and Sinusoidal
    // Commutation (whose axis list is the view's).
    EXPECT_EQ(selectors.size(), 14u) << testing::PrintToString(selectors);
    // The user chooses axis 2 in Control Loop's own selector.
    const std::size_t loop = OpenTab("Control Loop");
    constexpr int kSelector = 236;
    HWND selector = GetDlgItem(Control(loop), kSelector);
    ASSERT_NE(selector, nullptr);
    EXPECT_TRUE(IsWindowEnabled(selector));
    click(selector);
    plat::user::tap_key(VK_DOWN);
    plat::user::tap_key(VK_RETURN);
    plat::user::pump_until_idle();
    EXPECT_EQ(Property(loop, u"AxisNumber"), "2");
}

// Leaving a control that shows another axis than the first compares it with that axis's
// stored settings: unchanged, nothing is asked; an edit equal to axis 1's stored value is
// still an edit of axis 2.
TEST_F(InitializationSettings, LeavingAControlOnAnotherAxisComparesWithThatAxissStoredSettings) {
    ASSERT_NO_FATAL_FAILURE(Save(1, 2, SETTING_KP, 55));
    ASSERT_EQ(Stored(1, 1, SETTING_KP, "f64"), "30");
    struct Case {
        const char* typed;  // into axis 2's Kp, or nothing
        bool asks;
    };
    const Case cases[] = {{nullptr, false}, {"30", true}};
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    RecordUnansweredBoxes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "unchanged");
        const std::size_t loop = OpenTab("Control Loop");
        ASSERT_EQ(Put(loop, u"AxisNumber", 2), S_OK);
        ASSERT_EQ(Property(loop, u"ProportionalGain"), "55");
        if (c.typed) {
            ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 234, c.typed));
        }
        if (c.asks) plat::user::answer_next_message_box(IDNO);
        const std::size_t before = plat::user::shown_message_boxes().size();
        OpenTab("Motion I/O");
        EXPECT_EQ(plat::user::shown_message_boxes().size() - before, c.asks ? 1u : 0u);
        EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();
        EXPECT_EQ(Stored(1, 2, SETTING_KP, "f64"), "55");
    }
}

// "Yes, keep" on leaving a changed control, with a save the store refuses: the refusal is
// shown and the user stays on the control with the edits, whether they were going to
// another tab, another node or closing the window. Nothing is stored; once the store takes
// the save, the move goes on.
TEST_F(InitializationSettings, ARefusedKeepLeavesTheUserOnTheControlWithItsEdits) {
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    RecordUnansweredBoxes();
    const std::size_t loop = OpenTab("Control Loop");
    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 234, "77"));
    const std::string stored = Stored(1, 1, SETTING_KP, "f64");
    struct Move {
        const char* what;
        std::function<void()> go;
    };
    const Move moves[] = {
        {"another tab", [&] { ClickTab("Motion I/O"); }},
        {"another node", [&] { explorer_select_path(frame_, "Board 1"); }},
        {"closing the window", [&] { SendMessageA(frame_, WM_CLOSE, 0, 0); }},
    };
    constexpr int kSave = 19;
    for (const Move& m : moves) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(Store()->inject_fault(kSave, 1, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, QVMCINIT_E_BUSY, 1),
                  QVMCINIT_OK);
        plat::user::answer_next_message_box(IDYES);
        plat::user::answer_next_message_box(IDOK);
        const std::size_t before = plat::user::shown_message_boxes().size();
        m.go();
        plat::user::pump_until_idle();
        const std::vector<plat::user::ShownMessageBox> boxes = plat::user::shown_message_boxes();
        ASSERT_EQ(boxes.size(), before + 2) << "the question, then the refusal";
        ASSERT_TRUE(unanswered_.empty()) << unanswered_.front();
        EXPECT_NE(boxes.back().text.find("another program holds them"), std::string::npos) << boxes.back().text;
        ASSERT_TRUE(IsWindow(frame_));
        ASSERT_EQ(tabs_selection(parts_.tabs), static_cast<int>(loop));
        ASSERT_TRUE(host_->selected());
        EXPECT_EQ(plat::utf16_to_utf8(host_->node(*host_->selected()).name), "Initialization Settings");
        EXPECT_EQ(plat::utf16_to_utf8(host_->views()[loop].title), "Control Loop");
        EXPECT_EQ(Property(loop, u"ProportionalGain"), "77") << "the edit stays";
        EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), stored) << "nothing stored";
    }
    plat::user::answer_next_message_box(IDYES);
    OpenTab("Motion I/O");
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "77");
}

// An axis type chosen and then dropped (No on leaving, or Refresh), or chosen back, is no
// change: a later save of the control says only that it stored, and the axis's other
// controls keep their units.
TEST_F(InitializationSettings, AnAxisTypeDroppedOrChosenBackIsNoChangeForTheAxissOtherControls) {
    constexpr int kServoRadio = 212, kStepperRadio = 213, kEncoderUnits = 218, kDeadbandUnit = 418;
    enum class Undo { No, Refresh, ChosenBack };
    struct Case {
        const char* what;
        Undo undo;
    };
    const Case cases[] = {{"dropped with No", Undo::No}, {"dropped with Refresh", Undo::Refresh},
                          {"chosen back", Undo::ChosenBack}};
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    const std::size_t criteria = OpenTab("Move Complete Criteria");
    int units = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t configuration = OpenTab("Axis Configuration");
        HWND control = Control(configuration);
        click(GetDlgItem(control, kStepperRadio));
        ASSERT_NE(host_->status_text().find(u"axis type changed"), std::u16string::npos);
        if (c.undo == Undo::ChosenBack) click(GetDlgItem(control, kServoRadio));
        if (c.undo == Undo::Refresh) Toolbar("Refresh");
        if (c.undo == Undo::No) {
            plat::user::answer_next_message_box(IDNO);
            const std::size_t before = plat::user::shown_message_boxes().size();
            OpenTab("Gearing");
            EXPECT_EQ(plat::user::shown_message_boxes().size() - before, 1u);
            OpenTab("Axis Configuration");
        }
        ASSERT_NO_FATAL_FAILURE(TypeInto(control, kEncoderUnits, std::to_string(++units).c_str()));
        Toolbar("Save");
        EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), "Axis Configuration: stored in the initialization settings");
        EXPECT_EQ(Stored(1, 1, SETTING_AXIS_TYPE, "u32"), "0");
        char unit[32] = {};
        GetDlgItemTextA(Control(criteria), kDeadbandUnit, unit, sizeof unit);
        EXPECT_STREQ(unit, "counts");
    }
}

// Another program holds the settings database (BEGIN EXCLUSIVE) while the user opens a
// board's Initialization Settings: no control shows a value it could not read (Device
// Settings no zeros), each view says that the settings are busy and offers Refresh alone,
// leaving asks nothing (a program running headless meets no box), and nothing is stored.
// Once the database is free, Refresh shows the stored settings, and the other views read
// them as the user comes to them.
TEST_F(InitializationSettings, SettingsHeldByAnotherProgramAreNeverShownAndRefreshReadsThemOnceFree) {
    const std::string db = (dir_ / "settings.sqlite3").string();
    ASSERT_NO_FATAL_FAILURE(Save(1, 1, SETTING_KP, 44));
    ASSERT_EQ(Store()->use_database(db.c_str()), QVMCINIT_OK);  // nothing of the board cached
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    RecordUnansweredBoxes();

    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    constexpr int kNotice = 5;
    for (const char* title : {"Device Settings", "Control Loop"}) {
        SCOPED_TRACE(title);
        const std::size_t view = OpenTab(title);
        // The status bar's line is the shown control's, not that of another made beside it.
        EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()).rfind(std::string(title) + ": The settings of board 1", 0),
                  0u)
            << plat::utf16_to_utf8(host_->status_text());
        HWND notice = GetDlgItem(host_->views()[view].display, kNotice);
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(IsWindowVisible(notice));
        char text[512] = {};
        GetWindowTextA(notice, text, sizeof text);
        EXPECT_NE(std::string(text).find("another program holds them"), std::string::npos) << text;
        HWND control = Control(view);
        EXPECT_TRUE(!control || !IsWindowVisible(control)) << "no value shown";
        EXPECT_NE(Property(view, u"NumberOfAxes"), "0");
        EXPECT_FALSE(Enabled("Save"));
        EXPECT_FALSE(Enabled("Reset to Defaults"));
        EXPECT_TRUE(Enabled("Refresh"));
    }
    EXPECT_NE(host_->status_text().find(u"could not be read"), std::u16string::npos);
    Toolbar("Refresh");  // still held: the view still says so
    EXPECT_NE(host_->status_text().find(u"another program holds them"), std::u16string::npos);
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();

    // Opened again while held, then the database goes free.
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const std::size_t device = OpenTab("Device Settings");
    Toolbar("Refresh");
    EXPECT_EQ(Property(device, u"NumberOfAxes"), "4");
    EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), "Device Settings: the stored settings are shown");
    const std::size_t loop = OpenTab("Control Loop");
    EXPECT_EQ(Property(loop, u"ProportionalGain"), "44") << "read as the user comes to it";
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1"));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "44");
    EXPECT_EQ(Stored(1, 0, SETTING_NUM_AXES, "u32"), "4");
}

// The rows of the tree below the first node named `folder` below the row `board`, as the
// tree shows them now.
std::vector<std::string> RowsBelow(HWND tree, const std::string& board, const std::string& folder) {
    auto below = [tree](int node, int top) {
        for (int p = tree_parent(tree, node); p >= 0; p = tree_parent(tree, p))
            if (p == top) return true;
        return false;
    };
    int top = -1, node = -1;
    for (int n = 0; tree_data(tree, n) != 0; ++n) {
        if (top < 0 && tree_text(tree, n) == board) top = n;
        if (top >= 0 && node < 0 && tree_text(tree, n) == folder && below(n, top)) node = n;
    }
    if (node < 0) return {"no node " + board + "/" + folder};
    std::vector<std::string> rows;
    for (int n = 0; tree_data(tree, n) != 0; ++n)
        if (tree_parent(tree, n) == node) rows.push_back(tree_text(tree, n));
    return rows;
}

// The explorer started while another program held the settings database (BEGIN EXCLUSIVE)
// for longer than the store waits: each board's Interactive folder holds the note that says
// why in place of its axes, also when chosen while held. Once the hold has passed, Refresh
// on board 2's Initialization Settings reads them again: its folder shows its axes and the
// vector space, and the view's own axis list (Sinusoidal Commutation) offers the axes;
// board 1's folder, chosen again, shows its four axes and Vector Space 1.
TEST_F(InitializationSettings, AHoldAtStartLeavesNotesThatGiveWayToTheAxesOnceItHasPassed) {
    const std::string db = (dir_ / "settings.sqlite3").string();
    DestroyWindow(frame_);
    plat::user::pump_until_idle();
    model_.reset();
    host_.reset();
    ASSERT_EQ(Store()->use_database(db.c_str()), QVMCINIT_OK);  // nothing of the boards cached
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    kxs::testing::reset();
    kxhost::Explorer::Options options;
    options.plugins = std::vector<std::string>{};
    ASSERT_EQ(kxhost::Explorer::create(options, &host_), S_OK);
    model_ = std::make_unique<HostModel>(*host_);
    frame_ = create_explorer_window(model_.get(), "Explorer", 0, 0, 1180, 860);
    ASSERT_NE(frame_, nullptr);
    model_->frame = frame_;
    ShowWindow(frame_, SW_SHOW);
    plat::user::pump_until_idle();
    ASSERT_TRUE(explorer_parts(frame_, &parts_));
    RecordUnansweredBoxes();

    const std::string busy = "Axes not read: the settings are busy: another program holds them (status -13)";
    for (const char* board : {"Board 1", "Board 2"}) {
        SCOPED_TRACE(board);
        EXPECT_EQ(RowsBelow(parts_.tree, board, "Interactive"), std::vector<std::string>{busy});
        ASSERT_TRUE(explorer_select_path(frame_, std::string(board) + "/Interactive"));
        plat::user::pump_until_idle();
        EXPECT_EQ(RowsBelow(parts_.tree, board, "Interactive"), std::vector<std::string>{busy})
            << "chosen again while held";
        EXPECT_NE(host_->status_text().find(u"another program holds them"), std::u16string::npos);
    }
    ASSERT_NO_FATAL_FAILURE(OpenSettings(2));
    const std::size_t sine = OpenTab("Sinusoidal Commutation");
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    Toolbar("Refresh");
    plat::user::pump_until_idle();
    const std::vector<std::string> board2 = RowsBelow(parts_.tree, "Board 2", "Interactive");
    ASSERT_GE(board2.size(), 3u);
    EXPECT_EQ(board2.front(), "Axis 1");
    EXPECT_EQ(board2.back(), "Vector Space 1");
    HWND axis_list = GetDlgItem(host_->views()[sine].display, 4);
    ASSERT_NE(axis_list, nullptr);
    EXPECT_EQ(SendMessageA(axis_list, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(board2.size()))
        << "All and each axis of the folder";
    EXPECT_EQ(RowsBelow(parts_.tree, "Board 1", "Interactive"), std::vector<std::string>{busy}) << "not read yet";
    ASSERT_TRUE(explorer_select_path(frame_, "Board 1/Interactive"));
    plat::user::pump_until_idle();
    EXPECT_EQ(RowsBelow(parts_.tree, "Board 1", "Interactive"),
              (std::vector<std::string>{"Axis 1", "Axis 2", "Axis 3", "Axis 4", "Vector Space 1"}));
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();
}

// As a restore or sync tool does: a copy of the settings file at `db`, with board 1 axis 1's
// Kp set to `kp`, renamed over it.
void RenameCopyWithKpOver(const std::string& db, int kp) {
    const std::string copy = db + ".restored";
    fs::copy_file(db, copy);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &other), SQLITE_OK);
    const std::string sql = "UPDATE settings SET number=" + std::to_string(kp) +
                            " WHERE board=1 AND set_name='' AND resource=1 AND attribute=" + std::to_string(SETTING_KP);
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_EQ(std::rename(copy.c_str(), db.c_str()), 0);
}

// A copy renamed over the settings file while a control shows the old one, unedited: leaving
// the control asks nothing (a Yes would have stored the old values over the copy's) and it
// shows the copy's value when the user comes back. An edit made after still asks.
TEST_F(InitializationSettings, LeavingAnUneditedControlWhoseSettingsFileWasReplacedAsksNothingAndKeepsTheFile) {
    const std::string db = (dir_ / "settings.sqlite3").string();
    ASSERT_NO_FATAL_FAILURE(Save(1, 1, SETTING_KP, 11));
    RecordUnansweredBoxes();
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    std::size_t loop = OpenTab("Control Loop");
    ASSERT_EQ(Property(loop, u"ProportionalGain"), "11");

    ASSERT_NO_FATAL_FAILURE(RenameCopyWithKpOver(db, 55));

    OpenTab("Motion I/O");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "55");
    loop = OpenTab("Control Loop");
    EXPECT_EQ(Property(loop, u"ProportionalGain"), "55");

    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 234, "56"));
    plat::user::answer_next_message_box(IDNO);
    OpenTab("Motion I/O");
    EXPECT_EQ(plat::user::shown_message_boxes().size(), 1u);
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "55");
    EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();
}

// A restore or sync tool renames a copy of the settings file, with another Kp, over the one
// the explorer has open: Refresh shows the copy's value, and Save stores into the file at the
// path, where another program reads it. A save refused because the settings file or its
// directory is read-only says so.
// Another program saves Kp through the library while Control Loop shows axis 1: the user
// types Kd and saves, and the store keeps the other program's Kp with the user's Kd, which
// the control shows. Both changed Kp: the user's later Save wins and one message says which
// value it replaced. Leaving the control with an edit, and keeping it, keeps a Kp the
// other program saved meanwhile too.
TEST_F(InitializationSettings, ASaveKeepsWhatAnotherProgramSavedAndTellsWhatItReplaced) {
    RecordUnansweredBoxes();
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    std::size_t loop = OpenTab("Control Loop");
    ASSERT_EQ(Property(loop, u"ProportionalGain"), "30");
    ASSERT_NO_FATAL_FAILURE(OtherProgramSaves(SETTING_KP, 99));
    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 243, "640"));
    Toolbar("Save");
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "99");
    EXPECT_EQ(Stored(1, 1, SETTING_KD, "f64"), "640");
    EXPECT_EQ(Property(loop, u"ProportionalGain"), "99");
    EXPECT_EQ(Property(loop, u"DerivativeGain"), "640");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());

    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 234, "150"));
    ASSERT_NO_FATAL_FAILURE(OtherProgramSaves(SETTING_KP, 201));
    plat::user::answer_next_message_box(IDOK);
    Toolbar("Save");
    std::vector<plat::user::ShownMessageBox> boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("ProportionalGain of Axis 1: 201 replaced by 150"), std::string::npos)
        << boxes[0].text;
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "150");
    EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), "Control Loop: stored in the initialization settings");

    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 243, "700"));
    ASSERT_NO_FATAL_FAILURE(OtherProgramSaves(SETTING_KP, 55));
    plat::user::answer_next_message_box(IDYES);
    OpenTab("Motion I/O");
    boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u) << "the keep-or-drop question, nothing replaced";
    EXPECT_EQ(boxes[1].type & 0xF, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "55");
    EXPECT_EQ(Stored(1, 1, SETTING_KD, "f64"), "700");
    loop = OpenTab("Control Loop");
    EXPECT_EQ(Property(loop, u"ProportionalGain"), "55");
    EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();
}

// Leaving a control asks wherever its Save would store an entry: Kp typed back to the value
// the control read and still shows, after another program saved another, asks; Yes stores the
// user's value and names what it replaced, No drops it and the control shows the stored one.
// A control with no entry asks nothing and shows what the store holds.
TEST_F(InitializationSettings, LeavingAControlAsksWhereItsSaveWouldStoreAnEntryEvenOneTypedBack) {
    RecordUnansweredBoxes();
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    std::size_t loop = OpenTab("Control Loop");
    ASSERT_EQ(Property(loop, u"ProportionalGain"), "30");
    for (const int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer == IDYES ? "kept" : "dropped");
        ASSERT_NO_FATAL_FAILURE(OtherProgramSaves(SETTING_KP, 20));
        ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 234, "30"));
        const std::size_t before = plat::user::shown_message_boxes().size();
        plat::user::answer_next_message_box(answer);
        if (answer == IDYES) plat::user::answer_next_message_box(IDOK);
        OpenTab("Motion I/O");
        const std::vector<plat::user::ShownMessageBox> boxes = plat::user::shown_message_boxes();
        ASSERT_GE(boxes.size(), before + 1) << "leaving with Kp typed back asked nothing";
        EXPECT_EQ(boxes[before].type & 0xF, static_cast<UINT>(MB_YESNO));
        EXPECT_NE(boxes[before].text.find("Control Loop"), std::string::npos) << boxes[before].text;
        if (answer == IDYES) {
            ASSERT_EQ(boxes.size(), before + 2) << "the keep named nothing it replaced";
            EXPECT_NE(boxes.back().text.find("ProportionalGain of Axis 1: 20 replaced by 30"), std::string::npos)
                << boxes.back().text;
            EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "30");
        } else {
            EXPECT_EQ(boxes.size(), before + 1);
            EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "20");
        }
        loop = OpenTab("Control Loop");
        EXPECT_EQ(Property(loop, u"ProportionalGain"), answer == IDYES ? "30" : "20");
    }
    // No entry: nothing is asked, and the control shows what another program saved since.
    const std::size_t before = plat::user::shown_message_boxes().size();
    ASSERT_NO_FATAL_FAILURE(OtherProgramSaves(SETTING_KP, 25));
    OpenTab("Motion I/O");
    EXPECT_EQ(plat::user::shown_message_boxes().size(), before);
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "25");
    loop = OpenTab("Control Loop");
    EXPECT_EQ(Property(loop, u"ProportionalGain"), "25");
    // An entry equal to what the store holds asks too, without saying the values differ.
    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 234, "25"));
    plat::user::answer_next_message_box(IDNO);
    OpenTab("Motion I/O");
    ASSERT_EQ(plat::user::shown_message_boxes().size(), before + 1);
    EXPECT_NE(plat::user::shown_message_boxes().back().text.find("hold values you entered"), std::string::npos)
        << plat::user::shown_message_boxes().back().text;
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "25");
    EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();
}

// Trajectory Parameters with "All" chosen: an entry dropped by No on leaving, or by Refresh,
// leaves nothing for the next Save, which stores nothing and says so; the values another
// program saved for axis 2 meanwhile stay. An entry kept is stored on every axis.
TEST_F(InitializationSettings, ASaveAfterADroppedEntryStoresNothingAndSaysSoWhateverTheSelectorShows) {
    RecordUnansweredBoxes();
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    constexpr int kAxisSelector = 236, kVelocity = 256;
    const auto choose_all = [&](std::size_t view) {
        HWND list = GetDlgItem(Control(view), kAxisSelector);
        ASSERT_NE(list, nullptr);
        click(list);
        plat::user::tap_key(VK_HOME);
        plat::user::tap_key(VK_RETURN);
        plat::user::pump_until_idle();
        ASSERT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0) << "All is not chosen";
    };
    struct Drop {
        const char* how;
        double theirs;
        std::function<void()> drop;
    };
    std::size_t trajectory = OpenTab("Trajectory Parameters");
    const Drop drops[] = {
        {"No on leaving", 5000,
         [&] {
             plat::user::answer_next_message_box(IDNO);
             OpenTab("Motion I/O");
             trajectory = OpenTab("Trajectory Parameters");
         }},
        {"Refresh", 6000, [&] { Toolbar("Refresh"); }},
    };
    for (const Drop& d : drops) {
        SCOPED_TRACE(d.how);
        ASSERT_NO_FATAL_FAILURE(choose_all(trajectory));
        ASSERT_NO_FATAL_FAILURE(TypeInto(Control(trajectory), kVelocity, "22000"));
        d.drop();
        EXPECT_EQ(Stored(1, 1, SETTING_VELOCITY, "f64"), "10000");
        ASSERT_NO_FATAL_FAILURE(OtherProgramSaves(SETTING_VELOCITY, d.theirs, 2));
        ASSERT_NO_FATAL_FAILURE(OtherProgramSaves(SETTING_ACCELERATION, 20000, 2));
        const std::size_t boxes = plat::user::shown_message_boxes().size();
        Toolbar("Save");
        EXPECT_EQ(Stored(1, 2, SETTING_VELOCITY, "f64"), std::to_string(static_cast<int>(d.theirs)));
        EXPECT_EQ(Stored(1, 2, SETTING_ACCELERATION, "f64"), "20000");
        EXPECT_EQ(Stored(1, 1, SETTING_VELOCITY, "f64"), "10000");
        EXPECT_EQ(plat::user::shown_message_boxes().size(), boxes) << "a box came";
        EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()),
                  "Trajectory Parameters: nothing entered, nothing stored; the stored settings are shown");
    }
    // Entered with "All" and saved: stored on every axis.
    ASSERT_NO_FATAL_FAILURE(choose_all(trajectory));
    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(trajectory), kVelocity, "22000"));
    Toolbar("Save");
    for (std::uint32_t axis = 1; axis <= 4; ++axis)
        EXPECT_EQ(Stored(1, axis, SETTING_VELOCITY, "f64"), "22000") << "axis " << axis;
    EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), "Trajectory Parameters: stored in the initialization settings");
    EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();
}

TEST_F(InitializationSettings, ACopyRenamedOverTheSettingsIsWhatRefreshShowsAndWhereSaveStores) {
    const std::string db = (dir_ / "settings.sqlite3").string();
    ASSERT_NO_FATAL_FAILURE(Save(1, 1, SETTING_KP, 11));
    RecordUnansweredBoxes();
    ASSERT_NO_FATAL_FAILURE(OpenSettings(1));
    const std::size_t loop = OpenTab("Control Loop");
    ASSERT_EQ(Property(loop, u"ProportionalGain"), "11");

    ASSERT_NO_FATAL_FAILURE(RenameCopyWithKpOver(db, 55));

    Toolbar("Refresh");
    EXPECT_EQ(Property(loop, u"ProportionalGain"), "55");
    EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), "Control Loop: the stored settings are shown");
    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 234, "45"));
    Toolbar("Save");
    EXPECT_EQ(plat::utf16_to_utf8(host_->status_text()), "Control Loop: stored in the initialization settings");
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "45");
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());

    constexpr int kSave = 19;
    ASSERT_EQ(Store()->inject_fault(kSave, 1, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, QVMCINIT_E_NOT_WRITABLE, 1),
              QVMCINIT_OK);
    ASSERT_NO_FATAL_FAILURE(TypeInto(Control(loop), 234, "46"));
    plat::user::answer_next_message_box(IDOK);
    Toolbar("Save");
    const std::vector<plat::user::ShownMessageBox> boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("the settings database or its directory is read-only"), std::string::npos)
        << boxes[0].text;
    EXPECT_NE(host_->status_text().find(u"read-only"), std::u16string::npos);
    EXPECT_EQ(Stored(1, 1, SETTING_KP, "f64"), "45");
    EXPECT_TRUE(unanswered_.empty()) << unanswered_.front();
}

}  // namespace
