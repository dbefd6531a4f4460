// The earlier command set and the earlier exports with checks of their own: the packet
// each sends, the order of its checks, and the earlier answer to a missing reply.
#include "older_fixture.h"

namespace motion::testing {
namespace {

using EarlierCommands = OlderTest;

// A row gives a name, the call, its expected result and the packets the fake must log. Signed and
// 32-bit arguments go out as 16-bit words, high word first: -2 becomes 0xFFFF, 0xFFFE, and 0x12345
// becomes 1, 0x2345. Where a command takes one word, only the low word is sent, as 0x10002 becomes
// 2. A vector of 0xFF is expected as a packet with no vector.
TEST_F(EarlierCommands, EachSendsItsPacketAfterTheBoardTypeCheckOnly) {
    Run({
        {"trajectory data", [] { return drev_read_traj_data(H594, 5, 7); }, 0, {Sent(H594, 0, 18, {}, 7)}},
        {"velocity status", [] { return drev_read_vel_status(H594, 0x99, 0); }, 0, {Sent(H594, 0x99, 330, {}, 0)}},
        {"velocity", [] { return drev_load_vel(H594, 1, -2, 3); }, 0, {Sent(H594, 1, 43, {0xFFFF, 0xFFFE}, 3)}},
        {"read velocity", [] { return drev_read_vel(H594, 2, 0xFF); }, 0, {Sent(H594, 2, 46)}},
        {"velocity threshold", [] { return drev_load_vel_thresh(H594, 1, 0x12345, 0xFF); }, 0,
         {Sent(H594, 1, 50, {1, 0x2345})}},
        {"raw velocity", [] { return drev_read_raw_vel(H594, 1, 4); }, 0, {Sent(H594, 1, 44, {}, 4)}},
        {"axis mode", [] { return drev_set_axis_mode(H594, 1, 0x10002); }, 0, {Sent(H594, 1, 26, {2})}},
        {"I/O pin", [] { return drev_config_io_pin(H594, 3, 9); }, 0, {Sent(H594, 3, 313, {9})}},
        {"clocks", [] { return drev_config_clocks(H594, 1, 0x1F, 0xF); }, 0, {Sent(H594, 1, 312, {0x0F07})}},
        {"axis array", [] { return drev_config_axis_array(H594, 1, 4, 0x10005); }, 0, {Sent(H594, 1, 304, {4, 5})}},
        {"assign array", [] { return drev_assign_array(H594, 1, 0x1FF); }, 0, {Sent(H594, 1, 308, {0xFF})}},
        {"vector-space array", [] { return drev_load_vs_array(H594, 0x11, 1, -1, 0x20003, 6); }, 0,
         {Sent(H594, 0x11, 305, {0, 1, 0xFFFF, 0xFFFF, 2, 3}, 6)}},
        {"axis array value", [] { return drev_load_axis_array(H594, 1, 0x70008, 0xFF); }, 0,
         {Sent(H594, 1, 306, {7, 8})}},
        {"array status", [] { return drev_read_array_status(H594, 1, 0xFF); }, 0, {Sent(H594, 1, 310)}},
        {"point mode", [] { return drev_set_point_mode(H594, 1, 3); }, 0, {Sent(H594, 1, 34, {3})}},
        {"cam table", [] { return drev_config_cam_table(H594, 1, 0x1234, 0x156, 0x178); }, 0,
         {Sent(H594, 1, 303, {0x1234, 0x56, 0x78})}},
        {"cam table values", [] { return drev_load_cam_table(H594, 1, -3, 4, 5, 0x10006); }, 0,
         {Sent(H594, 1, 307, {0xFFFF, 0xFFFD, 4, 5, 6})}},
        {"at-breakpoint", [] { return drev_load_at_bp(H594, 1, 9, 10); }, 0, {Sent(H594, 1, 49, {9}, 10)}},
        {"acceleration factor", [] { return drev_load_accel_fact(H594, 1, 9, 0xFF); }, 0, {Sent(H594, 1, 301, {9})}},
        {"notch", [] { return drev_load_notch_params(H594, 1, 1, 2, 3, 0xFF); }, 0, {Sent(H594, 1, 33, {1, 2, 3})}},
        {"backlash", [] { return drev_load_backlash(H594, 1, 1, 2, 0xFF); }, 0, {Sent(H594, 1, 73, {1, 2})}},
        {"jump to label", [] { return drev_jump_label(H594, 1, 9, 0x1A5, 0x25A, 3); }, 0,
         {Sent(H594, 1, 345, {9, 0xA55A, 3})}},
        {"wait", [] { return drev_wait(H594, 1, 9, 0xA5, 0x5A, 100, 0xFF); }, 0, {Sent(H594, 1, 335, {9, 0xA55A, 100})}},
        {"wait, or", [] { return drev_wait_or(H594, 1, 9, 0xA5, 0x5A, 100, 2); }, 0,
         {Sent(H594, 1, 336, {9, 0xA55A, 100}, 2)}},
        // No resource, vector or value check: whatever is given goes to the board.
        {"vector unchecked", [] { return drev_load_vel(H584, 0x77, 1, 200); }, 0, {Sent(H584, 0x77, 43, {0, 1}, 200)}},
        {"absent board", [] { return drev_load_vel(ABSENT, 1, 1, 0xFF); }, -70012, {}},
        {"absent board, read", [] { return drev_read_vel(ABSENT, 1, 0xFF); }, -70012, {}},
    });
}

// Two-word replies are joined high word first, so {0xFFFF, 0xFFFE} reads as 0xFFFFFFFE, which is
// -2, and {1, 2} reads as 0x10002.
TEST_F(EarlierCommands, ReadsWithReplyDecodeTheirValues) {
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    // The queued reply answers command 330 on this board; the resource 2 passed to the call does
    // not change the 16-bit value stored.
    fake->QueueReply(H594, 330, {0x1234});
    EXPECT_EQ(drev_read_vel_status_rtn(H594, 2, &u16), 0);
    EXPECT_EQ(u16, 0x1234);
    fake->QueueReply(H594, 310, {0x55});
    EXPECT_EQ(drev_read_array_status_rtn(H594, 1, &u16), 0);
    EXPECT_EQ(u16, 0x55);
    // drev_read_vel_rtn asks with command 392, drev_read_vel with 46.
    fake->ClearLog();
    fake->QueueReply(H594, 392, {0xFFFF, 0xFFFE});
    EXPECT_EQ(drev_read_vel_rtn(H594, 1, &i32), 0);
    EXPECT_EQ(i32, -2);
    // Exactly one read packet: with a reply present, no error-stack read follows.
    EXPECT_EQ(fake->packets(), std::vector<std::string>{Read(H594, 1, 392)});
    fake->QueueReply(H594, 44, {1, 2});
    EXPECT_EQ(drev_read_raw_vel_rtn(H594, 1, &i32), 0);
    EXPECT_EQ(i32, 0x10002);

    // Seventeen values, high word first; the words a reply cannot carry read 0.
    std::vector<std::uint16_t> words(33);
    // Words run 1..33, so each value's expected contents follow from its index alone.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(i + 1);
    fake->ClearLog();
    fake->QueueReply(H594, 18, words);
    std::int32_t values[17];
    // Starting every value at -1 makes any entry the call left untouched show up as a mismatch.
    std::fill(std::begin(values), std::end(values), -1);
    EXPECT_EQ(drev_read_traj_data_rtn(H594, 7, values), 0);
    // The packet carries resource 0 although 7 is passed.
    EXPECT_EQ(fake->packets(), std::vector<std::string>{Read(H594, 0, 18)});
    // Value i is word 2i shifted up 16 bits, ORed with word 2i+1: value 0 is 0x10002, value 15 is
    // 31 << 16 | 32.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(values[i], static_cast<std::int32_t>((2 * i + 1) << 16 | (2 * i + 2)));
    // The 33rd word is alone in its pair, so it fills only the high half of the last value:
    // 0x210000.
    EXPECT_EQ(values[16], 33 << 16);
    // A three-word reply: value 0 is 0x10002, value 1 gets 3 in its high half and 0 below it, and
    // every value past the reply reads 0 rather than keeping what the previous call stored.
    fake->QueueReply(H594, 18, {1, 2, 3});
    EXPECT_EQ(drev_read_traj_data_rtn(H594, 7, values), 0);
    EXPECT_EQ(values[0], 0x10002);
    EXPECT_EQ(values[1], 0x30000);
    EXPECT_EQ(values[16], 0);
}

TEST_F(EarlierCommands, AMissingReplyAnswersTheBoardsRawErrorWord) {
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    // The board's error number itself, a positive result.
    fake->board(H594).errorStack.push_back({330, 2, 27});
    fake->ClearLog();
    EXPECT_EQ(drev_read_vel_status_rtn(H594, 2, &u16), 27);
    // With no reply queued, the library sends the read, then reads the error stack and returns the
    // error word it finds.
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{Read(H594, 2, 330), ErrorStackRead(H594)}));
    // An empty error stack: no reply.
    EXPECT_EQ(drev_read_vel_rtn(H594, 1, &i32), -70003);
    // Other failures pass unchanged.
    fake->QueueRawReply(H594, 44, {0x0301, 45, 1});
    // A raw reply the library does not accept yields -70034 directly, with no error-stack read.
    EXPECT_EQ(drev_read_raw_vel_rtn(H594, 1, &i32), -70034);
    // The board type first, then the pointer; nothing is sent for either.
    fake->ClearLog();
    EXPECT_EQ(drev_read_array_status_rtn(ABSENT, 1, nullptr), -70012);
    EXPECT_EQ(drev_read_array_status_rtn(H594, 1, nullptr), -70033);
    EXPECT_EQ(drev_read_traj_data_rtn(H594, 0, nullptr), -70033);
    // Neither rejected call logs a packet: both checks run before anything is sent.
    EXPECT_EQ(fake->packets(), std::vector<std::string>{});
}

