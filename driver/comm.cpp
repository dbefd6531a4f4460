// The command-port primitives.
#include "comm.h"

using namespace quomotion;

namespace {

// Wait span for ready-to-receive, command-in-progress and shared-memory polls; data polls use
// dataDeadline_ from the constructor instead.
constexpr LONGLONG kCommWaitLimit = 10000000;
constexpr USHORT kTerminator = 0x000A;

// Exchanges the two bytes, 0x1234 becoming 0x3412; older boards get every data word swapped in
// both directions.
USHORT Swap(USHORT w) { return static_cast<USHORT>((w << 8) | (w >> 8)); }

}  // namespace

// Commands that send_packet still sends while the board reports power-up, matched against
// request[1], the word after the header.
bool MotionPowerUpAllowed(USHORT command) {
    switch (command) {
    case 2: case 257: case 258: case 261: case 262: case 263: case 264: case 268: case 399: case 420: case 485:
        return true;
    default:
        return false;
    }
}

CommandPort::CommandPort(MotionDeviceExtension* ext, LONGLONG dataDeadline)
    : ext_(ext), type_(ext->boardType), dataDeadline_(dataDeadline) {
    older_ = IsBoardTypeOrbaMotion(type_);
    early_ = IsBoardTypeEarlyIsa(type_);
    // Memory-mapped boards use window 1, others window 0; a 1394 board is routed by its bus before
    // the base is looked at, and otherwise a null base means no route.
    base_ = ext->memoryMapped ? ext->windowBase[1] : ext->windowBase[0];
    if (GetBusType(type_) == BUS_TYPE_IEEE1394) route_ = Route::Bus1394;
    else if (!base_) route_ = Route::None;
    else route_ = ext->memoryMapped ? Route::Mapped : Route::Port;
    const bool isaOffsets = IsBoardTypeISA(type_) || type_ == BOARD_TYPE_UNKNOWN;
    data_ = 0;
    // Status and control offsets are 2 and 6 on ISA or unknown boards, 4 and 8 otherwise; the data
    // port sits at 0.
    mcs_ = isaOffsets ? 2 : 4;
    csr_ = isaOffsets ? 6 : 8;
    rtr_ = CSR_READY_TO_RECEIVE;
    dp_ = CSR_DATA_PENDING;
    // The current boards' bits are the library's named constants; the older families place
    // some of them elsewhere.
    if (early_) {
        // Zero masks make their tests never fire: early and older boards never end a data wait on
        // a refusal, and checkboarderr never reports power-up for them.
        perr_ = 0x04, cip_ = 0, intpend_ = 0, powerup_ = 0, failure_ = 0x10, errpend_ = 0;
    } else if (older_) {
        perr_ = 0x10, cip_ = 0x08, intpend_ = 0, powerup_ = 0, failure_ = 0x40, errpend_ = 0;
    } else {
        perr_ = CSR_PACKET_ERROR, cip_ = CSR_COMMAND_IN_PROGRESS, intpend_ = CSR_INTERRUPT_PENDING;
        powerup_ = CSR_POWER_UP_RESET, failure_ = CSR_BOARD_FAILURE, errpend_ = CSR_ERROR_PENDING;
    }
}

// The count includes the header word itself: a current board's header 0x0300 gives 3, an older
// board's 0x3000 gives 3.
ULONG CommandPort::PacketWords(ULONG boardType, USHORT header) {
    return IsBoardTypeOrbaMotion(boardType) ? header >> 12 : header >> 8;
}

bool CommandPort::HasMappedCore() const {
    return ext_->memoryMapped && !IsBoardTypeISA(type_) && !older_ && ext_->windowBase[1];
}

LONGLONG CommandPort::Now() {
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    return t.QuadPart;
}

// The mapped and absent routes read 0 here, as does a 1394 board without irb; writes on those
// routes are likewise dropped.
USHORT CommandPort::InOther(ULONG offset) {
    switch (route_) {
    case Route::Bus1394: {
        USHORT v = 0;
        if (ext_->irb) _1394_Read(ext_, nullptr, offset, &v);
        return v;
    }
    case Route::Port: return READ_PORT_USHORT(reinterpret_cast<PUSHORT>(base_ + offset));
    default: return 0;
    }
}

