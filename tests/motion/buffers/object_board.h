// A board that keeps its buffers' points and its objects' descriptions, over the
// recording fake: every call still reaches the fake's log; the point writes (505, 409),
// reads (506), clears (408) and descriptions (366, 367) of the modelled board are
// answered from the kept state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "testing/fake_legacy_hw.h"

namespace motion::testing {

// Implements the hardware system by forwarding every system call to the fake; the hardware it
// creates is wrapped so that packets and reads for one board number also pass through the kept
// state below.
class ObjectBoard : public LegacyHWSystem {
public:
    // board is the only board number whose traffic is kept or answered here.
    ObjectBoard(std::shared_ptr<FakeLegacyHW> fake, std::uint8_t board) : fake_(std::move(fake)), board_(board) {}

    // A deque because writes append at the back and read replies remove from the front.
    std::map<std::uint8_t, std::deque<std::int32_t>> points;   // per buffer, oldest first
    // Filled by command 366 and returned by 367; an object never described reads back as 16 zero
    // words.
    std::map<std::uint8_t, std::vector<std::uint16_t>> descriptions;  // per object, 16 words
    // Answer also caps each reply at the requested count, the points kept and 28, and at 15 when
    // the reply goes plain.
    std::uint16_t pointsPerReply = 28;  // most points one read reply carries
    bool plainReplies = false;          // answer reads with whole points only
    // Counts only 506 replies built here; callers reset it between runs.
    int reads = 0;                      // read requests answered
    // Only packets the fake accepted with status 0 for this board, whole, header words included.
    std::vector<std::vector<std::uint16_t>> packets;  // every packet sent to the board

    // A null from the fake passes through; the wrapper keeps a reference to this object, which
    // must outlive it.
    std::unique_ptr<CQVMotionLegacyHW> CreateHardware() override {
        auto inner = fake_->CreateHardware();
        if (!inner) return nullptr;
        return std::make_unique<Hardware>(*this, std::move(inner));
    }
    std::int32_t AddBoard(std::uint8_t* b, const legacyHWInfo_* r) override { return fake_->AddBoard(b, r); }
    std::int32_t RemoveBoard(std::uint8_t b) override { return fake_->RemoveBoard(b); }
    std::int32_t GetBoardRegInfo(std::uint8_t b, legacyHWInfo_* r) override { return fake_->GetBoardRegInfo(b, r); }
    QVMCMutexHandle CreateMutex(const char* n, std::int32_t o) override { return fake_->CreateMutex(n, o); }
    QVMCMutexHandle OpenMutex(const char* n, std::uint32_t ms) override { return fake_->OpenMutex(n, ms); }
    std::int32_t ReleaseMutex(QVMCMutexHandle h) override { return fake_->ReleaseMutex(h); }
    std::int32_t CloseMutex(QVMCMutexHandle h) override { return fake_->CloseMutex(h); }

private:
    // Two words high first as a signed value: 0xFFFF, 0xFFFE gives -2.
    static std::int32_t I32(const std::uint16_t* w) {
        return static_cast<std::int32_t>(std::uint32_t{w[0]} << 16 | w[1]);
    }

    // A packet the board keeps something of.
    void Received(const std::uint16_t* p, std::uint8_t count) {
        // Word 0's low byte names the buffer or object, word 1 is the command, and the data start
        // at word 2.
        const std::uint8_t object = p[0] & 0xFF;
        const std::uint16_t* data = p + 2;
        // Recorded before the switch, so packets of every command are logged.
        packets.emplace_back(p, p + count);
        switch (p[1]) {
        case 505: {  // n, mode, first point, differences
            // The first point is data words 2 and 3; each later point adds the sign-extended
            // difference at data[3 + i] in unsigned arithmetic, so a sum past the int32 range
            // wraps instead of overflowing. Example: data {3, 0x44, 0, 0, 100, 100} keeps 0, 100,
            // 200.
            std::int32_t value = I32(data + 2);
            points[object].push_back(value);
            for (unsigned i = 1; i < data[0]; ++i) {
                value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                                  static_cast<std::uint32_t>(static_cast<std::int16_t>(data[3 + i])));
                points[object].push_back(value);
            }
            break;
        }
        case 409:  // n (32-bit), mode, whole points
            // A 409 packet of three words holds no point words, as in a write from onboard
            // variables, so nothing is kept.
            if (count == 3) break;
            // data[0] and data[1] are the count high and low, data[2] the mode; points follow as
            // word pairs from data[3].
            for (unsigned i = 0; i < data[1]; ++i) points[object].push_back(I32(data + 3 + 2 * i));
            break;
        case 408: points[object].clear(); break;
        case 366: descriptions[object].assign(data, data + 16); break;
        default: break;
        }
    }

