// The graph of a plot page as a test reads and drives it: its axes' captions, ranges and
// auto-scale, the points of its plots, and the right click that opens the page's popup
// menu, answered as a user would answer it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/atl/atlbase.h"
#include "com/axhost.h"
#include "kqcontrols.h"
#include "shared/hosted_kq.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace qvmcinteractivetest {

class PlotGraph {
public:
    PlotGraph() = default;
    PlotGraph(HWND page, int id) : page_(page), id_(id) {}

    struct Range {
        double low, high;
        bool operator==(const Range&) const = default;
    };

    // The graph through its own IDispatch (the page's wrapper holds the window).
    CKqObject Graph() const {
        return HostedKqControl(page_, id_);
    }
    CKqGraphAxis Axis(LONG index) const { return Graph().Item(kKqGraphAxes, index); }
    bool HasAxis(LONG index) const { return static_cast<bool>(Axis(index)); }
    LONG Points(LONG plot = 1) const { return CKqGraphPlot(Graph().Item(kKqGraphPlots, plot)).GetPointCount(); }
    // The points plot `plot` holds, x and y.
    struct Coordinates {
        std::vector<double> x, y;
    };
    Coordinates PointsOf(LONG plot) const {
        Coordinates c;
        CKqGraphPlot(Graph().Item(kKqGraphPlots, plot)).GetPoints(&c.x, &c.y);
        return c;
    }
    std::string Caption(LONG axis) const {
        ATL::CComVariant caption;
        if (FAILED(Axis(axis).Get(kKqAxisCaption, &caption)) || caption.vt != VT_BSTR) return "<none>";
        return std::string(ATL::CW2A(caption.bstrVal));
    }
    // With auto-scale on, the bounds of the data shown.
    Range RangeOf(LONG axis) const {
        Range r{-1, -1};
        Axis(axis).GetMinimum(&r.low);
        Axis(axis).GetMaximum(&r.high);
        return r;
    }
    bool AutoScaled(LONG axis) const {
        double on = 0;
        return SUCCEEDED(Axis(axis).GetDouble(kKqAxisAutoScale, &on)) && on != 0;
    }

    // A right click in the middle of the graph, the popup menu answered with `command` (0:
    // dismissed); the menu as it was shown.
    plat::user::ShownMenu RightClick(UINT command) const {
        plat::user::answer_next_menu(command);
        RECT r{};
        GetWindowRect(GetDlgItem(page_, id_), &r);
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::press_button(plat::display::Button::Right, true);
        plat::user::press_button(plat::display::Button::Right, false);
        plat::user::pump_until_idle();
        const auto menus = plat::user::shown_menus();
        EXPECT_FALSE(menus.empty()) << "no menu shown";
        return menus.empty() ? plat::user::ShownMenu{} : menus.back();
    }
    // Entry `id` of a shown menu.
    static plat::user::ShownMenuItem Entry(const plat::user::ShownMenu& menu, UINT id) {
        for (const auto& item : menu.items)
            if (item.id == id) return item;
        ADD_FAILURE() << "no entry " << id;
        return {};
    }

private:
    HWND page_ = nullptr;
    int id_ = 0;
};

}  // namespace qvmcinteractivetest