void CommandPort::OutOther(ULONG offset, USHORT value) {
    switch (route_) {
    case Route::Bus1394:
        if (ext_->irb) _1394_Write(ext_, nullptr, value, offset);
        return;
    case Route::Port: WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(base_ + offset), value); return;
    default: return;
    }
}

// Twenty back-to-back status reads, the last returned; early boards run it after each ready
// signal.
USHORT CommandPort::pulseholdoff() {
    USHORT c = 0;
    for (int i = 0; i < 20; ++i) c = Local_Csr_Read();
    return c;
}

USHORT CommandPort::ReadDataWord() {
    USHORT w = INPW_VAL(data_);
    return older_ ? Swap(w) : w;
}

void CommandPort::WriteDataWord(USHORT word) { OUTPW_VAL(data_, older_ ? Swap(word) : word); }

// Returns 1 once ready-to-receive is set and 0 at the deadline; unlike pollrtrandce it never looks
// at the packet error bit.
USHORT CommandPort::readytoreceive() {
    Deadline wait(kCommWaitLimit);
    for (;;) {
        if (Local_Csr_Read() & rtr_) {
            if (early_) pulseholdoff();
            return 1;
        }
        if (wait.Expired()) return 0;
    }
}

USHORT CommandPort::datapending() {
    Deadline wait(dataDeadline_);
    for (;;) {
        USHORT c = Local_Csr_Read();
        // While an interrupt word waits at the data port, return data is not taken.
        if ((c & dp_) && (older_ || !(c & intpend_))) {
            if (early_) pulseholdoff();
            return 1;
        }
        // A refused command leaves no data: its error is on the stack and the board is done.
        if (watchRefusal_ && (c & errpend_) && !(c & (cip_ | dp_))) return 0;
        if (wait.Expired()) return 0;
    }
}

// Each attempt waits for ready, writes the terminator, waits again, and succeeds once packet error
// is clear; 5 attempts on early boards, 15 otherwise. Callers treat a nonzero result as stuck and
// a cleared error as their own command's packet error.
USHORT CommandPort::clearcmderr() {
    const int attempts = early_ ? 5 : 15;
    for (int i = 0; i < attempts; ++i) {
        if (!readytoreceive()) return DRIVER_STATUS_ERROR_BIT_STUCK;
        WriteDataWord(kTerminator);
        if (!readytoreceive()) return DRIVER_STATUS_ERROR_BIT_STUCK;
        if (!(Local_Csr_Read() & perr_)) return DRIVER_STATUS_OK;
    }
    return DRIVER_STATUS_ERROR_BIT_STUCK;
}

// Failure outranks packet error, which outranks power-up: a status with both failure and packet
// error bits returns board failure without any clearing attempt.
USHORT CommandPort::checkboarderr() {
    USHORT c = Local_Csr_Read();
    if (c & failure_) return DRIVER_STATUS_BOARD_FAILURE;
    if (c & perr_) return clearcmderr() ? DRIVER_STATUS_ERROR_BIT_STUCK : DRIVER_STATUS_PREVIOUS_PACKET;
    if (!older_ && (c & powerup_)) return DRIVER_STATUS_POWER_UP;
    return DRIVER_STATUS_OK;
}

// Packet error is tested before ready on every read, so a set error is cleared and reported even
// when ready is also set.
USHORT CommandPort::pollrtrandce() {
    Deadline wait(kCommWaitLimit);
    for (;;) {
        USHORT c = Local_Csr_Read();
        if (c & perr_) return clearcmderr() ? DRIVER_STATUS_ERROR_BIT_STUCK : DRIVER_STATUS_PACKET_ERROR;
        if (c & rtr_) {
            if (early_) pulseholdoff();
            return DRIVER_STATUS_OK;
        }
        if (wait.Expired()) return DRIVER_STATUS_RTR_TIMEOUT;
    }
}

