// The Plug and Play manager: builds the machine, loads drivers, calls AddDevice, starts
// devices with their raw and translated resources, and carries the remove, stop, surprise
// removal, power, shutdown and unload requests.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "kernel/bus1394.h"
#include "kernel/internal.h"

namespace plat::kernel {
namespace detail {

const char16_t* const kClassGuid = u"{a7e4f1c2-5b3d-4e8a-9c61-2f0d8b7e3a14}";

// One machine board as the manager tracks it, from its description through its model, its physical
// device and its driver stack. The gone flag is shared with the decoders and the interrupt
// callback, so those see a removal even if they outlive the node. Fields under bus_m are the 1394
// bus state and the request logs, touched both by driver requests and by the test-facing pnp
// functions.
struct PnpNode {
    BoardDescription desc;
    std::shared_ptr<hw::Board> board;
    std::vector<hw::Resource> resources;
    // Set once the board must stop responding: on surprise removal and on remove. Decoders and the
    // interrupt callback check it before touching the model.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    PDEVICE_OBJECT pdo = nullptr;
    std::u16string instance, description, driver_key;
    bool added = false;     // AddDevice succeeded
    bool started = false;
    std::atomic<bool> surprise{false};  // surprise removal sent, remove request pending
    std::atomic<bool> removed{false};   // the remove request ran; the node is gone
    // IEEE 1394 bus state.
    bool on_1394 = false;
    std::mutex bus_m;
    // Bumped by bus_reset. Asynchronous requests that carry any other value fail with
    // STATUS_INVALID_GENERATION.
    ULONG generation = 1;
    std::vector<pnp::BusRequest> bus_log;
    std::vector<pnp::PowerRequest> power_log;  // power requests that reached the bus driver
    // Each asynchronous bus request uses up one of these and fails with fail_status. Zero means no
    // failures are injected.
    std::uint32_t fail_count = 0;
    NTSTATUS fail_status = STATUS_SUCCESS;
};

namespace {

// A driver known to the kernel, held by unique_ptr so that the UNICODE_STRING buffers pointing
// into registry_path and name keep a stable address.
struct LoadedDriver {
    std::string service;
    PDRIVER_OBJECT object = nullptr;
    std::u16string registry_path;
    UNICODE_STRING registry_path_string{};
    std::u16string name;
    // Set after DriverUnload ran or DriverEntry failed. load_driver then returns null for the
    // service without running DriverEntry again.
    bool unloaded = false;
};

// Manager state, all guarded by m. The mutex is recursive because ensure_started calls start, and
// pnp::unload calls remove_node, each while already holding it.
struct Kernel {
    std::recursive_mutex m;
    bool running = false;
    PDRIVER_OBJECT bus = nullptr;
    std::vector<std::unique_ptr<PnpNode>> nodes;
    std::map<std::string, std::unique_ptr<LoadedDriver>> drivers;
};

Kernel& kernel() {
    // Allocated and never destroyed, so code that runs while other statics are torn down still
    // finds it.
    static auto& k = *new Kernel;
    return k;
}

std::mutex& entries_lock() {
    static std::mutex m;
    return m;
}
// Driver entries registered in-process by service name. load_driver checks these before looking
// for a driver module.
std::map<std::string, PDRIVER_INITIALIZE>& entries() {
    static auto& m = *new std::map<std::string, PDRIVER_INITIALIZE>;
    return m;
}

// Gives the node that build_node stored in the device's record, or null for a device with no
// record.
PnpNode* node_of(PDEVICE_OBJECT device) {
    if (!device || !device->KernelPrivate) return nullptr;
    return static_cast<PnpNode*>(record(device)->board);
}

// Skips removed nodes and nodes that never got a physical device, so an absent board and a removed
// one both look missing.
PnpNode* find(std::uint32_t board) {
    for (auto& n : kernel().nodes)
        if (n->desc.board == board && n->pdo && !n->removed) return n.get();
    return nullptr;
}

// ---- the bus driver that owns the physical devices

NTSTATUS bus_pnp(PDEVICE_OBJECT, PIRP irp) {
    // Minor codes listed here succeed. Any other keeps the status the sender set: send_to starts
    // PnP requests at STATUS_NOT_SUPPORTED, so an unhandled code such as a bus reset ends with
    // that unless a driver above changed it.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        if (caps) {
            // The bus reports every device as having a unique ID and as not removable.
            caps->UniqueID = 1;
            caps->Removable = 0;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    }
    default:
        break;  // the status stays as the sender set it
    }
    NTSTATUS s = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

// Records each power request that reaches the bottom of a board's stack, then completes it with
// success. PoStartNextPowerIrp is called before completion, as power requests need.
NTSTATUS bus_power(PDEVICE_OBJECT device, PIRP irp) {
    if (PnpNode* n = node_of(device)) {
        PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
        std::lock_guard<std::mutex> b(n->bus_m);
        n->power_log.push_back({st->MinorFunction, st->Parameters.Power.Type, st->Parameters.Power.State});
    }
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Performs a 1394 asynchronous read or write against the board's first window, one access of up to
// four bytes at a time. Each attempt is logged, including failed ones with value 0.
NTSTATUS async_1394(PnpNode& n, IRB& irb) {
    bool write = irb.FunctionNumber == REQUEST_ASYNC_WRITE;
    const IO_ADDRESS& a = write ? irb.u.AsyncWrite.DestinationAddress : irb.u.AsyncRead.DestinationAddress;
    ULONG bytes = write ? irb.u.AsyncWrite.nNumberOfBytesToWrite : irb.u.AsyncRead.nNumberOfBytesToRead;
    PMDL mdl = write ? irb.u.AsyncWrite.Mdl : irb.u.AsyncRead.Mdl;
    ULONG generation = write ? irb.u.AsyncWrite.ulGeneration : irb.u.AsyncRead.ulGeneration;
    auto* data = mdl ? static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority)) : nullptr;
    // Only lengths of 1, 2, 4 or a multiple of 4 within the MDL are accepted. For example, 8 bytes
    // gives two 4-byte accesses, while 3 or 6 bytes are rejected.
    if (!data || bytes == 0 || (bytes > 4 && bytes % 4) || bytes == 3 || bytes > MmGetMdlByteCount(mdl))
        return STATUS_INVALID_PARAMETER;
    pnp::BusRequest rec;
    rec.function = irb.FunctionNumber;
    rec.high = a.IA_Destination_Offset.Off_High;
    rec.low = a.IA_Destination_Offset.Off_Low;
    rec.bytes = bytes;
    rec.generation = generation;
    NTSTATUS injected = STATUS_SUCCESS;
    ULONG current;
    {
        std::lock_guard<std::mutex> g(n.bus_m);
        current = n.generation;
        if (n.fail_count > 0) {
            n.fail_count--;
            injected = n.fail_status;
        }
    }
    auto log = [&](ULONG value) {
        rec.value = value;
        std::lock_guard<std::mutex> g(n.bus_m);
        n.bus_log.push_back(rec);
    };
    // An injected failure wins over a stale generation, so a test can fail a request whatever
    // generation it carries.
    if (injected != STATUS_SUCCESS) {
        log(0);
        return injected;
    }
    if (generation != current) {
        log(0);
        return STATUS_INVALID_GENERATION;
    }
    hw::Window* window = n.board ? n.board->window(0) : nullptr;
    if (!window || n.gone->load()) {
        log(0);
        return STATUS_NO_SUCH_DEVICE;
    }
    HalScope scope;
    // Example: a 2-byte request makes one 2-byte access at the destination offset; a 12-byte
    // request makes 4-byte accesses at offsets +0, +4 and +8.
    ULONG width = bytes < 4 ? bytes : 4;
    for (ULONG k = 0; k < bytes; k += width) {
        ULONG v = 0;
        if (write) {
            memcpy(&v, data + k, width);
            window->write(rec.low + k, width, v);
        } else {
            v = window->read(rec.low + k, width);
            memcpy(data + k, &v, width);
        }
        // The log records the value of the first access only.
        if (k == 0) rec.value = v;
    }
    log(rec.value);
    return STATUS_SUCCESS;
}

// Serves the 1394 bus requests a driver sends through IOCTL_1394_CLASS. Unlisted function numbers
// give STATUS_NOT_IMPLEMENTED.
NTSTATUS request_1394(PnpNode& n, PIRB irb) {
    if (!irb) return STATUS_INVALID_PARAMETER;
    switch (irb->FunctionNumber) {
    case REQUEST_GET_GENERATION_COUNT: {
        std::lock_guard<std::mutex> g(n.bus_m);
        irb->u.GetGenerationCount.GenerationCount = n.generation;
        return STATUS_SUCCESS;
    }
    case REQUEST_GET_ADDR_FROM_DEVICE_OBJECT:
        irb->u.Get1394AddressFromDeviceObject.NodeAddress.NA_Bus_Number = 0x3FF;
        irb->u.Get1394AddressFromDeviceObject.NodeAddress.NA_Node_Number =
            (irb->u.Get1394AddressFromDeviceObject.fulFlags & USE_LOCAL_NODE) ? 0 : 1;
        return STATUS_SUCCESS;
    case REQUEST_ASYNC_READ:
    case REQUEST_ASYNC_WRITE:
        return async_1394(n, *irb);
    default:
        return STATUS_NOT_IMPLEMENTED;
    }
}

// Dispatch for every bus major function except PnP and power. Internal device control with
// IOCTL_1394_CLASS goes to the 1394 handler, but only for nodes on that bus. Create, close and
// cleanup succeed, and everything else is refused.
NTSTATUS bus_other(PDEVICE_OBJECT device, PIRP irp) {
    UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
    PIO_STACK_LOCATION st = IoGetCurrentIrpStackLocation(irp);
    PnpNode* node = node_of(device);
    if (major == IRP_MJ_INTERNAL_DEVICE_CONTROL && node && node->on_1394 &&
        st->Parameters.DeviceIoControl.IoControlCode == IOCTL_1394_CLASS) {
        NTSTATUS s = request_1394(*node, static_cast<PIRB>(st->Parameters.Others.Argument1));
        irp->IoStatus.Status = s;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return s;
    }
    NTSTATUS s = (major == IRP_MJ_CREATE || major == IRP_MJ_CLOSE || major == IRP_MJ_CLEANUP)
                     ? STATUS_SUCCESS
                     : STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Status = s;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return s;
}

// Default for every major function of a new driver object until the driver's entry replaces it.
NTSTATUS invalid_request(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

PDRIVER_OBJECT new_driver_object(const std::u16string& name, LoadedDriver* holder) {
    // Object and extension come from one zeroed block, the extension right after the object. stop
    // releases the pair with a single std::free.
    auto* d = static_cast<PDRIVER_OBJECT>(std::calloc(1, sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION)));
    d->Type = IO_TYPE_DRIVER;
    d->Size = sizeof(DRIVER_OBJECT);
    d->DriverExtension = reinterpret_cast<PDRIVER_EXTENSION>(d + 1);
    d->DriverExtension->DriverObject = d;
    for (auto& f : d->MajorFunction) f = invalid_request;
    // The driver name points into holder->name, so the holder must outlive the object. The bus
    // driver passes null and has no name.
    if (holder) {
        holder->name = name;
        d->DriverName.Buffer = holder->name.data();
        d->DriverName.Length = static_cast<USHORT>(holder->name.size() * sizeof(WCHAR));
        d->DriverName.MaximumLength = d->DriverName.Length;
    }
    return d;
}

// ---- sending requests to a device stack

NTSTATUS send_to(PDEVICE_OBJECT target, UCHAR major, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& setup) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = allocate_kernel_irp(target->StackSize, &done);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP request nobody handles therefore reports STATUS_NOT_SUPPORTED, while other majors
    // start at success.
    irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    if (setup) setup(stack);
    NTSTATUS s = IoCallDriver(target, irp);
    note_dispatch_status(irp, s);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS result = irp->IoStatus.Status;
    release_irp(irp);
    return result;
}

