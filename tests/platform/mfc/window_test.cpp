// Window objects: message maps with their typed handlers, chained maps, subclassing, the
// handle lookup, and windows that delete their object or outlive it.
#include <string>
#include <vector>

#include "mfc_fixture.h"

namespace {

// RegisterWindowMessageA answers the same number for the same string anywhere in the session; the
// map reaches it through ON_REGISTERED_MESSAGE because the number is known only at run time.
const UINT g_mfc_ask_gain = RegisterWindowMessageA("QvMfcTestAskGain");
constexpr UINT kMfcUserMessage = WM_APP + 3;

// Records each handler call as a line in heard, so a test can compare those lines with what it
// expects for each message.
class CRecorder : public CWnd {
public:
    std::vector<std::string> heard;

    // Records first and then calls the base so creation goes on; the test expects "create rec" as
    // the first line.
    int OnCreate(LPCREATESTRUCTA cs) {
        heard.push_back(std::string("create ") + (cs->lpszName ? cs->lpszName : ""));
        return CWnd::OnCreate(cs);
    }
    void OnSize(UINT type, int cx, int cy) {
        heard.push_back("size " + std::to_string(type) + " " + std::to_string(cx) + " " + std::to_string(cy));
    }
    void OnPaint() {
        heard.push_back("paint");
        CWnd::OnPaint();
    }
    // Returning TRUE reports the erase as done; WM_PAINT's default painting comes through here,
    // which gives its second line "erase dc".
    BOOL OnEraseBkgnd(CDC* dc) {
        heard.push_back(dc->GetSafeHdc() ? "erase dc" : "erase none");
        return TRUE;
    }
    void OnTimer(UINT_PTR id) { heard.push_back("timer " + std::to_string(id)); }
    void OnHScroll(UINT code, UINT pos, CScrollBar* bar) { scrolled("hscroll", code, pos, bar); }
    void OnVScroll(UINT code, UINT pos, CScrollBar* bar) { scrolled("vscroll", code, pos, bar); }
    // Answers MA_NOACTIVATE, the result the table expects; hit and message are unpacked from
    // lparam, for example HTCLIENT as 1 and WM_LBUTTONDOWN as 513.
    int OnMouseActivate(CWnd* top, UINT hit, UINT message) {
        heard.push_back("activate " + name_of(top) + " " + std::to_string(hit) + " " + std::to_string(message));
        return MA_NOACTIVATE;
    }
    void OnContextMenu(CWnd* where, CPoint p) {
        heard.push_back("context " + name_of(where) + " " + std::to_string(p.x) + " " + std::to_string(p.y));
    }
    LRESULT OnAskGain(WPARAM, LPARAM) {
        heard.push_back("ask gain");
        return 77;
    }
    // Answers wparam plus lparam, so (4, 5) gives 9 and (1, 2) gives 3.
    LRESULT OnUser(WPARAM wparam, LPARAM lparam) {
        heard.push_back("user " + std::to_string(wparam) + " " + std::to_string(lparam));
        return static_cast<LRESULT>(wparam) + lparam;
    }
    void OnGo() { heard.push_back("command 10"); }
    void OnRange(UINT id) { heard.push_back("range " + std::to_string(id)); }
    void OnSelChange() { heard.push_back("selchange 30"); }
    // The 5 written through result becomes SendMessage's answer for WM_NOTIFY.
    void OnListClick(NMHDR* header, LRESULT* result) {
        heard.push_back("notify " + std::to_string(header->idFrom));
        *result = 5;
    }

