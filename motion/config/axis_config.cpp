// Axis and vector-space configuration: axis resources, vector spaces, stepper loop mode,
// encoders, inhibit outputs, commutation, the advanced control parameters of the servo
// loop with its notch and low-pass filters, and the board's stored defaults.
#include <cmath>
#include <numbers>

#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "core/args.h"
#include "core/driver_interface.h"

using namespace motion;

namespace {

// Command numbers carried in the packets these exports send or exchange.
constexpr std::uint16_t CMD_ENABLE_ENCODERS = 53;
constexpr std::uint16_t CMD_CONFIGURE_VECTOR_SPACE = 280;
constexpr std::uint16_t CMD_CONFIGURE_AXIS_RESOURCES = 281;
constexpr std::uint16_t CMD_SET_STEPPER_LOOP_MODE = 381;
constexpr std::uint16_t CMD_GET_ATTRIBUTE = 413;
constexpr std::uint16_t CMD_CONFIGURE_INHIBIT_OUTPUT = 437;
constexpr std::uint16_t CMD_SAVE_DEFAULT_PARAMETERS = 509;
constexpr std::uint16_t CMD_RESET_DEFAULT_PARAMETERS = 510;
constexpr std::uint16_t CMD_LOAD_ADVANCED_CONTROL_PARAMETER = 514;

// Resource number the encoder-enable command is addressed to; it lies just below the numbered
// encoders, which start at 0x21.
constexpr std::uint8_t ENCODERS_RESOURCE = 0x20;
// Feedback numbers that drev_config_axis accepts besides 0 and the encoder and ADC resources.
constexpr std::uint8_t FEEDBACK_61 = 0x61;
constexpr std::uint8_t FEEDBACK_62 = 0x62;
// Stepper loop modes 0 through 2 are accepted.
constexpr std::int32_t STEPPER_LOOP_MODE_LAST = 2;
// The commutation parameter handled as an on/off switch through EnableCommutation instead of
// SetCommutationParameter.
constexpr std::uint16_t COMMUTATION_SWITCH = 8;

// ---- Advanced control parameters ---------------------------------------------------

enum AdvancedType : std::uint16_t {
    NOTCH_FREQUENCY = 8,
    NOTCH_BANDWIDTH = 9,
    NOTCH_ENABLE = 10,
    LOW_PASS_CUTOFF = 11,
    LOW_PASS_ENABLE = 12,
};

// One rule per advanced type, indexed by type number: an unknown type gives the
// irrelevant-attribute error, a register-core-only type needs a register-core board, and the value
// must lie in the closed range min..max.
struct AdvancedRule {
    bool known;
    bool registerCoreOnly;
    std::uint32_t min;
    std::uint32_t max;
};
// Because values are checked as uint32, a maximum of ANY never rejects anything.
constexpr std::uint32_t ANY = 0xFFFFFFFF;
// Indexed directly by type; Run rejects type 14 and above by the size check before indexing.
constexpr AdvancedRule kAdvancedRules[] = {
    {true, false, 0, 2},      // 0
    {false, false, 0, 0},     // 1
    {false, false, 0, 0},     // 2
    {true, false, 0, 32767},  // 3
    {true, false, 0, 32767},  // 4
    {true, false, 0, 32767},  // 5
    {true, false, 0, 32768},  // 6
    {true, false, 0, 10},     // 7
    {true, true, 1, ANY},     // 8 notch frequency, Hz
    {true, true, 1, ANY},     // 9 notch bandwidth
    {true, true, 0, 1},       // 10 notch enable
    {true, true, 1, ANY},     // 11 low-pass cutoff, Hz
    {true, true, 0, 1},       // 12 low-pass enable
    {true, true, 0, 1},       // 13
};

// Board attributes the filter design reads (command 413).
enum FilterAttribute : std::uint16_t {
    ATTR_RATE_DIVIDER = 7056,  // (x + 1): the value shifted right by 8
    ATTR_NOTCH_FREQUENCY = 7059,
    ATTR_NOTCH_BANDWIDTH = 7060,
    ATTR_RATE_PERIODS = 7065,  // y
    ATTR_NOTCH_LOADED = 7066,
    ATTR_LOW_PASS_LOADED = 7067,
    ATTR_LOW_PASS_CUTOFF = 7068,
};
constexpr std::uint8_t RATE_ATTRIBUTE_RESOURCE = 1;

// Parameter numbers of the filter coefficients, sent in 16.16 fixed point.
enum Coefficient : std::uint16_t {
    LOW_PASS_MINUS_A = 7057,
    LOW_PASS_ONE_MINUS_A = 7058,
    NOTCH_Q = 7061,
    NOTCH_P0 = 7062,
    NOTCH_P1 = 7063,
    NOTCH_P2 = 7064,
};

// The 62.5 µs period from which the filter sample rate is built.
constexpr double BASE_PERIOD_S = 0.0000625;
// The notch frequency may be at most about a third of the sample rate.
constexpr double NOTCH_RATIO_MAX = 0.333333334;

// The filters run once every (x + 1) · y base periods of 62.5 µs.
double FilterSampleRate(std::uint32_t rateDivider, std::uint32_t ratePeriods) {
    // Example: divider 0x0100 and 4 periods give (1 + 1) · 4 · 62.5 µs = 500 µs, so fs = 2000 Hz;
    // 0 periods give infinity, which both designs reject.
    return 1.0 / ((static_cast<double>(rateDivider >> 8) + 1.0) * static_cast<double>(ratePeriods) * BASE_PERIOD_S);
}

// True for an empty list.
bool Finite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

struct NotchDesign {
    double q, p0, p1, p2;
};

// A notch at f0 with bandwidth bw for the rate fs; -70078 when it cannot be built.
std::int32_t DesignNotch(double f0, double bw, double fs, NotchDesign* out) {
    // Rejects the infinite rate that 0 periods produce, and any rate that is not positive.
    if (!(std::isfinite(fs) && fs > 0.0)) return QVMC_invalidFunctionDataError;
    const double r = f0 / fs;
    // With fs = 2000, f0 = 500 gives r = 0.25 and passes, while f0 = 700 gives 0.35 and fails; a
    // zero bandwidth would divide by zero in the next line.
    if (r > NOTCH_RATIO_MAX || bw == 0.0) return QVMC_invalidFunctionDataError;
    const double t = f0 / bw;
    // s is cot(π·r); r = 0.25 gives s = 1.
    const double s = 1.0 / std::tan(std::numbers::pi * r);
    const double d = t * (s * s + 1.0);
    const double e = -2.0 * t * (s * s - 1.0);
    // Traced with f0 = 500, bw = 100, fs = 2000: t = 5, s = 1, d = 10, e = 0, so q = 10/11, p0 =
    // 0, p1 = 0, p2 = 9/11.
    const NotchDesign n{d / (d + s), e / d, e / (d + s), (d - s) / (d + s)};
    // Catches designs that overflow, for instance a stored frequency of 0, which makes tan 0 and s
    // infinite.
    if (!Finite({n.q, n.p0, n.p1, n.p2})) return QVMC_invalidFunctionDataError;
    *out = n;
    return 0;
}

// The pole a of a first-order low-pass at fc for the rate fs.
std::int32_t DesignLowPass(double fc, double fs, double* pole) {
    if (!(std::isfinite(fs) && fs > 0.0)) return QVMC_invalidFunctionDataError;
    // The two candidate poles u ± v multiply to 1, so the root inside [0, 1] is kept. Example:
    // fc/fs = 0.25 gives w = 0, u = 2, v ≈ 1.732, so u + v ≈ 3.73 is out and a ≈ 0.268.
    const double w = std::cos(2.0 * std::numbers::pi * fc / fs);
    const double u = 2.0 - w;
    const double v = std::sqrt(u * u - 1.0);
    const double a = (u + v >= 0.0 && u + v <= 1.0) ? u + v : u - v;
    // The pole is written only when finite; on failure *pole keeps its old value.
    if (!std::isfinite(a)) return QVMC_invalidFunctionDataError;
    *pole = a;
    return 0;
}

// One advanced-control-parameter load on an axis whose board type has been checked.
class AdvancedLoad {
public:
    // Holds the call by reference, so it must not outlive the ExportCall it was built from.
    AdvancedLoad(ExportCall& call, std::int32_t axis, std::int32_t vector) : c_(call), axis_(axis), vector_(vector) {}