// Sends to the top of the board's stack, so every attached driver sees the request before the bus
// driver. The reference taken on the top device is dropped after the wait.
NTSTATUS send_stack(PnpNode& n, UCHAR major, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& setup = {}) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(n.pdo);
    NTSTATUS s = send_to(top, major, minor, setup);
    ObDereferenceObject(top);
    return s;
}

// ---- resources

struct Lists {
    // Both lists are released when the holder goes out of scope, including when only one of the
    // allocations succeeded.
    PCM_RESOURCE_LIST raw = nullptr, translated = nullptr;
    ~Lists() {
        if (raw) pool_free(raw);
        if (translated) pool_free(translated);
    }
};

// Levels 1 to 15 map to 27 minus the level, e.g. level 5 gives 22; any other level gives 3.
KIRQL translated_irql(std::uint32_t level) { return static_cast<KIRQL>(level >= 1 && level <= 15 ? 27 - level : 3); }
// The translated vector is 0x30 plus the level, e.g. level 5 gives 0x35. build_node raises
// interrupts on this same vector.
ULONG translated_vector(std::uint32_t level) { return 0x30 + level; }

// Fills a raw and a translated resource list, each with one full descriptor, from the node's
// resources. Ports and memory are the same in both lists; only interrupts differ.
bool build_lists(const PnpNode& n, Lists& l) {
    ULONG count = static_cast<ULONG>(n.resources.size());
    // Resources past CM_MAX_PARTIAL_DESCRIPTORS are left out of both lists.
    if (count > CM_MAX_PARTIAL_DESCRIPTORS) count = CM_MAX_PARTIAL_DESCRIPTORS;
    std::size_t bytes = sizeof(CM_RESOURCE_LIST);
    for (PCM_RESOURCE_LIST* p : {&l.raw, &l.translated}) {
        *p = static_cast<PCM_RESOURCE_LIST>(pool_alloc(PagedPool, bytes, 0x4c736552));
        if (!*p) return false;
        memset(*p, 0, bytes);
        (*p)->Count = 1;
        (*p)->List[0].InterfaceType = PCIBus;
        (*p)->List[0].PartialResourceList.Version = 1;
        (*p)->List[0].PartialResourceList.Revision = 1;
        (*p)->List[0].PartialResourceList.Count = count;
    }
    for (ULONG i = 0; i < count; ++i) {
        const hw::Resource& r = n.resources[i];
        PCM_PARTIAL_RESOURCE_DESCRIPTOR raw = &l.raw->List[0].PartialResourceList.PartialDescriptors[i];
        PCM_PARTIAL_RESOURCE_DESCRIPTOR tr = &l.translated->List[0].PartialResourceList.PartialDescriptors[i];
        UCHAR share = r.shared ? CmResourceShareShared : CmResourceShareDeviceExclusive;
        raw->ShareDisposition = tr->ShareDisposition = share;
        switch (r.kind) {
        case hw::Resource::Kind::Port:
            raw->Type = tr->Type = CmResourceTypePort;
            raw->Flags = tr->Flags = CM_RESOURCE_PORT_IO;
            raw->u.Port.Start.QuadPart = tr->u.Port.Start.QuadPart = static_cast<LONGLONG>(r.start);
            raw->u.Port.Length = tr->u.Port.Length = r.length;
            break;
        case hw::Resource::Kind::Memory:
            raw->Type = tr->Type = CmResourceTypeMemory;
            raw->Flags = tr->Flags = CM_RESOURCE_MEMORY_READ_WRITE;
            raw->u.Memory.Start.QuadPart = tr->u.Memory.Start.QuadPart = static_cast<LONGLONG>(r.start);
            raw->u.Memory.Length = tr->u.Memory.Length = r.length;
            break;
        case hw::Resource::Kind::Interrupt:
            raw->Type = tr->Type = CmResourceTypeInterrupt;
            // The trigger mode comes from the board description and applies to every interrupt of
            // the board.
            raw->Flags = tr->Flags = n.desc.latched ? CM_RESOURCE_INTERRUPT_LATCHED : CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
            raw->u.Interrupt.Level = r.level;
            raw->u.Interrupt.Vector = r.vector;
            raw->u.Interrupt.Affinity = 1;
            // The raw descriptor keeps the board's own level and vector. The translated one
            // derives both from the level, e.g. level 10 gives IRQL 17 and vector 0x3A.
            tr->u.Interrupt.Level = translated_irql(r.level);
            tr->u.Interrupt.Vector = translated_vector(r.level);
            tr->u.Interrupt.Affinity = 1;
            break;
        }
    }
    return true;
}

