// The driver frame: board types, device names, published registry values, Plug and Play
// transitions, the held-request queue, cleanup, power and unload.
#include <memory>

#include "fixture.h"

namespace drvtest {
namespace {

namespace io = plat::kernel::io;
namespace pnp = plat::kernel::pnp;

// Matching ignores case but needs the whole string. "PCI-H59", the empty string and a trailing
// space all give 2989.
TEST(BoardTypes, DescriptionTableMatchesWithoutCaseAndUnknownGives2989) {
    struct Case {
        const char* description;
        ULONG type;
    } cases[] = {
        {"PCI-H594", 28}, {"pci-h594", 28}, {"PXI-H582", 0},      {"PCI-H520", 34},   {"pcZendro", 0},
        {"PC-Ralda-4A", 3}, {"FW-H594", 31}, {"PXI-H580", 64},    {"PCI-H59", 2989},  {"", 2989},
        {"PCI-H594 ", 2989},
    };
    for (const Case& c : cases) {
        ANSI_STRING s;
        RtlInitAnsiString(&s, c.description);
        EXPECT_EQ(GetBoardTypeFromDeviceDescription(&s), c.type) << c.description;
    }
}

// For each type, the ISA predicate must agree with a bus of BUS_TYPE_ISA.
TEST(BoardTypes, ClassesOfRepresentativeTypes) {
    struct Case {
        ULONG type, bus;
        bool older, twoWindows, h520, h5xx;
    } cases[] = {
        {0, BUS_TYPE_ISA, true, false, false, false},      {9, BUS_TYPE_ISA, true, false, false, false},
        {10, BUS_TYPE_OTHER, false, false, false, false},  {19, BUS_TYPE_PCI, true, false, false, false},
        {21, BUS_TYPE_PXI, true, false, false, false},     {28, BUS_TYPE_PCI, false, true, false, true},
        {29, BUS_TYPE_PCI, true, false, false, false},     {31, BUS_TYPE_IEEE1394, false, false, false, true},
        {34, BUS_TYPE_PCI, false, true, true, true},       {35, BUS_TYPE_PXI, false, true, true, true},
        {41, BUS_TYPE_ETHERNET, false, false, false, true}, {51, BUS_TYPE_SERIAL, false, false, false, true},
        {64, BUS_TYPE_PXI, false, true, false, true},      {2989, BUS_TYPE_OTHER, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetBusType(c.type), c.bus) << c.type;
        EXPECT_EQ(IsBoardTypeISA(c.type), c.bus == BUS_TYPE_ISA) << c.type;
        EXPECT_EQ(IsBoardTypeOrbaMotion(c.type), c.older) << c.type;
        EXPECT_EQ(Has2MemoryWindows(c.type), c.twoWindows) << c.type;
        EXPECT_EQ(IsBoardTypeDrevH520(c.type), c.h520) << c.type;
        EXPECT_EQ(IsBoardTypeDrevH5xx(c.type), c.h5xx) << c.type;
    }
}

// Names are numbered 1 to 64. Number 65 makes MotionNameOf return false.
TEST(BoardTypes, NameTablesStopAt64) {
    WCHAR name[MOTION_NAME_CHARS];
    ASSERT_TRUE(MotionNameOf(MotionName::SERIALNUMBER, 64, name));
    EXPECT_EQ(std::u16string(name), u"Serial#64");
    ASSERT_TRUE(MotionNameOf(MotionName::DOS_DEVICE_NAME, 1, name));
    EXPECT_EQ(std::u16string(name), u"\\DosDevices\\QuoMtn1");
    EXPECT_FALSE(MotionNameOf(MotionName::GPD_DEVICE_NAME, 65, name));
}

class Frame : public DriverTest {};

TEST_F(Frame, TwoWindowBoardComesUpAsDeviceOneAndPublishesItsValues) {
    auto b = Board(1, "pci-h594", "PCI-H594");
    b.params["serial"] = "123456";
    Start({b});
    ASSERT_TRUE(pnp::started(1));
    // Both the DOS name and the \Device name open the board. Each handle is closed so that
    // TearDown sees no files.
    io::File f = Open(u"\\\\.\\QuoMtn1");
    io::close(f);
    f = Open(u"\\Device\\QuoMotion1");
    io::close(f);

    // These are the simulated model's default physical windows for board 1.
    EXPECT_EQ(Dword("P1BoardAddr1"), 0xFEBFF000u);
    EXPECT_EQ(Dword("P2BoardAddr1"), 0xFE000000u);
    // The mapped bases: published as their low 32 bits, never the physical address.
    auto low32 = [](PUCHAR base) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base)); };
    EXPECT_EQ(Dword("V1BoardAddr1"), low32(Ext()->windowBase[0]));
    EXPECT_EQ(Dword("V2BoardAddr1"), low32(Ext()->windowBase[1]));
    EXPECT_EQ(Dword("BoardType1"), 28u);
    EXPECT_EQ(Dword("BoardIRQ1"), 11u);
    EXPECT_EQ(Dword("Serial#1"), 123456u);
    // For this board type the driver publishes P1/P2 addresses instead of BoardAddr1.
    EXPECT_FALSE(Value("BoardAddr1"));

    auto link = Value("SymbolicLink1");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->type, static_cast<std::uint32_t>(REG_SZ));
    const std::u16string expected = u"\\DosDevices\\SIM#PCI-H594#0000#{367008c3-df39-11d2-84b4-006097054bb9}";
    // The REG_SZ data is exactly two bytes per character, with no terminating zero.
    ASSERT_EQ(link->data.size(), expected.size() * 2);  // no terminating zero
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(link->data.data()), expected.size()), expected);
    // The interface link opens the same device.
    f = Open(expected.c_str());
    io::close(f);
    // Opening and closing handles leaves both window mappings in place.
    EXPECT_EQ(plat::kernel::counters().mappings, 2);
}