    // The reply to a read the board answers from its state; false for any other.
    bool Answer(const std::uint16_t* p, std::uint16_t* reply) {
        const std::uint8_t object = p[0] & 0xFF;
        std::vector<std::uint16_t> data;
        if (p[1] == 506) {
            std::deque<std::int32_t>& kept = points[object];
            // p[3] is the low word of the requested count; 28 bounds a reply whatever
            // pointsPerReply says.
            std::size_t n = std::min<std::size_t>({p[3], pointsPerReply, kept.size(), 28u});
            // Compressed only if allowed, not empty, and every step fits -32767 to 32766, the same
            // range writes compress; a single wide step makes the whole reply plain.
            bool compressed = !plainReplies && n > 0;
            for (std::size_t i = 1; i < n; ++i) {
                const std::int64_t d = std::int64_t{kept[i]} - kept[i - 1];
                compressed = compressed && d >= -32767 && d <= 32766;
            }
            if (!compressed) n = std::min<std::size_t>(n, 15);  // whole points: 15 fit a reply
            std::vector<std::int32_t> out(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
            // Answered points leave the buffer, so the next read continues after them.
            kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
            // Reply data: count, compression flag, the first point as two words, then either
            // differences or further whole points.
            data = {static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(compressed)};
            for (std::size_t i = 0; i < n; ++i) {
                if (compressed && i > 0) {
                    // The step was checked to fit, so cutting it to 16 bits keeps its value.
                    data.push_back(static_cast<std::uint16_t>(out[i] - out[i - 1]));
                } else {
                    data.push_back(static_cast<std::uint16_t>(static_cast<std::uint32_t>(out[i]) >> 16));
                    data.push_back(static_cast<std::uint16_t>(out[i]));
                }
            }
            ++reads;
        } else if (p[1] == 367) {
            data = descriptions[object];
            data.resize(16);
        } else {
            return false;
        }
        reply[0] = 0;
        // Word 1 packs the data length plus 2 into its high byte and the object into its low byte;
        // word 2 echoes the command. A full compressed reply is 3 header words, count and flag, 2
        // first-point words and 27 differences, 34 words; a plain one of 15 points is 35.
        reply[1] = static_cast<std::uint16_t>((data.size() + 2) << 8 | object);
        reply[2] = p[1];
        std::copy(data.begin(), data.end(), reply + 3);
        return true;
    }

    // All calls go to the inner fake hardware; SendPacket and SendRead additionally feed or answer
    // from the owning ObjectBoard.
    class Hardware final : public CQVMotionLegacyHW {
    public:
        Hardware(ObjectBoard& board, std::unique_ptr<CQVMotionLegacyHW> inner) : b_(board), in_(std::move(inner)) {}

        std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count) override {
            const std::int32_t status = in_->SendPacket(board, packet, count);
            // The fake sees the packet first, so its log and status rules still apply; state
            // changes only when that status is 0 and the board matches, so a failed send keeps
            // nothing.
            if (status == 0 && board == b_.board_) b_.Received(packet, count);
            return status;
        }
        std::int32_t SendRead(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count, std::uint16_t* reply,
                              std::uint32_t capacity, std::uint32_t* returned) override {
            const std::int32_t status = in_->SendRead(board, packet, count, reply, capacity, returned);
            // The fake's SendRead always runs, so it logs the exchange and takes any queued reply
            // or error entry; for this board a 506 or 367 packet with room for at least 36 words
            // is then answered from the kept state with status 0, overriding the fake's result.
            if (board == b_.board_ && capacity >= 36 && b_.Answer(packet, reply)) return 0;
            return status;
        }

        std::int32_t Initialize() override { return in_->Initialize(); }
        std::int32_t GetHWInfou32(std::uint8_t b, std::uint32_t s, std::uint32_t* v) override {
            return in_->GetHWInfou32(b, s, v);
        }
        std::int32_t GetHWPerifsu32(std::uint8_t b, std::uint32_t s, std::uint32_t* c) override {
            return in_->GetHWPerifsu32(b, s, c);
        }
        std::int32_t SendReadLong(std::uint8_t b, const std::uint16_t* p, std::uint8_t n, std::uint16_t* r,
                                  std::uint32_t c, std::uint32_t* ret) override {
            return in_->SendReadLong(b, p, n, r, c, ret);
        }
        std::int32_t ReadRDB(std::uint8_t b, std::uint16_t* r, std::uint32_t c, std::uint32_t* ret) override {
            return in_->ReadRDB(b, r, c, ret);
        }
        std::int32_t SendWord(std::uint8_t b, std::uint16_t w) override { return in_->SendWord(b, w); }
        std::int32_t Output(std::uint8_t b, std::uint16_t w) override { return in_->Output(b, w); }
        std::int32_t Input(std::uint8_t b, std::uint16_t* w) override { return in_->Input(b, w); }
        std::int32_t DataPending(std::uint8_t b) override { return in_->DataPending(b); }
        std::int32_t ReadCSR(std::uint8_t b, std::uint16_t* v) override { return in_->ReadCSR(b, v); }
        std::int32_t ReadMCS(std::uint8_t b, std::uint16_t* v) override { return in_->ReadMCS(b, v); }
        std::int32_t ReadRegister(std::uint8_t b, std::uint16_t* r, std::uint32_t c, std::uint32_t* ret) override {
            return in_->ReadRegister(b, r, c, ret);
        }
        std::int32_t ReadSharedMemory(std::uint8_t b, std::uint16_t* r, std::uint32_t c, std::uint32_t* ret) override {
            return in_->ReadSharedMemory(b, r, c, ret);
        }
        std::int32_t ResetBoard(std::uint8_t b) override { return in_->ResetBoard(b); }
        std::int32_t EnableWatchdog(std::uint8_t b, std::uint32_t on) override { return in_->EnableWatchdog(b, on); }
        std::int32_t DownLoadFirmware(std::uint8_t b, const std::uint16_t* w, std::uint32_t c) override {
            return in_->DownLoadFirmware(b, w, c);
        }
        std::int32_t ReserveOnBoardPgm(std::uint8_t b, const std::uint16_t* p, std::uint8_t c) override {
            return in_->ReserveOnBoardPgm(b, p, c);
        }
        std::int32_t SetSettingsu32(std::uint8_t b, std::uint32_t r, std::uint32_t s, std::uint32_t v) override {
            return in_->SetSettingsu32(b, r, s, v);
        }
        std::int32_t GetSettingsu32(std::uint8_t b, std::uint32_t r, std::uint32_t s, std::uint32_t* v) override {
            return in_->GetSettingsu32(b, r, s, v);
        }
        std::int32_t SetHostThrottle(std::uint8_t b, std::uint32_t v) override { return in_->SetHostThrottle(b, v); }
        std::int32_t ReadConfigSpace(std::uint8_t b, std::uint32_t o, std::uint32_t* v) override {
            return in_->ReadConfigSpace(b, o, v);
        }
        std::int32_t WriteConfigSpace(std::uint8_t b, std::uint32_t o, std::uint32_t v) override {
            return in_->WriteConfigSpace(b, o, v);
        }
        std::int32_t LockUnlockEEPROM(std::uint8_t b, std::uint32_t c, std::uint32_t g, std::uint16_t* w) override {
            return in_->LockUnlockEEPROM(b, c, g, w);
        }
        std::int32_t RTClock(std::uint8_t b, std::uint32_t m, std::uint16_t* t) override {
            return in_->RTClock(b, m, t);
        }
        std::int32_t ChangeBoardID(std::uint8_t b, std::uint8_t n) override { return in_->ChangeBoardID(b, n); }
        std::int32_t WriteISAInfo(legacyHWInfo_ r) override { return in_->WriteISAInfo(r); }
        std::int32_t SystemReboot() override { return in_->SystemReboot(); }

    private:
        ObjectBoard& b_;
        std::unique_ptr<CQVMotionLegacyHW> in_;
    };

    std::shared_ptr<FakeLegacyHW> fake_;
    std::uint8_t board_;
};

}  // namespace motion::testing
