// Program commands: the resource each wait and jump condition takes and where it is sent,
// labels, delays, the user status bits and the variable operations.
#include "buffers_fixture.h"

namespace motion::testing {
namespace {

using ProgramCommands = BuffersTest;

// Command words of the program commands, as they follow the object word in each packet.
constexpr std::uint16_t LABEL = 344, LOAD_VAR = 351, SET_STATUS = 356, SHIFT = 357, READ_VAR = 358, NOT_VAR = 355,
                        DELAY = 359, WAIT = 444, JUMP = 445;

// wait type 1, must-on 0x0F, must-off 0xF0, match type 1, time limit 500.
std::int32_t Wait(std::int32_t board, std::int32_t resource, std::int32_t condition, std::int32_t vector = 0xFF) {
    // Only board, resource, condition and result vector vary between rows.
    return drev_wait_on_event(board, resource, 1, condition, 0x0F, 0xF0, 1, 500, vector);
}
std::string WaitSent(std::uint8_t board, std::uint8_t target, std::uint16_t condition, std::uint8_t vector = 0xFF) {
    // The packet puts must-off (0xF0) before must-on (0x0F), the reverse of the argument order,
    // then the match type and time limit.
    return BuffersTest::Sent(board, target, WAIT, {1, condition, 0xF0, 0x0F, 1, 500}, vector);
}

// must-on 0x0F, must-off 0xF0, match type 0, label 77.
std::int32_t Jump(std::int32_t board, std::int32_t resource, std::int32_t condition) {
    return drev_jump_on_event(board, resource, condition, 0x0F, 0xF0, 0, 77);
}
std::string JumpSent(std::uint8_t target, std::uint16_t condition) {
    // Expected jump packet on H594: condition, must-off, must-on, match type, label.
    return BuffersTest::Sent(H594, target, JUMP, {condition, 0xF0, 0x0F, 0, 77});
}

TEST_F(ProgramCommands, WaitConditionsTakeTheirResources) {
    // Conditions 0, 6, 25 and 0xFFFF are refused; 7, 14 and 24 send any resource unchecked.
    // Condition 9 takes all axes, all encoders or encoders up to 2; 10 takes axes up to 4; 15
    // takes axes and vector spaces up to 2 but no encoders; 20 takes programs 1 to 10; 21 takes
    // ports up to 9, and on H594 port 5 is sent as 9 while CORE34 keeps 5.
    Run({
        {"condition 0", [] { return Wait(H594, 1, 0); }, -70116, {}},
        {"condition 6", [] { return Wait(H594, 1, 6); }, -70116, {}},
        {"condition 25", [] { return Wait(H594, 1, 25); }, -70116, {}},
        {"condition 0xFFFF", [] { return Wait(H594, 1, 0xFFFF); }, -70116, {}},
        {"7: unchecked", [] { return Wait(H594, 0x55, 7); }, 0, {WaitSent(H594, 0x55, 7)}},
        {"14: unchecked", [] { return Wait(H594, 0xEE, 14); }, 0, {WaitSent(H594, 0xEE, 14)}},
        {"24: unchecked", [] { return Wait(H594, 0x99, 24); }, 0, {WaitSent(H594, 0x99, 24)}},
        {"9: all axes", [] { return Wait(H594, 0x00, 9); }, 0, {WaitSent(H594, 0x00, 9)}},
        {"9: all encoders", [] { return Wait(H594, 0x20, 9); }, 0, {WaitSent(H594, 0x20, 9)}},
        {"10: axis 4", [] { return Wait(H594, 4, 10); }, 0, {WaitSent(H594, 4, 10)}},
        {"10: axis 5", [] { return Wait(H594, 5, 10); }, -70006, {}},
        {"9: encoder 2", [] { return Wait(H594, 0x22, 9); }, 0, {WaitSent(H594, 0x22, 9)}},
        {"9: encoder 3", [] { return Wait(H594, 0x23, 9); }, -70006, {}},
        {"9: vector spaces", [] { return Wait(H594, 0x10, 9); }, -70006, {}},
        {"15: all axes", [] { return Wait(H594, 0x00, 15); }, 0, {WaitSent(H594, 0x00, 15)}},
        {"15: all vector spaces", [] { return Wait(H594, 0x10, 15); }, 0, {WaitSent(H594, 0x10, 15)}},
        {"15: vector space 2", [] { return Wait(H594, 0x12, 15); }, 0, {WaitSent(H594, 0x12, 15)}},
        {"15: vector space 3", [] { return Wait(H594, 0x13, 15); }, -70006, {}},
        {"15: all encoders", [] { return Wait(H594, 0x20, 15); }, -70006, {}},
        {"15: axis 1", [] { return Wait(H594, 1, 15); }, 0, {WaitSent(H594, 1, 15)}},
        {"20: program 10", [] { return Wait(H594, 10, 20); }, 0, {WaitSent(H594, 10, 20)}},
        {"20: program 11", [] { return Wait(H594, 11, 20); }, -70006, {}},
        {"20: program 0", [] { return Wait(H594, 0, 20); }, -70006, {}},
        {"21: port 3", [] { return Wait(H594, 3, 21); }, 0, {WaitSent(H594, 3, 21)}},
        {"21: port 5 is port 9", [] { return Wait(H594, 5, 21); }, 0, {WaitSent(H594, 9, 21)}},
        {"21: port 9", [] { return Wait(H594, 9, 21); }, 0, {WaitSent(H594, 9, 21)}},
        {"21: port 10", [] { return Wait(H594, 10, 21); }, -70006, {}},
        {"21: port 5 on the register core", [] { return Wait(CORE34, 5, 21); }, 0, {WaitSent(CORE34, 5, 21)}},
    });
}

TEST_F(ProgramCommands, WaitChecksTheVectorFirstAndItsTypesLast) {
    // The vector is checked before the condition: a wait result takes two variables, so 119 is the
    // last vector H594 allows, and board type 25 takes vector 0 but not 5. The condition comes
    // before the wait type (2 gives -70037) and the match type (2 gives -70078); the board comes
    // before all of them.
    Run({
        {"vector 119", [] { return Wait(H594, 1, 7, 119); }, 0, {WaitSent(H594, 1, 7, 119)}},
        {"vector 120, no room for two values", [] { return Wait(H594, 1, 7, 120); }, -70154, {}},
        {"vector before condition", [] { return Wait(H594, 1, 6, 121); }, -70154, {}},
        {"type 25, vector 5", [] { return Wait(H584, 1, 7, 5); }, -70154, {}},
        {"type 25, vector 0", [] { return Wait(H584, 1, 7, 0); }, 0, {WaitSent(H584, 1, 7, 0)}},
        {"condition before wait type", [] { return drev_wait_on_event(H594, 1, 2, 6, 0, 0, 2, 0, 0xFF); }, -70116, {}},
        {"wait type 2", [] { return drev_wait_on_event(H594, 1, 2, 7, 0, 0, 2, 0, 0xFF); }, -70037, {}},
        {"match type 2", [] { return drev_wait_on_event(H594, 1, 0, 7, 0, 0, 2, 0, 0xFF); }, -70078, {}},
        {"absent board", [] { return Wait(ABSENT, 1, 0, 121); }, -70012, {}},
    });
}

TEST_F(ProgramCommands, JumpsGoToTheGroupOfTheirResource) {
    // A jump goes to the group of its resource, the resource with its low four bits cleared: 0x23
    // goes to 0x20, 0x55 to 0x50, 0x99 to 0x90, while programs and condition 21 keep the resource
    // as given. Condition 21 takes up to 2 here, and conditions 3 and 30 pass with their group
    // unchecked. The row with label 0 and match type 2 on an absent board gets -70078, so those
    // checks come before the board.
    Run({
        {"9: encoder 3 goes to the encoders", [] { return Jump(H594, 0x23, 9); }, 0, {JumpSent(0x20, 9)}},
        {"10: axis 4 goes to the axes", [] { return Jump(H594, 0x04, 10); }, 0, {JumpSent(0x00, 10)}},
        {"9: a vector space", [] { return Jump(H594, 0x13, 9); }, -70006, {}},
        {"15: vector space 2 goes to the vector spaces", [] { return Jump(H594, 0x12, 15); }, 0, {JumpSent(0x10, 15)}},
        {"15: axis 3 goes to the axes", [] { return Jump(H594, 0x03, 15); }, 0, {JumpSent(0x00, 15)}},
        {"15: an encoder", [] { return Jump(H594, 0x23, 15); }, -70006, {}},
        {"20: program 10", [] { return Jump(H594, 10, 20); }, 0, {JumpSent(10, 20)}},
        {"20: program 11", [] { return Jump(H594, 11, 20); }, -70006, {}},
        {"21: 2", [] { return Jump(H594, 2, 21); }, 0, {JumpSent(2, 21)}},
        {"21: 3", [] { return Jump(H594, 3, 21); }, -70006, {}},
        {"7: unchecked group", [] { return Jump(H594, 0x55, 7); }, 0, {JumpSent(0x50, 7)}},
        {"3: unchecked group", [] { return Jump(H594, 0x37, 3); }, 0, {JumpSent(0x30, 3)}},
        {"30: unchecked group", [] { return Jump(H594, 0x99, 30); }, 0, {JumpSent(0x90, 30)}},
        {"match type 2", [] { return drev_jump_on_event(H594, 1, 7, 0, 0, 2, 77); }, -70078, {}},
        {"label 0 before the board", [] { return drev_jump_on_event(ABSENT, 0x23, 15, 0, 0, 2, 0); }, -70078, {}},
        {"label 0x10000", [] { return drev_jump_on_event(H594, 1, 7, 0, 0, 0, 0x10000); }, -70078, {}},
        {"absent board", [] { return Jump(ABSENT, 1, 7); }, -70012, {}},
    });
}

TEST_F(ProgramCommands, LabelsDelaysAndUserStatus) {
    // Labels go as their low 16 bits (0x1FFFF sends 0xFFFF) and 0 is refused, but only after the
    // board check; delays go as two words high first; user status packs the low byte of each
    // argument, the first in the high byte: 0x1A5 and 0x3C give 0xA53C.
    Run({
        {"label", [] { return drev_insert_program_label(H594, 0x1FFFF); }, 0, {Sent(H594, 0, LABEL, {0xFFFF})}},
        {"label 0", [] { return drev_insert_program_label(H594, 0); }, -70078, {}},
        {"label, absent board", [] { return drev_insert_program_label(ABSENT, 0); }, -70012, {}},
        {"delay", [] { return drev_load_delay(H594, 0x12345678); }, 0, {Sent(H594, 0, DELAY, {0x1234, 0x5678})}},
        {"user status", [] { return drev_set_status_momo(H594, 0x1A5, 0x3C); }, 0,
         {Sent(H594, 0, SET_STATUS, {0xA53C})}},
    });
}

TEST_F(ProgramCommands, VariableOperationsCheckBothVariablesAndTheResultVector) {
    struct Op {
        std::int32_t (*fn)(std::int32_t, std::int32_t, std::int32_t, std::int32_t);
        std::uint16_t command;
    };
    const Op ops[] = {{drev_add_vars, 346}, {drev_mult_vars, 347}, {drev_sub_vars, 348}, {drev_div_vars, 349},
                      {drev_and_vars, 352}, {drev_or_vars, 353},   {drev_xor_vars, 354}};
    for (const Op& op : ops) {
        Run({
            {"top bit travels", [&] { return op.fn(H594, 0x81, 0x78, 0xFF); }, 0,
             {Sent(H594, 0, op.command, {0x8178})}},
            {"result to variable 120", [&] { return op.fn(H594, 1, 2, 120); }, 0,
             {Sent(H594, 0, op.command, {0x0102}, 120)}},
            {"variable 0", [&] { return op.fn(H594, 0, 2, 0xFF); }, -70144, {}},
            {"second variable 121", [&] { return op.fn(H594, 1, 121, 0xFF); }, -70144, {}},
            {"second variable 0x80", [&] { return op.fn(H594, 1, 0x80, 121); }, -70144, {}},
            {"result vector 121", [&] { return op.fn(H594, 1, 2, 121); }, -70154, {}},
            {"absent board", [&] { return op.fn(ABSENT, 0, 0, 0); }, -70012, {}},
        });
    }
    Run({
        {"not", [] { return drev_not_var(H594, 5, 9); }, 0, {Sent(H594, 0, NOT_VAR, {0x0500}, 9)}},
        {"not variable 121", [] { return drev_not_var(H594, 121, 9); }, -70144, {}},
        {"shift left", [] { return drev_lshift_var(H594, 5, 3, 0xFF); }, 0, {Sent(H594, 0, SHIFT, {0x0503})}},
        {"shift right", [] { return drev_lshift_var(H594, 5, -1, 0xFF); }, 0, {Sent(H594, 0, SHIFT, {0x05FF})}},
        {"read", [] { return drev_read_var(H594, 0x85, 0); }, 0, {Sent(H594, 0, READ_VAR, {0x8500}, 0)}},
        {"read, type 25 vector 5", [] { return drev_read_var(H584, 1, 5); }, -70154, {}},
        {"load -2", [] { return drev_load_var(H594, -2, 5); }, 0, {Sent(H594, 0, LOAD_VAR, {0xFFFF, 0xFFFE}, 5)}},
        {"load, top bit", [] { return drev_load_var(H594, 0x10002, 0x85); }, 0,
         {Sent(H594, 0, LOAD_VAR, {0x0001, 0x0002}, 0x85)}},
        {"load variable 0", [] { return drev_load_var(H594, 1, 0); }, -70144, {}},
    });
}

TEST_F(ProgramCommands, ReadingAVariableDecodesASigned32BitValue) {
    std::int32_t value = 0;
    fake->QueueReply(H594, READ_VAR, {0xFFFF, 0xFFFE});
    // The two reply words high first give -2; variable 7 goes out in the high byte of the request.
    EXPECT_EQ(drev_read_var_rtn(H594, 7, &value), 0);
    EXPECT_EQ(value, -2);
    EXPECT_EQ(fake->packets(), (std::vector<std::string>{Exchanged(H594, 0, READ_VAR, {0x0700})}));
    // The pointer is checked before the board, and the board before the variable.
    EXPECT_EQ(drev_read_var_rtn(ABSENT, 0, nullptr), -70033);
    EXPECT_EQ(drev_read_var_rtn(ABSENT, 1, &value), -70012);
    EXPECT_EQ(drev_read_var_rtn(H594, 121, &value), -70144);
    fake->QueueReply(H594, READ_VAR, {0x0001});  // one word short
    // A one-word reply is refused with -70034 and the earlier value stays.
    EXPECT_EQ(drev_read_var_rtn(H594, 7, &value), -70034);
    EXPECT_EQ(value, -2);
}

}  // namespace
}  // namespace motion::testing