TEST_F(EarlierCommands, ErrorMessageReadStoresTheRawWordsOfTheErrorStack) {
    std::uint16_t command = 0xEEEE, resource = 0xEEEE, error = 0xEEEE;
    // Pointers first, even for a board that is not there.
    EXPECT_EQ(drev_read_err_msg_rtn(ABSENT, nullptr, &resource, &error), -70033);
    EXPECT_EQ(drev_read_err_msg_rtn(ABSENT, &command, nullptr, &error), -70033);
    EXPECT_EQ(drev_read_err_msg_rtn(ABSENT, &command, &resource, nullptr), -70033);
    EXPECT_EQ(drev_read_err_msg_rtn(ABSENT, &command, &resource, &error), -70012);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{});

    // The fields land in command, resource and error in this order.
    fake->board(H594).errorStack.push_back({43, 0x11, 0xFFF0});
    EXPECT_EQ(drev_read_err_msg_rtn(H594, &command, &resource, &error), 0);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{ErrorStackRead(H594)});
    EXPECT_EQ(command, 43);
    EXPECT_EQ(resource, 0x11);
    // 0xFFF0 is stored as the raw word, not turned into a negative result.
    EXPECT_EQ(error, 0xFFF0);

    // A failed or short exchange is returned and stores nothing.
    fake->QueueStatus(H594, 2, 3);
    EXPECT_EQ(drev_read_err_msg_rtn(H594, &command, &resource, &error), -70003);
    fake->QueueReply(H594, 2, {1, 2});
    // Two words are too few for the three fields, so the exchange counts as short.
    EXPECT_EQ(drev_read_err_msg_rtn(H594, &command, &resource, &error), -70034);
    EXPECT_EQ(command, 43);
    // The fields still hold the previous successful read's values, which shows the failed calls
    // stored nothing.
    EXPECT_EQ(error, 0xFFF0);
}

