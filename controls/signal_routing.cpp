// The signal routing control's route table, its list, context menu and destination list.
#include "signal_routing.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>

#include "comctl/commctrl.h"
#include "settings/binding.h"
#include "win32/menus.h"

namespace qvmic {
namespace {

// Source codes with their text's string id, and the add command of each.
struct RouteSource {
    std::uint32_t code;
    UINT text;
    UINT command;
};
// Looked up by `code` in source_text and by `command` in OnAddSource and PruneSourceMenu. The
// codes are not contiguous, so a code that is not listed finds no text.
constexpr RouteSource kRouteSources[] = {
    {0, 274, 32791}, {1, 268, 32792}, {2, 269, 32793}, {3, 270, 32860}, {4, 271, 32794}, {5, 272, 32796},
    {6, 273, 32797}, {7, 375, 32862}, {8, 275, 32857}, {9, 276, 32806}, {10, 277, 32807}, {11, 278, 32808},
    {12, 279, 32809}, {13, 309, 32859}, {14, 392, 32863}, {15, 280, 32810}, {16, 281, 32811}, {17, 284, 32820},
    {18, 285, 32821}, {19, 286, 32822}, {20, 287, 32823}, {21, 288, 32824}, {22, 289, 32825}, {23, 292, 32835},
    {24, 293, 32836}, {25, 294, 32837}, {26, 295, 32838}, {27, 296, 32839}, {28, 297, 32840}, {29, 310, 32850},
    {30, 311, 32851}, {31, 312, 32852}, {32, 313, 32853}, {33, 314, 32854}, {34, 315, 32855}, {49, 282, 32812},
    {50, 283, 32798}, {51, 290, 32813}, {52, 291, 32826}, {53, 298, 32841}, {54, 299, 32827}, {55, 316, 32856},
    {56, 317, 32842}, {60, 308, 32858},
};
// Codes 0 to 7 are trigger-bus lines. They serve as both source and destination, which is why
// destination_text reuses their source text.
constexpr std::uint32_t kLastBusLine = 7;
// The capture destinations are the codes 8 to 15. Each takes its text at kCaptureTexts plus its
// offset, so code 10 uses string 302.
constexpr std::uint32_t kFirstCapture = 8;
constexpr UINT kCaptureTexts = 300;
// The second column's heading is the next string id.
constexpr UINT kColumnTexts = 266;
// Added to the image list in this order. Rows of stored routes show image 0.
constexpr UINT kRouteIcon = 242, kRouteIdleIcon = 243;
constexpr std::uint32_t kPxiStarTriggerSource = 60;
// The "Add New Signal Source" popup's submenus, by position.
enum : int { kTrgbMenu, kBreakpointMenu, kPhaseAMenu, kPhaseBMenu, kIndexMenu, kOtherMenu };

// Empty when the code is not in the table or its string does not load.
std::string source_text(std::uint32_t code) {
    std::string text;
    for (const RouteSource& s : kRouteSources)
        if (s.code == code) load_module_string(s.text, text);
    return text;
}
std::string destination_text(std::uint32_t code) {
    if (code <= kLastBusLine) return source_text(code);
    std::string text;
    // Codes from 16 up have no text and stay empty.
    if (code < kFirstCapture + 8) load_module_string(kCaptureTexts + (code - kFirstCapture), text);
    return text;
}
void add_column(HWND list, int index, UINT text_id, int width) {
    std::string heading;
    load_module_string(text_id, heading);
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.pszText = heading.data();
    column.cx = width;
    column.iSubItem = index;
    ::SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}
int insert_row(HWND list, const std::string& text, int image, LPARAM param) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM | (image >= 0 ? LVIF_IMAGE : 0u);
    // Past any existing row, so the list view appends the row at the end.
    item.iItem = 0x7FFF;
    item.pszText = const_cast<char*>(text.c_str());
    item.iImage = image;
    item.lParam = param;
    return static_cast<int>(::SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

std::string source_name(std::uint32_t code) {
    const std::string text = source_text(code);
    return text.empty() ? "source " + std::to_string(code) : text;
}
std::string destination_name(std::uint32_t code) {
    const std::string text = destination_text(code);
    return text.empty() ? "destination " + std::to_string(code) : text;
}

// The sources routed to each destination, in table order.
using Sources = std::vector<std::uint32_t>;
using SourcesTo = std::map<std::uint32_t, Sources>;
// Destinations are ordered by code. Each vector keeps the order its routes have in `routes`.
SourcesTo by_destination(std::span<const Route> routes) {
    SourcesTo to;
    for (const Route& r : routes) to[r.destination].push_back(r.source);
    return to;
}
// A destination with no route gets a static empty vector. Comparing it then treats "absent" and
// "none" alike, and the reference stays valid after the call.
const Sources& sources_to(const SourcesTo& to, std::uint32_t destination) {
    static const Sources none;
    const auto it = to.find(destination);
    return it == to.end() ? none : it->second;
}
std::string sources_text(const Sources& sources) {
    if (sources.empty()) return "no route";
    std::string text;
    // Two sources print as their names joined by ", ".
    for (std::uint32_t source : sources) text += (text.empty() ? "" : ", ") + source_name(source);
    return text;
}

// Whether two routes use the same trigger-bus line, as source or as destination.
bool share_bus_line(const Route& a, const Route& b) {
    for (std::uint32_t line : {a.source, a.destination})
        if (line <= kLastBusLine && (line == b.source || line == b.destination)) return true;
    return false;
}

// What a commit stores, from the routes as they were read, as the control shows them and as
// the store holds them now. The routes to a destination are the user's where the user
// changed them since they were read (they differ, or the user added or removed a route to it:
// `entered`), else the store's now, in the order shown, then the
// store's to destinations the control does not show. A route another program saved since
// gives way to a route of the user's on the same trigger-bus line (each line serves one
// route), and to the user's routes where there would be more than ten. `replaced` gets each
// destination whose routes another program saved and this commit does not keep.
std::vector<Route> merge_routes(std::span<const Route> read, std::span<const Route> shown, std::span<const Route> now,
                                const std::set<std::uint32_t>& entered, std::set<std::uint32_t>& replaced) {
    const SourcesTo read_to = by_destination(read), shown_to = by_destination(shown), now_to = by_destination(now);
    // A destination counts as changed by the user when its shown sources differ from those read,
    // or when it is in `entered`. This covers a route removed and re-added unchanged.
    const auto user_changed = [&](std::uint32_t d) {
        return entered.count(d) != 0 || sources_to(shown_to, d) != sources_to(read_to, d);
    };
    // User routes are never dropped. Store routes are unchanged since they were read. Only
    // OtherProgram routes, to destinations whose stored sources differ from those read, can give
    // way below.
    enum class Origin : std::uint8_t { User, Store, OtherProgram };
    std::vector<std::pair<Route, Origin>> merged;
    // Makes a destination's stored routes enter `merged` only once, even when several shown routes
    // go to it.
    std::set<std::uint32_t> taken;
    const auto take_stored = [&](std::uint32_t d) {
        if (!taken.insert(d).second) return;
        const Origin origin = sources_to(now_to, d) == sources_to(read_to, d) ? Origin::Store : Origin::OtherProgram;
        for (std::uint32_t source : sources_to(now_to, d)) merged.push_back({{source, d}, origin});
    };
    // A changed destination contributes each shown route. An unchanged one contributes the store's
    // current routes at the place of its first shown route, which is none when the store no longer
    // holds any.
    for (const Route& r : shown)
        if (user_changed(r.destination))
            merged.push_back({r, Origin::User});
        else
            take_stored(r.destination);
    // Adds destinations the store holds now but the control does not show. A destination the user
    // emptied is in neither loop's output, so the removal stands.
    for (const Route& r : now)
        if (!user_changed(r.destination)) take_stored(r.destination);
    // All three maps are scanned, so a destination present in any of them is tested. Example: read
    // 4→8, now 5→8, shown 6→8 marks destination 8 as replaced.
    for (const SourcesTo* to : {&read_to, &shown_to, &now_to})
        for (const auto& [d, sources] : *to)
            if (user_changed(d) &&
                replaces_another_save(sources_to(read_to, d), sources_to(now_to, d), sources_to(shown_to, d)))
                replaced.insert(d);

    std::vector<bool> dropped(merged.size(), false);
    std::size_t count = merged.size();
    for (std::size_t i = 0; i < merged.size(); ++i) {
        if (merged[i].second != Origin::OtherProgram) continue;
        // Dropped when any user route uses the same bus line.
        dropped[i] = std::any_of(merged.begin(), merged.end(), [&](const auto& m) {
            return m.second == Origin::User && share_bus_line(m.first, merged[i].first);
        });
        if (dropped[i]) --count;
    }
    // Walks from the end, so the latest OtherProgram routes go first until at most kMaxRoutes
    // remain. Routes of other origins are not dropped here.
    for (std::size_t i = merged.size(); count > kMaxRoutes && i-- > 0;)
        if (!dropped[i] && merged[i].second == Origin::OtherProgram) {
            dropped[i] = true;
            --count;
        }
    // A destination that lost any stored route is reported as replaced.
    std::vector<Route> routes;
    for (std::size_t i = 0; i < merged.size(); ++i)
        if (dropped[i])
            replaced.insert(merged[i].first.destination);
        else
            routes.push_back(merged[i].first);
    return routes;
}

}  // namespace

HRESULT CSignalRouting::get_BoardID(LONG* out) {
    if (!out) return E_POINTER;
    *out = board_;
    return S_OK;
}

// A board's counts and its routes: a commit then stores that board's routes, not the
// previous board's.
HRESULT CSignalRouting::put_BoardID(LONG board) {
    // The board is kept on this refusal. Past this check `board_` takes the new value even when
    // loading fails.
    if (board > kLastBoard) {
        report_error(row().coclass, "Board " + std::to_string(board) + " is above " + std::to_string(kLastBoard) + ".");
        return E_FAIL;
    }
    board_ = board;
    if (std::int32_t s = LoadBoard()) {
        report_error(row().coclass, qvmcinit::unread_text(board_, s));
        return E_FAIL;
    }
    return S_OK;
}

// Only statuses that qvmcinit::unreadable accepts mark the board unread and disable the list;
// other failures return 0. Edits not committed are dropped.
std::int32_t CSignalRouting::LoadBoard() {
    LoadBoardCounts();
    const std::int32_t s = LoadRoutes(QUERY_CURRENT);
    unread_ = qvmcinit::unreadable(s) ? s : 0;
    if (list_) ::EnableWindow(list_, unread_ == 0);
    modified_ = false;
    return unread_;
}

HRESULT CSignalRouting::RefreshValues() {
    // What the store holds now, other programs' saves since included.
    if (const std::int32_t s = qvmcinit::refresh(board_); s != 0 && qvmcinit::unreadable(s)) {
        report_error(row().coclass, qvmcinit::unread_text(board_, s));
        return E_FAIL;
    }
    // A board that was unread is loaded in full, its counts included.
    if (unread_) {
        if (std::int32_t s = LoadBoard()) {
            report_error(row().coclass, qvmcinit::unread_text(board_, s));
            return E_FAIL;
        }
        return S_OK;
    }
    // Routes that cannot be read leave the list as it is.
    const auto kept = routes_;
    // LoadRoutes replaces the table, its count, the routes as read and the entered set even when
    // it fails, so all four are copied first.
    const std::size_t kept_count = route_count_;
    std::vector<Route> kept_read = read_routes_;
    std::set<std::uint32_t> kept_entered = entered_;
    // Only an unreadable status restores them; any other result keeps what LoadRoutes left.
    if (std::int32_t s = LoadRoutes(QUERY_CURRENT); qvmcinit::unreadable(s)) {
        routes_ = kept;
        route_count_ = kept_count;
        read_routes_ = std::move(kept_read);
        entered_ = std::move(kept_entered);
        ShowRoutes();
        report_error(row().coclass, qvmcinit::unread_text(board_, s));
        return E_FAIL;
    }
    // The routes entered are dropped: a commit with nothing entered since writes nothing.
    modified_ = false;
    return S_OK;
}

HRESULT CSignalRouting::ResetToDefaults() {
    if (unread_) {
        report_error(row().coclass, qvmcinit::unread_text(board_, unread_));
        return E_FAIL;
    }
    modified_ = true;
    // The defaults are the user's choice for every destination read or defaulted.
    EnterDestinations(0, route_count_);
    // A default read leaves `read_routes_` and `entered_` alone, so a commit still compares
    // against the routes last read. A failed read leaves the table empty.
    LoadRoutes(QUERY_DEFAULT);
    EnterDestinations(0, route_count_);
    return S_OK;
}

HRESULT CSignalRouting::CommitToConfiguration() {
    if (unread_) {
        report_error(row().coclass, qvmcinit::unread_text(board_, unread_));
        return E_FAIL;
    }
    // Nothing changed: nothing is written, and the list shows the routes the store holds.
    if (!modified_) return RefreshValues();
    // What other programs saved since the routes were read: a commit that cannot read it
    // stores nothing.
    std::int32_t s = qvmcinit::refresh(board_);
    // Refresh statuses that are not unreadable count as success.
    if (!qvmcinit::unreadable(s)) s = 0;
    std::vector<Route> now;
    if (s == 0) s = ReadRoutes(QUERY_CURRENT, now);
    if (s != 0) {
        report_error(row().coclass, qvmcinit::unreadable(s)
                                        ? qvmcinit::unread_text(board_, s)
                                        : "The settings store could not read the signal routes of board " +
                                              std::to_string(board_) + ": " + qvmcinit::failure_text(s) + ".");
        return E_FAIL;
    }
    std::set<std::uint32_t> replaced;
    // Only the first route_count_ entries of the table are shown routes.
    const std::vector<Route> routes =
        merge_routes(read_routes_, {routes_.data(), route_count_}, now, entered_, replaced);
    // Routes the store holds as they are now are not written again.
    if (routes != now) {
        // Pairs are interleaved as source, then destination: routes 3→8 and 9→2 give 3, 8, 9, 2
        // with a count of 4.
        std::array<std::uint32_t, 2 * kMaxRoutes> values{};
        const std::size_t n = std::min(routes.size(), kMaxRoutes);
        for (std::size_t i = 0; i < n; ++i) {
            values[2 * i] = routes[i].source;
            values[2 * i + 1] = routes[i].destination;
        }
        s = qvmcinit::set_u32_array(board_, 0, SETTING_SIGNAL_ROUTES, static_cast<std::uint32_t>(2 * n), values.data());
    }
    // The save state is written only after the routes were written or needed no write. Its own
    // status does not stop the save.
    if (s == 0) {
        qvmcinit::set_u32(board_, 0, SETTING_SAVE_STATE, 4);
        s = qvmcinit::save(board_);
    }
    if (s != 0) {
        // Nothing of a refused commit stays behind for a later save.
        qvmcinit::discard(board_);
        report_error(row().coclass, "The settings store refused the signal routes of board " + std::to_string(board_) +
                                        ": " + qvmcinit::failure_text(s) + ".");
        return E_FAIL;
    }
    // The list shows what the store holds now.
    route_count_ = std::min(routes.size(), kMaxRoutes);
    std::copy_n(routes.begin(), route_count_, routes_.begin());
    // The stored routes become the new baseline for the next commit's comparison.
    read_routes_.assign(routes.begin(), routes.begin() + static_cast<std::ptrdiff_t>(route_count_));
    entered_.clear();
    ShowRoutes();
    modified_ = false;
    // Each replaced destination is described by the sources another program saved and the sources
    // this commit stored.
    const SourcesTo theirs = by_destination(now), ours = by_destination(read_routes_);
    std::vector<Replaced> lines;
    for (std::uint32_t d : replaced)
        lines.push_back({"Signal route to " + destination_name(d) + " of board " + std::to_string(board_),
                         sources_text(sources_to(theirs, d)), sources_text(sources_to(ours, d))});
    TellReplaced(lines);
    return S_OK;
}

LRESULT CSignalRouting::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    list_ = GetDlgItem(kRouteList);
    destinations_ = GetDlgItem(kRouteDestinationList);
    // Hidden until a source is added from the menu.
    if (destinations_) ::ShowWindow(destinations_, SW_HIDE);
    board_ = 1;
    images_ = ImageList_Create(16, 16, ILC_MASK, 2, 2);
    HMODULE module = ::GetModuleHandleA(kModuleFileName);
    // The image list copies each icon, so the icon is destroyed once added. An icon that does not
    // load is simply missing from the list.
    for (UINT id : {kRouteIcon, kRouteIdleIcon})
        if (HICON icon = static_cast<HICON>(::LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0))) {
            ImageList_AddIcon(images_, icon);
            ::DestroyIcon(icon);
        }
    hit_row_ = -1;
    route_count_ = 0;
    modified_ = false;
    if (list_) {
        const LONG_PTR style = ::GetWindowLongPtrA(list_, GWL_STYLE);
        ::SetWindowLongPtrA(list_, GWL_STYLE, style | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
        list_buffer_.SubclassWindow(list_);
        list_buffer_.SetBackgroundSysColor(COLOR_WINDOW);
        if (HWND header = ::GetDlgItem(list_, 0)) header_buffer_.SubclassWindow(header);
        RECT r{};
        ::GetWindowRect(list_, &r);
        // Each column gets three quarters of the list's width.
        const int width = static_cast<int>((r.right - r.left) * 0.75);
        add_column(list_, 0, kColumnTexts, width);
        add_column(list_, 1, kColumnTexts + 1, width);
        ::SendMessageA(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_));
    }
    // A board that cannot be read leaves the list disabled.
    LoadBoard();
    return TRUE;
}

