// The HAL: board windows reached through mapped space and ports, faults for every access
// outside them, and interrupts raised by a board.
#include <atomic>

#include "fixture.h"

namespace kt {
namespace {

class Hal : public KernelTest {
protected:
    // Boards without a driver: their windows are decoded, nothing else runs.
    void SetUp() override {
        KernelTest::SetUp();
        plat::kernel::MachineDescription m;
        for (std::uint32_t i = 1; i <= 2; ++i) {
            auto b = test_board(i);
            b.service = "NoSuchDriver";
            b.params["irq"] = "5";  // both boards share one line
            m.boards.push_back(b);
        }
        plat::kernel::start(m);
        board1 = static_cast<TestBoard*>(plat::kernel::pnp::model(1));
        board2 = static_cast<TestBoard*>(plat::kernel::pnp::model(2));
        ASSERT_NE(board1, nullptr);
        ASSERT_NE(board2, nullptr);
    }
    volatile ULONG* map(std::uint64_t physical, SIZE_T length) {
        PHYSICAL_ADDRESS p;
        p.QuadPart = static_cast<LONGLONG>(physical);
        return static_cast<volatile ULONG*>(MmMapIoSpace(p, length, MmNonCached));
    }
    TestBoard* board1 = nullptr;
    TestBoard* board2 = nullptr;
};

TEST_F(Hal, RegistersAndPortsReachTheWindowThatDecodesThem) {
    volatile ULONG* r1 = map(kMemoryBase, kMemoryLength);
    volatile ULONG* r2 = map(kMemoryBase + 0x1000 + 8, 8);  // part of board 2's window
    WRITE_REGISTER_ULONG(r1 + 5, 0xCAFE);
    WRITE_REGISTER_ULONG(r2, 0xBEEF);
    EXPECT_EQ(board1->reg(5), 0xCAFEu);
    EXPECT_EQ(board2->reg(2), 0xBEEFu);
    EXPECT_EQ(READ_REGISTER_ULONG(r1 + 5), 0xCAFEu);
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(kPortBase + 0x10 + 2), 0x55AA);
    EXPECT_EQ(board2->port(1), 0x55AA);
    EXPECT_EQ(READ_PORT_USHORT(reinterpret_cast<PUSHORT>(kPortBase + 0x10 + 2)), 0x55AA);
    MmUnmapIoSpace(const_cast<ULONG*>(r1), kMemoryLength);
    MmUnmapIoSpace(const_cast<ULONG*>(r2), 8);
}

TEST_F(Hal, AccessOutsideEveryWindowIsAFaultAndReadsAllOnes) {
    volatile ULONG* r = map(kMemoryBase, kMemoryLength);
    volatile ULONG* hole = map(0xD0000000, 16);
    struct Case {
        const char* what;
        std::function<ULONG()> access;
        const char* fault;
    };
    const Case cases[] = {
        {"past the mapping", [&] { return READ_REGISTER_ULONG(r + kMemoryLength / 4); }, "outside every mapped window"},
        {"straddling the end", [&] { return static_cast<ULONG>(READ_REGISTER_USHORT(
                                         reinterpret_cast<volatile USHORT*>(reinterpret_cast<volatile UCHAR*>(r) + kMemoryLength - 1))); },
         "outside every mapped window"},
        {"mapped, decoded by no board", [&] { return READ_REGISTER_ULONG(hole); }, "outside every board window"},
        {"port of no board", [&] { return static_cast<ULONG>(READ_PORT_USHORT(reinterpret_cast<PUSHORT>(0x9000))); },
         "port access at 0x9000"},
    };
    for (const auto& c : cases) {
        ULONG v = c.access();
        auto f = take_faults();
        ASSERT_EQ(f.size(), 1u) << c.what;
        EXPECT_NE(f[0].find(c.fault), std::string::npos) << c.what << ": " << f[0];
        EXPECT_TRUE(v == 0xFFFFFFFFu || v == 0xFFFFu) << c.what;
    }
    MmUnmapIoSpace(const_cast<ULONG*>(r), kMemoryLength);
    READ_REGISTER_ULONG(r);
    EXPECT_EQ(take_faults().size(), 1u);  // unmapped now
    MmUnmapIoSpace(const_cast<ULONG*>(hole), 16);
}

// Consecutive accesses reuse what the previous one decoded: they must still land on the
// window that decodes each address, and nowhere once the decoding has changed.
TEST_F(Hal, AccessesInTurnReachEachWindowAndFollowEveryChangeOfTheMappings) {
    volatile ULONG* both = map(kMemoryBase, 0x1000 + kMemoryLength);  // board 1, a hole, board 2
    auto* port1 = reinterpret_cast<PUSHORT>(kPortBase + 2);
    auto* port2 = reinterpret_cast<PUSHORT>(kPortBase + 0x10 + 2);
    for (ULONG i = 0; i < 3; ++i) {
        WRITE_REGISTER_ULONG(both + 1, i);
        WRITE_REGISTER_ULONG(both + 0x400 + 1, 100 + i);
        EXPECT_EQ(board1->reg(1), i);
        EXPECT_EQ(board2->reg(1), 100 + i);
        EXPECT_EQ(READ_REGISTER_ULONG(both + 1), i);
        WRITE_PORT_USHORT(port1, static_cast<USHORT>(i));
        WRITE_PORT_USHORT(port2, static_cast<USHORT>(200 + i));
        EXPECT_EQ(board1->port(1), i);
        EXPECT_EQ(board2->port(1), 200 + i);
    }
    EXPECT_TRUE(take_faults().empty());
    // Just past board 1's window, right after an access inside it.
    EXPECT_EQ(READ_REGISTER_ULONG(both + kMemoryLength / 4), 0xFFFFFFFFu);
    EXPECT_EQ(take_faults().size(), 1u);
    READ_REGISTER_ULONG(both + 1);
    // The last byte of board 1 and the first of the hole.
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(reinterpret_cast<volatile UCHAR*>(both) +
                                                                      kMemoryLength - 1)),
              0xFFFFu);
    EXPECT_EQ(take_faults().size(), 1u);
    MmUnmapIoSpace(const_cast<ULONG*>(both), 0x1000 + kMemoryLength);

    // Board 1 alone, then a new mapping of board 2 alone, likely at the same address.
    volatile ULONG* first = map(kMemoryBase, kMemoryLength);
    EXPECT_EQ(READ_REGISTER_ULONG(first + 1), 2u);
    MmUnmapIoSpace(const_cast<ULONG*>(first), kMemoryLength);
    volatile ULONG* second = map(kMemoryBase + 0x1000, kMemoryLength);
    WRITE_REGISTER_ULONG(second + 1, 0x77);
    EXPECT_EQ(board2->reg(1), 0x77u);
    EXPECT_EQ(board1->reg(1), 2u);
    MmUnmapIoSpace(const_cast<ULONG*>(second), kMemoryLength);

    // A window the thread used before its last one, then unmapped: a new mapping of board 2,
    // likely at its address, reaches board 2.
    volatile ULONG* a = map(kMemoryBase, kMemoryLength);
    volatile ULONG* b = map(kMemoryBase + 0x1000, kMemoryLength);
    EXPECT_EQ(READ_REGISTER_ULONG(a + 1), 2u);
    EXPECT_EQ(READ_REGISTER_ULONG(b + 1), 0x77u);
    MmUnmapIoSpace(const_cast<ULONG*>(a), kMemoryLength);
    volatile ULONG* again = map(kMemoryBase + 0x1000, kMemoryLength);
    WRITE_REGISTER_ULONG(again + 1, 0x99);
    EXPECT_EQ(board2->reg(1), 0x99u);
    EXPECT_EQ(board1->reg(1), 2u);
    EXPECT_TRUE(take_faults().empty());
    MmUnmapIoSpace(const_cast<ULONG*>(again), kMemoryLength);
    MmUnmapIoSpace(const_cast<ULONG*>(b), kMemoryLength);
}

