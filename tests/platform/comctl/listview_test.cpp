/*
 * Tests the report view of the list-view control. It covers where sorted and unsorted inserts put
 * rows, check boxes toggled by click and space bar, right clicks with hit tests, and the answers
 * for rows and columns that don't exist. It also checks label and sub-item rectangles around an
 * image list and the header, scrolling by the window's bar and by keys, and info tips asked of the
 * parent. ListViewTest builds a 300-pixel-wide view with id 509 and columns of 150 and 100 pixels.
 * Its row_point turns row numbers into parent points through kRow and kHeader. The tip test swaps
 * in tip_parent, which logs each tip question and forwards everything else to the saved procedure.
 */
#include <cstring>

#include "ctl_fixture.h"

namespace {

using namespace ctltest;

// The heights the tests expect of the view; row_point and every rectangle check rely on them.
constexpr int kRow = 17;     // row height
constexpr int kHeader = 20;  // header height
constexpr int kListX = 10, kListY = 10;

class ListViewTest : public ControlTest {
protected:
    HWND make_view(DWORD style = LVS_SORTASCENDING | LVS_NOSORTHEADER, int height = 200) {
        // By default, rows sort ascending and header clicks don't sort.
        HWND v = control(WC_LISTVIEWA, "", LVS_REPORT | style, {kListX, kListY, kListX + 300, kListY + height}, 509);
        add_column(v, 0, "Signal Source", 150);
        add_column(v, 1, "Signal Destination", 100);
        heard().clear();
        return v;
    }
    static void add_column(HWND v, int at, const char* text, int cx) {
        // Aggregate order: mask, format, width, text, text size, sub-item.
        LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, LVCFMT_LEFT, cx, const_cast<char*>(text), 0, 0};
        SendMessageA(v, LVM_INSERTCOLUMNA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&col));
    }
    static LRESULT add_row(HWND v, const char* text, const char* sub = nullptr, int image = 0) {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        // An index beyond any row these tests create. An unsorted view puts the row at its end,
        // while a sorted view places it by its text whatever the index.
        item.iItem = 0x7FFF;
        item.pszText = const_cast<char*>(text);
        item.iImage = image;
        // The result is the row's index, or negative on failure; the second column's text is set
        // only when a row exists.
        LRESULT at = SendMessageA(v, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        if (sub && at >= 0) {
            LVITEMA s{};
            s.iSubItem = 1;
            s.pszText = const_cast<char*>(sub);
            SendMessageA(v, LVM_SETITEMTEXTA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&s));
        }
        return at;
    }
    static std::string text_of(HWND v, int row, int sub = 0) {
        char buffer[64];
        // The '#' fill shows whether the control wrote a terminator and where it stopped.
        std::memset(buffer, '#', sizeof(buffer));
        LVITEMA item{};
        item.iSubItem = sub;
        item.pszText = buffer;
        item.cchTextMax = sizeof(buffer);
        SendMessageA(v, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return buffer;
    }
    // A point in row `row` of the list, `x` pixels in, in the parent's client coordinates.
    static POINT row_point(int row, int x) { return {kListX + x, kListY + kHeader + row * kRow + kRow / 2}; }
};

TEST_F(ListViewTest, ASortedListPlacesRowsByTextAndAnswersEachRowsIndex) {
    HWND v = make_view();
    EXPECT_EQ(add_row(v, "b", "TRGB 1"), 0);
    EXPECT_EQ(add_row(v, "a", "TRGB 0"), 0);
    // "b" goes in at 0 and "a" before it at 0. "C", compared as "c", goes after "b" at 2.
    EXPECT_EQ(add_row(v, "C"), 2) << "compared without case";
    EXPECT_EQ(text_of(v, 0), "a");
    EXPECT_EQ(text_of(v, 0, 1), "TRGB 0");
    EXPECT_EQ(text_of(v, 1), "b");
    EXPECT_EQ(text_of(v, 1, 1), "TRGB 1");
    std::vector<int> inserted;
    for (const Heard& h : of_message(WM_NOTIFY))
        if (h.code == LVN_INSERTITEM) inserted.push_back(h.item);
    // LVN_INSERTITEM reports the index after sorting, not the one asked for.
    EXPECT_EQ(inserted, (std::vector<int>{0, 0, 2}));

    HWND plain = control(WC_LISTVIEWA, "", LVS_REPORT, {0, 0, 100, 100}, 9127);
    EXPECT_EQ(add_row(plain, "b"), 0);
    EXPECT_EQ(add_row(plain, "a"), 1) << "unsorted rows go where they are put, at most at the end";
}

