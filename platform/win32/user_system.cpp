// Registered names, the system cursors, system colours and metrics.
#include <cstring>

#include "win32/user_internal.h"

namespace plat::user {
namespace {

// Registered window messages and clipboard formats share the atom table of class names.
UINT register_name(LPCSTR name) {
    // A null pointer, an integer resource value, an empty string or a name longer than 255
    // characters is refused with ERROR_INVALID_PARAMETER and 0, before the lock is taken.
    if (!name || IS_INTRESOURCE(name) || !*name || std::strlen(name) > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The name map and the next_atom counter live in the shared user state, so the lookup and the
    // increment both happen under the user lock.
    auto g = lock_user();
    UserState& s = state();
    // Names are folded to upper case first, so "MyMsg" and "MYMSG" share one key. emplace leaves
    // an existing entry as it is, so registering a name again returns the number it got the first
    // time, with fresh false.
    auto [it, fresh] = s.atoms.emplace(fold_name(name), s.next_atom);
    if (fresh) {
        // A new name is kept only while next_atom is below 0xFFFF. At that value the entry just
        // inserted is erased again and the call fails with ERROR_NOT_ENOUGH_MEMORY, so the counter
        // never passes it.
        if (s.next_atom == 0xFFFF) {
            s.atoms.erase(it);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // Only a fresh name advances the counter, so a repeated registration uses up no number.
        ++s.next_atom;
    }
    return it->second;
}

// The shared system cursors: a handle is the address of its entry.
// The platform's cursors and the screen's pointer shapes they show.
struct SystemCursor {
    // The integer resource value a caller passes to LoadCursorA to name this cursor.
    WORD id;
    // The pointer shape the screen is told to show while this cursor is set.
    display::Cursor shape;
};
// An entry's address is its HCURSOR, so every load of the same id returns the same handle, and
// that handle stays valid for the life of the process.
const SystemCursor kSystemCursors[] = {
    {32512, display::Cursor::Arrow},    {32513, display::Cursor::IBeam},    {32514, display::Cursor::Wait},
    {32515, display::Cursor::Cross},    {32642, display::Cursor::SizeNWSE}, {32643, display::Cursor::SizeNESW},
    {32644, display::Cursor::SizeWE},   {32645, display::Cursor::SizeNS},   {32646, display::Cursor::SizeAll},
    {32648, display::Cursor::No},       {32649, display::Cursor::Hand}};

// The shape the screen shows for a cursor: none hides the pointer.
display::Cursor cursor_shape(HCURSOR cursor) {
    // A null cursor, as SetCursor(nullptr) gives, hides the screen pointer.
    if (!cursor) return display::Cursor::Hidden;
    // Only handles that point at a table entry map to their own shape; any other non-null handle
    // falls through to the arrow.
    for (const SystemCursor& c : kSystemCursors)
        if (cursor == reinterpret_cast<HCURSOR>(const_cast<SystemCursor*>(&c))) return c.shape;
    return display::Cursor::Arrow;
}

// One colour scheme, fixed: the classic grey three-dimensional look.
const COLORREF kSysColors[] = {
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(181, 181, 181),  // 25, unused
    RGB(0, 0, 128),      // COLOR_HOTLIGHT
    RGB(166, 202, 240),  // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(10, 36, 106),    // COLOR_MENUHILIGHT
    RGB(212, 208, 200),  // COLOR_MENUBAR
};

// Pairs a system metric index with the fixed value GetSystemMetrics reports for it.
struct Metric {
    int index;
    int value;
};
// Searched linearly; an index not listed reads as 0. The full-screen height is the screen height
// less 19, the value listed here for SM_CYCAPTION.
const Metric kMetrics[] = {
    {SM_CXSCREEN, display::kScreenWidth},
    {SM_CYSCREEN, display::kScreenHeight},
    {SM_CXVSCROLL, 17},
    {SM_CYHSCROLL, 17},
    {SM_CYCAPTION, 19},
    {SM_CXBORDER, 1},
    {SM_CYBORDER, 1},
    {SM_CXDLGFRAME, 3},
    {SM_CYDLGFRAME, 3},
    {SM_CYVTHUMB, 17},
    {SM_CXHTHUMB, 17},
    {SM_CXICON, 32},
    {SM_CYICON, 32},
    {SM_CXCURSOR, 32},
    {SM_CYCURSOR, 32},
    {SM_CYMENU, 19},
    {SM_CXFULLSCREEN, display::kScreenWidth},
    {SM_CYFULLSCREEN, display::kScreenHeight - 19},
    {SM_MOUSEPRESENT, 1},
    {SM_CYVSCROLL, 17},
    {SM_CXHSCROLL, 17},
    {SM_SWAPBUTTON, 0},
    {SM_CXMIN, 112},
    {SM_CYMIN, 27},
    {SM_CXSIZE, 18},
    {SM_CYSIZE, 18},
    {SM_CXFRAME, 4},
    {SM_CYFRAME, 4},
    {SM_CXMINTRACK, 112},
    {SM_CYMINTRACK, 27},
    {SM_CXDOUBLECLK, 4},
    {SM_CYDOUBLECLK, 4},
    {SM_CMOUSEBUTTONS, 3},
    {SM_CXEDGE, 2},
    {SM_CYEDGE, 2},
    {SM_CXSMICON, 16},
    {SM_CYSMICON, 16},
    {SM_CYSMCAPTION, 15},
    {SM_CXDRAG, 4},
    {SM_CYDRAG, 4},
};

}  // namespace
}  // namespace plat::user

using namespace plat::user;

// Window messages and clipboard formats draw from the same map and counter, and RegisterClassExA
// uses them too. A message, a format and a class whose names fold to the same string therefore get
// the same number.
UINT RegisterWindowMessageA(LPCSTR name) { return register_name(name); }
UINT RegisterClipboardFormatA(LPCSTR name) { return register_name(name); }

// Only the table's cursors load. The instance must be null and the name an integer resource value
// that matches an id. Anything else, a string name included, fails with
// ERROR_RESOURCE_NAME_NOT_FOUND and null.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (!instance && IS_INTRESOURCE(name)) {
        // The pointer value cut to 16 bits is the id, so (LPCSTR)32512 gives 32512 and returns the
        // handle of the Arrow entry.
        auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
        for (const SystemCursor& c : kSystemCursors)
            if (c.id == id) return reinterpret_cast<HCURSOR>(const_cast<SystemCursor*>(&c));
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// Stores the new cursor under the user lock and returns the previous one. The screen is told only
// when the handle changes, so setting the same cursor again makes no screen call.
HCURSOR SetCursor(HCURSOR cursor) {
    auto g = lock_user();
    HCURSOR old = state().cursor;
    state().cursor = cursor;
    if (old != cursor) plat::display::screen().cursor(cursor_shape(cursor));
    return old;
}

HCURSOR GetCursor(void) {
    auto g = lock_user();
    return state().cursor;
}

DWORD GetSysColor(int index) {
    // Valid indexes run from 0 to one less than the table's length. Any other index, negative ones
    // included, gives 0 instead of failing. Index 25 has an entry, so it returns a colour as well.
    if (index < 0 || index >= static_cast<int>(sizeof(kSysColors) / sizeof(kSysColors[0]))) return 0;
    return kSysColors[index];
}

int GetSystemMetrics(int index) {
    for (const Metric& m : kMetrics)
        if (m.index == index) return m.value;
    return 0;
}

// Fixed at 500 milliseconds; nothing here changes it.
UINT GetDoubleClickTime(void) { return 500; }
