// Earlier export names that forward to the current exports, with their fixed arguments
// and the conversions of the earlier argument forms.
#include <cstdint>

#include "DrevMotion32.h"
#include "core/args.h"

namespace {

using motion::Byte;
using motion::Word;

// Earlier angles count 45/65536 degree.
double Degrees(double units) { return units * 45.0 / 65536.0; }

// The maps of a packed pair: the first in bits 8-15, the second in bits 1-6.
std::int32_t FirstOfPacked(std::int32_t packed) { return (packed >> 8) & 0xFF; }
// Only bits 1-6 survive the 0x7E mask, while the first map keeps a full byte. For example, packed
// 0x12B5 gives a first map of 0x12 and a second of 0x34, because bits 0 and 7 of 0xB5 are dropped.
std::int32_t SecondOfPacked(std::int32_t packed) { return packed & 0x7E; }

// The earlier packed limit word: the first map's bits 1-6 in the high byte, the second map's in the low byte.
std::uint16_t PackLimits(std::uint16_t first, std::uint16_t second) {
    // For example, first 0xFF and second 0x03 give 0x7E02: 0xFF masks to 0x7E and moves up a byte,
    // and 0x03 masks to 0x02.
    return static_cast<std::uint16_t>(((first & 0x7E) << 8) | (second & 0x7E7E));
}

// A two-map read into cleared values; both read 0 when the read fails.
template <class Read>
std::int32_t ReadMaps(Read read, std::uint16_t& first, std::uint16_t& second) {
    // Both outputs are cleared before the call, so a read that never writes them still leaves 0.
    first = second = 0;
    const std::int32_t status = read(&first, &second);
    // A read that fails may have written only part of the pair, so both outputs are cleared again.
    // Callers then see 0 maps together with the failing status.
    if (status != 0) first = second = 0;
    return status;
}

}  // namespace

int32_t drev_load_3d_arc(int32_t board, int32_t vectorSpace, int32_t radius, int32_t pitch, int32_t yaw,
                         int32_t start, int32_t travel, int32_t vector) {
    // The pitch is read as unsigned before conversion, so -65536 becomes 4294901760 units rather
    // than -45 degrees. The other angles keep their sign.
    return drev_load_spherical_arc(board, vectorSpace, radius, Degrees(static_cast<std::uint32_t>(pitch)),
                                   Degrees(yaw), Degrees(start), Degrees(travel), vector);
}
// For example, a start of -32768 units becomes -22.5 degrees.
int32_t drev_load_2d_arc(int32_t board, int32_t vectorSpace, int32_t radius, int32_t start, int32_t travel,
                         int32_t vector) {
    return drev_load_circular_arc(board, vectorSpace, radius, Degrees(start), Degrees(travel), vector);
}
// Only the two angles are converted. linearTravel passes through in its own units.
int32_t drev_load_helix(int32_t board, int32_t vectorSpace, int32_t radius, int32_t start, int32_t travel,
                        int32_t linearTravel, int32_t vector) {
    return drev_load_helical_arc(board, vectorSpace, radius, Degrees(start), Degrees(travel), linearTravel, vector);
}

// The second argument is ignored, and only the map is forwarded, here and in drev_enable_gear.
int32_t drev_enable_encs(int32_t board, int32_t, int32_t map) { return drev_enable_encoders(board, map); }
int32_t drev_enable_gear(int32_t board, int32_t, int32_t map) { return drev_enable_gearing(board, map); }
// The second argument is dropped, and map, samples and period keep their order.
int32_t drev_acq_traj_data(int32_t board, int32_t, int32_t map, int32_t samples, int32_t period) {
    return drev_acquire_trajectory_data(board, map, samples, period);
}

// Status selector 0 serves both the rs forms; drev_read_motoff_status uses selector 1.
int32_t drev_read_rs_status(int32_t board, int32_t resource, int32_t vector) {
    return drev_read_trajectory_status(board, resource, 0, vector);
}
// The status pointer is handed on as given, with no null check in this function.
int32_t drev_read_rs_status_rtn(int32_t board, int32_t resource, uint16_t* status) {
    return drev_read_trajectory_status_rtn(board, resource, 0, status);
}
int32_t drev_read_motoff_status(int32_t board, int32_t resource, int32_t vector) {
    return drev_read_trajectory_status(board, resource, 1, vector);
}
int32_t drev_read_motoff_status_rtn(int32_t board, int32_t resource, uint16_t* status) {
    return drev_read_trajectory_status_rtn(board, resource, 1, status);
}
// The second argument is ignored.
int32_t drev_read_dac_status(int32_t board, int32_t, int32_t vector) { return drev_read_dac_limit_status(board, vector); }