// Same order as pollrtrandce but for data pending, on the data deadline, timing out as no return
// data.
USHORT CommandPort::pollrtsandce() {
    Deadline wait(dataDeadline_);
    for (;;) {
        USHORT c = Local_Csr_Read();
        if (c & perr_) return clearcmderr() ? DRIVER_STATUS_ERROR_BIT_STUCK : DRIVER_STATUS_PACKET_ERROR;
        if (c & dp_) {
            if (early_) pulseholdoff();
            return DRIVER_STATUS_OK;
        }
        if (wait.Expired()) return DRIVER_STATUS_NO_RETURN_DATA;
    }
}

USHORT CommandPort::chkcmdprocess() {
    USHORT r = pollrtrandce();
    if (r) return r;
    USHORT c = 0;
    // Early boards have no command-in-progress bit (cip_ is 0), so 80 status reads stand in for
    // the wait; the last read feeds the packet error test.
    if (early_) {
        for (int i = 0; i < 80; ++i) c = Local_Csr_Read();
    } else {
        Deadline wait(kCommWaitLimit);
        for (;;) {
            c = Local_Csr_Read();
            if (!(c & cip_)) break;
            if (wait.Expired()) return DRIVER_STATUS_CIP;
        }
    }
    if (c & perr_) return clearcmderr() ? DRIVER_STATUS_ERROR_BIT_STUCK : DRIVER_STATUS_PACKET_ERROR;
    return DRIVER_STATUS_OK;
}

USHORT CommandPort::send_packet(const USHORT* request, bool checkAfter) {
    const ULONG words = PacketWords(type_, request[0]);
    USHORT s = checkboarderr();
    if (s == DRIVER_STATUS_POWER_UP) {
        // Power-up is tolerated only for a packet of at least two words whose command passes
        // MotionPowerUpAllowed; any other nonzero status aborts before a word is sent.
        if (words < 2 || !MotionPowerUpAllowed(request[1])) return DRIVER_STATUS_POWER_UP;
        s = DRIVER_STATUS_OK;
    }
    if (s) return s;
    for (ULONG i = 0; i < words; ++i) {
        // Older boards check for packet error before every word; others only wait for ready.
        if (older_) {
            USHORT r = pollrtrandce();
            if (r) return r;
        } else if (!readytoreceive()) {
            return DRIVER_STATUS_RTR_TIMEOUT;
        }
        WriteDataWord(request[i]);
    }
    if (checkAfter) {
        USHORT r = chkcmdprocess();
        if (r) return r;
    }
    return DRIVER_STATUS_OK;
}

USHORT CommandPort::read_rdb(USHORT* answer, ULONG capacity, bool checkFirst, ULONG* answerBytes) {
    *answerBytes = 2;
    if (checkFirst) {
        USHORT r = checkpreviouserr();
        if (r != DRIVER_STATUS_OK && r != DRIVER_STATUS_POWER_UP) return r;
    }
    // When data never comes, a pending command or board error is reported in preference to the
    // timeout; power-up counts as no error here.
    auto noData = [&](USHORT timeoutStatus) -> USHORT {
        USHORT r = chkcmdprocess();
        if (r) return r;
        r = checkboarderr();
        return (r == DRIVER_STATUS_OK || r == DRIVER_STATUS_POWER_UP) ? timeoutStatus : r;
    };
    if (older_) {
        USHORT r = pollrtsandce();
        if (r) return r;
    } else if (!datapending()) {
        return noData(DRIVER_STATUS_NO_RETURN_DATA);
    }
    const USHORT header = ReadDataWord();
    answer[1] = header;
    ULONG length;
    if (older_) {
        length = header >> 12;
        if (length != 2 && length != 3) return DRIVER_STATUS_BAD_RETURN_PACKET;
    } else {
        length = header >> 8;
        if (length < 2 || length > 50) return DRIVER_STATUS_WRONG_RETURN_DATA;
    }
    if (length + 1 > capacity) return DRIVER_STATUS_WRONG_RETURN_DATA;
    for (ULONG i = 2; i <= length; ++i) {
        if (!datapending()) return noData(DRIVER_STATUS_PARTIAL_RETURN);
        answer[i] = ReadDataWord();
    }
    // answer[0] is the status, answer[1] the header, answer[2..length] the data: header 0x0300
    // gives length 3, needs capacity 4, fills answer[2] and answer[3], and reports 8 bytes; every
    // failure leaves the byte count at 2.
    answer[0] = DRIVER_STATUS_OK;
    *answerBytes = 2 * length + 2;
    return DRIVER_STATUS_OK;
}