    // name_of compares a window's handle with this to tell the parent from other windows.
    HWND parent_seen = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    // The test messages carry lparam 0, which arrives as a null bar and is written "none".
    void scrolled(const char* what, UINT code, UINT pos, CScrollBar* bar) {
        heard.push_back(std::string(what) + " " + std::to_string(code) + " " + std::to_string(pos) +
                        (bar ? " bar" : " none"));
    }
    // Names a window for the record: null, this object, the window held in parent_seen, or any
    // other.
    std::string name_of(CWnd* w) const {
        if (!w) return "null";
        if (w == this) return "self";
        return w->m_hWnd == parent_seen ? "parent" : "other";
    }
};

BEGIN_MESSAGE_MAP(CRecorder, CWnd)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_TIMER()
ON_WM_HSCROLL()
ON_WM_VSCROLL()
ON_WM_MOUSEACTIVATE()
ON_WM_CONTEXTMENU()
ON_REGISTERED_MESSAGE(g_mfc_ask_gain, &CRecorder::OnAskGain)
ON_MESSAGE(kMfcUserMessage, &CRecorder::OnUser)
ON_COMMAND(10, &CRecorder::OnGo)
ON_COMMAND_RANGE(20, 22, &CRecorder::OnRange)
ON_CBN_SELCHANGE(30, &CRecorder::OnSelChange)
ON_NOTIFY(NM_CLICK, 40, &CRecorder::OnListClick)
END_MESSAGE_MAP()

// A derived class whose map comes before its base's.
class CDerivedRecorder : public CRecorder {
public:
    // Records and then forwards to the base, so one size message gives two lines with the derived
    // one first.
    void OnSize(UINT type, int cx, int cy) {
        heard.push_back("derived size");
        CRecorder::OnSize(type, cx, cy);
    }
    // The derived map is searched first, so this replaces CRecorder's OnGo for command 10 and the
    // base handler is not called.
    void OnDerivedGo() { heard.push_back("derived command 10"); }
    DECLARE_MESSAGE_MAP()
};

// Messages this map lacks, such as a timer or command 20, fall through to CRecorder's map.
BEGIN_MESSAGE_MAP(CDerivedRecorder, CRecorder)
ON_WM_SIZE()
ON_COMMAND(10, &CDerivedRecorder::OnDerivedGo)
END_MESSAGE_MAP()

// A window object that deletes itself once its window is gone.
class CSelfDeleting : public CWnd {
public:
    static inline int alive = 0;
    static inline bool lookup_null_in_handler = false;
    static inline int alive_in_handler = 0;
    // Static and shared across objects, so the test resets it before counting.
    static inline int post_nc_destroys = 0;

    CSelfDeleting() { ++alive; }
    ~CSelfDeleting() override { --alive; }

