/*
 * A test double for the legacy board-access layer: FakeLegacyHW keeps per-board state (type,
 * peripheral counts, info values, queued command replies, register and shared-memory values,
 * readback blocks, forced statuses, an error stack) and hands out FakeHardwareObject instances
 * that answer CQVMotionLegacyHW calls from it. Each access call, on either class, goes through
 * Push, which runs the call's effect and appends its log line under one lock, then Notify runs the
 * onCall hook outside it. A status forced in a board's `statuses` map under an operation's name is
 * returned by that operation. Named mutexes are either simulated with counted handles or forwarded
 * to `mutexSystem` when one is set.
 */
#include "testing/fake_legacy_hw.h"

#include <cstdio>
#include <cstring>

namespace motion::testing {
namespace {

// Uppercase hex with a 0x prefix, e.g. 502 gives "0x1F6".
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Joins the parts with ", ", e.g. {"1", "2"} gives "1, 2"; a separator is added only once the text
// so far is non-empty, so empty leading parts add nothing.
std::string Args(std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& p : parts) {
        if (!text.empty()) text += ", ";
        text += p;
    }
    return text;
}

std::string Num(std::uint32_t value) { return std::to_string(value); }
// Logs only whether a pointer is null, so log lines never depend on addresses.
std::string Ptr(const void* p) { return p ? "ptr" : "null"; }

}  // namespace

// Declared here with external linkage so that Request, in the anonymous namespace below, can call
// it before its definition.
std::string FormatWords(const std::uint16_t* words, std::size_t count);

namespace {

// A register request: header ((entries + 2) << 8), entries, expected count, terminator.
std::string Request(const std::uint16_t* request, std::uint32_t capacity) {
    if (request == nullptr) return "null";
    // The header's high byte is entries + 2, so adding one covers header, entries, expected count
    // and terminator: two entries give 0x0400, 4 + 1 = 5 words. The count is clamped to `capacity`
    // so logging never reads past the caller's buffer.
    const std::uint32_t words = (request[0] >> 8) + 1u;
    return FormatWords(request, words < capacity ? words : capacity);
}

}  // namespace

// Four hex digits per word, space-separated, in brackets: {0x0400, 0x4011} gives "[0400 4011]",
// and a count of 0 gives "[]".
std::string FormatWords(const std::uint16_t* words, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        char w[8];
        std::snprintf(w, sizeof w, i ? " %04X" : "%04X", words[i]);
        text += w;
    }
    return text + "]";
}

// A board-access object served by the fake; every call goes to the fake's log.
class FakeHardwareObject final : public CQVMotionLegacyHW {
public:
    // The object shares ownership of the fake, and `id_` tags every log entry it makes; ids come
    // from CreateHardware and start at 1.
    FakeHardwareObject(std::shared_ptr<FakeLegacyHW> fake, int id) : fake_(std::move(fake)), id_(id) {}

    std::int32_t Initialize() override { return Simple(0, "Initialize", "Initialize()"); }

    // The effect runs even when a status is forced, so `*value` can be written alongside a nonzero
    // status; an unknown board or selector leaves it untouched.
    std::int32_t GetHWInfou32(std::uint8_t board, std::uint32_t selector, std::uint32_t* value) override {
        return Run(board, "GetHWInfou32", "GetHWInfou32(" + Args({Num(board), Num(selector)}) + ")",
                   [&](FakeLegacyHW::Board* b) {
                       if (b == nullptr || value == nullptr) return;
                       if (selector == HWINFO_BOARD_TYPE) {
                           // A board whose type is still BOARD_TYPE_UNKNOWN answers the board-type
                           // query without writing a value.
                           if (b->type != BOARD_TYPE_UNKNOWN) *value = b->type;
                       } else if (auto it = b->info.find(selector); it != b->info.end()) {
                           *value = it->second;
                       }
                   });
    }

    // Counts come from `perifs`, which AddServedBoard fills for the axis and vector-space
    // selectors.
    std::int32_t GetHWPerifsu32(std::uint8_t board, std::uint32_t selector, std::uint32_t* count) override {
        return Run(board, "GetHWPerifsu32", "GetHWPerifsu32(" + Args({Num(board), Num(selector)}) + ")",
                   [&](FakeLegacyHW::Board* b) {
                       if (b == nullptr || count == nullptr) return;
                       if (auto it = b->perifs.find(selector); it != b->perifs.end()) *count = it->second;
                   });
    }

