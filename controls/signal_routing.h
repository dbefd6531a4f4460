// The signal routing settings control: a board's stored signal routes (up to ten pairs of
// source and destination) as a sorted two-column list. Its context menu adds a route by its
// source, a drop-down list over the new row chooses the destination, and the routing rules
// keep each destination and each trigger-bus line to one route.
//
// A commit reads the routes again first and stores, for each destination, the user's routes
// to it where the user changed them since they were read (a route added or removed there,
// even one removed and added again), and what the store holds now elsewhere, so that routes
// another program saved since stay; where both changed the routes to a destination, or a
// route another program saved shares a trigger-bus line with one the user made, the user's
// save wins and one message names what it replaced.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "common/qvwnd.h"
#include "settings_frame.h"

namespace qvmic {

inline constexpr int kRouteList = 509;
inline constexpr int kRouteDestinationList = 510;
inline constexpr UINT kRouteMenu = 241;
inline constexpr UINT kRouteRemoveCommand = 32790;
inline constexpr UINT kRouteRemoveAllCommand = 32789;
inline constexpr UINT kRouteFirstAddCommand = 32791;
inline constexpr UINT kRouteLastAddCommand = 32863;
inline constexpr std::size_t kMaxRoutes = 10;

struct Route {
    std::uint32_t source, destination;
    friend bool operator==(const Route&, const Route&) = default;
};

class CSignalRouting : public SettingsControl<CSignalRouting, kSignalRoutingRow, ISignalRouting> {
public:
    BEGIN_MSG_MAP(CSignalRouting)
    if (uMsg != 0 && uMsg == edits_message()) {
        lResult = kEditsAnswered | (entered_.empty() ? 0 : kEditsEntered) | (modified_ ? kEditsChanged : 0);
        return TRUE;
    }
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_CONTEXTMENU, OnContextMenu)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(kRouteDestinationList, CBN_SELENDCANCEL, OnDestinationCancelled)
    COMMAND_HANDLER(kRouteDestinationList, CBN_CLOSEUP, OnDestinationChosen)
    COMMAND_ID_HANDLER(kRouteRemoveAllCommand, OnRemoveAllRoutings)
    COMMAND_ID_HANDLER(kRouteRemoveCommand, OnRemoveRouting)
    if (uMsg == WM_COMMAND && HIWORD(wParam) == 0 && LOWORD(wParam) >= kRouteFirstAddCommand &&
        LOWORD(wParam) <= kRouteLastAddCommand) {
        BOOL handled_add = TRUE;
        lResult = OnAddSource(0, LOWORD(wParam), nullptr, handled_add);
        if (handled_add) return TRUE;
    }
    NOTIFY_HANDLER(kRouteList, NM_RCLICK, OnListRightClick)
    CHAIN_MSG_MAP(CComCompositeControl<CSignalRouting>)
    END_MSG_MAP()

    HRESULT STDMETHODCALLTYPE CommitToConfiguration() override;
    HRESULT STDMETHODCALLTYPE CommitToDevice() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RefreshValues() override;
    HRESULT STDMETHODCALLTYPE ResetToDefaults() override;
    HRESULT STDMETHODCALLTYPE get_BoardID(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_BoardID(LONG board) override;

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnContextMenu(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnDestinationCancelled(WORD, WORD, HWND, BOOL&);
    LRESULT OnDestinationChosen(WORD, WORD, HWND, BOOL&);
    LRESULT OnRemoveAllRoutings(WORD, WORD, HWND, BOOL&);
    LRESULT OnRemoveRouting(WORD, WORD, HWND, BOOL&);
    LRESULT OnAddSource(WORD, WORD command, HWND, BOOL&);
    LRESULT OnListRightClick(int, LPNMHDR, BOOL&);

private:
    // The counts and the routes of the board; 0, or the status that kept them from being
    // read (the control then shows no routes, takes none and stores nothing).
    std::int32_t LoadBoard();
    void LoadBoardCounts();
    std::int32_t LoadRoutes(std::uint32_t selector);
    // The routes `selector` reads of the board: 0, or the status that kept them from being read.
    std::int32_t ReadRoutes(std::uint32_t selector, std::vector<Route>& routes) const;
    void ShowRoutes();
    void PruneSourceMenu(HMENU add_popup) const;
    void FillDestinationList(std::uint32_t source);
    // Removes every route `drop` selects, keeping the order of the others.
    template <class Drop>
    void RemoveRoutes(Drop drop);
    // The user changed the routes to the destinations of routes [first, last).
    void EnterDestinations(std::size_t first, std::size_t last);

    HWND list_ = nullptr;
    HWND destinations_ = nullptr;
    HIMAGELIST images_ = nullptr;
    LONG board_ = 1;
    std::array<Route, kMaxRoutes> routes_{};
    std::size_t route_count_ = 0;
    std::vector<Route> read_routes_;  // the routes as the store gave them when they were read
    std::set<std::uint32_t> entered_;  // destinations the user added or removed routes to since
    std::uint32_t axes_ = 0, encoders_ = 0, star_trigger_ = 0;
    bool modified_ = false;
    std::int32_t unread_ = 0;  // the status that kept the routes from being read
    int hit_row_ = -1;
    std::uint32_t adding_source_ = 0;
    int adding_row_ = -1;
    bool destination_cancelled_ = false;
    CqvFlickerFreeWnd list_buffer_;
    CqvFlickerFreeWnd header_buffer_;
};

}  // namespace qvmic