// Each row fixes which check wins when several would fail. An absent board with an invalid
// resource gives -70012, so the board comes before the resource. Vector 120 with resource 0x13
// gives -70154, so the vector comes before the resource.
TEST_F(EarlierCommands, OwnChecksRunInTheirOrder) {
    std::uint16_t u16 = 0;
    Run({
        // High-speed capture: the axis group 0x00..0x0F or the encoder group 0x20..0x2F.
        {"capture polarity 0x2F", [] { return drev_set_hs_cap_pol(H594, 0x2F, 1); }, 0, {Sent(H594, 0x2F, 325, {1})}},
        {"capture polarity 0x0F", [] { return drev_set_hs_cap_pol(H594, 0x10F, 1); }, 0, {Sent(H594, 0x0F, 325, {1})}},
        {"capture polarity 0x13", [] { return drev_set_hs_cap_pol(H594, 0x13, 1); }, -70006, {}},
        {"capture enable", [] { return drev_enable_hs_caps(H594, 0x21, 0x10001); }, 0, {Sent(H594, 0x21, 324, {1})}},
        {"capture enable 0x30", [] { return drev_enable_hs_caps(H594, 0x30, 1); }, -70006, {}},
        {"capture, absent board", [] { return drev_enable_hs_caps(ABSENT, 0x13, 1); }, -70012, {}},
        // Breakpoints.
        {"breakpoint on encoder", [] { return drev_enable_bp(H594, 0x22, 7, 6); }, 0, {Sent(H594, 0x22, 322, {0x0203})}},
        {"breakpoint on axis 5", [] { return drev_enable_bp(H594, 5, 1, 1); }, -70006, {}},
        {"breakpoint MOMO", [] { return drev_set_breakpoint_momo(H594, 0x2A, 0x1A5, 0x5A, 119); }, 0,
         {Sent(H594, 0x2A, 323, {0xA55A}, 119)}},
        {"breakpoint MOMO vector 120", [] { return drev_set_breakpoint_momo(H594, 0x13, 0, 0, 120); }, -70154, {}},
        {"breakpoint MOMO group", [] { return drev_set_breakpoint_momo(H594, 0x13, 0, 0, 0xFF); }, -70006, {}},
        // Limit and DAC status.
        {"limit status", [] { return drev_read_limit_status(H594, 1, 0); }, 0, {Sent(H594, 0, 383, {1}, 0)}},
        {"limit status vector", [] { return drev_read_limit_status(H594, 2, 121); }, -70154, {}},
        {"limit status type", [] { return drev_read_limit_status(H594, 2, 0xFF); }, -70037, {}},
        {"limit status, H584 vector", [] { return drev_read_limit_status(H584, 0, 5); }, -70154, {}},
        {"DAC limit status", [] { return drev_read_dac_limit_status(H594, 120); }, 0, {Sent(H594, 0x30, 60, {}, 120)}},
        {"DAC limit status vector", [] { return drev_read_dac_limit_status(H594, 121); }, -70154, {}},
        // ADC: channels 0x51..0x50 + count only.
        {"ADC", [] { return drev_read_adc(H594, 0x54, 3); }, 0, {Sent(H594, 0x54, 320, {}, 3)}},
        {"ADC channel", [] { return drev_read_adc(H594, 0x55, 121); }, -70006, {}},
        {"ADC vector", [] { return drev_read_adc(H594, 0x51, 121); }, -70154, {}},
        {"ADC read", [&] { return drev_read_adc_rtn(H594, 0x51, &u16); }, -70003,
         {Read(H594, 0x51, 320), ErrorStackRead(H594)}},
        {"ADC read channel before pointer", [] { return drev_read_adc_rtn(H594, 1, nullptr); }, -70006, {}},
        {"ADC read pointer", [] { return drev_read_adc_rtn(H594, 0x51, nullptr); }, -70033, {}},
        // Velocity filter: an axis, two values from consecutive variables.
        {"velocity filter", [] { return drev_load_vel_tc_rs(H594, 2, 10, 20, 119); }, 0,
         {Sent(H594, 2, 45, {10, 20}, 119)}},
        {"velocity filter vector 120", [] { return drev_load_vel_tc_rs(H594, 2, 10, 20, 120); }, -70154, {}},
        {"velocity filter axis", [] { return drev_load_vel_tc_rs(H594, 0x21, 10, 20, 0xFF); }, -70006, {}},
        // Step mode: an axis or a stepper output.
        {"step mode on output", [] { return drev_config_step_mode_pol(H594, 0x42, 3); }, 0, {Sent(H594, 0x42, 65, {3})}},
        {"step mode on axis", [] { return drev_config_step_mode_pol(H594, 4, 3); }, 0, {Sent(H594, 4, 65, {3})}},
        {"step mode on output 3", [] { return drev_config_step_mode_pol(H594, 0x43, 3); }, -70006, {}},
    });
    // The ADC read with a reply queued, after the table, shows a valid channel's reply word stored
    // as is.
    fake->QueueReply(H594, 320, {0x0ABC});
    EXPECT_EQ(drev_read_adc_rtn(H594, 0x52, &u16), 0);
    EXPECT_EQ(u16, 0x0ABC);
}