    // Transfers without a reply only log and return the board's forced status for the operation, 0
    // by default.
    std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount) override {
        return Simple(board, "SendPacket",
                      "SendPacket(" + Args({Num(board), FormatWords(packet, wordCount), Num(wordCount)}) + ")");
    }

    // SendRead and SendReadLong differ only in the name used for the log and for the forced-status
    // lookup.
    std::int32_t SendRead(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount,
                          std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) override {
        return Exchange("SendRead", board, packet, wordCount, reply, capacity, returned);
    }

    std::int32_t SendReadLong(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount,
                              std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) override {
        return Exchange("SendReadLong", board, packet, wordCount, reply, capacity, returned);
    }

    // Not built on Run because it must stop before touching the queue when a status is forced;
    // otherwise it hands out the oldest readback block whole.
    std::int32_t ReadRDB(std::uint8_t board, std::uint16_t* reply, std::uint32_t capacity,
                         std::uint32_t* returned) override {
        int32_t status = 0;
        const auto call = fake_->Push(id_, "ReadRDB(" + Args({Num(board), Num(capacity), Ptr(returned)}) + ")",
                                      [&] {
                                          status = fake_->StatusOf(board, "ReadRDB");
                                          if (status != 0) return;
                                          FakeLegacyHW::Board* b = fake_->Find(board);
                                          if (b == nullptr || b->rdb.empty()) {
                                              // No board or no queued block answers 3.
                                              status = 3;
                                              return;
                                          }
                                          std::vector<std::uint16_t> words = std::move(b->rdb.front());
                                          b->rdb.pop_front();
                                          // Fill puts status 0 in reply[0] and the block's words
                                          // after it.
                                          fake_->Fill(words, 0, reply, capacity, returned);
                                      });
        fake_->Notify(call);
        return status;
    }

    std::int32_t SendWord(std::uint8_t board, std::uint16_t word) override {
        return Simple(board, "SendWord", "SendWord(" + Args({Num(board), Hex(word)}) + ")");
    }
    std::int32_t Output(std::uint8_t board, std::uint16_t word) override {
        return Simple(board, "Output", "Output(" + Args({Num(board), Hex(word)}) + ")");
    }
    std::int32_t Input(std::uint8_t board, std::uint16_t* word) override {
        // Takes one word from the front readback block and drops the block once emptied, so Input
        // and ReadRDB drain the same queue.
        return Run(board, "Input", "Input(" + Num(board) + ")", [&](FakeLegacyHW::Board* b) {
            if (b != nullptr && word != nullptr && !b->rdb.empty() && !b->rdb.front().empty()) {
                *word = b->rdb.front().front();
                b->rdb.front().erase(b->rdb.front().begin());
                if (b->rdb.front().empty()) b->rdb.pop_front();
            }
        });
    }
    // Gives 1 while any readback block is queued, else 0; a forced status for "DataPending" is
    // logged but not returned.
    std::int32_t DataPending(std::uint8_t board) override {
        std::int32_t pending = 0;
        Run(board, "DataPending", "DataPending(" + Num(board) + ")",
            [&](FakeLegacyHW::Board* b) { pending = (b != nullptr && !b->rdb.empty()) ? 1 : 0; });
        return pending;
    }

    // The status and move-complete values come straight from the board's `csr` and `mcs` fields.
    std::int32_t ReadCSR(std::uint8_t board, std::uint16_t* value) override {
        return Run(board, "ReadCSR", "ReadCSR(" + Num(board) + ")", [&](FakeLegacyHW::Board* b) {
            if (b != nullptr && value != nullptr) *value = b->csr;
        });
    }
    std::int32_t ReadMCS(std::uint8_t board, std::uint16_t* value) override {
        return Run(board, "ReadMCS", "ReadMCS(" + Num(board) + ")", [&](FakeLegacyHW::Board* b) {
            if (b != nullptr && value != nullptr) *value = b->mcs;
        });
    }
    // Both register paths share RegisterRead; AnswerRegisters picks the `registers` or
    // `sharedMemory` map by the operation name.
    std::int32_t ReadRegister(std::uint8_t board, std::uint16_t* request, std::uint32_t capacity,
                              std::uint32_t* returned) override {
        return RegisterRead("ReadRegister", board, request, capacity, returned);
    }
    std::int32_t ReadSharedMemory(std::uint8_t board, std::uint16_t* request, std::uint32_t capacity,
                                  std::uint32_t* returned) override {
        return RegisterRead("ReadSharedMemory", board, request, capacity, returned);
    }

    std::int32_t ResetBoard(std::uint8_t board) override {
        return Simple(board, "ResetBoard", "ResetBoard(" + Num(board) + ")");
    }
    std::int32_t EnableWatchdog(std::uint8_t board, std::uint32_t on) override {
        return Simple(board, "EnableWatchdog", "EnableWatchdog(" + Args({Num(board), Num(on)}) + ")");
    }
    std::int32_t DownLoadFirmware(std::uint8_t board, const std::uint16_t* words, std::uint32_t count) override {
        return Simple(board, "DownLoadFirmware",
                      "DownLoadFirmware(" + Args({Num(board), FormatWords(words, count), Num(count)}) + ")");
    }
    std::int32_t ReserveOnBoardPgm(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount) override {
        return Simple(board, "ReserveOnBoardPgm",
                      "ReserveOnBoardPgm(" + Args({Num(board), FormatWords(packet, wordCount), Num(wordCount)}) +
                          ")");
    }
    std::int32_t SetSettingsu32(std::uint8_t board, std::uint32_t resource, std::uint32_t setting,
                                std::uint32_t value) override {
        return Simple(board, "SetSettingsu32",
                      "SetSettingsu32(" + Args({Num(board), Num(resource), Num(setting), Num(value)}) + ")");
    }
    // Like the other query calls that only log, this leaves its out-parameter untouched.
    std::int32_t GetSettingsu32(std::uint8_t board, std::uint32_t resource, std::uint32_t setting,
                                std::uint32_t*) override {
        return Simple(board, "GetSettingsu32",
                      "GetSettingsu32(" + Args({Num(board), Num(resource), Num(setting)}) + ")");
    }
    std::int32_t SetHostThrottle(std::uint8_t board, std::uint32_t value) override {
        return Simple(board, "SetHostThrottle", "SetHostThrottle(" + Args({Num(board), Num(value)}) + ")");
    }
    std::int32_t ReadConfigSpace(std::uint8_t board, std::uint32_t offset, std::uint32_t*) override {
        return Simple(board, "ReadConfigSpace", "ReadConfigSpace(" + Args({Num(board), Hex(offset)}) + ")");
    }
    std::int32_t WriteConfigSpace(std::uint8_t board, std::uint32_t offset, std::uint32_t value) override {
        return Simple(board, "WriteConfigSpace",
                      "WriteConfigSpace(" + Args({Num(board), Hex(offset), Hex(value)}) + ")");
    }
    std::int32_t LockUnlockEEPROM(std::uint8_t board, std::uint32_t command, std::uint32_t guard,
                                  std::uint16_t*) override {
        return Simple(board, "LockUnlockEEPROM",
                      "LockUnlockEEPROM(" + Args({Num(board), Num(command), Hex(guard)}) + ")");
    }
    std::int32_t RTClock(std::uint8_t board, std::uint32_t mode, std::uint16_t*) override {
        return Simple(board, "RTClock", "RTClock(" + Args({Num(board), Num(mode)}) + ")");
    }
    std::int32_t ChangeBoardID(std::uint8_t board, std::uint8_t newNumber) override {
        return Simple(board, "ChangeBoardID", "ChangeBoardID(" + Args({Num(board), Num(newNumber)}) + ")");
    }
    // The status lookup uses the record's board number, truncated to 8 bits.
    std::int32_t WriteISAInfo(legacyHWInfo_ record) override {
        return Simple(static_cast<std::uint8_t>(record.boardNumber), "WriteISAInfo",
                      "WriteISAInfo(" +
                          Args({Num(record.boardNumber), Num(record.recordWord), Num(record.boardType),
                                Num(record.interrupt), Hex(record.baseAddress)}) +
                          ")");
    }
    std::int32_t SystemReboot() override { return Simple(0, "SystemReboot", "SystemReboot()"); }

