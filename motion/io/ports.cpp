// Digital I/O ports, PWM outputs, ADCs and DACs, encoder filters, signal routing, home
// and limit inputs, software limits, inhibit outputs, velocity threshold and override.
#include <cmath>

#include "DrevMotion32.h"
#include "io/io_rules.h"
#include "regcore/register_core.h"

using namespace motion;
using namespace motion::io;

namespace {

// Command codes passed to Send, Load or BoardCommand by the exports below.
enum : std::uint16_t {
    CMD_SET_HOME_POLARITY = 8,
    CMD_ENABLE_HOME_INPUTS = 9,
    CMD_LOAD_SW_LIMITS = 29,
    CMD_LOAD_DAC = 61,
    CMD_LOAD_VELOCITY_OVERRIDE = 74,
    CMD_CONFIGURE_ENCODER_FILTER = 77,
    CMD_SET_PORT_POLARITY = 314,
    CMD_LOAD_PWM_DUTY = 316,
    CMD_SET_PORT_MOMO = 318,
    CMD_READ_PORT = 319,
    CMD_ENABLE_ADCS = 321,
    CMD_LOAD_VELOCITY_THRESHOLD = 393,
    CMD_CONFIGURE_PWM = 397,
    CMD_SET_PORT_DIRECTION = 398,
    CMD_SET_ADC_RANGE = 401,
    CMD_SELECT_SIGNAL = 402,
    CMD_ENABLE_LIMIT_INPUTS = 438,
    CMD_SET_LIMIT_POLARITY = 440,
    CMD_SET_INHIBIT_MOMO = 443,
    CMD_READ_ADC16 = 480,
};

// Port 9 bypasses CheckIoPort on every board. Port 5 becomes 9 everywhere except on register-core
// boards, where it is checked like any numbered port.
constexpr std::uint8_t PORT_9 = 9;
constexpr std::uint8_t PORT_5 = 5;
// ADC_GROUP is the resource drev_enable_adcs sends to. Channels from ADC_ALWAYS_FIRST to
// ADC_ALWAYS_LAST inclusive skip the ADC resource check off the register core.
constexpr std::uint8_t ADC_GROUP = 0x50;
constexpr std::uint8_t ADC_ALWAYS_FIRST = 0x55;
constexpr std::uint8_t ADC_ALWAYS_LAST = 0x58;

// The port a port export addresses: 1 to the port count, 9 on every board, and 5, which
// stands for 9 except on the register-core boards. -70006 for any other.
std::int32_t ResolvePort(ExportCall& c, std::int32_t port, std::uint8_t* sent) {
    std::uint8_t p = Byte(port);
    // Port 5 on a board that is not register-core is sent as 9 with no CheckIoPort. On a
    // register-core board, 5 stays 5 and is checked by the next line.
    if (p == PORT_5 && !IsRegisterCore(c)) p = PORT_9;
    if (p != PORT_9) DREV_CHECK(c.CheckIoPort(p));
    *sent = p;
    return 0;
}

// ADC reads also reach channels 0x55..0x58 whatever the channel count, except on the
// register-core boards.
std::int32_t CheckAdcRead(ExportCall& c, std::int32_t channel) {
    const std::uint8_t ch = Byte(channel);
    // Channel 0x56 on a board that is not register-core returns 0 here without CheckResource. On a
    // register-core board it must pass as an ADC resource like any other channel.
    if (!IsRegisterCore(c) && ch >= ADC_ALWAYS_FIRST && ch <= ADC_ALWAYS_LAST) return 0;
    return c.CheckResource(channel, RESOURCE_ADC);
}

std::int32_t CheckPwmOutput(std::int32_t output) {
    // Only outputs 1 and 2 are accepted; every other byte gives QVMC_badResourceIDOrAxisError.
    return Byte(output) == 1 || Byte(output) == 2 ? 0 : QVMC_badResourceIDOrAxisError;
}

// ---- Signal routing ---------------------------------------------------------------

struct SignalRange {
    std::uint16_t first, last;
    // Both ends are inclusive, so {60, 60} holds only 60.
    constexpr bool Holds(std::uint16_t v) const { return v >= first && v <= last; }
};

// Each family of destinations and the sources it can be routed from.
struct SignalFamily {
    SignalRange destinations;
    // A source is allowed when it falls in either range. Families with a single range repeat no
    // value; the second entry is simply another range.
    SignalRange sources[2];
    bool registerCoreOnly;
};
// The first family whose destinations hold the destination decides. Destination 9 takes source 0
// to 8 or 60 on any board, while destinations 12 to 15 exist only on register-core boards.
constexpr SignalFamily kSignalFamilies[] = {
    {{0, 7}, {{9, 34}, {49, 56}}, false},
    {{8, 11}, {{0, 8}, {60, 60}}, false},
    {{12, 15}, {{0, 8}, {60, 60}}, true},
};
// Sources that only the register-core boards have.
constexpr SignalRange kRegisterCoreSources[] = {{15, 16}, {21, 22}, {27, 28}, {33, 34}, {49, 56}};

// A destination above 15 matches no family and ends in the final error. Off the register core,
// sources in kRegisterCoreSources are refused even when a family range holds them. For example,
// source 15 lies in 9..34 for destination 3 but is refused there, and the whole 49..56 range is
// register-core only.
std::int32_t CheckSignalRoute(bool registerCore, std::uint16_t destination, std::uint16_t source) {
    for (const SignalFamily& f : kSignalFamilies) {
        if (!f.destinations.Holds(destination)) continue;
        if (f.registerCoreOnly && !registerCore) return QVMC_invalidFunctionDataError;
        if (!f.sources[0].Holds(source) && !f.sources[1].Holds(source)) return QVMC_invalidFunctionDataError;
        if (!registerCore)
            for (const SignalRange& r : kRegisterCoreSources)
                if (r.Holds(source)) return QVMC_invalidFunctionDataError;
        return 0;
    }
    return QVMC_invalidFunctionDataError;
}

// ---- Velocity override ------------------------------------------------------------

constexpr double OVERRIDE_WHOLE_MAX = 150.0;
// Full scale of 256 for 100 %: 50 % gives 50 × 256 / 100 = 128.
constexpr double OVERRIDE_FULL_SCALE = 256.0;  // the board's word for 100 %

// The override's board word: the percent × 256 / 100 truncated. The whole part must be 0
// to 150; NaN, infinities and values below 0 are refused as well.
std::int32_t OverrideWord(float percent, std::uint16_t* word) {
    // The float is widened so the scaling runs in double. 150.9 has whole part 150 and is
    // accepted, giving trunc(386.304) = 386, which is well inside 16 bits. 151.0 is refused.
    const double p = percent;
    if (!std::isfinite(p) || p < 0.0 || std::trunc(p) > OVERRIDE_WHOLE_MAX) return QVMC_parameterValueError;
    *word = static_cast<std::uint16_t>(std::trunc(p * OVERRIDE_FULL_SCALE / 100.0));
    return 0;
}

}  // namespace