std::u16string four_digits(std::uint32_t v) {
    char buf[16];
    // Pads to four digits, e.g. 7 gives "0007". Values of 10000 or more print in full.
    std::snprintf(buf, sizeof buf, "%04u", v);
    return to_u16(buf);
}

// Loads a module of the machine (a driver, the simulated boards) by file name: from the
// kernel layer's own directory, then from the directories of QV_MODULE_PATH in order, then
// wherever the loader looks (a sanitizer runtime can keep the loader from using our
// RUNPATH). Null when none has it.
void* load_machine_module(const std::string& file) {
    std::vector<std::string> dirs;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&load_machine_module), &self) && self.dli_fname) {
        std::string path = self.dli_fname;
        auto slash = path.rfind('/');
        if (slash != std::string::npos) dirs.push_back(path.substr(0, slash));
    }
    if (const char* env = std::getenv("QV_MODULE_PATH")) {
        std::string_view rest = env;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            // Empty entries are skipped, e.g. "a::b" searches a and then b, and a trailing colon
            // adds nothing.
            if (colon != 0) dirs.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& dir : dirs)
        if (void* h = dlopen((dir + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The simulated boards are a module of their own, loaded when the machine names a model
// that nothing in the process has registered; loading it registers its models.
constexpr const char* kSimulatedBoardsModule = "libqvsim.so";

std::unique_ptr<hw::Board> create_model(const BoardDescription& desc) {
    if (auto board = hw::create_board(desc.model, desc.params)) return board;
    // The load is attempted once per process. If it fails, later unknown models stay unavailable
    // without another attempt.
    static void* const simulated = load_machine_module(kSimulatedBoardsModule);
    return simulated ? hw::create_board(desc.model, desc.params) : nullptr;
}

// How far a model's own window moves to find room, in steps of its length, and the end of
// the port space.
constexpr std::uint32_t kWindowPlacementSteps = 4096;
constexpr std::uint64_t kPortSpaceEnd = 0x10000;

// Creates the board model, its decoders and its physical device. False: the board is absent.
bool build_node(PnpNode& n, std::uint32_t index) {
    std::unique_ptr<hw::Board> model = create_model(n.desc);
    if (!model) {
        std::fprintf(stderr, "machine: board %u: model \"%s\" is not available; the board is absent\n", n.desc.board,
                     n.desc.model.c_str());
        return false;
    }
    n.board = std::move(model);
    n.on_1394 = n.desc.bus == "1394";
    n.resources = n.desc.has_resources ? n.desc.resources : n.board->resources();
    if (n.on_1394) {
        // Reached over the bus, not decoded in port or memory space.
        std::vector<hw::Resource> kept;
        for (const auto& r : n.resources)
            if (r.kind == hw::Resource::Kind::Interrupt) kept.push_back(r);
        n.resources = kept;
    }
    std::size_t window = 0;
    bool ok = true;
    const hw::Resource* irq = nullptr;
    for (auto& r : n.resources) {
        if (r.kind == hw::Resource::Kind::Interrupt) {
            if (!irq) irq = &r;
            continue;
        }
        Decoder d;
        d.port = r.kind == hw::Resource::Kind::Port;
        d.start = r.start;
        d.length = r.length;
        d.window = n.board->window(window++);
        d.board = n.board;
        d.gone = n.gone;
        bool added = hal_add_decoder(d);
        // The model's own windows, which every board of the model has alike, are placed
        // clear of the windows taken, as the firmware places boards: memory windows lower
        // and port windows higher, each by steps of its length. Windows the description
        // gives stay where it puts them.
        for (std::uint32_t step = 0; !added && !n.desc.has_resources && step < kWindowPlacementSteps; ++step) {
            const std::uint64_t by = std::max<std::uint64_t>(d.length, 1);
            if (d.port ? d.start + 2 * by > kPortSpaceEnd : d.start < by) break;
            d.start = d.port ? d.start + by : d.start - by;
            added = hal_add_decoder(d);
        }
        r.start = d.start;  // the driver is given the window where it was placed
        if (!added) {
            std::fprintf(stderr, "machine: board %u: its %s window at 0x%llx overlaps another; the board is absent\n",
                         n.desc.board, d.port ? "port" : "memory", static_cast<unsigned long long>(d.start));
            ok = false;
            break;
        }
    }
    // A failed window takes back the decoders already added for this board, so an absent board
    // leaves no decoders behind.
    if (!ok) {
        hal_remove_decoders(n.board.get());
        n.board.reset();
        return false;
    }
    auto gone = n.gone;
    if (irq) {
        ULONG vector = translated_vector(irq->level);
        // The callback checks gone so that a removed or surprise-removed board raises no further
        // interrupts.
        n.board->connect_interrupt([vector, gone] {
            if (!gone->load()) raise_interrupt(vector);
        });
    } else {
        n.board->connect_interrupt([] {});
    }
    n.description = to_u16(n.desc.description);
    // Without a key from the description the key is the board number less one, e.g. board 3 gives
    // "0002". The instance path then defaults to SIM\, the model in upper case, a backslash and
    // that key.
    n.driver_key = n.desc.driver_key.empty() ? four_digits(n.desc.board - 1) : to_u16(n.desc.driver_key);
    std::string model_upper = n.desc.model;
    for (auto& c : model_upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    n.instance = n.desc.instance.empty() ? u"SIM\\" + to_u16(model_upper) + u"\\" + n.driver_key : to_u16(n.desc.instance);

    // The index counts every board description, absent boards included, e.g. the third description
    // always names QvBus0002.
    std::u16string name = u"\\Device\\QvBus" + four_digits(index);
    UNICODE_STRING us{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    PDEVICE_OBJECT pdo;
    if (!NT_SUCCESS(IoCreateDevice(kernel().bus, 0, &us, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo))) {
        hal_remove_decoders(n.board.get());
        n.board.reset();
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> g(object_lock());
        // Links the device back to its node so node_of can find the node from the device.
        record(pdo)->board = &n;
    }
    // Cleared so drivers can attach to the physical device in AddDevice.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    n.pdo = pdo;
    return true;
}

// The entry of a driver that is a module of its own. A driver's module, once loaded, stays
// for the process (nothing unloads it), so a later machine takes its entry without opening
// the module again.
PDRIVER_INITIALIZE module_driver_entry(const std::string& service) {
    static std::mutex lock;
    static auto& found = *new std::map<std::string, PDRIVER_INITIALIZE>;
    std::lock_guard<std::mutex> g(lock);
    auto it = found.find(service);
    if (it != found.end()) return it->second;
    void* h = load_machine_module("lib" + service + ".so");
    auto entry = h ? reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(h, "DriverEntry")) : nullptr;
    if (entry) found.emplace(service, entry);
    return entry;
}

// A registered entry takes precedence over a driver module. The registry key is created before
// DriverEntry runs so the driver can open its path.
LoadedDriver* load_driver(const std::string& service) {
    auto& drivers = kernel().drivers;
    auto it = drivers.find(service);
    if (it != drivers.end()) return it->second->unloaded ? nullptr : it->second.get();
    PDRIVER_INITIALIZE entry = nullptr;
    {
        std::lock_guard<std::mutex> g(entries_lock());
        auto e = entries().find(service);
        if (e != entries().end()) entry = e->second;
    }
    if (!entry) entry = module_driver_entry(service);
    if (!entry) {
        std::fprintf(stderr, "machine: no driver for service \"%s\"\n", service.c_str());
        return nullptr;
    }
    auto d = std::make_unique<LoadedDriver>();
    d->service = service;
    d->registry_path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + to_u16(service);
    reg_create_key(d->registry_path);
    d->registry_path_string.Buffer = d->registry_path.data();
    d->registry_path_string.Length = static_cast<USHORT>(d->registry_path.size() * 2);
    d->registry_path_string.MaximumLength = d->registry_path_string.Length;
    d->object = new_driver_object(u"\\Driver\\" + to_u16(service), d.get());
    d->object->DriverInit = entry;
    NTSTATUS s = entry(d->object, &d->registry_path_string);
    LoadedDriver* raw = d.get();
    // Kept even when DriverEntry fails, marked unloaded, so the service is never initialised
    // twice.
    drivers[service] = std::move(d);
    if (!NT_SUCCESS(s)) {
        std::fprintf(stderr, "machine: DriverEntry of \"%s\" failed with 0x%08X\n", service.c_str(),
                     static_cast<unsigned>(s));
        raw->unloaded = true;
        return nullptr;
    }
    return raw;
}

// The resource lists are freed when this returns. That is safe only because send_stack waits for
// completion, so a driver must copy what it needs during the start request.
NTSTATUS start_node(PnpNode& n) {
    Lists lists;
    if (!build_lists(n, lists)) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS s = send_stack(n, IRP_MJ_PNP, IRP_MN_START_DEVICE, [&](PIO_STACK_LOCATION st) {
        st->Parameters.StartDevice.AllocatedResources = lists.raw;
        st->Parameters.StartDevice.AllocatedResourcesTranslated = lists.translated;
    });
    n.started = NT_SUCCESS(s);
    return s;
}

// The remove request, then the physical device and the board go.
NTSTATUS remove_node(PnpNode& n) {
    NTSTATUS s = STATUS_SUCCESS;
    // Only a stack that got past AddDevice has a driver to tell; otherwise only the physical
    // device and decoders go.
    if (n.added) s = send_stack(n, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE);
    n.started = false;
    n.surprise = false;
    // The board model is kept, but find no longer returns the node, so pnp::model and the other
    // lookups treat it as missing.
    n.removed = true;
    n.gone->store(true);
    if (n.pdo->AttachedDevice) fault("a driver left its device attached after the remove request");
    IoDeleteDevice(n.pdo);
    hal_remove_decoders(n.board.get());
    return s;
}

// Walks up from the physical device through every attached device under the object lock.
bool stack_has_open_files(PnpNode& n) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    for (PDEVICE_OBJECT d = n.pdo; d; d = d->AttachedDevice)
        if (record(d)->open_files > 0) return true;
    return false;
}

// If the driver cannot be loaded or has no AddDevice, the node stays present but never added, and
// the request functions built on with_node report it as missing.
void add_and_start(PnpNode& n) {
    LoadedDriver* d = load_driver(n.desc.service);
    if (!d || !d->object->DriverExtension->AddDevice) return;
    NTSTATUS s = d->object->DriverExtension->AddDevice(d->object, n.pdo);
    if (!NT_SUCCESS(s)) {
        std::fprintf(stderr, "machine: AddDevice for board %u failed with 0x%08X\n", n.desc.board,
                     static_cast<unsigned>(s));
        return;
    }
    n.added = true;
    s = start_node(n);
    if (!NT_SUCCESS(s)) {
        std::fprintf(stderr, "machine: start of board %u failed with 0x%08X\n", n.desc.board, static_cast<unsigned>(s));
        // A failed start removes the node, so a board that failed to start is not left half
        // attached.
        remove_node(n);
        return;
    }
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof caps;
    caps.Version = 1;
    // The answer is not used here; the request lets each driver in the stack see the query once
    // after starting.
    send_stack(n, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES,
               [&](PIO_STACK_LOCATION st) { st->Parameters.DeviceCapabilities.Capabilities = &caps; });
}

}  // namespace

void pnp_device_freed(PDEVICE_OBJECT) {}
void driver_device_list_changed(PDRIVER_OBJECT) {}

namespace {
std::atomic<bool> g_stopping{false};
}

// Removes a surprise-removed board once the last file on any device of its stack is closed.
void pnp_last_file_closed(PDEVICE_OBJECT device) {
    // stop() holds the lock while it waits for the worker that may be closing a file here;
    // it removes every board itself.
    std::unique_lock<std::recursive_mutex> g(kernel().m, std::defer_lock);
    // try_lock with a check of g_stopping keeps this from deadlocking with stop, which holds the
    // lock while waiting for threads that may be closing files here.
    while (!g.try_lock()) {
        if (g_stopping) return;
        std::this_thread::yield();
    }
    if (g_stopping) return;
    for (auto& n : kernel().nodes) {
        if (!n->surprise || n->removed) continue;
        bool in_stack = false;
        {
            std::lock_guard<std::recursive_mutex> o(object_lock());
            for (PDEVICE_OBJECT d = n->pdo; d; d = d->AttachedDevice)
                if (d == device) in_stack = true;
        }
        if (in_stack && !stack_has_open_files(*n)) remove_node(*n);
    }
}

// Walks down to the bottom device of the stack. Opens are refused once the board was
// surprise-removed or removed, while devices outside any board stack are always accepted.
bool pnp_accepts_open(PDEVICE_OBJECT device) {
    std::lock_guard<std::recursive_mutex> g(object_lock());
    while (device->AttachedTo) device = device->AttachedTo;
    PnpNode* n = node_of(device);
    return !n || (!n->surprise && !n->removed);
}

std::u16string pnp_instance_path(PDEVICE_OBJECT physical_device) {
    PnpNode* n = node_of(physical_device);
    return n ? n->instance : std::u16string();
}
std::u16string pnp_description(PDEVICE_OBJECT physical_device) {
    PnpNode* n = node_of(physical_device);
    return n ? n->description : std::u16string();
}
std::u16string pnp_driver_key(PDEVICE_OBJECT physical_device) {
    PnpNode* n = node_of(physical_device);
    return n ? n->driver_key : std::u16string();
}

}  // namespace detail

using namespace detail;

// A null entry removes the registration, so load_driver falls back to a driver module for that
// service.
void register_driver(const std::string& service, PDRIVER_INITIALIZE entry) {
    std::lock_guard<std::mutex> g(entries_lock());
    if (entry) entries()[service] = entry;
    else entries().erase(service);
}

// Builds every board first and only then adds and starts drivers, so all windows are placed before
// any driver sees its resources. A second call while running does nothing.
void start(const MachineDescription& machine) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    if (kernel().running) return;
    kernel().running = true;
    kernel().bus = new_driver_object(u"\\Driver\\QvBus", nullptr);
    kernel().bus->MajorFunction[IRP_MJ_PNP] = bus_pnp;
    kernel().bus->MajorFunction[IRP_MJ_POWER] = bus_power;
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i)
        if (i != IRP_MJ_PNP && i != IRP_MJ_POWER) kernel().bus->MajorFunction[i] = bus_other;
    std::uint32_t index = 0;
    for (const auto& desc : machine.boards) {
        auto n = std::make_unique<PnpNode>();
        n->desc = desc;
        // An absent board stays in the list as removed, so find never returns it, and the board
        // numbers of the others are unchanged.
        if (!build_node(*n, index++)) n->removed = true;
        kernel().nodes.push_back(std::move(n));
    }
    for (auto& n : kernel().nodes)
        if (!n->removed) add_and_start(*n);
}