LRESULT CSignalRouting::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // FALSE lets the message go on to further handling after this cleanup.
    handled = FALSE;
    if (images_) ImageList_Destroy(std::exchange(images_, nullptr));
    list_ = destinations_ = nullptr;
    qvmcinit::release();
    return 0;
}

LRESULT CSignalRouting::OnSize(UINT, WPARAM, LPARAM lparam, BOOL&) {
    // The size message's low and high words are the new client width and height, so the list fills
    // the control.
    if (list_) ::MoveWindow(list_, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
    return 0;
}

// Each counts read depends on the one before: a failing read keeps that count and the later ones.
void CSignalRouting::LoadBoardCounts() {
    std::uint32_t v = 0;
    if (qvmcinit::get_u32(board_, 0, SETTING_NUM_ENCODERS, &v) != 0) return;
    encoders_ = v;
    if (qvmcinit::get_u32(board_, 0, SETTING_NUM_AXES, &v) != 0) return;
    axes_ = v;
    if (qvmcinit::get_u32(board_, 0, SETTING_STAR_TRIGGER_PRESENT, &v) != 0) return;
    star_trigger_ = v;
}

// The buffer holds kMaxRoutes pairs. A larger reported count is clamped, and an odd trailing value
// is ignored: a count of 5 gives two routes.
std::int32_t CSignalRouting::ReadRoutes(std::uint32_t selector, std::vector<Route>& routes) const {
    routes.clear();
    std::array<std::uint32_t, 2 * kMaxRoutes> values{};
    std::uint32_t count = 0;
    const std::int32_t s = qvmcinit::query_u32_array(board_, 0, SETTING_SIGNAL_ROUTES, selector,
                                                     static_cast<std::uint32_t>(values.size()), values.data(), &count);
    if (s != 0) return s;
    const std::size_t n = std::min<std::size_t>(count, values.size());
    for (std::size_t i = 0; i + 1 < n; i += 2) routes.push_back({values[i], values[i + 1]});
    return 0;
}

std::int32_t CSignalRouting::LoadRoutes(std::uint32_t selector) {
    std::vector<Route> routes;
    const std::int32_t s = ReadRoutes(selector, routes);
    // At most kMaxRoutes, since ReadRoutes reads no more pairs than that. A failed read gives 0
    // and empties the table.
    route_count_ = routes.size();
    std::copy(routes.begin(), routes.end(), routes_.begin());
    // The routes as read, which a commit tells the user's changes by.
    if (selector == QUERY_CURRENT) {
        read_routes_ = std::move(routes);
        entered_.clear();
    }
    ShowRoutes();
    return s;
}

// Each row holds its route's table index, by which it is removed.
void CSignalRouting::ShowRoutes() {
    // The list is rebuilt from the table, which also removes the row OnAddSource put in place.
    if (!list_) return;
    ::SendMessageA(list_, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < route_count_; ++i) {
        const int row = insert_row(list_, source_text(routes_[i].source), 0, static_cast<LPARAM>(i));
        // A row that fails to insert gets no destination text.
        if (row < 0) continue;
        std::string destination = destination_text(routes_[i].destination);
        LVITEMA sub{};
        sub.iSubItem = 1;
        sub.pszText = destination.data();
        ::SendMessageA(list_, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
    }
}

LRESULT CSignalRouting::OnListRightClick(int, LPNMHDR header, BOOL&) {
    if (unread_) return 0;  // no route is added to routes never read
    const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(header);
    LVHITTESTINFO hit{};
    hit.pt = click->ptAction;
    // Kept for OnRemoveRouting, which runs when the menu's remove command arrives.
    hit_row_ = static_cast<int>(::SendMessageA(list_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    HMENU menu = ::LoadMenuA(::GetModuleHandleA(kModuleFileName), MAKEINTRESOURCEA(kRouteMenu));
    if (!menu) return 0;
    HMENU popup = ::GetSubMenu(menu, 0);
    POINT screen = click->ptAction;
    ::ClientToScreen(list_, &screen);
    PruneSourceMenu(::GetSubMenu(popup, 0));
    // At the route limit the whole add popup is removed, after it was pruned.
    if (route_count_ >= kMaxRoutes) ::DeleteMenu(popup, 0, MF_BYPOSITION);
    // A click that misses every row cannot remove a route.
    const bool on_row = hit_row_ >= 0 && (hit.flags & (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_TOLEFT)) != 0;
    ::EnableMenuItem(popup, kRouteRemoveCommand, MF_BYCOMMAND | (on_row ? MF_ENABLED : MF_GRAYED));
    ::EnableMenuItem(popup, kRouteRemoveAllCommand,
                     MF_BYCOMMAND | (route_count_ > 0 ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
    ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, nullptr);
    ::DestroyMenu(menu);
    return 0;
}

// Breakpoints and indexes up to the encoder count, phases up to the axis count; the PXI
// star trigger only on a board that has it.
void CSignalRouting::PruneSourceMenu(HMENU add_popup) const {
    if (!add_popup) return;
    const std::pair<int, std::uint32_t> limits[] = {
        {kBreakpointMenu, encoders_}, {kPhaseAMenu, axes_}, {kPhaseBMenu, axes_}, {kIndexMenu, encoders_}};
    for (const auto& [position, n] : limits) {
        HMENU sub = ::GetSubMenu(add_popup, position);
        // A count of 8 or more keeps every entry.
        if (!sub || n >= 8) continue;
        // Items move up after each deletion, so the same position is deleted 8 - n times: an
        // encoder count of 3 deletes position 3 five times, leaving entries 0 to 2.
        for (std::uint32_t i = n; i < 8; ++i) ::DeleteMenu(sub, static_cast<UINT>(n), MF_BYPOSITION);
    }
    if (star_trigger_ != 1)
        for (const RouteSource& s : kRouteSources)
            if (s.code == kPxiStarTriggerSource) ::DeleteMenu(::GetSubMenu(add_popup, kOtherMenu), s.command, MF_BYCOMMAND);
}

LRESULT CSignalRouting::OnAddSource(WORD, WORD command, HWND, BOOL& handled) {
    const RouteSource* found = nullptr;
    for (const RouteSource& s : kRouteSources)
        if (s.command == command) found = &s;
    // Commands that are not source commands, or that arrive without the windows, are left for
    // other handlers.
    if (!found || !list_ || !destinations_) {
        handled = FALSE;
        return 0;
    }
    modified_ = true;
    adding_source_ = found->code;
    // A placeholder row with no image and a param of -1. OnRemoveRouting's index check ignores it,
    // and the next ShowRoutes removes it.
    adding_row_ = insert_row(list_, source_text(found->code), -1, -1);
    RECT label{};
    // LVIR_LABEL in `left` asks for the label rectangle of the first column.
    label.left = LVIR_LABEL;
    ::SendMessageA(list_, LVM_GETITEMRECT, static_cast<WPARAM>(adding_row_), reinterpret_cast<LPARAM>(&label));
    const int width = static_cast<int>(::SendMessageA(list_, LVM_GETCOLUMNWIDTH, 1, 0));
    // The combo box opens where the destination column starts, in the control's client
    // coordinates.
    POINT corner{label.right, label.top};
    ::MapWindowPoints(list_, m_hWnd, &corner, 1);
    ::MoveWindow(destinations_, corner.x, corner.y, width, label.bottom + 113 - label.top, TRUE);
    FillDestinationList(found->code);
    destination_cancelled_ = false;
    ::SetWindowPos(destinations_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    ::SendMessageA(destinations_, CB_SETCURSEL, 0, 0);
    ::SetFocus(destinations_);
    ::SendMessageA(destinations_, CB_SHOWDROPDOWN, TRUE, 0);
    return 0;
}

void CSignalRouting::FillDestinationList(std::uint32_t source) {
    ::SendMessageA(destinations_, CB_RESETCONTENT, 0, 0);
    std::uint32_t first = 0, n = 0;
    // Sources up to 8 and the star trigger go to the capture destinations: one per axis when 1 to
    // 7 axes are counted, else 8. With 4 axes these are codes 8 to 11.
    if (source <= 8 || source == kPxiStarTriggerSource) {
        first = kFirstCapture;
        n = axes_ >= 1 && axes_ <= 7 ? axes_ : 8;
    } else if ((source >= 9 && source <= 34) || (source >= 49 && source <= 56)) {
        n = kLastBusLine + 1;
    }
    for (std::uint32_t code = first; code < first + n; ++code) {
        const std::string text = destination_text(code);
        const LRESULT item = ::SendMessageA(destinations_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // Each item carries its destination code, which OnDestinationChosen reads back.
        if (item >= 0) ::SendMessageA(destinations_, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(code));
    }
}

template <class Drop>
void CSignalRouting::RemoveRoutes(Drop drop) {
    // Compacts the table in place, in order. Each removed route's destination joins `entered_`, so
    // a commit treats it as the user's choice.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < route_count_; ++i)
        if (!drop(routes_[i]))
            routes_[kept++] = routes_[i];
        else
            entered_.insert(routes_[i].destination);
    route_count_ = kept;
}

void CSignalRouting::EnterDestinations(std::size_t first, std::size_t last) {
    // The range is clamped to the table's count.
    for (std::size_t i = first; i < last && i < route_count_; ++i) entered_.insert(routes_[i].destination);
}

LRESULT CSignalRouting::OnDestinationCancelled(WORD, WORD, HWND, BOOL&) {
    // Read and cleared by OnDestinationChosen when the list closes.
    destination_cancelled_ = true;
    return 0;
}

// The list closed: a chosen destination takes the new route under the routing rules; a
// cancelled list adds nothing and removes nothing.
LRESULT CSignalRouting::OnDestinationChosen(WORD, WORD, HWND, BOOL&) {
    ::ShowWindow(destinations_, SW_HIDE);
    const LRESULT p = ::SendMessageA(destinations_, CB_GETCURSEL, 0, 0);
    // The limit is checked before any removal, so the append below always fits the table.
    if (std::exchange(destination_cancelled_, false) || p < 0 || route_count_ >= kMaxRoutes) {
        ShowRoutes();
        return 0;
    }
    const auto destination = static_cast<std::uint32_t>(::SendMessageA(destinations_, CB_GETITEMDATA, static_cast<WPARAM>(p), 0));
    const std::uint32_t source = adding_source_;
    // A destination takes one route.
    RemoveRoutes([&](const Route& r) { return r.destination == destination; });
    for (std::uint32_t line : {destination, source})
        if (line <= kLastBusLine)
            RemoveRoutes([&](const Route& r) { return r.source == line || r.destination == line; });
    routes_[route_count_++] = {source, destination};
    entered_.insert(destination);
    ShowRoutes();
    return 0;
}

LRESULT CSignalRouting::OnRemoveRouting(WORD, WORD, HWND, BOOL&) {
    modified_ = true;
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    // The row's param gives the table index; the placeholder's -1 and stale rows fail the range
    // check.
    item.iItem = hit_row_;
    if (hit_row_ >= 0 && ::SendMessageA(list_, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)) &&
        item.lParam >= 0 && static_cast<std::size_t>(item.lParam) < route_count_) {
        const auto index = static_cast<std::size_t>(item.lParam);
        EnterDestinations(index, index + 1);
        // Later routes shift down to keep their order.
        for (std::size_t i = index; i + 1 < route_count_; ++i) routes_[i] = routes_[i + 1];
        --route_count_;
    }
    ShowRoutes();
    return 0;
}

LRESULT CSignalRouting::OnRemoveAllRoutings(WORD, WORD, HWND, BOOL&) {
    modified_ = true;
    // Every removed destination is marked, so a commit does not fill them back from the store.
    EnterDestinations(0, route_count_);
    route_count_ = 0;
    ShowRoutes();
    return 0;
}

}  // namespace qvmic