TEST_F(ListViewTest, ClickingACheckBoxTogglesItsStateAndReportsTheChange) {
    HWND v = make_view(LVS_SINGLESEL);
    SendMessageA(v, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    add_row(v, "Axis 1");
    add_row(v, "Axis 2");
    heard().clear();
    auto checked = [&](int row) {
        // The state image index sits in bits 12 to 15. Index 1 is unchecked and 2 is checked, so
        // shifting and subtracting one gives 0 or 1.
        return (SendMessageA(v, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) >> 12) - 1;
    };
    EXPECT_EQ(checked(1), 0);
    // Eight pixels into the row, where its check box sits.
    POINT p = row_point(1, 8);
    click_at(p.x, p.y);
    EXPECT_EQ(checked(1), 1);
    EXPECT_EQ(checked(0), 0);
    std::vector<Heard> got = of_message(WM_NOTIFY);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].code, NM_SETFOCUS);
    EXPECT_EQ(got[1].code, LVN_ITEMCHANGED);
    EXPECT_EQ(got[1].item, 1);
    EXPECT_EQ(got[1].old_state, INDEXTOSTATEIMAGEMASK(1));
    EXPECT_EQ(got[1].new_state, INDEXTOSTATEIMAGEMASK(2));
    EXPECT_EQ(got.back().code, NM_CLICK);
    click_at(p.x, p.y);
    EXPECT_EQ(checked(1), 0);

    // The space bar toggles the focused row's box.
    p = row_point(0, 100);
    click_at(p.x, p.y);
    key(VK_SPACE);
    EXPECT_EQ(checked(0), 1);
}

TEST_F(ListViewTest, ARightClickOnARowSelectsItAndSendsNmRclickWithThePoint) {
    HWND v = make_view();
    add_row(v, "Breakpoint 1", "TRGB 0");
    add_row(v, "Breakpoint 2", "TRGB 1");
    heard().clear();
    // x 170 falls in the second column, which spans 150 to 250.
    POINT p = row_point(1, 170);
    click_at(p.x, p.y, plat::display::Button::Right);
    std::vector<Heard> got = of_message(WM_NOTIFY);
    ASSERT_FALSE(got.empty());
    const Heard& last = got.back();
    EXPECT_EQ(last.code, NM_RCLICK);
    EXPECT_EQ(last.id, 509);
    EXPECT_EQ(last.item, 1);
    // The point is in the list's client coordinates: the parent point minus the list's origin.
    EXPECT_EQ(last.point.x, p.x - kListX);
    EXPECT_EQ(last.point.y, p.y - kListY);
    EXPECT_EQ(SendMessageA(v, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
    EXPECT_EQ(SendMessageA(v, LVM_GETSELECTIONMARK, 0, 0), 1);

    // The order is point, flags, row (-1 to start), sub-item. The sub-item hit test fills in both
    // the row and the column.
    LVHITTESTINFO hit{{p.x - kListX, p.y - kListY}, 0, -1, 0};
    EXPECT_EQ(SendMessageA(v, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
    EXPECT_EQ(hit.iSubItem, 1);
    // Row 5's top, while only two rows exist.
    hit.pt = {20, kHeader + 5 * kRow};
    EXPECT_EQ(SendMessageA(v, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
    EXPECT_EQ(hit.flags, static_cast<UINT>(LVHT_NOWHERE));
}

TEST_F(ListViewTest, AMissingRowAnswersTheErrorValueAndChangesNothing) {
    HWND v = make_view();
    add_row(v, "abcdef", "x");
    // A mark at row 0, so each case can show that it didn't move.
    SendMessageA(v, LVM_SETSELECTIONMARK, 0, 0);
    heard().clear();
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_STATE;
    item.iItem = 3;
    item.pszText = buffer;
    item.cchTextMax = sizeof(buffer);
    item.state = item.stateMask = LVIS_SELECTED;
    RECT r{LVIR_LABEL, 0, 0, 0};
    struct Case {
        UINT msg;
        WPARAM wparam;
        LPARAM lparam;
        LRESULT error;
    };
    // Each message is paired with what it answers for row 3 or column 5, where only one row and
    // two columns exist. LVM_GETITEMA and LVM_SETITEMA take their row from item.iItem, so their
    // wParam is 0.
    const Case cases[] = {
        {LVM_GETITEMTEXTA, 3, reinterpret_cast<LPARAM>(&item), 0},
        {LVM_GETITEMTEXTA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item), 0},
        {LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item), FALSE},
        {LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item), FALSE},
        {LVM_SETITEMTEXTA, 3, reinterpret_cast<LPARAM>(&item), FALSE},
        {LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&item), FALSE},
        {LVM_GETITEMSTATE, 3, LVIS_SELECTED, 0},
        {LVM_DELETEITEM, 3, 0, FALSE},
        {LVM_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r), FALSE},
        {LVM_ENSUREVISIBLE, 3, 0, FALSE},
        {LVM_SETSELECTIONMARK, 0, 3, -1},
        {LVM_GETCOLUMNWIDTH, 5, 0, 0},
        {LVM_SETCOLUMNWIDTH, 5, 40, FALSE},
    };
    for (const Case& c : cases) {
        // The message id prints in hex on failure.
        EXPECT_EQ(SendMessageA(v, c.msg, c.wparam, c.lparam), c.error) << std::hex << c.msg;
        // After every case, the one row keeps its count, text, unselected state and mark.
        EXPECT_EQ(SendMessageA(v, LVM_GETITEMCOUNT, 0, 0), 1);
        EXPECT_EQ(text_of(v, 0), "abcdef");
        EXPECT_EQ(SendMessageA(v, LVM_GETITEMSTATE, 0, LVIS_SELECTED), 0);
        EXPECT_EQ(SendMessageA(v, LVM_GETSELECTIONMARK, 0, 0), 0);
    }
    // The missing-row text queries left an empty, terminated string.
    EXPECT_STREQ(buffer, "") << "a missing row's text is empty and terminated";
    EXPECT_TRUE(heard().empty());

    // A short buffer takes what fits, terminated.
    item.cchTextMax = 4;
    EXPECT_EQ(SendMessageA(v, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&item)), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], '#');
}