void ensure_started() {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    if (!kernel().running) start(machine_from_environment());
}

bool running() {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    return kernel().running;
}

// Tears down in order: opens end, every remaining board is removed, queued work drains, each
// driver still loaded gets DriverUnload once, then system threads are joined and names, driver
// objects and the bus object are freed. When the kernel is not running it still joins threads and
// drains work.
void stop() {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    if (!kernel().running) {
        join_system_threads();
        flush_work();
        return;
    }
    // Makes pnp_last_file_closed give up while this thread holds the lock.
    g_stopping = true;
    io_shutdown();
    for (auto& n : kernel().nodes)
        if (!n->removed) remove_node(*n);
    flush_work();
    for (auto& [service, d] : kernel().drivers) {
        if (!d->unloaded && d->object->DriverUnload) d->object->DriverUnload(d->object);
        d->unloaded = true;
    }
    join_system_threads();
    flush_work();
    {
        std::lock_guard<std::recursive_mutex> o(object_lock());
        names_clear();
    }
    for (auto& [service, d] : kernel().drivers) std::free(d->object);
    kernel().drivers.clear();
    kernel().nodes.clear();
    std::free(kernel().bus);
    kernel().bus = nullptr;
    kernel().running = false;
    g_stopping = false;
}

namespace pnp {

namespace {
// Runs f under the kernel lock on a board that is present and got past AddDevice; any other board
// gives STATUS_NO_SUCH_DEVICE.
template <class F>
NTSTATUS with_node(std::uint32_t board, F f) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    PnpNode* n = find(board);
    if (!n || !n->added) return STATUS_NO_SUCH_DEVICE;
    return f(*n);
}
}  // namespace

