// The cycle-mode thread of the per-axis Main page.
#include "axis_cycle_worker.h"

#include <cmath>

#include "core/clock.h"
#include "drev_binding.h"

namespace {

// A round ended by Stop(), not by the board.
constexpr std::int32_t kCycleStopped = 1;
// Passed as the last argument of each drev_load_target_pos call that Round makes.
constexpr std::int32_t kCycleInputVector = 255;
// Round's sleep between status reads while it waits for a started move to begin.
constexpr std::uint32_t kCycleStatusPollMs = 10;

// A position truncated toward zero and held inside the 32-bit range.
std::int32_t CycleCounts(double value) {
    // For example, NaN gives 0, -2.7 gives -2 and 3e9 gives INT32_MAX.
    if (!std::isfinite(value)) return 0;
    const double t = std::trunc(value);
    if (t <= -2147483648.0) return INT32_MIN;
    if (t >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(t);
}

}  // namespace

// At first only the unused slot 0 exists, so AxisCount is 0 until Resize.
CAxisCycleWorker::CAxisCycleWorker(std::int32_t board, ReportFn report)
    : m_board(board), m_report(std::move(report)), m_axes(1) {}

CAxisCycleWorker::~CAxisCycleWorker() { Stop(); }

// Stops first so the thread never sees the vector reallocated; slot 0 stays unused, so Resize(4)
// makes five reset entries for axes 1 to 4.
void CAxisCycleWorker::Resize(std::uint32_t count) {
    Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    m_axes.assign(static_cast<std::size_t>(count) + 1, Axis{});
}

std::uint32_t CAxisCycleWorker::AxisCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<std::uint32_t>(m_axes.size() - 1);
}

void CAxisCycleWorker::SetAxis(std::uint32_t axis, bool cycleMode, double target, double cyclePosition,
                               double dwellMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (axis == 0 || axis >= m_axes.size()) return;
    Axis& a = m_axes[axis];
    a.cycleMode = cycleMode;
    a.target = target;
    a.cyclePosition = cyclePosition;
    a.dwellMs = dwellMs;
}

void CAxisCycleWorker::SetRun(std::uint32_t axis, bool run) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (axis == 0 || axis >= m_axes.size()) return;
    m_axes[axis].run = run;
}

void CAxisCycleWorker::Start() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_running) return;
    // A thread that decided to end no longer cycles: join it and start anew.
    if (m_thread.joinable()) Join(lock);
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
}

void CAxisCycleWorker::Stop() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Clearing every run flag leaves nothing cycling after a later Start until SetRun is called
    // again.
    for (Axis& a : m_axes) a.run = false;
    m_stop = true;
    m_wake.notify_all();
    if (m_thread.joinable()) Join(lock);
    m_running = false;
    // m_stop is reset for the next Start, and WaitIdle is woken now that m_running is false.
    m_stop = false;
    m_parked.notify_all();
}

void CAxisCycleWorker::Join(std::unique_lock<std::mutex>& lock) {
    std::thread ending = std::move(m_thread);
    // The ending thread takes m_lock again at the end of Run, so the lock is released during join;
    // holding it would deadlock.
    lock.unlock();
    ending.join();
    lock.lock();
}

bool CAxisCycleWorker::Running() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running;
}

std::uint32_t CAxisCycleWorker::Phase(std::uint32_t axis) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return axis > 0 && axis < m_axes.size() ? m_axes[axis].phase : 0;
}

double CAxisCycleWorker::CycleTarget(std::uint32_t axis) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return axis > 0 && axis < m_axes.size() ? m_axes[axis].cycleTarget : 0;
}

// Takes no lock itself; Run calls it with m_lock held.
bool CAxisCycleWorker::AnyCycling() const {
    for (std::size_t i = 1; i < m_axes.size(); ++i)
        if (m_axes[i].run && m_axes[i].cycleMode) return true;
    return false;
}

