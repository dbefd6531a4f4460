// Flicker-free windows and the paint buffers of their thread: one bitmap per painting
// level shared by all windows of the thread, sized to the largest box any of them painted.
#include <functional>
#include <thread>
#include <utility>

#include "../support/reference_picture.h"
#include "window_fixture.h"
#include "test_paths.h"

namespace {

// The two square colours; pixel checks compare sampled pixels against these exact values.
constexpr COLORREF kQvPatternRed = RGB(200, 0, 0);
constexpr COLORREF kQvPatternBlue = RGB(0, 0, 200);

// Draws a square of client (20, 20) to (80, 80) in its colour over the background.
class QvPatternWnd : public CqvFlickerFreeWnd {
public:
    // WM_PRINT is handled here and every other message goes on to CqvFlickerFreeWnd, so OnPrint is
    // the window's only drawing and its calls can be counted.
    BEGIN_MSG_MAP(QvPatternWnd)
    MESSAGE_HANDLER(WM_PRINT, OnPrint)
    CHAIN_MSG_MAP(CqvFlickerFreeWnd)
    END_MSG_MAP()

    LRESULT OnPrint(UINT, WPARAM wparam, LPARAM lparam, BOOL&) {
        // The base is expected to ask for the client area only, with no other PRF flag.
        EXPECT_EQ(lparam, PRF_CLIENT);
        auto dc = reinterpret_cast<HDC>(wparam);
        HBRUSH brush = CreateSolidBrush(colour);
        RECT square{20, 20, 80, 80};
        FillRect(dc, &square, brush);
        DeleteObject(brush);
        ++prints;
        // std::exchange clears the hook before it runs, so a paint nested inside the hook does not
        // run it a second time.
        if (while_printing) std::exchange(while_printing, nullptr)();  // once
        return 0;
    }

    // Returns the new handle, or null if Create fails, which the tests assert against.
    HWND make(HWND parent, RECT r, DWORD style = 0) { return Create(parent, r, nullptr, style); }

