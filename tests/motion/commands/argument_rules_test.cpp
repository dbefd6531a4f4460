// The shared argument rules: input and return vectors with room for k values, the
// H584 family's host-only vectors, and the resource kinds against the board's counts.
#include "commands_fixture.h"
#include "core/args.h"

namespace motion::testing {
namespace {
// Type 28 rows show that the last of k values must land at 120: vector 120 passes for k=1 but 121
// fails, and 118 passes for k=3 while 119 fails. For k=8, 113 passes and 114 fails. With the top
// bit set, 0x81, 0xF8 and 0xFF pass while 0x80 and 0xF9 fail; 0x1FF passes and 0x100 fails. Types
// 25 and 32 accept only the top-bit form. A huge k such as 0xFFFFFFFF or 0x80000000 must fail
// rather than wrap round.
TEST(ArgumentRules, InputVectorsNeedRoomForEveryValueUnlessTheTopBitIsSet) {
    // One row: the board type, the vector, the count k of values the call carries and the status
    // CheckInputVector must return.
    struct Case {
        std::uint32_t type;
        std::int32_t vector;
        unsigned k;
        std::int32_t expected;
    } cases[] = {
        {28, 0xFF, 8, 0},      {28, 0x1FF, 1, 0},    {28, 1, 1, 0},         {28, 120, 1, 0},
        {28, 118, 3, 0},       {28, 113, 8, 0},      {28, 0x81, 8, 0},      {28, 0xF8, 3, 0},
        {28, 0, 1, -70154},    {28, 121, 1, -70154}, {28, 119, 3, -70154},  {28, 120, 3, -70154},
        {28, 114, 8, -70154},  {28, 0x80, 1, -70154}, {28, 0xF9, 1, -70154}, {28, 0x100, 1, -70154},
        {25, 0xFF, 3, 0},      {32, 0xFF, 1, 0},     {25, 1, 1, -70154},    {32, 0x81, 1, -70154},
        {25, 0, 1, -70154},    {28, 100, 0xFFFFFFFFu, -70154}, {28, 120, 0x80000000u, -70154},
    };
    // The streamed text names the row, so a failure shows which of the mixed cases broke.
    for (const Case& c : cases)
        EXPECT_EQ(CheckInputVector(c.type, c.vector, c.k), c.expected)
            << "type " << c.type << " vector " << c.vector << " k " << c.k;
}

// Unlike input vectors, zero passes here for any k, and type 28 accepts 0x80. The room rule still
// holds, so 114 with k=8 fails. Types 25 and 32 accept only 0 and 0xFF, refusing 1 and 0x80.
TEST(ArgumentRules, ReturnVectorsAcceptZeroAndNeedRoomForEveryValue) {
    struct Case {
        std::uint32_t type;
        std::int32_t vector;
        unsigned k;
        std::int32_t expected;
    } cases[] = {
        {28, 0, 1, 0},        {28, 0, 8, 0},         {28, 0xFF, 8, 0},     {28, 120, 1, 0},
        {28, 113, 8, 0},      {28, 0x80, 1, 0},      {28, 114, 8, -70154}, {28, 121, 1, -70154},
        {25, 0, 1, 0},        {25, 0xFF, 1, 0},      {32, 0, 4, 0},        {25, 1, 1, -70154},
        {32, 0x80, 1, -70154},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckReturnVector(c.type, c.vector, c.k), c.expected)
            << "type " << c.type << " vector " << c.vector << " k " << c.k;
}

using ResourceKinds_ = CommandsTest;

// These rows show board 1's counts: axes 1..4, vector spaces 0x11..0x12, encoders 0x21..0x24, and
// the DAC, stepper-output and ADC rows refusing 0x35, 0x45 and 0x55. 0x104 passes as an axis and
// 0x160 as RESOURCE_BOARD_60. A combined mask accepts a resource that matches any kind in it, so
// 0x21 passes AXIS|ENCODER. 0x60 fails a mask that lacks RESOURCE_BOARD_60.
TEST_F(ResourceKinds_, EachKindAcceptsItsRangeUpToTheBoardsCount) {
    struct Case {
        std::int32_t resource;
        ResourceKinds kinds;
        bool accepted;
    } cases[] = {
        {1, RESOURCE_AXIS, true},
        {4, RESOURCE_AXIS, true},
        {0x104, RESOURCE_AXIS, true},
        {0, RESOURCE_AXIS, false},
        {5, RESOURCE_AXIS, false},
        {0x11, RESOURCE_AXIS, false},
        {0x11, RESOURCE_VECTOR_SPACE, true},
        {0x12, RESOURCE_VECTOR_SPACE, true},
        {0x13, RESOURCE_VECTOR_SPACE, false},
        {0x10, RESOURCE_VECTOR_SPACE, false},
        {0x10, RESOURCE_VECTOR_SPACE_MAP, true},
        {0x00, RESOURCE_AXIS_MAP, true},
        {0x00, RESOURCE_VECTOR_SPACE_MAP, false},
        {0x24, RESOURCE_ENCODER, true},
        {0x25, RESOURCE_ENCODER, false},
        {0x20, RESOURCE_ENCODER, false},
        {0x31, RESOURCE_DAC, true},
        {0x35, RESOURCE_DAC, false},
        {0x44, RESOURCE_STEPPER_OUTPUT, true},
        {0x45, RESOURCE_STEPPER_OUTPUT, false},
        {0x51, RESOURCE_ADC, true},
        {0x55, RESOURCE_ADC, false},
        {0x60, RESOURCE_BOARD_60, true},
        {0x160, RESOURCE_BOARD_60, true},
        {0x60, RESOURCE_AXIS_OR_VECTOR_SPACE | RESOURCE_AXIS_MAP | RESOURCE_VECTOR_SPACE_MAP, false},
        {0x21, RESOURCE_AXIS | RESOURCE_ENCODER, true},
        {0x51, RESOURCE_AXIS | RESOURCE_ENCODER, false},
    };
    // Built for board 1, the board whose counts the table reflects.
    ExportCall c(1);
    for (const Case& k : cases) {
        EXPECT_EQ(c.Is(k.resource, k.kinds), k.accepted) << "resource " << k.resource << " kinds " << k.kinds;
        // CheckResource must agree with Is, returning 0 or the bad-resource code -70006.
        EXPECT_EQ(c.CheckResource(k.resource, k.kinds), k.accepted ? 0 : -70006) << "resource " << k.resource;
    }
    // Board 9 fails with -70012 before the resource is considered, while board 1 with axis 5
    // passes the type check and fails on the resource.
    EXPECT_EQ(ExportCall(9).Begin(1, RESOURCE_AXIS), -70012);
    EXPECT_EQ(ExportCall(1).Begin(5, RESOURCE_AXIS), -70006);
    // Neither the checks nor a refused Begin may put anything on the fake board.
    EXPECT_TRUE(fake->packets().empty());
}

}  // namespace
}  // namespace motion::testing
