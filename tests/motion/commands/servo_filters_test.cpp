// The notch and low-pass filters of the register-core boards: the board attributes read
// for the design, the coefficients sent in 16.16 fixed point, and the designs refused.
#include "commands_fixture.h"

namespace motion::testing {
namespace {

// Attribute reads (command 413) on board 3: the rate attribute 7056 always goes to
// resource 1, the others to the axis.
std::string Get(std::uint8_t resource, const char* attribute) {
    return std::string("SendRead(3, [04") + (resource == 1 ? "01" : "02") + " 019D " + attribute +
           " FF0A], 4, 36, null)";
}
std::string Load514(const char* words) { return std::string("SendPacket(3, [0602 0202 ") + words + "], 6)"; }

const std::string RATE_DIVIDER = Get(1, "1B90");  // 7056
const std::string RATE_PERIODS = Get(2, "1B99");  // 7065
const std::string NOTCH_FREQUENCY = Get(2, "1B93");  // 7059
const std::string NOTCH_BANDWIDTH = Get(2, "1B94");  // 7060
const std::string NOTCH_LOADED = Get(2, "1B9A");  // 7066
const std::string LOW_PASS_LOADED = Get(2, "1B9B");  // 7067
const std::string LOW_PASS_CUTOFF = Get(2, "1B9C");  // 7068

// The coefficients of a notch at 666 Hz, bandwidth 100, for a rate of 2000 Hz.
const std::vector<std::string> NOTCH_666 = {
    Load514("1B95 0000 F05A FF0A"),  // q
    Load514("1B96 0000 FF12 FF0A"),  // p0
    Load514("1B97 0000 EF7B FF0A"),  // p1
    Load514("1B98 0000 E0B5 FF0A"),  // p2
};

class ServoFilters : public CommandsTest {
protected:
    // Answers to the attribute reads, in the order they are asked.
    void Attributes(const std::vector<std::uint32_t>& values) {
        for (std::uint32_t v : values)
            fake->QueueReply(3, 413, {static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v)});
    }
    static std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    // (x + 1) · y = 8 periods of 62.5 µs: 2000 Hz. The low byte of 7056 is not part of x.
    static constexpr std::uint32_t DIVIDER_X1 = 0x01FF;
    static constexpr std::uint32_t PERIODS_4 = 4;
};

TEST_F(ServoFilters, NotchFrequencyUpToAThirdOfTheRateIsDesignedAndSentBeforeTheParameter) {
    Attributes({DIVIDER_X1, PERIODS_4, 100});
    ASSERT_EQ(drev_load_advanced_control_parameter(3, 2, 8, 666, 0xFF), 0);
    EXPECT_EQ(Sent(), Join({{RATE_DIVIDER, RATE_PERIODS, NOTCH_BANDWIDTH}, NOTCH_666,
                            {Load514("0008 0000 029A FF0A")}}));

    Attributes({DIVIDER_X1, PERIODS_4, 100});
    ClearLogs();
    EXPECT_EQ(drev_load_advanced_control_parameter(3, 2, 8, 667, 0xFF), -70078);
    EXPECT_EQ(Sent(), (std::vector<std::string>{RATE_DIVIDER, RATE_PERIODS, NOTCH_BANDWIDTH}));
}

TEST_F(ServoFilters, NotchBandwidthTakesTheStoredFrequencyAndNegativeCoefficientsEncodeBelowZero) {
    // 500 Hz at 2000 Hz with bandwidth 250: q 0.8, p0 and p1 a hair below 0, p2 0.6.
    Attributes({DIVIDER_X1, PERIODS_4, 500});
    ASSERT_EQ(drev_load_advanced_control_parameter(3, 2, 9, 250, 7), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          RATE_DIVIDER, RATE_PERIODS, NOTCH_FREQUENCY,
                          "SendPacket(3, [0602 0202 1B95 0000 CCCC 070A], 6)",
                          "SendPacket(3, [0602 0202 1B96 FFFF FFFF 070A], 6)",
                          "SendPacket(3, [0602 0202 1B97 FFFF FFFF 070A], 6)",
                          "SendPacket(3, [0602 0202 1B98 0000 9999 070A], 6)",
                          "SendPacket(3, [0602 0202 0009 0000 00FA 070A], 6)",
                      }));
}

TEST_F(ServoFilters, LowPassCutoffSendsMinusThePoleAndOneMinusThePole) {
    Attributes({DIVIDER_X1, PERIODS_4});
    ASSERT_EQ(drev_load_advanced_control_parameter(3, 2, 11, 100, 0xFF), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{RATE_DIVIDER, RATE_PERIODS, Load514("1B91 FFFF 4489 FF0A"),
                                                Load514("1B92 0000 4489 FF0A"), Load514("000B 0000 0064 FF0A")}));
}

