// The contoured move's thread.
#include "contour_worker.h"

#include <algorithm>
#include <system_error>

#include "contour/contour_plan.h"
#include "core/clock.h"
#include "drev_binding.h"

namespace {

// Registry entries 0 to 31 are scanned, and object numbers 1 to 255 are handed out;
// kContourHighestObject also sizes the table of taken numbers.
constexpr std::int32_t kContourRegistryEntries = 32;
constexpr std::int32_t kContourHighestObject = 255;
constexpr std::int32_t kContourHostVector = 0xFF;
constexpr std::uint16_t kContourObjectProgram = 1;
constexpr std::uint16_t kContourObjectBuffer = 2;
// Power-up reset, error pending or board failure end the move.
constexpr std::uint16_t kContourBoardConditions = 0xE0;

}  // namespace

// Only entries whose type is a program or a buffer mark their object as taken; any other entry
// leaves its number free.
std::int32_t FindFreeBuffer(std::int32_t board, std::int32_t boardInfo) {
    bool taken[kContourHighestObject + 1] = {};
    // On a board whose information value is not 0 nothing is marked, so the loop below returns 1
    // at once.
    if (boardInfo == 0) {
        for (std::int32_t index = 0; index < kContourRegistryEntries; ++index) {
            DREV_REGISTRY_ENTRY entry{};
            // The first failing registry read ends the search with its own code instead of a
            // buffer number; callers tell the two apart by the sign.
            if (std::int32_t status = qvmcdrev::drev_read_registry_rtn(board, index, &entry)) return status;
            if ((entry.type == kContourObjectProgram || entry.type == kContourObjectBuffer) &&
                entry.object <= kContourHighestObject)
                taken[entry.object] = true;
        }
    }
    for (std::int32_t number = 1; number <= kContourHighestObject; ++number)
        if (!taken[number]) return number;
    return QVMC_registryFullError;
}

CContourWorker::CContourWorker(ReportFn report) : m_report(std::move(report)) {}

CContourWorker::~CContourWorker() { Stop(); }

// The check, the join and the copy all run under m_threadLock, so Stop() and a second Start()
// cannot join or replace the thread while this one does.
bool CContourWorker::Start(ContourMove move) {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_running.load()) return false;
    // A run that ended no longer reads anything: join it before the copy is replaced.
    Join();
    m_move = std::move(move);
    m_stop.store(false);
    m_abandon.store(false);
    m_lastStatus.store(0);
    m_lastBuffer.store(0);
    // Running is set before the thread exists, so Running() reports the run as soon as Start
    // returns true.
    m_running.store(true);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread started, so the flag is undone here and the failure is reported on the
        // caller's thread.
        m_running.store(false);
        m_lastStatus.store(QVMC_internalSoftwareError);
        if (m_report) m_report(QVMC_internalSoftwareError);
        return false;
    }
    return true;
}

void CContourWorker::RequestStop() {
    {
        // Setting the flag under the wait lock means the thread is either before its predicate
        // check or already blocked, so it cannot miss this wake.
        std::lock_guard<std::mutex> guard(m_waitLock);
        m_stop.store(true);
    }
    m_wake.notify_all();
}

void CContourWorker::Stop() {
    // Abandon is set before the stop is asked for, so RunMove sees both flags together when it
    // decides whether to halt the move.
    m_abandon.store(true);
    RequestStop();
    std::lock_guard<std::mutex> guard(m_threadLock);
    Join();
}

void CContourWorker::Join() {
    if (m_thread.joinable()) m_thread.join();
}

bool CContourWorker::Wait(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    // The deadline is in microseconds: a 100 ms round parks until now plus 100000.
    const plat::Clock::Micros deadline = plat::Clock::now() + static_cast<plat::Clock::Micros>(ms) * 1000;
    m_parkedUntil.store(static_cast<std::int64_t>(deadline));
    plat::Clock::wait_until(lock, m_wake, deadline, [this] { return m_stop.load(); });
    m_parkedUntil.store(0);
    return !m_stop.load();
}

void CContourWorker::Run() {
    const std::int32_t status = m_move.boardInfo == 0 ? RunMove() : 0;
    m_lastStatus.store(status);
    if (status != 0 && m_report) m_report(status);
    // The flag clears only after the report, so Running() stays true while the error is handed on;
    // the thread itself is joined by the next Start or Stop.
    m_running.store(false);
}