    // Order: axis check, known type, board kind, range, then any filter coefficients, and the
    // parameter packet itself last. A failure at any step returns before the parameter is sent.
    std::int32_t Run(std::uint16_t type, std::uint32_t value) {
        DREV_CHECK(c_.CheckResource(axis_, RESOURCE_AXIS));
        if (type >= std::size(kAdvancedRules) || !kAdvancedRules[type].known) return QVMC_irrelevantAttributeError;
        const AdvancedRule& rule = kAdvancedRules[type];
        // Filter types 8 to 13 are accepted only on register-core board types.
        if (rule.registerCoreOnly && !IsRegisterCoreBoardType(c_.Type())) return QVMC_irrelevantAttributeError;
        // The uint32 value widens to int64 here, so 0xFFFFFFFF stays inside an ANY range.
        DREV_CHECK(Within(value, rule.min, rule.max, QVMC_invalidFunctionDataError));
        switch (type) {
            // A new frequency is paired with the stored bandwidth, and a new bandwidth with the
            // stored frequency.
            case NOTCH_FREQUENCY: DREV_CHECK(SendNotch(value, ATTR_NOTCH_BANDWIDTH, false)); break;
            case NOTCH_BANDWIDTH: DREV_CHECK(SendNotch(value, ATTR_NOTCH_FREQUENCY, true)); break;
            case LOW_PASS_CUTOFF: DREV_CHECK(SendLowPass(value)); break;
            // Switching a filter off needs no coefficients.
            case NOTCH_ENABLE:
                // Enabling may first load the stored frequency, so the board holds coefficients
                // before the enable arrives.
                if (value != 0) DREV_CHECK(Reload(ATTR_NOTCH_LOADED, ATTR_NOTCH_FREQUENCY, NOTCH_FREQUENCY));
                break;
            case LOW_PASS_ENABLE:
                if (value != 0) DREV_CHECK(Reload(ATTR_LOW_PASS_LOADED, ATTR_LOW_PASS_CUTOFF, LOW_PASS_CUTOFF));
                break;
            default: break;
        }
        // Coefficient packets and this one all go with the same vector_ through Send.
        return Send(PacketData().U16(type).U32(value));
    }

private:
    std::int32_t Attribute(std::uint16_t attribute, std::uint32_t* value) {
        // The rate divider is read from resource 1; every other attribute is read from the axis.
        const std::int32_t resource = attribute == ATTR_RATE_DIVIDER ? RATE_ATTRIBUTE_RESOURCE : axis_;
        ReturnPacket reply;
        DREV_CHECK(c_.Exchange(resource, CMD_GET_ATTRIBUTE, PacketData().U16(attribute), reply, 2));
        *value = reply.U32(0);
        return 0;
    }

