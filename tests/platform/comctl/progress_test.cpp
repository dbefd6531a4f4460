#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class ProgressTest : public ControlTest {};

TEST_F(ProgressTest, StepsMoveThePositionWithinTheRangeAndWrapPastTheEnd) {
    HWND bar = control(PROGRESS_CLASSA, "", 0, {10, 10, 210, 30}, 9045);
    EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 10)), MAKELRESULT(0, 100));
    EXPECT_EQ(SendMessageA(bar, PBM_SETSTEP, 1, 0), 10);
    for (int i = 0; i < 3; ++i) SendMessageA(bar, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 3);
    PBRANGE range{};
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 10);
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 10);

    struct Case {
        UINT msg;
        WPARAM wparam;
        LRESULT previous;
        int after;
    };
    const Case cases[] = {
        {PBM_SETPOS, 50, 3, 10},     {PBM_SETPOS, static_cast<WPARAM>(-4), 10, 0},
        {PBM_DELTAPOS, 4, 0, 4},     {PBM_SETSTEP, 4, 1, 4},
        {PBM_STEPIT, 0, 4, 8},       {PBM_STEPIT, 0, 8, 2},  // past 10: again from the low end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessageA(bar, c.msg, c.wparam, 0), c.previous) << std::hex << c.msg;
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), c.after) << std::hex << c.msg;
    }
    SendMessageA(bar, PBM_SETRANGE32, 5, 8);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 5) << "a narrower range pulls the position in";
}

TEST_F(ProgressTest, ImageListsGrowAndRefuseIndicesAndHandlesTheyDoNotHave) {
    HIMAGELIST list = ImageList_Create(16, 16, ILC_MASK, 2, 8);
    ASSERT_NE(list, nullptr);
    auto icon = [](std::uintptr_t v) { return reinterpret_cast<HICON>(v); };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ImageList_AddIcon(list, icon(0x100 + i)), i);
    EXPECT_EQ(ImageList_GetImageCount(list), 5);
    EXPECT_EQ(ImageList_ReplaceIcon(list, 1, icon(0x200)), 1);
    EXPECT_EQ(ImageList_ReplaceIcon(list, 5, icon(0x200)), -1);
    EXPECT_EQ(ImageList_ReplaceIcon(list, -2, icon(0x200)), -1);
    EXPECT_EQ(ImageList_AddIcon(list, nullptr), -1);
    EXPECT_FALSE(ImageList_Remove(list, 9));
    EXPECT_EQ(ImageList_GetImageCount(list), 5);
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 16);
    EXPECT_TRUE(ImageList_Destroy(list));
    EXPECT_FALSE(ImageList_Destroy(list)) << "a destroyed list is refused, never followed";
    EXPECT_EQ(ImageList_AddIcon(list, icon(0x100)), -1);
    EXPECT_EQ(ImageList_Create(0, 16, ILC_MASK, 1, 1), nullptr);
}

}  // namespace