    COLORREF colour = kQvPatternRed;
    int prints = 0;
    // Empty by default; tests set it to act while a print is still on the stack.
    std::function<void()> while_printing;  // runs in the next print only
};

// Null when the current thread has no buffer; the tests use that null to see that a buffer was
// never made or was freed.
CqvPaintBuffer* thread_buffer() { return CqvPaintBufferMap::Instance().FindForCurrentThread(); }

// The image stores 0xRRGGBB in a 32-bit value, and RGB repacks it as a COLORREF, so 0xC80000
// becomes RGB(200, 0, 0) and equals kQvPatternRed.
COLORREF pixel(const plat::gdi::Image& image, int x, int y) {
    std::uint32_t rgb = image.at(x, y);
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

using FlickerFreeTest = QvWindowTest;

// The narrow window is 300 by 200 and the wide one 500 by 100, so the shared bitmap takes the
// largest of each dimension: 500 by 200.
TEST_F(FlickerFreeTest, WindowsOfOneThreadShareOneBitmapAsLargeAsTheirLargestBoxes) {
    QvPatternWnd narrow, wide;
    ASSERT_NE(narrow.make(parent_, {0, 0, 300, 200}), nullptr);
    ASSERT_NE(wide.make(parent_, {0, 250, 500, 350}), nullptr);
    // The buffer is made lazily: creating windows alone makes none.
    EXPECT_EQ(thread_buffer(), nullptr) << "no buffer before the first paint";
    plat::gdi::Image image = plat::gdi::render_window(parent_);
    EXPECT_EQ(narrow.prints, 1);
    EXPECT_EQ(wide.prints, 1);
    EXPECT_EQ(pixel(image, 50, 50), kQvPatternRed);
    // (10, 10) lies outside the square, which starts at 20, so it shows the default background.
    EXPECT_EQ(pixel(image, 10, 10), GetSysColor(COLOR_BTNFACE));
    // The wide window starts at y 250, so (50, 300) is its client (50, 50), inside its square.
    EXPECT_EQ(pixel(image, 50, 300), kQvPatternRed);

    CqvPaintBuffer* buffer = thread_buffer();
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->LayerCount(), 1u);
    EXPECT_EQ(buffer->LayerAt(0).bitmap_size, (CqvPoint{500, 200}));
    // No paint is open once render_window returns.
    EXPECT_EQ(buffer->PaintingLevels(), 0u);

    // The wider window goes: the bitmap shrinks at once.
    ASSERT_TRUE(wide.DestroyWindow());
    // The same buffer object survives; only its bitmap is remade.
    ASSERT_EQ(thread_buffer(), buffer);
    EXPECT_EQ(buffer->LayerAt(0).bitmap_size, (CqvPoint{300, 200}));
    ASSERT_TRUE(narrow.DestroyWindow());
    EXPECT_EQ(thread_buffer(), nullptr) << "the last window takes the buffer with it";

    // A new buffer remembers nothing of the windows that went, so it is sized to this window
    // alone.
    QvPatternWnd again;
    again.make(parent_, {0, 0, 100, 60});
    plat::gdi::render_window(parent_);
    ASSERT_NE(thread_buffer(), nullptr);
    EXPECT_EQ(thread_buffer()->LayerAt(0).bitmap_size, (CqvPoint{100, 60}));
    again.DestroyWindow();
}

TEST_F(FlickerFreeTest, AGrownWindowOrAnotherColourDepthGetsANewBitmapAndTheOldOneIsDeleted) {
    QvPatternWnd w;
    w.make(parent_, {0, 0, 100, 50});
    plat::gdi::render_window(parent_);
    // A reference into the buffer's first layer, read again after each paint to see its bitmap
    // replaced in place.
    const CqvPaintLayer& layer = thread_buffer()->LayerAt(0);
    HBITMAP first = layer.bitmap->Handle();
    // Counted after the first bitmap exists, so an equal count later means each replaced bitmap
    // was deleted.
    const std::size_t objects = plat::gdi::live_objects();

    // Growing the width from 100 to 400 makes the old bitmap too small, so a new one is made.
    w.MoveWindow(0, 0, 400, 50);
    plat::gdi::render_window(parent_);
    EXPECT_EQ(layer.bitmap_size, (CqvPoint{400, 50}));
    EXPECT_NE(layer.bitmap->Handle(), first);
    EXPECT_EQ(plat::gdi::live_objects(), objects);

    // Painted again at the same size and depth: the same bitmap.
    HBITMAP second = layer.bitmap->Handle();
    // FALSE asks for no erase; only the paint itself runs.
    InvalidateRect(w, nullptr, FALSE);
    plat::gdi::render_window(parent_);
    EXPECT_EQ(layer.bitmap->Handle(), second);
    EXPECT_EQ(layer.bits_per_pixel, 32);

    // The size has not changed; only the depth differs, and that alone forces a new bitmap.
    plat::gdi::set_screen_bits(16);
    InvalidateRect(w, nullptr, FALSE);
    plat::gdi::render_window(parent_);
    EXPECT_NE(layer.bitmap->Handle(), second);
    EXPECT_EQ(layer.bits_per_pixel, 16);
    EXPECT_EQ(plat::gdi::live_objects(), objects);
    w.DestroyWindow();
}

TEST_F(FlickerFreeTest, OfTwoEquallyWideWindowsTheEarlierHoldsTheWidthSoTheOtherShrinksWithoutANewBitmap) {
    QvPatternWnd a, b;
    ASSERT_NE(a.make(parent_, {0, 0, 300, 100}), nullptr);
    ASSERT_NE(b.make(parent_, {0, 150, 300, 350}), nullptr);
    plat::gdi::render_window(parent_);
    // Another colour depth makes the bitmap again with both windows known.
    plat::gdi::set_screen_bits(16);
    // RDW_ALLCHILDREN repaints both windows at the new depth, so the rebuilt bitmap is 300 wide
    // (both) and 200 high (the second window's height).
    RedrawWindow(parent_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    plat::gdi::render_window(parent_);
    CqvPaintBuffer* buffer = thread_buffer();
    ASSERT_NE(buffer, nullptr);
    const CqvPaintLayer& layer = buffer->LayerAt(0);
    ASSERT_EQ(layer.bitmap_size, (CqvPoint{300, 200}));
    ASSERT_EQ(layer.bits_per_pixel, 16);

    // The test counts the window with the smaller handle as the earlier one.
    const bool a_first = std::less<HWND>()(a.m_hWnd, b.m_hWnd);
    QvPatternWnd& earlier = a_first ? a : b;
    QvPatternWnd& later = a_first ? b : a;
    ASSERT_NE(buffer->FindWindow(earlier), nullptr);
    ASSERT_NE(buffer->FindWindow(later), nullptr);
    // The widest flag marks the single window that holds the bitmap's width.
    EXPECT_EQ(buffer->FindWindow(earlier)->widest, 1) << "a tie stays with the earlier window";
    EXPECT_EQ(buffer->FindWindow(later)->widest, 0);

    // The later one narrows: the earlier still needs the width, so the bitmap stays.
    HBITMAP bitmap = layer.bitmap->Handle();
    RECT r{};
    GetWindowRect(later, &r);
    // The window rectangle is in screen coordinates; mapping it into the parent keeps the position
    // and height when MoveWindow narrows it to 120.
    MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
    later.MoveWindow(r.left, r.top, 120, r.bottom - r.top);
    plat::gdi::render_window(parent_);
    // Three prints: the first render, the redraw at 16 bits, and the paint after narrowing.
    EXPECT_EQ(later.prints, 3);
    EXPECT_EQ(layer.bitmap->Handle(), bitmap);
    EXPECT_EQ(layer.bitmap_size, (CqvPoint{300, 200}));
    a.DestroyWindow();
    b.DestroyWindow();
}

// The window is 200 by 150; only the box (10, 10) to (50, 50) is invalidated and recoloured blue.
TEST_F(FlickerFreeTest, APartialUpdateDrawsAndCopiesOnlyItsBoxInPlace) {
    QvPatternWnd w;
    w.make(parent_, {10, 10, 210, 160});
    plat::gdi::render_window(parent_);
    w.colour = kQvPatternBlue;
    RECT box{10, 10, 50, 50};
    InvalidateRect(w, &box, FALSE);
    plat::gdi::Image image = plat::gdi::render_window(w);
    EXPECT_EQ(thread_buffer()->LayerAt(0).device_box, (CqvRect{10, 10, 50, 50}));
    EXPECT_EQ(pixel(image, 30, 30), kQvPatternBlue);
    // (49, 49) is the last pixel inside the box, since the right and bottom edges are exclusive.
    EXPECT_EQ(pixel(image, 49, 49), kQvPatternBlue);
    EXPECT_EQ(pixel(image, 50, 50), kQvPatternRed) << "outside the box: what the last paint left";
    // Inside the box but outside the square, so the background is drawn there.
    EXPECT_EQ(pixel(image, 15, 15), GetSysColor(COLOR_BTNFACE));
    // Inside the square but outside the box, so the red from the previous paint remains.
    EXPECT_EQ(pixel(image, 79, 79), kQvPatternRed);
    w.DestroyWindow();
}

TEST_F(FlickerFreeTest, EraseBackgroundAnswersZeroAndDrawsNothingAndTheBackgroundColourIsChosen) {
    QvPatternWnd w;
    w.make(parent_, {0, 0, 100, 100});
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bits = CreateCompatibleBitmap(screen, 100, 100);
    HGDIOBJ old = SelectObject(dc, bits);
    SetPixel(dc, 5, 5, RGB(1, 2, 3));
    // Zero means nothing was erased, and the pixel set before is left as it was; the background
    // comes out in the buffered paint instead, as the loop below checks.
    EXPECT_EQ(SendMessageA(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 0);
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(1, 2, 3));
    SelectObject(dc, old);
    DeleteObject(bits);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);

    struct Background {
        std::function<void(CqvFlickerFreeWnd&)> choose;
        COLORREF shown;
    };
    // Three cases run in order on one window: the default COLOR_BTNFACE, an explicit colour, and a
    // system colour.
    for (const Background& b : {Background{[](CqvFlickerFreeWnd&) {}, GetSysColor(COLOR_BTNFACE)},
                                Background{[](CqvFlickerFreeWnd& f) { f.SetBackgroundColor(RGB(0, 128, 0)); },
                                           RGB(0, 128, 0)},
                                Background{[](CqvFlickerFreeWnd& f) { f.SetBackgroundSysColor(COLOR_WINDOW); },
                                           GetSysColor(COLOR_WINDOW)}}) {
        b.choose(w);
        // TRUE asks for an erase as well, which the window answers without drawing.
        InvalidateRect(w, nullptr, TRUE);
        EXPECT_EQ(pixel(plat::gdi::render_window(w), 5, 5), b.shown);
    }
    w.DestroyWindow();
}

TEST_F(FlickerFreeTest, ASubclassedPageDialogRendersAsWhenItPaintsItself) {
    HWND dialog = page();
    ASSERT_NE(dialog, nullptr);
    SetDlgItemTextA(dialog, 401, "12500");
    CheckDlgButton(dialog, 403, BST_CHECKED);
    // The reference image is taken before any subclassing, from the dialog's own painting.
    plat::gdi::Image direct = plat::gdi::render_window(dialog);

    // The page and two of its controls, which draw themselves on WM_PRINTCLIENT.
    CqvFlickerFreeWnd flicker_free, button, edit;
    ASSERT_TRUE(flicker_free.SubclassWindow(dialog));
    ASSERT_TRUE(button.SubclassWindow(GetDlgItem(dialog, 402)));
    ASSERT_TRUE(edit.SubclassWindow(GetDlgItem(dialog, 401)));
    // The edit gets the window colour as its background so its buffered backdrop matches the one
    // it paints itself.
    edit.SetBackgroundSysColor(COLOR_WINDOW);
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    plat::gdi::Image buffered = plat::gdi::render_window(dialog);
    ASSERT_NE(thread_buffer(), nullptr);
    for (HWND through : {dialog, GetDlgItem(dialog, 401), GetDlgItem(dialog, 402)})
        EXPECT_NE(thread_buffer()->FindWindow(through), nullptr) << "painted through the buffer";
    // The buffered and direct images must be equal pixel for pixel.
    EXPECT_EQ(buffered, direct);
    testsupport::expect_matches_reference(buffered, kCommonReferenceDir, "page.png");
    DestroyWindow(dialog);
    // The wrapper notices the destruction of its window and drops the handle.
    EXPECT_EQ(flicker_free.m_hWnd, nullptr);
}

TEST_F(FlickerFreeTest, AWindowDestroyedWhilePaintingLeavesTheBitmapsOfOpenLevelsAlone) {
    QvPatternWnd outer, wide;
    outer.make(parent_, {0, 0, 300, 200});
    wide.make(parent_, {0, 250, 500, 350});
    plat::gdi::render_window(parent_);
    CqvPaintBuffer* buffer = thread_buffer();
    // As in the first test: 500 wide from the wide window and 200 high from the outer one.
    ASSERT_EQ(buffer->LayerAt(0).bitmap_size, (CqvPoint{500, 200}));

    // While the outer window paints, the wide one paints on the next level and is destroyed.
    outer.while_printing = [&] {
        // Inside the outer window's print, exactly one painting level is open.
        EXPECT_EQ(buffer->PaintingLevels(), 1u);
        // RDW_UPDATENOW paints the wide window at once, nested inside the outer paint, which opens
        // a second layer.
        RedrawWindow(wide, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        EXPECT_EQ(wide.prints, 2);
        EXPECT_EQ(buffer->LayerCount(), 2u);
        wide.DestroyWindow();
    };
    InvalidateRect(outer, nullptr, FALSE);
    plat::gdi::Image image = plat::gdi::render_window(outer);
    EXPECT_EQ(pixel(image, 50, 50), kQvPatternRed) << "the open level painted into its own bitmap";
    // Layer 0 was in use by the outer paint when the wide window went, so its bitmap kept 500 by
    // 200; layer 1 was closed by then and shrank to the outer window's 300 by 200.
    EXPECT_EQ(buffer->LayerAt(0).bitmap_size, (CqvPoint{500, 200})) << "open while the window went";
    EXPECT_EQ(buffer->LayerAt(1).bitmap_size, (CqvPoint{300, 200}));
    // Its next paint shrinks it.
    InvalidateRect(outer, nullptr, FALSE);
    image = plat::gdi::render_window(outer);
    // Once no level is using it, the next paint at level 0 shrinks that layer.
    EXPECT_EQ(buffer->LayerAt(0).bitmap_size, (CqvPoint{300, 200}));
    EXPECT_EQ(pixel(image, 50, 50), kQvPatternRed);

    // The last window destroyed inside its own paint: the buffer goes after the paint.
    outer.while_printing = [&] { outer.DestroyWindow(); };
    InvalidateRect(outer, nullptr, FALSE);
    UpdateWindow(outer);
    EXPECT_FALSE(IsWindow(outer));
    EXPECT_EQ(thread_buffer(), nullptr);
}

TEST_F(FlickerFreeTest, AThreadThatEndsWithItsWindowsLetsGoOfItsBuffer) {
    QvPatternWnd w;
    std::thread([&] {
        // A top-level popup owned by the new thread; the thread's end destroys it, which IsWindow
        // checks after the join.
        w.make(nullptr, {0, 0, 120, 80}, WS_POPUP | WS_VISIBLE);
        plat::gdi::render_window(w);
        EXPECT_NE(thread_buffer(), nullptr);
    }).join();
    EXPECT_EQ(w.prints, 1);
    EXPECT_FALSE(IsWindow(w.m_hWnd));
    // The fixture finds no GDI object of that thread's buffer left.
}

TEST_F(FlickerFreeTest, AWindowNeverPaintedLeavesNoBufferBehind) {
    QvPatternWnd w;
    w.make(parent_, {0, 0, 50, 50});
    w.DestroyWindow();
    EXPECT_EQ(thread_buffer(), nullptr);
    // With no buffer on the thread, these calls on null and on a window that was never painted
    // have nothing to forget.
    ForgetPaintWindow(nullptr);
    ForgetPaintWindow(parent_);
    // A fresh buffer with no level open gets EndPaint; it must return without effect.
    CqvPaintBuffer().EndPaint();  // no level open: nothing
}

}  // namespace
