// Device-control requests: the request copy, the gates (reservation, device ready,
// memory-mapped), the handlers and the answer, never longer than the caller's buffer.
#include <cstring>

#include "comm.h"

using namespace quomotion;

namespace {

constexpr ULONG kWords = 272;  // key, a payload of up to 255 words, slack
// Request words at fixed places lie inside this many bytes, which are set on every request
// (the caller's bytes, zeros after them); Word and RequestDword hold every fixed read to it.
// Other reads lie inside the packet the request was checked to hold.
constexpr ULONG kZeroedRequestBytes = 64;

enum Gate : ULONG { kNoGate = 0, kBlocked = 1, kReady = 2, kMapped = 4 };

// The request's words and the answer's. Neither array is cleared whole: the request is the
// caller's bytes followed by zeros as far as handlers look at fixed places, and the answer
// is zeros as far as the caller's buffer reaches, so that no word a handler left unwritten
// goes back as anything else.
struct Call {
    MotionDeviceExtension* ext = nullptr;
    ULONG key = 0;
    ULONG inBytes = 0, outBytes = 0;
    USHORT req[kWords];
    USHORT ans[kWords];
    ULONG ansBytes = 0;
    NTSTATUS refused = STATUS_SUCCESS;
    bool pend = false;  // the request waits in the device queue

