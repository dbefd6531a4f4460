// The explorer's pictures and pages, in this thread's CPU time, with the window drawn as
// the floor of the same run:
//   - BM_DrawWindow: the explorer's 800 x 560 window, showing axis 1's first page, drawn
//     into a picture (the floor);
//   - BM_WritePng: that picture written as a PNG file;
//   - BM_OpenPage/<node>: a node with views selected in the tree, its first view's display
//     made and the thread's messages pumped until it is idle, for every such node of the
//     two plug-ins (between iterations, untimed, another node is selected: one without
//     views when the tree has one);
//   - BM_SwitchTab/<node>: the node's tabs selected in turn, each pumped until idle.
// The window runs on the simulated machine in real time, as a user runs it, with its data
// and registry in a directory of its own, whose machine service a keeper process starts,
// ends and removes with the directory however this program ends (see
// keeper/service_keeper.h). After the runs the program prints each time in milliseconds
// and its ratio to the floor.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "explorer/window/explorer_frame.h"
#include "explorer/window/explorer_host_model.h"
#include "explorer/window/explorer_panes.h"
#include "gdi/gdi_testing.h"
#include "keeper/service_keeper.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/text.h"
#include "win32/user_testing.h"

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The explorer's window over the two plug-ins, as qv-explorer shows it.
struct Window {
    std::unique_ptr<kxhost::Explorer> host;
    std::unique_ptr<plat::explorer::HostModel> model;
    HWND frame = nullptr;
    plat::explorer::ExplorerParts parts{};
    std::vector<std::pair<std::string, std::size_t>> pages;  // nodes with views: path, views
    std::string plain;                                        // a node without views, if any
    std::string first;                                        // the tree's first node

    // Where a page's timing starts from: a node without views, else another page.
    const std::string& RestFor(const std::string& page) const {
        if (!plain.empty()) return plain;
        return page == first ? pages.back().first : first;
    }

    bool Open() {
        for (const char* server : {"KqControls", "QVMotionInitControls"}) {
            HMODULE m = LoadLibraryA(server);
            auto reg = m ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllRegisterServer")) : nullptr;
            const HRESULT hr = reg ? reg() : E_NOTIMPL;
            if (FAILED(hr)) {
                std::fprintf(stderr, "explorer_bench: %s does not register (0x%08X)\n", server,
                             static_cast<unsigned>(hr));
                return false;
            }
        }
        kxhost::Explorer::Options options;
        options.plugins = std::vector<std::string>{"QVMCInteractive.kxx", "QVMCCalibration.kxx"};
        if (FAILED(kxhost::Explorer::create(options, &host)) || host->plugins().size() != 2) return false;
        model = std::make_unique<plat::explorer::HostModel>(*host);
        frame = plat::explorer::create_explorer_window(model.get(), "Quorvane Explorer", 40, 40, 800, 560);
        model->frame = frame;
        ShowWindow(frame, SW_SHOW);
        plat::user::pump_until_idle();
        if (!plat::explorer::explorer_parts(frame, &parts)) return false;
        for (kxhost::NodeId n = 0; n < host->node_count(); ++n) {
            std::string path = Path(n);
            if (n == 0) first = path;
            host->select(n, false);
            if (host->views().empty())
                plain = path;
            else
                pages.emplace_back(path, host->views().size());
        }
        host->select(std::nullopt);
        return !pages.empty() && Select(RestFor(pages.front().first));
    }
    std::string Path(kxhost::NodeId n) const {
        std::string path = plat::utf16_to_utf8(host->node(n).name);
        for (auto p = host->node(n).parent; p; p = host->node(*p).parent)
            path = plat::utf16_to_utf8(host->node(*p).name) + "/" + path;
        return path;
    }
    bool Select(const std::string& path) {
        const bool found = plat::explorer::explorer_select_path(frame, path);
        plat::user::pump_until_idle();
        return found;
    }
};

Window* g_window = nullptr;
std::string g_folder;  // this run's own, which goes with it

// Axis 1's node: its first page is what the pictures show.
const std::string& PicturedPage() {
    for (const auto& [path, views] : g_window->pages)
        if (path.size() >= 6 && path.compare(path.size() - 6, 6, "Axis 1") == 0) return path;
    return g_window->pages.front().first;
}

void BM_DrawWindow(benchmark::State& state) {
    g_window->Select(PicturedPage());
    for (auto _ : state) benchmark::DoNotOptimize(plat::gdi::render_window(g_window->frame).px.data());
}