// The parameter array pointer is forwarded as is.
int32_t drev_load_loop_params(int32_t board, int32_t axis, const uint16_t* parameters, int32_t vector) {
    return drev_load_pid_parameters(board, axis, parameters, vector);
}
// One PID parameter by its place in the set Kp, Ki, Ilim, Kd, Td, Kv, Aff, Vff.
#define DREV_PID_FORWARD(name, index)                                                   \
    int32_t name(int32_t board, int32_t axis, int32_t value, int32_t vector) {          \
        return drev_load_single_pid_parameter(board, axis, index, value, vector);       \
    }
// Each name sends its index in Kp, Ki, Ilim, Kd, Td, Kv, Aff, Vff order: drev_load_kp sends 0 and
// drev_load_vff sends 7.
DREV_PID_FORWARD(drev_load_kp, 0)
DREV_PID_FORWARD(drev_load_ki, 1)
DREV_PID_FORWARD(drev_load_ilim, 2)
DREV_PID_FORWARD(drev_load_kd, 3)
DREV_PID_FORWARD(drev_load_td, 4)
DREV_PID_FORWARD(drev_load_kv, 5)
DREV_PID_FORWARD(drev_load_aff, 6)
DREV_PID_FORWARD(drev_load_vff, 7)
#undef DREV_PID_FORWARD

int32_t drev_load_accel(int32_t board, int32_t resource, int32_t value, int32_t vector) {
    // Selector 1 loads the acceleration and selector 2 the deceleration, here and in the rpsps
    // forms.
    return drev_load_acceleration(board, resource, 1, value, vector);
}
int32_t drev_load_decel(int32_t board, int32_t resource, int32_t value, int32_t vector) {
    return drev_load_acceleration(board, resource, 2, value, vector);
}
// The double value is handed on without conversion.
int32_t drev_load_accel_rpsps(int32_t board, int32_t resource, double value, int32_t vector) {
    return drev_load_rpsps(board, resource, 1, value, vector);
}
int32_t drev_load_decel_rpsps(int32_t board, int32_t resource, double value, int32_t vector) {
    return drev_load_rpsps(board, resource, 2, value, vector);
}
int32_t drev_load_vel_override(int32_t board, int32_t resource, int32_t override, int32_t vector) {
    // The earlier override counts 1/256, and it is scaled to percent: a Word value of 256 gives
    // 100.0, and 384 gives 150.0.
    return drev_load_velocity_override(board, resource, static_cast<float>(Word(override)) * 100.0f / 256.0f, vector);
}

// The three stop forms differ only in the selector: stop sends 0, halt 1 and kill 2.
int32_t drev_stop(int32_t board, int32_t resource, int32_t map) { return drev_stop_motion(board, resource, 0, map); }
int32_t drev_halt(int32_t board, int32_t resource, int32_t map) { return drev_stop_motion(board, resource, 1, map); }
int32_t drev_kill(int32_t board, int32_t resource, int32_t map) { return drev_stop_motion(board, resource, 2, map); }

// Selector 0 is used for drev_read_lim_status and 1 for drev_read_sw_lim_status. The resource
// argument is ignored.
int32_t drev_read_lim_status(int32_t board, int32_t, int32_t vector) { return drev_read_limit_status(board, 0, vector); }
int32_t drev_read_sw_lim_status(int32_t board, int32_t, int32_t vector) {
    return drev_read_limit_status(board, 1, vector);
}

// This form returns QVMC_functionSupportError for every input without touching the board. Only the
// _rtn form reads the at-breakpoint status, with selector 1.
int32_t drev_read_at_bp_status(int32_t, int32_t, int32_t) { return QVMC_functionSupportError; }
int32_t drev_read_at_bp_status_rtn(int32_t board, int32_t resource, uint16_t* status) {
    return drev_read_breakpoint_status_rtn(board, resource, 1, status);
}
// The position breakpoint forms use selector 0.
int32_t drev_read_pos_bp_status(int32_t board, int32_t resource, int32_t vector) {
    return drev_read_breakpoint_status(board, resource, 0, vector);
}
int32_t drev_read_pos_bp_status_rtn(int32_t board, int32_t resource, uint16_t* status) {
    return drev_read_breakpoint_status_rtn(board, resource, 0, status);
}