    void Answer(USHORT word) {
        ans[0] = word;
        ansBytes = 2;
    }
    template <ULONG index>
    USHORT& Word() {
        static_assert(2 * index + 2 <= kZeroedRequestBytes);
        return req[index];
    }
    template <ULONG byteOffset>
    ULONG RequestDword() const {
        static_assert(byteOffset + 4 <= kZeroedRequestBytes);
        ULONG v = 0;
        std::memcpy(&v, reinterpret_cast<const UCHAR*>(req) + byteOffset, sizeof v);
        return v;
    }
    // The answer needs this many words after the status word.
    bool OutputHolds(ULONG words) const { return 2 + 2 * words <= outBytes && 1 + words <= kWords; }
};

// Serialises the packet-level work of one request against every other on the board.
class TransferLock {
public:
    explicit TransferLock(MotionDeviceExtension* ext) : ext_(ext) { ExAcquireFastMutex(&ext_->transferLock); }
    ~TransferLock() { ExReleaseFastMutex(&ext_->transferLock); }
    TransferLock(const TransferLock&) = delete;
    TransferLock& operator=(const TransferLock&) = delete;

private:
    MotionDeviceExtension* ext_;
};

// The owner key is read by every gated request and written under the transfer lock.
ULONG OwnerKey(const MotionDeviceExtension* ext) { return __atomic_load_n(&ext->ownerKey, __ATOMIC_ACQUIRE); }
void SetOwnerKey(MotionDeviceExtension* ext, ULONG key) { __atomic_store_n(&ext->ownerKey, key, __ATOMIC_RELEASE); }

CommandPort Port(Call& c, LONGLONG deadline = MOTION_DEADLINE_DEFAULT) { return CommandPort(c.ext, deadline); }

void read_csr(Call& c) { c.Answer(Port(c).Local_Csr_Read()); }
void read_mcs(Call& c) { c.Answer(Port(c).ReadMcs()); }

void send_packet(Call& c) {
    TransferLock lock(c.ext);
    c.Answer(Port(c).send_packet(c.req, true));
}

void read_rdb(Call& c) {
    TransferLock lock(c.ext);
    USHORT s = Port(c).read_rdb(c.ans, kWords, true, &c.ansBytes);
    if (s) c.Answer(s);
}

void SendRead(Call& c, LONGLONG deadline, bool endOnRefusal) {
    TransferLock lock(c.ext);
    CommandPort p = Port(c, deadline);
    if (endOnRefusal) p.EndWaitOnRefusal();
    USHORT s = p.send_read(c.req, c.ans, kWords, &c.ansBytes);
    if (s) c.Answer(s);
}
void send_read(Call& c) { SendRead(c, MOTION_DEADLINE_DEFAULT, false); }
// The long deadline belongs to this request alone; the device's own stays as it is. A
// board that refuses the command ends the wait at once instead of after 10 s.
void send_read_long(Call& c) { SendRead(c, MOTION_DEADLINE_LONG, true); }

void output_word(Call& c) {
    TransferLock lock(c.ext);
    Port(c).WriteDataWord(c.Word<1>());
    c.ansBytes = 0;
}

void input_word(Call& c) {
    TransferLock lock(c.ext);
    c.Answer(Port(c).ReadDataWord());
}

void f_datapending(Call& c) { c.Answer(Port(c, c.ext->dataPendingDeadline).datapending()); }
void f_readytoreceive(Call& c) { c.Answer(Port(c).readytoreceive()); }

void send_word(Call& c) {
    TransferLock lock(c.ext);
    CommandPort p = Port(c);
    if (!p.readytoreceive()) return c.Answer(DRIVER_STATUS_RTR_TIMEOUT);
    p.WriteDataWord(c.Word<1>());
    c.Answer(DRIVER_STATUS_OK);
}

void reset_board(Call& c) {
    TransferLock lock(c.ext);
    Port(c).reset_board();
    c.Answer(DRIVER_STATUS_OK);
}

// Queued whatever the device state; completed by the interrupt, cancellation or removal.
// The event mask is request word 0, so the request must reach that far.
void wait_interrupt(Call& c) {
    if (c.inBytes < 2) {
        c.refused = STATUS_INVALID_PARAMETER;
        return;
    }
    c.pend = true;
}

// A wrong guard field touches nothing. Boards without the bridge chip get an empty answer,
// as the configuration-word codes give them.
void lock_eeprom(Call& c) {
    if (c.RequestDword<6>() != MotionEepromGuard()) return c.Answer(DRIVER_STATUS_INTERNAL);
    if (!MotionHasBridge(c.ext)) return;
    TransferLock lock(c.ext);
    if (IsBoardTypeDrevH520(c.ext->boardType)) Port(c).OUTPW_VAL(MOTION_UNLOCK_REGISTER, MotionEepromUnlockWord());
    LockUnlockEEPROM(c.ext, c.RequestDword<2>());
    c.Answer(DRIVER_STATUS_OK);
}

// Request word 1 of the heartbeat packet: 1 starts, 0 stops.
void heartbeat(Call& c) {
    const bool hasFlag = CommandPort::PacketWords(c.ext->boardType, c.Word<0>()) >= 2 && c.inBytes >= kKeyBytes + 4;
    c.Answer(enable_watchdog(c.ext, hasFlag ? c.Word<1>() : USHORT{0xFFFF}));
}

void nothing(Call& c) { c.ansBytes = 0; }

// Configuration words through the bridge: a 4-byte aligned offset inside window 1.
bool ConfigOffsetFits(Call& c, ULONG offset) {
    if (!Has2MemoryWindows(c.ext->boardType) || !c.ext->mapping[0] || !c.ext->mapping[1]) return false;
    if ((offset & 3) || offset > c.ext->windowLength[1] || c.ext->windowLength[1] - offset < 4) {
        c.refused = STATUS_INVALID_PARAMETER;
        return false;
    }
    return true;
}

void read_cfg32(Call& c) {
    ULONG offset = c.RequestDword<2>();
    if (!ConfigOffsetFits(c, offset)) return;
    TransferLock lock(c.ext);
    ULONG value = ReadCfgInfo32(c.ext, offset);
    std::memcpy(c.ans, &value, sizeof value);
    c.ansBytes = 4;
}

void write_cfg32(Call& c) {
    ULONG offset = c.RequestDword<2>();
    if (!ConfigOffsetFits(c, offset)) return;
    TransferLock lock(c.ext);
    WriteCfgInfo32(c.ext, offset, c.RequestDword<6>());
}

void reserve(Call& c) {
    const USHORT mode = c.Word<2>();
    c.Word<2>() = c.Word<3>();  // header, command, terminator
    MotionDeviceExtension* ext = c.ext;
    TransferLock lock(ext);
    CommandPort p = Port(c);
    switch (mode) {
    case RESERVE_TAKE: {
        if (p.PowerUpReset()) return c.Answer(DRIVER_STATUS_POWER_UP);
        if (OwnerKey(ext)) return c.Answer(DRIVER_STATUS_RESERVED);
        SetOwnerKey(ext, c.key);
        USHORT s = p.send_packet(c.req, true);
        if (s) SetOwnerKey(ext, 0);  // the board never took the reservation
        return c.Answer(s);
    }
    case RESERVE_RELEASE: {
        const ULONG owner = OwnerKey(ext);
        if (owner && owner != c.key) return c.Answer(DRIVER_STATUS_RESERVED);
        USHORT s = p.send_packet(c.req, true);
        SetOwnerKey(ext, 0);
        return c.Answer(s);
    }
    case RESERVE_QUERY:
        return c.Answer(DRIVER_STATUS_RTR_TIMEOUT);
    default:
        return c.Answer(c.Word<0>());
    }
}

// Header, index words, answer count, terminator: the index words and the answer count
// must lie inside the request, the answer inside the caller's buffer.
bool CoreRequest(Call& c, ULONG* entries, ULONG* count) {
    const ULONG words = c.Word<0>() >> 8;
    if (words < 3 || words - 3 > kMaxIndexWords) {
        c.refused = STATUS_INVALID_PARAMETER;
        return false;
    }
    *entries = words - 3;
    *count = c.req[*entries + 1];
    if (!c.OutputHolds(*count)) {
        c.refused = STATUS_INVALID_PARAMETER;
        return false;
    }
    return true;
}

void read_register(Call& c) {
    CommandPort p = Port(c);
    if (!p.HasMappedCore()) return c.Answer(DRIVER_STATUS_NOT_SUPPORTED);
    ULONG entries, count;
    if (!CoreRequest(c, &entries, &count)) return;
    for (ULONG e = 0; e < entries; ++e) {
        const ULONG reg = c.req[1 + e] & 0x3FFF;
        const ULONG bytes = (c.req[1 + e] & 0xC000) == 0x4000 ? 4 : 2;
        if (4 * reg + bytes > c.ext->windowLength[1]) {
            c.refused = STATUS_INVALID_PARAMETER;
            return;
        }
    }
    TransferLock lock(c.ext);
    std::memcpy(c.ext->registerList, c.req + 1, entries * sizeof(USHORT));
    p.read_register(c.ext->registerList, entries, c.ans, count);
    c.ansBytes = 2 * count + 2;
}

void read_shared_memory(Call& c) {
    CommandPort p = Port(c);
    if (!p.HasMappedCore()) return c.Answer(DRIVER_STATUS_NOT_SUPPORTED);
    ULONG entries, count;
    if (!CoreRequest(c, &entries, &count)) return;
    if (c.ext->windowLength[1] < MOTION_SHARED_DONE + 2) return c.Answer(DRIVER_STATUS_NOT_SUPPORTED);
    TransferLock lock(c.ext);
    USHORT s = p.read_shared_memory(c.req + 1, entries, c.ans, count);
    if (s) return c.Answer(s);
    c.ansBytes = 2 * count + 2;
}

struct Entry {
    ULONG function;
    ULONG gates;
    bool packet;  // the payload is a packet whose count field the request must hold
    void (*handler)(Call&);
};

constexpr Entry kTable[] = {
    {0x900, kReady, false, read_csr},
    {0x901, kReady, false, read_mcs},
    {0x902, kBlocked | kReady, true, send_packet},
    {0x903, kBlocked | kReady, false, read_rdb},
    {0x904, kBlocked | kReady, true, send_read},
    {0x905, kBlocked | kReady, false, output_word},
    {0x906, kBlocked | kReady, false, input_word},
    {0x907, kReady, false, f_datapending},
    {0x908, kBlocked, false, wait_interrupt},
    {0x909, kReady, false, f_readytoreceive},
    {0x90A, kBlocked | kReady, false, send_word},
    {0x90B, kReady, false, reset_board},
    {0x90C, kBlocked | kReady, false, heartbeat},
    {0x90D, kReady | kMapped, false, read_cfg32},
    {0x90E, kReady | kMapped, false, write_cfg32},
    {0x90F, kReady, true, reserve},
    {0x910, kBlocked | kReady, true, send_read_long},
    {0x911, kReady, true, read_shared_memory},
    {0x912, kReady, true, read_register},
    {0x913, kReady | kMapped, false, lock_eeprom},
    {0x914, kNoGate, false, nothing},
};

// The table lists functions 0x900 on, one after another.
const Entry* Find(ULONG code) {
    const ULONG index = ((code >> 2) & 0xFFF) - kTable[0].function;
    if (index >= sizeof kTable / sizeof kTable[0]) return nullptr;
    const Entry& e = kTable[index];
    return ControlCode(e.function, e.function == 0x908) == code ? &e : nullptr;
}
static_assert(kTable[sizeof kTable / sizeof kTable[0] - 1].function - kTable[0].function ==
              sizeof kTable / sizeof kTable[0] - 1);

bool IsDeviceBlocked(const MotionDeviceExtension* ext, ULONG key) {
    const ULONG owner = OwnerKey(ext);
    return owner && owner != key;
}

// Copies and clears of a few bytes whose length is known only at run time go to the C
// library. The empty statement hides the length's bound from the compiler, which would
// otherwise put string instructions in their place, and those start slowly.
void CopyBytes(void* to, const void* from, std::size_t n) {
    asm("" : "+r"(n));
    std::memcpy(to, from, n);
}
void ClearBytes(void* to, std::size_t n) {
    asm("" : "+r"(n));
    std::memset(to, 0, n);
}

void Dispatch(Call& c, const Entry& entry, const void* input) {
    const ULONG type = c.ext->boardType;
    const ULONG copied = input ? (c.inBytes < sizeof c.req ? c.inBytes : sizeof c.req) : 0;
    if (copied) CopyBytes(c.req, input, copied);
    if (copied < kZeroedRequestBytes) ClearBytes(reinterpret_cast<UCHAR*>(c.req) + copied, kZeroedRequestBytes - copied);
    ClearBytes(c.ans, c.outBytes < sizeof c.ans ? c.outBytes : sizeof c.ans);
    if (c.inBytes >= kKeyBytes) c.key = c.RequestDword<0>();
    const ULONG available = copied > kKeyBytes ? (copied - kKeyBytes) / 2 : 0;
    const ULONG words = available ? CommandPort::PacketWords(type, c.Word<2>()) : 0;
    if (entry.packet && (available == 0 || words > available || (entry.function == 0x90F && words < 4))) {
        c.refused = STATUS_INVALID_PARAMETER;
        return;
    }
    std::memmove(c.req, c.req + 2, (words < available ? words : available) * sizeof(USHORT));
    if (entry.function == 0x90F) {
        const USHORT one = IsBoardTypeOrbaMotion(type) ? 0x1000 : 0x0100;
        c.Word<0>() = static_cast<USHORT>(c.Word<0>() - one);
    }
    if (entry.function == 0x90B) SetOwnerKey(c.ext, 0);

    if ((entry.gates & kBlocked) && IsDeviceBlocked(c.ext, c.key)) return c.Answer(DRIVER_STATUS_RESERVED);
    if ((entry.gates & kReady) && (!c.ext->started || c.ext->removed)) return;
    if ((entry.gates & kMapped) && !c.ext->memoryMapped) return;
    entry.handler(c);
}

}  // namespace