    // The test expects alive still at 1 after DestroyWindow, so the delete in PostNcDestroy comes
    // only once this handler has returned.
    void OnClose() {
        HWND hwnd = m_hWnd;
        DestroyWindow();
        // The object is still whole here; only its window is gone.
        lookup_null_in_handler = FromHandlePermanent(hwnd) == nullptr && m_hWnd == nullptr;
        alive_in_handler = alive;
    }
    // Deletes the object once its window is gone; nothing may touch the object after this returns.
    void PostNcDestroy() override {
        ++post_nc_destroys;
        delete this;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSelfDeleting, CWnd)
ON_COMMAND(IDCLOSE, &CSelfDeleting::OnClose)
END_MESSAGE_MAP()

// A display's way: its WM_NCDESTROY handler runs the window class's handling, then deletes
// its own object.
class CDeletingDisplay : public CWnd {
public:
    static inline int alive = 0;
    static inline bool lookup_null_after_base = false;
    CDeletingDisplay() { ++alive; }
    ~CDeletingDisplay() override { --alive; }
    // The handle is saved before the base handling so the lookup can still be checked with it
    // afterwards; only then is the object deleted.
    void OnNcDestroy() {
        HWND hwnd = m_hWnd;
        CWnd::OnNcDestroy();
        lookup_null_after_base = FromHandlePermanent(hwnd) == nullptr;
        delete this;
    }
    // The object has deleted itself in OnNcDestroy, so a call here would reach freed memory; the
    // failure reports it.
    void PostNcDestroy() override { ADD_FAILURE() << "called on a deleted object"; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDeletingDisplay, CWnd)
ON_WM_NCDESTROY()
END_MESSAGE_MAP()

WNDPROC g_mfc_behind_front = nullptr;
// Passes every message to the procedure it replaced; put in front after the object's procedure, it
// keeps the window from getting its first procedure back.
LRESULT CALLBACK mfc_front_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return CallWindowProcA(g_mfc_behind_front, hwnd, msg, wparam, lparam);
}

class MfcWindow : public MfcWindowTest {
protected:
    // A plain Static child of parent_ with the given control id and no object of the layer behind
    // it.
    HWND static_child(int id = 50) {
        return CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, parent_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
    // Reads at most 63 characters, enough for the texts used here.
    static std::string text_of(HWND hwnd) {
        char buffer[64] = {};
        GetWindowTextA(hwnd, buffer, sizeof buffer);
        return buffer;
    }
};

TEST_F(MfcWindow, AWindowMadeByCreateTakesEachKindOfMessageThroughItsTypedHandler) {
    CRecorder w;
    w.parent_seen = parent_;
    ASSERT_TRUE(w.Create(nullptr, "rec", WS_CHILD | WS_VISIBLE, CRect(10, 10, 130, 90), CWnd::FromHandle(parent_), 42));
    ASSERT_FALSE(w.heard.empty());
    EXPECT_EQ(w.heard.front(), "create rec") << "creation messages reach the map";
    EXPECT_EQ(CWnd::FromHandlePermanent(w.m_hWnd), &w);
    EXPECT_EQ(w.GetDlgCtrlID(), 42);

    NMHDR click{w.m_hWnd, 40, NM_CLICK};
    NMHDR other_click{w.m_hWnd, 41, NM_CLICK};
    HWND combo = reinterpret_cast<HWND>(w.m_hWnd);  // any control handle: only the code matters
    auto hwnd_param = [](HWND h) { return reinterpret_cast<WPARAM>(h); };
    struct Case {
        UINT msg;
        WPARAM wparam;
        LPARAM lparam;
        std::vector<std::string> heard;
        LRESULT result;
    } cases[] = {
        {WM_SIZE, SIZE_RESTORED, MAKELPARAM(50, 60), {"size 0 50 60"}, 0},
        {WM_ERASEBKGND, 0x1234, 0, {"erase dc"}, 1},
        {WM_TIMER, 5, 0, {"timer 5"}, 0},
        {WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 30), 0, {"hscroll 4 30 none"}, 0},
        {WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0, {"vscroll 1 0 none"}, 0},
        {WM_MOUSEACTIVATE, hwnd_param(parent_), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN), {"activate parent 1 513"},
         MA_NOACTIVATE},
        {WM_CONTEXTMENU, hwnd_param(w.m_hWnd), MAKELPARAM(300, 200), {"context self 300 200"}, 0},
        {g_mfc_ask_gain, 0, 0, {"ask gain"}, 77},
        {kMfcUserMessage, 4, 5, {"user 4 5"}, 9},
        {WM_COMMAND, MAKEWPARAM(10, 0), 0, {"command 10"}, 0},
        {WM_COMMAND, MAKEWPARAM(21, 1), 0, {"range 21"}, 0},  // an accelerator
        {WM_COMMAND, MAKEWPARAM(23, 0), 0, {}, 0},             // outside the range
        {WM_COMMAND, MAKEWPARAM(30, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo), {"selchange 30"}, 0},
        {WM_COMMAND, MAKEWPARAM(30, CBN_DROPDOWN), reinterpret_cast<LPARAM>(combo), {}, 0},
        {WM_NOTIFY, 40, reinterpret_cast<LPARAM>(&click), {"notify 40"}, 5},
        {WM_NOTIFY, 41, reinterpret_cast<LPARAM>(&other_click), {}, 0},
        {WM_PAINT, 0, 0, {"paint", "erase dc"}, 0},  // the default painting erases
    };
    // Each case starts from an empty record, so only the lines caused by that one message are
    // compared, together with SendMessage's answer.
    for (const Case& c : cases) {
        w.heard.clear();
        EXPECT_EQ(w.SendMessage(c.msg, c.wparam, c.lparam), c.result) << "message 0x" << std::hex << c.msg;
        EXPECT_EQ(w.heard, c.heard) << "message 0x" << std::hex << c.msg;
    }
    ASSERT_TRUE(w.DestroyWindow());
    // DestroyWindow detaches the object, leaving m_hWnd null.
    EXPECT_EQ(w.m_hWnd, nullptr);
}

TEST_F(MfcWindow, ADerivedMapComesFirstAndItsHandlersCanCallTheBaseOnes) {
    CDerivedRecorder w;
    ASSERT_TRUE(w.Create(nullptr, "", WS_CHILD, CRect(0, 0, 20, 20), CWnd::FromHandle(parent_), 1));
    struct Case {
        UINT msg;
        WPARAM wparam;
        LPARAM lparam;
        std::vector<std::string> heard;
    } cases[] = {
        {WM_SIZE, SIZE_RESTORED, MAKELPARAM(7, 8), {"derived size", "size 0 7 8"}},
        {WM_COMMAND, 10, 0, {"derived command 10"}},
        {WM_TIMER, 3, 0, {"timer 3"}},
        {WM_COMMAND, 20, 0, {"range 20"}},
    };
    for (const Case& c : cases) {
        w.heard.clear();
        w.SendMessage(c.msg, c.wparam, c.lparam);
        EXPECT_EQ(w.heard, c.heard) << "message 0x" << std::hex << c.msg;
    }
}

TEST_F(MfcWindow, ASubclassedWindowKeepsItsOwnBehaviourForWhatTheMapLeavesAndGetsItBackWhenLetGo) {
    HWND s = static_child();
    CRecorder w;
    // After subclassing, the object's map sees messages first; anything it does not handle goes on
    // to the static's own procedure.
    ASSERT_TRUE(w.SubclassWindow(s));
    EXPECT_EQ(CWnd::FromHandlePermanent(s), &w);
    // OnUser answers 1 + 2.
    EXPECT_EQ(SendMessageA(s, kMfcUserMessage, 1, 2), 3);
    SetWindowTextA(s, "kept");
    EXPECT_EQ(text_of(s), "kept") << "the static's own procedure stores its text";

    CRecorder second;
    EXPECT_FALSE(second.SubclassWindow(s)) << "one object per window";
    EXPECT_FALSE(w.SubclassWindow(static_child(51))) << "one window per object";

    // Gives back the handle and restores the static's procedure, so the same user message now
    // reaches only the static, which answers 0.
    EXPECT_EQ(w.UnsubclassWindow(), s);
    EXPECT_EQ(CWnd::FromHandlePermanent(s), nullptr);
    EXPECT_EQ(w.m_hWnd, nullptr);
    EXPECT_EQ(SendMessageA(s, kMfcUserMessage, 1, 2), 0);
    // The one line is "user 1 2" from the first send; SetWindowTextA's message found no handler in
    // the map.
    EXPECT_TRUE(w.heard.size() == 1) << "nothing reached the object after it let go";
}

TEST_F(MfcWindow, AnObjectGoingFirstDestroysTheWindowItMadeAndLetsGoOfOneItSubclassed) {
    HWND made = nullptr;
    {
        CRecorder w;
        ASSERT_TRUE(w.Create(nullptr, "", WS_CHILD, CRect(0, 0, 20, 20), CWnd::FromHandle(parent_), 1));
        made = w.m_hWnd;
    }
    // w's destructor destroyed the window it had created.
    EXPECT_FALSE(IsWindow(made));

    HWND plain = static_child(52);
    HWND fronted = static_child(53);
    {
        CRecorder w1, w2;
        ASSERT_TRUE(w1.SubclassWindow(plain));
        ASSERT_TRUE(w2.SubclassWindow(fronted));
        // Another procedure put in front of the object's: the window cannot get its old one back.
        g_mfc_behind_front = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(fronted, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&mfc_front_proc)));
    }
    // Both windows outlive their objects and act as plain statics: no lookup entry, the static
    // answering 0 to the user message, and text still stored.
    for (HWND h : {plain, fronted}) {
        ASSERT_TRUE(IsWindow(h));
        EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
        EXPECT_EQ(SendMessageA(h, kMfcUserMessage, 1, 2), 0) << "no map answers any more";
        SetWindowTextA(h, "still a static");
        EXPECT_EQ(text_of(h), "still a static");
    }
    // The objects let go without destroying these windows, so the test destroys them.
    DestroyWindow(fronted);
    DestroyWindow(plain);
}