namespace {
// A board information item asked from the board itself (command 399).
std::int32_t QueryBoardInfoItem(std::int32_t board, std::uint16_t item, std::uint32_t* value) {
    // The board type is checked before the pointer, so a bad board is reported even when value is
    // null.
    motion::BoardCall b(board);
    DREV_CHECK(b.CheckType());
    if (value == nullptr) return QVMC_badPointerError;
    // Resource 0 receives command 399, with the item code as the only 16-bit data word, and the
    // 32-bit reply goes into value.
    return b.ReadU32(0, 399, motion::PacketData().U16(item), value);
}
}  // namespace

// The four version reads share QueryBoardInfoItem and differ only in the item code they ask for.
int32_t drev_read_boot_ver_rtn(int32_t board, uint32_t* version) { return QueryBoardInfoItem(board, 3010, version); }
int32_t drev_read_firm_ver_rtn(int32_t board, uint32_t* version) { return QueryBoardInfoItem(board, 3020, version); }
int32_t drev_read_dsp_ver_rtn(int32_t board, uint32_t* version) { return QueryBoardInfoItem(board, 3030, version); }
int32_t drev_read_fpga_ver_rtn(int32_t board, uint32_t* version) { return QueryBoardInfoItem(board, 3040, version); }

// The second argument is ignored, and the map is forwarded.
int32_t drev_enable_homes(int32_t board, int32_t, int32_t map) { return drev_enable_home_inputs(board, map); }
int32_t drev_set_home_pol(int32_t board, int32_t, int32_t map) { return drev_set_home_polarity(board, map); }
int32_t drev_read_home_status(int32_t board, int32_t, int32_t vector) {
    return drev_read_home_input_status(board, vector);
}
// The second argument is ignored, and the status pointer is forwarded unchecked.
int32_t drev_read_home_status_rtn(int32_t board, int32_t, uint16_t* status) {
    return drev_read_home_input_status_rtn(board, status);
}

// The earlier form has no vector argument, so the result always goes to motion::INPUT_VECTOR_HOST.
int32_t drev_set_port_momo(int32_t board, int32_t port, int32_t mustOn, int32_t mustOff) {
    return drev_set_port(board, port, mustOn, mustOff, motion::INPUT_VECTOR_HOST);
}
int32_t drev_set_port_dir(int32_t board, int32_t port, int32_t direction) {
    // Only a Word value of 1 sets every direction bit (0xFF). Any other value, 2 for example,
    // sends 0.
    return drev_set_port_direction(board, port, Word(direction) == 1 ? 0xFF : 0);
}

// Selector 0 loads counts per revolution, and drev_load_steps_rev uses selector 1.
int32_t drev_load_counts_rev(int32_t board, int32_t axis, int32_t value) {
    return drev_load_counts_steps_rev(board, axis, 0, Word(value));
}
int32_t drev_load_steps_rev(int32_t board, int32_t axis, int32_t value) {
    return drev_load_counts_steps_rev(board, axis, 1, Word(value));
}
int32_t drev_enable_axes(int32_t board, int32_t resource, int32_t rate, int32_t map) {
    // The map is narrowed through Byte, while rate and resource pass unchanged.
    return drev_enable_axis(board, resource, rate, Byte(map));
}

int32_t drev_configure_inhibits(int32_t board, int32_t firstMap, int32_t secondMap) {
    return drev_configure_inhibit_output(board, Byte(firstMap), Byte(secondMap));
}
// This form differs from drev_configure_inhibits only by an ignored second argument.
int32_t drev_config_inhibs(int32_t board, int32_t, int32_t firstMap, int32_t secondMap) {
    return drev_configure_inhibit_output(board, Byte(firstMap), Byte(secondMap));
}
// The limit type passes through, and both maps are narrowed through Byte.
int32_t drev_enable_limits(int32_t board, int32_t type, int32_t firstMap, int32_t secondMap) {
    return drev_enable_axis_limit(board, type, Byte(firstMap), Byte(secondMap));
}
// The packed word is split into two maps; for example, 0x0A0C becomes first 0x0A and second 0x0C.
// Type 0 is fixed here and type 1 in drev_enable_sw_lims.
int32_t drev_enable_lims(int32_t board, int32_t, int32_t packed) {
    return drev_enable_axis_limit(board, 0, FirstOfPacked(packed), SecondOfPacked(packed));
}
int32_t drev_enable_sw_lims(int32_t board, int32_t, int32_t packed) {
    return drev_enable_axis_limit(board, 1, FirstOfPacked(packed), SecondOfPacked(packed));
}
int32_t drev_set_limit_polarity(int32_t board, int32_t firstMap, int32_t secondMap) {
    return drev_set_limit_input_polarity(board, Byte(firstMap), Byte(secondMap));
}
// The limit type is not part of this call; only the split maps are sent.
int32_t drev_set_lim_pol(int32_t board, int32_t, int32_t packed) {
    return drev_set_limit_input_polarity(board, FirstOfPacked(packed), SecondOfPacked(packed));
}

