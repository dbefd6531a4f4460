/*
 * Tests the progress bar's position arithmetic and the image list's copying, growth and bounds
 * checks, each driven through the ControlTest fixture that creates controls on a shared parent
 * window.
 */
#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class ProgressTest : public ControlTest {};

TEST_F(ProgressTest, StepsMoveThePositionWithinTheRangeAndWrapPastTheEnd) {
    HWND bar = control(PROGRESS_CLASSA, "", 0, {10, 10, 210, 30}, 9045);
    // PBM_SETRANGE answers the range it replaces, packed low and high; a new bar starts at 0 to
    // 100.
    EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 10)), MAKELRESULT(0, 100));
    // PBM_SETSTEP answers the previous step, so 10 here is the bar's default step; three steps of
    // 1 then put the position at 3.
    EXPECT_EQ(SendMessageA(bar, PBM_SETSTEP, 1, 0), 10);
    for (int i = 0; i < 3; ++i) SendMessageA(bar, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 3);
    PBRANGE range{};
    // With wParam FALSE, PBM_GETRANGE answers the high limit and fills both limits into the
    // structure.
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 10);
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 10);

    // Each case sends one message, checks the position it answers as the one before, then checks
    // the new position.
    struct Case {
        UINT msg;
        WPARAM wparam;
        LRESULT previous;
        int after;
    };
    // Traced: 50 is clamped to the high end 10; -4 to the low end 0; +4 gives 4; the step becomes
    // 4 (was 1); one step gives 8; the next would be 12, two past the high end 10, and the bar
    // lands on 2.
    const Case cases[] = {
        {PBM_SETPOS, 50, 3, 10},     {PBM_SETPOS, static_cast<WPARAM>(-4), 10, 0},
        {PBM_DELTAPOS, 4, 0, 4},     {PBM_SETSTEP, 4, 1, 4},
        {PBM_STEPIT, 0, 4, 8},       {PBM_STEPIT, 0, 8, 2},  // past 10: again from the low end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessageA(bar, c.msg, c.wparam, 0), c.previous) << std::hex << c.msg;
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), c.after) << std::hex << c.msg;
    }
    // The position was 2, below the new low end 5, so it is raised to 5.
    SendMessageA(bar, PBM_SETRANGE32, 5, 8);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 5) << "a narrower range pulls the position in";
}

TEST_F(ProgressTest, ImageListsCopyTheirIconsGrowAndRefuseIndicesAndHandlesTheyDoNotHave) {
    // Room for 2 images at first, growing by 8, so the five adds below force the list to grow.
    HIMAGELIST list = ImageList_Create(16, 16, ILC_MASK, 2, 8);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 5; ++i) {
        HICON icon = solid_icon(0x100000u * static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(ImageList_AddIcon(list, icon), i);
        DestroyIcon(icon);  // the list keeps a copy
    }
    EXPECT_EQ(ImageList_GetImageCount(list), 5);
    HICON blue = solid_icon(0x0000FF);
    // ReplaceIcon answers the index it replaced. Index 5 is one past the last of five images, and
    // -2 is below zero, so both are refused with -1.
    EXPECT_EQ(ImageList_ReplaceIcon(list, 1, blue), 1);
    EXPECT_EQ(ImageList_ReplaceIcon(list, 5, blue), -1);
    EXPECT_EQ(ImageList_ReplaceIcon(list, -2, blue), -1);
    // A null handle and a handle that names no icon are both refused, and a removal at index 9
    // fails, leaving the count at 5.
    EXPECT_EQ(ImageList_AddIcon(list, nullptr), -1);
    EXPECT_EQ(ImageList_AddIcon(list, reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x1230))), -1);
    EXPECT_FALSE(ImageList_Remove(list, 9));
    EXPECT_EQ(ImageList_GetImageCount(list), 5);
    DestroyIcon(blue);

    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bits = CreateCompatibleBitmap(screen, 40, 20);
    HGDIOBJ old = SelectObject(dc, bits);
    RECT all{0, 0, 40, 20};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Image 1 is now blue, drawn at (2,2) over 16 by 16 pixels, so it covers (10,10). Index 5 does
    // not exist, so nothing is drawn at (20,2) and (30,10) stays white.
    EXPECT_TRUE(ImageList_Draw(list, 1, dc, 2, 2, ILD_TRANSPARENT));
    EXPECT_FALSE(ImageList_Draw(list, 5, dc, 20, 2, ILD_TRANSPARENT));
    EXPECT_EQ(GetPixel(dc, 10, 10), RGB(0, 0, 255)) << "the copy outlives the icon it was made from";
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 255, 255)) << "the mask leaves the background";
    EXPECT_EQ(GetPixel(dc, 30, 10), RGB(255, 255, 255));
    SelectObject(dc, old);
    DeleteObject(bits);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);

    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 16);
    EXPECT_TRUE(ImageList_Destroy(list));
    // After the list is destroyed, further calls on its handle report failure or a count of 0.
    EXPECT_FALSE(ImageList_Destroy(list)) << "a destroyed list is refused, never followed";
    EXPECT_EQ(ImageList_GetImageCount(list), 0);
    // A zero image width is refused with a null list.
    EXPECT_EQ(ImageList_Create(0, 16, ILC_MASK, 1, 1), nullptr);
}

}  // namespace
