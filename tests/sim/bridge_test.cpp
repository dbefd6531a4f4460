/*
 * Tests the bridge registers in window 0: the mapping that the host's set-up writes, the switch
 * that turns window 1 into configuration words, and the byte sequences at two EEPROM addresses
 * that change write protection. The Bridge fixture builds a board with logging on and both windows
 * at fixed bus addresses, then runs set_up_bridge. Its rd and wr helpers make 32-bit accesses on
 * window 0. config_access and eeprom save each register they touch, switch the bridge, run the
 * test's accesses and then restore the registers in reverse order. A test can change at0 and at1
 * before calling these helpers, because the helpers compute their values from them.
 */
#include "host.h"

using namespace simtest;
using sim::BridgeMode;
namespace br = sim::bridge;

namespace {

constexpr std::uint32_t kW0 = 0xFEBFF000, kW1 = 0xFE000000;

class Bridge : public BoardTest {
protected:
    // Builds a new board, so protection, logs and other state from an earlier call are gone. The
    // caller's params are kept, but serial, log, mem0 and mem1 always overwrite any the caller
    // gave.
    void build(const std::string& model, plat::hw::Params p = {}) {
        p["serial"] = "0x00C0FFEE";
        p["log"] = "1";
        p["mem0"] = std::to_string(kW0);
        p["mem1"] = std::to_string(kW1);
        board = make(model, p);
        w0 = board->window(0);
        w1 = board->window(1);
        sim::set_up_bridge(*board);
    }
    void SetUp() override {
        BoardTest::SetUp();
        build("pci-h594");
    }
    // Every bridge register these tests touch lives in window 0 and is accessed 32 bits wide.
    std::uint32_t rd(std::uint32_t o) { return w0->read(o, 4); }
    void wr(std::uint32_t o, std::uint32_t v) { w0->write(o, 4, v); }

    // Switches window 1 to the configuration words, runs fn, restores: what the driver
    // does for a configuration access.
    template <class F>
    void config_access(F fn) {
        // Order matters: the board window is zeroed, window 1 is pointed at configuration space,
        // and only then does bit 0 of the control register complete the switch. The restore runs
        // backwards, so the board window returns last and window 1 serves the command port again.
        std::uint32_t c0 = rd(br::kBoardWindow);
        wr(br::kBoardWindow, 0);
        std::uint32_t c4 = rd(br::kSecondWindow);
        // Keeps the upper bits of window 1's address and puts kConfigSpace in place of the low
        // seven bits. For example, at1 of 0xFE000000 gives 0xFE000000 | kConfigSpace.
        wr(br::kSecondWindow, (at1 & ~0x7Fu) | br::kConfigSpace);
        std::uint32_t f4 = rd(br::kControl);
        wr(br::kControl, f4 | 1);
        fn();
        wr(br::kControl, f4 & ~1u);
        wr(br::kSecondWindow, c4);
        wr(br::kBoardWindow, c0);
    }

    // The EEPROM command: switch, the bytes at alternating addresses, restore.
    void eeprom(const std::vector<std::pair<int, std::uint8_t>>& bytes) {
        // regs and values are used in pairs, and each register is saved before it is written. The
        // second window gets window 0's address plus kEepromWindowOffset, and the address register
        // gets at1 + 1, so both follow at0 and at1 rather than kW0 and kW1.
        const std::uint32_t regs[] = {br::kBoardWindow, br::kControl, br::kSecondWindow, br::kEepromMode,
                                      br::kEepromAddress};
        const std::uint32_t values[] = {0, br::kControlEeprom, at0 + br::kEepromWindowOffset, br::kEepromModeValue,
                                        at1 + 1};
        std::uint32_t saved[5];
        for (int i = 0; i < 5; ++i) {
            saved[i] = rd(regs[i]);
            wr(regs[i], values[i]);
        }
        // If any of the five writes is wrong, the bytes below would not reach the EEPROM logic, as
        // the test of bytes written without the switch shows.
        EXPECT_EQ(board->bridge_mode(), BridgeMode::Eeprom);
        // A pair whose first value is 0 writes through window 0 at kEepromByte0. Any other value
        // writes through window 1 at kEepromByte1. The board matches the pairs in the order given.
        for (auto [where, b] : bytes) {
            if (where == 0) w0->write(br::kEepromByte0, 1, b);
            else w1->write(br::kEepromByte1, 1, b);
        }
        // Restores backwards, so the board window, saved first, is written last.
        for (int i = 4; i >= 0; --i) wr(regs[i], saved[i]);
    }

