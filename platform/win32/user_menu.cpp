// Menus: items, popups, check marks and grey items.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "win32/user_menu_internal.h"

namespace plat::user {
namespace {

// One item of a menu. Both builders keep only the MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_SEPARATOR
// and MF_POPUP bits in `flags`. `id` is read only for items that are neither popups nor
// separators, and `popup` only for MF_POPUP items.
struct MenuItemRecord {
    UINT id = 0;
    UINT flags = 0;  // MF_CHECKED, MF_GRAYED, MF_DISABLED, MF_SEPARATOR, MF_POPUP
    std::string text;
    HMENU popup = nullptr;
};

// Items are kept in shown order, and an item's index is the position that MF_BYPOSITION lookups
// use.
struct MenuRecord {
    std::vector<MenuItemRecord> items;
};

// The menus have their own lock, apart from the window layer's. The map owns every record, popups
// included, and `next` feeds handle numbers.
struct MenuTable {
    std::mutex m;
    std::map<HMENU, std::unique_ptr<MenuRecord>> menus;
    std::uintptr_t next = 1;
};

MenuTable& menu_table() {
    // Allocated once and never deleted, so the table stays usable while other statics are being
    // destroyed.
    static MenuTable* t = new MenuTable;
    return *t;
}

// Menu handles count up and are never reused.
HMENU new_menu_locked(MenuTable& t) {
    // With next at 1 the handle is 0x20000004 and next becomes 2; the one after is 0x20000008.
    auto h = reinterpret_cast<HMENU>(0x20000000u + t.next++ * 4);
    t.menus.emplace(h, std::make_unique<MenuRecord>());
    return h;
}

// Null for a handle that was destroyed or never made.
MenuRecord* find_menu_locked(MenuTable& t, HMENU h) {
    auto it = t.menus.find(h);
    return it == t.menus.end() ? nullptr : it->second.get();
}

// The item named by command (searching popups too) or by position.
MenuItemRecord* find_item_locked(MenuTable& t, HMENU h, UINT item, UINT flags, int depth = 0) {
    MenuRecord* m = find_menu_locked(t, h);
    // The depth cap ends the search when popups refer back to a menu that holds them, which
    // AppendMenuA does not prevent.
    if (!m || depth > 16) return nullptr;
    // By position, only the top level of `h` is looked at; popups are not entered.
    if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
    for (MenuItemRecord& i : m->items) {
        // Popups and separators never match a command, whatever their id. The walk is depth-first
        // in item order, so for items [popup holding id 5, item id 5] the one inside the popup is
        // returned.
        if (!(i.flags & (MF_POPUP | MF_SEPARATOR)) && i.id == item) return &i;
        if (i.flags & MF_POPUP)
            if (MenuItemRecord* inner = find_item_locked(t, i.popup, item, flags, depth + 1)) return inner;
    }
    return nullptr;
}

void destroy_locked(MenuTable& t, HMENU h, int depth = 0) {
    auto it = t.menus.find(h);
    if (it == t.menus.end() || depth > 16) return;
    // The record is moved out before erasing so its items stay readable while the recursion erases
    // other entries. A popup already gone, or a cycle back here, is skipped by the find above.
    std::unique_ptr<MenuRecord> gone = std::move(it->second);
    t.menus.erase(it);
    for (const MenuItemRecord& i : gone->items)
        if (i.flags & MF_POPUP) destroy_locked(t, i.popup, depth + 1);
}

void build_locked(MenuTable& t, HMENU h, const plat::MenuItemTemplate* items, std::uint32_t count, int depth) {
    MenuRecord* m = find_menu_locked(t, h);
    // Templates nested past 16 levels are dropped: a popup at depth 16 is made but left empty.
    for (std::uint32_t k = 0; k < count && depth < 16; ++k) {
        MenuItemRecord r;
        r.id = items[k].id;
        r.flags = items[k].flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP);
        r.text = items[k].text ? items[k].text : "";
        if (r.flags & MF_POPUP) {
            // The popup's handle is made and filled before the item that refers to it is appended.
            r.popup = new_menu_locked(t);
            build_locked(t, r.popup, items[k].items, items[k].item_count, depth + 1);
        }
        m->items.push_back(std::move(r));
    }
}

std::vector<ShownMenuItem> snapshot_locked(MenuTable& t, const MenuRecord& m, int depth) {
    std::vector<ShownMenuItem> out;
    for (const MenuItemRecord& i : m.items) {
        // Popups and separators show id 0. MF_GRAYED and MF_DISABLED both show as grey.
        ShownMenuItem s{(i.flags & (MF_POPUP | MF_SEPARATOR)) ? 0u : i.id, i.text, (i.flags & MF_CHECKED) != 0,
                        (i.flags & (MF_GRAYED | MF_DISABLED)) != 0, (i.flags & MF_SEPARATOR) != 0, {}};
        if (i.flags & MF_POPUP)
            if (MenuRecord* sub = find_menu_locked(t, i.popup); sub && depth < 16)
                s.items = snapshot_locked(t, *sub, depth + 1);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

// The whole tree is copied under one lock, so the result cannot mix states. nullopt means the
// handle is not live.
std::optional<std::vector<ShownMenuItem>> snapshot_menu(HMENU menu) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    MenuRecord* m = find_menu_locked(t, menu);
    if (!m) return std::nullopt;
    return snapshot_locked(t, *m, 0);
}

// Counts every live record; each popup counts on its own.
std::size_t live_menus() {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    return t.menus.size();
}

}  // namespace plat::user

using namespace plat::user;

HMENU CreateMenu(void) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    return new_menu_locked(t);
}