// ---- Digital I/O ports ----------------------------------------------------------------

int32_t drev_set_port_direction(int32_t board, int32_t port, int32_t direction) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    // The port goes straight to CheckIoPort, so the 5 and 9 handling of ResolvePort does not apply
    // to direction.
    DREV_CHECK(c.CheckIoPort(port));
    return c.Send(port, CMD_SET_PORT_DIRECTION, PacketData().U16(direction));
}

int32_t drev_set_port_pol(int32_t board, int32_t port, int32_t polarity) {
    ExportCall c(board);
    std::uint8_t p = 0;
    DREV_CHECK(c.CheckType());
    DREV_CHECK(ResolvePort(c, port, &p));
    return c.Send(p, CMD_SET_PORT_POLARITY, PacketData().U16(polarity));
}

int32_t drev_set_port(int32_t board, int32_t port, int32_t must_on, int32_t must_off, int32_t vector) {
    ExportCall c(board);
    std::uint8_t p = 0;
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckInputVector(vector, 2));
    DREV_CHECK(ResolvePort(c, port, &p));
    // must_on fills the high byte and must_off the low byte, so must_on 0x01 with must_off 0x80
    // sends 0x0180.
    return c.Send(p, CMD_SET_PORT_MOMO, PacketData().U16(Byte(must_on) << 8 | Byte(must_off)), vector);
}

