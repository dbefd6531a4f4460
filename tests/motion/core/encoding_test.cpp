// Word encodings, status conversion, packet layout and the vector checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/transport.h"

namespace motion {
namespace {

// The cases show the rule. Zero stays 0. Values strictly between -70000 and 70000 become -70000
// minus the value (1 gives -70001, -5 gives -69995). Values at or beyond ±70000 pass unchanged.
TEST(StatusConversion, TurnsDriverStatusWordsIntoLibraryCodes) {
    struct Case {
        std::int32_t raw, converted;
    } cases[] = {
        {0, 0}, {1, -70001}, {3, -70003}, {5, -70005}, {65535, -135535}, {69999, -139999},
        {70000, 70000}, {-70012, -70012}, {-70000, -70000}, {-5, -69995},
    };
    for (const Case& c : cases) EXPECT_EQ(ConvertHardwareStatus(c.raw), c.converted) << c.raw;
}

TEST(WordEncoding, ThirtyTwoBitValuesTravelHighWordFirst) {
    EXPECT_EQ(U32ToWords(0x12345678), (std::array<std::uint16_t, 2>{0x1234, 0x5678}));
    EXPECT_EQ(WordsToU32(0xFFFF, 0xFFFE), 0xFFFFFFFEu);
    PacketData d;
    // static_cast<uint32_t>(-2) is 0xFFFFFFFE, split high word first. U16 keeps only the low 16
    // bits of 0x12345.
    d.U32(static_cast<std::uint32_t>(-2)).U16(0x12345);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.data()[0], 0xFFFF);
    EXPECT_EQ(d.data()[1], 0xFFFE);
    EXPECT_EQ(d.data()[2], 0x2345);  // low 16 bits
}

TEST(WordEncoding, DoublesInBothWordOrders) {
    // F64ToWords puts the IEEE 754 word holding sign and exponent first. The memory-order form
    // reverses the four words. Both round-trip exactly.
    EXPECT_EQ(F64ToWords(1.0), (std::array<std::uint16_t, 4>{0x3FF0, 0, 0, 0}));
    EXPECT_EQ(F64ToWords(-2.5), (std::array<std::uint16_t, 4>{0xC004, 0, 0, 0}));
    EXPECT_EQ(F64ToWordsMemoryOrder(1.0), (std::array<std::uint16_t, 4>{0, 0, 0, 0x3FF0}));
    const double v = 1234.5678e-3;
    EXPECT_EQ(WordsToF64(F64ToWords(v).data()), v);
    EXPECT_EQ(MemoryOrderWordsToF64(F64ToWordsMemoryOrder(v).data()), v);
}

// The integer word is floor(value) in two's complement, and the fraction is the remainder times
// 65536, truncated. For example, -0.25 gives floor -1 (0xFFFF) and 0.75 × 65536 = 0xC000.
// Out-of-range values saturate to 0x7FFF.FFFF or 0x8000.0000, and NaN gives 0.
TEST(WordEncoding, FixedPointSixteenSixteen) {
    struct Case {
        double value;
        std::uint16_t integer, fraction;
    } cases[] = {
        {2.0, 2, 0},
        {1.5, 1, 0x8000},
        {-1.5, 0xFFFE, 0x8000},      // floor(-1.5) = -2, fraction 0.5
        {-0.25, 0xFFFF, 0xC000},
        {0.1, 0, 6553},              // 0.1 × 65536 = 6553.6, truncated
        {-3.0, 0xFFFD, 0},
        {32767.99, 0x7FFF, 64880},
        {40000.0, 0x7FFF, 0xFFFF},   // saturated
        {-40000.0, 0x8000, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {std::numeric_limits<double>::infinity(), 0x7FFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        const auto w = F64ToFixed16(c.value);
        EXPECT_EQ(w[0], c.integer) << c.value;
        EXPECT_EQ(w[1], c.fraction) << c.value;
    }
}

// Word 0 holds the count in the high byte and the resource in the low byte. Word 1 holds the
// command (326 is 0x0146). The last word holds the vector in the high byte and 0x0A in the low
// byte. A bare packet has count 3.
TEST(CommandPacketLayout, HeaderCommandDataTerminator) {
    const CommandPacket bare = CommandPacket::Build(0x02, 326, 3, 0xFF, nullptr);
    ASSERT_EQ(bare.count, 3);
    EXPECT_EQ(bare.words[0], 0x0302);
    EXPECT_EQ(bare.words[1], 326);
    EXPECT_EQ(bare.words[2], 0xFF0A);

    const std::uint16_t data[] = {0xAAAA, 0xBBBB};
    const CommandPacket p = CommandPacket::Build(0x11, 0x1234, 5, 7, data);
    ASSERT_EQ(p.count, 5);
    EXPECT_EQ(p.words[0], 0x0511);
    EXPECT_EQ(p.words[2], 0xAAAA);
    EXPECT_EQ(p.words[3], 0xBBBB);
    EXPECT_EQ(p.words[4], 0x070A);
}

// Thirty-three data words plus header, command and terminator make 36 words. A 34th word is
// dropped, but the overflow flag is set.
TEST(CommandPacketLayout, PacketDataBeyondThirtyThreeWordsIsMarked) {
    PacketData d;
    for (int i = 0; i < 33; ++i) d.U16(i);
    EXPECT_FALSE(d.overflow());
    d.U16(99);
    EXPECT_TRUE(d.overflow());
    EXPECT_EQ(d.size(), 33u);
}

// For type 28, 1 to 120 pass while 0, 121 and 0x80 are refused. 0x81, 0xF8, 0xFF and 0x101 pass.
// Types 25 and 32 refuse the small vectors tried but accept 0xFF.
TEST(VectorChecks, InputVectors) {
    struct Case {
        std::uint32_t type;
        std::int32_t vector;
        std::int32_t expected;
    } cases[] = {
        {28, 0, -70154},   {28, 1, 0},        {28, 120, 0},       {28, 121, -70154},
        {28, 0x81, 0},     {28, 0x80, -70154}, {28, 0xF8, 0},      {28, 0xFF, 0},
        {28, 0x101, 0},    {25, 5, -70154},   {25, 0xFF, 0},      {32, 1, -70154},
        {32, 0xFF, 0},     {34, 60, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckInputVector(c.type, c.vector), c.expected) << c.type << " " << c.vector;
}

// Return vectors for type 28 accept 0 to 120, 0x80, 0xFF and 0x1FF, and refuse 121 and 0xFA. Types
// 25 and 32 accept 0 and 0xFF but refuse 1 and 120.
TEST(VectorChecks, ReturnVectors) {
    struct Case {
        std::uint32_t type;
        std::int32_t vector;
        std::int32_t expected;
    } cases[] = {
        {28, 0, 0},   {28, 120, 0},       {28, 121, -70154}, {28, 0x80, 0},   {28, 0xFA, -70154},
        {28, 0xFF, 0}, {28, 0x1FF, 0},    {25, 0, 0},        {25, 0xFF, 0},   {25, 1, -70154},
        {32, 120, -70154}, {32, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckReturnVector(c.type, c.vector), c.expected) << c.type << " " << c.vector;
}

}  // namespace
}  // namespace motion