bool present(std::uint32_t board) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    return find(board) != nullptr;
}
bool started(std::uint32_t board) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    PnpNode* n = find(board);
    return n && n->started;
}
PDEVICE_OBJECT physical_device(std::uint32_t board) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    PnpNode* n = find(board);
    return n ? n->pdo : nullptr;
}
hw::Board* model(std::uint32_t board) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    PnpNode* n = find(board);
    return n ? n->board.get() : nullptr;
}

NTSTATUS start_device(std::uint32_t board) {
    return with_node(board, [](PnpNode& n) { return start_node(n); });
}

// Each generated function sends one PnP request with no parameters to the board's stack and
// returns its final status.
#define PNP_SIMPLE(NAME, MINOR)                                                                      \
    NTSTATUS NAME(std::uint32_t board) {                                                             \
        return with_node(board, [](PnpNode& n) { return send_stack(n, IRP_MJ_PNP, MINOR); });        \
    }
PNP_SIMPLE(query_remove, IRP_MN_QUERY_REMOVE_DEVICE)
PNP_SIMPLE(cancel_remove, IRP_MN_CANCEL_REMOVE_DEVICE)
PNP_SIMPLE(query_stop, IRP_MN_QUERY_STOP_DEVICE)
PNP_SIMPLE(cancel_stop, IRP_MN_CANCEL_STOP_DEVICE)
#undef PNP_SIMPLE