    std::int32_t SampleRate(double* fs) {
        std::uint32_t divider = 0, periods = 0;
        // Both reads must succeed before a rate is computed.
        DREV_CHECK(Attribute(ATTR_RATE_DIVIDER, &divider));
        DREV_CHECK(Attribute(ATTR_RATE_PERIODS, &periods));
        *fs = FilterSampleRate(divider, periods);
        return 0;
    }

    std::int32_t Send(const PacketData& data) {
        return c_.Send(axis_, CMD_LOAD_ADVANCED_CONTROL_PARAMETER, data, vector_);
    }
    std::int32_t SendCoefficient(Coefficient number, double value) {
        // 16.16 fixed point: for example, 0.5 is sent as 32768.
        return Send(PacketData().U16(number).Fixed16(value));
    }

    // The caller's value is the frequency (or the bandwidth); the stored attribute gives
    // the other.
    std::int32_t SendNotch(std::uint32_t value, std::uint16_t storedAttribute, bool valueIsBandwidth) {
        double fs = 0.0;
        std::uint32_t stored = 0;
        DREV_CHECK(SampleRate(&fs));
        DREV_CHECK(Attribute(storedAttribute, &stored));
        // The stored attribute is an integer count converted to double.
        const double f0 = valueIsBandwidth ? stored : value;
        const double bw = valueIsBandwidth ? value : stored;
        NotchDesign n{};
        DREV_CHECK(DesignNotch(f0, bw, fs, &n));
        // The four coefficients are sent only after the whole design succeeded; a failed send
        // stops the rest.
        DREV_CHECK(SendCoefficient(NOTCH_Q, n.q));
        DREV_CHECK(SendCoefficient(NOTCH_P0, n.p0));
        DREV_CHECK(SendCoefficient(NOTCH_P1, n.p1));
        return SendCoefficient(NOTCH_P2, n.p2);
    }