int32_t drev_read_port(int32_t board, int32_t port, int32_t vector) {
    ExportCall c(board);
    std::uint8_t p = 0;
    DREV_CHECK(c.CheckType());
    DREV_CHECK(ResolvePort(c, port, &p));
    // The return vector is checked for one word after the port is resolved.
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    return c.Send(p, CMD_READ_PORT, {}, vector);
}

int32_t drev_read_port_rtn(int32_t board, int32_t port, uint16_t* value) {
    // The pointer is checked before any board access.
    if (value == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    // Register-core boards read the port through a session, using the byte form of the port as
    // given. ResolvePort does not run there, so 5 is not rewritten to 9 on this path.
    if (IsRegisterCore(c)) {
        RegisterCoreSession session(c.hw(), c.number());
        DREV_CHECK(session.status());
        session.core()->SelectPort(Byte(port));
        return session.core()->ReadPortState(c.hw(), value);
    }
    std::uint8_t p = 0;
    DREV_CHECK(ResolvePort(c, port, &p));
    // Other boards get the same resolved port as drev_read_port, but the value is read back into
    // *value instead of going to a vector.
    return c.ReadU16(p, CMD_READ_PORT, {}, value);
}

// ---- PWM, ADC, DAC, encoder filters -------------------------------------------------

int32_t drev_configure_pwm_output(int32_t board, int32_t output, int32_t enable, int32_t clock) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckPwmOutput(output));
    // Enable must be 0 or 1 and the clock 0 to 15; both are sent as words after the output is
    // checked.
    DREV_CHECK(Within(Word(enable), 0, 1, QVMC_invalidFunctionDataError));
    DREV_CHECK(Within(Word(clock), 0, 15, QVMC_invalidFunctionDataError));
    return c.Send(output, CMD_CONFIGURE_PWM, PacketData().U16(enable).U16(clock));
}

int32_t drev_load_pwm_duty(int32_t board, int32_t output, int32_t duty, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckInputVector(vector, 1));
    DREV_CHECK(CheckPwmOutput(output));
    // The duty is limited to 0 to 255 after the vector and output checks.
    DREV_CHECK(Within(Word(duty), 0, 255, QVMC_invalidFunctionDataError));
    return c.Send(output, CMD_LOAD_PWM_DUTY, PacketData().U16(duty), vector);
}

// The second parameter is ignored; the map always goes to the ADC_GROUP resource.
int32_t drev_enable_adcs(int32_t board, int32_t, int32_t map) {
    return BoardCommand(board, ADC_GROUP, CMD_ENABLE_ADCS, PacketData().U16(map));
}

int32_t drev_set_adc_range(int32_t board, int32_t channel, int32_t range) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(channel, RESOURCE_ADC));
    // The range must be 0 to 3.
    DREV_CHECK(Within(Word(range), 0, 3, QVMC_invalidFunctionDataError));
    return c.Send(channel, CMD_SET_ADC_RANGE, PacketData().U16(range));
}

int32_t drev_read_adc16(int32_t board, int32_t channel, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckAdcRead(c, channel));
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    return c.Send(channel, CMD_READ_ADC16, {}, vector);
}

int32_t drev_read_adc16_rtn(int32_t board, int32_t channel, int32_t* value) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckAdcRead(c, channel));
    // Here the pointer is checked only after the board and channel checks.
    if (value == nullptr) return QVMC_badPointerError;
    return c.ReadI32(channel, CMD_READ_ADC16, {}, value);
}

int32_t drev_load_dac(int32_t board, int32_t dac, int32_t value, int32_t vector) {
    return Load(board, dac, RESOURCE_DAC, vector, 1, CMD_LOAD_DAC, PacketData().U16(value));
}

int32_t drev_configure_encoder_filter(int32_t board, int32_t resource, int32_t frequency) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, AXIS_OR_ENCODER));
    // Filter settings 0 to 11 are accepted.
    DREV_CHECK(Within(Word(frequency), 0, 11, QVMC_invalidFunctionDataError));
    return c.Send(resource, CMD_CONFIGURE_ENCODER_FILTER, PacketData().U16(frequency));
}

