// The controls hosted from dialog templates by class identifier, with their initial
// properties from the templates' data.
#include <cmath>

#include "../../support/reference_picture.h"
#include "kq_fixture.h"
#include "win32/dialogs.h"
#include "test_paths.h"

namespace {

using namespace kqtest;

std::vector<int> kq_dialog_commands;

INT_PTR CALLBACK kq_plain_dialog(HWND, UINT msg, WPARAM wparam, LPARAM) {
    // Records each command id, so a test can tell whether Enter or Escape reached the dialog as
    // IDOK or IDCANCEL.
    if (msg == WM_COMMAND) kq_dialog_commands.push_back(LOWORD(wparam));
    // TRUE only for WM_INITDIALOG, which lets the dialog set its first focus; every other message
    // gets the dialog's default handling.
    return msg == WM_INITDIALOG;
}

class KqDialogTest : public KqTest {
protected:
    void TearDown() override {
        // The dialog is destroyed before the fixture's teardown, so it goes while its parent still
        // exists.
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        KqTest::TearDown();
    }
    HWND open(int id) {
        dialog_ = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), parent_, kq_plain_dialog, 0);
        if (dialog_) ShowWindow(dialog_, SW_SHOWNA);
        plat::user::pump_until_idle();
        return dialog_;
    }
    IDispatch* control(int id) {
        IDispatch* d = nullptr;
        // Only references actually obtained are kept, so release_all releases each exactly once; a
        // failed lookup returns null.
        if (SUCCEEDED(AtlAxGetDlgControl(dialog_, id, IID_IDispatch, reinterpret_cast<void**>(&d)))) held_.push_back(d);
        return d;
    }
    void release_all() {
        for (IDispatch* d : held_) d->Release();
        held_.clear();
    }

    HWND dialog_ = nullptr;
    std::vector<IDispatch*> held_;
};

TEST_F(KqDialogTest, ATemplatesDataGivesTheInitialValuesAndTheDialogShowsThem) {
    ASSERT_NE(open(100), nullptr);
    IDispatch* edit = control(234);
    IDispatch* slide = control(233);
    IDispatch* light = control(9027);
    ASSERT_TRUE(edit && slide && light);
    EXPECT_EQ(text(edit, kqNumEditText), "12.3450");
    EXPECT_EQ(text(edit, kqNumEditFormat), ".####");
    EXPECT_EQ(number(edit, kqNumEditValue), 12.345);
    EXPECT_EQ(number(edit, kqNumEditMinimum), 0.0);
    EXPECT_EQ(number(edit, kqNumEditMaximum), 100.0);
    EXPECT_EQ(number(edit, kqNumEditRangeChecking), -1.0);
    EXPECT_EQ(number(slide, kqSlideValue), 12.345);
    EXPECT_EQ(number(light, kqButtonValue), -1.0);
    // The edit's inner windows from the host, as a page hooks them.
    std::vector<HWND> inner = descendants(GetDlgItem(dialog_, 234));
    // The edit's host holds four inner windows, all reachable from the dialog item.
    ASSERT_EQ(inner.size(), 4u);
    release_all();
    testsupport::expect_matches_reference(plat::gdi::render_window(dialog_), kKqReferenceDir, "dialog.png");
}