TEST_F(MfcWindow, ASelfDeletingWindowLeavesTheLookupBeforeItsObjectIsFreed) {
    CSelfDeleting::post_nc_destroys = 0;
    // Destroyed from outside.
    auto* outside = new CSelfDeleting;
    ASSERT_TRUE(outside->Create(nullptr, "", WS_CHILD, CRect(0, 0, 20, 20), CWnd::FromHandle(parent_), 1));
    HWND h1 = outside->m_hWnd;
    EXPECT_EQ(CSelfDeleting::alive, 1);
    DestroyWindow(h1);
    // Destroying from outside runs PostNcDestroy at once, so the object is already gone when
    // DestroyWindow returns.
    EXPECT_EQ(CSelfDeleting::alive, 0);
    EXPECT_EQ(CWnd::FromHandlePermanent(h1), nullptr);
    EXPECT_EQ(CWnd::FromHandle(h1), nullptr);

    // Destroyed by one of its own handlers: freed once the handler has returned.
    auto* inside = new CSelfDeleting;
    ASSERT_TRUE(inside->Create(nullptr, "", WS_CHILD, CRect(0, 0, 20, 20), CWnd::FromHandle(parent_), 2));
    HWND h2 = inside->m_hWnd;
    // wparam IDCLOSE is the command id with notify code 0, which the map routes to OnClose.
    SendMessageA(h2, WM_COMMAND, IDCLOSE, 0);
    EXPECT_TRUE(CSelfDeleting::lookup_null_in_handler);
    EXPECT_EQ(CSelfDeleting::alive_in_handler, 1);
    EXPECT_EQ(CSelfDeleting::alive, 0);
    // Two, one for each CSelfDeleting destroyed so far in this test.
    EXPECT_EQ(CSelfDeleting::post_nc_destroys, 2);
    EXPECT_FALSE(IsWindow(h2));

    // Deleted by its own WM_NCDESTROY handler after the base handling.
    auto* display = new CDeletingDisplay;
    ASSERT_TRUE(display->Create(nullptr, "", WS_CHILD, CRect(0, 0, 20, 20), CWnd::FromHandle(parent_), 4));
    // OnNcDestroy deletes the object, so display must not be used after this call.
    display->DestroyWindow();
    EXPECT_EQ(CDeletingDisplay::alive, 0);
    EXPECT_TRUE(CDeletingDisplay::lookup_null_after_base);

    // Going with its parent.
    auto* child = new CSelfDeleting;
    HWND holder = static_child(54);
    ASSERT_TRUE(child->Create(nullptr, "", WS_CHILD, CRect(0, 0, 5, 5), CWnd::FromHandle(holder), 3));
    // Destroying holder destroys its child window too, and with it the object deletes itself.
    DestroyWindow(holder);
    EXPECT_EQ(CSelfDeleting::alive, 0);
}

