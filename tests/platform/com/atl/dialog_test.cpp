// Dialog objects on a template of the module's resources, modal and modeless.
#include <string>

#include "atl_window_fixture.h"

namespace {

// A private message that the map answers through OnAskGain with 99, so a test can see that the map
// is still live.
constexpr UINT kAskGain = WM_USER + 20;

// Dialog on template 300. The modal flag picks EndDialog or DestroyWindow in OnClose. The
// close_at_once flag makes WM_INITDIALOG post IDOK, so DoModal returns without outside input.
class GainsDialog : public CDialogImpl<GainsDialog> {
public:
    enum { IDD = 300 };

    BEGIN_MSG_MAP(GainsDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(kAskGain, OnAskGain)
    COMMAND_ID_HANDLER(IDOK, OnClose)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM init, BOOL&) {
        init_param = init;
        edit = GetDlgItem(301);
        // The message is posted rather than handled now, so it arrives after WM_INITDIALOG
        // returns, inside the running dialog.
        if (close_at_once) PostMessage(WM_COMMAND, IDOK);
        return TRUE;
    }
    LRESULT OnAskGain(UINT, WPARAM, LPARAM, BOOL&) { return 99; }
    LRESULT OnClose(WORD, WORD id, HWND, BOOL&) {
        // IDOK gives 42 and any other command gives 7; this value becomes DoModal's result.
        if (modal)
            EndDialog(id == IDOK ? 42 : 7);
        else
            DestroyWindow();
        return 0;
    }
    // Runs once the window has gone. The finals count and final_window let tests see that it ran
    // once and for which window.
    void OnFinalMessage(HWND hwnd) override {
        ++finals;
        final_window = hwnd;
    }

    bool modal = false, close_at_once = false;
    LPARAM init_param = 0;
    HWND edit = nullptr, final_window = nullptr;
    int finals = 0;
};

TEST_F(AtlWindowTest, AModalDialogRunsFromItsTemplateUntilEndDialogAndLetsGoOfItsWindow) {
    GainsDialog dialog;
    dialog.modal = dialog.close_at_once = true;
    EXPECT_EQ(dialog.DoModal(parent_, 1234), 42);
    EXPECT_EQ(dialog.init_param, 1234);
    EXPECT_NE(dialog.edit, nullptr) << "the template's controls exist at WM_INITDIALOG";
    EXPECT_EQ(dialog.finals, 1);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindow(dialog.final_window));
    EXPECT_TRUE(IsWindowEnabled(parent_));
}

TEST_F(AtlWindowTest, AModelessDialogAnswersThroughItsMapUntilItIsDestroyed) {
    GainsDialog dialog;
    HWND h = dialog.Create(parent_, 77);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(dialog.m_hWnd, h);
    EXPECT_EQ(dialog.init_param, 77);
    EXPECT_EQ(GetDlgCtrlID(dialog.edit), 301);
    EXPECT_EQ(SendMessageA(h, kAskGain, 0, 0), 99);
    // An object that already has a window gets null from a second Create.
    EXPECT_EQ(dialog.Create(parent_), nullptr) << "one window per object";

    SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(dialog.finals, 1);
    EXPECT_EQ(dialog.final_window, h);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// Once the object is deleted, its window no longer reaches the map. The message answers 0, and the
// window can still be destroyed.
TEST_F(AtlWindowTest, ADialogWhoseObjectGoesFirstAnswersNothingMore) {
    auto* dialog = new GainsDialog;
    HWND h = dialog->Create(parent_);
    ASSERT_NE(h, nullptr);
    delete dialog;
    EXPECT_EQ(SendMessageA(h, kAskGain, 0, 0), 0);
    EXPECT_TRUE(DestroyWindow(h));
}

class MissingDialog : public CDialogImpl<MissingDialog> {
public:
    enum { IDD = 399 };
    BEGIN_MSG_MAP(MissingDialog)
    END_MSG_MAP()
};

// Template 399 is absent, so DoModal gives -1, Create gives null and no window is attached.
TEST_F(AtlWindowTest, ADialogWithoutItsTemplateIsNotMade) {
    MissingDialog dialog;
    EXPECT_EQ(dialog.DoModal(parent_), -1);
    EXPECT_EQ(dialog.Create(parent_), nullptr);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

}  // namespace