NTSTATUS stop_device(std::uint32_t board) {
    // The board counts as stopped whatever status the stack returns.
    return with_node(board, [](PnpNode& n) {
        NTSTATUS s = send_stack(n, IRP_MJ_PNP, IRP_MN_STOP_DEVICE);
        n.started = false;
        return s;
    });
}

NTSTATUS remove(std::uint32_t board) {
    return with_node(board, [](PnpNode& n) { return remove_node(n); });
}

NTSTATUS surprise_remove(std::uint32_t board) {
    // Repeating it on a board already surprise-removed only returns success. gone is set before
    // the request, so hardware access already fails while drivers handle it.
    return with_node(board, [](PnpNode& n) {
        if (n.surprise) return STATUS_SUCCESS;
        n.gone->store(true);
        NTSTATUS s = send_stack(n, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL);
        n.surprise = true;
        n.started = false;
        // With files still open, the remove waits for pnp_last_file_closed to see the last close.
        if (!stack_has_open_files(n)) remove_node(n);
        return s;
    });
}

// caps must point to a writable structure; its Size and Version are filled in before the stack
// sees it.
NTSTATUS query_capabilities(std::uint32_t board, DEVICE_CAPABILITIES* caps) {
    return with_node(board, [caps](PnpNode& n) {
        caps->Size = sizeof *caps;
        caps->Version = 1;
        return send_stack(n, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES,
                          [caps](PIO_STACK_LOCATION st) { st->Parameters.DeviceCapabilities.Capabilities = caps; });
    });
}