TEST_F(ListViewTest, ColumnsIconsAndTheHeaderLayOutTheRows) {
    HWND v = make_view();
    HIMAGELIST images = ImageList_Create(16, 16, ILC_MASK, 2, 8);
    // The result is the previous image list, which is none.
    EXPECT_EQ(SendMessageA(v, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images)), 0);
    add_row(v, "a", "b");
    RECT label{LVIR_LABEL, 0, 0, 0};
    ASSERT_TRUE(SendMessageA(v, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&label)));
    // The 16-pixel images push the label's left edge to 16; its right edge is column 0's width.
    EXPECT_EQ(label.left, 16) << "after the icon";
    EXPECT_EQ(label.right, 150);
    EXPECT_EQ(label.top, kHeader);
    EXPECT_EQ(label.bottom, kHeader + kRow);
    // For LVM_GETSUBITEMRECT, left carries the kind of rectangle and top the sub-item index.
    RECT sub{LVIR_BOUNDS, 1, 0, 0};
    ASSERT_TRUE(SendMessageA(v, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub)));
    EXPECT_EQ(sub.left, 150);
    EXPECT_EQ(sub.right, 250);
    EXPECT_EQ(SendMessageA(v, LVM_GETCOLUMNWIDTH, 1, 0), 100);

    HWND header = reinterpret_cast<HWND>(SendMessageA(v, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    // The header is the view's child with id 0.
    EXPECT_EQ(GetDlgItem(v, 0), header);
    EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 2);
    char text[32];
    // Aggregate order: mask, width, text, bitmap, text size, format, lParam.
    HDITEMA hd{HDI_TEXT | HDI_WIDTH, 0, text, nullptr, sizeof(text), 0, 0};
    // A width set on the view carries through to the header's item.
    SendMessageA(v, LVM_SETCOLUMNWIDTH, 1, 120);
    ASSERT_TRUE(SendMessageA(header, HDM_GETITEMA, 1, reinterpret_cast<LPARAM>(&hd)));
    EXPECT_STREQ(text, "Signal Destination");
    EXPECT_EQ(hd.cxy, 120);

    // The style change at run time alone must hide the header and move the rows up.
    SetWindowLongPtrA(v, GWL_STYLE, GetWindowLongPtrA(v, GWL_STYLE) | LVS_NOCOLUMNHEADER);
    EXPECT_FALSE(IsWindowVisible(header));
    label = {LVIR_LABEL, 0, 0, 0};
    SendMessageA(v, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&label));
    EXPECT_EQ(label.top, 0) << "without a header the rows start at the top";
    DestroyWindow(v);
    EXPECT_TRUE(ImageList_Destroy(images)) << "the list view leaves its image list to its owner";
}