// Both pointers are checked before any board access, so a null output reads nothing.
int32_t drev_read_limit_status_rtn(int32_t board, int32_t type, uint8_t* first, uint8_t* second) {
    if (first == nullptr || second == nullptr) return QVMC_badPointerError;
    // a and b need no initial value, because ReadMaps clears them first.
    std::uint16_t a, b;
    const std::int32_t status =
        ReadMaps([&](std::uint16_t* x, std::uint16_t* y) { return drev_read_axis_limit_status_rtn(board, type, x, y); }, a, b);
    *first = static_cast<std::uint8_t>(a & 0x7E);
    *second = static_cast<std::uint8_t>(b & 0x7E);
    // The outputs are written even when the read fails; they hold 0 then, and bits 0 and 7 of each
    // map are always cleared.
    return status;
}
// The second argument is ignored, and limit type 0 is read.
int32_t drev_read_lim_status_rtn(int32_t board, int32_t, uint16_t* packed) {
    if (packed == nullptr) return QVMC_badPointerError;
    std::uint16_t a, b;
    const std::int32_t status =
        ReadMaps([&](std::uint16_t* x, std::uint16_t* y) { return drev_read_axis_limit_status_rtn(board, 0, x, y); }, a, b);
    *packed = PackLimits(a, b);
    // On failure the packed word is 0, because ReadMaps cleared both maps.
    return status;
}
// This form reads limit type 1 and packs the result the same way as drev_read_lim_status_rtn.
int32_t drev_read_sw_lim_status_rtn(int32_t board, int32_t, uint16_t* packed) {
    if (packed == nullptr) return QVMC_badPointerError;
    std::uint16_t a, b;
    const std::int32_t status =
        ReadMaps([&](std::uint16_t* x, std::uint16_t* y) { return drev_read_axis_limit_status_rtn(board, 1, x, y); }, a, b);
    *packed = PackLimits(a, b);
    return status;
}
// This follows drev_read_limit_status_rtn, but reads the DAC output limit pair, which has no type.
int32_t drev_read_dac_limit_status_rtn(int32_t board, uint8_t* first, uint8_t* second) {
    if (first == nullptr || second == nullptr) return QVMC_badPointerError;
    std::uint16_t a, b;
    const std::int32_t status =
        ReadMaps([&](std::uint16_t* x, std::uint16_t* y) { return drev_read_dac_output_limit_status_rtn(board, x, y); }, a, b);
    *first = static_cast<std::uint8_t>(a & 0x7E);
    *second = static_cast<std::uint8_t>(b & 0x7E);
    return status;
}
// The second argument is ignored, and the pair is packed like the limit forms.
int32_t drev_read_dac_status_rtn(int32_t board, int32_t, uint16_t* packed) {
    if (packed == nullptr) return QVMC_badPointerError;
    std::uint16_t a, b;
    const std::int32_t status =
        ReadMaps([&](std::uint16_t* x, std::uint16_t* y) { return drev_read_dac_output_limit_status_rtn(board, x, y); }, a, b);
    *packed = PackLimits(a, b);
    return status;
}

// The masks are narrowed through Byte, and the vector is fixed to motion::INPUT_VECTOR_HOST.
int32_t drev_set_bp_momo(int32_t board, int32_t group, int32_t mustOn, int32_t mustOff) {
    return drev_set_breakpoint_output_momo(board, group, Byte(mustOn), Byte(mustOff), motion::INPUT_VECTOR_HOST);
}
int32_t drev_set_inhibit_momo(int32_t board, int32_t mustOn, int32_t mustOff) {
    return drev_set_inhibit_output_momo(board, Byte(mustOn), Byte(mustOff));
}
// This form differs from drev_set_inhibit_momo only by an ignored second argument.
int32_t drev_set_inhib_momo(int32_t board, int32_t, int32_t mustOn, int32_t mustOff) {
    return drev_set_inhibit_output_momo(board, Byte(mustOn), Byte(mustOff));
}
