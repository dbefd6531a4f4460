// Controller initialisation: brings a board from its power-up state to the configuration
// that the settings store holds for it, in fourteen stages of fixed order, each sending
// its settings through the library's own exports.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "core/clock.h"
#include "core/library.h"
#include "core/transport.h"
#include "drvif/qvmcdrv.h"
#include "errors/last_error.h"
#include "init/initialize.h"
#include "lowlevel/driver_route.h"
#include "regcore/register_core.h"
#include "settings/binding.h"

using namespace motion;

namespace {

using ProgressCallback = void (*)(void* context, int32_t step, int32_t total);

// DiscardBoardErrors allows up to 21 reads (counter 0 through 20) and DrainBoardErrors up to 20.
constexpr int ERROR_READS_MAX = 20;
// Axes are numbered from bit 1, so 0x1FE covers axes 1 to 8 and bit 0 is never set.
constexpr std::int32_t ALL_AXES = 0x1FE;
// Used only by drev_initialize_stop.
constexpr std::int32_t EVERY_AXIS = 0xFFFF;
constexpr std::int32_t HOST = 0xFF;
// The highest registry entry StopRunningPrograms reads, whatever count the board reports.
constexpr std::uint32_t REGISTRY_ENTRY_LAST = 31;
constexpr std::uint16_t OBJECT_PROGRAM = 1;
constexpr std::uint32_t AXIS_TYPE_STEPPER = 1;
constexpr std::uint32_t AXIS_TYPE_COMMUTATED = 2;
constexpr std::uint32_t LAST_ENCODER = RESOURCE_ENCODER_BASE + 7;  // encoders 1 to 8 can be feedback
// 10 V times this scale gives 32768, which VoltsToDac caps at 32767.
constexpr double VOLTS_TO_DAC = 3276.8;
constexpr double DAC_LIMIT = 32767.0;
constexpr std::int32_t FIND_REFERENCE_ALL = 5;
constexpr std::int32_t REFERENCE_STATUS_STEP = 6;
// Pause between polls of the reference search.
constexpr plat::Clock::Micros POLL_INTERVAL_US = 100'000;
// Base pause after the axes are enabled. Commutation adds its own milliseconds to it.
constexpr plat::Clock::Micros SETTLE_US = 100'000;
// The search of the last stage ends at the latest after five minutes.
constexpr std::uint32_t REFERENCE_SEARCH_LIMIT_MS = 300'000;
// Room of the array reads: a port's lines and the signal routes.
constexpr std::uint32_t PORT_LINES_MAX = 32;
constexpr std::uint32_t SIGNAL_ROUTE_VALUES = 20;

// Command ids under which failures are recorded.
enum : std::uint16_t {
    REC_READ_ERROR = 2,
    REC_HOME_POLARITY = 8,
    REC_HOME_INPUTS = 9,
    REC_BASE_VELOCITY = 28,
    REC_SW_LIMITS = 29,
    REC_GEAR_MASTER = 30,
    REC_GEAR_RATIO = 31,
    REC_PID = 32,
    REC_OP_MODE = 35,
    REC_BLEND = 36,
    REC_FOLLOW_ERROR = 47,
    REC_ENABLE_ENCODERS = 53,
    REC_TORQUE_LIMIT = 62,
    REC_TORQUE_OFFSET = 63,
    REC_VELOCITY_OVERRIDE = 74,
    REC_ENCODER_FILTER = 77,
    REC_CLEAR_POWER_UP = 258,
    REC_VECTOR_SPACE = 280,
    REC_POSITION_MODULUS = 284,
    REC_MC_CRITERIA = 285,
    REC_SCURVE = 287,
    REC_PORT_POLARITY = 314,
    REC_PWM_DUTY = 316,
    REC_SET_PORT = 318,
    REC_ENABLE_ADCS = 321,
    REC_RPM = 371,
    REC_RPM_THRESHOLD = 376,
    REC_ACCELERATION = 379,
    REC_RPSPS = 380,
    REC_STEPPER_LOOP = 381,
    REC_STOP = 384,
    REC_VELOCITY = 391,
    REC_VELOCITY_THRESHOLD = 393,
    REC_GEARING = 396,
    REC_PWM_CONFIG = 397,
    REC_PORT_DIRECTION = 398,
    REC_ADC_RANGE = 401,
    REC_COUNTS_STEPS = 406,
    REC_BREAKPOINT_WINDOW = 412,
    REC_HS_CAPTURE = 414,
    REC_BREAKPOINT = 416,
    REC_FIND_REFERENCE = 426,
    REC_REFERENCE_STATUS = 431,
    REC_REFERENCE_PARAMETERS = 432,
    REC_ENABLE_AXIS = 436,
    REC_AXIS_LIMITS = 438,
    REC_LIMIT_POLARITY = 440,
    REC_VELOCITY_FILTER = 473,
    REC_COMMUTATION = 489,
    REC_STEPPER_OUTPUT = 490,
    REC_INHIBIT = 491,
    REC_BREAKPOINT_OUTPUT = 492,
    REC_LIMIT_FILTER = 494,
    REC_ENCODER_POLARITY = 495,
    REC_RUN_STOP = 498,
};

// Process-wide: one initialisation at a time, whatever the board.
struct InitializationState {
    std::mutex m;  // guards the flag's setting and the callback; never held across a callback
    // Set while a run is in progress. Only test_and_set under m decides whether a run may start.
    std::atomic_flag running;
    // Set by drev_initialize_callback and cleared after every run.
    ProgressCallback callback = nullptr;
    void* context = nullptr;
    // Reset by Prepare and raised by ReferenceParameters when a search will run. It is atomic
    // because Run reads it outside the mutex.
    std::atomic<std::int32_t> total{INIT_PROGRESS_TOTAL};
};

// A function-local static gives one state for the whole process, created on first use.
InitializationState& State() {
    static InitializationState state;
    return state;
}

// The store's codes become the library's documented codes, whose descriptions say what
// happened: a store busy past its wait (another program holds the settings database) timed
// out the read; settings that cannot be had (no board recorded, a database that cannot be
// opened, read or written, no room to write it, or read-only) are missing configuration; a bad
// settings-set name is a bad parameter; anything else is the library asking wrongly.
std::int32_t FromStore(std::int32_t status) {
    switch (status) {
    case QVMCINIT_OK: return 0;
    case QVMCINIT_E_BUSY: return QVMC_eventTimeoutError;
    case QVMCINIT_E_NO_BOARD:
    case QVMCINIT_E_DATABASE:
    case QVMCINIT_E_FULL:
    case QVMCINIT_E_NOT_WRITABLE: return QVMC_noBoardConfigInfoError;
    case QVMCINIT_E_NAME: return QVMC_parameterValueError;
    case QVMCINIT_E_BOARD: return QVMC_badBoardIDError;
    default: return QVMC_internalSoftwareError;
    }
}

// Reads settings of one board; the first failure sticks and every later read gives 0.
// Doubles are checked before they become integers: a stored value that is not finite or
// lies outside the range of its use gives -70078.
class Settings {
public:
    // One reader serves a whole initialisation. Run clears its sticky status before each stage.
    explicit Settings(std::int32_t board) : board_(board) {}

    std::int32_t status() const { return status_; }
    void Reset() { status_ = 0; }