// Rows give the check order: vector (-70154), then condition (-70116), then the resource for that
// condition (-70006), then wait type (-70037), then match type (-70078). Conditions 6 and 22 are
// refused, and condition 19 takes any resource. Program resource 8 is accepted and 9 is refused;
// port resource 5 is accepted and 9 is refused.
TEST_F(EarlierCommands, WaitOnConditionChecksVectorConditionAndResourceThenTypes) {
    const auto wait = [](std::int32_t board, std::int32_t resource, std::int32_t waitType, std::int32_t condition,
                         std::int32_t matchType, std::int32_t vector) {
        // The two mask bytes 0x1A5 and 0x5A are packed into one word, 0xA55A: the low byte of the
        // first is the high byte, the low byte of the second the low byte. The timeout stays 500.
        return [=] { return drev_wait_on_condition(board, resource, waitType, condition, 0x1A5, 0x5A, matchType, 500, vector); };
    };
    const auto sent = [](std::uint8_t resource, std::uint16_t waitType, std::uint16_t condition, std::uint16_t match,
                         std::uint8_t vector) {
        // Word order in the packet is wait type, condition, packed mask, match type, timeout, with
        // the vector after them.
        return Sent(H594, resource, 388, {waitType, condition, 0xA55A, match, 500}, vector);
    };
    Run({
        {"axis", wait(H594, 2, 1, 9, 1, 0xFF), 0, {sent(2, 1, 9, 1, 0xFF)}},
        {"encoder", wait(H594, 0x21, 0, 10, 0, 119), 0, {sent(0x21, 0, 10, 0, 119)}},
        {"encoder group", wait(H594, 0x20, 0, 9, 0, 0), 0, {sent(0x20, 0, 9, 0, 0)}},
        {"axis group", wait(H594, 0x00, 0, 9, 0, 0), 0, {sent(0x00, 0, 9, 0, 0)}},
        {"encoder 3", wait(H594, 0x23, 0, 9, 0, 0), -70006, {}},
        {"vector space", wait(H594, 0x12, 0, 15, 0, 0), 0, {sent(0x12, 0, 15, 0, 0)}},
        {"vector space 3", wait(H594, 0x13, 0, 15, 0, 0), -70006, {}},
        {"program", wait(H594, 8, 0, 20, 0, 0), 0, {sent(8, 0, 20, 0, 0)}},
        {"program 9", wait(H594, 9, 0, 20, 0, 0), -70006, {}},
        {"port 5 unchanged", wait(H594, 5, 0, 21, 0, 0), 0, {sent(5, 0, 21, 0, 0)}},
        {"port 9 refused", wait(H594, 9, 0, 21, 0, 0), -70006, {}},
        {"unchecked condition", wait(H594, 0x99, 0, 19, 0, 0), 0, {sent(0x99, 0, 19, 0, 0)}},
        {"condition 6", wait(H594, 1, 0, 6, 0, 0), -70116, {}},
        {"condition 22", wait(H594, 1, 0, 22, 0, 0), -70116, {}},
        {"vector 120 before condition", wait(H594, 1, 0, 6, 0, 120), -70154, {}},
        {"condition before wait type", wait(H594, 1, 2, 6, 0, 0), -70116, {}},
        {"wait type", wait(H594, 1, 2, 9, 2, 0), -70037, {}},
        {"match type", wait(H594, 1, 1, 9, 2, 0), -70078, {}},
        {"absent board", wait(ABSENT, 1, 1, 9, 1, 0), -70012, {}},
    });
}

}  // namespace
}  // namespace motion::testing
