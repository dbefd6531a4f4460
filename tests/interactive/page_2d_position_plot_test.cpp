// The 2-D Position Plot page on board 1's vector-space item through the explorer host, in
// manual time: contouring chosen on the Main page, points clicked on the graph with the
// pointer, Start from the toolbar planning the path and streaming it to the simulated board,
// Halt and closing the view mid-move, the object registry full, bad input, the graph menu
// and the 50 ms sampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com/axhost.h"
#include "contour/contour_plan.h"
#include "core/clock.h"
#include "display_fixture.h"
#include "drev_binding.h"
#include "gdi/gdi_testing.h"
#include "items/interactive_commands.h"
#include "items/interactive_notify.h"
#include "kqcontrols.h"
#include "plot_graph.h"
#include "settings/binding.h"
#include "sim/board.h"
#include "win32/ui_testing.h"
#include "win32/user_testing.h"

namespace qvmcinteractivetest {
namespace {

constexpr std::uint16_t kPlotOpModeCommand = 35;
constexpr std::uint16_t kPlotConfigureBufferCommand = 407;
constexpr std::uint16_t kPlotClearCommand = 408;
constexpr std::uint16_t kPlotStartCommand = 21;
constexpr std::int32_t kPlotSpace = 0x11;

class PositionPlotPage : public InteractiveDisplays {
protected:
    void SetUp() override {
        InteractiveDisplays::SetUp();
        if (HasFatalFailure()) return;
        board_ = SimBoard();
        ASSERT_NE(board_, nullptr);
        // Nothing left of an earlier test of the process: no status bits held, empty return
        // data and error stack, no buffer, the axes at 0.
        board_->stick_csr_bits(0, 0);
        qvmcdrev::drev_stop_motion(1, kPlotSpace, STOP_KILL, 0);
        for (std::int32_t n = 1; n <= 32; ++n) qvmcdrev::drev_clear_buffer(1, n);
        ASSERT_EQ(qvmcdrev::drev_flush_rdb(1), 0);
        // The clears of numbers that hold nothing were refused: an error pending would end
        // a contour at once.
        for (int i = 0; i < 64 && !board_->error_stack().empty(); ++i) {
            std::uint16_t command = 0, resource = 0, error = 0;
            qvmcdrev::drev_read_err_msg_rtn(1, &command, &resource, &error);
        }
        for (int axis = 1; axis <= 2; ++axis) {
            std::int32_t status = -1;
            for (int tries = 0; tries < 100 && status != 0; ++tries) {
                plat::Clock::advance(100'000);
                status = qvmcdrev::drev_reset_pos(1, axis, 0, 0, 0xFF);
            }
            ASSERT_EQ(status, 0) << "axis " << axis;
        }
        ASSERT_EQ(qvmcdrev::drev_enable_axis(1, 0, 3, 0x1E), 0);
        board_->clear_logs();

        node_ = Node(KXS_CLASS_VECTOR_SPACE);
        displays_ = Show(node_);
        ASSERT_GE(displays_.size(), 3u);
        main_ = State(displays_[0]).page;
        for (std::size_t i = 0; i < displays_.size(); ++i) {
            const HWND page = State(displays_[i]).page;
            if (page && GetDlgItem(page, 9141)) {
                plotView_ = i;
                page_ = page;
            }
        }
        ASSERT_TRUE(IsWindow(main_));
        ASSERT_TRUE(IsWindow(page_));
        graph_ = GetDlgItem(page_, 9141);
        // The explorer's frame on screen with the plot's tab in front, so that it samples.
        ShowWindow(explorer->window(), SW_SHOW);
        ASSERT_EQ(explorer->activate_view(plotView_), S_OK);
        MoveWindow(displays_[plotView_], 0, 0, 560, 470, TRUE);
        Pump();
        plat::user::reset_answers();
    }
    void TearDown() override {
        plat::user::reset_answers();
        InteractiveDisplays::TearDown();
    }

    void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (explorer->pretranslate(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // Manual time in 10 ms steps; the contour worker waits on the same clock on its own
    // thread, and each step lets it take its turn before the messages it caused are handled.
    void Run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            plat::Clock::advance(10'000);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            Pump();
        }
    }
    // Until the worker has set mode 0 and cleared its buffer, at most `ms` of manual time;
    // the time it took.
    // With `settle_ms`, each step of the clock also gives the worker that long on the wall
    // clock to act on it, so that a worker thread lagging on a loaded machine is not
    // counted as the page's time.
    int RunUntilCleared(int ms, int settle_ms = 0) {
        int t = 0;
        for (; t < ms && !Cleared(); t += 10) {
            Run(10);
            if (settle_ms) WaitFor([this] { return Cleared(); }, settle_ms);
        }
        WaitFor([this] { return Cleared(); });
        return t;
    }
    // Until `done` holds, handling messages, without the clock moving (the worker's first
    // calls wait on nothing); a bounded wait on the wall clock.
    template <class Pred>
    bool WaitFor(Pred done, int wall_ms = 5000) {
        for (int i = 0; i < wall_ms && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Pump();
        }
        return done();
    }
    // The move under way: started on the board (read from the packet log, which sends
    // nothing to the board).
    bool Streaming() {
        return WaitFor([this] { return !Packets(board_, kPlotStartCommand).empty(); });
    }
    // The worker's last calls made: mode 0 for the space, then the buffer's clear.
    bool Cleared() const {
        std::uint16_t last = 0;
        for (const sim::PacketRecord& p : board_->packet_log())
            if ((p.command() == kPlotOpModeCommand && p.resource() == kPlotSpace) || p.command() == kPlotClearCommand)
                last = p.command();
        return last == kPlotClearCommand && LastOpMode() == 0;
    }

    // Contouring chosen on the Main page.
    void Contouring() { Choose(9145, INTERACTIVE_MOVE_CONTOURING); }
    void Choose(int combo, int index) {
        SendDlgItemMessageA(main_, combo, CB_SETCURSEL, index, 0);
        SendMessageA(main_, WM_COMMAND, MAKEWPARAM(combo, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(main_, combo)));
        Pump();
    }
    // A value typed into numeric edit `id` of `page`.
    static void TypeInto(HWND page, int id, double value) {
        IUnknown* control = nullptr;
        ASSERT_EQ(AtlAxGetControl(GetDlgItem(page, id), &control), S_OK);
        IDispatch* dispatch = nullptr;
        control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        control->Release();
        CKqObject edit(dispatch);
        if (dispatch) dispatch->Release();
        ASSERT_EQ(edit.PutDouble(kKqNumEditValue, value), S_OK);
    }
    // A left click at a point of the graph (client pixels).
    void ClickGraph(int x, int y) {
        POINT p{x, y};
        ClientToScreen(graph_, &p);
        plat::user::move_pointer(p.x, p.y);
        Pump();
        plat::user::click();
        Pump();
    }
    HRESULT Command(const GUID& command) {
        for (const kxhost::MenuEntry& e : explorer->toolbar(node_))
            if (!e.separator && e.command.command == command) {
                const HRESULT hr = explorer->exec(node_, e.command);
                Pump();
                return hr;
            }
        ADD_FAILURE() << "no such toolbar button";
        return E_FAIL;
    }

    PlotGraph::Coordinates PlotPoints(LONG index) const { return PlotGraph(page_, 9141).PointsOf(index); }

    std::int32_t Position(int axis) {
        std::int32_t p = 0;
        EXPECT_EQ(qvmcdrev::drev_read_pos_rtn(1, axis, &p), 0);
        return p;
    }
    std::int32_t LastOpMode() const {
        std::int32_t mode = -1;
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == kPlotOpModeCommand && p.resource() == kPlotSpace && p.words.size() > 2) mode = p.words[2];
        return mode;
    }
    bool SentOpMode(std::int32_t mode) const {
        for (const sim::PacketRecord& p : board_->packet_log())
            if (p.command() == kPlotOpModeCommand && p.resource() == kPlotSpace && p.words.size() > 2 &&
                p.words[2] == mode)
                return true;
        return false;
    }
    static std::set<int> Objects() {
        std::set<int> taken;
        for (std::int32_t i = 0; i < 32; ++i) {
            DREV_REGISTRY_ENTRY entry{};
            if (qvmcdrev::drev_read_registry_rtn(1, i, &entry) == 0 && (entry.type == 1 || entry.type == 2))
                taken.insert(entry.object);
        }
        return taken;
    }

    void Picture(const std::string& name) {
        Pump();
        const auto image = plat::gdi::render_window(displays_[plotView_]);
        const auto dir = std::filesystem::path(::testing::TempDir()) / "interactive_pages";
        std::filesystem::create_directories(dir);
        plat::gdi::write_png(image, (dir / name).string());
        if (const char* keep = std::getenv("QV_PAGE_PNG_DIR")) plat::gdi::write_png(image, std::string(keep) + "/" + name);
    }

    sim::Board* board_ = nullptr;
    kxhost::NodeId node_ = 0;
    std::vector<HWND> displays_;
    std::size_t plotView_ = 0;
    HWND main_ = nullptr, page_ = nullptr, graph_ = nullptr;
};

TEST_F(PositionPlotPage, ThreeClickedPointsArePreviewedAndTheMoveFollowsThePathToTheLastPoint) {
    Contouring();
    ClickGraph(150, 300);
    ClickGraph(280, 120);
    ClickGraph(420, 250);
    const PlotGraph::Coordinates points = PlotPoints(2);
    ASSERT_EQ(points.x.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(points.x[i], std::trunc(points.x[i])) << "whole counts";
        EXPECT_EQ(points.y[i], std::trunc(points.y[i]));
    }
    EXPECT_LT(points.x[0], points.x[1]);
    EXPECT_GT(points.y[1], points.y[0]) << "up on the screen is up on the plot";
    const PlotGraph::Coordinates preview = PlotPoints(1);
    ASSERT_EQ(preview.x.size(), 100u) << "50 samples for each of the two segments";
    EXPECT_NEAR(preview.x.front(), points.x[0], 1e-6);
    EXPECT_NEAR(preview.x.back(), points.x[2], 1e-6);
    Picture("2d-position-plot-points.png");

    const std::size_t windows = plat::user::live_windows();
    ASSERT_EQ(Command(k2DCommands.start), S_OK);
    EXPECT_EQ(plat::user::live_windows(), windows) << "the progress window is gone once the move is planned";
    EXPECT_TRUE(plat::user::shown_message_boxes().empty());
    ASSERT_TRUE(Streaming());
    EXPECT_TRUE(SentOpMode(5));
    EXPECT_EQ(Objects(), (std::set<int>{1}));

    Run(1000);
    EXPECT_GT(PlotPoints(1).x.size(), 5u) << "the trace follows the move every 50 ms";
    RunUntilCleared(30000);
    EXPECT_TRUE(Objects().empty());
    EXPECT_EQ(LastOpMode(), 0);
    // Within one sample's travel (the path velocity for 10 ms) of the last point.
    double velocity = 0;
    ASSERT_EQ(qvmcinit::query_f64(1, 1, 5, SETTING_VELOCITY, &velocity), 0);
    const double travel = std::fabs(velocity) * 0.01 + 2;
    EXPECT_NEAR(Position(1), points.x[2], travel);
    EXPECT_NEAR(Position(2), points.y[2], travel);
    Picture("2d-position-plot-moved.png");
}

TEST_F(PositionPlotPage, HaltEndsTheMoveWithModeZeroAndTheBufferCleared) {
    Contouring();
    ClickGraph(100, 300);
    ClickGraph(450, 100);
    ASSERT_EQ(Command(k2DCommands.start), S_OK);
    ASSERT_TRUE(Streaming());
    Run(500);
    ASSERT_EQ(Objects(), (std::set<int>{1}));
    ClickGraph(300, 300);
    EXPECT_LE(PlotPoints(2).x.size(), 1u) << "no point is added while the move runs (the one shown is where the space stands)";
    ASSERT_EQ(Command(k2DCommands.halt), S_OK);
    EXPECT_LE(RunUntilCleared(1000, 20), 100) << "the worker ends within its round";
    EXPECT_TRUE(Objects().empty());
    EXPECT_EQ(LastOpMode(), 0);
}

TEST_F(PositionPlotPage, ClosingTheViewMidMoveJoinsTheWorkerAndStopsTheMove) {
    Contouring();
    ClickGraph(100, 300);
    ClickGraph(450, 100);
    ASSERT_EQ(Command(k2DCommands.start), S_OK);
    ASSERT_TRUE(Streaming());
    Run(500);
    ASSERT_EQ(Objects(), (std::set<int>{1}));
    explorer->select(std::nullopt);
    Pump();
    EXPECT_FALSE(IsWindow(page_));
    EXPECT_TRUE(Objects().empty());
    EXPECT_EQ(LastOpMode(), 0);
    // Halted: the servo takes off its following error within a second and then stays,
    // where the path would have gone on.
    const std::int32_t left = Position(1);
    plat::Clock::advance(1'000'000);
    const std::int32_t settled = Position(1);
    EXPECT_NEAR(settled, left, 100) << "held near where it was halted";
    plat::Clock::advance(1'000'000);
    EXPECT_NEAR(Position(1), settled, 2) << "nobody feeds the path once the view is gone";
}

TEST_F(PositionPlotPage, TheMoveTakesTheLowestFreeBufferAndAFullRegistryShowsOnTheMainPage) {
    double interval = 0;
    for (std::int32_t n : {1, 2}) ASSERT_EQ(qvmcdrev::drev_configure_buffer(1, n, 1, 0, 16, 16, 1, 10.0, &interval), 0);
    Contouring();
    ClickGraph(100, 300);
    ClickGraph(200, 250);
    board_->clear_logs();
    ASSERT_EQ(Command(k2DCommands.start), S_OK);
    ASSERT_TRUE(Streaming());
    std::vector<int> configured;
    for (const sim::PacketRecord& p : board_->packet_log())
        if (p.command() == kPlotConfigureBufferCommand) configured.push_back(p.resource());
    EXPECT_EQ(configured, std::vector<int>{3});
    RunUntilCleared(10000);
    EXPECT_EQ(Objects(), (std::set<int>{1, 2}));

    // Every object number the registry lists taken: the board refuses the next one, and
    // the Main page shows the refusal.
    for (std::int32_t n = 3; n <= 32; ++n)
        ASSERT_EQ(qvmcdrev::drev_configure_buffer(1, n, 1, 0, 16, 16, 1, 10.0, &interval), 0);
    ClickGraph(300, 200);
    ClickGraph(400, 250);
    ASSERT_EQ(Command(k2DCommands.start), S_OK);
    EXPECT_TRUE(WaitFor([this] { return State(displays_[0]).shownError < 0; }));
    EXPECT_EQ(LastOpMode(), 0);
    for (std::int32_t n = 1; n <= 32; ++n) qvmcdrev::drev_clear_buffer(1, n);
}

TEST_F(PositionPlotPage, InputThatGivesNoProfileShowsTheMessageAndMovesNothing) {
    // Start applies the pages first: the Main page announces its trajectory, the Advanced
    // page its S-curve time.
    struct Case {
        const char* what;
        std::size_t view;  // the page typed into (0 Main, 1 Advanced), with the edit and value
        int edit;
        double value;
        bool samePoint;
    };
    const Case cases[] = {
        {"coincident points", 0, 0, 0, true},
        {"acceleration 0", 0, 9049, 0, false},
        {"S-curve time 0", 1, 9004, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Contouring();
        if (c.edit) {
            ASSERT_NO_FATAL_FAILURE(TypeInto(State(displays_[c.view]).page, c.edit, c.value));
        }
        ClickGraph(200, 200);
        ClickGraph(c.samePoint ? 200 : 300, 200);
        board_->clear_logs();
        // The box comes while the progress window (its bar and text) is up; it goes after.
        const std::size_t windows = plat::user::live_windows();
        std::size_t windowsAtBox = 0;
        plat::user::set_unanswered_handler([&](const std::string&) { windowsAtBox = plat::user::live_windows(); });
        ASSERT_EQ(Command(k2DCommands.start), S_OK);
        EXPECT_EQ(windowsAtBox, windows + 3);
        EXPECT_EQ(plat::user::live_windows(), windows);
        const auto boxes = plat::user::shown_message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, kContourProfileMessage);
        EXPECT_EQ(boxes[0].type & 0xF, static_cast<UINT>(MB_OK));
        EXPECT_FALSE(SentOpMode(5));
        EXPECT_TRUE(Packets(board_, kPlotConfigureBufferCommand).empty());
        plat::user::reset_answers();
        Choose(9145, 0);
    }
}

// The user goes to another node while the box about the profile is up: the page, its
// progress window and its graph are gone when the box returns, and nothing of them is
// touched after; nothing moves.
TEST_F(PositionPlotPage, AProfileBoxAnsweredAfterThePageWentLeavesThePageAlone) {
    Contouring();
    ClickGraph(200, 200);
    ClickGraph(200, 200);  // coincident points: no profile
    board_->clear_logs();
    testsupport::PageLeftDuringDialog seen{explorer.get(), page_};
    seen.LeaveDuringNextMessageBox();
    ASSERT_EQ(Command(k2DCommands.start), S_OK);
    EXPECT_TRUE(seen.left) << "the box was shown";
    EXPECT_TRUE(seen.page_gone);
    EXPECT_EQ(display_hooks_->live_displays(), 0u);
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kContourProfileMessage);
    EXPECT_FALSE(SentOpMode(5));
    EXPECT_TRUE(Packets(board_, kPlotConfigureBufferCommand).empty());
}

TEST_F(PositionPlotPage, ClicksAddNoPointOutsideContouring) {
    for (int type : {INTERACTIVE_MOVE_STRAIGHT_LINE, INTERACTIVE_MOVE_CIRCULAR_ARC}) {
        Choose(9145, type);
        ClickGraph(200, 200);
        ClickGraph(300, 250);
        EXPECT_EQ(PlotPoints(2).x.size(), 0u) << type;
    }
}

TEST_F(PositionPlotPage, TheGraphMenuChecksItsStateAndGreysTheTimePlotsWhileContouring) {
    const PlotGraph graph(page_, 9141);
    plat::user::ShownMenu menu = graph.RightClick(0);
    EXPECT_TRUE(PlotGraph::Entry(menu, 32784).checked) << "Auto Scale";
    EXPECT_FALSE(PlotGraph::Entry(menu, 32802).checked) << "Stop Plotting";
    EXPECT_TRUE(PlotGraph::Entry(menu, 32777).checked) << "the vector plot";
    EXPECT_FALSE(PlotGraph::Entry(menu, 32778).grayed);

    Contouring();
    menu = graph.RightClick(0);
    EXPECT_FALSE(PlotGraph::Entry(menu, 32784).checked) << "contouring switches auto-scaling off";
    for (UINT id : {32778u, 32779u, 32785u}) EXPECT_TRUE(PlotGraph::Entry(menu, id).grayed) << id;
}

TEST_F(PositionPlotPage, AnotherMoveTypeReturnsTheGraphToTheVectorPlot) {
    const PlotGraph graph(page_, 9141);
    graph.RightClick(32778);  // the X position against time
    plat::user::ShownMenu menu = graph.RightClick(0);
    ASSERT_TRUE(PlotGraph::Entry(menu, 32778).checked);
    Contouring();
    menu = graph.RightClick(0);
    EXPECT_TRUE(PlotGraph::Entry(menu, 32777).checked) << "the vector plot";
    EXPECT_FALSE(PlotGraph::Entry(menu, 32778).checked);
}

TEST_F(PositionPlotPage, BothPositionsAreChartedEvery50MsAndStopPlottingFreezesTheGraph) {
    // A straight line on the Main page, then both positions against time from the menu.
    const PlotGraph graph(page_, 9141);
    graph.RightClick(32785);
    ASSERT_EQ(Command(k2DCommands.start), S_OK);
    // The Main page's default target is 0: give the space somewhere to go.
    ASSERT_EQ(qvmcdrev::drev_load_vs_pos(1, kPlotSpace, 20000, 10000, 0, 0xFF), 0);
    ASSERT_EQ(qvmcdrev::drev_start(1, kPlotSpace, 0), 0);
    Run(500);
    const std::size_t x = static_cast<std::size_t>(graph.Points(1)), y = static_cast<std::size_t>(graph.Points(3));
    EXPECT_GE(x, 8u);
    EXPECT_EQ(x, y) << "the X axis in plot 1 and the Y axis in plot 3, each every 50 ms";
    graph.RightClick(32802);
    const std::size_t frozen = static_cast<std::size_t>(graph.Points(1));
    Run(300);
    EXPECT_EQ(static_cast<std::size_t>(graph.Points(1)), frozen) << "Stop Plotting freezes the graph";
    qvmcdrev::drev_stop_motion(1, kPlotSpace, STOP_KILL, 0);
}

}  // namespace
}  // namespace qvmcinteractivetest
