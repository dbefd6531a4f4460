// Icons and accelerator tables taken from module resources.
#include <map>
#include <mutex>
#include <tuple>

#include "win32/menus.h"
#include "win32/ui_testing.h"

namespace plat::user {
namespace {

// DestroyIcon keeps shared icons, and live_icons does not count them.
struct IconRecord {
    std::shared_ptr<const IconImage> image;
    bool shared = false;
};

// A shared icon: the module's file, the resource name and the size asked for.
using SharedIconKey = std::tuple<std::string, std::string, int, int>;
// A loaded accelerator table: the module's file and the resource name.
using SharedAccelKey = std::tuple<std::string, std::string>;

// One lock guards every map and the counter; icons and accelerator tables draw their handles from
// the same counter.
struct ResourceObjects {
    std::mutex m;
    std::map<HICON, IconRecord> icons;
    std::map<SharedIconKey, HICON> shared_icons;
    std::map<HACCEL, std::vector<ACCEL>> accels;
    std::map<SharedAccelKey, HACCEL> shared_accels;
    std::uintptr_t next = 1;
};

ResourceObjects& resource_objects() {
    static ResourceObjects* o = new ResourceObjects;
    return *o;
}

// Icon and accelerator handles count up and are never reused.
template <class H>
H new_handle_locked(ResourceObjects& o, std::uintptr_t base) {
    // With next at 1 and a base of 0x30000000, the handle is 0x30000004 and next becomes 2, so
    // handles are multiples of 4 above their base.
    return reinterpret_cast<H>(base + o.next++ * 4);
}

std::string resource_name_key(LPCSTR name) {
    // A numeric id keys as # followed by its decimal value, so id 5 keys as #5; a name string keys
    // as itself.
    return IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name);
}

std::string resource_module_key(HINSTANCE instance) {
    char path[MAX_PATH * 4];
    // A module whose file name cannot be read keys as the empty string.
    DWORD n = GetModuleFileNameA(instance, path, sizeof path);
    return n ? std::string(path, n) : std::string();
}

// The picture scaled to w x h, nearest pixel.
std::shared_ptr<IconImage> scaled_picture(const plat::ImageTemplate& from, int w, int h) {
    auto out = std::make_shared<IconImage>();
    out->width = w;
    out->height = h;
    out->pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
                from.pixels[static_cast<std::size_t>(y * from.height / h) * static_cast<std::size_t>(from.width) +
                            static_cast<std::size_t>(x * from.width / w)];
    return out;
}

// The picture that best fits w x h: the same size, else the smallest larger one, else the
// largest.
const plat::ImageTemplate* best_picture(const plat::IconResource& icon, int w, int h) {
    // Pictures without a size or pixels are skipped, and null comes back only when none is left.
    // Only widths are compared between candidates. For 24x24 among 16, 32 and 48, the 32 wins as
    // the smallest larger picture; for 64, the 48 wins as the largest.
    const plat::ImageTemplate* best = nullptr;
    for (std::uint32_t i = 0; i < icon.count; ++i) {
        const plat::ImageTemplate& p = icon.images[i];
        if (p.width <= 0 || p.height <= 0 || !p.pixels) continue;
        if (p.width == w && p.height == h) return &p;
        bool larger = p.width >= w && p.height >= h;
        bool best_larger = best && best->width >= w && best->height >= h;
        if (!best || (larger && (!best_larger || p.width < best->width)) ||
            (!larger && !best_larger && p.width > best->width))
            best = &p;
    }
    return best;
}

// The system's icons: a disc in the colour of their kind on a clear ground.
std::shared_ptr<IconImage> system_icon(WORD id, int size) {
    std::uint32_t colour;
    switch (id) {
        case 32513: colour = 0xFFD03020u; break;  // error
        case 32514: colour = 0xFF2050C0u; break;  // question
        case 32515: colour = 0xFFE0B020u; break;  // warning
        case 32516: colour = 0xFF3070E0u; break;  // information
        case 32512: colour = 0xFF808080u; break;  // application
        default: return nullptr;
    }
    auto img = std::make_shared<IconImage>();
    img->width = img->height = size;
    img->pixels.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);
    // r2 is the squared radius, and positions are doubled from pixel centres so the test needs no
    // fractions. For size 4, pixel (0,0) has dx = dy = -3, and 18 > 16 keeps the corner clear;
    // pixel (1,0) gives 10, which is coloured.
    int r2 = size * size / 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int dx = 2 * x + 1 - size, dy = 2 * y + 1 - size;
            if (dx * dx + dy * dy <= 4 * r2)
                img->pixels[static_cast<std::size_t>(y * size + x)] = colour;
        }
    return img;
}

