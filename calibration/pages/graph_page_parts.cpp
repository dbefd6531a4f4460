/*
 * Clips a page's background erase so its graph children are left out, and winds down a page's
 * tuning run when its window is destroyed, answering whether it was busy.
 */
#include "graph_page_parts.h"

void ClipAroundGraphs(HWND page, HDC dc, std::initializer_list<int> graphIds) {
    RECT client{};
    // What is to be erased now, less the graphs.
    if (::GetClipBox(dc, &client) == ERROR) ::GetClientRect(page, &client);
    HRGN around = ::CreateRectRgnIndirect(&client);
    if (!around) return;
    for (int id : graphIds) {
        // Each graph's rectangle comes in screen coordinates and is mapped into the page's client
        // area before it is cut out.
        RECT graph{};
        HWND window = ::GetDlgItem(page, id);
        if (!window || !::GetWindowRect(window, &graph)) continue;
        ::MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&graph), 2);
        if (HRGN hole = ::CreateRectRgnIndirect(&graph)) {
            ::CombineRgn(around, around, hole, RGN_DIFF);
            ::DeleteObject(hole);
        }
    }
    ::SelectClipRgn(dc, around);
    ::DeleteObject(around);
}

bool EndRunAtDestroy(const std::unique_ptr<CTuneRun>& run) {
    if (!run) return false;
    // Busy is read before stopping, so the answer reflects the run as it was.
    const bool busy = run->Busy();
    run->Stop();
    run->CancelAndWait(CTuneRun::kDestroyWaitMs);
    run->Detach();
    return busy;
}
