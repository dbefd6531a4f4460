// Window procedures for window objects without generated code: a fixed pool of compiled
// procedures, each of which looks its object up in one table by its own slot number.
#include <array>
#include <mutex>
#include <utility>

#include "com/atl/atlwin.h"
#include "win32/dialogs.h"

namespace ATL {
namespace {

// One slot of the pool. A Free slot gets default handling. An Object slot hands each message to
// `route` with `object`. A Forward slot has let go of its object: messages go to `next` until
// WM_NCDESTROY frees the slot.
struct AtlSlot {
    enum class Use { Free, Object, Forward };
    Use use = Use::Free;
    void* object = nullptr;
    AtlRouteFn route = nullptr;
    WNDPROC next = nullptr;  // Forward: the procedure passed on to; null answers 0
};

// Every field is read and written only under `m`. `used` counts the slots that are not Free.
// `hint` is where the next search for a free slot starts, so slots are handed out in turn rather
// than the one just freed being reused at once.
struct AtlSlotTable {
    std::mutex m;
    std::array<AtlSlot, kAtlWindowSlots> slots;
    std::size_t used = 0;
    std::size_t hint = 0;
};

// A function-local static is built on first use, so a slot procedure called early still finds the
// table.
AtlSlotTable& atl_slot_table() {
    static AtlSlotTable t;
    return t;
}

LRESULT atl_slot_dispatch(std::size_t index, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// A separate compiled procedure per slot number. The index is fixed in the code, so the procedure
// needs no per-window data to find its slot.
template <std::size_t I>
LRESULT CALLBACK atl_slot_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return atl_slot_dispatch(I, hwnd, msg, wparam, lparam);
}

template <std::size_t... I>
constexpr std::array<WNDPROC, sizeof...(I)> atl_make_slot_procs(std::index_sequence<I...>) {
    return {&atl_slot_proc<I>...};
}

// kAtlSlotProcs[i] is atl_slot_proc<i>, so slot 3's procedure dispatches index 3.
const std::array<WNDPROC, kAtlWindowSlots> kAtlSlotProcs = atl_make_slot_procs(std::make_index_sequence<kAtlWindowSlots>());

// Answers kAtlWindowSlots for any procedure outside the pool, null included; callers take that as
// "not a slot".
std::size_t atl_slot_index(WNDPROC proc) {
    for (std::size_t i = 0; i < kAtlSlotProcs.size(); ++i)
        if (kAtlSlotProcs[i] == proc) return i;
    return kAtlWindowSlots;
}

void atl_free_index(AtlSlotTable& t, std::size_t i) {
    // An already free slot is skipped so `used` is never lowered twice for it.
    if (t.slots[i].use == AtlSlot::Use::Free) return;
    t.slots[i] = AtlSlot{};
    --t.used;
}

LRESULT atl_slot_dispatch(std::size_t index, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    AtlSlotTable& t = atl_slot_table();
    // The slot is copied under the lock and the call is made after the lock is released. A route
    // that takes, forwards or frees slots would otherwise lock the same mutex again on this
    // thread.
    AtlSlot s;
    {
        std::lock_guard<std::mutex> g(t.m);
        s = t.slots[index];
    }
    switch (s.use) {
        case AtlSlot::Use::Object:
            return s.route(s.object, hwnd, msg, wparam, lparam);
        case AtlSlot::Use::Forward: {
            LRESULT r = s.next ? CallWindowProcA(s.next, hwnd, msg, wparam, lparam) : 0;
            // Only a Forward slot frees itself, after passing on the window's last message. An
            // Object slot is freed by AtlFreeWindowSlot.
            if (msg == WM_NCDESTROY) {
                std::lock_guard<std::mutex> g(t.m);
                atl_free_index(t, index);
            }
            return r;
        }
        case AtlSlot::Use::Free:
            break;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// What the next window made on this thread attaches to.
struct AtlCreating {
    WNDPROC slot = nullptr;
    HWND* handle = nullptr;
};
// Per thread, so a window created on another thread at the same time never takes this thread's
// pending slot.
thread_local AtlCreating atl_creating;

}  // namespace

// Returns the procedure now bound to `object`, or null when every slot is in use. The search
// starts at `hint` and wraps: with `hint` on the last slot it tries the last slot, then 0, 1 and
// so on.
WNDPROC AtlTakeWindowSlot(void* object, AtlRouteFn route) {
    AtlSlotTable& t = atl_slot_table();
    std::lock_guard<std::mutex> g(t.m);
    if (t.used == kAtlWindowSlots) return nullptr;
    for (std::size_t n = 0; n < kAtlWindowSlots; ++n) {
        std::size_t i = (t.hint + n) % kAtlWindowSlots;
        if (t.slots[i].use != AtlSlot::Use::Free) continue;
        t.slots[i] = AtlSlot{AtlSlot::Use::Object, object, route, nullptr};
        ++t.used;
        t.hint = (i + 1) % kAtlWindowSlots;
        return kAtlSlotProcs[i];
    }
    return nullptr;
}

// The slot stops calling its object and passes messages to `next`. It stays counted in `used`
// until WM_NCDESTROY. Procedures outside the pool and free slots are ignored.
void AtlForwardWindowSlot(WNDPROC slot, WNDPROC next) {
    std::size_t i = atl_slot_index(slot);
    if (i == kAtlWindowSlots) return;
    AtlSlotTable& t = atl_slot_table();
    std::lock_guard<std::mutex> g(t.m);
    if (t.slots[i].use == AtlSlot::Use::Free) return;
    t.slots[i] = AtlSlot{AtlSlot::Use::Forward, nullptr, nullptr, next};
}

void AtlFreeWindowSlot(WNDPROC slot) {
    std::size_t i = atl_slot_index(slot);
    if (i == kAtlWindowSlots) return;
    AtlSlotTable& t = atl_slot_table();
    std::lock_guard<std::mutex> g(t.m);
    atl_free_index(t, i);
}

std::size_t AtlWindowSlotsInUse() {
    AtlSlotTable& t = atl_slot_table();
    std::lock_guard<std::mutex> g(t.m);
    return t.used;
}

// Must come just before the window is created on this thread. `handle` must stay valid until that
// window's first message.
void AtlSetCreating(WNDPROC slot, HWND* handle) { atl_creating = {slot, handle}; }

namespace {
// Takes the window being made by this thread: records its handle in the object and puts
// the object's slot in place of `kind`'s procedure; null when nothing is pending.
WNDPROC atl_attach_creating(HWND hwnd, int index) {
    // The pending record is cleared first, so only the first window to arrive takes it; windows
    // created while its messages are handled fall through to default handling.
    AtlCreating c = std::exchange(atl_creating, AtlCreating{});
    if (!c.slot) return nullptr;
    *c.handle = hwnd;
    SetWindowLongPtrA(hwnd, index, reinterpret_cast<LONG_PTR>(c.slot));
    return c.slot;
}
}  // namespace

LRESULT CALLBACK AtlStartWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // This first message came here before the swap, so it is passed to the slot by hand; later
    // messages go to the slot directly.
    if (WNDPROC slot = atl_attach_creating(hwnd, GWLP_WNDPROC)) return slot(hwnd, msg, wparam, lparam);
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

INT_PTR CALLBACK AtlStartDialogProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // For a dialog the slot replaces the dialog procedure, and its LRESULT is returned as the
    // dialog result. FALSE tells the dialog manager the message was not handled.
    if (WNDPROC slot = atl_attach_creating(hwnd, DWLP_DLGPROC)) return slot(hwnd, msg, wparam, lparam);
    return FALSE;
}

}  // namespace ATL