// Menu bars and popups are the same kind of record here.
HMENU CreatePopupMenu(void) { return CreateMenu(); }

// The resource is read as a plat::MenuTemplate before the menu lock is taken. Every menu built
// from it gets a fresh handle.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
    HRSRC r = FindResourceA(instance, name, RT_MENU);
    if (!r) return nullptr;
    auto* tpl = static_cast<const plat::MenuTemplate*>(LockResource(LoadResource(instance, r)));
    if (!tpl) return nullptr;
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    HMENU h = new_menu_locked(t);
    build_locked(t, h, tpl->items, tpl->item_count, 0);
    return h;
}

BOOL DestroyMenu(HMENU menu) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    if (!find_menu_locked(t, menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // Popups reached from the menu go with it.
    destroy_locked(t, menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    return find_menu_locked(t, menu) != nullptr;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    MenuRecord* m = find_menu_locked(t, menu);
    // With MF_POPUP, `id` carries the popup's handle, which must be live. From then on it is
    // destroyed with this menu or with the item.
    if (!m || ((flags & MF_POPUP) && !find_menu_locked(t, reinterpret_cast<HMENU>(id)))) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    MenuItemRecord r;
    r.flags = flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP);
    if (flags & MF_POPUP) r.popup = reinterpret_cast<HMENU>(id);
    else r.id = static_cast<UINT>(id);
    // Separators keep no text.
    if (text && !(flags & MF_SEPARATOR)) r.text = text;
    m->items.push_back(std::move(r));
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    MenuItemRecord* i = find_item_locked(t, menu, item, flags);
    if (!i) return FALSE;
    // The item lives in the menu that holds it, which may be a popup of `menu`.
    for (auto& [h, rec] : t.menus) {
        for (auto it = rec->items.begin(); it != rec->items.end(); ++it) {
            if (&*it != i) continue;
            // The popup handle is read before erase invalidates `it` and `i`.
            HMENU popup = (it->flags & MF_POPUP) ? it->popup : nullptr;
            rec->items.erase(it);
            if (popup) destroy_locked(t, popup);
            return TRUE;
        }
    }
    return FALSE;
}

HMENU GetSubMenu(HMENU menu, int position) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    MenuRecord* m = find_menu_locked(t, menu);
    // Positions count only this menu's own items.
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return nullptr;
    const MenuItemRecord& i = m->items[static_cast<std::size_t>(position)];
    return (i.flags & MF_POPUP) ? i.popup : nullptr;
}

int GetMenuItemCount(HMENU menu) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    MenuRecord* m = find_menu_locked(t, menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    MenuItemRecord* i = position < 0 ? nullptr : find_item_locked(t, menu, static_cast<UINT>(position), MF_BYPOSITION);
    // Popup items and missing items give -1 (all bits set); a separator gives 0.
    if (!i || (i->flags & MF_POPUP)) return static_cast<UINT>(-1);
    return (i->flags & MF_SEPARATOR) ? 0 : i->id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    MenuItemRecord* i = find_item_locked(t, menu, item, flags);
    // Returns the stored bits as they are, or -1 when there is no such item.
    return i ? i->flags : static_cast<UINT>(-1);
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    MenuItemRecord* i = find_item_locked(t, menu, item, flags);
    if (!i) return 0;
    // Without a usable buffer, the full text length is returned.
    if (!buffer || size <= 0) return static_cast<int>(i->text.size());
    // At most size-1 characters are copied and a terminator is always written. For "Open" with
    // size 3, "Op" is copied and 2 returned.
    std::size_t n = std::min(i->text.size(), static_cast<std::size_t>(size) - 1);
    i->text.copy(buffer, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    // `check` serves twice: its MF_BYPOSITION bit steers the lookup and its MF_CHECKED bit is the
    // new state. The previous MF_CHECKED bit is returned.
    MenuItemRecord* i = find_item_locked(t, menu, item, check);
    if (!i) return static_cast<DWORD>(-1);
    DWORD before = i->flags & MF_CHECKED;
    i->flags = (i->flags & ~static_cast<UINT>(MF_CHECKED)) | (check & MF_CHECKED);
    return before;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    MenuTable& t = menu_table();
    std::lock_guard<std::mutex> g(t.m);
    // As with check marks, `enable` both steers the lookup and gives the new grey and disabled
    // bits; passing neither clears both. The previous bits are returned, or -1 for a missing item.
    MenuItemRecord* i = find_item_locked(t, menu, item, enable);
    if (!i) return -1;
    BOOL before = static_cast<BOOL>(i->flags & (MF_GRAYED | MF_DISABLED));
    i->flags = (i->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return before;
}