    // Nothing is read once a failure is stored, so a chain of reads followed by one Settled()
    // check reports the first failure. After such a failure every later value is 0, so loops
    // bounded by a count read then run zero times.
    std::uint32_t U32(std::uint32_t resource, std::uint32_t attribute) {
        std::uint32_t value = 0;
        if (status_ == 0) status_ = FromStore(qvmcinit::get_u32(board_, resource, attribute, &value));
        return status_ == 0 ? value : 0;
    }
    double F64(std::uint32_t resource, std::uint32_t attribute) {
        double value = 0;
        if (status_ == 0) status_ = FromStore(qvmcinit::get_f64(board_, resource, attribute, &value));
        // A NaN or infinite value is refused even when the store read itself succeeded.
        if (status_ == 0 && !std::isfinite(value)) status_ = QVMC_invalidFunctionDataError;
        return status_ == 0 ? value : 0.0;
    }
    // A stored double truncated toward zero.
    std::int32_t Whole(std::uint32_t resource, std::uint32_t attribute,
                       double lo = std::numeric_limits<std::int32_t>::min(),
                       double hi = std::numeric_limits<std::int32_t>::max()) {
        // Store failures and range failures both end in a stored status and a returned 0.
        return Truncate(F64(resource, attribute), lo, hi);
    }
    std::int32_t Truncate(double value, double lo = std::numeric_limits<std::int32_t>::min(),
                          double hi = std::numeric_limits<std::int32_t>::max()) {
        if (status_ != 0) return 0;
        // The caller's bounds are narrowed to the int32 range, so the cast below cannot overflow.
        lo = std::max(lo, static_cast<double>(std::numeric_limits<std::int32_t>::min()));
        hi = std::min(hi, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
        // Values up to one beyond each bound pass, because truncation moves them onto it. With lo
        // 0 and hi 255, -0.9 gives 0 and 255.7 gives 255, while -1.0 or 256.0 fail.
        if (!std::isfinite(value) || value <= lo - 1.0 || value >= hi + 1.0) {
            status_ = QVMC_invalidFunctionDataError;
            return 0;
        }
        return static_cast<std::int32_t>(std::trunc(value));
    }
    // An array of at most `room` values; -70038 for a room beyond `capacity` or an array
    // of another length than `expected` (when given).
    std::uint32_t Array(std::uint32_t resource, std::uint32_t attribute, std::uint32_t room, std::uint32_t* values,
                        std::uint32_t capacity, std::int64_t expected = -1) {
        std::uint32_t count = 0;
        // Room is checked against the caller's buffer before the store writes into it, so a length
        // above the buffer fails without writing.
        if (status_ == 0 && room > capacity) status_ = QVMC_internalSoftwareError;
        if (status_ == 0)
            status_ = FromStore(qvmcinit::get_u32_array(board_, resource, attribute, room, values, &count));
        // A count beyond room, or one that differs from the expected length, also fails. Callers
        // can therefore use all `expected` entries.
        if (status_ == 0 && (count > room || (expected >= 0 && count != expected)))
            status_ = QVMC_internalSoftwareError;
        return status_ == 0 ? count : 0;
    }

private:
    std::int32_t board_;
    std::int32_t status_ = 0;
};

// A stored voltage as the DAC's binary value, limited to 32767.
double VoltsToDac(double volts) { return std::min(volts * VOLTS_TO_DAC, DAC_LIMIT); }

class Initialization {
public:
    Initialization(std::int32_t board, std::uint32_t type, const char* settings)
        : board_(board), settingsName_(settings), s_(board), type_(type) {}

    // Runs Prepare and then each stage in order, and runs End in every case. Returns the first
    // failure.
    std::int32_t Run();

private:
    using Stage = std::int32_t (Initialization::*)();
    struct StageRow {
        Stage run;
        std::int32_t step;  // progress step; 0: the stage reports its own
        // Whether the board's error stack is drained after the stage succeeds.
        bool drained;
    };

    std::int32_t Prepare();
    std::int32_t ProgramsAndShutdown();
    std::int32_t Axes();
    std::int32_t ControlLoop();
    std::int32_t ReferenceParameters();
    std::int32_t MotionIo();
    std::int32_t StaticFriction();
    std::int32_t TorqueAndVelocityFilter();
    std::int32_t Trajectory();
    std::int32_t Gearing();
    std::int32_t Encoders();
    std::int32_t DigitalIo();
    std::int32_t Pwm();
    std::int32_t SignalRouting();
    std::int32_t FindReference();
    void End(std::int32_t result);

    std::int32_t Commutation(std::uint32_t axis, std::uint32_t* settleMs);
    std::int32_t StopRunningPrograms();
    std::int32_t DiscardBoardErrors();
    std::int32_t DrainBoardErrors();

    // Records a failure of the named command and resource; returns `code`.
    std::int32_t Rec(std::int32_t code, std::uint16_t command, std::uint32_t resource = 0) {
        // Only the low 8 bits of the resource are kept. A code of 0 leaves the last-error record
        // as it is, so Rec can wrap calls that succeed.
        RecordLastError(Board(), code, command, static_cast<std::uint16_t>(resource & 0xFF));
        return code;
    }
    std::uint8_t Board() const { return static_cast<std::uint8_t>(board_); }
    // The settings reader's sticky status: 0 while every read since the last Reset has succeeded.
    std::int32_t Settled() { return s_.status(); }
    bool Family(bool (*is)(std::uint32_t)) const { return is(type_); }
    bool StepperFamily() const { return IsH584FamilyType(type_) || IsH58xFamilyType(type_); }
    bool RegisterCore() const { return IsRegisterCoreBoardType(type_); }

