/*
 * Drives the GDI layer through memory-DC canvases. It covers line and rectangle coverage, ellipses
 * and polylines, anisotropic mapping, clipped blits, every region combine mode, saved DC states,
 * edges and frames, and calls on null or deleted handles. Each test draws onto a white Canvas and
 * reads pixels back through Canvas::at. GdiTest's TearDown compares live GDI objects with the
 * count at SetUp. So each brush, pen and region made here is swapped out of its DC and deleted
 * before the test returns.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "gdi_fixture.h"

namespace {

using namespace gditest;

// Adds nothing to GdiTest; it only gives these tests their own fixture name.
class DrawTest : public GdiTest {};

// The pixels of a canvas row as '#' (not white) and '.' (white).
std::string row_of(const Canvas& c, int y, int from, int to) {
    // Covers the half-open range [from, to) of row y. Any colour but exact kWhite prints as '#',
    // so a red fill and a black outline look alike here.
    std::string s;
    for (int x = from; x < to; ++x) s += c.at(x, y) == kWhite ? '.' : '#';
    return s;
}

TEST_F(DrawTest, LinesAndRectanglesCoverExactPixels) {
    Canvas c(20, 10);
    MoveToEx(c.dc, 1, 1, nullptr);
    LineTo(c.dc, 6, 1);  // the last point is left out
    // Pixels 1 to 5 are inked; 0, 6 and 7 stay white.
    EXPECT_EQ(row_of(c, 1, 0, 8), ".#####..");
    MoveToEx(c.dc, 0, 3, nullptr);
    // Runs dx 4, dy 2, so (2, 4) is its midpoint and (4, 5) is the excluded end point.
    LineTo(c.dc, 4, 5);
    EXPECT_EQ(c.at(0, 3), kBlack);
    EXPECT_EQ(c.at(2, 4), kBlack);
    EXPECT_EQ(c.at(4, 5), kWhite);

    HBRUSH red = CreateSolidBrush(kRed);
    // The old brush is kept so red can be swapped out before DeleteObject, which refuses a
    // selected object.
    HGDIOBJ old_brush = SelectObject(c.dc, red);
    Rectangle(c.dc, 10, 2, 15, 6);  // border inside the box, red inside the border
    // The default black pen draws the border on x 10 to 14 and y 2 to 5, so x 9 and x 15 stay
    // white.
    EXPECT_EQ(row_of(c, 2, 9, 16), ".#####.");
    EXPECT_EQ(c.at(10, 3), kBlack);
    EXPECT_EQ(c.at(11, 3), kRed);
    EXPECT_EQ(c.at(14, 5), kBlack);
    EXPECT_EQ(c.at(15, 5), kWhite);
    // Without a pen the filled box loses its right column and bottom row.
    HGDIOBJ old_pen = SelectObject(c.dc, GetStockObject(NULL_PEN));
    // With NULL_PEN the filled interior spans only x 16 to 17 and y 2 to 3.
    Rectangle(c.dc, 16, 2, 19, 5);
    EXPECT_EQ(c.at(17, 3), kRed);
    EXPECT_EQ(c.at(18, 3), kWhite);
    EXPECT_EQ(c.at(17, 4), kWhite);
    SelectObject(c.dc, old_pen);
    SelectObject(c.dc, old_brush);
    DeleteObject(red);
}

TEST_F(DrawTest, EllipsesAndPolylinesStayInsideTheirBox) {
    Canvas c(12, 12);
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ old = SelectObject(c.dc, red);
    // The box is x 1 to 9 and y 1 to 7 with right and bottom exclusive, so its centre is (5, 4).
    Ellipse(c.dc, 1, 1, 10, 8);
    // The corners of the box stay white, the centre is filled, the extreme points are the
    // outline, and the figure is symmetric.
    EXPECT_EQ(c.at(1, 1), kWhite);
    EXPECT_EQ(c.at(9, 7), kWhite);
    EXPECT_EQ(c.at(5, 4), kRed);
    EXPECT_EQ(c.at(1, 4), kBlack);
    EXPECT_EQ(c.at(9, 4), kBlack);
    EXPECT_EQ(c.at(10, 4), kWhite);
    // Mirrors about x = 5, pairing x with 10 - x, for example 1 with 9.
    for (int y = 1; y < 8; ++y)
        for (int x = 1; x < 10; ++x) EXPECT_EQ(c.at(x, y), c.at(10 - x, y)) << x << "," << y;
    // The brush goes back before the polyline, which draws with the pen alone.
    SelectObject(c.dc, old);
    DeleteObject(red);
    // Runs across row 10 from x 0 to 5, then down one pixel to (5, 11).
    const POINT path[] = {{0, 10}, {5, 10}, {5, 11}};
    EXPECT_TRUE(Polyline(c.dc, path, 3));
    EXPECT_EQ(row_of(c, 10, 0, 7), "######.");
    EXPECT_EQ(c.at(5, 10), kBlack);  // the corner, drawn by the second segment
    EXPECT_EQ(c.at(5, 11), kWhite);  // the last point is left out
    // A single point makes no segment, and Polyline reports failure.
    EXPECT_FALSE(Polyline(c.dc, path, 1));
}

TEST_F(DrawTest, AnAnisotropicMappingWithAnOffsetViewportDrawsWhereItMaps) {
    Canvas c(40, 40);
    // Device point = (logical - window origin) * viewport extent / window extent + viewport
    // origin.
    SetMapMode(c.dc, MM_ANISOTROPIC);
    SetWindowExtEx(c.dc, 100, 100, nullptr);
    SetViewportExtEx(c.dc, 20, 20, nullptr);  // a fifth
    SetWindowOrgEx(c.dc, 50, 0, nullptr);
    SetViewportOrgEx(c.dc, 5, 5, nullptr);
    OffsetViewportOrgEx(c.dc, 3, 2, nullptr);  // now (8, 7)
    // x: (50 - 50) / 5 + 8 = 8 and (100 - 50) / 5 + 8 = 18; y: 0 / 5 + 7 = 7 and 50 / 5 + 7 = 17.
    RECT logical{50, 0, 100, 50};  // device (8, 7) to (18, 17)
    FillRect(c.dc, &logical, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Back to identity mapping so that GetPixel's logical coordinates are device pixels.
    SetMapMode(c.dc, MM_TEXT);
    SetWindowOrgEx(c.dc, 0, 0, nullptr);
    SetViewportOrgEx(c.dc, 0, 0, nullptr);
    EXPECT_EQ(c.at(7, 7), kWhite);
    EXPECT_EQ(c.at(8, 7), kBlack);
    EXPECT_EQ(c.at(17, 16), kBlack);
    EXPECT_EQ(c.at(18, 16), kWhite);
    EXPECT_EQ(c.at(17, 17), kWhite);

    SetMapMode(c.dc, MM_ANISOTROPIC);
    SetWindowExtEx(c.dc, 100, 100, nullptr);
    SetViewportExtEx(c.dc, 20, -20, nullptr);  // y grows upwards
    // The window origin is still (0, 0) from above, so (50, 50) maps to x = 50 * 20 / 100 = 10 and
    // y = 50 * -20 / 100 + 40 = 30, and (100, 0) to y = 40.
    SetViewportOrgEx(c.dc, 0, 40, nullptr);
    POINT p[2] = {{50, 50}, {100, 0}};
    LPtoDP(c.dc, p, 2);
    EXPECT_EQ(p[0].x, 10);
    EXPECT_EQ(p[0].y, 30);
    EXPECT_EQ(p[1].y, 40);
    // The inverse mapping returns the first point to (50, 50).
    DPtoLP(c.dc, p, 2);
    EXPECT_EQ(p[0].x, 50);
    EXPECT_EQ(p[0].y, 50);
    // Extents do nothing in MM_TEXT, and a zero extent is refused.
    EXPECT_FALSE(SetWindowExtEx(c.dc, 0, 10, nullptr));
}

TEST_F(DrawTest, BitBltCopiesOnlyTheClippedBox) {
    Canvas src(10, 10);
    RECT all{0, 0, 10, 10};
    HBRUSH blue = CreateSolidBrush(kBlue);
    FillRect(src.dc, &all, blue);
    Canvas dst(10, 10);
    // One rectangle of clip gives SIMPLEREGION; the clip box is x 2 to 6 and y 3 to 5.
    EXPECT_EQ(IntersectClipRect(dst.dc, 2, 3, 6, 5), SIMPLEREGION);
    RECT box;
    EXPECT_EQ(GetClipBox(dst.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.bottom, 5);
    // The whole 10 by 10 source is copied, but only the 4 by 2 clip box receives it.
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 10, 10, src.dc, 0, 0, SRCCOPY));
    // GetPixel returns CLR_INVALID outside the clip region, so the clip is removed before reading.
    SelectClipRgn(dst.dc, nullptr);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
            EXPECT_EQ(dst.at(x, y), inside ? kBlue : kWhite) << x << "," << y;
        }

    // A region clip with a hole: the hole keeps its pixels.
    HRGN outer = CreateRectRgn(0, 0, 10, 10);
    HRGN hole = CreateRectRgn(4, 4, 6, 6);
    // A square ring is more than one rectangle, so the result is COMPLEXREGION.
    EXPECT_EQ(CombineRgn(outer, outer, hole, RGN_DIFF), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(outer, 5, 5));
    SelectClipRgn(dst.dc, outer);
    DeleteObject(outer);  // the DC keeps its own copy
    RECT whole{0, 0, 10, 10};
    // Only the ring is painted. (4, 4) keeps the blue from the blit, and (5, 5), below the blit
    // box, stays white.
    FillRect(dst.dc, &whole, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectClipRgn(dst.dc, nullptr);
    EXPECT_EQ(dst.at(0, 0), kBlack);
    EXPECT_EQ(dst.at(4, 4), kBlue);
    EXPECT_EQ(dst.at(5, 5), kWhite);
    DeleteObject(hole);
    DeleteObject(blue);
}

// Each Case gives a mode, the kind CombineRgn should return, membership at three probes, and the
// expected bounding box.
TEST_F(DrawTest, RegionsCombineByEveryMode) {
    // a = (0,0)-(10,10), b = (5,5)-(15,15); probes in a only, both, b only, neither.
    struct Case {
        int mode;
        int kind;
        bool a_only, both, b_only;
        RECT box;
    };
    const Case cases[] = {
        {RGN_AND, SIMPLEREGION, false, true, false, {5, 5, 10, 10}},
        {RGN_OR, COMPLEXREGION, true, true, true, {0, 0, 15, 15}},
        {RGN_XOR, COMPLEXREGION, true, false, true, {0, 0, 15, 15}},
        {RGN_DIFF, COMPLEXREGION, true, false, false, {0, 0, 10, 10}},
        {RGN_COPY, SIMPLEREGION, true, true, false, {0, 0, 10, 10}},
    };
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 5, 15, 15);
    // Starts empty; each CombineRgn replaces its whole content, so the cases do not depend on each
    // other.
    HRGN out = CreateRectRgn(0, 0, 0, 0);
    for (const Case& c : cases) {
        EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.kind) << c.mode;
        EXPECT_EQ(PtInRegion(out, 2, 2) != FALSE, c.a_only) << c.mode;
        EXPECT_EQ(PtInRegion(out, 7, 7) != FALSE, c.both) << c.mode;
        EXPECT_EQ(PtInRegion(out, 12, 12) != FALSE, c.b_only) << c.mode;
        // (12, 2) lies in neither source, so every mode leaves it out. RGN_COPY copies a and
        // ignores b.
        EXPECT_FALSE(PtInRegion(out, 12, 2)) << c.mode;
        RECT box;
        GetRgnBox(out, &box);
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.right, c.box.right);
        EXPECT_EQ(box.bottom, c.box.bottom);
    }
    // Taking b back out of (a or b) gives a less the overlap: a, not a rectangle.
    CombineRgn(out, a, b, RGN_OR);
    CombineRgn(out, out, b, RGN_DIFF);
    EXPECT_EQ(CombineRgn(out, out, a, RGN_XOR), SIMPLEREGION);  // just the overlap is left
    EXPECT_TRUE(PtInRegion(out, 7, 7));
    // A null second source with RGN_AND yields ERROR.
    EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_AND), ERROR);
    for (HRGN r : {a, b, out}) DeleteObject(r);
}

// Every point of a combination lands where its mode puts it, and its kind says whether it
// is empty, one rectangle or more, whatever the two regions are: a rectangle inside,
// around, beside, across or the same as the other, empty, with a hole, in two pieces.
TEST_F(DrawTest, RegionsCombineToThePointsTheirModeSelectsWhateverTheirShapes) {
    // A shape is the union of its add rectangles less its cut rectangles.
    struct Shape {
        std::vector<RECT> add, cut;
    };
    // The shapes are empty, inside, small, covering the whole grid, in a corner, across an edge,
    // holed, in two pieces, and L-shaped.
    const Shape shapes[] = {
        {{}, {}},
        {{{2, 2, 10, 10}}, {}},
        {{{4, 4, 6, 6}}, {}},
        {{{0, 0, 16, 16}}, {}},
        {{{12, 12, 15, 15}}, {}},
        {{{8, 1, 14, 5}}, {}},
        {{{2, 2, 10, 10}}, {{4, 4, 6, 6}}},
        {{{1, 1, 5, 5}, {9, 9, 13, 13}}, {}},
        {{{2, 2, 10, 10}, {2, 10, 6, 12}}, {}},
    };
    // Builds from an empty region. The caller owns the result and must delete it.
    auto make = [](const Shape& s) {
        HRGN r = CreateRectRgn(0, 0, 0, 0);
        for (const RECT& a : s.add) {
            HRGN part = CreateRectRgnIndirect(&a);
            CombineRgn(r, r, part, RGN_OR);
            DeleteObject(part);
        }
        for (const RECT& c : s.cut) {
            HRGN part = CreateRectRgnIndirect(&c);
            CombineRgn(r, r, part, RGN_DIFF);
            DeleteObject(part);
        }
        return r;
    };
    HRGN out = CreateRectRgn(0, 0, 0, 0);
    // 9 by 9 shape pairs with four modes give 324 combinations.
    for (const Shape& sa : shapes)
        for (const Shape& sb : shapes)
            for (int mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF}) {
                HRGN a = make(sa), b = make(sb);
                const int kind = CombineRgn(out, a, b, mode);
                int points = 0;
                // Starts inverted, left 16 above right 0, so the first included point sets it
                // through min and max.
                RECT box{16, 16, 0, 0};
                // The 16 by 16 grid reaches the largest coordinate any shape uses.
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const bool in_a = PtInRegion(a, x, y) != FALSE, in_b = PtInRegion(b, x, y) != FALSE;
                        const bool want = mode == RGN_AND ? in_a && in_b
                                          : mode == RGN_OR ? in_a || in_b
                                          : mode == RGN_XOR ? in_a != in_b
                                                            : in_a && !in_b;
                        // ASSERT ends the test at the first wrong pixel instead of reporting
                        // hundreds.
                        ASSERT_EQ(PtInRegion(out, x, y) != FALSE, want) << mode << " at " << x << "," << y;
                        if (!want) continue;
                        ++points;
                        box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
                               std::max<LONG>(box.bottom, y + 1)};
                    }
                // A region is one rectangle exactly when its points fill their bounding box. The
                // L-shape has 64 + 8 = 72 points in an 8 by 10 box of 80, so it is COMPLEXREGION.
                const int area = points ? (box.right - box.left) * (box.bottom - box.top) : 0;
                EXPECT_EQ(kind, points == 0 ? NULLREGION : points == area ? SIMPLEREGION : COMPLEXREGION) << mode;
                DeleteObject(a);
                DeleteObject(b);
            }
    DeleteObject(out);
}

TEST_F(DrawTest, SavedStatesComeBackWithTheirObjects) {
    Canvas c(4, 4);
    HPEN red = CreatePen(PS_SOLID, 1, kRed);
    // The first save on a fresh DC is level 1.
    int level = SaveDC(c.dc);
    EXPECT_EQ(level, 1);
    SelectObject(c.dc, red);
    SetTextColor(c.dc, kBlue);
    IntersectClipRect(c.dc, 0, 0, 1, 1);
    EXPECT_FALSE(DeleteObject(red));  // selected
    // -1 restores the latest save, bringing back the pen, text colour and clip from before it.
    EXPECT_TRUE(RestoreDC(c.dc, -1));
    EXPECT_EQ(GetTextColor(c.dc), kBlack);
    EXPECT_NE(GetCurrentObject(c.dc, OBJ_PEN), static_cast<HGDIOBJ>(red));
    RECT box;
    GetClipBox(c.dc, &box);
    // The clip is the whole 4-pixel-wide canvas again.
    EXPECT_EQ(box.right, 4);
    EXPECT_FALSE(RestoreDC(c.dc, 1));  // nothing saved any more
    // Once it is unselected by the restore, the pen can be deleted.
    EXPECT_TRUE(DeleteObject(red));
}

TEST_F(DrawTest, EdgesFocusRectanglesAndFrames) {
    Canvas c(12, 12);
    RECT r{0, 0, 12, 12};
    // EDGE_SUNKEN is two pixels deep. BF_ADJUST shrinks r by that on each side, 0 to 2 and 12 to
    // 10.
    DrawEdge(c.dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.right, 10);
    EXPECT_EQ(c.at(0, 0), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(c.at(11, 11), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(c.at(1, 1), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(c.at(10, 10), GetSysColor(COLOR_3DLIGHT));
    RECT f{3, 3, 9, 9};
    // Dotted and inverting: (3, 3) flips to black while (4, 3) is skipped.
    DrawFocusRect(c.dc, &f);
    EXPECT_EQ(c.at(3, 3), kBlack);  // white inverted
    EXPECT_EQ(c.at(4, 3), kWhite);
    DrawFocusRect(c.dc, &f);        // twice takes it away
    EXPECT_EQ(c.at(3, 3), kWhite);
    // The one-pixel border lies inside f, so its right column is x = 8 and x = 7 is interior.
    FrameRect(c.dc, &f, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(c.at(8, 5), kBlack);
    EXPECT_EQ(c.at(7, 5), kWhite);
    RECT sys_fill{4, 4, 5, 5};
    // A system colour index plus one stands for that colour's brush.
    FillRect(c.dc, &sys_fill, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    EXPECT_EQ(c.at(4, 4), GetSysColor(COLOR_BTNFACE));
}

TEST_F(DrawTest, NullAndStaleHandlesFailWithoutDrawing) {
    RECT r{0, 0, 5, 5};
    EXPECT_FALSE(FillRect(nullptr, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_FALSE(LineTo(nullptr, 1, 1));
    EXPECT_EQ(SelectObject(nullptr, GetStockObject(BLACK_PEN)), nullptr);
    EXPECT_EQ(GetPixel(nullptr, 0, 0), CLR_INVALID);
    // A handle value that names no DC makes creation fail.
    EXPECT_EQ(CreateCompatibleDC(reinterpret_cast<HDC>(static_cast<std::uintptr_t>(0x7FFFFF0))), nullptr);
    Canvas c(5, 5);
    HBRUSH gone = CreateSolidBrush(kRed);
    // Every later use of the deleted brush fails: filling draws nothing, selecting returns null
    // and deleting again returns FALSE.
    DeleteObject(gone);
    EXPECT_FALSE(FillRect(c.dc, &r, gone));  // a deleted brush draws nothing
    EXPECT_EQ(c.at(2, 2), kWhite);
    EXPECT_EQ(SelectObject(c.dc, gone), nullptr);
    EXPECT_FALSE(DeleteObject(gone));
    EXPECT_FALSE(DeleteDC(nullptr));
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects stay
    EXPECT_NE(GetObjectType(GetStockObject(BLACK_BRUSH)), 0u);
}

}  // namespace