    // Where the kernel layer placed the windows.
    std::uint32_t at0 = kW0, at1 = kW1;
    // Replaced on each build(); w0 and w1 are refreshed from it at the same time.
    std::unique_ptr<sim::Board> board;
    plat::hw::Window* w0 = nullptr;
    plat::hw::Window* w1 = nullptr;
};

// Sequences of (window, byte) pairs that eeprom() writes in order. kUnprotect is two groups of
// three.
const std::vector<std::pair<int, std::uint8_t>> kProtect{{0, 0xAA}, {1, 0x55}, {0, 0xA0}};
const std::vector<std::pair<int, std::uint8_t>> kUnprotect{{0, 0xAA}, {1, 0x55}, {0, 0x80},
                                                           {0, 0xAA}, {1, 0x55}, {0, 0x20}};

// The second board is built without the fixture's params apart from mem1 and without
// set_up_bridge. Its bridge registers read 0, its mode is Unmapped and window 1 reads all ones at
// offset 8. The fixture's board shows the set-up values: the board window holds kW1 with the
// enable bit, and window 1 reads 0x21 at offset 8.
TEST_F(Bridge, ComesUpUnmappedAndTheHostsSetUpMapsTheBoardWindow) {
    auto fresh = make("pci-h594", {{"mem1", std::to_string(kW1)}});
    for (std::uint32_t offset : {br::kSetup08, br::kSetup10, br::kBoardWindow, br::kSecondWindow})
        EXPECT_EQ(fresh->window(0)->read(offset, 4), 0u) << offset;
    EXPECT_EQ(fresh->bridge_mode(), BridgeMode::Unmapped);
    EXPECT_EQ(fresh->window(1)->read(8, 2), 0xFFFFu);

    EXPECT_EQ(rd(br::kSetup08), br::kSetup08Value);
    EXPECT_EQ(rd(br::kSetup10), br::kSetup10Value);
    EXPECT_EQ(rd(br::kBoardWindow), kW1 | br::kWindowEnable);
    EXPECT_EQ(board->bridge_mode(), BridgeMode::Normal);
    EXPECT_EQ(w1->read(8, 2), 0x21u);
}

// Also reads window 1 between zeroing and restoring the board window and expects all ones: with
// the board window off and configuration not yet selected, nothing answers. The word written at
// offset 0 during the switch must not form a packet, so the packet log stays empty.
TEST_F(Bridge, ConfigurationAccessSwitchesWindowOneAndRestoresIt) {
    board->set_config_word(0x100, 0x01020304);
    std::uint32_t serial = 0, word = 0;
    std::uint16_t mid_switch = 0;
    std::uint32_t c0 = rd(br::kBoardWindow);
    wr(br::kBoardWindow, 0);
    mid_switch = static_cast<std::uint16_t>(w1->read(8, 2));  // board window off, not yet config
    wr(br::kBoardWindow, c0);
    config_access([&] {
        EXPECT_EQ(board->bridge_mode(), BridgeMode::Config);
        serial = w1->read(br::kSerialNumberOffset, 4);
        word = w1->read(0x100, 4);
        w1->write(0, 2, 0x0300);  // no command port while switched
    });
    EXPECT_EQ(mid_switch, 0xFFFF);
    EXPECT_EQ(serial, 0x00C0FFEEu);
    EXPECT_EQ(word, 0x01020304u);
    EXPECT_EQ(board->bridge_mode(), BridgeMode::Normal);
    EXPECT_EQ(rd(br::kControl) & 1, 0u);
    EXPECT_EQ(w1->read(8, 2), 0x21u);
    EXPECT_TRUE(board->packet_log().empty());
}

// The fixture's board starts protected, so the first configuration write is dropped. The same
// write lands once the unprotect sequence has run.
TEST_F(Bridge, ConfigurationWritesLandOnlyWhileTheEepromIsUnprotected) {
    config_access([&] { w1->write(0x20, 4, 0xAAAA5555); });
    EXPECT_EQ(board->config_word(0x20), 0u);
    eeprom(kUnprotect);
    EXPECT_FALSE(board->eeprom_protected());
    config_access([&] { w1->write(0x20, 4, 0xAAAA5555); });
    EXPECT_EQ(board->config_word(0x20), 0xAAAA5555u);
}

// records is how many entries eeprom_log holds after the case runs.
struct EepromCase {
    const char* name;
    std::vector<std::pair<int, std::uint8_t>> bytes;
    bool protected_after;  // starting unprotected
    std::size_t records;
};

// The wrong-address case writes every byte through window 0. A broken sequence followed by a
// complete one still counts. An unprotect sequence cut short leaves no record.
TEST_F(Bridge, EepromSequencesSwitchProtection) {
    const EepromCase cases[] = {
        {"protect", kProtect, true, 1},
        {"unprotect", kUnprotect, false, 1},
        {"wrong address", {{0, 0xAA}, {0, 0x55}, {0, 0xA0}}, false, 0},
        {"interrupted then whole", {{0, 0xAA}, {1, 0x54}, {0, 0xAA}, {1, 0x55}, {0, 0xA0}}, true, 1},
        {"unprotect cut short", {{0, 0xAA}, {1, 0x55}, {0, 0x80}, {0, 0xAA}}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilding for each case resets protection and clears the EEPROM log, so neither
        // protection nor counts carry from one case to the next.
        build("pci-h594", {{"eeprom_protected", "0"}});
        eeprom(c.bytes);
        EXPECT_EQ(board->eeprom_protected(), c.protected_after);
        EXPECT_EQ(board->eeprom_log().size(), c.records);
    }
}

// The unprotect bytes written without the eeprom() switch leave the board protected and log
// nothing.
TEST_F(Bridge, EepromBytesOutsideTheEepromSwitchDoNothing) {
    w0->write(br::kEepromByte0, 1, 0xAA);
    w1->write(br::kEepromByte1, 1, 0x55);
    w0->write(br::kEepromByte0, 1, 0x80);
    w0->write(br::kEepromByte0, 1, 0xAA);
    w1->write(br::kEepromByte1, 1, 0x55);
    w0->write(br::kEepromByte0, 1, 0x20);
    EXPECT_TRUE(board->eeprom_protected());
    EXPECT_TRUE(board->eeprom_log().empty());
}

// Moves at0 and at1 and rewrites the board window as a driver would. Since config_access and
// eeprom derive their values from at0 and at1, both still work at the new addresses.
TEST_F(Bridge, SwitchWorksWhereverTheKernelPlacedTheWindows) {
    at0 = 0xFD000000;
    at1 = 0xFC000000;
    wr(br::kBoardWindow, at1 | br::kWindowEnable);  // the driver's set-up
    EXPECT_EQ(board->bridge_mode(), BridgeMode::Normal);
    std::uint32_t serial = 0;
    config_access([&] { serial = w1->read(br::kSerialNumberOffset, 4); });
    EXPECT_EQ(serial, 0x00C0FFEEu);
    eeprom(kUnprotect);
    EXPECT_FALSE(board->eeprom_protected());
}

// On this model the sequence is logged but not applied (applied is false) until kEepromUnlockWord
// is written to kUnlockRegister in window 1.
TEST_F(Bridge, RegisterCoreBoardTakesASequenceOnlyAfterItsUnlockWord) {
    build("pci-h520");
    eeprom(kUnprotect);
    EXPECT_TRUE(board->eeprom_protected());
    ASSERT_EQ(board->eeprom_log().size(), 1u);
    EXPECT_FALSE(board->eeprom_log()[0].applied);
    w1->write(sim::kUnlockRegister, 2, sim::kEepromUnlockWord);
    eeprom(kUnprotect);
    EXPECT_FALSE(board->eeprom_protected());
    // The unlock word is used up by one sequence.
    eeprom(kProtect);
    // The protect sequence after the used unlock is not applied, so the board stays unprotected.
    EXPECT_FALSE(board->eeprom_protected());
}

}  // namespace
