// The main job: an application that drives board 1 of the machine end to end through
// the motion library, as a user's program would. On the default machine board 1 is a
// simulated PCI-H594 with four servo axes.
//
// It initialises the board from its stored settings with a progress bar, names the board
// and its axes, runs a straight line and a circular arc in a two-axis vector space while
// printing positions and status, waits for move complete, and prints the board's error
// stack.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "DrevMotion32.h"

namespace {

constexpr int32_t BOARD = 1;
constexpr int32_t SPACE = 0x11;        // the first vector space
constexpr int32_t HOST = 0xFF;         // values travel with the packet
constexpr int32_t MODE_ABSOLUTE = 0;
constexpr int32_t ACCELERATION = 1;
constexpr int32_t DECELERATION = 2;

std::string Describe(int32_t code) {
    char text[512];
    uint32_t size = sizeof text;
    drev_get_error_description(0, code, 0, 0, text, &size);
    return text;
}

// Prints the failure of one step and tells the caller to stop.
bool Failed(const char* what, int32_t status) {
    if (status == 0) return false;
    std::fprintf(stderr, "%s failed: %s\n", what, Describe(status).c_str());
    return true;
}

void ShowProgress(void*, int32_t step, int32_t total) {
    // The reference search reports its steps as negative numbers.
    if (step < 0 || total <= 0) return;
    constexpr int WIDTH = 26;
    int filled = static_cast<int>(WIDTH * std::min(step, total) / total);
    std::printf("\rinitialising [%.*s%*s] %2d/%d", filled, "##########################", WIDTH - filled, "",
                step, total);
    std::fflush(stdout);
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
        drev_get_error_description(3, code, command, resource, text, &size);
        std::printf("error stack: %s\n", text);
    }
}

void PrintProgress(const char* label) {
    int32_t x = 0, y = 0, z = 0;
    uint16_t s1 = 0, s2 = 0;
    drev_read_vs_pos_rtn(BOARD, SPACE, &x, &y, &z);
    drev_read_axis_status_rtn(BOARD, 1, &s1);
    drev_read_axis_status_rtn(BOARD, 2, &s2);
    std::printf("  %-6s x=%8" PRId32 " y=%8" PRId32 "  status 0x%04X 0x%04X\n", label, x, y, s1, s2);
}

// Starts the loaded move of the vector space and prints its progress until move complete.
bool RunMove(const char* label) {
    if (Failed("drev_start", drev_start(BOARD, SPACE, 0))) return false;
    for (int tick = 0; tick < 400; ++tick) {
        uint16_t done = 0;
        if (Failed("drev_check_move_complete_status",
                   drev_check_move_complete_status(BOARD, SPACE, 0, &done)))
            return false;
        if (done) break;
        if (tick % 2 == 0) PrintProgress(label);
        uint16_t complete = 0;
        drev_wait_for_move_complete(BOARD, SPACE, 0, 100, 10, &complete);
    }
    uint16_t complete = 0;
    if (Failed("drev_wait_for_move_complete", drev_wait_for_move_complete(BOARD, SPACE, 0, 5000, 10, &complete)))
        return false;
    PrintProgress("done");
    // The servo loop settles on the end point shortly after the profile ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PrintProgress("settled");
    return true;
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

    if (Failed("drev_initialize_callback", drev_initialize_callback(BOARD, ShowProgress, nullptr))) return 1;
    int32_t init = drev_initialize_controller(BOARD, nullptr);
    std::printf("\n");
    if (Failed("drev_initialize_controller", init)) {
        PrintErrorStack();
        return 1;
    }

    // Axes 1 and 2 form the vector space; the move runs at 20000 counts/s.
    if (Failed("drev_config_vect_spc", drev_config_vect_spc(BOARD, SPACE, 1, 2, 0))) return 1;
    if (Failed("drev_set_op_mode", drev_set_op_mode(BOARD, SPACE, MODE_ABSOLUTE))) return 1;
    if (Failed("drev_load_velocity", drev_load_velocity(BOARD, SPACE, 20000, HOST))) return 1;
    if (Failed("drev_load_acceleration", drev_load_acceleration(BOARD, SPACE, ACCELERATION, 200000, HOST))) return 1;
    if (Failed("drev_load_acceleration", drev_load_acceleration(BOARD, SPACE, DECELERATION, 200000, HOST))) return 1;

    std::printf("straight line to (10000, 5000)\n");
    if (Failed("drev_load_vs_pos", drev_load_vs_pos(BOARD, SPACE, 10000, 5000, 0, HOST))) return 1;
    if (!RunMove("line")) return 1;

    std::printf("circular arc: radius 5000, from 270 degrees through 180 degrees\n");
    if (Failed("drev_load_circular_arc", drev_load_circular_arc(BOARD, SPACE, 5000, 270.0, 180.0, HOST))) return 1;
    if (!RunMove("arc")) return 1;

    uint16_t mcs = 0;
    drev_read_mcs_rtn(BOARD, &mcs);
    std::printf("move-complete register: 0x%04X\n", mcs);
    PrintErrorStack();
    return 0;
}
