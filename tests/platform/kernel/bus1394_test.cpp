// The IEEE 1394 bus: request blocks answered for a board on the bus, its generation,
// node addresses, asynchronous reads and writes of the board's registers, injected
// failures and the log the tests of the driver read.
#include "fixture.h"
#include "kernel/bus1394.h"

namespace kt {
namespace {

namespace pnp = plat::kernel::pnp;

// Tests the 1394 bus answering request blocks for one board whose service is NoSuchDriver, so
// every request goes to the board's physical device object. send wraps an IRB in a device-control
// request and waits for it if it pends. async builds a read or write IRB over an MDL for the
// caller's word, and frees the MDL after send returns. The tests then check the answers against
// the board's registers and the bus's request log.
class Bus1394 : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        plat::kernel::MachineDescription m;
        auto b = test_board(1);
        b.bus = "1394";
        b.service = "NoSuchDriver";
        m.boards.push_back(b);
        plat::kernel::start(m);
        pdo = pnp::physical_device(1);
        ASSERT_NE(pdo, nullptr);
    }

    NTSTATUS send(IRB& irb) {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK iosb{};
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_1394_CLASS, pdo, nullptr, 0, nullptr, 0, TRUE, &done, &iosb);
        // The IRB travels only through Argument1 of the next stack location. It lives on the
        // caller's stack, which holds because send does not return until the request is done.
        IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &irb;
        NTSTATUS s = IoCallDriver(pdo, irp);
        // Whether the request finished at once or after the wait, iosb.Status holds its result.
        if (s == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        return iosb.Status;
    }

    NTSTATUS async(ULONG function, ULONG low, ULONG bytes, ULONG* value, ULONG generation) {
        IRB irb{};
        irb.FunctionNumber = function;
        // The MDL covers exactly bytes of the caller's word, so a length other than 4, such as 3,
        // reaches the bus as given.
        PMDL mdl = IoAllocateMdl(value, bytes, FALSE, FALSE, nullptr);
        MmBuildMdlForNonPagedPool(mdl);
        auto& r = irb.u.AsyncRead;  // reads and writes share the layout
        r.DestinationAddress.IA_Destination_Offset.Off_High = 0x0208;
        // The low offset picks a 4-byte register: 8 lands in reg(2) and 12 in reg(3).
        r.DestinationAddress.IA_Destination_Offset.Off_Low = low;
        r.nNumberOfBytesToRead = bytes;
        r.Mdl = mdl;
        r.ulGeneration = generation;
        NTSTATUS s = send(irb);
        IoFreeMdl(mdl);
        return s;
    }

    PDEVICE_OBJECT pdo = nullptr;
};

TEST_F(Bus1394, AnswersGenerationAndNodeAddresses) {
    IRB irb{};
    irb.FunctionNumber = REQUEST_GET_GENERATION_COUNT;
    ASSERT_EQ(send(irb), STATUS_SUCCESS);
    EXPECT_EQ(irb.u.GetGenerationCount.GenerationCount, 1u);
    for (ULONG flags : {0u, 1u}) {
        IRB a{};
        a.FunctionNumber = REQUEST_GET_ADDR_FROM_DEVICE_OBJECT;
        a.u.Get1394AddressFromDeviceObject.fulFlags = flags;
        ASSERT_EQ(send(a), STATUS_SUCCESS);
        // Flag 0 answers node 1 and flag 1 answers node 0, both on bus number 0x3FF.
        EXPECT_EQ(a.u.Get1394AddressFromDeviceObject.NodeAddress.NA_Node_Number, flags ? 0u : 1u);
        EXPECT_EQ(a.u.Get1394AddressFromDeviceObject.NodeAddress.NA_Bus_Number, 0x3FFu);
    }
    // The reset raises the generation from 1 to 2.
    EXPECT_EQ(pnp::bus_reset(1), STATUS_SUCCESS);
    ASSERT_EQ(send(irb), STATUS_SUCCESS);
    EXPECT_EQ(irb.u.GetGenerationCount.GenerationCount, 2u);
    IRB bad{};
    bad.FunctionNumber = 99;
    EXPECT_EQ(send(bad), STATUS_NOT_IMPLEMENTED);
}

TEST_F(Bus1394, AsyncReadsAndWritesReachTheBoardAtTheLowOffset) {
    ULONG v = 0x12345678;
    EXPECT_EQ(async(REQUEST_ASYNC_WRITE, 8, 4, &v, 1), STATUS_SUCCESS);
    EXPECT_EQ(TestBoard::last->reg(2), 0x12345678u);
    ULONG back = 0;
    EXPECT_EQ(async(REQUEST_ASYNC_READ, 8, 4, &back, 1), STATUS_SUCCESS);
    EXPECT_EQ(back, 0x12345678u);
    // Generation 7 does not match the current generation 1. The request is still logged, as log[2]
    // shows.
    EXPECT_EQ(async(REQUEST_ASYNC_READ, 8, 4, &back, 7), STATUS_INVALID_GENERATION);
    // This 3-byte read is refused without entering the log, which is why the log holds only three
    // entries for four requests.
    EXPECT_EQ(async(REQUEST_ASYNC_READ, 8, 3, &back, 1), STATUS_INVALID_PARAMETER);
    auto log = pnp::bus_requests(1);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].function, static_cast<ULONG>(REQUEST_ASYNC_WRITE));
    EXPECT_EQ(log[0].high, 0x0208);
    EXPECT_EQ(log[0].low, 8u);
    EXPECT_EQ(log[0].bytes, 4u);
    EXPECT_EQ(log[0].value, 0x12345678u);
    EXPECT_EQ(log[2].generation, 7u);
}

TEST_F(Bus1394, InjectedFailuresAnswerWithoutReachingTheBoard) {
    // The first six requests fail without reaching the board, so reg(3) stays 0 until the seventh.
    pnp::fail_bus_requests(1, 6, STATUS_TIMEOUT);
    ULONG v = 1;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(async(REQUEST_ASYNC_WRITE, 12, 4, &v, 1), STATUS_TIMEOUT);
    EXPECT_EQ(TestBoard::last->reg(3), 0u);
    EXPECT_EQ(async(REQUEST_ASYNC_WRITE, 12, 4, &v, 1), STATUS_SUCCESS);
    EXPECT_EQ(TestBoard::last->reg(3), 1u);
}

}  // namespace
}  // namespace kt
