/*
 * Paints windows through the window layer and GDI, then checks the results. Whole pictures are
 * compared against reference PNGs. Other tests count pixels, update rectangles and paint calls for
 * invalidation, sibling and child clipping, erasing, WM_PRINT, kept DCs and what reaches the
 * display. Windows come from the UserTest helpers top, child and make, with Handler lambdas
 * answering WM_PAINT. plat::user::pump_until_idle delivers pending paints, and render_window
 * returns an Image of 0xRRGGBB pixels. Each brush and pen created in a handler is deleted in it,
 * so the fixture's object count holds.
 */
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "display/display.h"
#include "gdi_fixture.h"
#include "../../support/reference_picture.h"
#include "test_paths.h"

namespace {

using namespace gditest;
using usertest::Handler;

// Adds nothing to GdiTest; it only names the fixture.
class PaintTest : public GdiTest {};

// Compares against the file of that name in the GDI reference directory.
void expect_matches_reference(const plat::gdi::Image& got, const char* name) {
    testsupport::expect_matches_reference(got, kGdiReferenceDir, name);
}

TEST_F(PaintTest, AWindowWithARectangleALineAndTextRendersAsItsReference) {
    // Answers only WM_PAINT; other messages return std::nullopt, unanswered.
    Handler paint = [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT all;
        GetClientRect(h, &all);
        FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
        RECT box{20, 20, 140, 80};
        HBRUSH blue = CreateSolidBrush(RGB(40, 80, 200));
        FillRect(dc, &box, blue);
        // Never selected, so the brush can be deleted right after the fill.
        DeleteObject(blue);
        HPEN red = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
        HGDIOBJ old_pen = SelectObject(dc, red);
        MoveToEx(dc, 10, 150, nullptr);
        LineTo(dc, 290, 120);
        // The old pen is selected back before red is deleted, since a selected object cannot be
        // deleted.
        SelectObject(dc, old_pen);
        DeleteObject(red);
        HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        // TRANSPARENT keeps the text from painting a background box over the button face.
        SetBkMode(dc, TRANSPARENT);
        TextOutA(dc, 160, 40, "Axis 1", 6);
        SelectObject(dc, old_font);
        EndPaint(h, &ps);
        return 0;
    };
    HWND w = top({0, 0, 300, 200}, paint);
    plat::gdi::Image image = plat::gdi::render_window(w);
    EXPECT_EQ(image.width, 300);
    EXPECT_EQ(image.height, 200);
    expect_matches_reference(image, "axis1.png");
    plat::display::ShownWindow shown;  // the screen was handed the painted pixels
    ASSERT_TRUE(plat::display::headless().find(reinterpret_cast<plat::display::WindowId>(w), &shown));
    // At least one present shows that the painted pixels reached the screen.
    EXPECT_GT(shown.presents, 0u);
    DestroyWindow(w);
}

TEST_F(PaintTest, AWindowSizedByTheWindowManagerPaintsAndPresentsItsNewSize) {
    int paints = 0;
    HWND w = top({0, 0, 100, 80}, [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        ++paints;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    });
    // Lets the first paint finish so the count below only sees the paints caused by the resize.
    plat::user::pump_until_idle();
    auto id = reinterpret_cast<plat::display::WindowId>(w);
    plat::display::ShownWindow before, after;
    ASSERT_TRUE(plat::display::headless().find(id, &before));
    paints = 0;
    // The display reports a new placement of 200 by 160 at (5, 5), as a window manager would.
    plat::display::deliver(plat::display::window_event(plat::display::InputKind::Place, id, {5, 5, 205, 165}));
    plat::user::pump_until_idle();
    EXPECT_GT(paints, 0);
    ASSERT_TRUE(plat::display::headless().find(id, &after));
    EXPECT_GT(after.presents, before.presents);
    EXPECT_EQ(after.where, (plat::display::Rect{5, 5, 205, 165}));
    plat::gdi::Image image = plat::gdi::render_window(w);
    // The rendered picture takes the new size, not the 100 by 80 the window was made with.
    EXPECT_EQ(image.width, 200);
    EXPECT_EQ(image.height, 160);
    DestroyWindow(w);
}

TEST_F(PaintTest, FramesCaptionsEdgesAndFrameControlsRenderAsTheirReference) {
    Handler paint = [](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT all;
        GetClientRect(h, &all);
        FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
        RECT button{10, 10, 90, 35};
        DrawFrameControl(dc, &button, DFC_BUTTON, DFCS_BUTTONPUSH);
        HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        // Without DT_NOPREFIX the ampersand marks the A to be underlined and is not drawn.
        DrawTextA(dc, "&Apply", -1, &button, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        RECT check{10, 45, 23, 58};
        DrawFrameControl(dc, &check, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED);
        TextOutA(dc, 28, 45, "Enabled", 7);
        SelectObject(dc, old_font);
        Ellipse(dc, 100, 10, 140, 40);
        EndPaint(h, &ps);
        return 0;
    };
    HWND w = make(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME, nullptr, {0, 0, 220, 140}, paint);
    SetWindowTextA(w, "Servo Tune");
    // A child with a vertical scroll bar and a client edge and no handler, so the frame and scroll
    // bar come from default drawing.
    make(WS_CHILD | WS_VISIBLE | WS_VSCROLL, w, {150, 10, 200, 70}, nullptr, WS_EX_CLIENTEDGE);
    expect_matches_reference(plat::gdi::render_window(w), "framed.png");
    DestroyWindow(w);
}

TEST_F(PaintTest, TextMeasuresAndAlignsInTheDialogFont) {
    Canvas c(200, 40);
    SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE one, two;
    EXPECT_TRUE(GetTextExtentPoint32A(c.dc, "Axis", 4, &one));
    EXPECT_TRUE(GetTextExtentPoint32A(c.dc, "Axis Axis", 9, &two));
    EXPECT_GT(one.cx, 10);
    // Two words plus a space are wider than twice one word.
    EXPECT_GT(two.cx, 2 * one.cx);
    TEXTMETRICA tm;
    EXPECT_TRUE(GetTextMetricsA(c.dc, &tm));
    EXPECT_EQ(tm.tmHeight, one.cy);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    RECT calc{0, 0, 60, 0};
    // DT_CALCRECT measures without drawing and returns the text height for 60 pixels of width.
    int h = DrawTextA(c.dc, "Axis Axis Axis", -1, &calc, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_EQ(h, 2 * tm.tmHeight);  // two words fit a line of 60 pixels, the third wraps
    EXPECT_LE(calc.right, 60);
    // Right-aligned text ends at the rectangle's right edge.
    RECT line{0, 0, 200, 20};
    DrawTextA(c.dc, "Axis 1", -1, &line, DT_SINGLELINE | DT_RIGHT | DT_NOPREFIX);
    int rightmost = -1;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            if (c.at(x, y) != kWhite) rightmost = std::max(rightmost, x);
    // The last inked column is within 10 pixels of the right edge.
    EXPECT_GE(rightmost, 190);
    EXPECT_LT(rightmost, 200);
    // SYSTEM_FONT is a DC's default font, so the canvas is left with it.
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
}

TEST_F(PaintTest, InvalidatingPartOfAChildPaintsOnlyThatBox) {
    // Captured by reference, so changing it after the first render makes the repainted pixels
    // stand out.
    COLORREF colour = kRed;
    Handler paint = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT all;
        GetClientRect(h, &all);
        HBRUSH b = CreateSolidBrush(colour);
        FillRect(dc, &all, b);  // the whole client, clipped to what was invalid
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    };
    HWND p = top({0, 0, 200, 200}, paint);
    // The child sits at (50, 50) in the parent, 100 pixels square.
    HWND c = child(p, {50, 50, 150, 150}, 1, paint);
    plat::gdi::render_window(p);
    colour = kBlue;
    RECT box{10, 10, 20, 25};
    // Child coordinates (10,10)-(20,25) are parent pixels (60,60)-(70,75).
    InvalidateRect(c, &box, TRUE);
    RECT update;
    EXPECT_TRUE(GetUpdateRect(c, &update, FALSE));
    EXPECT_EQ(update.bottom, 25);
    plat::user::pump_until_idle();
    // Pumping painted the child, so nothing is invalid any more.
    EXPECT_FALSE(GetUpdateRect(c, &update, FALSE));
    plat::gdi::Image img = plat::gdi::render_window(p);
    int blue = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            bool in_box = x >= 60 && x < 70 && y >= 60 && y < 75;
            std::uint32_t px = img.at(x, y);
            if (px == 0x0000FF) ++blue;
            EXPECT_EQ(px == 0x0000FF, in_box) << x << "," << y;
        }
    // Exactly the 10 by 15 invalid box, 150 pixels, turned blue.
    EXPECT_EQ(blue, 10 * 15);
    DestroyWindow(p);
}

// A parent invalidated whole (a frame enabled again after a modal window) over a child
// holding a grandchild (a page holding a numeric field's edit): the parent's paint covers
// whatever it does not clip, so whatever it covers paints again, the grandchild of a child
// that clips its own children too; a parent that clips its children leaves them be.
TEST_F(PaintTest, WhatAParentsPaintCoversPaintsAgainDownToTheGrandchildren) {
    struct Case {
        bool parentClips, childClips;
    };
    // All four combinations of parent and child clipping.
    for (const Case c : {Case{false, true}, Case{false, false}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "parent clips " << c.parentClips << ", child clips " << c.childClips);
        int childPaints = 0, grandchildPaints = 0;
        // count may be null for a window whose paints are not counted.
        const auto filler = [](COLORREF colour, int* count) -> Handler {
            return [colour, count](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (m != WM_PAINT) return std::nullopt;
                if (count) ++*count;
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(h, &ps);
                RECT all;
                GetClientRect(h, &all);
                HBRUSH b = CreateSolidBrush(colour);
                FillRect(dc, &all, b);
                DeleteObject(b);
                EndPaint(h, &ps);
                return 0;
            };
        };
        // Red parent 100 square; black child at (10, 10); blue grandchild at (20, 20) in the
        // child, that is (30, 30) to (70, 70) in the parent. The probes at (5, 5), (15, 15) and
        // (50, 50) each hit one layer.
        HWND p = make(WS_POPUP | WS_VISIBLE | (c.parentClips ? WS_CLIPCHILDREN : 0), nullptr, {0, 0, 100, 100},
                      filler(kRed, nullptr));
        HWND mid = make(WS_CHILD | WS_VISIBLE | (c.childClips ? WS_CLIPCHILDREN : 0), p, {10, 10, 90, 90},
                        filler(kBlack, &childPaints), 0, 1);
        make(WS_CHILD | WS_VISIBLE, mid, {20, 20, 60, 60}, filler(kBlue, &grandchildPaints), 0, 2);
        plat::gdi::render_window(p);
        // The first render did the initial paints, so the counts restart here.
        childPaints = grandchildPaints = 0;
        InvalidateRect(p, nullptr, TRUE);
        plat::user::pump_until_idle();
        const plat::gdi::Image img = plat::gdi::render_window(p);
        EXPECT_EQ(img.at(50, 50), 0x0000FFu) << "the grandchild shows";
        EXPECT_EQ(img.at(15, 15), 0x000000u) << "the child shows";
        EXPECT_EQ(img.at(5, 5), 0xFF0000u) << "the parent shows";
        // A clipping parent leaves its children valid. A parent that does not clip covers them, so
        // each paints once more, whether or not the child clips its own children.
        EXPECT_EQ(childPaints, c.parentClips ? 0 : 1);
        EXPECT_EQ(grandchildPaints, c.parentClips ? 0 : 1);
        DestroyWindow(p);
    }
}

TEST_F(PaintTest, PaintComesWhenTheQueueIsOtherwiseEmpty) {
    HWND w = top({0, 0, 50, 50});
    plat::user::pump_until_idle();
    // Invalidating posts nothing, and WM_PAINT only comes when no other message waits. So the
    // WM_USER posted after it is taken first.
    InvalidateRect(w, nullptr, FALSE);
    PostMessageA(w, WM_USER, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(m.hwnd, w);
    DispatchMessageA(&m);  // the default procedure validates
    // The dispatched paint validated the window, so no second WM_PAINT is generated.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

TEST_F(PaintTest, AnEraseAnsweredOneLeavesTheOldPixels) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = usertest::test_proc;
    // The default erase fills with this class brush, which comes out white here.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "QvTestWhite";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    for (bool answered : {true, false}) {
        Handler erase = [answered](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            // A nonzero answer to WM_ERASEBKGND reports the background as erased, so the class
            // brush is not applied and the black stays.
            if (m == WM_ERASEBKGND && answered) return 1;
            return std::nullopt;
        };
        HWND w = make(WS_POPUP | WS_VISIBLE, nullptr, {0, 0, 40, 40}, erase, 0, 0, "QvTestWhite");
        plat::gdi::render_window(w);
        HDC dc = GetDC(w);
        RECT r{0, 0, 40, 40};
        // Drawn through GetDC outside any paint, leaving black for the erase to cover or keep.
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(w, dc);
        InvalidateRect(w, nullptr, TRUE);
        plat::user::pump_until_idle();
        EXPECT_EQ(plat::gdi::render_window(w).at(20, 20), answered ? 0x000000u : 0xFFFFFFu) << answered;
        DestroyWindow(w);
    }
    // The class is unregistered only after both windows are destroyed.
    EXPECT_TRUE(UnregisterClassA("QvTestWhite", nullptr));
}

TEST_F(PaintTest, PrintWithTheClientFlagFillsTheCallersMemoryDc) {
    // Draws straight into the DC passed in wParam, not one from BeginPaint.
    Handler printer = [](HWND, UINT m, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PRINTCLIENT) return std::nullopt;
        RECT r{2, 2, 6, 6};
        HBRUSH red = CreateSolidBrush(kRed);
        FillRect(reinterpret_cast<HDC>(wparam), &r, red);
        DeleteObject(red);
        return 0;
    };
    // Made without WS_VISIBLE, so the picture comes only from WM_PRINT.
    HWND w = top({0, 0, 20, 20}, printer, WS_POPUP);
    Canvas c(10, 10);
    // PRF_CLIENT makes WM_PRINT ask the window for WM_PRINTCLIENT with the caller's DC.
    SendMessageA(w, WM_PRINT, reinterpret_cast<WPARAM>(c.dc), PRF_CLIENT);
    EXPECT_EQ(c.at(2, 2), kRed);
    EXPECT_EQ(c.at(5, 5), kRed);
    // The fill spans x and y 2 to 5, so (6, 6) stays white.
    EXPECT_EQ(c.at(6, 6), kWhite);
    DestroyWindow(w);
}

