// Window objects: subclassing a control, message maps with chaining and alternate maps,
// the final message, and what becomes of a window whose object goes first (even from its
// own handler).
#include <string>
#include <utility>
#include <vector>

#include "atl_window_fixture.h"

namespace {

// Watches a control's hit tests, like a context-help hook, and passes everything on.
class HitWatcher : public CWindowImpl<HitWatcher, CWindow, CWinTraits<0x56000000, 0>> {
public:
    BEGIN_MSG_MAP(HitWatcher)
    MESSAGE_HANDLER(WM_NCHITTEST, OnNcHitTest)
    MESSAGE_HANDLER(WM_NCDESTROY, OnNcDestroy)
    END_MSG_MAP()

    LRESULT OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& handled) {
        ++hits;
        handled = FALSE;
        return 0;
    }
    LRESULT OnNcDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
        events.push_back("WM_NCDESTROY");
        handled = FALSE;
        return 0;
    }
    void OnFinalMessage(HWND hwnd) override {
        events.push_back("final");
        final_window = hwnd;
        handle_at_final = m_hWnd;
        proc_at_final = ::GetWindowLongPtrA(hwnd, GWLP_WNDPROC);
    }

    int hits = 0;
    std::vector<std::string> events;
    HWND final_window = nullptr, handle_at_final = reinterpret_cast<HWND>(1);
    LONG_PTR proc_at_final = 0;
};

// Attaching to a live button must leave its behaviour alone: only WM_NCHITTEST is counted, and
// every answer still comes from the button's own procedure.
TEST_F(AtlWindowTest, ASubclassedButtonHasItsHitTestsSeenAndEverythingElseAnsweredByTheButton) {
    HWND b = button();
    const LONG_PTR button_proc = GetWindowLongPtrA(b, GWLP_WNDPROC);
    const LPARAM point = MAKELPARAM(120, 120);
    // The button's own answer before any object is attached; the subclassed button must give the
    // same value, because HitWatcher passes the hit test on.
    const LRESULT alone = SendMessageA(b, WM_NCHITTEST, 0, point);

    HitWatcher watcher;
    ASSERT_TRUE(watcher.SubclassWindow(b));
    EXPECT_EQ(watcher.m_hWnd, b);
    // SubclassWindow has put its own procedure in place of the button's, and that procedure is
    // what routes messages through the map.
    EXPECT_NE(GetWindowLongPtrA(b, GWLP_WNDPROC), button_proc);
    EXPECT_FALSE(watcher.SubclassWindow(b)) << "an attached object attaches to nothing else";

    // The answer matches `alone` because OnNcHitTest marks the message unhandled, so the button's
    // procedure still computes it.
    EXPECT_EQ(SendMessageA(b, WM_NCHITTEST, 0, point), alone);
    EXPECT_EQ(watcher.hits, 1);
    SendMessageA(b, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Stop"));
    EXPECT_EQ(text_of(b), "Stop");
    SendMessageA(b, BM_SETCHECK, BST_CHECKED, 0);
    // BM_SETCHECK is not in the map, so it goes straight to the button and the count stays at 1.
    EXPECT_EQ(watcher.hits, 1);

    ASSERT_TRUE(DestroyWindow(b));
    // WM_NCDESTROY runs through the map first, and the final message comes only after it.
    EXPECT_EQ(watcher.events, (std::vector<std::string>{"WM_NCDESTROY", "final"}));
    EXPECT_EQ(watcher.final_window, b);
    // By the final message the object has already let go: m_hWnd is null and the button's
    // procedure is back, even though `hwnd` still names the window.
    EXPECT_EQ(watcher.handle_at_final, nullptr);
    EXPECT_EQ(watcher.proc_at_final, button_proc);
    EXPECT_EQ(watcher.m_hWnd, nullptr);
}

// Unsubclassing restores the procedure only when the object's procedure is still the one installed
// on the window.
TEST_F(AtlWindowTest, UnsubclassingGivesTheButtonItsProcedureBackUnlessAnotherStandsInFront) {
    HWND b = button();
    const LONG_PTR button_proc = GetWindowLongPtrA(b, GWLP_WNDPROC);
    HitWatcher watcher;
    ASSERT_TRUE(watcher.SubclassWindow(b));
    EXPECT_EQ(watcher.UnsubclassWindow(), b);
    EXPECT_EQ(GetWindowLongPtrA(b, GWLP_WNDPROC), button_proc);
    EXPECT_EQ(watcher.m_hWnd, nullptr);

    ASSERT_TRUE(watcher.SubclassWindow(b));
    HitWatcher front;
    ASSERT_TRUE(front.SubclassWindow(b));
    // `front` now stands in front of `watcher`, so `watcher` cannot put the button's procedure
    // back without cutting `front` off; it returns null and stays attached.
    EXPECT_EQ(watcher.UnsubclassWindow(), nullptr);
    EXPECT_EQ(watcher.m_hWnd, b);
    // Unwinding newest first works: `front` restores `watcher`'s procedure, then `watcher`
    // restores the button's.
    EXPECT_EQ(front.UnsubclassWindow(), b);
    EXPECT_EQ(watcher.UnsubclassWindow(), b);
    EXPECT_EQ(GetWindowLongPtrA(b, GWLP_WNDPROC), button_proc);
    DestroyWindow(b);
    // Both objects were detached before the window went, so neither map saw WM_NCDESTROY or a
    // final message.
    EXPECT_TRUE(watcher.events.empty());
}

// `second` was attached last, so it stands in front of `first`; both pass the hit test on, so each
// counts it once.
TEST_F(AtlWindowTest, TwoObjectsOnOneWindowSeeItsMessagesNewestFirstAndBothGetTheirFinalMessage) {
    HWND b = button();
    HitWatcher first, second;
    ASSERT_TRUE(first.SubclassWindow(b));
    ASSERT_TRUE(second.SubclassWindow(b));
    SendMessageA(b, WM_NCHITTEST, 0, MAKELPARAM(120, 120));
    EXPECT_EQ(first.hits, 1);
    EXPECT_EQ(second.hits, 1);
    DestroyWindow(b);
    EXPECT_EQ(first.events, (std::vector<std::string>{"WM_NCDESTROY", "final"}));
    EXPECT_EQ(second.events, (std::vector<std::string>{"WM_NCDESTROY", "final"}));
    EXPECT_EQ(first.m_hWnd, nullptr);
    EXPECT_EQ(second.m_hWnd, nullptr);
}

// A procedure put in front of a window object's by other code.
WNDPROC g_behind_front = nullptr;
// Counts the messages front_proc sees; the test resets it after the object is deleted.
int g_front_calls = 0;
// Counts each message, then hands it unchanged to whatever procedure it replaced, here the
// watcher's slot.
LRESULT CALLBACK front_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    ++g_front_calls;
    return CallWindowProcA(g_behind_front, hwnd, msg, wparam, lparam);
}