private:
    // Looks the forced status up first and then runs `effect`, with a null board when none is
    // known, all inside Push's lock; the hook is notified after the lock is released.
    template <class Fn>
    std::int32_t Run(std::uint8_t board, const char* op, std::string text, Fn effect) {
        std::int32_t status = 0;
        const auto call = fake_->Push(id_, std::move(text), [&] {
            status = fake_->StatusOf(board, op);
            effect(fake_->Find(board));
        });
        fake_->Notify(call);
        return status;
    }

    std::int32_t Simple(std::uint8_t board, const char* op, std::string text) {
        return Run(board, op, std::move(text), [](FakeLegacyHW::Board*) {});
    }

    // The log text is built before Push runs the effect, so it shows the request as sent, even
    // though AnswerRegisters then overwrites the same buffer with the answer.
    std::int32_t RegisterRead(const char* op, std::uint8_t board, std::uint16_t* request, std::uint32_t capacity,
                              std::uint32_t* returned) {
        std::int32_t status = 0;
        const auto call = fake_->Push(
            id_, std::string(op) + "(" + Args({Num(board), Request(request, capacity), Num(capacity), Ptr(returned)}) + ")",
            [&] { status = fake_->AnswerRegisters(board, op, request, capacity, returned); });
        fake_->Notify(call);
        return status;
    }

    // A forced status skips Answer, so no queued reply is consumed by a failing call.
    std::int32_t Exchange(const char* op, std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount,
                          std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) {
        std::int32_t status = 0;
        const auto call = fake_->Push(
            id_,
            std::string(op) + "(" +
                Args({Num(board), FormatWords(packet, wordCount), Num(wordCount), Num(capacity), Ptr(returned)}) +
                ")",
            [&] {
                status = fake_->StatusOf(board, op);
                if (status == 0) status = fake_->Answer(board, packet, wordCount, reply, capacity, returned);
            });
        fake_->Notify(call);
        return status;
    }

    std::shared_ptr<FakeLegacyHW> fake_;
    int id_;
};

