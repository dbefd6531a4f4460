// Boards for the buffer and program tests over the recording fake, with the object board
// keeping points and descriptions on board 1, manual time, and tables of export calls
// with the status and the packets each must give.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/clock.h"
#include "object_board.h"
#include "support/motion_fixture.h"

namespace motion::testing {

enum : std::int32_t {
    H594 = 1,    // type 27: 4 axes, 2 vector spaces, 2 encoders, 8 ports, 10 objects
    CORE34 = 2,  // type 34, register core: as H594
    WIDE = 3,    // type 27 with 10 axes and 6 vector spaces
    H584 = 5,    // type 25: host vectors only
    ABSENT = 9,
};

inline constexpr std::uint32_t OBJECTS = 10;
inline constexpr std::uint32_t REGISTRY_LAST = 31;

class BuffersTest : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        plat::Clock::use_manual_time(1'000'000);
        Add(H594, 27, 4, 2);
        Add(CORE34, 34, 4, 2);
        Add(WIDE, 27, 10, 6);
        Add(H584, 25, 4, 2);
        board = std::make_shared<ObjectBoard>(fake, H594);
        InstallLegacyHWSystem(board);
        Load();
    }

    void TearDown() override {
        MotionTest::TearDown();
        plat::Clock::use_real_time();
    }

    void Add(std::uint8_t number, std::uint32_t type, std::uint32_t axes, std::uint32_t spaces) {
        FakeLegacyHW::Board& b = fake->AddServedBoard(number, type, axes, spaces);
        b.perifs[HWPERIF_NUM_ENCODERS] = 2;
        b.perifs[HWPERIF_NUM_IO_PORTS] = 8;
        b.perifs[HWPERIF_NUM_OBJECTS] = OBJECTS;
        b.perifs[HWPERIF_NUM_REGISTRY_ENTRIES] = REGISTRY_LAST;
    }

    // One export call: the status it must return and the transfers it must make.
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

public:
    // A packet: header (words << 8 | resource), command, data, terminator (vector << 8 | 0x0A).
    static std::vector<std::uint16_t> Words(std::uint8_t resource, std::uint16_t command,
                                            std::vector<std::uint16_t> data, std::uint8_t vector = 0xFF) {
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
    static std::string Exchanged(std::uint8_t board, std::uint8_t resource, std::uint16_t command,
                                 std::vector<std::uint16_t> data = {}, const char* op = "SendRead") {
        const auto w = Words(resource, command, std::move(data));
        return std::string(op) + "(" + std::to_string(board) + ", " + FormatWords(w.data(), w.size()) + ", " +
               std::to_string(w.size()) + ", 36, null)";
    }
    static std::string ErrorStackRead(std::uint8_t board) { return Exchanged(board, 0, 2); }

protected:
    std::shared_ptr<ObjectBoard> board;
};

}  // namespace motion::testing