TEST_F(Hal, MappedAddressFaultsWhenDereferencedDirectly) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    volatile ULONG* r = map(kMemoryBase, kMemoryLength);
    EXPECT_DEATH({ (void)*r; }, "");
    MmUnmapIoSpace(const_cast<ULONG*>(r), kMemoryLength);
}

struct Isr {
    volatile ULONG* regs;
    std::atomic<int> calls{0}, claimed{0};
    KIRQL irql = 0;
};

BOOLEAN isr(PKINTERRUPT, PVOID context) {
    auto* s = static_cast<Isr*>(context);
    s->calls++;
    s->irql = KeGetCurrentIrql();
    if ((READ_REGISTER_ULONG(s->regs) & 1) == 0) return FALSE;
    READ_REGISTER_ULONG(s->regs + 1);
    s->claimed++;
    return TRUE;
}

TEST_F(Hal, SharedVectorCallsEveryRoutineAndOnlyTheBoardsOwnClaims) {
    Isr a, b;
    a.regs = map(kMemoryBase, kMemoryLength);
    b.regs = map(kMemoryBase + 0x1000, kMemoryLength);
    PKINTERRUPT ia, ib;
    const ULONG vector = 0x30 + 5;
    const KIRQL level = 27 - 5;
    ASSERT_EQ(IoConnectInterrupt(&ia, isr, &a, nullptr, vector, level, level, LevelSensitive, TRUE, 1, FALSE), STATUS_SUCCESS);
    ASSERT_EQ(IoConnectInterrupt(&ib, isr, &b, nullptr, vector, level, level, LevelSensitive, TRUE, 1, FALSE), STATUS_SUCCESS);
    PKINTERRUPT exclusive;
    EXPECT_EQ(IoConnectInterrupt(&exclusive, isr, &b, nullptr, vector, level, level, LevelSensitive, FALSE, 1, FALSE),
              STATUS_INVALID_PARAMETER);
    board2->interrupt(0x42);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(a.claimed, 0);
    EXPECT_EQ(b.claimed, 1);
    EXPECT_EQ(b.irql, level);

    // Raised while the thread runs at or above the line's level: delivered on lowering.
    KIRQL old;
    KeRaiseIrql(level, &old);
    board1->interrupt(1);
    EXPECT_EQ(a.claimed, 0);
    KeLowerIrql(old);
    EXPECT_EQ(a.claimed, 1);

    // Synchronized with the routine: runs under its lock at its level.
    static KIRQL seen;
    KeSynchronizeExecution(ia, [](PVOID) -> BOOLEAN {
        seen = KeGetCurrentIrql();
        return TRUE;
    }, nullptr);
    EXPECT_EQ(seen, level);

    IoDisconnectInterrupt(ia);
    IoDisconnectInterrupt(ib);
    board1->interrupt(2);
    EXPECT_EQ(a.calls, 2);  // no routine runs after its disconnection
    MmUnmapIoSpace(const_cast<ULONG*>(a.regs), kMemoryLength);
    MmUnmapIoSpace(const_cast<ULONG*>(b.regs), kMemoryLength);
}

}  // namespace
}  // namespace kt