// `boards_[number]` creates a default board on first reference, unlike Find.
FakeLegacyHW::Board& FakeLegacyHW::board(std::uint8_t number) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return boards_[number];
}

// Sets the type and the two peripheral counts that served boards are queried for; other fields
// keep what they held.
FakeLegacyHW::Board& FakeLegacyHW::AddServedBoard(std::uint8_t number, std::uint32_t type, std::uint32_t axes,
                                                  std::uint32_t vectorSpaces) {
    Board& b = board(number);
    b.type = type;
    b.perifs[HWPERIF_NUM_AXES] = axes;
    b.perifs[HWPERIF_NUM_VECTOR_SPACES] = vectorSpaces;
    return b;
}

void FakeLegacyHW::QueueReply(std::uint8_t boardNumber, std::uint16_t command, std::vector<std::uint16_t> data) {
    // The header's resource byte is filled from the request when the reply is used.
    std::vector<std::uint16_t> words{static_cast<std::uint16_t>((data.size() + 2) << 8), command};
    words.insert(words.end(), data.begin(), data.end());
    // Replies per command form a FIFO, each answering one request; `true` makes Answer OR the
    // request's resource byte into the header.
    board(boardNumber).replies[command].push_back({0, std::move(words), true});
}

void FakeLegacyHW::QueueRawReply(std::uint8_t boardNumber, std::uint16_t command, std::vector<std::uint16_t> words) {
    // Raw replies are used exactly as given, without the resource byte being added.
    board(boardNumber).replies[command].push_back({0, std::move(words)});
}

void FakeLegacyHW::QueueStatus(std::uint8_t boardNumber, std::uint16_t command, std::int32_t status) {
    // A queued status makes Answer return it and uses up that slot, so the next request for the
    // command gets the following entry.
    board(boardNumber).replies[command].push_back({status, {}});
}

// Returns a copy taken under the lock, so callers can iterate while other threads keep calling.
std::vector<FakeLegacyHW::Call> FakeLegacyHW::calls() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return calls_;
}