NTSTATUS MotionIOCTLDispatch(PDEVICE_OBJECT device, PIRP irp) {
    MotionDeviceExtension* ext = MotionExtension(device);
    MotionIoIncrement(ext);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const Entry* entry = Find(stack->Parameters.DeviceIoControl.IoControlCode);
    NTSTATUS status;
    if (!entry) {
        status = MotionCompleteRequest(irp, STATUS_NOT_IMPLEMENTED);
    } else {
        Call c;
        c.ext = ext;
        c.inBytes = stack->Parameters.DeviceIoControl.InputBufferLength;
        c.outBytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
        void* buffer = irp->AssociatedIrp.SystemBuffer;
        Dispatch(c, *entry, buffer);
        if (!NT_SUCCESS(c.refused)) {
            status = MotionCompleteRequest(irp, c.refused);
        } else if (c.pend) {
            // The request words as the dispatcher left them, in place in the buffer.
            const ULONG size = c.inBytes > c.outBytes ? c.inBytes : c.outBytes;
            ULONG bytes = c.inBytes < sizeof c.req ? c.inBytes : sizeof c.req;
            if (bytes > size) bytes = size;
            CopyBytes(buffer, c.req, bytes);
            status = MotionQueueInterruptWait(device, irp);
        } else {
            ULONG bytes = c.ansBytes < c.outBytes ? c.ansBytes : c.outBytes;
            if (!buffer) bytes = 0;
            if (bytes) CopyBytes(buffer, c.ans, bytes);
            status = MotionCompleteRequest(irp, STATUS_SUCCESS, bytes);
        }
    }
    MotionIoDecrement(ext);
    return status;
}