struct PublishCase {
    const char* name;
    const char* model;
    const char* description;
    plat::hw::Params params;
    // A data of 0 means only the value's presence is checked.
    std::vector<std::pair<const char*, std::uint32_t>> present;  // value name, data (0: any)
    std::vector<const char*> absent;
};

class Publishing : public DriverTest, public ::testing::WithParamInterface<PublishCase> {};

TEST_P(Publishing, PublishesWhatTheBoardClassCalls) {
    const PublishCase& c = GetParam();
    auto b = Board(1, c.model, c.description);
    // This replaces the whole map, including the "log" param that Board() set.
    b.params = c.params;
    Start({b});
    ASSERT_TRUE(pnp::started(1));
    for (auto& [name, data] : c.present) {
        auto v = Value(name);
        ASSERT_TRUE(v) << name;
        if (data) {
            EXPECT_EQ(v->as_dword(), data) << name;
        }
    }
    for (const char* name : c.absent) EXPECT_FALSE(Value(name)) << name;
}

// The ISA board publishes its port 0x300 but no mapped base or IRQ. An unknown description still
// gets its address and link but no BoardType. The older port board (type 29) has no second window
// and no IRQ. Setting irq to 0 drops only BoardIRQ1.
INSTANTIATE_TEST_SUITE_P(
    Boards, Publishing,
    ::testing::Values(
        PublishCase{"IsaBoard", "pc-ralda-4a", "PC-Ralda-4A", {},
                    {{"P1BoardAddr1", 0x300}, {"BoardType1", 3}, {"SymbolicLink1", 0}, {"Serial#1", 0}},
                    {"V1BoardAddr1", "P2BoardAddr1", "V2BoardAddr1", "BoardIRQ1"}},
        PublishCase{"UnknownDescription", "pci-h594", "Mystery Board", {{"serial", "77"}},
                    {{"P1BoardAddr1", 0xFEBFF000}, {"V1BoardAddr1", 0}, {"SymbolicLink1", 0}, {"Serial#1", 0}},
                    {"P2BoardAddr1", "V2BoardAddr1", "BoardType1", "BoardIRQ1"}},
        PublishCase{"OlderPortBoard", "pci-h574", "PCI-H574", {},
                    {{"P1BoardAddr1", 0}, {"V1BoardAddr1", 0}, {"BoardType1", 29}, {"Serial#1", 0}},
                    {"P2BoardAddr1", "BoardIRQ1"}},
        PublishCase{"NoInterrupt", "pci-h594", "PCI-H594", {{"irq", "0"}},
                    {{"BoardType1", 28}, {"SymbolicLink1", 0}},
                    {"BoardIRQ1"}}),
    [](const ::testing::TestParamInfo<PublishCase>& i) { return std::string(i.param.name); });

