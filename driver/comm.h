// The command-port protocol: register access over ports or mapped memory, the timed
// waits on the communication status register (CSR), packets out, return packets in,
// packet-error recovery, register-core and shared-memory reads, and the reset sequence.
#pragma once

#include "driver.h"
#include "motion_ioctl.h"

// One request's view of a board's command port. The caller holds the device's transfer
// lock for every packet-level operation.
class CommandPort {
public:
    // `dataDeadline`: how long the request waits for return data (100-ns units).
    CommandPort(MotionDeviceExtension* ext, LONGLONG dataDeadline);

    // Register access by the route the constructor chose: mapped memory (the current
    // boards, taken inline), ports, or the IEEE 1394 bus driver's request blocks.
    USHORT INPW_VAL(ULONG offset) {
        if (route_ == Route::Mapped) return READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(base_ + offset));
        return InOther(offset);
    }
    void OUTPW_VAL(ULONG offset, USHORT value) {
        if (route_ == Route::Mapped) WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(base_ + offset), value);
        else OutOther(offset, value);
    }

    USHORT Local_Csr_Read() { return INPW_VAL(csr_); }
    USHORT ReadMcs() { return INPW_VAL(mcs_); }
    USHORT pulseholdoff();
    USHORT readytoreceive();
    USHORT datapending();
    USHORT clearcmderr();
    USHORT checkboarderr();
    USHORT checkpreviouserr() { return checkboarderr(); }
    USHORT pollrtrandce();
    USHORT pollrtsandce();
    USHORT chkcmdprocess();

    USHORT ReadDataWord();           // byte-swapped on the older family
    void WriteDataWord(USHORT word);  // byte-swapped on the older family

    // Packet words come from `request`; the count field of word 0 gives their number.
    USHORT send_packet(const USHORT* request, bool checkAfter);
    // Reads a return packet into answer[1..]; answer[0] is set to 0 on success.
    // `answerBytes` receives the answer length (2 on failure). `capacity` counts words.
    USHORT read_rdb(USHORT* answer, ULONG capacity, bool checkFirst, ULONG* answerBytes);
    USHORT send_read(const USHORT* request, USHORT* answer, ULONG capacity, ULONG* answerBytes);
    // Lets the wait for return data of send_read end early when the board refuses the
    // command: the CSR shows an error newly pending, the command no longer in progress
    // and no data. Boards without an error-pending bit wait the whole deadline.
    void EndWaitOnRefusal() { refusalEnds_ = errpend_ != 0; }

    void reset_board();
    // Register-core and shared-memory reads: `entries` index words, `count` answer words.
    void read_register(const USHORT* index, ULONG entries, USHORT* answer, ULONG count);
    USHORT read_shared_memory(const USHORT* index, ULONG entries, USHORT* answer, ULONG count);

    // Word count of a packet header by the board's family.
    static ULONG PacketWords(ULONG boardType, USHORT header);
    bool Older() const { return older_; }
    bool PowerUpReset() { return powerup_ && (Local_Csr_Read() & powerup_); }
    // True for boards with a register core and shared memory reachable here.
    bool HasMappedCore() const;

private:
    enum class Route : UCHAR { None, Mapped, Port, Bus1394 };
    USHORT InOther(ULONG offset);
    void OutOther(ULONG offset, USHORT value);

    static LONGLONG Now();

    // A poll's time limit. Its clock starts at the poll's first miss rather than before its
    // first read: a register that already shows the awaited state, as nearly every poll
    // finds it, costs no clock read.
    class Deadline {
    public:
        explicit Deadline(LONGLONG limit) : limit_(limit) {}
        // False at the first miss, which starts the clock; then whether more than the
        // limit has passed since it.
        bool Expired() {
            const LONGLONG now = Now();
            if (!started_) {
                started_ = true;
                start_ = now;
                return false;
            }
            return now - start_ > limit_;
        }

    private:
        LONGLONG limit_;
        LONGLONG start_ = 0;
        bool started_ = false;
    };

    MotionDeviceExtension* ext_;
    PUCHAR base_;
    ULONG type_;
    bool older_, early_;
    Route route_;
    ULONG data_, mcs_, csr_;
    USHORT rtr_, dp_, perr_, cip_, intpend_, powerup_, failure_, errpend_;
    LONGLONG dataDeadline_;
    bool refusalEnds_ = false;   // set by EndWaitOnRefusal
    bool watchRefusal_ = false;  // during send_read's wait, when no error was pending before the send
};

// Commands a board in its power-up reset state accepts.
bool MotionPowerUpAllowed(USHORT command);

inline constexpr ULONG MOTION_RESET_REGISTER = 12;
inline constexpr ULONG MOTION_SHARED_REQUEST = 0x10;
inline constexpr ULONG MOTION_SHARED_DONE = 0x14;
inline constexpr USHORT MOTION_RESET_GUARD[4] = {0x5A5A, 0xA5A5, 0x3C3C, 0xC3C3};