TEST_F(PaintTest, SiblingsAndChildrenAreClippedOut) {
    HWND p = make(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, nullptr, {0, 0, 100, 100});
    // a is made before b, and each clips its siblings.
    HWND a = child(p, {10, 10, 50, 50}, 1, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    HWND b = child(p, {30, 30, 70, 70}, 2, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    plat::gdi::render_window(p);
    HDC pdc = GetDC(p);
    RECT all{0, 0, 100, 100};
    // The parent clips its children, so only its own pixels outside a and b turn black.
    FillRect(pdc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(p, pdc);
    HDC bdc = GetDC(b);  // b lies under a: a's corner is not b's to paint
    RECT ball{0, 0, 40, 40};
    // b's client (0,0)-(40,40) is parent (30,30)-(70,70). The part under a, (30,30)-(50,50), is
    // clipped out.
    FillRect(bdc, &ball, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    ReleaseDC(b, bdc);
    HDC screen = GetDC(p);
    EXPECT_EQ(GetPixel(screen, 5, 5), kBlack);
    ReleaseDC(p, screen);
    plat::gdi::Image img = plat::gdi::render_window(p);
    EXPECT_EQ(img.at(60, 60), 0xFFFFFFu);  // b alone
    EXPECT_NE(img.at(35, 35), 0xFFFFFFu);  // a is above b there
    EXPECT_EQ(img.at(5, 5), 0x000000u);    // the parent's own pixels
    DestroyWindow(p);
    (void)a;
}

// A device context kept while the windows change draws where its window stands after each
// change: a sibling above it hides, shows, moves, is restacked and goes; the window moves
// and stops clipping its siblings.
TEST_F(PaintTest, AKeptDcDrawsWhereItsWindowStandsAfterEachChangeOfTheLayout) {
    HWND p = make(WS_POPUP | WS_VISIBLE, nullptr, {0, 0, 100, 100});
    HWND a = child(p, {10, 10, 50, 50}, 1, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    HWND b = child(p, {30, 30, 70, 70}, 2, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    plat::gdi::render_window(p);
    // Kept across every step, so each fill goes through the same DC as the layout changes.
    HDC bdc = GetDC(b);
    // Never resizes; the caller's flags choose between SWP_NOMOVE and SWP_NOZORDER.
    auto place = [](HWND w, HWND after, int x, int y, UINT flags) {
        SetWindowPos(w, after, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | flags);
    };
    auto clip_siblings = [](HWND w, bool on) {
        LONG_PTR style = GetWindowLongPtrA(w, GWL_STYLE);
        SetWindowLongPtrA(w, GWL_STYLE, on ? style | WS_CLIPSIBLINGS : style & ~LONG_PTR{WS_CLIPSIBLINGS});
    };
    // change names the step in failure messages. make applies the change. inked and not_inked are
    // points that must or must not show this step's ink.
    struct Step {
        const char* change;
        std::function<void()> make;
        std::vector<POINT> inked, not_inked;  // in the parent's client area
    };
    const Step steps[] = {
        {"as made", [] {}, {{60, 60}}, {{35, 35}, {20, 20}}},
        {"a hidden", [&] { ShowWindow(a, SW_HIDE); }, {{35, 35}, {60, 60}}, {{20, 20}}},
        {"a shown", [&] { ShowWindow(a, SW_SHOWNA); }, {{60, 60}}, {{35, 35}}},
        {"b on top", [&] { place(b, HWND_TOP, 0, 0, SWP_NOMOVE); }, {{35, 35}}, {}},
        {"a on top", [&] { place(a, HWND_TOP, 0, 0, SWP_NOMOVE); }, {}, {{35, 35}}},
        {"a moved off", [&] { place(a, nullptr, 50, 50, SWP_NOZORDER); }, {{35, 35}}, {{60, 60}}},
        {"b moved", [&] { place(b, nullptr, 0, 0, SWP_NOZORDER); }, {{5, 5}, {35, 35}}, {{45, 45}}},
        {"a moved back", [&] { place(a, nullptr, 10, 10, SWP_NOZORDER); }, {{5, 5}}, {{35, 35}}},
        {"b clips no sibling", [&] { clip_siblings(b, false); }, {{35, 35}}, {}},
        {"b clips siblings", [&] { clip_siblings(b, true); }, {}, {{35, 35}}},
        {"a destroyed", [&] { DestroyWindow(a); }, {{5, 5}, {35, 35}}, {}},
    };
    // The shade rises each step, so ink left from an earlier step cannot pass a later check.
    BYTE shade = 0;
    for (const Step& step : steps) {
        step.make();
        const COLORREF ink = RGB(200, ++shade, 40);
        HBRUSH brush = CreateSolidBrush(ink);
        RECT all{0, 0, 40, 40};
        FillRect(bdc, &all, brush);
        DeleteObject(brush);
        // p does not clip its children, so its DC can read pixels inside a and b.
        HDC pdc = GetDC(p);
        for (POINT pt : step.inked)
            EXPECT_EQ(GetPixel(pdc, pt.x, pt.y), ink) << step.change << " at " << pt.x << "," << pt.y;
        for (POINT pt : step.not_inked)
            EXPECT_NE(GetPixel(pdc, pt.x, pt.y), ink) << step.change << " at " << pt.x << "," << pt.y;
        ReleaseDC(p, pdc);
    }
    ReleaseDC(b, bdc);
    DestroyWindow(p);
}

}  // namespace

namespace {

// A screen that keeps the last picture presented of each window.
struct PresentingScreen : plat::display::HeadlessScreen {
    // The last picture presented for each window, keyed by window id.
    std::map<plat::display::WindowId, plat::gdi::Image> last;
    void present(plat::display::WindowId window, const plat::display::Rect& where,
                 const plat::display::Picture& picture) override {
        // The base present still runs, so its own bookkeeping stays as for the plain screen.
        HeadlessScreen::present(window, where, picture);
        plat::gdi::Image& image = last[window];
        image.width = picture.width;
        image.height = picture.height;
        image.px.clear();
        // Copied row by row because rows lie stride apart; only width pixels of each row are kept.
        for (int y = 0; y < picture.height; ++y)
            image.px.insert(image.px.end(), picture.pixels + static_cast<std::size_t>(y) * picture.stride,
                            picture.pixels + static_cast<std::size_t>(y) * picture.stride + picture.width);
    }
};

TEST_F(PaintTest, TheCaptionOnTheScreenFollowsTheWindowsTextAndActivation) {
    // The display takes ownership of the screen. The raw pointer is kept to read last, and
    // use_screen(nullptr) at the end drops it.
    auto screen = std::make_unique<PresentingScreen>();
    PresentingScreen* shown = screen.get();
    plat::display::use_screen(std::move(screen));
    HWND progress = top({0, 0, 300, 100}, nullptr, WS_POPUP | WS_VISIBLE | WS_CAPTION);
    SetWindowTextA(progress, "Acquiring Step Response Data ...");
    plat::user::pump_until_idle();
    auto id = reinterpret_cast<plat::display::WindowId>(progress);
    // A copy, since later presents overwrite the map entry.
    plat::gdi::Image before = shown->last[id];

    SetWindowTextA(progress, "Saving control loop gains ...");
    plat::user::pump_until_idle();
    plat::gdi::Image retitled = shown->last[id];
    EXPECT_NE(retitled, before);
    // The presented picture matches a fresh render, so the new title reached the screen.
    EXPECT_EQ(retitled, plat::gdi::render_window(progress)) << "the screen shows the caption as drawn now";

    // A new top-level window takes activation, deactivating progress.
    HWND other = top({400, 0, 500, 100});
    plat::user::pump_until_idle();
    EXPECT_NE(shown->last[id], retitled) << "an inactive caption has its own colours";
    EXPECT_EQ(shown->last[id], plat::gdi::render_window(progress));
    DestroyWindow(other);
    DestroyWindow(progress);
    plat::display::use_screen(nullptr);
}

// A window over a sibling, in a parent that clips its children, hides or goes (a progress
// window shown over a pane): the sibling beneath paints again where it was, the rest of
// the sibling stays valid.
TEST_F(PaintTest, WhereAChildHidesOrGoesTheSiblingBeneathPaintsAgain) {
    HWND p = make(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, nullptr, {0, 0, 200, 200});
    // The pane fills the parent, so the area over leaves belongs to it.
    HWND pane = child(p, {0, 0, 200, 200}, 1, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "hidden");
        // Placed at (40, 50) to (140, 90) and raised above the pane.
        HWND over = child(p, {40, 50, 140, 90}, 2, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
        SetWindowPos(over, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        plat::user::pump_until_idle();
        RECT update{};
        // After pumping, the pane has nothing left to paint.
        ASSERT_FALSE(GetUpdateRect(pane, &update, FALSE));
        if (destroy)
            DestroyWindow(over);
        else
            ShowWindow(over, SW_HIDE);
        // Exactly the area over covered is invalid in the pane. The pane sits at (0, 0), so pane
        // and parent coordinates agree.
        ASSERT_TRUE(GetUpdateRect(pane, &update, FALSE));
        EXPECT_EQ(update.left, 40);
        EXPECT_EQ(update.top, 50);
        EXPECT_EQ(update.right, 140);
        EXPECT_EQ(update.bottom, 90);
        // The hidden window is destroyed only after the check, and pumping clears the pending
        // paint before the next round.
        if (!destroy) DestroyWindow(over);
        plat::user::pump_until_idle();
    }
    DestroyWindow(p);
}

}  // namespace
