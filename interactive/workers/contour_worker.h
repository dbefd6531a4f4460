// The contoured two-axis move on the board: a thread that sets both axes to the start of the
// planned path, streams the path's buffer entries into a free onboard buffer in operation
// mode 5 and keeps the buffer topped up until the move completes, the board reports a
// condition or a stop is asked for.
//
// The worker object owns its thread and a copy of everything the run reads (board, vector
// space, axes, board-information value, start positions and entries), taken when the run
// starts: clearing the page's plot, choosing new axes or a new vector space never touch a
// running move. The running and stop flags are atomic; the thread's rounds are 100 ms apart
// on the process clock and a stop wakes it at once. Once the vector space is in mode 5 every
// end of the run sets it back to mode 0, and once the buffer is configured it is cleared as
// well (a move that a failure or a board condition ended early is halted first, since the
// board clears no buffer it still runs); the first failing code is handed to the report function on the worker's thread (the
// page posts it to its display), never shown in a box.
//
// Stop() and the destructor ask for the stop and join the thread, so nothing the thread
// reads is freed under it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// One run of the contoured move, copied by the worker when it starts.
struct ContourMove {
    std::int32_t board = 0;
    std::int32_t vectorSpace = 0x11;
    std::int32_t xAxis = 1, yAxis = 2;
    std::int32_t boardInfo = -1;  // a move runs on a board of the current families (0) only
    std::int32_t startX = 0, startY = 0;  // where the axes are set before the move
    std::vector<std::int32_t> entries;    // X, then Y, for each 10 ms sample, relative to the start
};

// The lowest object number from 1 to 255 that no entry of the board's object registry
// (entries 0 to 31, programs and buffers) occupies; the registry read's error, or
// QVMC_registryFullError when every number is taken. A board of another family reads no
// registry.
std::int32_t FindFreeBuffer(std::int32_t board, std::int32_t boardInfo);

class CContourWorker {
public:
    using ReportFn = std::function<void(std::int32_t status)>;
    static constexpr std::uint32_t kRoundMs = 100;
    static constexpr std::int32_t kOperationModeContour = 5;
    static constexpr std::int32_t kBufferTypeContour = 2;
    static constexpr double kBufferIntervalMs = 10.0;

    explicit CContourWorker(ReportFn report);
    ~CContourWorker();
    CContourWorker(const CContourWorker&) = delete;
    CContourWorker& operator=(const CContourWorker&) = delete;

    // Starts a run of `move` unless one runs. False while a run is going on, and when no
    // thread can be had (then reported as QVMC_internalSoftwareError).
    bool Start(ContourMove move);
    // The stop request (a Halt, Decelerate or Kill): the run ends at its next check.
    void RequestStop();
    // Asks for the stop, halts a move that is still running on the board and joins the
    // thread (the page goes away).
    void Stop();
    bool Running() const { return m_running.load(); }

    // What the last run ended with: its first failing code (0 for none) and the buffer it
    // took (0 before it found one).
    std::int32_t LastStatus() const { return m_lastStatus.load(); }
    std::int32_t LastBuffer() const { return m_lastBuffer.load(); }
    // The process-clock time the thread waits for between rounds; 0 while it works. A test
    // in manual time moves the clock on once the thread waits for a later time.
    std::int64_t ParkedUntil() const { return m_parkedUntil.load(); }

private:
    void Run();
    // The board calls of one run; the first failing code.
    std::int32_t RunMove();
    // Streams the entries after the first write until the move ends; the first failing code.
    // `complete` tells whether the board reported the move complete.
    std::int32_t Stream(std::int32_t buffer, std::uint32_t written, bool& complete);
    // Waits `ms` on the process clock; false when a stop was asked for.
    bool Wait(std::uint32_t ms);
    void Join();

    const ReportFn m_report;
    ContourMove m_move;  // written by Start only while no thread runs
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abandon{false};  // Stop(): the page goes, nobody stopped the move
    std::atomic<std::int32_t> m_lastStatus{0};
    std::atomic<std::int32_t> m_lastBuffer{0};
    std::atomic<std::int64_t> m_parkedUntil{0};
    std::mutex m_waitLock;
    std::condition_variable_any m_wake;
    std::mutex m_threadLock;  // Start, Stop and the destructor
    std::thread m_thread;
};
