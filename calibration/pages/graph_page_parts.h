// Parts shared by the Servo Tune pages: the background erase that leaves a page's graphs
// alone, and the end of a page's worker run when its window goes.
#pragma once

#include <initializer_list>
#include <memory>

#include "gdi/wingdi.h"
#include "win32/winuser.h"
#include "workers/tune_run.h"

// Restricts the clipping of `dc` to what is being erased in `page`, less the windows of the
// children `graphIds` (a missing child is skipped). The graphs paint all of their windows:
// erasing under them only flickers.
void ClipAroundGraphs(HWND page, HDC dc, std::initializer_list<int> graphIds);

// Answers WM_ERASEBKGND for `page`: `erase` (the base's handling) runs with the graphs
// clipped out, and the device context is restored afterwards.
template <typename Erase>
LRESULT EraseAroundGraphs(HWND page, WPARAM wparam, std::initializer_list<int> graphIds, Erase&& erase) {
    HDC dc = reinterpret_cast<HDC>(wparam);
    const int saved = dc ? ::SaveDC(dc) : 0;
    if (saved) ClipAroundGraphs(page, dc, graphIds);
    const LRESULT result = erase();
    if (saved) ::RestoreDC(dc, saved);
    return result;
}

// The page is going: its run, when one is busy, is stopped as the user stops it (cancelled,
// its axis halted); the worker is waited for and detached from the going window. True when
// a run was busy: the page then says it was stopped.
bool EndRunAtDestroy(const std::unique_ptr<CTuneRun>& run);
