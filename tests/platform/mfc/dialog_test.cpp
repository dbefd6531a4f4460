// Dialogs from templates: a modeless page inside a parent, a modal run, data exchange, and
// templates that cannot be made.
#include <string>

#include "mfc_fixture.h"

namespace {

// Registered at namespace scope before any test runs; the same string always gives the same value,
// so the map entry and SendMessageA agree.
const UINT g_mfc_pretranslate = RegisterWindowMessageA("QvMfcTestPretranslateMsg");
// kMfcMissing has no template and kMfcBroken names an unknown control class; the failure test
// makes dialogs from both.
constexpr UINT kMfcPage = 500, kMfcConfirm = 501, kMfcBroken = 502, kMfcMissing = 599;
constexpr int kMfcProgress = 9058, kMfcGo = 9001;

// A page: a modeless child dialog whose OK and Cancel do nothing.
class CTestPage : public CDialog {
public:
    CTestPage() : CDialog(kMfcPage) {}

    // The base call must come first: the test asserts the progress bar is already bound here,
    // which shows data exchange runs inside it. A range of 0 to 10 with step 1 means two StepIt
    // calls give position 2.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ++inits;
        progress_bound_at_init = m_progress.m_hWnd != nullptr;
        m_progress.SetRange(0, 10);
        m_progress.SetStep(1);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        DDX_Control(dx, kMfcProgress, m_progress);
    }
    void OnOK() override { ++oks; }
    void OnCancel() override { ++cancels; }
    void OnGo() { ++clicks; }
    // The explorer hands keyboard messages over this way; the page lets the dialog manager
    // take them.
    LRESULT OnPretranslate(WPARAM, LPARAM lparam) {
        ++pretranslates;
        auto* msg = reinterpret_cast<MSG*>(lparam);
        // A null message gives 0; otherwise the result says whether the dialog manager consumed
        // the key.
        return msg && ::IsDialogMessageA(m_hWnd, msg);
    }

    CProgressCtrl m_progress;
    int inits = 0, oks = 0, cancels = 0, clicks = 0, pretranslates = 0;
    bool progress_bound_at_init = false;

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestPage, CDialog)
ON_BN_CLICKED(kMfcGo, &CTestPage::OnGo)
ON_REGISTERED_MESSAGE(g_mfc_pretranslate, &CTestPage::OnPretranslate)
END_MESSAGE_MAP()

constexpr UINT kMfcClickOk = WM_APP + 9;

// A confirmation run modally; once shown, it clicks its own OK button with the pointer.
class CConfirmDialog : public CDialog {
public:
    // The message is posted, not sent, so the click happens only once the modal loop is running
    // and the dialog is shown; clicking OK's centre ends DoModal with IDOK.
    explicit CConfirmDialog(UINT id = kMfcConfirm, CWnd* parent = nullptr) : CDialog(id, parent) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        owner_at_init = ::GetWindow(m_hWnd, GW_OWNER);
        PostMessage(kMfcClickOk);
        return TRUE;
    }
    LRESULT OnClickOk(WPARAM, LPARAM) {
        RECT r{};
        ::GetWindowRect(::GetDlgItem(m_hWnd, IDOK), &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::click();
        return 0;
    }
    // Starts at a non-null value so an expectation of nullptr proves OnInitDialog actually stored
    // one.
    HWND owner_at_init = reinterpret_cast<HWND>(1);
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CConfirmDialog, CDialog)
ON_MESSAGE(kMfcClickOk, &CConfirmDialog::OnClickOk)
END_MESSAGE_MAP()

class MfcDialog : public MfcWindowTest {};

TEST_F(MfcDialog, AModelessPageInitialisesBindsItsProgressBarRunsItsHandlersAndNeverClosesItself) {
    CTestPage page;
    ASSERT_TRUE(page.Create(kMfcPage, CWnd::FromHandle(parent_)));
    plat::user::pump_until_idle();
    EXPECT_EQ(page.inits, 1);
    // Confirms the bar was bound by the time OnInitDialog continued after its base call.
    EXPECT_TRUE(page.progress_bound_at_init) << "data exchange ran before OnInitDialog went on";
    EXPECT_EQ(page.m_progress.m_hWnd, ::GetDlgItem(page.m_hWnd, kMfcProgress));
    EXPECT_EQ(::GetParent(page.m_hWnd), parent_);
    EXPECT_EQ(CWnd::FromHandlePermanent(page.m_progress.m_hWnd), &page.m_progress);

    page.m_progress.StepIt();
    page.m_progress.StepIt();
    EXPECT_EQ(::SendMessageA(page.m_progress.m_hWnd, PBM_GETPOS, 0, 0), 2);
    // With TRUE, PBM_GETRANGE returns the low limit; with FALSE, the high limit.
    EXPECT_EQ(::SendMessageA(page.m_progress.m_hWnd, PBM_GETRANGE, TRUE, 0), 0) << "low end";
    EXPECT_EQ(::SendMessageA(page.m_progress.m_hWnd, PBM_GETRANGE, FALSE, 0), 10) << "high end";

    click_on(::GetDlgItem(page.m_hWnd, kMfcGo));
    EXPECT_EQ(page.clicks, 1);
    // Enter and Escape handed over through the registered message, and the commands
    // themselves, reach OnOK and OnCancel, which do nothing.
    HWND edit = ::GetDlgItem(page.m_hWnd, 9060);
    ::SetFocus(edit);
    // Enter becomes IDOK and Escape becomes IDCANCEL; IsDialogMessageA reports each handled, so
    // both calls return 1, making one OnOK and one OnCancel before the two explicit commands.
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        MSG msg{edit, WM_KEYDOWN, key, 0, 0, {0, 0}};
        EXPECT_EQ(::SendMessageA(page.m_hWnd, g_mfc_pretranslate, 0, reinterpret_cast<LPARAM>(&msg)), 1);
    }
    EXPECT_EQ(page.pretranslates, 2);
    page.SendMessage(WM_COMMAND, IDOK);
    page.SendMessage(WM_COMMAND, IDCANCEL);
    // Two each: one from the key, one from the explicit WM_COMMAND.
    EXPECT_EQ(page.oks, 2);
    EXPECT_EQ(page.cancels, 2);
    EXPECT_TRUE(::IsWindow(page.m_hWnd));
    EXPECT_TRUE(::IsWindowVisible(page.m_hWnd));

    // The handle is saved first because DestroyWindow clears m_hWnd, which the next lines check.
    HWND hwnd = page.m_hWnd;
    page.DestroyWindow();
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(page.m_hWnd, nullptr);
}

