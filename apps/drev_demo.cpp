// The main job: an application that drives board 1 of the machine end to end through
// the motion library, as a user's program would. On the default machine board 1 is a
// simulated PCI-H594 with four servo axes.
//
// It initialises the board from its stored settings with a progress bar, names the board
// and its axes, runs a straight line and a circular arc in a two-axis vector space while
// printing positions and status, moves a third axis alone, waits for move complete each
// time, prints the final positions and the board's error stack. It exits with 0 when every
// step succeeded.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>

#include "DrevMotion32.h"

namespace {

constexpr int32_t BOARD = 1;
constexpr int32_t SPACE = RESOURCE_VECTOR_SPACE_BASE;
constexpr int32_t LONE_AXIS = 3;       // moved on its own, outside the vector space
constexpr int32_t LONE_TARGET = 8000;
constexpr int32_t HOST = 0xFF;         // values travel with the packet
constexpr int32_t ACCELERATION = 1;
constexpr int32_t DECELERATION = 2;

std::string Describe(int32_t code) {
    char text[512];
    uint32_t size = sizeof text;
    drev_get_error_description(DESCRIPTION_ERROR, code, 0, 0, text, &size);
    return text;
}

// Prints the failure of one step and tells the caller to stop.
bool Failed(const char* what, int32_t status) {
    if (status == 0) return false;
    std::fprintf(stderr, "%s failed: %s\n", what, Describe(status).c_str());
    return true;
}

// The callback names the stage it has just finished (not in order: 2, 3, 5, 1, 4, ...),
// so the bar counts the calls: how many stages are done out of the total.
struct Progress {
    int32_t done = 0;
};

void ShowProgress(void* context, int32_t step, int32_t total) {
    // The reference search reports its steps as negative numbers.
    if (step < 0 || total <= 0) return;
    auto* progress = static_cast<Progress*>(context);
    progress->done = std::min(progress->done + 1, total);
    constexpr int WIDTH = 26;
    int filled = static_cast<int>(WIDTH * progress->done / total);
    std::printf("\rinitialising [%.*s%*s] %2d of %d stages done", filled, "##########################",
                WIDTH - filled, "", progress->done, total);
    std::fflush(stdout);
}

// The bits of an axis status word, as names.
std::string StatusNames(uint16_t status) {
    static const struct {
        uint16_t bit;
        const char* name;
    } kAxisStatusBits[] = {
        {0x0001, "moving"},         {0x0002, "profile-done"},  {0x0004, "motor-off"},
        {0x0008, "following-error"}, {0x0010, "limit"},        {0x0020, "home-switch"},
        {0x0040, "soft-limit"},     {0x0100, "velocity-threshold"}, {0x0200, "breakpoint"},
        {0x0400, "home-found"},     {0x0800, "index-found"},   {0x1000, "trigger"},
        {0x2000, "reverse"},        {0x4000, "blend-complete"}, {0x8000, "move-complete"},
    };
    std::string names;
    for (const auto& b : kAxisStatusBits)
        if (status & b.bit) names += (names.empty() ? "" : ",") + std::string(b.name);
    return names.empty() ? "-" : names;
}

void PrintErrorStack() {
    for (int i = 0; i < 16; ++i) {
        uint16_t command = 0, resource = 0;
        int32_t code = 0;
        if (drev_read_error_msg_rtn(BOARD, &command, &resource, &code) != 0 || code == 0) {
            if (i == 0) std::printf("error stack: empty\n");
            return;
        }
        char text[512];
        uint32_t size = sizeof text;
        drev_get_error_description(DESCRIPTION_COMBINED, code, command, resource, text, &size);
        std::printf("error stack: %s\n", text);
    }
}

// Prints where the vector space's axes, or the one axis, are and what their status says.
void PrintProgress(int32_t resource, const char* label) {
    if (resource == SPACE) {
        int32_t x = 0, y = 0, z = 0;
        uint16_t s1 = 0, s2 = 0;
        drev_read_vs_pos_rtn(BOARD, SPACE, &x, &y, &z);
        drev_read_axis_status_rtn(BOARD, 1, &s1);
        drev_read_axis_status_rtn(BOARD, 2, &s2);
        std::printf("  %-7s x=%8" PRId32 " y=%8" PRId32 "  axis 1: %s  axis 2: %s\n", label, x, y,
                    StatusNames(s1).c_str(), StatusNames(s2).c_str());
        return;
    }
    int32_t position = 0;
    uint16_t status = 0;
    drev_read_pos_rtn(BOARD, resource, &position);
    drev_read_axis_status_rtn(BOARD, resource, &status);
    std::printf("  %-7s axis %" PRId32 " at %8" PRId32 "  %s\n", label, resource, position, StatusNames(status).c_str());
}

// Starts the loaded move of `resource` (an axis or the vector space) and prints its
// progress until move complete.
bool RunMove(int32_t resource, const char* label) {
    if (Failed("drev_start", drev_start(BOARD, resource, 0))) return false;
    for (int tick = 0; tick < 400; ++tick) {
        uint16_t done = 0;
        if (Failed("drev_check_move_complete_status", drev_check_move_complete_status(BOARD, resource, 0, &done)))
            return false;
        if (done) break;
        if (tick % 2 == 0) PrintProgress(resource, label);
        uint16_t complete = 0;
        drev_wait_for_move_complete(BOARD, resource, 0, 100, 10, &complete);
    }
    uint16_t complete = 0;
    if (Failed("drev_wait_for_move_complete", drev_wait_for_move_complete(BOARD, resource, 0, 5000, 10, &complete)))
        return false;
    PrintProgress(resource, "done");
    // The stored gains bring the axis onto the end point over a few hundred milliseconds
    // after the profile ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    PrintProgress(resource, "settled");
    return true;
}

// Loads the mode and the profile of a move of `resource`.
bool LoadProfile(int32_t resource) {
    return !Failed("drev_set_op_mode", drev_set_op_mode(BOARD, resource, OP_MODE_ABSOLUTE_POSITION)) &&
           !Failed("drev_load_velocity", drev_load_velocity(BOARD, resource, 20000, HOST)) &&
           !Failed("drev_load_acceleration", drev_load_acceleration(BOARD, resource, ACCELERATION, 200000, HOST)) &&
           !Failed("drev_load_acceleration", drev_load_acceleration(BOARD, resource, DECELERATION, 200000, HOST));
}

}  // namespace