// ---- Signal routing -----------------------------------------------------------------

int32_t drev_select_signal(int32_t board, int32_t destination, int32_t source) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(CheckSignalRoute(IsRegisterCore(c), Word(destination), Word(source)));
    // Routing is a board-wide command sent to resource 0, with destination first and source
    // second.
    return c.Send(0, CMD_SELECT_SIGNAL, PacketData().U16(destination).U16(source));
}

// ---- Home and limit inputs, inhibit outputs -------------------------------------------

int32_t drev_enable_home_inputs(int32_t board, int32_t map) {
    return BoardCommand(board, 0, CMD_ENABLE_HOME_INPUTS, PacketData().U16(map));
}

int32_t drev_set_home_polarity(int32_t board, int32_t map) {
    return BoardCommand(board, 0, CMD_SET_HOME_POLARITY, PacketData().U16(map));
}

// The board takes the second map first.
int32_t drev_enable_axis_limit(int32_t board, int32_t type, int32_t first_map, int32_t second_map) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    // A type outside 0 and 1 gives QVMC_irrelevantAttributeError rather than
    // QVMC_invalidFunctionDataError.
    DREV_CHECK(Within(Word(type), 0, 1, QVMC_irrelevantAttributeError));
    return c.Send(0, CMD_ENABLE_LIMIT_INPUTS, PacketData().U16(type).U16(second_map).U16(first_map));
}

int32_t drev_set_limit_input_polarity(int32_t board, int32_t first_map, int32_t second_map) {
    // The same reversed order as drev_enable_axis_limit: second_map is sent before first_map.
    return BoardCommand(board, 0, CMD_SET_LIMIT_POLARITY, PacketData().U16(second_map).U16(first_map));
}

int32_t drev_load_sw_lim_pos(int32_t board, int32_t axis, int32_t forward, int32_t reverse, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    DREV_CHECK(c.CheckInputVector(vector, 2));
    // Reverse must lie strictly below forward, so forward 1000 with reverse 1000 is refused.
    if (reverse >= forward) return QVMC_invalidLimitRangeError;
    return c.Send(axis, CMD_LOAD_SW_LIMITS, PacketData().U32(forward).U32(reverse), vector);
}

int32_t drev_load_limit_filter_frequency(int32_t board, int32_t axis, int32_t frequency) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    return WithOutputInterface(c.number(), [&](IQvmcOutput& out) {
        // The axis number is selected on the output interface before the filter frequency is
        // loaded.
        DREV_CHECK(out.SelectAxis(Byte(axis)));
        return out.LoadLimitFilterFrequency(Word(frequency));
    });
}

int32_t drev_set_inhibit_output_momo(int32_t board, int32_t must_on, int32_t must_off) {
    // Unlike the breakpoint-output variant, must_on goes before must_off here.
    return BoardCommand(board, 0, CMD_SET_INHIBIT_MOMO, PacketData().U16(must_on).U16(must_off));
}

// ---- Velocity threshold and override ----------------------------------------------------

int32_t drev_load_velocity_threshold(int32_t board, int32_t axis, int32_t threshold, int32_t vector) {
    return Load(board, axis, RESOURCE_AXIS, vector, 1, CMD_LOAD_VELOCITY_THRESHOLD, PacketData().U32(threshold));
}

int32_t drev_load_velocity_override(int32_t board, int32_t resource, float percent, int32_t vector) {
    ExportCall c(board);
    std::uint16_t word = 0;
    // The resource may be an axis or a vector space.
    DREV_CHECK(c.Begin(resource, RESOURCE_AXIS_OR_VECTOR_SPACE));
    DREV_CHECK(c.CheckInputVector(vector, 1));
    // The percent becomes the board word as described at OverrideWord.
    DREV_CHECK(OverrideWord(percent, &word));
    return c.Send(resource, CMD_LOAD_VELOCITY_OVERRIDE, PacketData().U16(word), vector);
}
