// The common base of the explorer items of both motion plug-ins: the framework's item with
// a critical section of its own, the configuration-change hook that the displays' observer
// calls, the ways an item's notices reach its views, and the motion boards of the explorer's
// current context.
#pragma once

#include <cstdint>
#include <functional>

#include "kxitem.h"
#include "win32/sync.h"

class CMotionItemUI : public CkxItemUI {
public:
    CMotionItemUI();
    ~CMotionItemUI() override;

    // The six values of a configuration-change notice; the items of the interactive plug-in
    // take no action on them.
    virtual void OnConfigChange(uint32_t kind, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);

    // To every view of the item (BroadcastToItemViews, or BroadcastToItemViewsEx for the
    // second form), synchronously; the last answer, 0 without a host site.
    LRESULT Broadcast(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT BroadcastEx(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // To the views of the item that owns the display window `from` (SendViewMessage).
    LRESULT Relay(HWND from, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Calls `visit` with the board number and board type of each motion board among the
    // explorer's current context objects, in the context's order. An object whose board
    // properties cannot be read is skipped.
    static void VisitContextBoards(const std::function<void(uint32_t board, uint32_t type)>& visit);

protected:
    CRITICAL_SECTION m_section;
};