TEST_F(ServoFilters, EnablingAFilterTheBoardHasNoCoefficientsForLoadsItsStoredFrequencyFirstAndSwitchingOffLoadsNothing) {
    // Notch: five notch-frequency packets with 0xFF, then the enable with the caller's vector.
    Attributes({0, 666, DIVIDER_X1, PERIODS_4, 100});
    ASSERT_EQ(drev_load_advanced_control_parameter(3, 2, 10, 1, 5), 0);
    EXPECT_EQ(Sent(), Join({{NOTCH_LOADED, NOTCH_FREQUENCY, RATE_DIVIDER, RATE_PERIODS, NOTCH_BANDWIDTH}, NOTCH_666,
                            {Load514("0008 0000 029A FF0A"), Load514("000A 0000 0001 050A")}}));

    // Switching a filter off loads nothing first, whatever the board holds.
    for (std::int32_t type : {10, 12}) {
        ClearLogs();
        ASSERT_EQ(drev_load_advanced_control_parameter(3, 2, type, 0, 0xFF), 0) << type;
        EXPECT_EQ(Sent(), (std::vector<std::string>{Load514(type == 10 ? "000A 0000 0000 FF0A" : "000C 0000 0000 FF0A")}))
            << type;
    }

    Attributes({0, 100, DIVIDER_X1, PERIODS_4});
    ClearLogs();
    ASSERT_EQ(drev_load_advanced_control_parameter(3, 2, 12, 1, 0xFF), 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{LOW_PASS_LOADED, LOW_PASS_CUTOFF, RATE_DIVIDER, RATE_PERIODS,
                                                Load514("1B91 FFFF 4489 FF0A"), Load514("1B92 0000 4489 FF0A"),
                                                Load514("000B 0000 0064 FF0A"), Load514("000C 0000 0001 FF0A")}));

    // A stored frequency of 0 cannot be loaded: the enable is not sent.
    Attributes({0, 0});
    ClearLogs();
    EXPECT_EQ(drev_load_advanced_control_parameter(3, 2, 10, 1, 0xFF), -70078);
    EXPECT_EQ(Sent(), (std::vector<std::string>{NOTCH_LOADED, NOTCH_FREQUENCY}));
}

TEST_F(ServoFilters, DesignsThatCannotBeBuiltAreRefusedBeforeAnyCoefficientIsSent) {
    struct Case {
        const char* what;
        std::int32_t type;
        std::uint32_t value;
        std::vector<std::uint32_t> attributes;
        std::vector<std::string> reads;
    } cases[] = {
        {"stored bandwidth 0", 8, 100, {DIVIDER_X1, PERIODS_4, 0}, {RATE_DIVIDER, RATE_PERIODS, NOTCH_BANDWIDTH}},
        {"stored frequency 0 (no finite design)", 9, 100, {DIVIDER_X1, PERIODS_4, 0},
         {RATE_DIVIDER, RATE_PERIODS, NOTCH_FREQUENCY}},
        {"rate periods 0: no finite rate (notch)", 8, 1, {DIVIDER_X1, 0, 100},
         {RATE_DIVIDER, RATE_PERIODS, NOTCH_BANDWIDTH}},
        {"rate periods 0: no finite rate (low-pass)", 11, 100, {DIVIDER_X1, 0}, {RATE_DIVIDER, RATE_PERIODS}},
    };
    for (const Case& c : cases) {
        Attributes(c.attributes);
        ClearLogs();
        EXPECT_EQ(drev_load_advanced_control_parameter(3, 2, c.type, static_cast<std::int32_t>(c.value), 0xFF), -70078)
            << c.what;
        EXPECT_EQ(Sent(), c.reads) << c.what;
    }
}

TEST_F(ServoFilters, AFailedReadOrCoefficientStopsTheLoadWithItsError) {
    fake->QueueStatus(3, 413, 3);  // no reply: returned as it is, without a stack read
    EXPECT_EQ(drev_load_advanced_control_parameter(3, 2, 8, 666, 0xFF), -70003);
    EXPECT_EQ(Sent(), std::vector<std::string>{RATE_DIVIDER});

    Attributes({DIVIDER_X1, PERIODS_4, 100});
    fake->board(3).statuses["SendPacket"] = 7;
    ClearLogs();
    EXPECT_EQ(drev_load_advanced_control_parameter(3, 2, 8, 666, 0xFF), -70007);
    EXPECT_EQ(Sent(), (std::vector<std::string>{RATE_DIVIDER, RATE_PERIODS, NOTCH_BANDWIDTH, NOTCH_666[0]}));
}

}  // namespace
}  // namespace motion::testing
