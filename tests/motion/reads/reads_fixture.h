// Boards for the read tests: a PCI-H594 (type 28), a PXI-H584 (type 25) and a
// register-core PCI-H52x (type 34), each with four axes, two vector spaces, four
// encoders, two DACs and two stepper outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/motion_fixture.h"

namespace motion::testing {

inline constexpr std::uint8_t H594 = 1;
inline constexpr std::uint8_t H584 = 2;
inline constexpr std::uint8_t REGCORE = 3;
inline constexpr std::uint8_t NO_BOARD = 9;

class ReadsTest : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        for (auto [number, type] : {std::pair{H594, 28u}, std::pair{H584, 25u}, std::pair{REGCORE, 34u}}) {
            FakeLegacyHW::Board& b = fake->AddServedBoard(number, type, 4, 2);
            b.perifs[HWPERIF_NUM_ENCODERS] = 4;
            b.perifs[HWPERIF_NUM_DACS] = 2;
            b.perifs[HWPERIF_NUM_STEPPER_OUTPUTS] = 2;
        }
        Load();
    }

    // The log line of a plain transfer and of a send-and-read of the given packet words.
    static std::string Sent(std::vector<std::uint16_t> words, std::uint8_t board = H594) {
        return "SendPacket(" + std::to_string(board) + ", " + FormatWords(words.data(), words.size()) + ", " +
               std::to_string(words.size()) + ")";
    }
    static std::string Asked(std::vector<std::uint16_t> words, std::uint8_t board = H594) {
        return "SendRead(" + std::to_string(board) + ", " + FormatWords(words.data(), words.size()) + ", " +
               std::to_string(words.size()) + ", 36, null)";
    }
    std::vector<std::string> Packets() const { return fake->packets(); }
    void ClearLog() { fake->ClearLog(); }
};

}  // namespace motion::testing