// The whole exchange in one routine: its polls and word transfers are inlined here.
[[gnu::flatten]] USHORT CommandPort::send_read(const USHORT* request, USHORT* answer, ULONG capacity, ULONG* answerBytes) {
    *answerBytes = 2;
    const USHORT before = Local_Csr_Read();
    // Data already waiting before the send would be read as this command's answer, so the exchange
    // is refused.
    if (before & dp_) return DRIVER_STATUS_RDB_NOT_EMPTY;
    USHORT s = send_packet(request, false);
    if (s) return s;
    // An error pending from earlier commands cannot tell this one's refusal apart.
    watchRefusal_ = refusalEnds_ && !(before & errpend_);
    s = read_rdb(answer, capacity, false, answerBytes);
    // Cleared so that datapending calls outside send_read never end on a refusal.
    watchRefusal_ = false;
    return s;
}

void CommandPort::reset_board() {
    if (!IsBoardTypeDrevH5xx(type_)) return;
    for (USHORT guard : MOTION_RESET_GUARD) OUTPW_VAL(MOTION_RESET_REGISTER, guard);
    Delay(1);
    OUTPW_VAL(MOTION_RESET_REGISTER, 0);
    OUTPW_VAL(MOTION_RESET_REGISTER, 0);
}

void CommandPort::read_register(const USHORT* index, ULONG entries, USHORT* answer, ULONG count) {
    ULONG filled = 0;
    // An entry holds a register number in its low 14 bits and a kind in its top two: kind 0 reads
    // one word, 0x4000 the word and the one after it, other kinds nothing. {0x4005, 0x0002} with
    // count 3 reads two words from byte 20 and one from byte 8.
    for (ULONG e = 0; e < entries && filled < count; ++e) {
        const ULONG reg = index[e] & 0x3FFF;
        const USHORT kind = index[e] & 0xC000;
        auto* address = reinterpret_cast<volatile USHORT*>(ext_->windowBase[1] + 4 * reg);
        if (kind == 0) {
            answer[1 + filled++] = READ_REGISTER_USHORT(address);
        } else if (kind == 0x4000) {
            answer[1 + filled++] = READ_REGISTER_USHORT(address);
            if (filled < count) answer[1 + filled++] = READ_REGISTER_USHORT(address + 1);
        }
    }
    // The status is always OK, even when entries run out before count words are filled.
    answer[0] = DRIVER_STATUS_OK;
}

USHORT CommandPort::read_shared_memory(const USHORT* index, ULONG entries, USHORT* answer, ULONG count) {
    USHORT c = Local_Csr_Read();
    if (c & CSR_BOARD_FAILURE) return DRIVER_STATUS_BOARD_FAILURE;
    if (c & powerup_) return DRIVER_STATUS_POWER_UP;
    // The request port gets 0xFFFF, each entry (kind 0x4000 adds entry+1, other nonzero kinds
    // nothing), then 0; once the done bit rises, count words are read back from the same port.
    OUTPW_VAL(MOTION_SHARED_REQUEST, 0xFFFF);
    for (ULONG e = 0; e < entries; ++e) {
        const USHORT kind = index[e] & 0xC000;
        if (kind == 0) {
            OUTPW_VAL(MOTION_SHARED_REQUEST, index[e]);
        } else if (kind == 0x4000) {
            OUTPW_VAL(MOTION_SHARED_REQUEST, index[e]);
            OUTPW_VAL(MOTION_SHARED_REQUEST, static_cast<USHORT>(index[e] + 1));
        }
    }
    OUTPW_VAL(MOTION_SHARED_REQUEST, 0);
    Deadline wait(kCommWaitLimit);
    while (!(INPW_VAL(MOTION_SHARED_DONE) & 1))
        if (wait.Expired()) return DRIVER_STATUS_NO_RETURN_DATA;
    for (ULONG i = 0; i < count; ++i) answer[1 + i] = INPW_VAL(MOTION_SHARED_REQUEST);
    answer[0] = DRIVER_STATUS_OK;
    return DRIVER_STATUS_OK;
}
