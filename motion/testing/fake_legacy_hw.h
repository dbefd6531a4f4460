// Recording fake of the legacy-hardware system, for the library's tests.
//
// Each board is scripted: type, peripheral counts, hardware information, registry
// record, replies per command, statuses per operation, status registers and the board's
// error stack. Every call is logged word for word, with the number of the hardware
// object that served it (objects are numbered from 1 in order of creation).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "legacy/legacy_hw.h"

namespace motion::testing {

class FakeLegacyHW : public LegacyHWSystem, public std::enable_shared_from_this<FakeLegacyHW> {
public:
    // One answer to a send-and-read: the transfer status and the words that follow the
    // status word in the reply buffer (header, command, data).
    struct Reply {
        std::int32_t status = 0;
        std::vector<std::uint16_t> words;
        bool echoResource = false;  // the header's low byte is the request's resource
    };

    struct Board {
        std::uint32_t type = BOARD_TYPE_UNKNOWN;
        std::map<std::uint32_t, std::uint32_t> info;    // GetHWInfou32 selectors other than the type
        std::map<std::uint32_t, std::uint32_t> perifs;  // GetHWPerifsu32
        std::optional<legacyHWInfo_> registry;          // GetBoardRegInfo
        std::map<std::string, std::int32_t> statuses;   // operation name -> status it returns
        std::map<std::uint16_t, std::deque<Reply>> replies;  // per command, each used once
        std::deque<std::vector<std::uint16_t>> rdb;     // ReadRDB: words after the status word
        std::uint16_t csr = 0;
        std::uint16_t mcs = 0;
        // Entries (failed command, resource, board error number), read with command 2
        // when no reply for command 2 is scripted; an empty stack answers zeros.
        std::deque<std::array<std::uint16_t, 3>> errorStack;
        // Register-core reads: the value at each physical address of the registers and
        // of shared memory. A 32-bit entry answers high word then low word; an address
        // never scripted reads 0.
        std::map<std::uint16_t, std::uint32_t> registers;
        std::map<std::uint16_t, std::uint32_t> sharedMemory;
        // Added to the word count a register-core read reports (a short or long answer).
        std::int32_t registerCountSkew = 0;
    };

    struct Call {
        int object;  // hardware object number; 0 for the free and mutex functions
        std::string text;
    };

    static std::shared_ptr<FakeLegacyHW> Create() { return std::shared_ptr<FakeLegacyHW>(new FakeLegacyHW); }

    // Scripting; a board that is never scripted reads as type 2989.
    Board& board(std::uint8_t number);
    // A served board with the given type and peripheral counts.
    Board& AddServedBoard(std::uint8_t number, std::uint32_t type, std::uint32_t axes = 4,
                          std::uint32_t vectorSpaces = 2);
    // A well-formed reply to `command`: header ((data + 2) << 8 | the request's resource).
    void QueueReply(std::uint8_t board, std::uint16_t command, std::vector<std::uint16_t> data);
    // A reply exactly as given (header, command, data ...), whatever was asked.
    void QueueRawReply(std::uint8_t board, std::uint16_t command, std::vector<std::uint16_t> words);
    // A transfer that fails with the given status.
    void QueueStatus(std::uint8_t board, std::uint16_t command, std::int32_t status);

    bool failCreate = false;  // CreateHardware answers null
    bool failOpenMutex = false;
    // When set, the named mutexes are this system's (logged as usual), so that tests can
    // hold a board's mutex from another thread or process.
    std::shared_ptr<LegacyHWSystem> mutexSystem;
    // Runs after each call has been logged, outside the fake's lock.
    std::function<void(const Call&)> onCall;

    std::vector<Call> calls() const;
    std::vector<std::string> log() const;
    // Only the transfers that reach the board: SendPacket, SendRead, SendReadLong, ReadRDB,
    // SendWord, Output.
    std::vector<std::string> packets() const;
    void ClearLog();
    int objectsCreated() const;
    int liveMutexHandles() const;

    // LegacyHWSystem
    std::unique_ptr<CQVMotionLegacyHW> CreateHardware() override;
    std::int32_t AddBoard(std::uint8_t* board, const legacyHWInfo_* record) override;
    std::int32_t RemoveBoard(std::uint8_t board) override;
    std::int32_t GetBoardRegInfo(std::uint8_t board, legacyHWInfo_* record) override;
    QVMCMutexHandle CreateMutex(const char* name, std::int32_t initiallyOwned) override;
    QVMCMutexHandle OpenMutex(const char* name, std::uint32_t milliseconds) override;
    std::int32_t ReleaseMutex(QVMCMutexHandle handle) override;
    std::int32_t CloseMutex(QVMCMutexHandle handle) override;

private:
    friend class FakeHardwareObject;
    FakeLegacyHW() = default;

    // Runs `effect` and logs the call under the fake's lock; the caller then calls Notify.
    Call Push(int object, std::string text, const std::function<void()>& effect);
    void Notify(const Call& call);
    Board* Find(std::uint8_t number);
    std::int32_t StatusOf(std::uint8_t number, const char* op);
    static void Fill(const std::vector<std::uint16_t>& words, std::int32_t status, std::uint16_t* reply,
                     std::uint32_t capacity, std::uint32_t* returned);
    std::string HandleName(QVMCMutexHandle handle) const;
    // Fills the reply buffer for a send-and-read of `packet`; returns the status.
    // Answers a register-core request in place from `values`; returns the status.
    std::int32_t AnswerRegisters(std::uint8_t board, const char* op, std::uint16_t* request, std::uint32_t capacity,
                                 std::uint32_t* returned);
    std::int32_t Answer(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count, std::uint16_t* reply,
                        std::uint32_t capacity, std::uint32_t* returned);

    mutable std::recursive_mutex m_;
    std::map<std::uint8_t, Board> boards_;
    std::vector<Call> calls_;
    int objects_ = 0;
    std::map<std::uintptr_t, std::string> mutexHandles_;
    std::uintptr_t nextHandle_ = 1;
};

// "[0302 0146 FF0A]"
std::string FormatWords(const std::uint16_t* words, std::size_t count);

}  // namespace motion::testing