std::vector<std::string> FakeLegacyHW::log() const {
    std::vector<std::string> lines;
    for (const Call& c : calls()) lines.push_back(c.text);
    return lines;
}

std::vector<std::string> FakeLegacyHW::packets() const {
    static const char* const kTransfers[] = {"SendPacket(", "SendRead(", "SendReadLong(", "ReadRDB(",
                                             "SendWord(",   "Output("};
    std::vector<std::string> lines;
    for (const Call& c : calls())
        for (const char* prefix : kTransfers)
            if (c.text.rfind(prefix, 0) == 0) lines.push_back(c.text);
    return lines;
}

// Only the log is cleared; board state, mutex handles and the object count stay.
void FakeLegacyHW::ClearLog() {
    std::lock_guard<std::recursive_mutex> lock(m_);
    calls_.clear();
}

int FakeLegacyHW::objectsCreated() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return objects_;
}

int FakeLegacyHW::liveMutexHandles() const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    return static_cast<int>(mutexHandles_.size());
}

// With `failCreate` set the call is still logged, no id is taken and null is returned.
std::unique_ptr<CQVMotionLegacyHW> FakeLegacyHW::CreateHardware() {
    int id = 0;
    const auto call = Push(0, "CreateHardware()", [&] {
        if (!failCreate) id = ++objects_;
    });
    Notify(call);
    if (id == 0) return nullptr;
    return std::make_unique<FakeHardwareObject>(shared_from_this(), id);
}

// Only logs and returns a forced status; a null board number looks the status up under board 0.
std::int32_t FakeLegacyHW::AddBoard(std::uint8_t* boardNumber, const legacyHWInfo_* record) {
    std::int32_t status = 0;
    const auto call = Push(0, "AddBoard(" + (boardNumber ? Num(*boardNumber) : std::string("null")) + ", " +
                                  Ptr(record) + ")",
                           [&] { status = StatusOf(boardNumber ? *boardNumber : 0, "AddBoard"); });
    Notify(call);
    return status;
}

std::int32_t FakeLegacyHW::RemoveBoard(std::uint8_t boardNumber) {
    std::int32_t status = 0;
    const auto call = Push(0, "RemoveBoard(" + Num(boardNumber) + ")",
                           [&] { status = StatusOf(boardNumber, "RemoveBoard"); });
    Notify(call);
    return status;
}

std::int32_t FakeLegacyHW::GetBoardRegInfo(std::uint8_t boardNumber, legacyHWInfo_* record) {
    std::int32_t status = 0;
    const auto call = Push(0, "GetBoardRegInfo(" + Num(boardNumber) + ")", [&] {
        status = StatusOf(boardNumber, "GetBoardRegInfo");
        Board* b = Find(boardNumber);
        // The registry record is copied only on status 0 and when the board has one.
        if (status == 0 && b != nullptr && b->registry && record != nullptr) *record = *b->registry;
    });
    Notify(call);
    return status;
}

// With `mutexSystem` set the handle is the real one, recorded under its address; otherwise handles
// come from the `nextHandle_` counter. A null name logs "null" and returns null.
QVMCMutexHandle FakeLegacyHW::CreateMutex(const char* name, std::int32_t initiallyOwned) {
    QVMCMutexHandle handle = nullptr;
    const auto call = Push(0, "CreateMutex(" + std::string(name ? name : "null") + ", " + Num(initiallyOwned) + ")",
                           [&] {
                               if (name == nullptr) return;
                               if (mutexSystem) {
                                   handle = mutexSystem->CreateMutex(name, initiallyOwned);
                                   if (handle != nullptr) mutexHandles_[reinterpret_cast<std::uintptr_t>(handle)] = name;
                                   return;
                               }
                               handle = reinterpret_cast<QVMCMutexHandle>(nextHandle_);
                               mutexHandles_[nextHandle_++] = name;
                           });
    Notify(call);
    return handle;
}

