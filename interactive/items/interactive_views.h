// The views (tabs) of the interactive items, as data: each row names its title, its view
// GUID and the display window that shows it. CreateInteractiveView makes a view over the
// row's display class.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "explorer/kx.h"
#include "interactive_resource.h"

class CkxItemUI;

// The display window of a view.
enum class InteractiveDisplay {
    Interactive,        // the folder's start page
    PerAxisMain,
    PerAxisAdvanced,
    PerAxisPlots,
    TwoAxisMain,
    TwoAxisStatus,      // the two-axis "Advanced" tab
    TwoAxisPositionPlot,
    MiscPlots,
};

struct InteractiveViewRow {
    int32_t title;  // string identifier
    GUID viewId;
    InteractiveDisplay display;
    bool currentFamiliesOnly;  // only on a board of the current families
};

inline constexpr InteractiveViewRow kFolderViews[] = {
    {IDS_VIEW_INTERACTIVE,
     {0xF9223DC8, 0x188D, 0x43C5, {0xBE, 0xD1, 0xB2, 0x92, 0xC1, 0x1B, 0x4B, 0x9F}},
     InteractiveDisplay::Interactive,
     false},
};

inline constexpr InteractiveViewRow kPerAxisViews[] = {
    {IDS_VIEW_AXIS_MAIN,
     {0x9BF3F3FE, 0x07FD, 0x41E1, {0x9B, 0xC2, 0xE3, 0xFF, 0xE5, 0xA8, 0x4F, 0x0A}},
     InteractiveDisplay::PerAxisMain,
     false},
    {IDS_VIEW_AXIS_ADVANCED,
     {0x5459ECCF, 0x5733, 0x4DFA, {0x94, 0xAA, 0x49, 0xE6, 0x0C, 0xB1, 0xBF, 0xC0}},
     InteractiveDisplay::PerAxisAdvanced,
     false},
    {IDS_VIEW_MISC_PLOTS,
     {0xEE7E6B7B, 0x728D, 0x4581, {0x8F, 0x21, 0x34, 0xDB, 0xD0, 0x8C, 0x11, 0xC9}},
     InteractiveDisplay::PerAxisPlots,
     true},
};

inline constexpr InteractiveViewRow k2DViews[] = {
    {IDS_VIEW_2D_MAIN,
     {0xB8A7980D, 0x80C2, 0x4ABC, {0x9D, 0x1C, 0xAE, 0xC9, 0x79, 0x2F, 0x76, 0x35}},
     InteractiveDisplay::TwoAxisMain,
     false},
    {IDS_VIEW_2D_ADVANCED,
     {0xD7B6D402, 0x8355, 0x4779, {0xBF, 0xE0, 0x14, 0x63, 0xDA, 0x3C, 0x5E, 0x6E}},
     InteractiveDisplay::TwoAxisStatus,
     false},
    {IDS_VIEW_POSITION_PLOT,
     {0xDE7B85CE, 0x3F86, 0x4040, {0xB4, 0xC0, 0x8E, 0x38, 0xB1, 0x25, 0x2B, 0x58}},
     InteractiveDisplay::TwoAxisPositionPlot,
     false},
    {IDS_VIEW_MISC_PLOTS,
     {0x1C5EA265, 0x1F28, 0x4F23, {0x85, 0x9F, 0xCA, 0x36, 0x2B, 0x80, 0xBF, 0xEE}},
     InteractiveDisplay::MiscPlots,
     false},
};

// Makes a view of `item` over the display class of `display` and initialises it (kind 2,
// `title` taken over, `icon`); *out gets it with one reference. E_OUTOFMEMORY or the
// creation's HRESULT when it cannot be made.
HRESULT CreateInteractiveView(InteractiveDisplay display, CkxItemUI* item, const GUID& viewId, BSTR title,
                              HICON icon, IkxItemView** out);

// Appends the views of `rows` to `views` (the current-families rows only when
// `currentFamilies`): the title from the plug-in's strings, the icon 106. The first view
// that cannot be made ends it with its HRESULT.
HRESULT AppendInteractiveViews(CkxItemUI* item, std::span<const InteractiveViewRow> rows, bool currentFamilies,
                               std::vector<IkxItemView*>& views);
