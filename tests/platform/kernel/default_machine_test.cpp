// The built-in machine against the simulated boards: board 1 is a PCI-H594 whose model
// the simulation registers, with its two memory windows and its interrupt.
#include "fixture.h"
#include "sim/board.h"

namespace kt {
namespace {

class DefaultMachine : public KernelTest {};

TEST_F(DefaultMachine, BoardOneIsTheSimulatedPciH594) {
    sim::register_models();
    auto m = plat::kernel::default_machine();
    m.boards[0].service = "NoSuchDriver";  // the board alone, without the driver
    plat::kernel::start(m);
    ASSERT_TRUE(plat::kernel::pnp::present(1));
    plat::hw::Board* board = plat::kernel::pnp::model(1);
    ASSERT_NE(board, nullptr);
    auto resources = board->resources();
    int memory = 0, interrupts = 0;
    for (const auto& r : resources) {
        memory += r.kind == plat::hw::Resource::Kind::Memory;
        interrupts += r.kind == plat::hw::Resource::Kind::Interrupt;
    }
    EXPECT_EQ(memory, 2);
    EXPECT_EQ(interrupts, 1);
    UCHAR desc[64];
    ULONG got = 0;
    ASSERT_EQ(IoGetDeviceProperty(plat::kernel::pnp::physical_device(1), DevicePropertyDeviceDescription, sizeof desc,
                                  desc, &got),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(desc)), u"PCI-H594");
    // Window 1 of the board answers through the HAL.
    for (const auto& r : resources)
        if (r.kind == plat::hw::Resource::Kind::Memory) {
            PHYSICAL_ADDRESS p;
            p.QuadPart = static_cast<LONGLONG>(r.start);
            PVOID v = MmMapIoSpace(p, r.length, MmNonCached);
            READ_REGISTER_USHORT(static_cast<volatile USHORT*>(v));
            MmUnmapIoSpace(v, r.length);
        }
}

}  // namespace
}  // namespace kt