TEST_F(MfcDialog, AModalDialogAnswersIdOkWhenOkIsClickedOwnedByItsParentOrElseTheActiveWindow) {
    ::SetActiveWindow(nullptr);
    CConfirmDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.owner_at_init, nullptr) << "no parent and no window active: no owner";
    EXPECT_EQ(dialog.m_hWnd, nullptr);

    // Made without a parent, a dialog opens over the active window and keeps it disabled.
    ::SetActiveWindow(parent_);
    CConfirmDialog parentless;
    EXPECT_EQ(parentless.DoModal(), IDOK);
    EXPECT_EQ(parentless.owner_at_init, parent_);
    EXPECT_TRUE(::IsWindowEnabled(parent_));
    EXPECT_EQ(::GetActiveWindow(), parent_) << "the activation comes back";

    CConfirmDialog owned(kMfcConfirm, CWnd::FromHandle(parent_));
    EXPECT_EQ(owned.DoModal(), IDOK);
    EXPECT_EQ(owned.owner_at_init, parent_);
    EXPECT_TRUE(::IsWindowEnabled(parent_)) << "the owner is enabled again";
}

TEST_F(MfcDialog, ATemplateThatIsMissingOrCannotBeMadeLeavesNoWindowAndNothingAttached) {
    struct Case {
        const char* what;
        UINT id;
    } cases[] = {{"missing template", kMfcMissing}, {"unknown control class", kMfcBroken}};
    for (const Case& c : cases) {
        CTestPage page;
        EXPECT_FALSE(page.Create(c.id, CWnd::FromHandle(parent_))) << c.what;
        EXPECT_EQ(page.m_hWnd, nullptr) << c.what;
        EXPECT_EQ(page.inits, 0) << c.what;
        // The +1 is the parent made in SetUp; a failed Create must leave no window of its own.
        EXPECT_EQ(plat::user::live_windows(), windows_before_ + 1) << c.what << ": only the parent";
        EXPECT_EQ(AfxAttachedWindows(), attached_before_) << c.what;

        CConfirmDialog modal(c.id);
        // A modal run of a template that cannot be made returns -1 and attaches nothing.
        EXPECT_EQ(modal.DoModal(), -1) << c.what;
        EXPECT_EQ(AfxAttachedWindows(), attached_before_) << c.what;
    }
}

TEST_F(MfcDialog, DataExchangeFailsForAMissingControlAndMovesValuesBothWays) {
    // Made with the page's template but bound by data exchange alone; `missing` redirects the bind
    // to ID 7777, which the template lacks.
    class CExchange : public CDialog {
    public:
        void DoDataExchange(CDataExchange* dx) override {
            DDX_Control(dx, missing ? 7777 : kMfcProgress, bar);
        }
        CProgressCtrl bar;
        bool missing = false;
    };
    CExchange dialog;
    dialog.missing = true;
    ASSERT_TRUE(dialog.Create(kMfcPage, CWnd::FromHandle(parent_)));
    EXPECT_EQ(dialog.bar.m_hWnd, nullptr);
    // Exchange fails while the bind targets the absent ID; once the real ID is used, it succeeds
    // and binds the bar.
    EXPECT_FALSE(dialog.UpdateData(FALSE));
    dialog.missing = false;
    EXPECT_TRUE(dialog.UpdateData(FALSE));
    EXPECT_NE(dialog.bar.m_hWnd, nullptr);

    int checked = 1;
    // FALSE means variable-to-control: checked = 1 ticks box 77. Then the box is cleared by hand,
    // and the TRUE exchange reads 0 back without setting m_bFailed.
    CDataExchange to_controls(CWnd::FromHandle(dialog.m_hWnd), FALSE);
    ::CreateWindowExA(0, "Button", "Limits", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 50, 10, dialog.m_hWnd,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(77)), nullptr, nullptr);
    DDX_Check(&to_controls, 77, checked);
    EXPECT_EQ(::IsDlgButtonChecked(dialog.m_hWnd, 77), 1u);
    ::CheckDlgButton(dialog.m_hWnd, 77, 0);
    CDataExchange from_controls(CWnd::FromHandle(dialog.m_hWnd), TRUE);
    DDX_Check(&from_controls, 77, checked);
    EXPECT_EQ(checked, 0);
    EXPECT_FALSE(from_controls.m_bFailed);
    dialog.DestroyWindow();
}

}  // namespace