TEST_F(KqDialogTest, InADialogTheNumericEditTakesEnterAndEscapeOnlyForATypedEntryAndPassesTabOn) {
    ASSERT_NE(open(100), nullptr);
    IDispatch* edit = control(234);
    ASSERT_NE(edit, nullptr);
    kq_dialog_commands.clear();
    // Each key goes through IsDialogMessageA as in a dialog's message loop, so Tab, Enter and
    // Escape meet dialog navigation unless the control takes them.
    auto keys = [&](std::initializer_list<UINT> list, bool shift = false) {
        for (UINT k : list) {
            if (shift) plat::user::press_key(VK_SHIFT, true);
            plat::user::tap_key(k);
            if (shift) plat::user::press_key(VK_SHIFT, false);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                if (!IsDialogMessageA(dialog_, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
        }
    };
    HWND host = GetDlgItem(dialog_, 234), slide = GetDlgItem(dialog_, 233);
    SetFocus(host);
    keys({VK_TAB});
    EXPECT_EQ(GetFocus(), GetWindow(slide, GW_CHILD)) << "Tab leaves the field for the slide";
    // Back by Shift+Tab, the field's text selected: typing replaces it.
    keys({VK_TAB}, true);
    ASSERT_TRUE(IsChild(host, GetFocus()));
    // Typing marks an entry as pending, so this Enter goes to the field and not to the dialog.
    keys({'4', '2', VK_RETURN});
    EXPECT_EQ(number(edit, kqNumEditValue), 42.0) << "Enter entered the typed value";
    EXPECT_TRUE(kq_dialog_commands.empty()) << "and did not press the dialog's default button";
    keys({VK_RETURN});
    EXPECT_EQ(kq_dialog_commands, (std::vector<int>{IDOK})) << "with nothing typed, Enter is the dialog's";
    kq_dialog_commands.clear();
    keys({'7', VK_ESCAPE});
    EXPECT_EQ(text(edit, kqNumEditText), "42.0000") << "Escape took the typed entry back";
    EXPECT_TRUE(kq_dialog_commands.empty());
    keys({VK_ESCAPE});
    EXPECT_EQ(kq_dialog_commands, (std::vector<int>{IDCANCEL}));
    // Typed and left by Tab: entered as the focus goes.
    SendMessageA(GetFocus(), 0x00B1 /* EM_SETSEL */, 0, -1);
    keys({'5', VK_TAB});
    EXPECT_EQ(number(edit, kqNumEditValue), 5.0);
    EXPECT_EQ(GetFocus(), GetWindow(slide, GW_CHILD));
    release_all();
}

TEST_F(KqDialogTest, DamagedDataLeavesTheHostEmptyAndTheDialogOpens) {
    ASSERT_NE(open(101), nullptr);
    // Each damaged entry still gets a host window, but no control object and no child window.
    for (int id : {201, 202, 203, 204, 206}) {
        EXPECT_TRUE(IsWindow(GetDlgItem(dialog_, id))) << id;
        EXPECT_EQ(control(id), nullptr) << id;
        EXPECT_EQ(GetWindow(GetDlgItem(dialog_, id), GW_CHILD), nullptr) << id;
    }
    // An entry without data is a new control with its defaults.
    IDispatch* fresh = control(205);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(text(fresh, kqNumEditText), "0");
    release_all();
}

TEST_F(KqDialogTest, AGraphFromItsTemplateDrawsASineBetweenItsCaptionedAxes) {
    ASSERT_NE(open(102), nullptr);
    IDispatch* graph = control(9011);
    ASSERT_NE(graph, nullptr);
    // Axes 1 and 2 come from collection 11 of the graph, as set by the template.
    IDispatch* x_axis = item_of(graph, 11, i4(1));
    IDispatch* y_axis = item_of(graph, 11, i4(2));
    EXPECT_EQ(number(x_axis, 2), 1000.0);
    EXPECT_EQ(number(y_axis, 3), -10.0);
    EXPECT_EQ(number(graph, 6), 3000.0);
    VARIANT caption;
    VariantInit(&caption);
    caption.vt = VT_BSTR;
    // The caption text is part of the reference picture, so it must match exactly.
    caption.bstrVal = SysAllocString(u"Time (miliseconds)");
    ASSERT_EQ(put(x_axis, DISPID_CAPTION, caption), S_OK);
    SysReAllocString(&caption.bstrVal, u"Position (counts)");
    ASSERT_EQ(put(y_axis, DISPID_CAPTION, caption), S_OK);
    VariantClear(&caption);
    VARIANT sine;
    VariantInit(&sine);
    sine.vt = VT_ARRAY | VT_R8;
    sine.parray = SafeArrayCreateVector(VT_R8, 0, 1000);
    double* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sine.parray, reinterpret_cast<void**>(&data)), S_OK);
    // Amplitude 8 within the axis's -10, and a period of 250 samples: the 1000 samples draw four
    // full waves.
    for (int i = 0; i < 1000; ++i) data[i] = 8 * std::sin(2 * 3.14159265358979 * i / 250);
    SafeArrayUnaccessData(sine.parray);
    // Plot 1's method 20 takes the y array, the first x and the x step: x runs 0 to 999.
    ASSERT_EQ(plat::com::DispatchDriver(item_of(graph, 10, i4(1))).invoke(20, {sine, r8(0), i4(1)}), S_OK);
    VariantClear(&sine);
    release_all();
    testsupport::expect_matches_reference(plat::gdi::render_window(dialog_), kKqReferenceDir, "graph.png");
}

}  // namespace