bool CAxisCycleWorker::Wait(std::unique_lock<std::mutex>& lock, std::uint32_t ms) {
    const plat::Clock::Micros deadline = plat::Clock::now() + static_cast<plat::Clock::Micros>(ms) * 1000;
    // Publishing the deadline and notifying m_parked lets WaitIdle see that the thread is parked.
    m_waitingUntil = deadline;
    m_parked.notify_all();
    // Ends early only when Stop sets m_stop; the wait releases m_lock, so the setters may change
    // axes in the meantime.
    plat::Clock::wait_until(lock, m_wake, deadline, [this] { return m_stop; });
    m_waitingUntil = 0;
    return !m_stop;
}

bool CAxisCycleWorker::WaitIdle(std::uint32_t limitMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    // Idle means finished with no report pending, or parked in a Wait whose deadline has not
    // passed; a timeout answers false.
    return m_parked.wait_for(lock, std::chrono::milliseconds(limitMs),
                             [this] { return (!m_running && !m_reporting) || m_waitingUntil > plat::Clock::now(); });
}

void CAxisCycleWorker::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    std::int32_t status = 0;
    for (;;) {
        // The loop ends on a stop, when no axis both runs and cycles, or on a non-zero round
        // status.
        if (!Wait(lock, kRoundMs) || !AnyCycling()) break;
        status = Round(lock);
        if (status != 0) break;
    }
    // Decided under the lock: a Start from now on starts a new thread.
    m_running = false;
    // Only statuses other than 0 and kCycleStopped are reported, and the callback runs with m_lock
    // released.
    const bool report = status != 0 && status != kCycleStopped && m_report;
    m_reporting = report;
    m_parked.notify_all();
    lock.unlock();
    if (!report) return;
    m_report(status);
    // Start and Stop join this thread with the lock released.
    lock.lock();
    m_reporting = false;
    m_parked.notify_all();
}

std::int32_t CAxisCycleWorker::Round(std::unique_lock<std::mutex>& lock) {
    for (std::size_t i = 1; i < m_axes.size(); ++i) {
        if (!m_axes[i].run || !m_axes[i].cycleMode) continue;
        const auto axis = static_cast<std::int32_t>(i);
        std::uint16_t status = 0;
        // A non-zero driver status ends the round and becomes Run's report code.
        if (std::int32_t st = qvmcdrev::drev_read_axis_status_rtn(m_board, axis, &status)) return st;
        if (!(status & kMoveComplete)) continue;
        Axis& a = m_axes[i];
        if (a.dwellMs > 0) {
            const std::uint32_t now = plat::Clock::now_ms();
            if (!a.dwellStarted) {
                a.dwellStart = now;
                a.dwellStarted = true;
            }
            // The dwell starts in the first round that sees the move complete; the unsigned
            // subtraction survives a clock wrap, so a dwellStart of 4294967290 and a now of 10
            // give 16.
            if (static_cast<double>(now - a.dwellStart) < a.dwellMs) continue;
        }
        a.phase ^= 1u;
        // Each completion flips the phase: phase 1 heads to cyclePosition and phase 0 back to
        // target.
        a.cycleTarget = a.phase == 1 ? a.cyclePosition : a.target;
        if (std::int32_t st =
                qvmcdrev::drev_load_target_pos(m_board, axis, CycleCounts(a.cycleTarget), kCycleInputVector))
            return st;
        if (std::int32_t st = qvmcdrev::drev_start(m_board, axis, 0)) return st;
        a.dwellStarted = false;
        // The move has begun once its move-complete bit clears.
        const std::uint32_t started = plat::Clock::now_ms();
        for (;;) {
            status = 0;
            if (std::int32_t st = qvmcdrev::drev_read_axis_status_rtn(m_board, axis, &status)) return st;
            // Polling also gives up after kStatusWaitMs, so a move whose bit never clears cannot
            // hold up the round.
            if (!(status & kMoveComplete) || plat::Clock::now_ms() - started >= kStatusWaitMs) break;
            // A stop during the poll ends the round with kCycleStopped, which Run does not report.
            if (!Wait(lock, kCycleStatusPollMs)) return kCycleStopped;
        }
        // Wait released the lock, so the size is checked again before the loop reads m_axes.
        if (i >= m_axes.size()) break;
    }
    return 0;
}
