// Image lists: rows of same-sized images, made from icons, that list views draw from.
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "comctl/ctl_internal.h"
#include "win32/menus.h"

struct QvImageList {
    int cx = 16, cy = 16;
    UINT flags = 0;
    int grow = 4;
    std::vector<HICON> images;  // the list's own copies
    ~QvImageList() {
        for (HICON icon : images) DestroyIcon(icon);
    }
};

namespace plat::ctl {
namespace {

// The lists alive: a handle not among them is refused, never followed.
std::mutex g_image_lists_lock;
std::set<HIMAGELIST> g_image_lists;

bool alive(HIMAGELIST list) {
    std::lock_guard<std::mutex> g(g_image_lists_lock);
    return list && g_image_lists.count(list);
}

}  // namespace
}  // namespace plat::ctl

using namespace plat::ctl;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (cx <= 0 || cy <= 0 || cx > 256 || cy > 256) return nullptr;
    auto* list = new QvImageList();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    list->grow = std::max(1, grow);
    list->images.reserve(static_cast<std::size_t>(std::clamp(initial, 0, 1024)));
    std::lock_guard<std::mutex> g(g_image_lists_lock);
    g_image_lists.insert(list);
    return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    std::lock_guard<std::mutex> g(g_image_lists_lock);
    // Removing the handle from the set and deleting it both happen under the lock, so a list can
    // be destroyed only once: a second call finds it gone and answers FALSE.
    if (!list || !g_image_lists.erase(list)) return FALSE;
    delete list;
    return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON given) {
    if (!alive(list) || !given) return -1;
    auto& images = list->images;
    if (index != -1 && (index < 0 || static_cast<std::size_t>(index) >= images.size())) return -1;
    auto picture = plat::user::icon_image(given);
    if (!picture) return -1;
    HICON icon = plat::user::make_icon(picture);
    if (!icon) return -1;
    if (index == -1) {
        if (images.size() == images.capacity()) images.reserve(images.size() + static_cast<std::size_t>(list->grow));
        images.push_back(icon);
        return static_cast<int>(images.size() - 1);
    }
    DestroyIcon(images[static_cast<std::size_t>(index)]);
    images[static_cast<std::size_t>(index)] = icon;
    return index;
}

int ImageList_GetImageCount(HIMAGELIST list) { return alive(list) ? static_cast<int>(list->images.size()) : 0; }

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
    if (!alive(list) || !cx || !cy) return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
    if (!alive(list)) return FALSE;
    if (index == -1) {
        for (HICON icon : list->images) DestroyIcon(icon);
        list->images.clear();
        return TRUE;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= list->images.size()) return FALSE;
    DestroyIcon(list->images[static_cast<std::size_t>(index)]);
    list->images.erase(list->images.begin() + index);
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT) {
    if (!alive(list) || !dc || index < 0 || static_cast<std::size_t>(index) >= list->images.size()) return FALSE;
    return DrawIconEx(dc, x, y, list->images[static_cast<std::size_t>(index)], list->cx, list->cy, 0, nullptr,
                      DI_NORMAL);
}