void BM_WritePng(benchmark::State& state) {
    g_window->Select(PicturedPage());
    const plat::gdi::Image image = plat::gdi::render_window(g_window->frame);
    const std::string file = g_folder + "/explorer_bench.png";
    for (auto _ : state)
        if (!plat::gdi::write_png(image, file)) state.SkipWithError("cannot write the picture");
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
    std::filesystem::remove(file);
}

void BM_OpenPage(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        const double start = ThreadCpuSeconds();
        const bool found = g_window->Select(path);
        state.SetIterationTime(ThreadCpuSeconds() - start);
        if (!found) state.SkipWithError("no such node");
        g_window->Select(g_window->RestFor(path));
    }
}

void BM_SwitchTab(benchmark::State& state, const std::string& path) {
    g_window->Select(path);
    const int tabs = plat::explorer::tabs_count(g_window->parts.tabs);
    int next = 0;
    for (auto _ : state) {
        next = (next + 1) % tabs;
        const double start = ThreadCpuSeconds();
        plat::explorer::tabs_select(g_window->parts.tabs, next);
        plat::user::pump_until_idle();
        state.SetIterationTime(ThreadCpuSeconds() - start);
    }
    g_window->Select(g_window->RestFor(path));
}

// Console output as usual, and each run's time per iteration kept for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // A run on manual time reports this thread's CPU time as its real time.
            const bool manual = run.benchmark_name().find("/manual_time") != std::string::npos;
            times_.emplace_back(run.benchmark_name(), manual ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintSummary() const {
        double floor = 0;
        for (const auto& [name, t] : times_)
            if (name == "BM_DrawWindow") floor = t;
        std::printf("\nCPU time per iteration (ms), and its ratio to drawing the window\n");
        for (const auto& [name, t] : times_)
            std::printf("%-70s %8.2f ms %6.2f\n", name.c_str(), t, floor > 0 ? t / floor : 0.0);
    }

private:
    std::vector<std::pair<std::string, double>> times_;
};

// Data, runtime files and the registry of this run, never the user's own.
std::string PrivateDirectories() {
    char dir[] = "/tmp/explorer-bench-XXXXXX";
    if (!mkdtemp(dir)) return {};
    std::filesystem::create_directories(std::string(dir) + "/data");
    std::filesystem::create_directories(std::string(dir) + "/runtime");
    setenv("QV_DATA_DIR", (std::string(dir) + "/data").c_str(), 1);
    setenv("QV_RUNTIME_DIR", (std::string(dir) + "/runtime").c_str(), 1);
    setenv("QV_REGISTRY", "memory", 1);
    unsetenv("QV_MACHINE");
    // The registry library attached the saved registry of the user's data directory as it
    // loaded, before the variables above were set: this run's registry stays in memory.
    plat::Registry::shared().reset();
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto keeper = bench::run_keeper(argc, argv)) return *keeper;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string dir = g_folder = PrivateDirectories();
    if (dir.empty()) return 1;
    bench::KeptService kept;
    kept.folder = dir;
    kept.runtime = dir + "/runtime";
    bench::ServiceKeeper service(kept);
    if (!service.ok()) {
        std::fprintf(stderr, "explorer_bench: the machine service in %s/runtime did not start\n", dir.c_str());
        return 1;
    }
    CoInitialize(nullptr);
    int result = 0;
    {
        Window window;
        g_window = &window;
        if (!window.Open()) {
            std::fprintf(stderr, "explorer_bench: the explorer's window with both plug-ins could not be opened\n");
            result = 1;
        } else {
            benchmark::RegisterBenchmark("BM_DrawWindow", BM_DrawWindow)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_WritePng", BM_WritePng)->Unit(benchmark::kMillisecond);
            for (const auto& [page, views] : window.pages) {
                benchmark::RegisterBenchmark(("BM_OpenPage/" + page).c_str(), BM_OpenPage, page)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
                if (views > 1)
                    benchmark::RegisterBenchmark(("BM_SwitchTab/" + page).c_str(), BM_SwitchTab, page)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
            }
            SummaryReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            reporter.PrintSummary();
        }
        if (window.frame && IsWindow(window.frame)) DestroyWindow(window.frame);
        plat::user::pump_until_idle();
        window.model.reset();
        window.host.reset();
    }
    CoUninitialize();
    benchmark::Shutdown();
    if (!service.end()) {
        std::fprintf(stderr, "explorer_bench: the machine service in %s/runtime did not end\n", dir.c_str());
        result = 1;
    }
    return result;
}