TEST_F(ListViewTest, RowsBeyondThePageScrollWithTheWindowsOwnBar) {
    // Tall enough for exactly 10 rows under the header.
    HWND v = make_view(LVS_SINGLESEL, kHeader + 10 * kRow);
    for (int i = 0; i < 30; ++i) add_row(v, ("row " + std::to_string(100 + i)).c_str());
    EXPECT_TRUE(GetWindowLongPtrA(v, GWL_STYLE) & WS_VSCROLL);
    EXPECT_EQ(SendMessageA(v, LVM_GETCOUNTPERPAGE, 0, 0), 10);
    EXPECT_TRUE(SendMessageA(v, LVM_ENSUREVISIBLE, 25, 0));
    // Row 25 is brought in as the last of 10 visible rows: 25 - 10 + 1 = 16.
    EXPECT_EQ(SendMessageA(v, LVM_GETTOPINDEX, 0, 0), 16);
    EXPECT_EQ(GetScrollPos(v, SB_VERT), 16);

    RECT w{};
    GetWindowRect(v, &w);
    const int arrow = GetSystemMetrics(SM_CYVSCROLL);
    // Three pixels inside the right edge and half an arrow above the bottom, on the down arrow.
    // One click scrolls one row, from 16 to 17.
    plat::user::move_pointer(w.right - 3, w.bottom - arrow / 2);
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(SendMessageA(v, LVM_GETTOPINDEX, 0, 0), 17);
    // The up arrow, clicked twice: 17 to 15.
    plat::user::move_pointer(w.right - 3, w.top + arrow / 2);
    plat::user::click();
    plat::user::click();
    plat::user::pump_until_idle();
    EXPECT_EQ(SendMessageA(v, LVM_GETTOPINDEX, 0, 0), 15);

    // The keyboard moves the selection and brings it into view.
    SetFocus(v);
    key(VK_HOME);
    EXPECT_EQ(SendMessageA(v, LVM_GETTOPINDEX, 0, 0), 0);
    key(VK_END);
    EXPECT_EQ(SendMessageA(v, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 29);
    EXPECT_EQ(SendMessageA(v, LVM_GETSELECTEDCOUNT, 0, 0), 1);
    // End selects the last row, 29, and scrolls it to the bottom of the page: 29 - 10 + 1 = 20.
    EXPECT_EQ(SendMessageA(v, LVM_GETTOPINDEX, 0, 0), 20);

    EXPECT_TRUE(SendMessageA(v, LVM_DELETEALLITEMS, 0, 0));
    EXPECT_EQ(SendMessageA(v, LVM_GETITEMCOUNT, 0, 0), 0);
    // With no rows, the vertical bar goes away.
    EXPECT_FALSE(GetWindowLongPtrA(v, GWL_STYLE) & WS_VSCROLL);
}

}  // namespace

namespace {

using namespace ctltest;

// One LVN_GETINFOTIP as the parent received it, with the text offered before any answer.
struct TipQuestion {
    int item;
    DWORD flags;
    std::string offered;
};
// Globals, because a window procedure is a plain function with no room for test state.
std::vector<TipQuestion> tip_questions;
WNDPROC tip_parent_original = nullptr;

// Answers LVN_GETINFOTIP: row 0 gets a text of its own, others keep what they are offered.
LRESULT CALLBACK tip_parent(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_NOTIFY && reinterpret_cast<const NMHDR*>(l)->code == LVN_GETINFOTIPA) {
        auto* tip = reinterpret_cast<NMLVGETINFOTIPA*>(l);
        // The offered text is copied before row 0's answer overwrites the buffer.
        tip_questions.push_back({tip->iItem, tip->dwFlags, tip->pszText});
        // snprintf keeps the answer within cchTextMax and terminated; other rows leave the offered
        // text as it is.
        if (tip->iItem == 0) std::snprintf(tip->pszText, static_cast<std::size_t>(tip->cchTextMax), "Details of row 0");
        return 0;
    }
    return CallWindowProcA(tip_parent_original, h, m, w, l);
}

