// The tree pane: configuration nodes with icons, expand boxes, selection by mouse and
// keys, and the Delete key and context menu passed to the parent.
#include <algorithm>
#include <cstring>

#include "comctl/winctrl.h"
#include "explorer/window/explorer_panes_internal.h"

namespace plat::explorer {
namespace {

// Every row is this many pixels tall; row r of visible_rows sits at (r - top) * 18 in client
// coordinates.
constexpr int kTreeRowHeight = 18;
// Each level of depth moves the expand box, icon and label right by this many pixels; it is also
// one sideways line-scroll step.
constexpr int kTreeIndent = 19;

// Nodes are stored in TreeState::nodes and named by their index there; `parent` is -1 for a root
// and `children` keeps insertion order.
struct TreeNode {
    std::string text;
    HICON icon = nullptr;
    std::uintptr_t data = 0;
    int parent = -1;
    std::vector<int> children;
    bool expanded = false;
};

// Node indexes stay valid until tree_clear, since nodes are only appended. `selected` is -1 when
// nothing is selected; `top` counts rows of visible_rows, not nodes.
struct TreeState {
    std::vector<TreeNode> nodes;
    std::vector<int> roots;
    int selected = -1;
    int top = 0;   // the first row shown
    int left = 0;  // pixels scrolled sideways
};

TreeState* tree_state(HWND hwnd) { return pane_state<TreeState>(hwnd, EXPLORER_TREE_CLASSA); }

// Accepts a null state, so callers can pass tree_state's result directly.
bool valid(const TreeState* s, int node) { return s && node >= 0 && node < static_cast<int>(s->nodes.size()); }

// Counts ancestors by walking parent links; roots are at depth 0.
int depth_of(const TreeState& s, int node) {
    int depth = 0;
    for (int p = s.nodes[node].parent; p >= 0; p = s.nodes[p].parent) ++depth;
    return depth;
}

// Depth-first in insertion order: a node is followed by its children only if it is expanded, so a
// collapsed subtree contributes just its own row.
void add_visible(const TreeState& s, const std::vector<int>& level, std::vector<int>& out) {
    for (int n : level) {
        out.push_back(n);
        if (s.nodes[n].expanded) add_visible(s, s.nodes[n].children, out);
    }
}

// Rebuilt on every call rather than cached, so it always reflects the latest expansion; callers
// that need it several times keep their own copy.
std::vector<int> visible_rows(const TreeState& s) {
    std::vector<int> out;
    add_visible(s, s.roots, out);
    return out;
}

// Whole rows only, at least 1: a client area 100 pixels tall shows 5 rows.
int rows_in_view(HWND hwnd) {
    RECT client{};
    GetClientRect(hwnd, &client);
    return std::max(1, static_cast<int>(client.bottom) / kTreeRowHeight);
}

// Where a row's label starts, unscrolled.
int label_left(int depth) { return depth * kTreeIndent + kTreeIndent + 19; }

// The width of the widest row shown, its label included.
int content_width(HWND hwnd, const TreeState& s) {
    // Returns 0 when no DC can be had, which makes update_scroll treat the content as fitting.
    HDC hdc = GetDC(hwnd);
    if (!hdc) return 0;
    HGDIOBJ old_font = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    int widest = 0;
    for (int n : visible_rows(s)) {
        SIZE sz{};
        const std::string& text = s.nodes[static_cast<std::size_t>(n)].text;
        GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &sz);
        // 4 pixels to spare past the text; a depth-1 row with a 50-pixel label needs 19 + 19 + 19
        // + 50 + 4 = 111 pixels.
        widest = std::max(widest, label_left(depth_of(s, n)) + static_cast<int>(sz.cx) + 4);
    }
    SelectObject(hdc, old_font);
    ReleaseDC(hwnd, hdc);
    return widest;
}

// Keeps the first row shown within the rows, and the sideways offset within the widest
// row, and tells the scroll bars.
void update_scroll(HWND hwnd, TreeState* s) {
    int rows = static_cast<int>(visible_rows(*s).size());
    int page = rows_in_view(hwnd);
    // The first row can go no further than one page before the end: 30 rows with a 10-row page
    // allow top 0 to 20, and fewer rows than a page force 0.
    s->top = std::clamp(s->top, 0, std::max(0, rows - page));
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    // SIF_DISABLENOSCROLL keeps the bar on screen but disabled when everything fits, instead of
    // removing it.
    si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    si.nMax = std::max(0, rows - 1);
    si.nPage = static_cast<UINT>(page);
    si.nPos = s->top;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    // The sideways bar is kept up only for trees created with WS_HSCROLL; otherwise `left` is not
    // touched.
    if (!(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_HSCROLL)) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    int width = content_width(hwnd, *s), shown = std::max<int>(1, client.right);
    s->left = std::clamp(s->left, 0, std::max(0, width - shown));
    SCROLLINFO h{};
    h.cbSize = sizeof h;
    h.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
    h.nMax = std::max(0, width - 1);
    h.nPage = static_cast<UINT>(shown);
    h.nPos = s->left;
    SetScrollInfo(hwnd, SB_HORZ, &h, TRUE);
}

// The new offset is clamped by update_scroll before it is compared, so a request past either end
// repaints only if the clamp still moved it.
void scroll_sideways(HWND hwnd, TreeState* s, int left) {
    int old = s->left;
    s->left = left;
    update_scroll(hwnd, s);
    if (s->left != old) InvalidateRect(hwnd, nullptr, TRUE);
}

// Callers pass unclamped targets such as top - page or the node count; update_scroll brings them
// into range.
void scroll_to(HWND hwnd, TreeState* s, int top) {
    int old = s->top;
    s->top = top;
    update_scroll(hwnd, s);
    if (s->top != old) InvalidateRect(hwnd, nullptr, TRUE);
}

// Scrolls the selected row into view.
void show_selection(HWND hwnd, TreeState* s) {
    std::vector<int> rows = visible_rows(*s);
    auto at = std::find(rows.begin(), rows.end(), s->selected);
    // A selection of -1 is not among the rows; the bars are still refreshed because callers may
    // have changed the row count.
    if (at == rows.end()) return update_scroll(hwnd, s);
    int row = static_cast<int>(at - rows.begin()), page = rows_in_view(hwnd);
    // Scrolls as little as possible: a row above the view becomes the first row, a row below
    // becomes the last; with a 5-row page and top 0, row 7 gives top 3.
    if (row < s->top) scroll_to(hwnd, s, row);
    else if (row >= s->top + page) scroll_to(hwnd, s, row - page + 1);
    else update_scroll(hwnd, s);
}

// Sends a PaneNotify with the node index and, for the context menu, a screen point.
void notify(HWND hwnd, UINT code, int item, POINT point = {}) {
    PaneNotify n{};
    n.item = item;
    n.point = point;
    notify_parent(hwnd, code, &n.hdr);
}

void select_node(HWND hwnd, TreeState* s, int node) {
    // Reselecting the current node does nothing, so SELCHANGED fires only on a real change.
    if (!valid(s, node) || s->selected == node) return;
    // Ancestors are expanded first so that the node is among the visible rows when show_selection
    // looks for it.
    for (int p = s->nodes[node].parent; p >= 0; p = s->nodes[p].parent) s->nodes[p].expanded = true;
    s->selected = node;
    show_selection(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
    // The tree keeps the keyboard while the user moves through it: the views the new
    // selection brings may set the focus into themselves as they are made.
    bool focused = GetFocus() == hwnd;
    notify(hwnd, EXPLORER_TREE_SELCHANGED, node);
    // IsWindow guards against the parent having destroyed the tree while it handled the
    // notification.
    if (focused && IsWindow(hwnd) && GetFocus() != hwnd) SetFocus(hwnd);
}

// `by_user`: the user opened or closed it, and the parent hears of an opening.
void set_expanded(HWND hwnd, TreeState* s, int node, bool expanded, bool by_user = true) {
    // The caller must pass a valid index; it is not checked here.
    TreeNode& n = s->nodes[node];
    // No change means no repaint and no notification.
    if (n.expanded == expanded) return;
    n.expanded = expanded;
    // Collapsing over the selection moves it to the collapsed node.
    if (!expanded && valid(s, s->selected))
        for (int p = s->nodes[s->selected].parent; p >= 0; p = s->nodes[p].parent)
            if (p == node) {
                select_node(hwnd, s, node);
                break;
            }
    // Expanding or collapsing changes the row count, so the scroll range and offset are
    // recomputed.
    update_scroll(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
    // Collapsing never notifies, and neither does an expansion through tree_expand.
    if (expanded && by_user) notify(hwnd, EXPLORER_TREE_EXPANDED, node);
}

// The expand box of a row: a 9-pixel square left of the icon.
RECT expand_box(int depth, int row_top) {
    // At depth 0 the box spans x 5 to 14 and, with 18-pixel rows, y 4 to 13 below the row top.
    int x = depth * kTreeIndent + 5, y = row_top + (kTreeRowHeight - 9) / 2;
    return RECT{x, y, x + 9, y + 9};
}

void paint_tree(HWND hwnd, HDC hdc) {
    TreeState* s = tree_state(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    FillRect(hdc, &client, GetSysColorBrush(COLOR_WINDOW));
    if (!s) return;
    HGDIOBJ old_font = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);
    std::vector<int> rows = visible_rows(*s);
    bool focused = GetFocus() == hwnd;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TreeNode& n = s->nodes[rows[r]];
        // Rows above the view get negative tops; those more than one row above or below the client
        // area are skipped.
        int top = (static_cast<int>(r) - s->top) * kTreeRowHeight;
        if (top < -kTreeRowHeight || top > client.bottom) continue;
        int depth = depth_of(*s, rows[r]);
        if (!n.children.empty()) {
            RECT box = expand_box(depth, top);
            box.left -= s->left;
            box.right -= s->left;
            FrameRect(hdc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
            // A one-pixel horizontal dash through the box; a collapsed node also gets a vertical
            // bar, so it shows a plus and an expanded node a minus.
            RECT dash{box.left + 2, box.top + 4, box.right - 2, box.top + 5};
            FillRect(hdc, &dash, GetSysColorBrush(COLOR_WINDOWTEXT));
            if (!n.expanded) {
                RECT bar{box.left + 4, box.top + 2, box.left + 5, box.bottom - 2};
                FillRect(hdc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
            }
        }
        // Box, icon and label shift left by the sideways offset; the vertical position already
        // comes from the row index.
        int x = depth * kTreeIndent + kTreeIndent - s->left;
        if (n.icon) DrawIconEx(hdc, x, top + 1, n.icon, 16, 16, 0, nullptr, DI_NORMAL);
        x += 19;
        SIZE sz{};
        GetTextExtentPoint32A(hdc, n.text.c_str(), static_cast<int>(n.text.size()), &sz);
        RECT label{x - 2, top + 1, x + sz.cx + 2, top + kTreeRowHeight - 1};
        bool selected = rows[r] == s->selected;
        // Without focus the selection is shown in the button face colour with normal text, so it
        // stays visible while another pane is active.
        if (selected) FillRect(hdc, &label, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
        SetTextColor(hdc, GetSysColor(selected && focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        // The text is centred vertically in the 18-pixel row.
        TextOutA(hdc, x, top + (kTreeRowHeight - sz.cy) / 2, n.text.c_str(), static_cast<int>(n.text.size()));
        if (selected && focused) DrawFocusRect(hdc, &label);
    }
    SelectObject(hdc, old_font);
}

int row_node(const TreeState& s, int y) {
    std::vector<int> rows = visible_rows(s);
    // y is in client coordinates; a negative y or a row past the last gives -1.
    int r = y / kTreeRowHeight + s.top;
    return y >= 0 && r < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(r)] : -1;
}

void press(HWND hwnd, TreeState* s, int x, int y, bool toggle) {
    int node = row_node(*s, y);
    if (node < 0) return;
    // Converts x to unscrolled coordinates to match expand_box; y needs no change since the box is
    // built from the row's own top in the client area.
    x += s->left;
    RECT box = expand_box(depth_of(*s, node), (y / kTreeRowHeight) * kTreeRowHeight);
    // The hit area reaches 2 pixels past the 9-pixel box on every side, a 13-pixel square.
    bool on_box = x >= box.left - 2 && x < box.right + 2 && y >= box.top - 2 && y < box.bottom + 2;
    // A press on the box only toggles; a double-click elsewhere on a row with children toggles it
    // and selects it.
    if (!s->nodes[node].children.empty() && (on_box || toggle)) {
        set_expanded(hwnd, s, node, !s->nodes[node].expanded);
        if (on_box) return;
    }
    select_node(hwnd, s, node);
}

void key(HWND hwnd, TreeState* s, WPARAM vk) {
    // Keys work on the rows as shown, so Up and Down step over collapsed subtrees.
    std::vector<int> rows = visible_rows(*s);
    if (rows.empty()) return;
    auto at = std::find(rows.begin(), rows.end(), s->selected);
    // index is -1 when nothing is selected; then Up and Down both select the first row, and Left,
    // Right, plus, minus and Delete do nothing.
    int index = at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    int last = static_cast<int>(rows.size()) - 1;
    const TreeNode* n = index >= 0 ? &s->nodes[s->selected] : nullptr;
    switch (vk) {
        case VK_UP: select_node(hwnd, s, rows[static_cast<std::size_t>(std::max(0, index - 1))]); break;
        case VK_DOWN: select_node(hwnd, s, rows[static_cast<std::size_t>(std::min(last, index + 1))]); break;
        case VK_HOME: select_node(hwnd, s, rows.front()); break;
        case VK_END: select_node(hwnd, s, rows.back()); break;
        case VK_LEFT:
            // Left first collapses an expanded node, and only on a second press moves to its
            // parent.
            if (n && n->expanded && !n->children.empty())
                set_expanded(hwnd, s, s->selected, false);
            else if (n && n->parent >= 0)
                select_node(hwnd, s, n->parent);
            break;
        case VK_RIGHT:
            // Right on a leaf does nothing; on a node with children it first expands it, then
            // moves to its first child.
            if (n && !n->children.empty()) {
                if (!n->expanded)
                    set_expanded(hwnd, s, s->selected, true);
                else
                    select_node(hwnd, s, n->children.front());
            }
            break;
        case VK_ADD:
            if (n && !n->children.empty()) set_expanded(hwnd, s, s->selected, true);
            break;
        case VK_SUBTRACT:
            if (n && !n->children.empty()) set_expanded(hwnd, s, s->selected, false);
            break;
        case VK_DELETE:
            // The tree deletes nothing itself; the parent decides what Delete means.
            if (n) notify(hwnd, EXPLORER_TREE_DELETEKEY, s->selected);
            break;
        default: break;
    }
}

LRESULT CALLBACK tree_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) return make_pane_state<TreeState>(hwnd, msg, wparam, lparam);
    if (msg == WM_NCDESTROY) return drop_pane_state<TreeState>(hwnd, msg, wparam, lparam);
    TreeState* s = reinterpret_cast<TreeState*>(GetWindowLongPtrA(hwnd, 0));
    if (!s) return DefWindowProcA(hwnd, msg, wparam, lparam);
    // Decoded for every message but only meaningful for mouse messages; for WM_CONTEXTMENU they
    // are screen coordinates.
    int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
    switch (msg) {
        case WM_PAINT:
        case WM_PRINTCLIENT:
            return paint_pane(hwnd, wparam, paint_tree);
        case WM_ERASEBKGND:
            return 1;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // Repaints because the selected row's colours and focus rectangle depend on whether
            // the tree has focus.
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETDLGCODE:
            // Tells the dialog manager to leave arrow keys to the tree rather than use them to
            // move between controls.
            return DLGC_WANTARROWS;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Takes focus before acting so the new selection is painted in the focused colours.
            SetFocus(hwnd);
            press(hwnd, s, x, y, msg == WM_LBUTTONDBLCLK);
            return 0;
        case WM_RBUTTONDOWN: {
            SetFocus(hwnd);
            int node = row_node(*s, y);
            // Selecting on the right press makes the context menu that follows apply to the row
            // under the cursor.
            if (node >= 0) select_node(hwnd, s, node);
            return 0;
        }
        case WM_CONTEXTMENU: {
            POINT at{x, y};
            if (x == -1 && y == -1) {  // from the keyboard: under the selected row
                RECT row{};
                // Row rects are in client coordinates, so the point is converted to screen
                // coordinates like those of a menu raised by the mouse.
                if (tree_row_rect(hwnd, s->selected, &row)) at = {row.left + 8, row.bottom};
                ClientToScreen(hwnd, &at);
            }
            // No menu request is sent without a selection.
            if (valid(s, s->selected)) notify(hwnd, EXPLORER_TREE_CONTEXTMENU, s->selected, at);
            return 0;
        }
        case WM_KEYDOWN:
            key(hwnd, s, wparam);
            return 0;
        case WM_SIZE:
            update_scroll(hwnd, s);
            return 0;
        case WM_VSCROLL: {
            int page = rows_in_view(hwnd);
            switch (LOWORD(wparam)) {
                case SB_LINEUP: scroll_to(hwnd, s, s->top - 1); break;
                case SB_LINEDOWN: scroll_to(hwnd, s, s->top + 1); break;
                case SB_PAGEUP: scroll_to(hwnd, s, s->top - page); break;
                case SB_PAGEDOWN: scroll_to(hwnd, s, s->top + page); break;
                case SB_THUMBTRACK:
                // The thumb position is a 16-bit value in HIWORD; it counts rows, matching nMax.
                case SB_THUMBPOSITION: scroll_to(hwnd, s, static_cast<short>(HIWORD(wparam))); break;
                case SB_TOP: scroll_to(hwnd, s, 0); break;
                // The node count is at least the row count, so the clamp in update_scroll turns it
                // into the last page.
                case SB_BOTTOM: scroll_to(hwnd, s, static_cast<int>(s->nodes.size())); break;
                default: break;
            }
            return 0;
        }
        case WM_HSCROLL: {
            RECT client{};
            GetClientRect(hwnd, &client);
            switch (LOWORD(wparam)) {
                case SB_LINELEFT: scroll_sideways(hwnd, s, s->left - kTreeIndent); break;
                case SB_LINERIGHT: scroll_sideways(hwnd, s, s->left + kTreeIndent); break;
                case SB_PAGELEFT: scroll_sideways(hwnd, s, s->left - client.right); break;
                case SB_PAGERIGHT: scroll_sideways(hwnd, s, s->left + client.right); break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: scroll_sideways(hwnd, s, static_cast<short>(HIWORD(wparam))); break;
                case SB_LEFT: scroll_sideways(hwnd, s, 0); break;
                // A large offset that update_scroll clamps to the widest row.
                case SB_RIGHT: scroll_sideways(hwnd, s, 1 << 20); break;
                default: break;
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            // 120 per wheel notch gives 3 rows: a delta of 240, away from the user, moves top up
            // by 6.
            scroll_to(hwnd, s, s->top - static_cast<short>(HIWORD(wparam)) * 3 / 120);
            return 0;
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

void register_tree_class() { register_window_class(EXPLORER_TREE_CLASSA, tree_proc); }

int tree_add(HWND tree, int parent, const std::string& text, HICON icon, std::uintptr_t data) {
    TreeState* s = tree_state(tree);
    // A parent of -1 makes a root; any other invalid parent is refused with -1.
    if (!s || (parent != -1 && !valid(s, parent))) return -1;
    int id = static_cast<int>(s->nodes.size());
    // New nodes start collapsed and the parent's expansion is not changed, so a child of a
    // collapsed node is not shown yet.
    s->nodes.push_back(TreeNode{text, icon, data, parent, {}, false});
    (parent < 0 ? s->roots : s->nodes[static_cast<std::size_t>(parent)].children).push_back(id);
    update_scroll(tree, s);
    InvalidateRect(tree, nullptr, TRUE);
    return id;
}

void tree_clear(HWND tree) {
    if (TreeState* s = tree_state(tree)) {
        *s = TreeState{};
        update_scroll(tree, s);
        InvalidateRect(tree, nullptr, TRUE);
    }
}

bool tree_expand(HWND tree, int node, bool expanded) {
    TreeState* s = tree_state(tree);
    if (!valid(s, node)) return false;
    // Not by the user, so no EXPANDED notification, though collapsing over the selection still
    // moves it and sends SELCHANGED.
    set_expanded(tree, s, node, expanded, false);
    return true;
}

bool tree_expanded(HWND tree, int node) {
    TreeState* s = tree_state(tree);
    return valid(s, node) && s->nodes[static_cast<std::size_t>(node)].expanded;
}

bool tree_select(HWND tree, int node) {
    TreeState* s = tree_state(tree);
    if (!valid(s, node)) return false;
    // Selecting through here notifies the parent just as a click does.
    select_node(tree, s, node);
    return true;
}

int tree_selection(HWND tree) {
    TreeState* s = tree_state(tree);
    return s ? s->selected : -1;
}

std::uintptr_t tree_data(HWND tree, int node) {
    TreeState* s = tree_state(tree);
    // 0 for an invalid node, which cannot be told apart from a stored 0.
    return valid(s, node) ? s->nodes[static_cast<std::size_t>(node)].data : 0;
}

std::string tree_text(HWND tree, int node) {
    TreeState* s = tree_state(tree);
    return valid(s, node) ? s->nodes[static_cast<std::size_t>(node)].text : std::string();
}

int tree_parent(HWND tree, int node) {
    TreeState* s = tree_state(tree);
    return valid(s, node) ? s->nodes[static_cast<std::size_t>(node)].parent : -1;
}

std::vector<int> tree_visible(HWND tree) {
    TreeState* s = tree_state(tree);
    return s ? visible_rows(*s) : std::vector<int>{};
}

bool tree_row_rect(HWND tree, int node, RECT* out) {
    TreeState* s = tree_state(tree);
    if (!valid(s, node) || !out) return false;
    std::vector<int> rows = visible_rows(*s);
    auto at = std::find(rows.begin(), rows.end(), node);
    // False for a node hidden under a collapsed ancestor.
    if (at == rows.end()) return false;
    RECT client{};
    GetClientRect(tree, &client);
    // The rect may lie outside the client area when the row is scrolled out of view; it spans the
    // full width and ignores the sideways offset.
    int top = (static_cast<int>(at - rows.begin()) - s->top) * kTreeRowHeight;
    *out = RECT{0, top, client.right, top + kTreeRowHeight};
    return true;
}

}  // namespace plat::explorer