    std::int32_t board_;
    const char* settingsName_;
    Settings s_;
    std::uint32_t type_;
    // The axis count read by Prepare, used by the stages that loop over axes_. Axes and
    // ReferenceParameters read the count again for themselves.
    std::uint32_t axes_ = 0;
    QvmcDrvSession session_ = 0;
    // Tells End whether session_ holds an open driver session to close.
    bool sessionOpen_ = false;
};

// The callback and context are copied under the mutex and called after it is released. A callback
// that calls drev_initialize_callback, which takes the same mutex, therefore does not deadlock.
void ReportInitProgress(std::int32_t step, std::int32_t total) {
    InitializationState& state = State();
    ProgressCallback callback;
    void* context;
    {
        std::lock_guard lock(state.m);
        callback = state.callback;
        context = state.context;
    }
    if (callback != nullptr) callback(context, step, total);
}

std::int32_t Initialization::Run() {
    // A failing Prepare skips every stage, but End still runs.
    std::int32_t result = Prepare();
    // The step numbers are the progress reported after each stage, not the stage's position:
    // reference parameters report 1 and the axes 3. Signal routing repeats step 12, and
    // FindReference reports its own steps.
    static constexpr StageRow kStages[] = {
        {&Initialization::ProgramsAndShutdown, 2, true},
        {&Initialization::Axes, 3, true},
        {&Initialization::ControlLoop, 5, true},
        {&Initialization::ReferenceParameters, 1, true},
        {&Initialization::MotionIo, 4, true},
        {&Initialization::StaticFriction, 6, true},
        {&Initialization::TorqueAndVelocityFilter, 7, true},
        {&Initialization::Trajectory, 8, true},
        {&Initialization::Gearing, 9, true},
        {&Initialization::Encoders, 10, true},
        {&Initialization::DigitalIo, 11, true},
        {&Initialization::Pwm, 12, true},
        {&Initialization::SignalRouting, 12, false},
        {&Initialization::FindReference, 0, true},
    };
    for (const StageRow& stage : kStages) {
        if (result != 0) break;
        // Each stage starts with a cleared reader, so a failure left by an earlier stage cannot
        // carry into this one.
        s_.Reset();
        result = (this->*stage.run)();
        // Progress is reported even for a stage that failed, before the loop stops.
        if (stage.step != 0) ReportInitProgress(stage.step, State().total.load());
        // A stage whose calls all succeeded still fails if the board queued an error meanwhile.
        // Errors from signal routing are not drained here; they surface in the drain after the
        // find-reference stage.
        if (result == 0 && stage.drained) result = DrainBoardErrors();
    }
    End(result);
    return result;
}

std::int32_t Initialization::Prepare() {
    // A virtual board is only noted in the last-error record, and initialisation goes on.
    if (drev_is_board_virtual(board_) == 1) RecordLastError(Board(), QVMC_virtualBoardError, 0, 0);
    axes_ = s_.U32(0, SETTING_NUM_AXES);
    DREV_CHECK(Settled());
    // A stored axis count of 0 stops the run before any driver or board call.
    if (axes_ == 0) return QVMC_softwareUpdateRequiredError;
    EnsureDriverRoute();
    // From here on, End must close the session.
    DREV_CHECK(qvmcDrvOpenSession(Board(), 0, &session_));
    sessionOpen_ = true;
    // With a null name the store's current settings set is kept.
    if (settingsName_ != nullptr) DREV_CHECK(FromStore(qvmcinit::select_settings(board_, settingsName_)));
    DREV_CHECK(drev_flush_rdb(board_));
    // Errors left over from before this run are discarded, so the drains after each stage see only
    // errors this run caused.
    DREV_CHECK(DiscardBoardErrors());
    DREV_CHECK(Rec(drev_clear_pu_status(board_), REC_CLEAR_POWER_UP));
    // Each run starts with the default total, which ReferenceParameters may raise.
    State().total = INIT_PROGRESS_TOTAL;
    if (RegisterCore()) {
        // Taking the register core once creates the board's reader.
        BoardCall b(board_);
        std::shared_ptr<motion::RegisterCore> reader;
        // If the register core cannot be taken, the run stops. Otherwise the reader is released at
        // once.
        DREV_CHECK(AcquireRegisterCore(b.hw(), Board(), &reader));
        ReleaseRegisterCore(Board());
    }
    return 0;
}

std::int32_t Initialization::DiscardBoardErrors() {
    std::uint16_t csr = 0;
    DREV_CHECK(drev_read_csr_rtn(board_, &csr));
    // Pops entries while the CSR shows one pending, up to 21 reads. Only failures of the read
    // itself are recorded.
    for (int reads = 0; (csr & CSR_ERROR_PENDING) && reads <= ERROR_READS_MAX; ++reads) {
        std::uint16_t command = 0, resource = 0;
        std::int32_t code = 0;
        DREV_CHECK(Rec(drev_read_error_msg_rtn(board_, &command, &resource, &code), REC_READ_ERROR));
        DREV_CHECK(drev_read_csr_rtn(board_, &csr));
    }
    return 0;
}

std::int32_t Initialization::DrainBoardErrors() {
    std::uint16_t csr = 0;
    DREV_CHECK(drev_read_csr_rtn(board_, &csr));
    // Nothing pending, so the stage's success stands.
    if (!(csr & CSR_ERROR_PENDING)) return 0;
    std::uint16_t command = 0, resource = 0;
    std::int32_t code = 0;
    // Pops up to 20 entries and keeps only the last one read. That entry is reported even if the
    // CSR still shows an error after the 20th read.
    for (int reads = 0; (csr & CSR_ERROR_PENDING) && reads < ERROR_READS_MAX; ++reads) {
        DREV_CHECK(drev_read_error_msg_rtn(board_, &command, &resource, &code));
        DREV_CHECK(drev_read_csr_rtn(board_, &csr));
    }
    // A popped code of 0 leaves the record as it is and comes back as success.
    RecordLastError(Board(), code, command, resource);
    return code;
}

// ---- Stage 1: programs and shutdown --------------------------------------------------

// Stops every onboard program that runs: registry entries 0..31 (as far as the board's
// registry reaches) of type 1, a non-zero status meaning it runs.
std::int32_t Initialization::StopRunningPrograms() {
    BoardCall b(board_);
    // Reads entries 0 through the smaller of 31 and the board's registry count.
    const std::uint32_t last = std::min<std::uint32_t>(REGISTRY_ENTRY_LAST, b.Count(HWPERIF_NUM_REGISTRY_ENTRIES));
    for (std::uint32_t entry = 0; entry <= last; ++entry) {
        DREV_REGISTRY_ENTRY record{};
        DREV_CHECK(drev_read_registry_rtn(board_, static_cast<std::int32_t>(entry), &record));
        if (record.type != OBJECT_PROGRAM) continue;
        std::uint16_t status = 0;
        DREV_CHECK(drev_read_program_status_rtn(board_, record.object, &status));
        if (status != 0) DREV_CHECK(drev_stop_prog(board_, record.object));
    }
    return 0;
}

std::int32_t Initialization::ProgramsAndShutdown() {
    // Only these families stop programs, kill motion and take performance options. Other boards
    // get only the shutdown setting.
    const bool programBoard = Family(IsH594FamilyType) || RegisterCore() || Family(IsH592FamilyType);
    if (programBoard) {
        const std::uint32_t stopPrograms = s_.U32(0, SETTING_INIT_STOP_PROGRAMS);
        DREV_CHECK(Settled());
        if (stopPrograms == 1) DREV_CHECK(StopRunningPrograms());
    }
    const std::uint32_t shutdown = s_.U32(0, SETTING_INIT_ENABLE_SHUTDOWN);
    DREV_CHECK(Settled());
    if (shutdown == 1) DREV_CHECK(drev_enable_shutdown(board_));
    if (!programBoard) return 0;
    // All eight axes are killed before the performance options change.
    DREV_CHECK(Rec(drev_stop_motion(board_, RESOURCE_BOARD, STOP_KILL, ALL_AXES), REC_STOP));
    const std::uint32_t first = s_.U32(0, SETTING_PERFORMANCE_OPTION_1);
    const std::uint32_t second = s_.U32(0, SETTING_PERFORMANCE_OPTION_2);
    DREV_CHECK(Settled());
    DREV_CHECK(drev_set_performance_options(board_, 1, static_cast<std::int32_t>(first)));
    return drev_set_performance_options(board_, 2, static_cast<std::int32_t>(second));
}

// ---- Stage 2: axes -------------------------------------------------------------------

std::int32_t Initialization::Commutation(std::uint32_t axis, std::uint32_t* settleMs) {
    // The type is read before the axis is selected, so a store failure stops the method before any
    // driver call.
    const std::uint32_t type = s_.U32(axis, SETTING_AXIS_TYPE);
    DREV_CHECK(Settled());
    DREV_CHECK(qvmcDrvSelectAxis(session_, axis));
    // Any type other than commutated switches commutation off and needs no further settings.
    if (type != AXIS_TYPE_COMMUTATED) return qvmcDrvEnableCommutation(session_, 0);
    DREV_CHECK(qvmcDrvEnableCommutation(session_, 1));
    const std::uint32_t method = s_.U32(axis, SETTING_PHASE_INIT_METHOD);
    const double countsPerCycle = s_.F64(axis, SETTING_COUNTS_PER_ELECTRICAL_CYCLE);
    DREV_CHECK(Settled());
    DREV_CHECK(qvmcDrvSetCommutationParameter(session_, 5, countsPerCycle));
    // Parameter 0 selects the phase initialisation, the others carry its values.
    switch (method) {
        case 0:
            DREV_CHECK(qvmcDrvSetCommutationParameter(session_, 0, 0.0));
            return qvmcDrvSetCommutationParameter(session_, 6, 0.0);
        case 1:
            DREV_CHECK(qvmcDrvSetCommutationParameter(session_, 0, 0.0));
            return qvmcDrvSetCommutationParameter(session_, 6, 1.0);
        case 2: {
            const double voltage = s_.F64(axis, SETTING_COMMUTATION_PHASE_VOLTAGE);
            const double duration = s_.F64(axis, SETTING_COMMUTATION_DURATION);
            // The duration must lie within 0 to 60,000. It is added to the pause Axes sleeps,
            // counted as milliseconds: 1500 adds 1.5 s.
            const std::int32_t wait = s_.Truncate(duration, 0, 60'000);
            DREV_CHECK(Settled());
            DREV_CHECK(qvmcDrvSetCommutationParameter(session_, 0, 1.0));
            DREV_CHECK(qvmcDrvSetCommutationParameter(session_, 1, voltage));
            DREV_CHECK(qvmcDrvSetCommutationParameter(session_, 2, duration));
            *settleMs += static_cast<std::uint32_t>(wait);
            return 0;
        }
        case 3: {
            DREV_CHECK(qvmcDrvSetCommutationParameter(session_, 0, 2.0));
            const double angle = s_.F64(axis, SETTING_COMMUTATION_PHASE_ANGLE);
            DREV_CHECK(Settled());
            return qvmcDrvSetCommutationParameter(session_, 4, angle);
        }
        default: return QVMC_internalSoftwareError;
    }
}

std::int32_t Initialization::Axes() {
    BoardCall b(board_);
    const std::uint32_t vectorSpaces = b.Count(HWPERIF_NUM_VECTOR_SPACES);
    const std::uint32_t axes = s_.U32(0, SETTING_NUM_AXES);
    DREV_CHECK(Settled());
    DREV_CHECK(Rec(drev_stop_motion(board_, RESOURCE_BOARD, STOP_KILL, ALL_AXES), REC_STOP));
    const double period = s_.F64(1, SETTING_LOOP_UPDATE_PERIOD);
    // The period is truncated within 0 to 255.
    const std::int32_t whole = s_.Truncate(period, 0, 255);
    DREV_CHECK(Settled());
    // Periods from 8 on run at rate 7 with the rest as advanced control parameter 7.
    const std::int32_t rate = period >= 8 ? 7 : whole;
    // For example, period 10 gives rate 7 and parameter value 4, while period 5.5 gives rate 5 and
    // 1.
    const std::int32_t extra = period >= 8 ? whole - 6 : 1;
    // Axes are switched off (map 0) at the chosen rate while they are reconfigured. The real map
    // is sent only after commutation and the ADCs are set.
    DREV_CHECK(Rec(drev_enable_axis(board_, 0, rate, 0), REC_ENABLE_AXIS));
    // Each vector space is reset with zeros before the axes are configured.
    for (std::uint32_t n = 1; n <= vectorSpaces; ++n)
        DREV_CHECK(Rec(drev_config_vect_spc(board_, RESOURCE_VECTOR_SPACE_BASE + n - 1, 0, 0, 0), REC_VECTOR_SPACE,
                       RESOURCE_VECTOR_SPACE_BASE + n - 1));

    std::uint32_t enabled = 0;
    for (std::uint32_t i = 1; i <= axes; ++i) {
        const std::uint32_t primaryFeedback = s_.U32(i, SETTING_PRIMARY_FEEDBACK);
        const std::uint32_t secondaryFeedback = s_.U32(i, SETTING_SECONDARY_FEEDBACK);
        const std::uint32_t primaryOutput = s_.U32(i, SETTING_PRIMARY_OUTPUT);
        const std::uint32_t secondaryOutput = s_.U32(i, SETTING_SECONDARY_OUTPUT);
        const std::uint32_t on = s_.U32(i, SETTING_AXIS_ENABLED);
        DREV_CHECK(Settled());
        // Bit i marks axis i, so axes 1 and 3 enabled give 0x0A.
        if (on == 1) enabled |= 1u << i;
        DREV_CHECK(drev_config_axis(board_, static_cast<std::int32_t>(i), static_cast<std::int32_t>(primaryFeedback),
                                    static_cast<std::int32_t>(secondaryFeedback),
                                    static_cast<std::int32_t>(primaryOutput),
                                    static_cast<std::int32_t>(secondaryOutput)));
    }

    std::uint32_t settleMs = 0;
    // From here on failures go into status instead of returning, so the settling pause below runs
    // whatever happened.
    std::int32_t status = 0;
    // Commutation is set only on register-core boards, one axis after another. A failure is
    // recorded against the axis concerned.
    if (RegisterCore())
        for (std::uint32_t i = 1; i <= axes && status == 0; ++i)
            status = Rec(Commutation(i, &settleMs), REC_COMMUTATION, i);

    if (status == 0) {
        const std::uint32_t adcs = s_.U32(0, SETTING_NUM_ADCS);
        status = Settled();
        for (std::uint32_t k = 1; k <= adcs && status == 0; ++k) {
            const std::int32_t range = s_.Whole(k, SETTING_ADC_RANGE);
            status = Settled();
            const std::uint32_t adc = RESOURCE_ADC_BASE + k - 1;
            if (status == 0) status = Rec(drev_set_adc_range(board_, adc, range), REC_ADC_RANGE, adc);
        }
        std::uint32_t adcMap = 0;
        for (std::uint32_t k = 1; k <= adcs && status == 0; ++k) {
            // Unlike the axis map, ADC k takes bit k - 1, so ADCs 1 and 2 give 0x3.
            if (s_.U32(k, SETTING_ADC_ENABLED) == 1) adcMap |= 1u << (k - 1);
            status = Settled();
        }
        if (status == 0) status = Rec(drev_enable_adcs(board_, 0, static_cast<std::int32_t>(adcMap)), REC_ENABLE_ADCS);
    }
    if (status == 0)
        status = Rec(drev_enable_axis(board_, 0, rate, static_cast<std::int32_t>(enabled)), REC_ENABLE_AXIS);
    // On these families, parameter 7 receives the remainder of long loop periods, for every axis.
    if (status == 0 && (RegisterCore() || Family(IsH59xFamilyType) || Family(IsH594FamilyType) ||
                        Family(IsH592FamilyType)))
        for (std::uint32_t i = 1; i <= axes && status == 0; ++i)
            status = drev_load_advanced_control_parameter(board_, static_cast<std::int32_t>(i), 7, extra, HOST);
    // The board settles after the axes are enabled and commutation has found its phases.
    plat::Clock::sleep(SETTLE_US + plat::Clock::Micros{settleMs} * 1000);
    DREV_CHECK(status);

    for (std::uint32_t i = 1; i <= axes; ++i) {
        const auto axis = static_cast<std::int32_t>(i);
        const std::uint32_t type = s_.U32(i, SETTING_AXIS_TYPE);
        const std::int32_t counts = s_.Whole(i, SETTING_COUNTS_PER_REV);
        DREV_CHECK(Settled());
        // Counts per revolution go to every axis. Steps, loop mode and stepper output go only to
        // enabled stepper axes.
        DREV_CHECK(Rec(drev_load_counts_steps_rev(board_, axis, 0, counts), REC_COUNTS_STEPS, i));
        if (type != AXIS_TYPE_STEPPER || !(enabled & (1u << i))) continue;
        const std::int32_t steps = s_.Whole(i, SETTING_STEPS_PER_REV);
        DREV_CHECK(Settled());
        DREV_CHECK(Rec(drev_load_counts_steps_rev(board_, axis, 1, steps), REC_COUNTS_STEPS, i));
        const std::uint32_t loop = s_.U32(i, SETTING_STEPPER_LOOP_MODE);
        DREV_CHECK(Settled());
        DREV_CHECK(Rec(drev_set_stepper_loop_mode(board_, axis, static_cast<std::int32_t>(loop)), REC_STEPPER_LOOP, i));
        const std::uint32_t mode = s_.U32(i, SETTING_STEPPER_OUTPUT_MODE);
        const std::uint32_t polarity = s_.U32(i, SETTING_STEPPER_POLARITY);
        const std::uint32_t drive = s_.U32(i, SETTING_STEPPER_OUTPUT_DRIVE);
        DREV_CHECK(Settled());
        // The stepper output is set through the driver session after the axis is selected. A
        // failure of either is recorded as the stepper-output command.
        std::int32_t out = qvmcDrvSelectAxis(session_, i);
        if (out == 0) out = qvmcConfigureStepperOutput(session_, mode, polarity, drive);
        DREV_CHECK(Rec(out, REC_STEPPER_OUTPUT, i));
    }
    return 0;
}

// ---- Stage 3: control loop -----------------------------------------------------------

std::int32_t Initialization::ControlLoop() {
    // The same flag gates motion I/O and the torque stage.
    std::uint32_t load = s_.U32(0, SETTING_INIT_AXIS_SETTINGS);
    DREV_CHECK(Settled());
    // Stepper-family boards never get gains, whatever the flag says.
    if (StepperFamily()) load = 0;
    if (load == 1) {
        // The board's order of the gains: Kp, Ki, Ilim, Kd, Td, Kv, Aff, Vff.
        static constexpr std::uint32_t kGains[8] = {SETTING_KP, SETTING_KI, SETTING_ILIM, SETTING_KD,
                                                    SETTING_TD, SETTING_KV, SETTING_AFF,  SETTING_VFF};
        for (std::uint32_t i = 1; i <= axes_; ++i) {
            std::uint16_t gains[8];
            // Each gain is truncated within 0 to 65535, so it fits the 16-bit array.
            for (std::size_t g = 0; g < 8; ++g) gains[g] = static_cast<std::uint16_t>(s_.Whole(i, kGains[g], 0, 65535));
            DREV_CHECK(Settled());
            DREV_CHECK(Rec(drev_load_pid_parameters(board_, static_cast<std::int32_t>(i), gains, HOST), REC_PID, i));
        }
    }
    // A halt on all eight axes ends the stage whether or not gains were loaded.
    return Rec(drev_stop_motion(board_, RESOURCE_BOARD, STOP_HALT, ALL_AXES), REC_STOP);
}

// ---- Stage 4: reference parameters ---------------------------------------------------

std::int32_t Initialization::ReferenceParameters() {
    const std::uint32_t load = s_.U32(0, SETTING_INIT_REFERENCE);
    DREV_CHECK(Settled());
    if (load == 0) return 0;
    const std::uint32_t axes = s_.U32(0, SETTING_NUM_AXES);
    const std::uint32_t find = s_.U32(0, SETTING_INIT_FIND_REFERENCE);
    DREV_CHECK(Settled());
    if (find == 1) {
        // The search of the last stage reports up to 13 + the largest step count.
        std::int32_t total = INIT_PROGRESS_TOTAL;
        for (std::uint32_t i = 1; i <= axes; ++i)
            for (std::uint32_t a = SETTING_REFERENCE_PARAMETER_1; a <= SETTING_REFERENCE_PARAMETER_5; ++a)
                total = std::max(total, INIT_PROGRESS_TOTAL + s_.Whole(i, a, 0, 1'000'000));
        DREV_CHECK(Settled());
        // The raised total reaches the callback from the next stage on.
        State().total = total;
    }
    // The parameters are loaded whenever the flag is set, whether or not a search will follow.
    return Rec(qvmcDrvLoadReferenceParameters(session_, 0), REC_REFERENCE_PARAMETERS);
}

// ---- Stage 5: motion I/O -------------------------------------------------------------

std::int32_t Initialization::MotionIo() {
    const std::uint32_t load = s_.U32(0, SETTING_INIT_AXIS_SETTINGS);
    DREV_CHECK(Settled());
    if (load == 0) return 0;
    // One map per flag attribute, bit i for axis i.
    static constexpr std::uint32_t kFlags[] = {
        SETTING_FORWARD_LIMIT_ENABLE,          SETTING_REVERSE_LIMIT_ENABLE,   SETTING_FORWARD_SOFTWARE_LIMIT_ENABLE,
        SETTING_REVERSE_SOFTWARE_LIMIT_ENABLE, SETTING_HOME_SWITCH_ENABLE,     SETTING_FORWARD_LIMIT_POLARITY,
        SETTING_REVERSE_LIMIT_POLARITY,        SETTING_HOME_SWITCH_POLARITY,   SETTING_INHIBIT_ENABLE,
        SETTING_INHIBIT_POLARITY};
    // Each map is indexed directly by its flag's attribute number, so it is found by the same
    // constant that was read.
    std::array<std::int32_t, 256> maps{};
    for (std::uint32_t i = 1; i <= axes_; ++i) {
        const auto axis = static_cast<std::int32_t>(i);
        const std::uint32_t filter = s_.U32(i, SETTING_LIMIT_FILTER_ENABLE);
        // The flags are read first in each pass, so the inhibit bits for axis i used later in the
        // same pass are already set.
        for (std::uint32_t flag : kFlags)
            if (s_.U32(i, flag) != 0) maps[flag] |= 1 << i;
        const std::int32_t forward = s_.Whole(i, SETTING_FORWARD_SOFTWARE_LIMIT_POSITION);
        const std::int32_t reverse = s_.Whole(i, SETTING_REVERSE_SOFTWARE_LIMIT_POSITION);
        // The inhibit output mode is a register-core setting.
        const std::uint32_t inhibitMode = RegisterCore() ? s_.U32(i, SETTING_INHIBIT_OUTPUT_MODE) : 0;
        DREV_CHECK(Settled());
        DREV_CHECK(Rec(drev_load_limit_filter_frequency(board_, axis, static_cast<std::int32_t>(filter)),
                       REC_LIMIT_FILTER, i));
        DREV_CHECK(Rec(drev_load_sw_lim_pos(board_, axis, forward, reverse, HOST), REC_SW_LIMITS, i));
        const std::uint32_t feedback = s_.U32(i, SETTING_PRIMARY_FEEDBACK);
        DREV_CHECK(Settled());
        // Only axes fed back by encoders 1 to 8 get capture, breakpoint and register-core inhibit
        // setup. Any other axis goes straight to the next one.
        if (feedback < RESOURCE_ENCODER_BASE || feedback > LAST_ENCODER) continue;

        const std::uint32_t trigger = s_.U32(i, SETTING_TRIGGER_INPUT_OPTIONS);
        DREV_CHECK(Settled());
        DREV_CHECK(Rec(drev_configure_hs_capture(board_, axis, static_cast<std::int32_t>(trigger), 0), REC_HS_CAPTURE, i));
        const std::uint32_t mode = s_.U32(i, SETTING_BREAKPOINT_MODE);
        const std::uint32_t action = s_.U32(i, SETTING_BREAKPOINT_ACTION);
        s_.F64(i, SETTING_BREAKPOINT_MODULUS);
        // The breakpoint window must not be negative.
        const std::int32_t window = s_.Whole(i, SETTING_BREAKPOINT_WINDOW, 0);
        const std::uint32_t outputMode = s_.U32(i, SETTING_BREAKPOINT_OUTPUT_MODE);
        const std::uint32_t polarity = s_.U32(i, SETTING_BREAKPOINT_POLARITY);
        DREV_CHECK(Settled());
        // Breakpoint output is set on the encoder numbered like the axis and recorded against that
        // encoder's resource.
        std::int32_t out = qvmcDrvSelectEncoder(session_, i);
        if (out == 0) out = qvmcDrvConfigureBreakpointOutput(session_, polarity, outputMode);
        DREV_CHECK(Rec(out, REC_BREAKPOINT_OUTPUT, RESOURCE_ENCODER_BASE + i - 1));
        // A stored mode of 0 is sent as 1.
        DREV_CHECK(Rec(drev_configure_breakpoint(board_, axis, mode == 0 ? 1 : static_cast<std::int32_t>(mode),
                                                 static_cast<std::int32_t>(action), 0),
                       REC_BREAKPOINT, i));
        DREV_CHECK(Rec(drev_setu32(board_, axis, 512, static_cast<std::uint32_t>(window)), REC_BREAKPOINT_WINDOW, i));
        if (RegisterCore()) {
            out = qvmcDrvSelectAxis(session_, i);
            if (out == 0)
                out = qvmcDrvConfigureInhibitOutput(session_, (maps[SETTING_INHIBIT_ENABLE] >> i) & 1,
                                                    (maps[SETTING_INHIBIT_POLARITY] >> i) & 1, inhibitMode);
            DREV_CHECK(Rec(out, REC_INHIBIT, i));
        }
    }
    // The board-wide maps go out only after every axis has been read: the limit-enable maps with 0
    // first, then the software-limit maps with 1.
    DREV_CHECK(Rec(drev_enable_axis_limit(board_, 0, maps[SETTING_FORWARD_LIMIT_ENABLE],
                                          maps[SETTING_REVERSE_LIMIT_ENABLE]),
                   REC_AXIS_LIMITS));
    DREV_CHECK(Rec(drev_enable_axis_limit(board_, 1, maps[SETTING_FORWARD_SOFTWARE_LIMIT_ENABLE],
                                          maps[SETTING_REVERSE_SOFTWARE_LIMIT_ENABLE]),
                   REC_AXIS_LIMITS));
    DREV_CHECK(Rec(drev_enable_home_inputs(board_, maps[SETTING_HOME_SWITCH_ENABLE]), REC_HOME_INPUTS));
    DREV_CHECK(Rec(drev_set_limit_input_polarity(board_, maps[SETTING_FORWARD_LIMIT_POLARITY],
                                                 maps[SETTING_REVERSE_LIMIT_POLARITY]),
                   REC_LIMIT_POLARITY));
    DREV_CHECK(Rec(drev_set_home_polarity(board_, maps[SETTING_HOME_SWITCH_POLARITY]), REC_HOME_POLARITY));
    // Boards without the register core take inhibit for all axes at once. Register-core boards got
    // it per axis above.
    if (!RegisterCore())
        DREV_CHECK(Rec(drev_configure_inhibit_output(board_, maps[SETTING_INHIBIT_ENABLE],
                                                     maps[SETTING_INHIBIT_POLARITY]),
                       REC_INHIBIT));
    return 0;
}

// ---- Stage 6: static friction --------------------------------------------------------

std::int32_t Initialization::StaticFriction() {
    // Stepper-family boards get no stiction settings.
    if (StepperFamily()) return 0;
    for (std::uint32_t i = 1; i <= axes_; ++i) {
        const auto axis = static_cast<std::int32_t>(i);
        const std::uint32_t enable = s_.U32(i, SETTING_STICTION_ENABLE);
        // Every value is read and checked before anything is sent, so a bad stored value fails the
        // stage even for an axis with stiction off.
        const std::int32_t upper = s_.Whole(i, SETTING_STICTION_DEADZONE_MAX, 0);
        const std::int32_t lower = s_.Whole(i, SETTING_STICTION_DEADZONE_MIN, 0);
        const double forward = s_.F64(i, SETTING_STICTION_FORWARD_OFFSET);
        const double reverse = s_.F64(i, SETTING_STICTION_REVERSE_OFFSET);
        const std::int32_t a = s_.Truncate(VoltsToDac(forward));
        // The reverse offset is sent as its magnitude: -2.5 V and 2.5 V both give 8192.
        const std::int32_t b = s_.Truncate(VoltsToDac(std::fabs(reverse)));
        DREV_CHECK(Settled());
        DREV_CHECK(drev_setu32(board_, axis, 1030, enable));
        // An axis with stiction off gets only the enable attribute.
        if (enable == 0) continue;
        DREV_CHECK(drev_setu32(board_, axis, 1031, static_cast<std::uint32_t>(upper)));
        DREV_CHECK(drev_setu32(board_, axis, 1032, static_cast<std::uint32_t>(lower)));
        DREV_CHECK(drev_setu32(board_, axis, 1033, static_cast<std::uint32_t>(a)));
        DREV_CHECK(drev_setu32(board_, axis, 1034, static_cast<std::uint32_t>(b)));
    }
    return 0;
}

// ---- Stage 7: torque and velocity filter ---------------------------------------------

std::int32_t Initialization::TorqueAndVelocityFilter() {
    const std::uint32_t load = s_.U32(0, SETTING_INIT_AXIS_SETTINGS);
    DREV_CHECK(Settled());
    if (load == 0) return 0;
    for (std::uint32_t i = 1; i <= axes_; ++i) {
        const auto axis = static_cast<std::int32_t>(i);
        // Stepper-family boards skip torque limits and offsets but still get the velocity filter
        // and run-stop threshold.
        if (!StepperFamily()) {
            double torque[6];
            // Six consecutive attributes from the primary positive limit: the first four go out as
            // limits, the last two as offsets.
            for (std::uint32_t k = 0; k < 6; ++k) torque[k] = s_.F64(i, SETTING_TORQUE_LIMIT_PRIMARY_POSITIVE + k);
            const std::uint32_t binary = s_.U32(i, SETTING_TORQUE_UNITS);
            std::int32_t value[6];
            // Units 0 means volts, converted to DAC counts. Any other value is taken as already
            // binary.
            for (std::uint32_t k = 0; k < 6; ++k) value[k] = s_.Truncate(binary == 0 ? VoltsToDac(torque[k]) : torque[k]);
            DREV_CHECK(Settled());
            DREV_CHECK(Rec(drev_load_torque_lim(board_, axis, value[0], value[1], value[2], value[3], HOST),
                           REC_TORQUE_LIMIT, i));
            DREV_CHECK(Rec(drev_load_torque_offset(board_, axis, value[4], value[5], HOST), REC_TORQUE_OFFSET, i));
        }
        const std::int32_t distance = s_.Whole(i, SETTING_VELOCITY_FILTER_DISTANCE);
        const std::int32_t time = s_.Whole(i, SETTING_VELOCITY_FILTER_TIME);
        const std::int32_t threshold = s_.Whole(i, SETTING_RUN_STOP_THRESHOLD);
        DREV_CHECK(Settled());
        DREV_CHECK(Rec(drev_load_velocity_filter_parameter(board_, axis, distance, time, HOST), REC_VELOCITY_FILTER, i));
        DREV_CHECK(Rec(drev_load_run_stop_threshold(board_, axis, threshold, HOST), REC_RUN_STOP, i));
    }
    return 0;
}

// ---- Stage 8: trajectory -------------------------------------------------------------

std::int32_t Initialization::Trajectory() {
    const std::uint32_t load = s_.U32(0, SETTING_INIT_TRAJECTORY);
    DREV_CHECK(Settled());
    if (load == 0) return 0;
    for (std::uint32_t i = 1; i <= axes_; ++i) {
        const auto axis = static_cast<std::int32_t>(i);
        // Every value for the axis is read and checked before its first command, so a bad setting
        // stops the stage before that axis is touched.
        const std::uint32_t opMode = s_.U32(i, SETTING_OPERATION_MODE);
        const std::int32_t scurve = s_.Whole(i, SETTING_SCURVE_TIME);
        const std::int32_t follow = s_.Whole(i, SETTING_FOLLOWING_ERROR);
        const std::int32_t blend = s_.Whole(i, SETTING_BLEND_FACTOR);
        const std::int32_t modulus = s_.Whole(i, SETTING_POSITION_MODULUS);
        const double overridePercent = s_.F64(i, SETTING_VELOCITY_OVERRIDE);
        const std::int32_t baseVelocity = s_.Whole(i, SETTING_BASE_VELOCITY);
        const std::uint32_t type = s_.U32(i, SETTING_AXIS_TYPE);
        const std::uint32_t enabled = s_.U32(i, SETTING_AXIS_ENABLED);
        DREV_CHECK(Settled());
        DREV_CHECK(Rec(drev_set_op_mode(board_, axis, static_cast<std::int32_t>(opMode)), REC_OP_MODE, i));
        DREV_CHECK(Rec(drev_load_scurve_time(board_, axis, scurve, HOST), REC_SCURVE, i));
        DREV_CHECK(Rec(drev_load_follow_err(board_, axis, follow, HOST), REC_FOLLOW_ERROR, i));
        DREV_CHECK(Rec(drev_load_blend_fact(board_, axis, blend, HOST), REC_BLEND, i));
        DREV_CHECK(Rec(drev_load_pos_modulus(board_, axis, modulus, HOST), REC_POSITION_MODULUS, i));
        DREV_CHECK(Rec(drev_load_velocity_override(board_, axis, static_cast<float>(overridePercent), HOST),
                       REC_VELOCITY_OVERRIDE, i));
        // Base velocity goes only to enabled stepper axes.
        if (type == AXIS_TYPE_STEPPER && enabled != 0)
            DREV_CHECK(Rec(drev_load_base_vel(board_, axis, baseVelocity, HOST), REC_BASE_VELOCITY, i));

        const std::uint32_t units = s_.U32(i, SETTING_VELOCITY_UNITS);
        const double velocity = s_.F64(i, SETTING_VELOCITY);
        const double acceleration = s_.F64(i, SETTING_ACCELERATION);
        const double deceleration = s_.F64(i, SETTING_DECELERATION);
        const double threshold = s_.F64(i, SETTING_VELOCITY_THRESHOLD);
        DREV_CHECK(Settled());
        // Non-zero units send truncated integers. Units 0 passes the doubles unchanged to the RPM
        // and RPSPS loaders, with 1 for the acceleration value and 2 for the deceleration value.
        if (units != 0) {
            const std::int32_t v = s_.Truncate(velocity), a = s_.Truncate(acceleration), d = s_.Truncate(deceleration),
                               t = s_.Truncate(threshold);
            DREV_CHECK(Settled());
            DREV_CHECK(Rec(drev_load_velocity(board_, axis, v, HOST), REC_VELOCITY, i));
            DREV_CHECK(Rec(drev_load_acceleration(board_, axis, 1, a, HOST), REC_ACCELERATION, i));
            DREV_CHECK(Rec(drev_load_acceleration(board_, axis, 2, d, HOST), REC_ACCELERATION, i));
            DREV_CHECK(Rec(drev_load_velocity_threshold(board_, axis, t, HOST), REC_VELOCITY_THRESHOLD, i));
        } else {
            DREV_CHECK(Rec(drev_load_rpm(board_, axis, velocity, HOST), REC_RPM, i));
            DREV_CHECK(Rec(drev_load_rpsps(board_, axis, 1, acceleration, HOST), REC_RPSPS, i));
            DREV_CHECK(Rec(drev_load_rpsps(board_, axis, 2, deceleration, HOST), REC_RPSPS, i));
            DREV_CHECK(Rec(drev_load_rpm_thresh(board_, axis, threshold, HOST), REC_RPM_THRESHOLD, i));
        }

        // Bit 0 is always set, and the four flags from motor-off add bits 1 to 4. With the first
        // and third flags set this gives 1 + 2 + 8 = 11.
        std::uint32_t criteria = 1;
        for (std::uint32_t k = 0; k < 4; ++k)
            if (s_.U32(i, SETTING_MC_MOTOR_OFF + k) != 0) criteria += 2u << k;
        const std::int32_t delay = s_.Whole(i, SETTING_MC_DELAY);
        const std::int32_t deadband = s_.Whole(i, SETTING_MC_DEADBAND);
        const std::int32_t pulse = s_.Whole(i, SETTING_MC_MIN_PULSE);
        DREV_CHECK(Settled());
        // Deadband is passed before delay, in a different order from the reads above.
        DREV_CHECK(Rec(drev_config_mc_criteria(board_, axis, static_cast<std::int32_t>(criteria), deadband, delay, pulse),
                       REC_MC_CRITERIA, i));
    }
    return 0;
}

// ---- Stage 9: gearing ----------------------------------------------------------------

std::int32_t Initialization::Gearing() {
    if (StepperFamily()) return 0;
    const std::uint32_t load = s_.U32(0, SETTING_INIT_GEARING);
    DREV_CHECK(Settled());
    if (load == 0) return 0;
    for (std::uint32_t i = 1; i <= axes_; ++i) {
        const auto axis = static_cast<std::int32_t>(i);
        const std::uint32_t master = s_.U32(i, SETTING_GEAR_MASTER);
        const std::uint32_t mode = s_.U32(i, SETTING_GEARING_MODE);
        const std::uint32_t on = s_.U32(i, SETTING_GEARING_ENABLED);
        const std::int32_t numerator = s_.Whole(i, SETTING_GEAR_RATIO_NUMERATOR);
        const std::int32_t denominator = s_.Whole(i, SETTING_GEAR_RATIO_DENOMINATOR);
        DREV_CHECK(Settled());
        // Gearing is switched off before ratio and master are loaded, and set to its stored state
        // only after both.
        DREV_CHECK(Rec(drev_enable_gearing_single_axis(board_, axis, 0), REC_GEARING, i));
        DREV_CHECK(Rec(drev_load_gear_ratio(board_, axis, static_cast<std::int32_t>(mode), numerator, denominator, HOST),
                       REC_GEAR_RATIO, i));
        DREV_CHECK(Rec(drev_config_gear_master(board_, axis, static_cast<std::int32_t>(master)), REC_GEAR_MASTER, i));
        DREV_CHECK(Rec(drev_enable_gearing_single_axis(board_, axis, static_cast<std::int32_t>(on)), REC_GEARING, i));
    }
    return 0;
}

// ---- Stage 10: encoders --------------------------------------------------------------

std::int32_t Initialization::Encoders() {
    // With no encoders, the polarity and enable calls still go out, with empty maps.
    const std::uint32_t encoders = s_.U32(0, SETTING_NUM_ENCODERS);
    DREV_CHECK(Settled());
    std::int32_t index = 0, a = 0, b = 0;
    for (std::uint32_t j = 1; j <= encoders; ++j) {
        const std::int32_t filter = s_.Whole(j, SETTING_ENCODER_FILTER);
        // Bit j marks encoder j, so encoder 1 is bit 1.
        if (s_.U32(j, SETTING_ENCODER_INDEX_POLARITY) != 0) index |= 1 << j;
        if (s_.U32(j, SETTING_ENCODER_A_POLARITY) != 0) a |= 1 << j;
        if (s_.U32(j, SETTING_ENCODER_B_POLARITY) != 0) b |= 1 << j;
        DREV_CHECK(Settled());
        const std::uint32_t encoder = RESOURCE_ENCODER_BASE + j - 1;
        // Each filter is sent as its encoder is read. The polarity maps need every encoder and go
        // out once, after the loop.
        DREV_CHECK(Rec(drev_configure_encoder_filter(board_, encoder, filter), REC_ENCODER_FILTER, encoder));
    }
    // Recorded under 0x20, the encoders as one group.
    DREV_CHECK(Rec(drev_configure_encoder_polarity(board_, index, a, b), REC_ENCODER_POLARITY, RESOURCE_ENCODER_BASE - 1));
    std::int32_t enabled = 0;
    for (std::uint32_t j = 1; j <= encoders; ++j)
        if (s_.U32(j, SETTING_ENCODER_ENABLED) != 0) enabled |= 1 << j;
    DREV_CHECK(Settled());
    return Rec(drev_enable_encoders(board_, enabled), REC_ENABLE_ENCODERS);
}

// ---- Stage 11: digital I/O -----------------------------------------------------------

std::int32_t Initialization::DigitalIo() {
    const std::uint32_t load = s_.U32(0, SETTING_INIT_DIGITAL_IO);
    DREV_CHECK(Settled());
    if (load == 0) return 0;
    const std::uint32_t ports = s_.U32(0, SETTING_IO_PORT_COUNT);
    DREV_CHECK(Settled());
    if (ports == 0) return 0;
    // Lines per port must not exceed 32, and each array must have exactly this many entries or the
    // stage fails.
    const std::uint32_t lines = s_.U32(0, SETTING_IO_BITS_PER_PORT);
    DREV_CHECK(Settled());
    for (std::uint32_t n = 1; n <= ports; ++n) {
        std::uint32_t polarity[PORT_LINES_MAX], state[PORT_LINES_MAX], direction[PORT_LINES_MAX];
        s_.Array(n, SETTING_DIO_POLARITY, lines, polarity, PORT_LINES_MAX, lines);
        s_.Array(n, SETTING_DIO_OUTPUT_STATE, lines, state, PORT_LINES_MAX, lines);
        s_.Array(n, SETTING_DIO_DIRECTION, lines, direction, PORT_LINES_MAX, lines);
        DREV_CHECK(Settled());
        std::uint32_t polarityMap = 0, on = 0, off = 0, directionMap = 0;
        for (std::uint32_t j = 0; j < lines; ++j) {
            if (polarity[j] != 0) polarityMap |= 1u << j;
            if (direction[j] != 0) directionMap |= 1u << j;
            // Line j is bit j. Output state 1 sets the line and 0 clears it; any other value
            // leaves the line out of both maps.
            if (state[j] == 1) on |= 1u << j;
            if (state[j] == 0) off |= 1u << j;
        }
        const auto port = static_cast<std::int32_t>(n);
        // Polarity, then output levels, then direction are sent for each port.
        DREV_CHECK(Rec(drev_set_port_pol(board_, port, static_cast<std::int32_t>(polarityMap)), REC_PORT_POLARITY, n));
        DREV_CHECK(Rec(drev_set_port(board_, port, static_cast<std::int32_t>(on), static_cast<std::int32_t>(off), HOST),
                       REC_SET_PORT, n));
        DREV_CHECK(Rec(drev_set_port_direction(board_, port, static_cast<std::int32_t>(directionMap)),
                       REC_PORT_DIRECTION, n));
    }
    return 0;
}

// ---- Stage 12: PWM -------------------------------------------------------------------

std::int32_t Initialization::Pwm() {
    const std::uint32_t load = s_.U32(0, SETTING_INIT_PWM);
    DREV_CHECK(Settled());
    if (load == 0) return 0;
    const std::uint32_t outputs = s_.U32(0, SETTING_NUM_PWM_OUTPUTS);
    DREV_CHECK(Settled());
    for (std::uint32_t k = 1; k <= outputs; ++k) {
        const auto output = static_cast<std::int32_t>(k);
        const std::uint32_t binary = s_.U32(k, SETTING_PWM_DUTY_CYCLE_UNITS);
        const double duty = s_.F64(k, SETTING_PWM_DUTY_CYCLE);
        // A percentage becomes the output's 0..255.
        const std::int32_t sent = s_.Truncate(binary == 1 ? duty : duty * 2.55 + 0.5);
        DREV_CHECK(Settled());
        DREV_CHECK(Rec(drev_load_pwm_duty(board_, output, sent, HOST), REC_PWM_DUTY, k));
        const std::uint32_t enable = s_.U32(k, SETTING_PWM_ENABLE);
        const std::int32_t clock = s_.Whole(k, SETTING_PWM_CLOCK_FREQUENCY);
        DREV_CHECK(Settled());
        DREV_CHECK(Rec(drev_configure_pwm_output(board_, output, static_cast<std::int32_t>(enable), clock),
                       REC_PWM_CONFIG, k));
    }
    return 0;
}

// ---- Stage 13: signal routing --------------------------------------------------------

std::int32_t Initialization::SignalRouting() {
    const std::uint32_t load = s_.U32(0, SETTING_INIT_SIGNAL_ROUTES);
    // A flag that cannot be read does not skip the stage: the reader is cleared and the routes are
    // read anyway.
    if (Settled() == 0 && load == 0) return 0;
    s_.Reset();
    std::uint32_t routes[SIGNAL_ROUTE_VALUES];
    const std::uint32_t count =
        s_.Array(0, SETTING_SIGNAL_ROUTES, SIGNAL_ROUTE_VALUES, routes, SIGNAL_ROUTE_VALUES);
    DREV_CHECK(Settled());
    // Pairs of (source, destination).
    for (std::uint32_t k = 0; k + 1 < count; k += 2)
        DREV_CHECK(drev_select_signal(board_, static_cast<std::int32_t>(routes[k + 1]),
                                      static_cast<std::int32_t>(routes[k])));
    return 0;
}

// ---- Stage 14: find reference --------------------------------------------------------

std::int32_t Initialization::FindReference() {
    const std::uint32_t find = s_.U32(0, SETTING_INIT_FIND_REFERENCE);
    // A failed read returns its code. Any flag other than 1 ends the stage with 0.
    if (Settled() != 0 || find != 1) return Settled();
    DREV_CHECK(Rec(drev_find_reference(board_, 0, 0, FIND_REFERENCE_ALL), REC_FIND_REFERENCE));
    // Elapsed time is taken by unsigned subtraction, so a wrap of the millisecond clock does not
    // end the wait early.
    const std::uint32_t start = plat::Clock::now_ms();
    std::uint16_t previous = 0, found = 0, inProgress = 0;
    std::int32_t status = 0;
    do {
        std::uint16_t step = 0;
        status = Rec(drev_read_reference_status_rtn(board_, 0, 0, REFERENCE_STATUS_STEP, &step), REC_REFERENCE_STATUS);
        if (status != 0) return status;  // a search whose state cannot be read is not followed blindly
        // Each change of step is reported with the step negated.
        if (step != previous) ReportInitProgress(-static_cast<std::int32_t>(step), State().total.load());
        previous = step;
        plat::Clock::sleep(POLL_INTERVAL_US);
        DREV_CHECK(Rec(drev_check_reference(board_, 0, ALL_AXES, &found, &inProgress), REC_FIND_REFERENCE));
    } while (inProgress != 0 && plat::Clock::now_ms() - start < REFERENCE_SEARCH_LIMIT_MS);
    // Success needs a reference found and a search that has finished. A timeout, or a search that
    // found nothing, is recorded as QVMC_findReferenceError.
    if (found != 0 && inProgress == 0) return status;
    return Rec(QVMC_findReferenceError, REC_FIND_REFERENCE);
}

void Initialization::End(std::int32_t result) {
    // The session is closed only if Prepare opened it, and the store is released whatever the
    // result.
    if (sessionOpen_) qvmcDrvCloseSession(session_);
    qvmcinit::release();
    if (result != 0) {
        LibraryState& state = LibraryState::Get();
        // A failure is recorded with command 0 only when nothing was recorded during the run. A
        // more precise record from a stage is therefore kept.
        bool empty = false;
        {
            std::lock_guard lock(state.tablesMutex());
            const BoardEntry* entry = state.Entry(Board());
            empty = entry != nullptr && entry->lastError.code == 0;
        }
        if (empty) RecordLastError(Board(), result, 0, 0);
    }
}

}  // namespace

int32_t drev_initialize_controller(int32_t board, const char* settings) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    InitializationState& state = State();
    {
        std::lock_guard lock(state.m);
        // Only one initialisation runs at a time in the process. A second caller is refused, and
        // the refusal is recorded against its board.
        if (state.running.test_and_set()) {
            RecordLastError(b.number(), QVMC_initializationInProgress, 0, 0);
            return QVMC_initializationInProgress;
        }
    }
    // This run's failures alone speak through the last-error record.
    {
        // Cleared so that End can tell whether this run recorded anything.
        LibraryState& library = LibraryState::Get();
        std::lock_guard lock(library.tablesMutex());
        if (BoardEntry* entry = library.Entry(b.number())) entry->lastError = HostLastError{};
    }
    Initialization run(board, b.Type(), settings);
    const std::int32_t result = run.Run();
    // The callback is forgotten after every run and must be registered again before the next one.
    // The flag is cleared last, under the mutex, so a new run cannot start before the callback is
    // cleared.
    std::lock_guard lock(state.m);
    state.callback = nullptr;
    state.context = nullptr;
    state.running.clear();
    return result;
}

int32_t drev_initialize_callback(int32_t board, void (*callback)(void* context, int32_t step, int32_t total),
                                 void* context) {
    InitializationState& state = State();
    std::lock_guard lock(state.m);
    // The callback cannot be changed while a run is in progress.
    if (state.running.test()) {
        RecordLastError(static_cast<std::uint8_t>(board), QVMC_initializationInProgress, 0, 0);
        return QVMC_initializationInProgress;
    }
    state.callback = callback;
    state.context = context;
    return 0;
}

int32_t drev_initialize_stop(int32_t board) {
    std::uint32_t mode = 0;
    // Any store failure falls back to a kill.
    if (qvmcinit::get_u32(board, 1, SETTING_STOP_MODE, &mode) != 0) mode = STOP_KILL;
    // Resource 0 with map 0xFFFF. This neither checks for nor waits on a running initialisation.
    return drev_stop_motion(board, 0, static_cast<std::int32_t>(mode), EVERY_AXIS);
}
