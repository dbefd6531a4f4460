// Boards of several families over the recording fake, and tables of export calls with the
// status and the packets each must give.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/motion_fixture.h"

namespace motion::testing {

// Board numbers of the fixture.
enum : std::int32_t {
    H594 = 1,      // type 27: 8 ports, 4 ADC channels
    CORE34 = 2,    // type 34, register core: 8 ports, 6 ADC channels
    CORE35 = 3,    // type 35, register core: 4 ports, 4 ADC channels
    PCI_H594 = 4,  // type 28: 4 ADC channels
    H584 = 5,      // type 25: host vectors only
    ABSENT = 9,
};

// Map entry e of the register-core boards lives at 0x100 + 2e.
inline std::uint16_t MapAddress(std::uint32_t entry) { return static_cast<std::uint16_t>(0x100 + 2 * entry); }

// Every board: 4 axes, 2 vector spaces, 2 encoders, 4 DACs.
class IoTest : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        Add(H594, 27, 8, 4);
        Add(CORE34, 34, 8, 6);
        Add(CORE35, 35, 4, 4);
        Add(PCI_H594, 28, 8, 4);
        Add(H584, 25, 8, 4);
        Load();
    }

    FakeLegacyHW::Board& Add(std::uint8_t number, std::uint32_t type, std::uint32_t ports, std::uint32_t adcs) {
        FakeLegacyHW::Board& b = fake->AddServedBoard(number, type, 4, 2);
        b.perifs[HWPERIF_NUM_ENCODERS] = 2;
        b.perifs[HWPERIF_NUM_DACS] = 4;
        b.perifs[HWPERIF_NUM_ADCS] = adcs;
        b.perifs[HWPERIF_NUM_IO_PORTS] = ports;
        return b;
    }

    // One export call: the status it must return and the transfers it must make (none
    // when the list is empty).
    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
        std::int32_t status;
        std::vector<std::string> packets;
    };

    void Run(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            fake->ClearLog();
            EXPECT_EQ(c.call(), c.status) << c.what;
            EXPECT_EQ(fake->packets(), c.packets) << c.what;
        }
    }

    // The transfers of one packet: header (words << 8 | resource), command, data,
    // terminator (vector << 8 | 0x0A).
    static std::vector<std::uint16_t> Words(std::uint8_t resource, std::uint16_t command,
                                            std::vector<std::uint16_t> data, std::uint8_t vector) {
        std::vector<std::uint16_t> w{static_cast<std::uint16_t>((data.size() + 3) << 8 | resource), command};
        w.insert(w.end(), data.begin(), data.end());
        w.push_back(static_cast<std::uint16_t>(vector << 8 | 0x0A));
        return w;
    }
    static std::string Sent(std::uint8_t board, std::uint8_t resource, std::uint16_t command,
                            std::vector<std::uint16_t> data = {}, std::uint8_t vector = 0xFF) {
        const auto w = Words(resource, command, std::move(data), vector);
        return "SendPacket(" + std::to_string(board) + ", " + FormatWords(w.data(), w.size()) + ", " +
               std::to_string(w.size()) + ")";
    }
    static std::string Exchanged(const char* op, std::uint8_t board, std::uint8_t resource, std::uint16_t command,
                                 std::vector<std::uint16_t> data = {}) {
        const auto w = Words(resource, command, std::move(data), 0xFF);
        return std::string(op) + "(" + std::to_string(board) + ", " + FormatWords(w.data(), w.size()) + ", " +
               std::to_string(w.size()) + ", 36, null)";
    }
    static std::string Read(std::uint8_t board, std::uint8_t resource, std::uint16_t command) {
        return Exchanged("SendRead", board, resource, command);
    }
    static std::string ErrorStackRead(std::uint8_t board) { return Read(board, 0, 2); }

    // The log without the board-type and peripheral-count queries.
    std::vector<std::string> Accesses() const {
        std::vector<std::string> lines;
        for (const std::string& l : fake->log())
            if (l.rfind("GetHW", 0) != 0) lines.push_back(l);
        return lines;
    }
};

}  // namespace motion::testing