HICON add_icon(std::shared_ptr<const IconImage> image, bool shared, const SharedIconKey* key) {
    ResourceObjects& o = resource_objects();
    std::lock_guard<std::mutex> g(o.m);
    // For a key already seen, the earlier handle is returned and the new image is dropped.
    if (key) {
        auto it = o.shared_icons.find(*key);
        if (it != o.shared_icons.end()) return it->second;
    }
    HICON h = new_handle_locked<HICON>(o, 0x30000000u);
    o.icons[h] = {std::move(image), shared};
    if (key) o.shared_icons[*key] = h;
    return h;
}

}  // namespace

// Icons made here are not shared, so DestroyIcon removes them.
HICON make_icon(std::shared_ptr<const IconImage> image) { return add_icon(std::move(image), false, nullptr); }

std::shared_ptr<const IconImage> icon_image(HICON icon) {
    ResourceObjects& o = resource_objects();
    std::lock_guard<std::mutex> g(o.m);
    auto it = o.icons.find(icon);
    return it == o.icons.end() ? nullptr : it->second.image;
}

std::size_t live_icons() {
    ResourceObjects& o = resource_objects();
    std::lock_guard<std::mutex> g(o.m);
    std::size_t n = 0;
    for (const auto& [h, r] : o.icons) n += r.shared ? 0 : 1;
    return n;
}

}  // namespace plat::user