QVMCMutexHandle FakeLegacyHW::OpenMutex(const char* name, std::uint32_t milliseconds) {
    QVMCMutexHandle handle = nullptr;
    std::shared_ptr<LegacyHWSystem> real;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        // `failOpenMutex` bypasses the real system, so the simulated path below returns null.
        real = failOpenMutex ? nullptr : mutexSystem;
    }
    if (real && name != nullptr) {
        // The wait for ownership runs outside the fake's lock: another thread may hold
        // the mutex and be calling the fake meanwhile.
        handle = real->OpenMutex(name, milliseconds);
        // Logged only after the wait returns, so the log records the open in completion order.
        const auto call = Push(0, "OpenMutex(" + std::string(name) + ", " + Num(milliseconds) + ")", [&] {
            if (handle != nullptr) mutexHandles_[reinterpret_cast<std::uintptr_t>(handle)] = name;
        });
        Notify(call);
        return handle;
    }
    // Simulated opens always succeed with a fresh handle unless the name is null or
    // `failOpenMutex` is set.
    const auto call = Push(0, "OpenMutex(" + std::string(name ? name : "null") + ", " + Num(milliseconds) + ")",
                           [&] {
                               if (name == nullptr || failOpenMutex) return;
                               handle = reinterpret_cast<QVMCMutexHandle>(nextHandle_);
                               mutexHandles_[nextHandle_++] = name;
                           });
    Notify(call);
    return handle;
}

std::int32_t FakeLegacyHW::ReleaseMutex(QVMCMutexHandle handle) {
    std::int32_t status = 0;
    const auto call = Push(0, "ReleaseMutex(" + HandleName(handle) + ")", [&] {
        // A handle the fake never recorded gives -1; release keeps the handle recorded, so
        // liveMutexHandles counts handles opened or created but not yet closed.
        status = mutexHandles_.count(reinterpret_cast<std::uintptr_t>(handle)) ? 0 : -1;
        if (status == 0 && mutexSystem) status = mutexSystem->ReleaseMutex(handle);
    });
    Notify(call);
    return status;
}

std::int32_t FakeLegacyHW::CloseMutex(QVMCMutexHandle handle) {
    std::int32_t status = 0;
    const auto call = Push(0, "CloseMutex(" + HandleName(handle) + ")", [&] {
        // `erase` returns the number removed, so closing the same handle twice gives -1 the second
        // time.
        status = mutexHandles_.erase(reinterpret_cast<std::uintptr_t>(handle)) ? 0 : -1;
        if (status == 0 && mutexSystem) status = mutexSystem->CloseMutex(handle);
    });
    Notify(call);
    return status;
}

// Unrecorded handles log as "unknown"; the lookup runs before Push, outside the call's effect.
std::string FakeLegacyHW::HandleName(QVMCMutexHandle handle) const {
    std::lock_guard<std::recursive_mutex> lock(m_);
    auto it = mutexHandles_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == mutexHandles_.end() ? std::string("unknown") : it->second;
}

// Running the effect and appending the entry under one hold keeps each call's effect and log line
// together when threads interleave; the copy returned lets Notify use it after the lock is gone.
FakeLegacyHW::Call FakeLegacyHW::Push(int object, std::string text, const std::function<void()>& effect) {
    std::lock_guard<std::recursive_mutex> lock(m_);
    effect();
    calls_.push_back({object, std::move(text)});
    return calls_.back();
}

// The hook is copied under the lock and called outside it, so it may call back into the fake or
// block without holding the lock.
void FakeLegacyHW::Notify(const Call& call) {
    std::function<void(const Call&)> hook;
    {
        std::lock_guard<std::recursive_mutex> lock(m_);
        hook = onCall;
    }
    if (hook) hook(call);
}

// Takes no lock itself; its callers run inside Push's lock.
FakeLegacyHW::Board* FakeLegacyHW::Find(std::uint8_t number) {
    auto it = boards_.find(number);
    return it == boards_.end() ? nullptr : &it->second;
}

// No forced status, or no board at all, means 0.
std::int32_t FakeLegacyHW::StatusOf(std::uint8_t number, const char* op) {
    Board* b = Find(number);
    if (b == nullptr) return 0;
    auto it = b->statuses.find(op);
    return it == b->statuses.end() ? 0 : it->second;
}