    std::int32_t SendLowPass(std::uint32_t cutoff) {
        double fs = 0.0, a = 0.0;
        DREV_CHECK(SampleRate(&fs));
        DREV_CHECK(DesignLowPass(cutoff, fs, &a));
        // The low-pass is loaded as the pair -a and 1 - a; with a ≈ 0.268 that is -0.268 and
        // 0.732.
        DREV_CHECK(SendCoefficient(LOW_PASS_MINUS_A, -a));
        return SendCoefficient(LOW_PASS_ONE_MINUS_A, 1.0 - a);
    }

    // Enabling a filter whose coefficients the board does not hold: load its stored
    // frequency first, with the data in the packet.
    std::int32_t Reload(std::uint16_t loadedAttribute, std::uint16_t frequencyAttribute, std::uint16_t frequencyType) {
        // A full Run of the frequency type sends the coefficients and the frequency parameter; the
        // caller then sends the enable. It recurses at most once, since frequency types never
        // reach Reload.
        std::uint32_t loaded = 0, frequency = 0;
        DREV_CHECK(Attribute(loadedAttribute, &loaded));
        // A nonzero loaded flag means the board already holds coefficients, so nothing is sent.
        if (loaded != 0) return 0;
        DREV_CHECK(Attribute(frequencyAttribute, &frequency));
        // The host vector makes the board take the stored frequency from the packet rather than
        // from a variable.
        return AdvancedLoad(c_, axis_, INPUT_VECTOR_HOST).Run(frequencyType, frequency);
    }

    ExportCall& c_;
    std::int32_t axis_;
    std::int32_t vector_;
};

// ---- Stored defaults ------------------------------------------------------------------

// Long exchange; with no reply the board's stacked error decides, else the read's status.
std::int32_t DefaultsCommand(std::int32_t board, std::uint16_t command) {
    // Board-type check only; the command goes to resource 0 with an empty packet.
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    ReturnPacket reply;
    const std::int32_t status = c.ExchangeLong(0, command, {}, reply);
    // Any status other than no-return-data, 0 included, is the answer.
    if (status != QVMC_noReturnDataBufferError) return status;
    std::uint16_t failedCommand = 0, failedResource = 0;
    std::int32_t code = 0;
    const std::int32_t read = c.ReadErrorStackEntry(&failedCommand, &failedResource, &code);
    // A successful read with a nonzero stacked code returns that code; otherwise the read's own
    // status, which is 0 when the read succeeded with code 0.
    return read == 0 && code != 0 ? code : read;
}

}  // namespace

int32_t drev_config_axis(int32_t board, int32_t axis, int32_t primaryFeedback, int32_t secondaryFeedback,
                         int32_t primaryOutput, int32_t secondaryOutput) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    // Begin runs first, so board type and axis are checked before any feedback; 0 means no
    // feedback.
    for (std::int32_t feedback : {primaryFeedback, secondaryFeedback}) {
        const std::uint8_t f = Byte(feedback);
        if (f != 0 && f != FEEDBACK_61 && f != FEEDBACK_62 && !c.Is(f, RESOURCE_ENCODER | RESOURCE_ADC))
            return QVMC_invalidFunctionDataError;
    }
    // An output of 0 means none; any other low byte must be a DAC or stepper output.
    for (std::int32_t output : {primaryOutput, secondaryOutput})
        if (Byte(output) != 0 && !c.Is(output, RESOURCE_DAC | RESOURCE_STEPPER_OUTPUT))
            return QVMC_invalidFunctionDataError;
    // Primary sits in the high byte: primary 0x21 with no secondary packs to 0x2100.
    return c.Send(axis, CMD_CONFIGURE_AXIS_RESOURCES,
                  PacketData()
                      .U16((Byte(primaryFeedback) << 8) | Byte(secondaryFeedback))
                      .U16((Byte(primaryOutput) << 8) | Byte(secondaryOutput)));
}

