// What the framework tests know of their plug-in (module KxFrameworkTestPlugin): a
// provider built on the framework with the seven-record item map of the interactive
// plug-in's shape over the item base, and hooks into the plug-in's own framework state.
#pragma once

#include <cstdint>

#include "explorer/kx.h"

// {A7C3E1D2-5B4F-4A6E-8D9C-0F1E2D3C4B5A}
QV_DEFINE_GUID(CLSID_KxFwTestProvider, 0xA7C3E1D2, 0x5B4F, 0x4A6E, 0x8D, 0x9C, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A);

// The plug-in's own string 0 and icon 1.
#define KXFWTEST_OWN_STRING "Framework test plug-in"
#define KXFWTEST_OWN_ICON 1
// The help resource of the axis and vector-space items (help information of kind 3).
#define KXFWTEST_HELP_RESOURCE 4242

struct KxFwTestHooks {
    // CkxProvider::GetInstance of the plug-in (null when none).
    void* (*instance)();
    // FindItem of the singleton provider: the item with a reference, or null.
    IkxItemUI* (*find_item)(const GUID* objectId);
    // Entries of the live-item registry, and those with an item.
    std::size_t (*registry_size)();
    std::size_t (*registry_items)();
    // The host resource functions, run inside the plug-in (with its provider when asked).
    bool (*host_string)(int32_t id, BSTR* out, bool with_provider);
    HRESULT (*host_icon)(int32_t id, HICON* out, bool with_provider);
    void (*module_directory)(char* buffer, std::size_t size);
    // The sizes of an item's command, pop-up menu, menu, toolbar and status-bar router lists.
    void (*router_counts)(IkxItemUI* item, std::size_t* counts);
    // The item's FindBoardObject (index), with a reference.
    IkxItemUI* (*board_object)(IkxItemUI* item, uint32_t index);
};

typedef const KxFwTestHooks* (*KxFwTestHooksFn)();
#define KXFWTEST_HOOKS "kxfwTestHooks"