TEST_F(AtlWindowTest, AnObjectDestroyedWhileSubclassingLetsGoOfTheWindowFirst) {
    HWND b = button();
    const LONG_PTR button_proc = GetWindowLongPtrA(b, GWLP_WNDPROC);
    {
        HitWatcher watcher;
        ASSERT_TRUE(watcher.SubclassWindow(b));
    }
    // The destructor ran while the object was still attached; with nothing in front it unhooked
    // itself, restoring the button's procedure and freeing its slot.
    EXPECT_EQ(GetWindowLongPtrA(b, GWLP_WNDPROC), button_proc);
    EXPECT_EQ(ATL::AtlWindowSlotsInUse(), slots_before_);

    // With another procedure in front, the object's slot passes messages straight on.
    auto* watcher = new HitWatcher;
    ASSERT_TRUE(watcher->SubclassWindow(b));
    // front_proc is installed over the watcher's procedure, so the watcher's slot is no longer the
    // window's current procedure.
    g_behind_front = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(front_proc)));
    // The deletion cannot unhook with front_proc in front, so the slot stays on the window and
    // forwards messages past the missing object to the button.
    delete watcher;
    // Reset after the delete, so only messages sent to the objectless window are counted.
    g_front_calls = 0;
    SendMessageA(b, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("After"));
    EXPECT_EQ(text_of(b), "After");
    EXPECT_NE(SendMessageA(b, WM_NCHITTEST, 0, MAKELPARAM(120, 120)), 0);
    EXPECT_EQ(g_front_calls, 3);  // WM_SETTEXT, WM_GETTEXT, WM_NCHITTEST
    EXPECT_EQ(ATL::AtlWindowSlotsInUse(), slots_before_ + 1) << "the forwarding slot lives with the window";
    DestroyWindow(b);
    // Destroying the window releases the forwarding slot it kept.
    EXPECT_EQ(ATL::AtlWindowSlotsInUse(), slots_before_);
}

