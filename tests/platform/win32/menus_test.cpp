#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "user_fixture.h"
#include "win32/dialogs.h"
#include "win32/menus.h"
#include "win32/ui_testing.h"

namespace {

using plat::user::ShownMenuItem;

// Fixture that collects unanswered reports, so tests can check their text instead of dying.
class PromptTest : public usertest::UserTest {
protected:
    void SetUp() override {
        UserTest::SetUp();
        // The module holding the menu and accelerator resources that the tests load by id; SetUp
        // stops if it cannot be loaded.
        module_ = LoadLibraryA("QvResSample.dll");
        ASSERT_NE(module_, nullptr);
        // Snapshot taken before the test, so TearDown can detect leaked menus.
        menus_before_ = plat::user::live_menus();
        plat::user::reset_answers();
        plat::user::set_unanswered_handler([this](const std::string& what) { unanswered_.push_back(what); });
    }
    void TearDown() override {
        EXPECT_EQ(plat::user::live_menus(), menus_before_) << "menus left";
        plat::user::reset_answers();
        FreeLibrary(module_);
        UserTest::TearDown();
    }
    HMODULE module_ = nullptr;
    std::size_t menus_before_ = 0;
    std::vector<std::string> unanswered_;
};

TEST_F(PromptTest, APopupMenuShowsItsChecksAndGreyItemsAndReturnsTheAnsweredCommand) {
    // Menu bar from the module; its first submenu is the popup under test, with 7 items and no
    // nested submenu.
    HMENU bar = LoadMenuA(module_, MAKEINTRESOURCEA(122));
    ASSERT_NE(bar, nullptr);
    HMENU graph = GetSubMenu(bar, 0);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(GetMenuItemCount(graph), 7);
    EXPECT_EQ(GetSubMenu(graph, 0), nullptr);

    // As the plot page prepares it: Auto Scale unchecked, Stop Plotting checked, the time
    // plot enabled and the vector plot grey.
    EXPECT_EQ(CheckMenuItem(graph, 32784, MF_BYCOMMAND | MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    // Each of these calls returns the state the item had before the call, so the expectations also
    // pin down the initial states in the resource.
    EXPECT_EQ(CheckMenuItem(graph, 32802, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
    EXPECT_EQ(EnableMenuItem(graph, 32778, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(graph, 32777, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    // An id that is not in the menu returns -1 from both calls.
    EXPECT_EQ(CheckMenuItem(graph, 99999, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
    EXPECT_EQ(EnableMenuItem(graph, 99999, MF_BYCOMMAND | MF_GRAYED), -1);

    HWND owner = top();
    // The queued answer is taken by the next TrackPopupMenu, and with TPM_RETURNCMD the chosen id
    // is returned rather than posted.
    plat::user::answer_next_menu(32802);
    EXPECT_EQ(TrackPopupMenu(graph, TPM_RETURNCMD | TPM_RIGHTBUTTON, 300, 200, 0, owner, nullptr), 32802);
    // Each shown menu records its position, its owner, and every item's text and states as they
    // were while it was up.
    auto shown = plat::user::shown_menus();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].x, 300);
    EXPECT_EQ(shown[0].owner, owner);
    std::vector<std::string> drawn;
    for (const ShownMenuItem& i : shown[0].items)
        drawn.push_back(i.separator ? "-" : (i.checked ? "[x] " : "") + i.text + (i.grayed ? " (grey)" : ""));
    EXPECT_EQ(drawn, (std::vector<std::string>{"Set Range", "Clear Graph", "Auto Scale", "[x] Stop Plotting", "-",
                                               "Plot Vector Position (X axis position vs Y axis position) (grey)",
                                               "Plot X Axis Position (vs time)"}));

    // A grey item cannot be chosen; the menu closes without a command.
    plat::user::answer_next_menu(32777);
    // Choosing a grayed item ends the call with 0.
    EXPECT_EQ(TrackPopupMenu(graph, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
    // Without TPM_RETURNCMD the choice is posted to the owner.
    std::vector<WPARAM> commands;
    // Replaces the owner with one whose procedure records each WM_COMMAND wParam.
    DestroyWindow(owner);
    owner = top({100, 100, 400, 300}, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_COMMAND) commands.push_back(w);
        return std::nullopt;
    });
    plat::user::answer_next_menu(32773);
    // Without TPM_RETURNCMD the call returns TRUE and only posts the command, so the queue must be
    // pumped before the check.
    EXPECT_TRUE(TrackPopupMenu(graph, 0, 0, 0, 0, owner, nullptr));
    plat::user::pump_until_idle();
    EXPECT_EQ(commands, (std::vector<WPARAM>{32773}));
    EXPECT_TRUE(unanswered_.empty());

    DestroyWindow(owner);
    EXPECT_TRUE(DestroyMenu(bar));  // its popup goes with it
    EXPECT_FALSE(IsMenu(graph));
    // A second destroy fails because the handle is already gone.
    EXPECT_FALSE(DestroyMenu(bar));
}

TEST_F(PromptTest, AMenuOrBoxWithNoAnswerIsReportedAtOnce) {
    HMENU m = CreatePopupMenu();
    AppendMenuA(m, MF_STRING, 5, "Five");
    // Nothing is queued, so the call returns 0 and produces the first report.
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 1, 2, 0, nullptr, nullptr), 0);
    plat::user::answer_next_menu(6);  // not in the menu
    // Answer 6 is consumed but matches no item, so it is reported too; four prompts therefore give
    // four reports.
    EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 1, 2, 0, nullptr, nullptr), 0);
    EXPECT_EQ(MessageBoxA(nullptr, "Really?", "Question", MB_YESNO | MB_ICONQUESTION), 0);
    plat::user::answer_next_message_box(IDOK);  // not a button of a Yes/No box
    EXPECT_EQ(MessageBoxA(nullptr, "Really?", "Question", MB_YESNO | MB_ICONQUESTION), 0);
    // Reports arrive in call order, so index 0 is the first menu and index 2 is the first box,
    // with its text quoted.
    ASSERT_EQ(unanswered_.size(), 4u);
    EXPECT_NE(unanswered_[0].find("popup menu"), std::string::npos);
    EXPECT_NE(unanswered_[2].find("\"Really?\""), std::string::npos);
    DestroyMenu(m);
}

TEST_F(PromptTest, HeadlessWithoutAnAnswerTheCallingTestFails) {
    // The threadsafe style makes gtest re-execute the test binary to run the death statement in
    // the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    plat::user::set_unanswered_handler(nullptr);
    // With a null handler, an unanswered prompt aborts with a message naming its kind, its caption
    // and its text.
    EXPECT_DEATH(MessageBoxA(nullptr, "Please Initialize controller.", "Motion Calibration", MB_ICONINFORMATION),
                 "message box \"Motion Calibration\": \"Please Initialize controller.\" with no answer set");
    HMENU m = CreatePopupMenu();
    EXPECT_DEATH(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), "popup menu .* with no answer set");
    DestroyMenu(m);
}

TEST_F(PromptTest, MessageBoxesRecordWhatTheyShowedAndAnswerTheGivenButton) {
    HWND owner = top();
    // Answers are used in queue order: the first box gets IDNO and the second gets IDOK.
    plat::user::answer_next_message_box(IDNO);
    plat::user::answer_next_message_box(IDOK);
    EXPECT_EQ(MessageBoxA(owner, "Calibrate now?", "Motion Calibration", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Error clearing the return data buffer", "Motion Interactive Error",
                          MB_ICONERROR),
              IDOK);
    auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The record keeps the owner and the type flags exactly as they were passed.
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[1].text, "Error clearing the return data buffer");
    EXPECT_EQ(boxes[1].caption, "Motion Interactive Error");
    EXPECT_EQ(boxes[1].answer, IDOK);
    EXPECT_TRUE(unanswered_.empty());
    DestroyWindow(owner);
}

TEST_F(PromptTest, WhatAUserDoesWhileABoxIsUpRunsBeforeItsAnswer) {
    HWND owner = top();
    bool ran = false;
    // The callback runs while the box is up, before MessageBoxA returns and before the box appears
    // in shown_message_boxes.
    plat::user::answer_next_message_box(IDYES, [&] {
        ran = true;
        EXPECT_TRUE(plat::user::shown_message_boxes().empty()) << "the box is still up";
        DestroyWindow(owner);
    });
    plat::user::answer_next_message_box(IDOK);
    EXPECT_EQ(MessageBoxA(owner, "Calibrate now?", "Motion Calibration", MB_YESNO), IDYES);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(IsWindow(owner)) << "its owner went while it was up";
    // The IDOK queued second was not used by the first box or by its callback, so it goes to this
    // box.
    EXPECT_EQ(MessageBoxA(nullptr, "Next", "Motion Calibration", MB_OK), IDOK) << "the next answer is the next box's";
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].answer, IDYES);
    EXPECT_TRUE(unanswered_.empty());
}

