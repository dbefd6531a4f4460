// The per-axis Main page's cycle mode: a thread that sends each cycling axis back and forth
// between its cycle position and its target, resting for its dwell time at each end.
//
// The worker object owns its thread and every value the thread shares with the page, under
// one lock: per axis whether it cycles (the page's Cycle Mode), whether it is to run now
// (set by a Start, cleared by a stop), the two positions, the dwell, the phase, the target
// loaded last and the dwell's start. Rounds are 200 ms apart on the process clock; after a
// move is started the thread waits at most 1000 ms for the move-complete bit to clear.
// Errors go to the page through the report function (from the worker thread: the page
// posts them to its window), never in a box; the first error ends the thread.
//
// Stop() and the destructor clear every run flag, wake the thread and join it; a Start
// that arrives while the thread is ending starts it again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CAxisCycleWorker {
public:
    using ReportFn = std::function<void(std::int32_t status)>;
    static constexpr std::uint32_t kRoundMs = 200;
    static constexpr std::uint32_t kStatusWaitMs = 1000;
    static constexpr std::uint16_t kMoveComplete = 0x8000;

    CAxisCycleWorker(std::int32_t board, ReportFn report);
    ~CAxisCycleWorker();
    CAxisCycleWorker(const CAxisCycleWorker&) = delete;
    CAxisCycleWorker& operator=(const CAxisCycleWorker&) = delete;

    // Stops the thread and keeps `count` axes (1 to count), each cleared.
    void Resize(std::uint32_t count);
    std::uint32_t AxisCount() const;

    // What Apply took for `axis`; an axis outside 1 to the count is ignored.
    void SetAxis(std::uint32_t axis, bool cycleMode, double target, double cyclePosition, double dwellMs);
    // Whether `axis` is to cycle from now on; outside 1 to the count ignored.
    void SetRun(std::uint32_t axis, bool run);
    // Starts the thread unless it runs (it ends at once when no axis both runs and cycles).
    void Start();
    // Clears every run flag, wakes the thread and joins it.
    void Stop();
    bool Running() const;
    // Waits until the thread has taken its turn: it waits for the process clock to reach a
    // time still ahead, or it has ended. Tests call it after moving manual time, so that
    // they look only once the worker has acted on it. The wait is bounded by `limitMs` of
    // real time, a guard against a thread that never parks; false when that ran out.
    bool WaitIdle(std::uint32_t limitMs = 10000) const;

    // What the thread shares, for the page and tests: the phase and the target of an axis
    // (0 outside the count).
    std::uint32_t Phase(std::uint32_t axis) const;
    double CycleTarget(std::uint32_t axis) const;

private:
    struct Axis {
        bool cycleMode = false, run = false;
        double target = 0, cyclePosition = 0, dwellMs = 0;
        std::uint32_t phase = 0;
        double cycleTarget = 0;
        std::uint32_t dwellStart = 0;
        bool dwellStarted = false;
    };

    void Run();
    // One round over the cycling axes; a non-zero status ends the thread.
    std::int32_t Round(std::unique_lock<std::mutex>& lock);
    bool AnyCycling() const;  // under the lock
    // Waits `ms` on the process clock or until Stop(); false when stopped.
    bool Wait(std::unique_lock<std::mutex>& lock, std::uint32_t ms);
    void Join(std::unique_lock<std::mutex>& lock);

    const std::int32_t m_board;
    const ReportFn m_report;
    mutable std::mutex m_lock;
    std::condition_variable_any m_wake;
    mutable std::condition_variable_any m_parked;  // the thread parked or ended
    std::uint64_t m_waitingUntil = 0;              // the deadline of the thread's wait; 0: none
    bool m_reporting = false;                      // the ended thread is reporting its error
    std::vector<Axis> m_axes;  // element 0 unused
    bool m_running = false;
    bool m_stop = false;
    std::thread m_thread;
};