std::int32_t CContourWorker::RunMove() {
    const ContourMove& mv = m_move;
    // The axes' present positions become the start of the path.
    if (std::int32_t st = qvmcdrev::drev_reset_pos(mv.board, mv.xAxis, mv.startX, 0, kContourHostVector)) return st;
    if (std::int32_t st = qvmcdrev::drev_reset_pos(mv.board, mv.yAxis, mv.startY, 0, kContourHostVector)) return st;
    if (std::int32_t st = qvmcdrev::drev_set_op_mode(mv.board, mv.vectorSpace, kOperationModeContour)) return st;

    std::int32_t status = 0;
    std::int32_t buffer = FindFreeBuffer(mv.board, mv.boardInfo);
    bool configured = false;
    if (buffer < 0) {
        // A negative value from FindFreeBuffer is its error code; the run then skips the buffer
        // steps but still sets the vector space back to mode 0.
        status = buffer;
    } else {
        m_lastBuffer.store(buffer);
        const auto total = static_cast<std::uint32_t>(mv.entries.size());
        const std::uint32_t size = ContourFirstWrite(total);
        double actualInterval = 0;
        status = qvmcdrev::drev_configure_buffer(mv.board, buffer, mv.vectorSpace, kBufferTypeContour,
                                                 static_cast<std::int32_t>(size), total, 1, kBufferIntervalMs,
                                                 &actualInterval);
        // Only a buffer the board accepted is cleared at the end, even when a later write or start
        // fails.
        configured = status == 0;
        if (status == 0)
            status = qvmcdrev::drev_write_buffer(mv.board, buffer, size, 0, mv.entries.data(), kContourHostVector);
        bool started = false, complete = false;
        if (status == 0) started = (status = qvmcdrev::drev_start(mv.board, mv.vectorSpace, 0)) == 0;
        if (started) status = Stream(buffer, size, complete);
        // A move left running by a failure, a board condition or the page's end would go on
        // with nobody feeding it, and the board keeps a running buffer: it is halted first.
        // A stop the user asked for was already sent to the board.
        if (started && !complete && (!m_stop.load() || m_abandon.load())) {
            const std::int32_t halt = qvmcdrev::drev_stop_motion(mv.board, mv.vectorSpace, STOP_HALT, 0);
            if (status == 0) status = halt;
        }
    }
    // Every end of the run leaves the vector space in mode 0 and no buffer behind; the first
    // failure is the one reported.
    std::int32_t cleanup = qvmcdrev::drev_set_op_mode(mv.board, mv.vectorSpace, 0);
    // The buffer is cleared only if the mode reset succeeded; the reset's failure is kept
    // otherwise.
    if (cleanup == 0 && configured) cleanup = qvmcdrev::drev_clear_buffer(mv.board, buffer);
    return status != 0 ? status : cleanup;
}

std::int32_t CContourWorker::Stream(std::int32_t buffer, std::uint32_t written, bool& complete) {
    const ContourMove& mv = m_move;
    const auto total = static_cast<std::uint32_t>(mv.entries.size());
    while (!m_stop.load()) {
        std::uint16_t csr = 0;
        if (std::int32_t st = qvmcdrev::drev_read_csr_rtn(mv.board, &csr)) return st;
        // A board that is not ready or shows a condition ends streaming with 0 and complete false,
        // so RunMove halts the move.
        if (!(csr & CSR_READY_TO_RECEIVE) || (csr & kContourBoardConditions)) return 0;
        if (written < total) {
            std::uint32_t room = 0, third = 0;
            std::uint16_t state = 0;
            if (std::int32_t st = qvmcdrev::drev_check_buffer_rtn(mv.board, buffer, &room, &state, &third)) return st;
            // `written` counts the entries already sent and indexes mv.entries, so each refill
            // continues right after the last write.
            if (const std::uint32_t count = ContourRefill(total, written, room)) {
                if (std::int32_t st = qvmcdrev::drev_write_buffer(mv.board, buffer, count, 0, mv.entries.data() + written,
                                                                  kContourHostVector))
                    return st;
                written += count;
            }
        }
        std::uint16_t done = 0;
        if (std::int32_t st = qvmcdrev::drev_check_move_complete_status(mv.board, mv.vectorSpace, 0, &done)) return st;
        if (done == 1) {
            complete = true;
            return 0;
        }
        // A stop during the wait ends streaming with 0; the stop itself is no failure.
        if (!Wait(kRoundMs)) return 0;
    }
    return 0;
}
