// The bridge chip: the serial number at start, configuration words, and the EEPROM's
// software data protection behind the guard field and, on register-core boards, the
// unlock word.
#include "control.h"
#include "hooked_board.h"

namespace drvtest {
namespace {

using namespace quomotion;
namespace io = plat::kernel::io;
namespace pnp = plat::kernel::pnp;

// The driver's Parameters key. GuardAndUnlockWordAreSettings writes EepromGuard and
// EepromUnlockWord here.
constexpr const char* kParameters = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\QuoMotion\\Parameters";

// Each test calls StartBoard first. Eeprom and Writes both use the board pointer and open handle
// it sets.
class Bridge : public DriverTest {
protected:
    void StartBoard(const std::string& model, const std::string& description, plat::hw::Params params = {}) {
        auto b = Board(1, model, description);
        // Set before the caller's params are copied in, so a test can still override power_up.
        b.params["power_up"] = "0";
        for (auto& [k, v] : params) b.params[k] = v;
        Start({b});
        ASSERT_TRUE(pnp::started(1));
        // The dynamic_cast in Sim() gives null when board 1's model is a hooked wrapper, so the
        // simulated board is then taken from the last HookedBoard.
        board = Sim() ? Sim() : &HookedBoard::Last()->sim();
        file = Open();
        // Clearing here keeps start-up accesses out of every access log a test reads.
        board->clear_logs();
    }
    void TearDown() override {
        // The handle is closed before the base TearDown, which expects the kernel's file count to
        // be zero.
        if (file) io::close(file);
        DriverTest::TearDown();
    }
    // `header`: five counted words (the older family counts in the top four bits).
    ControlAnswer Eeprom(std::uint32_t command, std::uint32_t guard = MOTION_EEPROM_GUARD_DEFAULT,
                         std::uint16_t header = 0x0500) {
        // The key is 0 and the payload has five words. For example, command 1 with guard G sends
        // {0x0500, 1, 0, G & 0xFFFF, G >> 16}.
        return Control(file, IOCTL_MOTION_LOCK_EEPROM, 0,
                       {header, static_cast<std::uint16_t>(command), static_cast<std::uint16_t>(command >> 16),
                        static_cast<std::uint16_t>(guard), static_cast<std::uint16_t>(guard >> 16)});
    }
    // The writes of one window, as (offset, width, value).
    std::vector<std::tuple<std::uint32_t, unsigned, std::uint32_t>> Writes(std::uint8_t window) {
        std::vector<std::tuple<std::uint32_t, unsigned, std::uint32_t>> w;
        // Keeps the access log's order, so index 0 is the first write to that window.
        for (const auto& r : board->access_log())
            if (r.write && r.window == window) w.emplace_back(r.offset, r.width, r.value);
        return w;
    }