class InterruptLevel : public DriverTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(InterruptLevel, OutsideOneToFifteenIsNoInterrupt) {
    auto b = Board(1, "pci-h594", "PCI-H594");
    // A fresh model is created only to copy its resource list, so that the interrupt entry can be
    // edited before start.
    auto model = sim::create("pci-h594", {});
    b.has_resources = true;
    b.resources = model->resources();
    for (auto& r : b.resources)
        if (r.kind == plat::hw::Resource::Kind::Interrupt) r.level = r.vector = GetParam();
    Start({b});
    ASSERT_TRUE(pnp::started(1));
    EXPECT_EQ(Dword("BoardType1"), 28u);
    EXPECT_FALSE(Value("BoardIRQ1"));
}

// Levels 0, 16 and 255 all fall outside 1 to 15.
INSTANTIATE_TEST_SUITE_P(Levels, InterruptLevel, ::testing::Values(0u, 16u, 255u));

TEST_F(Frame, DriverKeyGivesTheNumberAndOnlyKeysBelow64AreAccepted) {
    auto good = Board(1, "pci-h594", "PCI-H594");
    // The device number is the key plus one, so key "0063" gives QuoMtn64 and BoardType64.
    good.driver_key = "0063";
    auto big = Board(2, "pc-ralda-4a", "PC-Ralda-4A");
    // Key "0064" would make device 65, past the 64-name limit, so board 2 does not start.
    big.driver_key = "0064";
    auto bad = Board(3, "pczendro", "pcZendro");
    // A key that is not all digits is refused as well.
    bad.driver_key = "00x1";
    Start({good, big, bad});
    io::File f = Open(u"\\\\.\\QuoMtn64");
    io::close(f);
    EXPECT_EQ(Dword("BoardType64"), 28u);
    EXPECT_FALSE(pnp::started(2));
    EXPECT_FALSE(pnp::started(3));
    io::File none = 0;
    EXPECT_EQ(io::open(u"\\\\.\\QuoMtn65", GENERIC_READ, &none), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Frame, LoadDeletesEarlierValuesButNotLinks) {
    auto& reg = plat::Registry::shared();
    // These are pre-seeded values from earlier runs, for board numbers that are not present.
    reg.set(kPlugInClass, "P1BoardAddr5", plat::RegValue::dword(1));
    reg.set(kPlugInClass, "BoardAddr7", plat::RegValue::dword(2));
    reg.set(kPlugInClass, "Serial#64", plat::RegValue::dword(3));
    reg.set(kPlugInClass, "BoardIRQ1", plat::RegValue::dword(4));
    reg.set(kPlugInClass, "SymbolicLink3", plat::RegValue::string("old"));
    reg.set(kPlugInClass, "Other", plat::RegValue::dword(5));
    Start({Board(1, "pci-h594", "PCI-H594")});
    // Numbered board values are deleted at load, whatever the number.
    EXPECT_FALSE(Value("P1BoardAddr5"));
    EXPECT_FALSE(Value("BoardAddr7"));
    EXPECT_FALSE(Value("Serial#64"));
    // SymbolicLink values and unrelated names survive the load.
    EXPECT_TRUE(Value("SymbolicLink3"));
    EXPECT_TRUE(Value("Other"));
    // The stale BoardIRQ1 is replaced by board 1's own value, 11.
    EXPECT_EQ(Dword("BoardIRQ1"), 11u);
}

TEST_F(Frame, RemovalDeletesTheBoardsValuesAndInterfaceKey) {
    Start({Board(1, "pci-h594", "PCI-H594"), Board(2, "pci-h520", "PCI-H520")});
    const std::string key =
        "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\"
        "{367008c3-df39-11d2-84b4-006097054bb9}\\##.#SIM#PCI-H594#0000#{367008c3-df39-11d2-84b4-006097054bb9}";
    plat::Registry::Key k;
    ASSERT_EQ(plat::Registry::shared().open(key, k), ERROR_SUCCESS);
    // The remove runs under Bounded, so a remove that waits for ever ends the run instead of
    // hanging it.
    EXPECT_EQ(Bounded("the remove request", [] { return pnp::remove(1); }), STATUS_SUCCESS);
    for (const char* name : {"P1BoardAddr1", "V1BoardAddr1", "P2BoardAddr1", "V2BoardAddr1", "BoardType1",
                             "BoardIRQ1", "SymbolicLink1", "Serial#1"})
        EXPECT_FALSE(Value(name)) << name;
    // The device-interface key for board 1 is gone too.
    EXPECT_NE(plat::Registry::shared().open(key, k), ERROR_SUCCESS);
    // Board 2's values are untouched.
    EXPECT_EQ(Dword("BoardType2"), 34u);
    EXPECT_EQ(plat::kernel::counters().mappings, 2);  // board 2's windows only
    io::File none = 0;
    EXPECT_EQ(io::open(u"\\\\.\\QuoMtn1", GENERIC_READ, &none), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Frame, UnloadRemovesEveryBoardAndLeavesNothingBehind) {
    Start({Board(1, "pci-h594", "PCI-H594"), Board(2, "pc-ralda-4a", "PC-Ralda-4A")});
    io::File f = Open(u"\\\\.\\QuoMtn2");
    io::close(f);
    // The counters are checked right after unload, before TearDown stops the machine.
    pnp::unload("QuoMotion");
    auto c = plat::kernel::counters();
    EXPECT_EQ(c.devices, 0);
    EXPECT_EQ(c.mappings, 0);
    EXPECT_EQ(c.pool_blocks, 0);
    EXPECT_EQ(c.kernel_handles, 0);
    plat::Registry::Key key;
    ASSERT_EQ(plat::Registry::shared().open(kPlugInClass, key), ERROR_SUCCESS);
    plat::Registry::Info info;
    ASSERT_EQ(plat::Registry::shared().info(key, info), ERROR_SUCCESS);
    // After unload the PlugInClass key holds no values at all, links included.
    EXPECT_EQ(info.values, 0u);
}

TEST_F(Frame, StopReleasesTheWindowsAndAStartTakesThemAgain) {
    Start({Board(1, "pci-h594", "PCI-H594")});
    EXPECT_EQ(pnp::query_stop(1), STATUS_SUCCESS);
    EXPECT_EQ(pnp::stop_device(1), STATUS_SUCCESS);
    // Stop unmaps both windows.
    EXPECT_EQ(plat::kernel::counters().mappings, 0);
    EXPECT_EQ(pnp::start_device(1), STATUS_SUCCESS);
    // Start maps both windows again and publishes the values again.
    EXPECT_EQ(plat::kernel::counters().mappings, 2);
    EXPECT_EQ(Dword("BoardType1"), 28u);
}

TEST_F(Frame, PowerRequestsReachTheLowerDriverOnlyWhenTheyChangeTheRecordedState) {
    Start({Board(1, "pci-h594", "PCI-H594")});
    // Each helper fills one member of the POWER_STATE union.
    auto device = [](DEVICE_POWER_STATE d) {
        POWER_STATE p{};
        p.DeviceState = d;
        return p;
    };
    auto system = [](SYSTEM_POWER_STATE st) {
        POWER_STATE p{};
        p.SystemState = st;
        return p;
    };
    struct PowerStep {
        UCHAR minor;
        POWER_STATE_TYPE type;
        POWER_STATE state;
        bool forwarded;
    };
    const PowerStep kSteps[] = {
        {IRP_MN_SET_POWER, DevicePowerState, device(PowerDeviceD0), true},
        {IRP_MN_SET_POWER, DevicePowerState, device(PowerDeviceD3), true},
        {IRP_MN_SET_POWER, DevicePowerState, device(PowerDeviceD3), false},  // already there
        {IRP_MN_SET_POWER, SystemPowerState, system(PowerSystemWorking), true},
        {IRP_MN_SET_POWER, SystemPowerState, system(PowerSystemWorking), false},
        {IRP_MN_QUERY_POWER, DevicePowerState, device(PowerDeviceD0), false},  // answered here
        {IRP_MN_POWER_SEQUENCE, DevicePowerState, device(PowerDeviceD2), true},  // passed on as it came
    };
    std::vector<std::tuple<UCHAR, POWER_STATE_TYPE, ULONG>> expected;
    for (const PowerStep& step : kSteps) {
        EXPECT_EQ(pnp::send_power(1, step.minor, step.type, step.state), STATUS_SUCCESS);
        // Both lists read the union through DeviceState, so system states compare by the same
        // bits.
        if (step.forwarded) expected.emplace_back(step.minor, step.type, step.state.DeviceState);
    }
    std::vector<std::tuple<UCHAR, POWER_STATE_TYPE, ULONG>> reached;
    for (const auto& r : pnp::power_requests(1)) reached.emplace_back(r.minor, r.type, r.state.DeviceState);
    EXPECT_EQ(reached, expected);
    // The recorded states follow what went down.
    EXPECT_EQ(Ext()->devicePower, PowerDeviceD3);
    EXPECT_EQ(Ext()->systemPower, PowerSystemWorking);
}

// ---- the held-request queue

// A request of another major function sent to the top of board 1's stack.
struct Sent {
    // Stays allocated until Held::TearDown frees it.
    PIRP irp = nullptr;
    // Stays STATUS_PENDING until the completion routine runs.
    NTSTATUS status = STATUS_PENDING;
    bool done = false;
};

NTSTATUS OnSentDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* s = static_cast<Sent*>(context);
    s->status = irp->IoStatus.Status;
    s->done = true;
    // This stops the I/O manager from finishing the IRP, so the test keeps ownership and frees it
    // in TearDown.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class Held : public DriverTest {
protected:
    void TearDown() override {
        // IRPs are freed before the base TearDown checks that the kernel's IRP count is zero.
        for (auto& s : sent_)
            if (s->irp) IoFreeIrp(s->irp);
        DriverTest::TearDown();
    }

    // The returned reference points into a unique_ptr, so it stays valid as sent_ grows.
    Sent& Send(UCHAR major, PFILE_OBJECT file) {
        sent_.push_back(std::make_unique<Sent>());
        Sent& s = *sent_.back();
        // The request is sent to the top of board 1's device stack, so the driver under test sees
        // it first.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pnp::physical_device(1));
        s.irp = IoAllocateIrp(top->StackSize, FALSE);
        s.irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        s.irp->Tail.Overlay.Thread = KeGetCurrentThread();
        // The next stack location is filled in because IoCallDriver moves to it.
        PIO_STACK_LOCATION st = IoGetNextIrpStackLocation(s.irp);
        st->MajorFunction = major;
        st->FileObject = file;
        // The routine runs on success, error and cancel, so done is set however the request ends.
        IoSetCompletionRoutine(s.irp, OnSentDone, &s, TRUE, TRUE, TRUE);
        IoCallDriver(top, s.irp);
        // Drops the reference that IoGetAttachedDeviceReference took.
        ObDereferenceObject(top);
        return s;
    }

    // These zeroed objects only give two distinct handles, which cleanup matches requests against.
    FILE_OBJECT fileA_{}, fileB_{};
    std::vector<std::unique_ptr<Sent>> sent_;
};

TEST_F(Held, RequestsHeldDuringQueryRemoveArePassedOnByCancel) {
    Start({Board(1, "pci-h594", "PCI-H594")});
    Sent& before = Send(IRP_MJ_READ, &fileA_);
    // Before the query, requests are not held.
    EXPECT_TRUE(before.done);  // passed straight down: the bus refuses reads
    EXPECT_EQ(before.status, STATUS_INVALID_DEVICE_REQUEST);

    EXPECT_EQ(pnp::query_remove(1), STATUS_SUCCESS);
    // Between query_remove and cancel_remove, requests are held.
    Sent& a = Send(IRP_MJ_READ, &fileA_);
    Sent& b = Send(IRP_MJ_WRITE, &fileB_);
    EXPECT_FALSE(a.done);
    EXPECT_FALSE(b.done);
    // Cancelling the query passes the held requests down in one go.
    EXPECT_EQ(pnp::cancel_remove(1), STATUS_SUCCESS);
    EXPECT_TRUE(a.done);
    EXPECT_TRUE(b.done);
    EXPECT_EQ(a.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(b.status, STATUS_INVALID_DEVICE_REQUEST);
    // Still started, its windows still mapped.
    EXPECT_TRUE(pnp::started(1));
    EXPECT_EQ(plat::kernel::counters().mappings, 2);
    EXPECT_EQ(Dword("BoardType1"), 28u);
}

BOOLEAN IgnoreInterrupt(PKINTERRUPT, PVOID) { return FALSE; }

TEST_F(Held, AStartWhoseInterruptCannotBeConnectedStillReleasesTheHeldRequests) {
    Start({Board(1, "pci-h594", "PCI-H594")});
    const MotionDeviceExtension* ext = Ext();
    ASSERT_TRUE(ext->hasInterrupt);
    // The stop holds requests that arrive after it.
    ASSERT_EQ(pnp::query_stop(1), STATUS_SUCCESS);
    ASSERT_EQ(pnp::stop_device(1), STATUS_SUCCESS);
    Sent& held = Send(IRP_MJ_READ, &fileA_);
    EXPECT_FALSE(held.done);
    // Another device takes the board's interrupt vector for itself.
    PKINTERRUPT other = nullptr;
    // The vector is connected without sharing, so the driver's own connect in start_device fails.
    ASSERT_EQ(IoConnectInterrupt(&other, IgnoreInterrupt, nullptr, nullptr, ext->interruptVector,
                                 ext->interruptLevel, ext->interruptLevel, LevelSensitive, FALSE, 1, FALSE),
              STATUS_SUCCESS);
    // The failed start still releases what it held.
    EXPECT_EQ(pnp::start_device(1), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(pnp::started(1));
    EXPECT_TRUE(held.done);  // passed down to the bus, which refuses reads
    EXPECT_EQ(held.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_FALSE(Ext()->started);
    // Disconnecting here lets TearDown find no interrupts left.
    IoDisconnectInterrupt(other);
}

TEST_F(Held, HeldRequestsFailWithDeletePendingOnRemoval) {
    Start({Board(1, "pci-h594", "PCI-H594")});
    EXPECT_EQ(pnp::query_remove(1), STATUS_SUCCESS);
    Sent& a = Send(IRP_MJ_READ, &fileA_);
    EXPECT_FALSE(a.done);
    EXPECT_EQ(pnp::remove(1), STATUS_SUCCESS);
    EXPECT_TRUE(a.done);
    // The removal fails held requests with STATUS_DELETE_PENDING instead of passing them down.
    EXPECT_EQ(a.status, STATUS_DELETE_PENDING);
}

TEST_F(Held, CleanupCancelsOnlyTheClosingHandlesRequests) {
    Start({Board(1, "pci-h594", "PCI-H594")});
    // After the query stop, reads and writes from both handles are held.
    EXPECT_EQ(pnp::query_stop(1), STATUS_SUCCESS);
    Sent& a1 = Send(IRP_MJ_READ, &fileA_);
    Sent& b1 = Send(IRP_MJ_READ, &fileB_);
    Sent& a2 = Send(IRP_MJ_WRITE, &fileA_);
    Sent& b2 = Send(IRP_MJ_WRITE, &fileB_);
    // Cleanup for fileA_ completes at once and cancels only fileA_'s held requests.
    Sent& cleanup = Send(IRP_MJ_CLEANUP, &fileA_);
    EXPECT_TRUE(cleanup.done);
    EXPECT_EQ(cleanup.status, STATUS_SUCCESS);
    EXPECT_TRUE(a1.done);
    EXPECT_TRUE(a2.done);
    EXPECT_EQ(a1.status, STATUS_CANCELLED);
    EXPECT_EQ(a2.status, STATUS_CANCELLED);
    EXPECT_FALSE(b1.done);
    EXPECT_FALSE(b2.done);
    // fileB_'s requests stay held until the stop is cancelled, then go down to the bus.
    EXPECT_EQ(pnp::cancel_stop(1), STATUS_SUCCESS);
    EXPECT_EQ(b1.status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(b2.status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Held, CancelledHeldRequestLeavesTheQueue) {
    Start({Board(1, "pci-h594", "PCI-H594")});
    EXPECT_EQ(pnp::query_remove(1), STATUS_SUCCESS);
    Sent& a = Send(IRP_MJ_READ, &fileA_);
    Sent& b = Send(IRP_MJ_READ, &fileA_);
    // The cancelled IRP leaves the queue without disturbing the other held request.
    EXPECT_TRUE(IoCancelIrp(a.irp));
    EXPECT_TRUE(a.done);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    EXPECT_FALSE(b.done);
    EXPECT_EQ(pnp::cancel_remove(1), STATUS_SUCCESS);
    EXPECT_EQ(b.status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Held, SurpriseRemovalFailsLaterRequestsAndTheRemoveFollowsTheLastClose) {
    Start({Board(1, "pci-h594", "PCI-H594")});
    io::File f = Open();
    EXPECT_EQ(pnp::surprise_remove(1), STATUS_SUCCESS);
    // Surprise removal unmaps the windows at once, while a handle is still open.
    EXPECT_EQ(plat::kernel::counters().mappings, 0);
    Sent& a = Send(IRP_MJ_READ, &fileA_);
    // Later requests fail immediately instead of being held.
    EXPECT_EQ(a.status, STATUS_DELETE_PENDING);
    // Closing the last handle lets the removal finish, which deletes the values and the device.
    io::close(f);
    EXPECT_FALSE(Value("BoardType1"));
    EXPECT_EQ(plat::kernel::counters().devices, 0);
}

}  // namespace
}  // namespace drvtest