// The same requests by fast I/O, with the caller's buffers: every request that completes
// at once (all but the interrupt wait, which waits in the device queue). The request's
// words are read from the caller's input and the answer is written to its output as the
// dispatch writes them to the request's buffer.
BOOLEAN MotionFastIoDeviceControl(PFILE_OBJECT, BOOLEAN wait, PVOID input, ULONG inputLength, PVOID output,
                                  ULONG outputLength, ULONG code, PIO_STATUS_BLOCK status, PDEVICE_OBJECT device) {
    const Entry* entry = Find(code);
    if (!wait || !entry || entry->handler == wait_interrupt) return FALSE;
    MotionDeviceExtension* ext = MotionExtension(device);
    MotionIoIncrement(ext);
    Call c;
    c.ext = ext;
    c.inBytes = inputLength;
    c.outBytes = outputLength;
    Dispatch(c, *entry, inputLength ? input : nullptr);
    if (!NT_SUCCESS(c.refused)) {
        status->Status = c.refused;
        status->Information = 0;
    } else {
        const ULONG bytes = output ? (c.ansBytes < c.outBytes ? c.ansBytes : c.outBytes) : 0;
        if (bytes) CopyBytes(output, c.ans, bytes);
        status->Status = STATUS_SUCCESS;
        status->Information = bytes;
    }
    MotionIoDecrement(ext);
    return TRUE;
}