int32_t drev_config_vect_spc(int32_t board, int32_t vectorSpace, int32_t x, int32_t y, int32_t z) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(vectorSpace, RESOURCE_VECTOR_SPACE));
    // Axis 0 leaves a slot unused.
    const std::uint8_t axes[] = {Byte(x), Byte(y), Byte(z)};
    for (std::uint8_t a : axes)
        if (a != 0 && !c.Is(a, RESOURCE_AXIS)) return QVMC_invalidFunctionDataError;
    // Nonzero axes must differ: x = 1, y = 1 fails, while x = 1, y = 0, z = 0 passes.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = i + 1; j < 3; ++j)
            if (axes[i] != 0 && axes[i] == axes[j]) return QVMC_invalidFunctionDataError;
    return c.Send(vectorSpace, CMD_CONFIGURE_VECTOR_SPACE, PacketData().U16(axes[0]).U16(axes[1]).U16(axes[2]));
}

int32_t drev_set_stepper_loop_mode(int32_t board, int32_t axis, int32_t mode) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    // The low 16 bits of mode are range-checked.
    DREV_CHECK(Within(Word(mode), 0, STEPPER_LOOP_MODE_LAST, QVMC_invalidFunctionDataError));
    return c.Send(axis, CMD_SET_STEPPER_LOOP_MODE, PacketData().U16(mode));
}

int32_t drev_enable_encoders(int32_t board, int32_t map) {
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    // The map is passed through after only the board-type check.
    return c.Send(ENCODERS_RESOURCE, CMD_ENABLE_ENCODERS, PacketData().U16(map));
}

int32_t drev_configure_inhibit_output(int32_t board, int32_t firstMap, int32_t secondMap) {
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    // The second map goes first in the packet, and only the low byte of each map is sent.
    return c.Send(0, CMD_CONFIGURE_INHIBIT_OUTPUT, PacketData().U16(Byte(secondMap)).U16(Byte(firstMap)));
}

int32_t drev_load_advanced_control_parameter(int32_t board, int32_t axis, int32_t type, int32_t value,
                                             int32_t vector) {
    ExportCall c(board);
    // Only the board type is checked here; Run checks the axis.
    DREV_CHECK(c.CheckType());
    // A negative value is reinterpreted as unsigned, so -1 becomes 0xFFFFFFFF before the range
    // check.
    return AdvancedLoad(c, axis, vector).Run(Word(type), static_cast<std::uint32_t>(value));
}

int32_t drev_load_commutation_parameter(int32_t board, int32_t axis, int32_t parameter, double value) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    // NaN and infinities are rejected before the driver interface is touched.
    if (!std::isfinite(value)) return QVMC_invalidFunctionDataError;
    const auto use = [&](IQvmcStepperOutput& s) -> std::int32_t {
        DREV_CHECK(s.SelectAxis(Byte(axis)));
        // Every parameter other than the switch goes to the driver unchanged.
        if (Word(parameter) != COMMUTATION_SWITCH) return s.SetCommutationParameter(Word(parameter), value);
        // The switch accepts exactly 0.0 or 1.0.
        if (value != 1.0 && value != 0.0) return QVMC_invalidFunctionDataError;
        return s.EnableCommutation(value == 1.0 ? 1 : 0);
    };
    return WithDriverInterface<IQvmcStepperOutput>(c.number(), IID_IQvmcStepperOutput, use);
}

int32_t drev_config_inhibit_output(int32_t board, int32_t axis, int32_t enable, int32_t polarity, int32_t drive) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    return WithDriverInterface<IQvmcOutput>(c.number(), IID_IQvmcOutput, [&](IQvmcOutput& out) {
        DREV_CHECK(out.SelectAxis(Byte(axis)));
        return out.ConfigureInhibitOutput(Word(enable), Word(polarity), Word(drive));
    });
}

// Saving and resetting differ only in the command number.
int32_t drev_save_defaults(int32_t board) { return DefaultsCommand(board, CMD_SAVE_DEFAULT_PARAMETERS); }

int32_t drev_reset_defaults(int32_t board) { return DefaultsCommand(board, CMD_RESET_DEFAULT_PARAMETERS); }
