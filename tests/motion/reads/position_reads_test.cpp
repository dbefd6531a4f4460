// Position and motion reads: the plain reads' packets and vector rules, the `_rtn`
// decodings with their check order, short and missing answers, the trajectory samples and
// the register-core reads.
#include <algorithm>
#include <functional>

#include "regcore/register_core.h"

#include "reads_fixture.h"

namespace motion::testing {
namespace {

using BoardPlainFn = std::function<std::int32_t(std::uint8_t board, std::int32_t resource, std::int32_t vector)>;

struct PlainCase {
    const char* name;
    BoardPlainFn call;
    std::int32_t resource;
    std::vector<std::uint16_t> packet;  // sent with vector 0x05
};

// The first overload passes a three-argument read through unchanged. The second wraps reads that
// take no resource and drops the resource, so dac limit and trajectory data fit the same table.
BoardPlainFn Of(std::int32_t (*read)(std::int32_t, std::int32_t, std::int32_t)) { return read; }
BoardPlainFn Of(std::int32_t (*read)(std::int32_t, std::int32_t)) {
    return [read](std::uint8_t board, std::int32_t, std::int32_t vector) { return read(board, vector); };
}

// Built once, on first use. Each packet is 0x03 with the resource's low byte (0x12 gives 0x0312),
// then the command word, then the vector 0x05 in the high byte above 0x0A. Reads without a
// resource send a fixed first word, 0x0330 or 0x0300.
const std::vector<PlainCase>& PlainCases() {
    static const std::vector<PlainCase> cases = {
        {"target_pos", Of(drev_read_target_pos), 2, {0x0302, 40, 0x050A}},
        {"pos", Of(drev_read_pos), 4, {0x0304, 41, 0x050A}},
        {"vs_pos", Of(drev_read_vs_pos), 0x12, {0x0312, 377, 0x050A}},
        {"velocity axis", Of(drev_read_velocity), 1, {0x0301, 392, 0x050A}},
        {"velocity space", Of(drev_read_velocity), 0x11, {0x0311, 392, 0x050A}},
        {"steps_gen axis", Of(drev_read_steps_gen), 3, {0x0303, 66, 0x050A}},
        {"steps_gen output", Of(drev_read_steps_gen), 0x42, {0x0342, 66, 0x050A}},
        {"dac axis", Of(drev_read_dac), 1, {0x0301, 64, 0x050A}},
        {"dac output", Of(drev_read_dac), 0x32, {0x0332, 64, 0x050A}},
        {"dac limit", Of(drev_read_dac_output_limit_status), 0, {0x0330, 441, 0x050A}},
        {"follow_err", Of(drev_read_follow_err), 0x11, {0x0311, 48, 0x050A}},
        {"encoder", Of(drev_read_encoder), 0x21, {0x0321, 56, 0x050A}},
        {"encoder axis", Of(drev_read_encoder), 1, {0x0301, 56, 0x050A}},
        {"cap_pos", Of(drev_read_cap_pos), 0x24, {0x0324, 57, 0x050A}},
        {"blend group", Of(drev_read_blend_status), 0x13, {0x0313, 291, 0x050A}},
        {"trajectory data", Of(drev_read_trajectory_data), 0, {0x0300, 394, 0x050A}},
    };
    return cases;
}

TEST_F(ReadsTest, PlainReadsSendThreeWordsWithTheCallersVector) {
    for (const PlainCase& c : PlainCases()) {
        ClearLog();
        // Adding 0x100 turns 0x12 into 0x112, which must still send 0x0312; the two-argument reads
        // drop the resource entirely.
        ASSERT_EQ(c.call(H594, c.resource | 0x100, 0x05), 0) << c.name;  // only the low byte counts
        EXPECT_EQ(Packets(), std::vector<std::string>{Sent(c.packet)}) << c.name;
    }
}

TEST_F(ReadsTest, PlainReadsRefuseResourcesOutsideTheirKinds) {
    struct Case {
        const char* name;
        BoardPlainFn call;
        std::vector<std::int32_t> refused;
    } cases[] = {
        {"target_pos", Of(drev_read_target_pos), {0, 5, 0x11, 0x21}},
        {"pos", Of(drev_read_pos), {0, 5, 0x11}},
        {"vs_pos", Of(drev_read_vs_pos), {1, 0x10, 0x13}},
        {"velocity", Of(drev_read_velocity), {0, 0x10, 0x13, 0x21}},
        {"steps_gen", Of(drev_read_steps_gen), {0x11, 0x43, 0x31}},
        {"dac", Of(drev_read_dac), {0x33, 0x11, 0x41}},
        {"follow_err", Of(drev_read_follow_err), {0x21, 0x13}},
        {"encoder", Of(drev_read_encoder), {0x25, 0x11, 5}},
        {"cap_pos", Of(drev_read_cap_pos), {0x25, 0x11, 0x31}},
        {"blend", Of(drev_read_blend_status), {0x20, 0x60, 0xFF}},
    };
    for (const Case& c : cases)
        for (std::int32_t r : c.refused) EXPECT_EQ(c.call(H594, r, 0xFF), -70006) << c.name << " " << r;
    EXPECT_TRUE(Packets().empty());
}

// On H594, pos accepts vectors up to 120, vs_pos up to 118 and trajectory up to 119, with -70154
// beyond those limits. pos also takes 0xF8 and 0xFF but not 0x7F or 0xFE. On H584, pos takes only
// 0 and 0xFF.
TEST_F(ReadsTest, ReturnVectorRoomDependsOnTheValuesRead) {
    struct Case {
        const char* name;
        std::function<std::int32_t(std::int32_t)> call;
        std::vector<std::int32_t> sent, refused;
    } cases[] = {
        {"pos", [](int32_t v) { return drev_read_pos(H594, 1, v); }, {0, 1, 120, 0xF8, 0xFF}, {121, 0x7F, 0xFE}},
        {"vs_pos", [](int32_t v) { return drev_read_vs_pos(H594, 0x11, v); }, {0, 118, 0xFF}, {119, 120, 121}},
        {"trajectory", [](int32_t v) { return drev_read_trajectory_data(H594, v); }, {0, 119, 0xFF}, {120}},
        {"pos on H584", [](int32_t v) { return drev_read_pos(H584, 1, v); }, {0, 0xFF}, {1, 120, 0x81}},
    };
    for (const Case& c : cases) {
        for (std::int32_t v : c.sent) EXPECT_EQ(c.call(v), 0) << c.name << " " << v;
        for (std::int32_t v : c.refused) EXPECT_EQ(c.call(v), -70154) << c.name << " " << v;
    }
}

TEST_F(ReadsTest, BoardTypeIsCheckedBeforeResourceAndVector) {
    // Resource 0x77 and vector 0x7F are refused by several reads, yet NO_BOARD makes every read
    // return -70012, so the board type is checked first.
    for (const PlainCase& c : PlainCases()) EXPECT_EQ(c.call(NO_BOARD, 0x77, 0x7F), -70012) << c.name;
    EXPECT_TRUE(Packets().empty());
}

// ---- Reads with return -------------------------------------------------------------------

// Calls the export with a variable preset to `sentinel` and reports what it holds after.
using RtnFn = std::function<std::int32_t(std::uint8_t board, std::int32_t resource, std::int64_t* value)>;

// A null stays a typed null, so the read's own pointer checks run. Otherwise the preset is
// narrowed into a local of type T, and the local is copied back whatever the status; a read that
// stores nothing therefore hands back the preset, so 77 stays 77.
template <class T, class F>
RtnFn Rtn(F f) {
    return [f](std::uint8_t board, std::int32_t resource, std::int64_t* value) {
        if (value == nullptr) return f(board, resource, static_cast<T*>(nullptr));
        T v = static_cast<T>(*value);
        const std::int32_t status = f(board, resource, &v);
        *value = v;
        return status;
    };
}

struct RtnCase {
    const char* name;
    RtnFn call;
    bool pointerFirst;  // the null test comes before the board type
    std::int32_t resource, badResource;
    std::vector<std::uint16_t> request;
    std::vector<std::uint16_t> reply;  // exactly the words the decoding needs
    std::int64_t expected;
};

const std::vector<RtnCase>& RtnCases() {
    // Replies are read high word first and signed by T: 0xFFFF, 0xFFFE gives -2; 0x0001, 0x0002
    // gives 0x10002; 0x8000, 0 gives INT32_MIN. The 16-bit reads take one word, so 0xFFF6 is -10.
    // The blend read asks 0x0310 for resource 0x13.
    static const std::vector<RtnCase> cases = {
        {"target_pos", Rtn<int32_t>(drev_read_target_pos_rtn), false, 2, 5, {0x0302, 40, 0xFF0A}, {0xFFFF, 0xFFFE}, -2},
        {"pos", Rtn<int32_t>(drev_read_pos_rtn), true, 3, 0, {0x0303, 41, 0xFF0A}, {0x0001, 0x0002}, 0x10002},
        {"velocity", Rtn<int32_t>(drev_read_velocity_rtn), true, 0x12, 0x13, {0x0312, 392, 0xFF0A}, {0x8000, 0},
         INT32_MIN},
        {"steps_gen", Rtn<int32_t>(drev_read_steps_gen_rtn), false, 0x41, 0x43, {0x0341, 66, 0xFF0A}, {0x7FFF, 0xFFFF},
         INT32_MAX},
        {"dac", Rtn<int16_t>(drev_read_dac_rtn), false, 0x31, 0x33, {0x0331, 64, 0xFF0A}, {0x8000}, -32768},
        {"follow_err", Rtn<int16_t>(drev_read_follow_err_rtn), false, 1, 0x21, {0x0301, 48, 0xFF0A}, {0xFFF6}, -10},
        {"encoder", Rtn<int32_t>(drev_read_encoder_rtn), false, 0x21, 0x25, {0x0321, 56, 0xFF0A}, {0, 7}, 7},
        {"cap_pos", Rtn<int32_t>(drev_read_cap_pos_rtn), false, 0x24, 0x11, {0x0324, 57, 0xFF0A}, {0x1234, 0x5678},
         0x12345678},
        {"blend", Rtn<uint16_t>(drev_read_blend_status_rtn), true, 0x13, 0x20, {0x0310, 291, 0xFF0A}, {0x8006}, 0x8006},
    };
    return cases;
}

TEST_F(ReadsTest, RtnReadsSendTheRequestAndDecodeTheReply) {
    for (const RtnCase& c : RtnCases()) {
        ClearLog();
        // Replies are keyed by the command word. The preset 99 must be replaced, and each request
        // is a send-and-read with 0xFF0A where the plain reads put the vector.
        fake->QueueReply(H594, c.request[1], c.reply);
        std::int64_t value = 99;
        ASSERT_EQ(c.call(H594, c.resource, &value), 0) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
        EXPECT_EQ(Packets(), std::vector<std::string>{Asked(c.request)}) << c.name;
    }
}

TEST_F(ReadsTest, RtnReadsTestTheirPointerWhereTheirContractSays) {
    for (const RtnCase& c : RtnCases()) {
        // When pointerFirst is set, a null pointer wins over both a missing board and a bad
        // resource; otherwise the order is board, then resource, then pointer. With a real
        // pointer, every read fails both checks the same way and leaves 5 in place.
        EXPECT_EQ(c.call(NO_BOARD, c.resource, nullptr), c.pointerFirst ? -70033 : -70012) << c.name;
        EXPECT_EQ(c.call(H594, c.badResource, nullptr), c.pointerFirst ? -70033 : -70006) << c.name;
        EXPECT_EQ(c.call(H594, c.resource, nullptr), -70033) << c.name;
        std::int64_t value = 5;
        EXPECT_EQ(c.call(NO_BOARD, c.resource, &value), -70012) << c.name;
        EXPECT_EQ(c.call(H594, c.badResource, &value), -70006) << c.name;
        EXPECT_EQ(value, 5) << c.name;
    }
    EXPECT_TRUE(Packets().empty());
}

TEST_F(ReadsTest, ShortWrongOrMissingAnswersLeaveTheCallersVariable) {
    for (const RtnCase& c : RtnCases()) {
        // Each failure is scripted right before its call, and each must leave 77. A stacked 17 for
        // this command comes back as -70017, an empty stack as -70003, and a driver status of 5 as
        // -70005.
        struct Failure {
            const char* what;
            std::function<void()> script;
            std::int32_t expected;
        } failures[] = {
            {"one word short",
             [&] {
                 fake->QueueReply(H594, c.request[1],
                                  std::vector<std::uint16_t>(c.reply.begin(), c.reply.end() - 1));
             },
             -70034},
            {"another command",
             [&] {
                 // The raw reply echoes the request's resource under 0x04 (0x0303 gives 0x0403),
                 // yet it gives the same -70034 as a short reply.
                 fake->QueueRawReply(H594, c.request[1],
                                     {static_cast<std::uint16_t>(0x0400 | (c.request[0] & 0xFF)), 2, 1, 1});
             },
             -70034},
            {"no answer, stacked error 17",
             [&] { fake->board(H594).errorStack.push_back({c.request[1], 1, 17}); }, -70017},
            {"no answer, empty stack", [] {}, -70003},
            {"driver status 5", [&] { fake->QueueStatus(H594, c.request[1], 5); }, -70005},
        };
        for (const Failure& f : failures) {
            f.script();
            std::int64_t value = 77;
            EXPECT_EQ(c.call(H594, c.resource, &value), f.expected) << c.name << ": " << f.what;
            EXPECT_EQ(value, 77) << c.name << ": " << f.what;
        }
    }
}

TEST_F(ReadsTest, VectorSpacePositionDecodesThreePairsAfterCheckingEveryPointer) {
    std::int32_t x = 1, y = 2, z = 3;
    // Each of the three pointers is checked before the board, so a null in any position gives
    // -70033 even for NO_BOARD.
    EXPECT_EQ(drev_read_vs_pos_rtn(NO_BOARD, 0x11, nullptr, &y, &z), -70033);
    EXPECT_EQ(drev_read_vs_pos_rtn(NO_BOARD, 0x11, &x, nullptr, &z), -70033);
    EXPECT_EQ(drev_read_vs_pos_rtn(NO_BOARD, 0x11, &x, &y, nullptr), -70033);
    EXPECT_EQ(drev_read_vs_pos_rtn(NO_BOARD, 0x11, &x, &y, &z), -70012);
    EXPECT_EQ(drev_read_vs_pos_rtn(H594, 0x13, &x, &y, &z), -70006);
    EXPECT_EQ(drev_read_vs_pos_rtn(H594, 1, &x, &y, &z), -70006);
    EXPECT_TRUE(Packets().empty());

    // The first six words form three high-low pairs: 0x00000001 for x, 0xFFFFFFFF (-1) for y and
    // 0x00010000 for z. The seventh word, 0xBEEF, is ignored.
    fake->QueueReply(H594, 377, {0, 1, 0xFFFF, 0xFFFF, 0x0001, 0x0000, 0xBEEF});
    ASSERT_EQ(drev_read_vs_pos_rtn(H594, 0x12, &x, &y, &z), 0);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(z, 0x10000);
    EXPECT_EQ(Packets(), std::vector<std::string>{Asked({0x0312, 377, 0xFF0A})});

    fake->QueueReply(H594, 377, {0, 9, 0, 9, 0, 9});
    ASSERT_EQ(drev_read_vs_pos_rtn(H594, 0x12, &x, &y, &z), 0);
    EXPECT_EQ(z, 9);
    // Five words would be enough for x and y, yet all three keep the 9 from the previous read, so
    // none is written unless all six words arrive.
    fake->QueueReply(H594, 377, {0, 5, 0, 5, 0});
    EXPECT_EQ(drev_read_vs_pos_rtn(H594, 0x12, &x, &y, &z), -70034);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 9);
    EXPECT_EQ(z, 9);
}

TEST_F(ReadsTest, DacLimitStatusStoresTheSecondWordFirst) {
    std::uint16_t first = 7, second = 7;
    // Here the board comes before the pointers: NO_BOARD with a null first pointer gives -70012,
    // while on H594 a null in either place gives -70033.
    EXPECT_EQ(drev_read_dac_output_limit_status_rtn(NO_BOARD, nullptr, &second), -70012);
    EXPECT_EQ(drev_read_dac_output_limit_status_rtn(H594, &first, nullptr), -70033);
    EXPECT_EQ(drev_read_dac_output_limit_status_rtn(H594, nullptr, &second), -70033);
    fake->QueueReply(H594, 441, {0x0001, 0x0002});
    // The reply words 1, 2 come back swapped, so first gets 0x0002 and second gets 0x0001; a
    // one-word reply stores neither.
    ASSERT_EQ(drev_read_dac_output_limit_status_rtn(H594, &first, &second), 0);
    EXPECT_EQ(first, 0x0002);
    EXPECT_EQ(second, 0x0001);
    EXPECT_EQ(Packets(), std::vector<std::string>{Asked({0x0330, 441, 0xFF0A})});
    fake->QueueReply(H594, 441, {0x0005});
    EXPECT_EQ(drev_read_dac_output_limit_status_rtn(H594, &first, &second), -70034);
    EXPECT_EQ(first, 0x0002);
    EXPECT_EQ(second, 0x0001);
}

TEST_F(ReadsTest, BlendStatusRtnAsksTheGroupWhileThePlainReadSendsTheResource) {
    std::uint16_t bits = 0;
    fake->QueueReply(H594, 291, {0x0004});
    // The `_rtn` read asks 0x0300 for resource 0x0F, while the plain read sends 0x030F as a plain
    // transfer.
    ASSERT_EQ(drev_read_blend_status_rtn(H594, 0x0F, &bits), 0);
    EXPECT_EQ(bits, 0x0004);
    ASSERT_EQ(drev_read_blend_status(H594, 0x0F, 0xFF), 0);
    EXPECT_EQ(Packets(), (std::vector<std::string>{Asked({0x0300, 291, 0xFF0A}), Sent({0x030F, 291, 0xFF0A})}));
}

// ---- Trajectory samples ------------------------------------------------------------------

TEST_F(ReadsTest, TrajectoryDataFillsOneValuePerWordPair) {
    std::int32_t values[17];
    std::fill(std::begin(values), std::end(values), 55);
    // Board before pointer: NO_BOARD with a null array gives -70012.
    EXPECT_EQ(drev_read_trajectory_data_rtn(NO_BOARD, nullptr), -70012);
    EXPECT_EQ(drev_read_trajectory_data_rtn(H594, nullptr), -70033);
    // Five words make two full pairs and one odd word: 0x0001, 0x0002 gives 0x00010002, 0xFFFF,
    // 0xFFFF gives -1, and 0x0003 becomes the high half of values[2]. values[3] keeps 55.
    fake->QueueReply(H594, 394, {0x0001, 0x0002, 0xFFFF, 0xFFFF, 0x0003});
    ASSERT_EQ(drev_read_trajectory_data_rtn(H594, values), 0);
    EXPECT_EQ(values[0], 0x00010002);
    EXPECT_EQ(values[1], -1);
    EXPECT_EQ(values[2], 0x00030000);  // an odd last word: low word 0
    EXPECT_EQ(values[3], 55);
    EXPECT_EQ(Packets(), std::vector<std::string>{Asked({0x0300, 394, 0xFF0A})});

    // The largest reply fills 17 values and no more.
    std::vector<std::uint16_t> words(33, 0x0101);
    // 33 words make 16 pairs plus one odd word, so 17 values: large[16] is 0x0101 over a zero low
    // word, and the eighteenth slot keeps 42.
    fake->QueueReply(H594, 394, words);
    std::int32_t large[18];
    large[17] = 42;
    ASSERT_EQ(drev_read_trajectory_data_rtn(H594, large), 0);
    EXPECT_EQ(large[16], 0x01010000);
    EXPECT_EQ(large[17], 42);
}

TEST_F(ReadsTest, TrajectoryAcquisitionKeepsWithinTheSampleBudget) {
    // The accepted cases keep axis count times samples at or below 4096: two axes take 2048 but
    // not 2049, four axes take 1024 but not 1025, and one axis takes 4096. Axes are bits 1 to 4 of
    // the map, so bits 0 and 5 add nothing.
    struct Case {
        std::int32_t map, samples, period, expected;
    } cases[] = {
        {0x0006, 2048, 3, 0},          // two axes, 4096 samples
        {0x0006, 2049, 3, -70078},     //
        {0x0006, 10, 2, -70078},       // period below 3
        {0x0007, 2048, 3, 0},          // bit 0 names no axis
        {0x0030, 4096, 3, 0},          // bits 4 and 5: only axis 4 exists on this board
        {0x001E, 1024, 0xFFFF, 0},     // four axes
        {0x001E, 1025, 3, -70078},     //
        {0x10000 | 2, 4096, 3, 0},     // taken as 16 bits
    };
    for (const Case& c : cases) EXPECT_EQ(drev_acquire_trajectory_data(H594, c.map, c.samples, c.period), c.expected)
        << c.map << " " << c.samples << " " << c.period;
    EXPECT_EQ(drev_acquire_trajectory_data(NO_BOARD, 2, 1, 3), -70012);
    // The cases above were left in the log; clearing it here leaves only this packet, with map
    // 0x0006, 2048 samples as 0x0800 and period 3.
    ClearLog();
    ASSERT_EQ(drev_acquire_trajectory_data(H594, 0x0006, 2048, 3), 0);
    EXPECT_EQ(Packets(), std::vector<std::string>{Sent({0x0600, 292, 0x0006, 0x0800, 0x0003, 0xFF0A})});
}

// ---- Register-core reads -------------------------------------------------------------------

// Map entry e of the register-core board lives at address 0x100 + 2e.
std::uint16_t Address(std::uint32_t entry) { return static_cast<std::uint16_t>(0x100 + 2 * entry); }

// The two register-map replies are queued after the base SetUp has already run Load(). The first
// holds the count 32 and the addresses of entries 0 to 31; the second holds 14 and the remaining
// entries.
class RegisterCoreReads : public ReadsTest {
protected:
    void SetUp() override {
        ReadsTest::SetUp();
        // Brace initialisation makes one-element vectors that hold the counts 32 and 14, not
        // vectors of zeros.
        std::vector<std::uint16_t> first{32}, second{14};
        for (std::uint32_t e = 0; e < 32; ++e) first.push_back(Address(e));
        for (std::uint32_t e = 32; e < REGISTER_MAP_ENTRIES; ++e) second.push_back(Address(e));
        fake->QueueReply(REGCORE, CMD_LOAD_REGISTER_MAP, first);
        fake->QueueReply(REGCORE, CMD_LOAD_REGISTER_MAP, second);
    }
    void Shared(std::uint32_t entry, std::int32_t value) {
        // Negative values keep their bit pattern through the unsigned cast, so -123456 reads back
        // unchanged.
        fake->board(REGCORE).sharedMemory[Address(entry)] = static_cast<std::uint32_t>(value);
    }
    // The command packets sent to the register-core board (the map requests aside).
    std::vector<std::string> Commands() const {
        std::vector<std::string> lines;
        for (const std::string& l : fake->packets())
            if (l.find(" 01F6 ") == std::string::npos) lines.push_back(l);
        return lines;
    }
};

TEST_F(RegisterCoreReads, PositionComesFromTheRegisterCore) {
    // Axis 3 reads entry REGMAP_AXIS_POSITION + 2, so the axis entries start with axis 1 at offset
    // 0. The read sends no command, and it opens the board-3 mutex once and releases it once.
    Shared(REGMAP_AXIS_POSITION + 2, -123456);
    std::int32_t position = 0;
    ASSERT_EQ(drev_read_pos_rtn(REGCORE, 3, &position), 0);
    EXPECT_EQ(position, -123456);
    EXPECT_TRUE(Commands().empty());
    const auto log = fake->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "OpenMutex(registerCoreMutex3, 1000)"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("ReleaseMutex(", 0) == 0; }),
              1);
    // The target position is not a register-core read.
    fake->QueueReply(REGCORE, 40, {0, 5});
    ASSERT_EQ(drev_read_target_pos_rtn(REGCORE, 3, &position), 0);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(Commands(), std::vector<std::string>{Asked({0x0303, 40, 0xFF0A}, REGCORE)});
}