// reply[0] carries `status`, then words follow until `capacity`; `returned` counts the status word
// too: four words into capacity 3 write status plus two words and set 3. A null reply or zero
// capacity writes nothing.
void FakeLegacyHW::Fill(const std::vector<std::uint16_t>& words, std::int32_t status, std::uint16_t* reply,
                        std::uint32_t capacity, std::uint32_t* returned) {
    if (reply == nullptr || capacity == 0) return;
    reply[0] = static_cast<std::uint16_t>(status);
    std::uint32_t n = 1;
    for (std::uint16_t w : words) {
        if (n >= capacity) break;
        reply[n++] = w;
    }
    if (returned != nullptr) *returned = n;
}

std::int32_t FakeLegacyHW::AnswerRegisters(std::uint8_t number, const char* op, std::uint16_t* request,
                                           std::uint32_t capacity, std::uint32_t* returned) {
    const std::int32_t status = StatusOf(number, op);
    if (status != 0) return status;
    Board* b = Find(number);
    if (b == nullptr) return 3;
    if (request == nullptr || capacity < 3) return 2;
    // Entries are the header's high byte minus 2; a header below 0x0200 gives none.
    const std::uint32_t entries = (request[0] >> 8) >= 2 ? (request[0] >> 8) - 2u : 0u;
    // The request must fit header, entries, expected count and terminator, e.g. header 0x0400
    // needs capacity 5.
    if (entries + 3 > capacity) return 2;
    const auto& values = std::strcmp(op, "ReadRegister") == 0 ? b->registers : b->sharedMemory;
    std::vector<std::uint16_t> words;
    for (std::uint32_t i = 1; i <= entries; ++i) {
        const std::uint16_t entry = request[i];
        auto it = values.find(entry & 0x3FFF);
        const std::uint32_t value = it == values.end() ? 0 : it->second;
        // A 32-bit entry answers its high word first, then its low word; an address with no value
        // reads 0. With 0x4011 at address 0x11 holding 0x12345 and 0x000A holding 7 the answer is
        // {0x0001, 0x2345, 0x0007}.
        if (entry & 0x4000) words.push_back(static_cast<std::uint16_t>(value >> 16));
        words.push_back(static_cast<std::uint16_t>(value));
    }
    // Answers overwrite the request from word 1 on, leaving the header word in place; words past
    // `capacity` are dropped.
    std::uint32_t n = 1;
    for (std::uint16_t w : words)
        if (n < capacity) request[n++] = w;
    // `registerCountSkew` is added to the word count, e.g. 4 words with skew -1 report 3, so tests
    // can make the count disagree with the answer.
    if (returned != nullptr) *returned = static_cast<std::uint32_t>(static_cast<std::int32_t>(n) + b->registerCountSkew);
    return 0;
}

std::int32_t FakeLegacyHW::Answer(std::uint8_t number, const std::uint16_t* packet, std::uint8_t count,
                                  std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) {
    // The command is the second word and the resource the low byte of the first, so packets of
    // fewer than two words answer 2.
    if (count < 2) return 2;
    const std::uint16_t command = packet[1];
    const std::uint16_t resource = packet[0] & 0xFF;
    Board* b = Find(number);
    if (b == nullptr) return 3;

    auto queued = b->replies.find(command);
    if (queued != b->replies.end() && !queued->second.empty()) {
        Reply r = std::move(queued->second.front());
        queued->second.pop_front();
        // The resource byte is added before the status check, and the reply is consumed either
        // way.
        if (r.echoResource) r.words[0] = static_cast<std::uint16_t>(r.words[0] | resource);
        if (r.status != 0) return r.status;
        Fill(r.words, 0, reply, capacity, returned);
        return 0;
    }
    // Without a queued reply, command 2 answers the oldest error-stack entry, or three zeros when
    // the stack is empty, in a five-word reply whose header carries the request's resource byte.
    if (command == 2) {
        std::array<std::uint16_t, 3> entry{};
        if (!b->errorStack.empty()) {
            entry = b->errorStack.front();
            b->errorStack.pop_front();
        }
        Fill({static_cast<std::uint16_t>((5 << 8) | resource), command, entry[0], entry[1], entry[2]}, 0, reply,
             capacity, returned);
        return 0;
    }
    // Any other command with nothing queued answers 3.
    return 3;  // no reply
}

}  // namespace motion::testing