TEST_F(MfcWindow, AWindowWithoutAnObjectGetsATemporaryOneWhileItLives) {
    HWND s = static_child(55);
    CWnd* parent = CWnd::FromHandle(parent_);
    ASSERT_NE(parent, nullptr);
    CWnd* item = parent->GetDlgItem(55);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_hWnd, s);
    // The temporary stays the same object for as long as the window lives.
    EXPECT_EQ(CWnd::FromHandle(s), item) << "the same temporary while the window lives";
    EXPECT_EQ(CWnd::FromHandlePermanent(s), nullptr) << "a temporary is not attached";
    EXPECT_EQ(item->GetParent()->m_hWnd, parent_);
    item->SetWindowText("via helper");
    EXPECT_EQ(text_of(s), "via helper");
    EXPECT_EQ(parent->GetDlgItem(999), nullptr);
    // A null handle maps to no object.
    EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
    DestroyWindow(s);
    // Once the window is gone its handle no longer answers a temporary.
    EXPECT_EQ(CWnd::FromHandle(s), nullptr);

    CWnd attached;
    HWND t = static_child(56);
    // Attach makes the object the permanent one for t, so FromHandle answers it rather than a
    // temporary; Detach undoes that without destroying the window.
    ASSERT_TRUE(attached.Attach(t));
    EXPECT_EQ(CWnd::FromHandle(t), &attached);
    EXPECT_EQ(attached.Detach(), t);
    DestroyWindow(t);
}

}  // namespace