// ---------------------------------------------------------------------------------------
// Message maps

constexpr UINT kBaseOnly = WM_USER + 10;
// Handled by both Panel's own map and the chained PaintWindow map; Panel's handler wins.
constexpr UINT kBoth = WM_USER + 11;
// Panel's default section looks at it and leaves it unhandled, so the chained map answers;
// alternate map 1 handles it itself.
constexpr UINT kPassOn = WM_USER + 12;
// Appears only in Panel's alternate map 1.
constexpr UINT kAltOnly = WM_USER + 13;
// No section of any map handles it.
constexpr UINT kNobody = WM_USER + 14;

// A window class of its own with a map, like a flicker-free base that others chain to.
class PaintWindow : public CWindowImpl<PaintWindow> {
public:
    // The registered class name that the created-window test checks and later unregisters.
    DECLARE_WND_CLASS("QvAtlPaintWindow")
    BEGIN_MSG_MAP(PaintWindow)
    MESSAGE_HANDLER(kBaseOnly, OnBase)
    MESSAGE_HANDLER(kBoth, OnBase)
    MESSAGE_HANDLER(kPassOn, OnBase)
    END_MSG_MAP()

    LRESULT OnBase(UINT msg, WPARAM, LPARAM, BOOL&) {
        // `heard` records the order in which handlers ran, and the result encodes the message's
        // offset, e.g. kBaseOnly (WM_USER + 10) logs "base 10" and returns 110.
        heard.push_back("base " + std::to_string(msg - WM_USER));
        return 100 + (msg - WM_USER);
    }
    std::vector<std::string> heard;
};

// Panel's default section tries its own handlers first, then chains to PaintWindow; its alternate
// section 1 has no chain, so anything outside its two entries goes unhandled.
class Panel : public PaintWindow {
public:
    BEGIN_MSG_MAP(Panel)
    MESSAGE_HANDLER(kBoth, OnOwn)
    MESSAGE_HANDLER(kPassOn, OnLook)
    CHAIN_MSG_MAP(PaintWindow)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(kAltOnly, OnOwn)
    MESSAGE_HANDLER(kPassOn, OnOwn)
    END_MSG_MAP()

    LRESULT OnOwn(UINT msg, WPARAM, LPARAM, BOOL&) {
        heard.push_back("panel " + std::to_string(msg - WM_USER));
        // Returns 200 plus the offset, e.g. kBoth gives 211, which tells Panel's answer apart from
        // the base's 111.
        return 200 + (msg - WM_USER);
    }
    LRESULT OnLook(UINT msg, WPARAM, LPARAM, BOOL& handled) {
        heard.push_back("look " + std::to_string(msg - WM_USER));
        // Marking the message unhandled lets the map continue to the chained PaintWindow map,
        // which then answers.
        handled = FALSE;
        return 0;
    }
};