TEST_F(RegisterCoreReads, AxisVelocityIsTruncatedTowardZeroInCountsPerSecond) {
    Shared(REGMAP_LOOP_RATE, 3);  // 16000 / 4 = 4000 samples per second
    struct Case {
        std::int32_t raw, expected;
    } cases[] = {{65537, 4000}, {-65537, -4000}, {3 * 65536, 12000}, {0, 0}};
    for (const Case& c : cases) {
        Shared(REGMAP_AXIS_VELOCITY + 1, c.raw);
        Shared(REGMAP_COUNTS_PER_REV + 1, 1000);
        std::int32_t velocity = 1;
        ASSERT_EQ(drev_read_velocity_rtn(REGCORE, 2, &velocity), 0) << c.raw;
        EXPECT_EQ(velocity, c.expected) << c.raw;
    }
}

TEST_F(RegisterCoreReads, VectorSpaceVelocityAndPosition) {
    Shared(REGMAP_LOOP_RATE, 3);
    // Bits 1 and 2 select axes 2 and 3. Their velocities of 3 and -4 units of 65536 become 12000
    // and -16000, and the vector length is 20000.
    Shared(REGMAP_VS_AXIS_BITMAP + 1, 0b0110);  // vector space 2: axes 2 and 3
    Shared(REGMAP_AXIS_VELOCITY + 1, 3 * 65536);
    Shared(REGMAP_AXIS_VELOCITY + 2, -4 * 65536);
    std::int32_t velocity = 0;
    ASSERT_EQ(drev_read_velocity_rtn(REGCORE, 0x12, &velocity), 0);
    EXPECT_EQ(velocity, 20000);  // 4000 × √(3² + 4²)

    // Vector space 1 has axes 1 and 2: fields of 4 bits in word A hold axis − 1.
    Shared(REGMAP_VS_AXIS_BITMAP, 0b0011);
    Shared(REGMAP_VS_AXIS_BITMAP + 1, 0);
    // The low nibbles of 0x4010, 0 and 1, match axes 1 and 2 for x and y, which give 111 and -222.
    // With only two axes in the bitmap, z is set to 0 although it started at 7.
    Shared(REGMAP_VS_AXIS_TABLE_A, 0x4010);
    Shared(REGMAP_AXIS_POSITION, 111);
    Shared(REGMAP_AXIS_POSITION + 1, -222);
    std::int32_t x = 0, y = 0, z = 7;
    ASSERT_EQ(drev_read_vs_pos_rtn(REGCORE, 0x11, &x, &y, &z), 0);
    EXPECT_EQ(x, 111);
    EXPECT_EQ(y, -222);
    EXPECT_EQ(z, 0);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(RegisterCoreReads, ALockHeldElsewhereGivesProcessTimeoutAndLeavesTheVariables) {
    // When the lock cannot be taken, all three reads return -70027; x + y + z staying 6 shows that
    // none of 1, 2 and 3 was overwritten.
    fake->failOpenMutex = true;
    std::int32_t value = 31, x = 1, y = 2, z = 3;
    EXPECT_EQ(drev_read_velocity_rtn(REGCORE, 0x12, &value), -70027);
    EXPECT_EQ(drev_read_pos_rtn(REGCORE, 1, &value), -70027);
    EXPECT_EQ(value, 31);
    EXPECT_EQ(drev_read_vs_pos_rtn(REGCORE, 0x11, &x, &y, &z), -70027);
    EXPECT_EQ(x + y + z, 6);
}

TEST_F(RegisterCoreReads, AFailedRegisterReadReleasesTheLockAndStoresNothing) {
    // The skewed register count makes the read fail. The position keeps 31, and the opened handle
    // is released, leaving only the board's own mutex.
    fake->board(REGCORE).registerCountSkew = 1;
    std::int32_t position = 31;
    EXPECT_EQ(drev_read_pos_rtn(REGCORE, 1, &position), -70034);
    EXPECT_EQ(position, 31);
    EXPECT_EQ(fake->liveMutexHandles(), 1);  // only the board's created mutex
}

}  // namespace
}  // namespace motion::testing