int main() {
    char name[64];
    uint32_t size = sizeof name;
    uint32_t axes = 0, spaces = 0;
    if (Failed("drev_get_motion_board_name", drev_get_motion_board_name(BOARD, name, &size))) return 1;
    if (Failed("drev_get_motion_board_info", drev_get_motion_board_info(BOARD, 1510, &axes))) return 1;
    drev_get_motion_board_info(BOARD, 2070, &spaces);
    std::printf("board %d: %s, %u axes, %u vector spaces\n", BOARD, name, axes, spaces);

    Progress progress;
    if (Failed("drev_initialize_callback", drev_initialize_callback(BOARD, ShowProgress, &progress))) return 1;
    int32_t init = drev_initialize_controller(BOARD, nullptr);
    std::printf("\n");
    if (Failed("drev_initialize_controller", init)) {
        PrintErrorStack();
        return 1;
    }

    // Axes 1 and 2 form the vector space; the move runs at 20000 counts/s.
    if (Failed("drev_config_vect_spc", drev_config_vect_spc(BOARD, SPACE, 1, 2, 0))) return 1;
    if (!LoadProfile(SPACE)) return 1;

    std::printf("straight line to (10000, 5000)\n");
    if (Failed("drev_load_vs_pos", drev_load_vs_pos(BOARD, SPACE, 10000, 5000, 0, HOST))) return 1;
    if (!RunMove(SPACE, "line")) return 1;

    std::printf("circular arc: radius 5000, from 270 degrees through 180 degrees\n");
    if (Failed("drev_load_circular_arc", drev_load_circular_arc(BOARD, SPACE, 5000, 270.0, 180.0, HOST))) return 1;
    if (!RunMove(SPACE, "arc")) return 1;

    std::printf("axis %d alone to %d\n", LONE_AXIS, LONE_TARGET);
    if (!LoadProfile(LONE_AXIS)) return 1;
    if (Failed("drev_load_target_pos", drev_load_target_pos(BOARD, LONE_AXIS, LONE_TARGET, HOST))) return 1;
    if (!RunMove(LONE_AXIS, "axis")) return 1;

    uint16_t mcs = 0;
    drev_read_mcs_rtn(BOARD, &mcs);
    std::printf("move-complete register: 0x%04X\n", mcs);
    std::printf("final positions:");
    for (int32_t axis = 1; axis <= static_cast<int32_t>(axes); ++axis) {
        int32_t position = 0;
        if (Failed("drev_read_pos_rtn", drev_read_pos_rtn(BOARD, axis, &position))) return 1;
        std::printf(" %" PRId32, position);
    }
    std::printf("\n");
    PrintErrorStack();
    return 0;
}