TEST_F(AtlWindowTest, UnhandledMessagesReachTheChainedMapAndAlternateMapsOnlyTheirSection) {
    struct Case {
        DWORD map;
        UINT msg;
        BOOL handled;
        LRESULT result;
        std::vector<std::string> heard;
    } cases[] = {
        {0, kBaseOnly, TRUE, 110, {"base 10"}},
        {0, kBoth, TRUE, 211, {"panel 11"}},
        {0, kPassOn, TRUE, 112, {"look 12", "base 12"}},
        {0, kAltOnly, FALSE, 0, {}},
        {0, kNobody, FALSE, 0, {}},
        {1, kAltOnly, TRUE, 213, {"panel 13"}},
        {1, kPassOn, TRUE, 212, {"panel 12"}},
        {1, kBaseOnly, FALSE, 0, {}},
        {1, kBoth, FALSE, 0, {}},
        {2, kBaseOnly, FALSE, 0, {}},
    };
    // Each case gets a fresh Panel, so `heard` holds only the handlers of that one message.
    for (const Case& c : cases) {
        Panel panel;
        LRESULT result = 0;
        // Calls the map directly with a null window; `c.map` picks the section. For example, map 0
        // with kPassOn runs OnLook ("look 12"), is left unhandled, chains to OnBase ("base 12")
        // and yields 112, while map 2 matches no section at all.
        EXPECT_EQ(panel.ProcessWindowMessage(nullptr, c.msg, 0, 0, result, c.map), c.handled)
            << "map " << c.map << " message " << c.msg - WM_USER;
        // The result is compared only for handled cases.
        if (c.handled) {
            EXPECT_EQ(result, c.result) << "map " << c.map << " message " << c.msg - WM_USER;
        }
        EXPECT_EQ(panel.heard, c.heard) << "map " << c.map << " message " << c.msg - WM_USER;
    }

    // A created window routes through the same map, then its class's default procedure.
    Panel panel;
    HWND h = panel.Create(parent_, RECT{0, 0, 50, 40});
    ASSERT_NE(h, nullptr);
    // The style comes from the window traits Panel inherits through PaintWindow's CWindowImpl.
    EXPECT_EQ(panel.GetStyle() & (WS_CHILD | WS_VISIBLE), static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    char name[64] = {};
    GetClassNameA(h, name, sizeof name);
    // Panel inherits DECLARE_WND_CLASS from PaintWindow, so the window is created with that class
    // name.
    EXPECT_STREQ(name, "QvAtlPaintWindow");
    EXPECT_EQ(SendMessageA(h, kBaseOnly, 0, 0), 110);
    // The default section has no kAltOnly entry, so the class's default procedure answers it with
    // 0.
    EXPECT_EQ(SendMessageA(h, kAltOnly, 0, 0), 0);
    SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("panel"));
    EXPECT_EQ(text_of(h), "panel");
    EXPECT_TRUE(panel.DestroyWindow());
    EXPECT_EQ(panel.m_hWnd, nullptr);
    // Unregisters the class, so it does not stay registered after this test.
    UnregisterClassA("QvAtlPaintWindow", _AtlBaseModule.GetModuleInstance());
}

// Destroys its own window from a handler and deletes itself with the final message.
class ClosingPanel : public CWindowImpl<ClosingPanel> {
public:
    BEGIN_MSG_MAP(ClosingPanel)
    MESSAGE_HANDLER(WM_CLOSE, OnClose)
    END_MSG_MAP()

    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&) {
        // DestroyWindow sends WM_NCDESTROY while OnClose is still running; the object must keep
        // m_hWnd until this outermost handler returns.
        DestroyWindow();
        log->push_back(m_hWnd ? "handle kept while the handler runs" : "handle gone too early");
        return 5;
    }
    void OnFinalMessage(HWND) override {
        log->push_back("final");
        // This is the object's last action, and it comes after the window has gone.
        delete this;
    }
    // Points into the test's vector, which outlives the object.
    std::vector<std::string>* log = nullptr;
};

TEST_F(AtlWindowTest, TheFinalMessageWaitsForTheOutermostHandlerAndMayDeleteTheObject) {
    std::vector<std::string> log;
    auto* panel = new ClosingPanel;
    panel->log = &log;
    HWND h = panel->Create(parent_);
    ASSERT_NE(h, nullptr);
    // The handler's 5 reaches the sender even though the object was deleted before SendMessageA
    // returned.
    EXPECT_EQ(SendMessageA(h, WM_CLOSE, 0, 0), 5);
    EXPECT_EQ(log, (std::vector<std::string>{"handle kept while the handler runs", "final"}));
    EXPECT_FALSE(IsWindow(h));
}

// Deletes itself from a handler while its window stays, as a control does when the page that
// owns it goes in answer to the control's own message.
class SelfDeleting : public CWindowImpl<SelfDeleting> {
public:
    BEGIN_MSG_MAP(SelfDeleting)
    MESSAGE_HANDLER(WM_USER, OnDelete)
    MESSAGE_HANDLER(WM_USER + 1, OnDeleteUnhandled)
    MESSAGE_HANDLER(WM_USER + 2, OnNested)
    END_MSG_MAP()

    LRESULT OnDelete(UINT, WPARAM, LPARAM, BOOL&) {
        // The object is gone when the window reads the returned 7, so the window must not touch
        // the object again.
        delete this;
        return 7;
    }
    LRESULT OnDeleteUnhandled(UINT, WPARAM, LPARAM, BOOL& handled) {
        delete this;
        // Left unhandled after the delete, the message goes on to the window's default procedure,
        // which answers 0.
        handled = FALSE;
        return 0;
    }
    LRESULT OnNested(UINT, WPARAM, LPARAM, BOOL&) {
        // The handle is copied first, because the nested WM_USER deletes the object; the answer is
        // 7 from OnDelete plus 2, giving 9.
        HWND hwnd = m_hWnd;
        return ::SendMessageA(hwnd, WM_USER, 0, 0) + 2;  // deleted within
    }
};