    sim::Board* board = nullptr;
    io::File file = 0;
};

// The serial comes from the board's "serial" param and is published as Serial#1 under PlugInClass.
TEST_F(Bridge, SerialNumberIsPublishedAtStartWithTheBridgeRestored) {
    StartBoard("pci-h520", "PCI-H520", {{"serial", "987654"}});
    EXPECT_EQ(Dword("Serial#1"), 987654u);
    EXPECT_EQ(board->bridge_mode(), sim::BridgeMode::Normal);
}

TEST_F(Bridge, StartWritesTheFourSetUpWordsFirstAndInOrder) {
    // The board's bridge comes up clear: only the driver's writes map its board window.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // window 0: (offset, value)
    // The hook sees every access, including those made during start, so clear_logs in StartBoard
    // does not hide them.
    HookedBoard::Register("pci-h594", [&writes](const WindowAccess& a) {
        if (a.write && a.window == 0) writes.emplace_back(a.offset, a.value);
    });
    StartBoard("hooked-pci-h594", "PCI-H594");
    // Clearing the hook stops it from writing into the local vector when the machine is stopped
    // after the test returns.
    HookedBoard::Last()->set_hook({});
    const std::uint32_t window1 = static_cast<std::uint32_t>(Ext()->windowPhysical[1].QuadPart);
    // 0xC0 keeps window 1's address from bit 7 up and sets bit 7. For example, 0xFE000000 gives
    // 0xFE000080.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> kSetUp = {
        {0x08, 0x03000000}, {0x10, 0x80000000}, {0xC0, (window1 & ~0x7Fu) | 0x80}, {0xC4, 0}};
    ASSERT_GE(writes.size(), kSetUp.size());
    // Only the first four writes are checked. Any later writes to window 0 are allowed.
    EXPECT_EQ(std::vector(writes.begin(), writes.begin() + 4), kSetUp);
}

TEST_F(Bridge, ConfigurationReadLeavesTheBridgeAsItFoundIt) {
    StartBoard("pci-h594", "PCI-H594");
    board->set_config_word(0x100, 0xCAFEF00D);
    // The payload reads configuration offset 0x100. The answer is two words, low first: 0xF00D,
    // then 0xCAFE.
    auto a = Control(file, IOCTL_MOTION_READ_CFG32, 0, {0x0300, 0x0100, 0});
    ASSERT_EQ(a.bytes, 4u);
    EXPECT_EQ(a.words[0] | (std::uint32_t{a.words[1]} << 16), 0xCAFEF00Du);
    EXPECT_EQ(board->bridge_mode(), sim::BridgeMode::Normal);
    // 0xC0, 0xC4 and 0xF4 end as they were, bit 0 of 0xF4 cleared.
    auto w = Writes(0);
    // The last three window-0 writes must be 0xF4, then 0xC4, then 0xC0.
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(std::get<0>(w[w.size() - 3]), 0xF4u);
    EXPECT_EQ(std::get<2>(w[w.size() - 3]) & 1u, 0u);
    EXPECT_EQ(std::get<0>(w[w.size() - 2]), 0xC4u);
    EXPECT_EQ(std::get<0>(w.back()), 0xC0u);
}

struct EepromCase {
    const char* name;
    const char* model;
    const char* description;
    std::uint32_t command;
    bool unlockWord;                                // the unlock word goes first
    // This stays empty for commands that must write no EEPROM bytes.
    std::vector<std::pair<int, std::uint8_t>> bytes;  // (window, value) of the EEPROM bytes
};

class EepromSequences : public Bridge, public ::testing::WithParamInterface<EepromCase> {};

TEST_P(EepromSequences, RightGuardWritesTheSequenceAtItsAddresses) {
    const EepromCase& k = GetParam();
    StartBoard(k.model, k.description);
    auto a = Eeprom(k.command);
    ASSERT_EQ(a.bytes, 2u);
    EXPECT_EQ(a.words[0], DRIVER_STATUS_OK);

    std::vector<std::pair<int, std::uint8_t>> bytes;
    for (const auto& r : board->access_log()) {
        if (!r.write || r.width != 1) continue;
        // Every byte-wide write goes to 0xD55 in window 0 and to 0xAAA in any other window.
        EXPECT_EQ(r.offset, r.window == 0 ? 0xD55u : 0xAAAu);
        bytes.emplace_back(r.window, static_cast<std::uint8_t>(r.value));
    }
    EXPECT_EQ(bytes, k.bytes);

    auto w1 = Writes(1);
    if (k.unlockWord) {
        ASSERT_FALSE(w1.empty());
        // On register-core boards, the first write to window 1 is the 16-bit unlock word at offset
        // 24.
        EXPECT_EQ(w1[0], std::make_tuple(24u, 2u, std::uint32_t{MOTION_EEPROM_UNLOCK_DEFAULT}));
        const auto log = board->access_log();
        // The whole access log starts with that window-1 write.
        EXPECT_EQ(log.front().window, 1);  // before anything touches the bridge
    } else {
        // Without the unlock word, window 1 only ever gets byte writes.
        for (const auto& x : w1) EXPECT_EQ(std::get<1>(x), 1u);
    }
    if (!k.bytes.empty()) {
        ASSERT_EQ(board->eeprom_log().size(), 1u);
        EXPECT_TRUE(board->eeprom_log()[0].applied);
        // Command 0 leaves the EEPROM protected and command 1 leaves it unprotected.
        EXPECT_EQ(board->eeprom_protected(), k.command == 0);
    } else {
        // Command 2 still answers DRIVER_STATUS_OK, but it writes no sequence and logs no EEPROM
        // event.
        EXPECT_TRUE(board->eeprom_log().empty());
    }
    EXPECT_EQ(board->bridge_mode(), sim::BridgeMode::Normal);
}

// Both lists are in (window, byte) order. Every command starts with 0xAA to window 0, then 0x55 to
// window 1.
const std::vector<std::pair<int, std::uint8_t>> kUnprotect{{0, 0xAA}, {1, 0x55}, {0, 0x80},
                                                           {0, 0xAA}, {1, 0x55}, {0, 0x20}};
const std::vector<std::pair<int, std::uint8_t>> kProtect{{0, 0xAA}, {1, 0x55}, {0, 0xA0}};

INSTANTIATE_TEST_SUITE_P(
    Boards, EepromSequences,
    ::testing::Values(EepromCase{"UnprotectRegisterCore", "pci-h520", "PCI-H520", 1, true, kUnprotect},
                      EepromCase{"ProtectRegisterCore", "pci-h520", "PCI-H520", 0, true, kProtect},
                      EepromCase{"UnprotectH594", "pci-h594", "PCI-H594", 1, false, kUnprotect},
                      EepromCase{"OtherCommandRegisterCore", "pci-h520", "PCI-H520", 2, true, {}},
                      EepromCase{"OtherCommandH594", "pci-h594", "PCI-H594", 2, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bridge, WrongGuardAnswers38AndTouchesNothing) {
    StartBoard("pci-h520", "PCI-H520");
    // The guard is off by one bit, which is enough for the request to be refused before any board
    // access.
    auto a = Eeprom(1, MOTION_EEPROM_GUARD_DEFAULT ^ 1);
    ASSERT_EQ(a.bytes, 2u);
    EXPECT_EQ(a.words[0], DRIVER_STATUS_INTERNAL);
    EXPECT_TRUE(board->access_log().empty());
    EXPECT_TRUE(board->eeprom_log().empty());
    // The board stays in its protected state.
    EXPECT_TRUE(board->eeprom_protected());
}

TEST_F(Bridge, GuardAndUnlockWordAreSettings) {
    auto& reg = plat::Registry::shared();
    StartBoard("pci-h520", "PCI-H520");
    // Both settings are written after start, yet the next request already uses them.
    ASSERT_EQ(reg.set(kParameters, "EepromGuard", plat::RegValue::dword(0x12345678)), ERROR_SUCCESS);
    ASSERT_EQ(reg.set(kParameters, "EepromUnlockWord", plat::RegValue::dword(0xBEEF)), ERROR_SUCCESS);
    // The default guard no longer passes.
    EXPECT_EQ(Eeprom(1).words[0], DRIVER_STATUS_INTERNAL);
    EXPECT_TRUE(board->access_log().empty());
    EXPECT_EQ(Eeprom(1, 0x12345678).words[0], DRIVER_STATUS_OK);
    auto w1 = Writes(1);
    ASSERT_FALSE(w1.empty());
    EXPECT_EQ(w1[0], std::make_tuple(24u, 2u, 0xBEEFu));
    // The board wants its own word: the sequence reaches it but is not taken.
    ASSERT_EQ(board->eeprom_log().size(), 1u);
    // The simulated board only takes its default unlock word, so it logs the sequence with applied
    // false.
    EXPECT_FALSE(board->eeprom_log()[0].applied);
}

TEST_F(Bridge, BoardWithoutTheBridgeAnswersEmpty) {
    StartBoard("pci-h574", "PCI-H574");  // one memory window, no bridge
    // Header 0x5000 counts five words in the top four bits, as the older family does.
    auto a = Eeprom(1, MOTION_EEPROM_GUARD_DEFAULT, 0x5000);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.bytes, 0u);
    EXPECT_TRUE(board->access_log().empty());
}

}  // namespace
}  // namespace drvtest