TEST_F(ListViewTest, APointerRestingOnARowShowsTheTipTheParentGivesUntilItMovesAway) {
    tip_questions.clear();
    // The old procedure is saved both for forwarding and for restoring at the end.
    tip_parent_original =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(parent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(tip_parent)));
    HWND v = control(WC_LISTVIEWA, "", LVS_REPORT | LVS_NOCOLUMNHEADER, {kListX, kListY, kListX + 300, kListY + 200},
                     9127);
    add_column(v, 0, "Error Description", 120);
    add_row(v, "Short");
    add_row(v, "A heading far too long for its column to show");
    auto tip_at = [](POINT p) {
        // Looks just below and right of the pointer, where the tip appears. The window counts only
        // if it is a tooltip and visible.
        HWND w = WindowFromPoint({kParentX + p.x + 5, kParentY + p.y + 25});
        char cls[32] = "";
        GetClassNameA(w, cls, sizeof(cls));
        return std::string(cls) == TOOLTIPS_CLASSA && IsWindowVisible(w) ? w : nullptr;
    };
    auto rest_on = [&](POINT p, int ms) {
        // kHeader is taken off because this view has no header, while row_point assumes one.
        plat::user::move_pointer(kParentX + p.x, kParentY + p.y - kHeader);
        plat::user::pump_until_idle();
        // Milliseconds become the clock's microseconds; time moves only here.
        plat::Clock::advance(static_cast<plat::Clock::Micros>(ms) * 1000);
        plat::user::pump_until_idle();
    };

    POINT row1 = row_point(1, 40);
    rest_on(row1, 500);
    EXPECT_TRUE(tip_questions.empty()) << "info tips are off until the extended style asks";

    SendMessageA(v, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, LVS_EX_INFOTIP);
    POINT row0 = row_point(0, 40);
    // Moving to row 1 restarts the wait. 499 ms there is short, and one more at the same point
    // makes 500 ms without a move.
    rest_on(row0, 10);
    rest_on(row1, 499);
    EXPECT_TRUE(tip_questions.empty()) << "not before the pointer has rested";
    rest_on(row1, 1);
    ASSERT_EQ(tip_questions.size(), 1u);
    EXPECT_EQ(tip_questions[0].item, 1);
    // Row 1's text is cut by its 120-pixel column, so flags are 0 and the full text is offered.
    EXPECT_EQ(tip_questions[0].flags, 0u);
    EXPECT_EQ(tip_questions[0].offered, "A heading far too long for its column to show") << "a cut row offers its text";
    // Adjusted so tip_at looks where the pointer actually rests.
    row1.y -= kHeader;
    HWND tip = tip_at(row1);
    ASSERT_NE(tip, nullptr);
    char text[64];
    GetWindowTextA(tip, text, sizeof(text));
    EXPECT_STREQ(text, "A heading far too long for its column to show");

    rest_on(row0, 0);
    EXPECT_FALSE(IsWindowVisible(tip)) << "another row takes the old tip away";
    rest_on(row0, 500);
    ASSERT_EQ(tip_questions.size(), 2u);
    // "Short" fits its column, so row 0 comes with LVGIT_UNFOLDED and nothing offered.
    EXPECT_EQ(tip_questions[1].flags, static_cast<DWORD>(LVGIT_UNFOLDED));
    EXPECT_EQ(tip_questions[1].offered, "");
    EXPECT_TRUE(IsWindowVisible(tip));
    GetWindowTextA(tip, text, sizeof(text));
    EXPECT_STREQ(text, "Details of row 0");

    // Inside the 400 by 300 parent but outside the list, which spans 10 to 310 across and 10 to
    // 210 down.
    plat::user::move_pointer(kParentX + 350, kParentY + 250);  // off the list, over the parent
    plat::user::pump_until_idle();
    plat::Clock::advance(100'000);
    plat::user::pump_until_idle();
    EXPECT_FALSE(IsWindowVisible(tip));
    // Restored so TearDown and later tests go through parent_proc again.
    SetWindowLongPtrA(parent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(tip_parent_original));
}

}  // namespace