// The procedure behind a subclassing object that deletes the object for one message.
SelfDeleting* g_doomed = nullptr;
// The procedure deleting_proc replaced, the button's own.
WNDPROC g_behind_doomed = nullptr;
LRESULT CALLBACK deleting_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_USER + 3) {
        // std::exchange nulls g_doomed before the delete, so the test can tell that the deletion
        // happened.
        delete std::exchange(g_doomed, nullptr);
        return 11;
    }
    return CallWindowProcA(g_behind_doomed, hwnd, msg, wparam, lparam);
}

TEST_F(AtlWindowTest, AnObjectDeletedByItsOwnHandlerIsNotTouchedAgainAndItsWindowGoesOn) {
    struct Case {
        UINT message;
        LRESULT answer;  // the handler's, or the window's own procedure's for an unhandled one
    } cases[] = {{WM_USER, 7}, {WM_USER + 1, 0}, {WM_USER + 2, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message - WM_USER);
        auto* object = new SelfDeleting;
        HWND h = object->Create(parent_);
        ASSERT_NE(h, nullptr);
        // The expected answers are 7, 0 and 9, one per message.
        EXPECT_EQ(SendMessageA(h, c.message, 0, 0), c.answer);
        ASSERT_TRUE(IsWindow(h));
        SendMessageA(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("still here"));
        EXPECT_EQ(text_of(h), "still here");
        DestroyWindow(h);
        // The window's slot is released with the window, back to the count at the start.
        EXPECT_EQ(ATL::AtlWindowSlotsInUse(), slots_before_);
    }
    // Deleted by the procedure behind it, for a message its map leaves to that procedure.
    HWND b = button();
    // deleting_proc goes in first, so the SubclassWindow call that follows places the object in
    // front of it.
    g_behind_doomed = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(deleting_proc)));
    g_doomed = new SelfDeleting;
    ASSERT_TRUE(g_doomed->SubclassWindow(b));
    // WM_USER + 3 is not in the map, so the object passes it back to deleting_proc, which deletes
    // the object mid-call and answers 11.
    EXPECT_EQ(SendMessageA(b, WM_USER + 3, 0, 0), 11);
    EXPECT_EQ(g_doomed, nullptr);
    // The deleted object was still front-most, so it could unhook, leaving deleting_proc as the
    // window's procedure.
    EXPECT_EQ(GetWindowLongPtrA(b, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(deleting_proc));
    DestroyWindow(b);
    EXPECT_EQ(ATL::AtlWindowSlotsInUse(), slots_before_);
}

TEST_F(AtlWindowTest, AttachingFailsCleanlyWhenEveryProcedureSlotIsTaken) {
    HWND b = button();
    const LONG_PTR button_proc = GetWindowLongPtrA(b, GWLP_WNDPROC);
    std::vector<WNDPROC> taken;
    int dummy = 0;
    auto route = [](void*, HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    while (WNDPROC slot = ATL::AtlTakeWindowSlot(&dummy, route)) taken.push_back(slot);
    // The loop takes every free slot: the total minus the slots already in use when the test
    // began.
    EXPECT_EQ(taken.size(), ATL::kAtlWindowSlots - slots_before_);

    HitWatcher watcher;
    EXPECT_FALSE(watcher.SubclassWindow(b));
    // The failed attach changed nothing; the button keeps its own procedure.
    EXPECT_EQ(GetWindowLongPtrA(b, GWLP_WNDPROC), button_proc);
    Panel panel;
    // Creating a window needs a slot too, so Create returns null.
    EXPECT_EQ(panel.Create(parent_), nullptr);

    for (WNDPROC slot : taken) ATL::AtlFreeWindowSlot(slot);
    // Once the slots are freed, attaching succeeds again.
    EXPECT_TRUE(watcher.SubclassWindow(b));
    DestroyWindow(b);
    UnregisterClassA("QvAtlPaintWindow", _AtlBaseModule.GetModuleInstance());
}

}  // namespace