using namespace plat::user;

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
    // Only icons are supported: other types fail with ERROR_NOT_SUPPORTED, and bad icon arguments
    // fail with ERROR_INVALID_PARAMETER. Sizes run from 0 to 1024, with 0 meaning a default.
    if (type != IMAGE_ICON || !name || cx < 0 || cy < 0 || cx > 1024 || cy > 1024) {
        SetLastError(type == IMAGE_ICON ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    bool shared = (flags & LR_SHARED) != 0;
    if (!instance) {
        // The system's icons are always shared.
        if (!IS_INTRESOURCE(name)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        // A cx of 0 takes the system icon width. The disc is always square at that size, and cy
        // plays no part.
        int size = cx ? cx : GetSystemMetrics(SM_CXICON);
        auto img = system_icon(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)), size);
        if (!img) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        // The empty module key keeps these apart from any module's icons, so each id and size is
        // made only once.
        SharedIconKey key{"", resource_name_key(name), size, size};
        return add_icon(std::move(img), true, &key);
    }
    HRSRC r = FindResourceA(instance, name, RT_GROUP_ICON);
    if (!r) return nullptr;
    auto* icon = static_cast<const plat::IconResource*>(LockResource(LoadResource(instance, r)));
    if (!icon) return nullptr;
    // Without LR_DEFAULTSIZE, a zero size keeps the chosen picture's own size below.
    if ((flags & LR_DEFAULTSIZE) && !cx) cx = GetSystemMetrics(SM_CXICON);
    if ((flags & LR_DEFAULTSIZE) && !cy) cy = GetSystemMetrics(SM_CYICON);
    const plat::ImageTemplate* pic = best_picture(*icon, cx, cy);
    if (!pic) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // For cx and cy of 0 without LR_DEFAULTSIZE, best_picture seeks 0x0, every picture counts as
    // larger, the narrowest wins, and it keeps its own size.
    int w = cx ? cx : pic->width, h = cy ? cy : pic->height;
    // The key is always built but used only for LR_SHARED loads; without it, each load makes a new
    // handle even for the same resource.
    SharedIconKey key{resource_module_key(instance), resource_name_key(name), w, h};
    // The icon keeps its own pixels: it outlives the module.
    return add_icon(scaled_picture(*pic, w, h), shared, shared ? &key : nullptr);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    // Always shared and at the default size, so repeated loads of one icon return one handle.
    return static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

BOOL DestroyIcon(HICON icon) {
    ResourceObjects& o = resource_objects();
    std::lock_guard<std::mutex> g(o.m);
    auto it = o.icons.find(icon);
    if (it == o.icons.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A shared icon is reported destroyed but kept, since other loads return its handle.
    if (!it->second.shared) o.icons.erase(it);
    return TRUE;
}

HACCEL CreateAcceleratorTableA(LPACCEL entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ResourceObjects& o = resource_objects();
    std::lock_guard<std::mutex> g(o.m);
    HACCEL h = new_handle_locked<HACCEL>(o, 0x38000000u);
    // The entries are copied, so the caller's array may go once this returns.
    o.accels[h].assign(entries, entries + count);
    return h;
}

// A table loaded from a module is made once per module and name, copied out of the module,
// and lives as long as the process: callers load it again for each key.
HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
    HRSRC r = FindResourceA(instance, name, RT_ACCELERATOR);
    if (!r) return nullptr;
    auto* entries = static_cast<const ACCEL*>(LockResource(LoadResource(instance, r)));
    // The count rounds down, so a trailing part entry is dropped.
    std::size_t count = SizeofResource(instance, r) / sizeof(ACCEL);
    SharedAccelKey key{resource_module_key(instance), resource_name_key(name)};
    ResourceObjects& o = resource_objects();
    std::lock_guard<std::mutex> g(o.m);
    auto it = o.shared_accels.find(key);
    // A repeated load returns the first table, and the entries just found are not copied again.
    if (it != o.shared_accels.end()) return it->second;
    HACCEL h = new_handle_locked<HACCEL>(o, 0x38000000u);
    o.accels[h].assign(entries, entries + count);
    o.shared_accels[key] = h;
    return h;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    ResourceObjects& o = resource_objects();
    std::lock_guard<std::mutex> g(o.m);
    if (!o.accels.count(table)) return FALSE;
    // A table from LoadAcceleratorsA is never erased; destroying it succeeds and does nothing.
    for (const auto& [key, h] : o.shared_accels)
        if (h == table) return TRUE;  // loaded tables stay
    o.accels.erase(table);
    return TRUE;
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg) {
    // Only key-down messages bound for a window are translated; anything else returns 0 without
    // looking up the table.
    if (!msg || !hwnd || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
    BYTE mods = 0;
    // Alt counts when WM_SYSKEYDOWN has its context bit (bit 29 of lParam) set, or when the Alt
    // key is down.
    if ((msg->message == WM_SYSKEYDOWN && (msg->lParam & (1 << 29))) || GetKeyState(VK_MENU) < 0) mods |= FALT;
    if (GetKeyState(VK_CONTROL) < 0) mods |= FCONTROL;
    if (GetKeyState(VK_SHIFT) < 0) mods |= FSHIFT;
    WORD command = 0;
    bool found = false;
    {
        ResourceObjects& o = resource_objects();
        std::lock_guard<std::mutex> g(o.m);
        auto it = o.accels.find(table);
        if (it == o.accels.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        for (const ACCEL& a : it->second) {
            // Only virtual-key entries match, and an entry's modifiers must equal the held ones
            // exactly, so an entry for Ctrl+S does not fire for Ctrl+Shift+S. The first match in
            // table order wins.
            if ((a.fVirt & FVIRTKEY) && a.key == msg->wParam && (a.fVirt & (FALT | FCONTROL | FSHIFT)) == mods) {
                command = a.cmd;
                found = true;
                break;
            }
        }
    }
    if (!found) return 0;
    // Sent with the lock released; the high word of 1 marks the command as coming from an
    // accelerator.
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(command, 1), 0);
    return 1;
}