namespace {
NTSTATUS power(std::uint32_t board, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state) {
    // The shutdown type is always PowerActionNone; only the minor code, type and state vary.
    return with_node(board, [=](PnpNode& n) {
        return send_stack(n, IRP_MJ_POWER, minor, [=](PIO_STACK_LOCATION st) {
            st->Parameters.Power.Type = type;
            st->Parameters.Power.State = state;
            st->Parameters.Power.ShutdownType = PowerActionNone;
        });
    });
}
}  // namespace

NTSTATUS set_power(std::uint32_t board, POWER_STATE_TYPE type, POWER_STATE state) {
    return power(board, IRP_MN_SET_POWER, type, state);
}
NTSTATUS query_power(std::uint32_t board, POWER_STATE_TYPE type, POWER_STATE state) {
    return power(board, IRP_MN_QUERY_POWER, type, state);
}
NTSTATUS send_power(std::uint32_t board, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state) {
    return power(board, minor, type, state);
}

// Returns a copy taken under bus_m, so the caller's vector does not change as more requests
// arrive.
std::vector<PowerRequest> power_requests(std::uint32_t board) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    PnpNode* n = find(board);
    if (!n) return {};
    std::lock_guard<std::mutex> b(n->bus_m);
    return n->power_log;
}

NTSTATUS send(std::uint32_t board, UCHAR minor) {
    return with_node(board, [minor](PnpNode& n) { return send_stack(n, IRP_MJ_PNP, minor); });
}