// Keys pressed with the given modifiers while `target` has the focus, run through the
// accelerator table the way a page's pre-translation does.
void press_through_table(HWND target, HACCEL table, std::initializer_list<UINT> modifiers, UINT key) {
    // Focus comes first so that the key messages are addressed to target.
    SetFocus(target);
    for (UINT m : modifiers) plat::user::press_key(m, true);
    plat::user::tap_key(key);
    // Releases the modifiers in the reverse order of pressing.
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) plat::user::press_key(*it, false);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_COMMAND messages already in the queue are dropped, so only commands produced by the
        // translation below reach the window's record.
        if (msg.message == WM_COMMAND) continue;
        // A translated key is consumed; every other message is translated and dispatched as usual.
        if (TranslateAcceleratorA(target, table, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

TEST_F(PromptTest, AnAcceleratorTableTurnsKeysIntoCommands) {
    std::vector<WPARAM> commands;
    HWND w = top({100, 100, 400, 300}, [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_COMMAND) commands.push_back(wp);
        return std::nullopt;
    });
    HACCEL table = LoadAcceleratorsA(module_, MAKEINTRESOURCEA(239));
    ASSERT_NE(table, nullptr);
    // Loading the same id again returns the same handle.
    EXPECT_EQ(LoadAcceleratorsA(module_, MAKEINTRESOURCEA(239)), table);  // loaded once, kept
    struct Case {
        std::initializer_list<UINT> modifiers;
        UINT key;
        int command;  // 0: no command
    } cases[] = {
        {{VK_MENU}, 'A', 32772},
        {{VK_MENU}, 'C', 32771},
        {{VK_MENU}, 'V', 32780},
        {{VK_MENU}, 'T', 32773},
        {{}, VK_APPS, 32788},
        {{VK_CONTROL, VK_SHIFT}, VK_F1 + 4, 40001},
        {{}, 'A', 0},              // without Alt
        {{VK_MENU}, 'G', 0},       // not in the table
        {{VK_MENU}, VK_APPS, 0},   // the context-menu key has no Alt entry
        {{VK_CONTROL}, VK_F1 + 4, 0},
    };
    for (const Case& c : cases) {
        commands.clear();
        press_through_table(w, table, c.modifiers, c.key);
        if (c.command)
            EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(c.command, 1)})) << c.key;
        else
            EXPECT_TRUE(commands.empty()) << c.key;
    }
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    // Id 238 names no table in the module, so loading it gives null.
    EXPECT_EQ(LoadAcceleratorsA(module_, MAKEINTRESOURCEA(238)), nullptr);
    DestroyWindow(w);
}

}  // namespace