std::vector<BusRequest> bus_requests(std::uint32_t board) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    PnpNode* n = find(board);
    if (!n) return {};
    std::lock_guard<std::mutex> b(n->bus_m);
    return n->bus_log;
}

// Replaces any earlier setting, and a count of zero turns injection off. Example: count 2 fails
// the next two asynchronous reads or writes with status, each logged with value 0, while
// generation queries are not affected.
void fail_bus_requests(std::uint32_t board, std::uint32_t count, NTSTATUS status) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    PnpNode* n = find(board);
    if (!n) return;
    std::lock_guard<std::mutex> b(n->bus_m);
    n->fail_count = count;
    n->fail_status = status;
}

NTSTATUS bus_reset(std::uint32_t board) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    PnpNode* n = find(board);
    if (!n || !n->on_1394) return STATUS_NO_SUCH_DEVICE;
    {
        std::lock_guard<std::mutex> b(n->bus_m);
        // After the increment, requests still carrying the old generation fail until the driver
        // asks for the new count.
        n->generation++;
    }
    // A board whose driver was never added gets the new generation but no request.
    return n->added ? send_stack(*n, IRP_MJ_PNP, IRP_MN_BUS_RESET) : STATUS_SUCCESS;
}

void shutdown() {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    // Each device returned by shutdown_devices gets one shutdown request, sent and awaited in
    // turn.
    for (PDEVICE_OBJECT d : shutdown_devices()) send_to(d, IRP_MJ_SHUTDOWN, 0, {});
}

// Removes every board of the service first, so the driver has no devices left when DriverUnload
// runs. A service that is unknown or already unloaded is ignored, and the service cannot be loaded
// again afterwards.
void unload(const std::string& service) {
    std::lock_guard<std::recursive_mutex> g(kernel().m);
    auto it = kernel().drivers.find(service);
    if (it == kernel().drivers.end() || it->second->unloaded) return;
    for (auto& n : kernel().nodes)
        if (!n->removed && n->added && n->desc.service == service) remove_node(*n);
    LoadedDriver& d = *it->second;
    if (d.object->DeviceObject) fault("driver unloaded while it still has device objects");
    if (d.object->DriverUnload) d.object->DriverUnload(d.object);
    d.unloaded = true;
}

}  // namespace pnp
}  // namespace plat::kernel
