#include "legacy/device_legacy_hw.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../driver/motion_ioctl.h"
#include "catalogue/board_catalogue.h"
#include "core/clock.h"
#include "regcore/process_mutex.h"
#include "kernel/devio.h"
#include "win32/handles.h"
#include "win32/registry.h"

namespace motion {
namespace {

constexpr std::int32_t kNoBoard = DRIVER_STATUS_BOARD_FAILURE;

// A board-access object that finds no board: queries leave their preset values,
// transfers fail with the board-failure status.
class AbsentBoardsHW final : public CQVMotionLegacyHW {
public:
    std::int32_t Initialize() override { return 0; }
    std::int32_t GetHWInfou32(std::uint8_t, std::uint32_t, std::uint32_t*) override { return 0; }
    std::int32_t GetHWPerifsu32(std::uint8_t, std::uint32_t, std::uint32_t*) override { return 0; }
    std::int32_t SendPacket(std::uint8_t, const std::uint16_t*, std::uint8_t) override { return kNoBoard; }
    std::int32_t SendRead(std::uint8_t, const std::uint16_t*, std::uint8_t, std::uint16_t*, std::uint32_t,
                          std::uint32_t*) override {
        return kNoBoard;
    }
    std::int32_t SendReadLong(std::uint8_t, const std::uint16_t*, std::uint8_t, std::uint16_t*, std::uint32_t,
                              std::uint32_t*) override {
        return kNoBoard;
    }
    std::int32_t ReadRDB(std::uint8_t, std::uint16_t*, std::uint32_t, std::uint32_t*) override { return kNoBoard; }
    std::int32_t SendWord(std::uint8_t, std::uint16_t) override { return kNoBoard; }
    std::int32_t Output(std::uint8_t, std::uint16_t) override { return kNoBoard; }
    std::int32_t Input(std::uint8_t, std::uint16_t*) override { return kNoBoard; }
    std::int32_t DataPending(std::uint8_t) override { return 0; }
    std::int32_t ReadCSR(std::uint8_t, std::uint16_t*) override { return kNoBoard; }
    std::int32_t ReadMCS(std::uint8_t, std::uint16_t*) override { return kNoBoard; }
    std::int32_t ReadRegister(std::uint8_t, std::uint16_t*, std::uint32_t, std::uint32_t*) override { return kNoBoard; }
    std::int32_t ReadSharedMemory(std::uint8_t, std::uint16_t*, std::uint32_t, std::uint32_t*) override {
        return kNoBoard;
    }
    std::int32_t ResetBoard(std::uint8_t) override { return kNoBoard; }
    std::int32_t EnableWatchdog(std::uint8_t, std::uint32_t) override { return kNoBoard; }
    std::int32_t DownLoadFirmware(std::uint8_t, const std::uint16_t*, std::uint32_t) override { return kNoBoard; }
    std::int32_t ReserveOnBoardPgm(std::uint8_t, const std::uint16_t*, std::uint8_t) override { return kNoBoard; }
    std::int32_t SetSettingsu32(std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return kNoBoard;
    }
    std::int32_t GetSettingsu32(std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t*) override {
        return kNoBoard;
    }
    std::int32_t SetHostThrottle(std::uint8_t, std::uint32_t) override { return kNoBoard; }
    std::int32_t ReadConfigSpace(std::uint8_t, std::uint32_t, std::uint32_t*) override { return kNoBoard; }
    std::int32_t WriteConfigSpace(std::uint8_t, std::uint32_t, std::uint32_t) override { return kNoBoard; }
    std::int32_t LockUnlockEEPROM(std::uint8_t, std::uint32_t, std::uint32_t, std::uint16_t*) override {
        return kNoBoard;
    }
    std::int32_t RTClock(std::uint8_t, std::uint32_t, std::uint16_t*) override { return kNoBoard; }
    std::int32_t ChangeBoardID(std::uint8_t, std::uint8_t) override { return kNoBoard; }
    std::int32_t WriteISAInfo(legacyHWInfo_) override { return kNoBoard; }
    std::int32_t SystemReboot() override { return kNoBoard; }
};

// ---- the route through the board driver

using namespace quomotion;

constexpr std::uint8_t kFirstBoard = 1;
constexpr std::uint8_t kLastBoard = BOARD_NUMBER_LAST;
constexpr const char* kPlugInClass = "System\\CurrentControlSet\\Services\\QuoMotion\\PlugInClass";

// What the driver published for one board.
struct BoardRecord {
    bool present = false;
    std::uint32_t type = BOARD_TYPE_UNKNOWN;
    std::uint32_t interrupt = BOARD_TYPE_UNKNOWN;
    std::uint32_t address = 0;
    std::map<std::uint64_t, std::uint32_t> settings;  // (resource << 32 | setting) -> value
};

std::optional<std::uint32_t> PublishedDword(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPlugInClass, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG r = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
    return value;
}

std::string DevicePath(std::uint8_t board) { return "\\\\.\\QuoMtn" + std::to_string(board); }

// The longest payload a request carries: a packet of 255 words.
constexpr std::uint32_t kMaxRequestPayloadWords = 255;

// Each board's device, kept open from its first use: opening and closing it around every
// operation would cost more than the operation. A failed request closes it (the board may
// have gone, or the machine stopped), and the next operation opens it again. Handles are
// never reused by the handle table, so a handle closed while another thread still sends
// on it fails that request cleanly.
class OpenBoardDevices {
public:
    OpenBoardDevices() = default;
    OpenBoardDevices(const OpenBoardDevices&) = delete;
    OpenBoardDevices& operator=(const OpenBoardDevices&) = delete;
    ~OpenBoardDevices() {
        for (std::uint8_t n = kFirstBoard; n <= kLastBoard; ++n) Close(n);
    }

    // The open device of the board, opened now if need be; null when it has none.
    HANDLE Get(std::uint8_t board) {
        if (board < kFirstBoard || board > kLastBoard) return nullptr;
        HANDLE h = open_[board].load(std::memory_order_acquire);
        if (h) return h;
        h = CreateFileA(DevicePath(board).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE none = nullptr;
        if (open_[board].compare_exchange_strong(none, h, std::memory_order_acq_rel)) return h;
        CloseHandle(h);  // another thread opened it first
        return none;
    }

    // Closes the board's device when `h` is still the one kept.
    void Drop(std::uint8_t board, HANDLE h) {
        if (board >= kFirstBoard && board <= kLastBoard && h &&
            open_[board].compare_exchange_strong(h, nullptr, std::memory_order_acq_rel))
            CloseHandle(h);
    }

    void Close(std::uint8_t board) { Drop(board, open_[board].load(std::memory_order_acquire)); }

private:
    std::array<std::atomic<HANDLE>, kLastBoard + 1> open_{};
};

class DeviceLegacyHW final : public CQVMotionLegacyHW {
public:
    explicit DeviceLegacyHW(std::uint32_t key) : key_(key) {}

    std::int32_t Initialize() override {
        std::lock_guard<std::mutex> lock(m_);
        for (std::uint8_t n = kFirstBoard; n <= kLastBoard; ++n) {
            boards_[n] = BoardRecord{};
            identity_[n].store(0, std::memory_order_release);
            devices_.Close(n);
            Look(n);
        }
        return 0;
    }

    std::int32_t GetHWInfou32(std::uint8_t board, std::uint32_t selector, std::uint32_t* value) override {
        if (value == nullptr) return DRIVER_STATUS_INTERNAL;
        if (selector == HWINFO_BOARD_TYPE) {
            std::uint64_t id = Identity(board);
            if (id & kUnreached) {
                std::lock_guard<std::mutex> lock(m_);
                if (identity_[board].load(std::memory_order_acquire) & kUnreached) Look(board);
                id = Identity(board);
                if (id & kUnreached) return DRIVER_STATUS_NO_ACCESS;
            }
            if (id & kPresent) *value = static_cast<std::uint32_t>(id);
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_);
        const BoardRecord* r = Known(board);
        if (r == nullptr) return 0;
        switch (selector) {
        case HWINFO_INTERRUPT: *value = r->interrupt; return 0;
        case HWINFO_BASE_ADDRESS: *value = r->address & 0xFFFF; return 0;
        // Image words go one at a time: the driver's packet code takes its length from the
        // first word's header, so it cannot carry raw image words in blocks.
        case HWINFO_INTERFACE_KIND: *value = 0; return 0;
        default: return DRIVER_STATUS_NOT_SUPPORTED;
        }
    }

    // The driver publishes no peripheral counts; these are the boards' standard fit, the
    // same the settings store gives a board of the type: eight axes with eight of each
    // resource on the register-core boards, two axes on the H592, four on the others; the
    // H584's stepper outputs are numbered 5 to 8, so its checks admit eight.
    std::int32_t GetHWPerifsu32(std::uint8_t board, std::uint32_t selector, std::uint32_t* count) override {
        if (count == nullptr) return DRIVER_STATUS_INTERNAL;
        const std::uint64_t id = Identity(board);
        const auto type = static_cast<std::uint32_t>(id);
        if (!(id & kPresent) || !IsServedBoardType(type)) return 0;
        const bool core = IsRegisterCoreBoardType(type);
        const std::uint32_t axes = core ? 8 : (type == 36 || type == 37) ? 2 : 4;
        switch (selector) {
        case HWPERIF_NUM_AXES:
        case HWPERIF_NUM_ENCODERS:
        case HWPERIF_NUM_DACS: *count = axes; return 0;
        case HWPERIF_NUM_STEPPER_OUTPUTS: *count = IsH584FamilyType(type) ? 8 : axes; return 0;
        case HWPERIF_NUM_VECTOR_SPACES: *count = std::min<std::uint32_t>(axes, 4); return 0;
        case HWPERIF_NUM_ADCS: *count = core ? 8 : 4; return 0;
        case HWPERIF_NUM_IO_PORTS: *count = 8; return 0;
        case HWPERIF_NUM_OBJECTS: *count = 32; return 0;
        case HWPERIF_NUM_REGISTRY_ENTRIES: *count = 31; return 0;  // entries 0 to 31
        default: return DRIVER_STATUS_NOT_SUPPORTED;
        }
    }

    std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount) override {
        if (packet == nullptr || wordCount == 0) return DRIVER_STATUS_INTERNAL;
        return StatusCall(board, IOCTL_MOTION_SEND_PACKET, packet, wordCount);
    }

    std::int32_t SendRead(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount,
                          std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) override {
        return Transfer(board, IOCTL_MOTION_SEND_READ, packet, wordCount, reply, capacity, returned);
    }

    std::int32_t SendReadLong(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount,
                              std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) override {
        return Transfer(board, IOCTL_MOTION_SEND_READ_LONG, packet, wordCount, reply, capacity, returned);
    }

    std::int32_t ReadRDB(std::uint8_t board, std::uint16_t* reply, std::uint32_t capacity,
                         std::uint32_t* returned) override {
        const std::uint16_t none[1] = {0};
        return Transfer(board, IOCTL_MOTION_READ_RDB, none, 0, reply, capacity, returned);
    }

    std::int32_t SendWord(std::uint8_t board, std::uint16_t word) override {
        const std::uint16_t payload[2] = {Header(board, 2), word};
        return StatusCall(board, IOCTL_MOTION_SEND_WORD, payload, 2);
    }

    // The write answers nothing, unless the board is reserved by another caller.
    std::int32_t Output(std::uint8_t board, std::uint16_t word) override {
        const std::uint16_t payload[2] = {Header(board, 2), word};
        std::uint16_t status = 0;
        std::uint32_t bytes = 0;
        std::int32_t s = Call(board, IOCTL_MOTION_OUTPUT_WORD, payload, 2, &status, sizeof status, &bytes);
        if (s) return s;
        return bytes == sizeof status ? status : 0;
    }

    std::int32_t Input(std::uint8_t board, std::uint16_t* word) override { return ReadWord(board, IOCTL_MOTION_INPUT_WORD, word); }

    // Tested through the status register: the driver's own wait would hold the caller
    // for a second whenever nothing is pending.
    std::int32_t DataPending(std::uint8_t board) override {
        std::uint16_t csr = 0;
        if (ReadCSR(board, &csr) != 0) return 0;
        return (csr & CSR_DATA_PENDING) ? 1 : 0;
    }

    std::int32_t ReadCSR(std::uint8_t board, std::uint16_t* value) override { return ReadWord(board, IOCTL_MOTION_READ_CSR, value); }
    std::int32_t ReadMCS(std::uint8_t board, std::uint16_t* value) override { return ReadWord(board, IOCTL_MOTION_READ_MCS, value); }

    std::int32_t ReadRegister(std::uint8_t board, std::uint16_t* request, std::uint32_t capacity,
                              std::uint32_t* returned) override {
        return CoreRead(board, IOCTL_MOTION_READ_REGISTER, request, capacity, returned);
    }
    std::int32_t ReadSharedMemory(std::uint8_t board, std::uint16_t* request, std::uint32_t capacity,
                                  std::uint32_t* returned) override {
        return CoreRead(board, IOCTL_MOTION_READ_SHARED_MEMORY, request, capacity, returned);
    }

    std::int32_t ResetBoard(std::uint8_t board) override {
        const std::uint16_t none[1] = {0};
        return StatusCall(board, IOCTL_MOTION_RESET_BOARD, none, 0);
    }

    std::int32_t EnableWatchdog(std::uint8_t board, std::uint32_t on) override {
        const std::uint16_t payload[2] = {Header(board, 2), static_cast<std::uint16_t>(on)};
        return StatusCall(board, IOCTL_MOTION_ENABLE_WATCHDOG, payload, 2);
    }

    // A block of firmware words travels as one packet: its first word is its header.
    std::int32_t DownLoadFirmware(std::uint8_t board, const std::uint16_t* words, std::uint32_t count) override {
        if (words == nullptr || count == 0 || count > REPLY_BUFFER_WORDS - 1) return DRIVER_STATUS_INTERNAL;
        return StatusCall(board, IOCTL_MOTION_SEND_PACKET, words, count);
    }

    std::int32_t ReserveOnBoardPgm(std::uint8_t board, const std::uint16_t* packet, std::uint8_t wordCount) override {
        if (packet == nullptr || wordCount != 4) return DRIVER_STATUS_INTERNAL;
        return StatusCall(board, IOCTL_MOTION_RESERVE, packet, wordCount);
    }

    std::int32_t SetSettingsu32(std::uint8_t board, std::uint32_t resource, std::uint32_t setting,
                                std::uint32_t value) override {
        std::lock_guard<std::mutex> lock(m_);
        BoardRecord* r = Known(board);
        if (r == nullptr) return kNoBoard;
        r->settings[(std::uint64_t{resource} << 32) | setting] = value;
        return 0;
    }

    std::int32_t GetSettingsu32(std::uint8_t board, std::uint32_t resource, std::uint32_t setting,
                                std::uint32_t* value) override {
        if (value == nullptr) return DRIVER_STATUS_INTERNAL;
        std::lock_guard<std::mutex> lock(m_);
        BoardRecord* r = Known(board);
        if (r == nullptr) return kNoBoard;
        auto it = r->settings.find((std::uint64_t{resource} << 32) | setting);
        *value = it == r->settings.end() ? 0 : it->second;
        return 0;
    }

    std::int32_t SetHostThrottle(std::uint8_t board, std::uint32_t value) override {
        return SetSettingsu32(board, 0, 0, value);
    }

    std::int32_t ReadConfigSpace(std::uint8_t board, std::uint32_t offset, std::uint32_t* value) override {
        if (value == nullptr) return DRIVER_STATUS_INTERNAL;
        const std::uint16_t payload[3] = {Header(board, 3), Low(offset), High(offset)};
        std::uint32_t bytes = 0;
        std::uint32_t answer = 0;
        std::int32_t s = Call(board, IOCTL_MOTION_READ_CFG32, payload, 3, &answer, sizeof answer, &bytes);
        if (s) return s;
        if (bytes != sizeof answer) return NoAnswer(board);
        *value = answer;
        return 0;
    }

    std::int32_t WriteConfigSpace(std::uint8_t board, std::uint32_t offset, std::uint32_t value) override {
        const std::uint16_t payload[5] = {Header(board, 5), Low(offset), High(offset), Low(value), High(value)};
        std::uint32_t bytes = 0;
        return Call(board, IOCTL_MOTION_WRITE_CFG32, payload, 5, nullptr, 0, &bytes);
    }

    std::int32_t LockUnlockEEPROM(std::uint8_t board, std::uint32_t command, std::uint32_t guard,
                                  std::uint16_t* word) override {
        const std::uint16_t payload[5] = {Header(board, 5), Low(command), High(command), Low(guard), High(guard)};
        std::uint16_t answer = 0;
        std::uint32_t bytes = 0;
        std::int32_t s = Call(board, IOCTL_MOTION_LOCK_EEPROM, payload, 5, &answer, sizeof answer, &bytes);
        if (s) return s;
        if (bytes != sizeof answer) return NoAnswer(board);
        if (word != nullptr) *word = answer;
        return answer;
    }

    std::int32_t RTClock(std::uint8_t, std::uint32_t, std::uint16_t*) override { return DRIVER_STATUS_NOT_SUPPORTED; }
    std::int32_t ChangeBoardID(std::uint8_t, std::uint8_t) override { return DRIVER_STATUS_NOT_SUPPORTED; }
    std::int32_t WriteISAInfo(legacyHWInfo_) override { return DRIVER_STATUS_NOT_SUPPORTED; }
    std::int32_t SystemReboot() override { return DRIVER_STATUS_NOT_SUPPORTED; }

private:
    static std::uint16_t Low(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
    static std::uint16_t High(std::uint32_t v) { return static_cast<std::uint16_t>(v >> 16); }

    // Opens the board's device and reads what the driver published for it. A device that
    // could not be opened because the machine service took no more connections leaves the
    // board unreached: its next type query looks again.
    void Look(std::uint8_t n) {
        if (!devices_.Get(n)) {
            if (GetLastError() == ERROR_NO_SYSTEM_RESOURCES) identity_[n].store(kUnreached, std::memory_order_release);
            return;
        }
        BoardRecord& r = boards_[n];
        const std::string suffix = std::to_string(n);
        r.present = true;
        r.type = PublishedDword("BoardType" + suffix).value_or(BOARD_TYPE_UNKNOWN);
        r.interrupt = PublishedDword("BoardIRQ" + suffix).value_or(BOARD_TYPE_UNKNOWN);
        r.address = PublishedDword("P1BoardAddr" + suffix).value_or(0);
        identity_[n].store(kPresent | r.type, std::memory_order_release);
    }

    // A device that did not open: the board is not there, or the machine service took no
    // more connections for now.
    static std::int32_t Unopened() {
        return GetLastError() == ERROR_NO_SYSTEM_RESOURCES ? DRIVER_STATUS_NO_ACCESS : kNoBoard;
    }

    BoardRecord* Known(std::uint8_t board) {
        if (board < kFirstBoard || board > kLastBoard || !boards_[board].present) return nullptr;
        return &boards_[board];
    }

    // Whether the board is there and its type, as Initialize last published them: read on
    // every call, without the lock.
    static constexpr std::uint64_t kPresent = std::uint64_t{1} << 32;
    static constexpr std::uint64_t kUnreached = std::uint64_t{1} << 33;
    std::uint64_t Identity(std::uint8_t board) const {
        if (board < kFirstBoard || board > kLastBoard) return 0;
        return identity_[board].load(std::memory_order_acquire);
    }

    // A header whose count field covers `words` payload words, by the board's family.
    std::uint16_t Header(std::uint8_t board, std::uint16_t words) {
        std::lock_guard<std::mutex> lock(m_);
        const BoardRecord* r = Known(board);
        const bool older = r != nullptr && IsOlderBoardType(r->type);
        return static_cast<std::uint16_t>(older ? words << 12 : words << 8);
    }

    // Sends one request: caller key, then the payload. 0 when the driver answered; the
    // board-failure status when the board has no device; the internal status when the
    // driver refused the request.
    std::int32_t Call(std::uint8_t board, std::uint32_t code, const std::uint16_t* payload, std::uint32_t words,
                      void* answer, std::uint32_t answerBytes, std::uint32_t* bytes) {
        *bytes = 0;
        if (words > kMaxRequestPayloadWords) return DRIVER_STATUS_INTERNAL;
        std::array<std::uint8_t, kKeyBytes + 2 * kMaxRequestPayloadWords> request;
        const DWORD length = kKeyBytes + 2 * (words ? words : 1);
        std::memcpy(request.data(), &key_, kKeyBytes);
        if (words) std::memcpy(request.data() + kKeyBytes, payload, 2 * words);
        else std::memset(request.data() + kKeyBytes, 0, 2);
        HANDLE device = devices_.Get(board);
        if (!device) return Unopened();
        DWORD returned = 0;
        BOOL sent = DeviceIoControl(device, code, request.data(), length, answer, answerBytes, &returned, nullptr);
        if (!sent && GetLastError() == ERROR_INVALID_HANDLE) {
            // The device was closed under the handle (the machine stopped, say): the
            // request never reached the driver, so it goes once more on a fresh open.
            devices_.Drop(board, device);
            device = devices_.Get(board);
            if (!device) return Unopened();
            returned = 0;
            sent = DeviceIoControl(device, code, request.data(), length, answer, answerBytes, &returned, nullptr);
        }
        // The machine service took no more connections: this request alone fails, and the
        // device stays.
        if (!sent && GetLastError() == ERROR_NO_SYSTEM_RESOURCES) return DRIVER_STATUS_NO_ACCESS;
        if (!sent) {
            devices_.Drop(board, device);
            return DRIVER_STATUS_INTERNAL;
        }
        *bytes = returned;
        return 0;
    }

    // An answer too short to hold what the request asks for: the device is not ready (a
    // board removed or stopped). Its device is closed, so that a board that has gone
    // leaves, and reads as board failure.
    std::int32_t NoAnswer(std::uint8_t board) {
        devices_.Close(board);
        return kNoBoard;
    }

    // An answer that begins with the driver status word; an empty answer (device not
    // ready) reads as board failure.
    std::int32_t StatusCall(std::uint8_t board, std::uint32_t code, const std::uint16_t* payload, std::uint32_t words) {
        std::uint16_t status = 0;
        std::uint32_t bytes = 0;
        std::int32_t s = Call(board, code, payload, words, &status, sizeof status, &bytes);
        if (s) return s;
        return bytes == sizeof status ? status : NoAnswer(board);
    }

    std::int32_t ReadWord(std::uint8_t board, std::uint32_t code, std::uint16_t* value) {
        if (value == nullptr) return DRIVER_STATUS_INTERNAL;
        const std::uint16_t none[1] = {0};
        std::uint16_t word = 0;
        std::uint32_t bytes = 0;
        std::int32_t s = Call(board, code, none, 0, &word, sizeof word, &bytes);
        if (s) return s;
        if (bytes != sizeof word) return NoAnswer(board);
        *value = word;
        return 0;
    }

    // Status word and return packet into `reply`.
    std::int32_t Transfer(std::uint8_t board, std::uint32_t code, const std::uint16_t* packet, std::uint32_t words,
                          std::uint16_t* reply, std::uint32_t capacity, std::uint32_t* returned) {
        if (returned != nullptr) *returned = 0;
        if (reply == nullptr || capacity == 0 || (words && packet == nullptr)) return DRIVER_STATUS_INTERNAL;
        std::uint32_t bytes = 0;
        std::int32_t s = Call(board, code, packet, words, reply, capacity * 2, &bytes);
        if (s) return s;
        if (bytes < 2) return NoAnswer(board);
        if (returned != nullptr) *returned = bytes / 2;
        return reply[0];
    }

    // The library's list carries the count of header, entries and terminator; the
    // driver's request also counts the answer-count word.
    std::int32_t CoreRead(std::uint8_t board, std::uint32_t code, std::uint16_t* request, std::uint32_t capacity,
                          std::uint32_t* returned) {
        if (returned != nullptr) *returned = 0;
        if (request == nullptr || capacity < 3) return DRIVER_STATUS_INTERNAL;
        const std::uint32_t listed = request[0] >> 8;
        if (listed < 2 || listed - 2 > kMaxIndexWords || listed + 1 > capacity) return DRIVER_STATUS_INTERNAL;
        const std::uint32_t entries = listed - 2;
        std::vector<std::uint16_t> payload(request, request + entries + 3);
        payload[0] = static_cast<std::uint16_t>(((entries + 3) << 8) | (request[0] & 0xFF));
        std::uint32_t bytes = 0;
        std::int32_t s = Call(board, code, payload.data(), static_cast<std::uint32_t>(payload.size()), request,
                              capacity * 2, &bytes);
        if (s) return s;
        if (bytes < 2) return NoAnswer(board);
        if (returned != nullptr) *returned = bytes / 2;
        return request[0];
    }

    const std::uint32_t key_;
    std::mutex m_;
    std::array<BoardRecord, kLastBoard + 1> boards_{};
    std::array<std::atomic<std::uint64_t>, kLastBoard + 1> identity_{};  // kPresent | type
    OpenBoardDevices devices_;
};

std::uint32_t ProcessKey() {
    const auto pid = static_cast<std::uint32_t>(getpid());
    return pid ? pid : 1;
}

class DeviceSystem final : public LegacyHWSystem {
public:
    std::unique_ptr<CQVMotionLegacyHW> CreateHardware() override { return CreateDeviceHardware(ProcessKey()); }

    std::int32_t AddBoard(std::uint8_t*, const legacyHWInfo_*) override { return kNoBoard; }
    std::int32_t RemoveBoard(std::uint8_t) override { return kNoBoard; }
    std::int32_t GetBoardRegInfo(std::uint8_t, legacyHWInfo_*) override { return kNoBoard; }

    // The per-board mutexes are the platform's named mutexes: they exclude every other
    // thread and process, and a holder that dies frees its mutex.
    QVMCMutexHandle CreateMutex(const char* name, std::int32_t initiallyOwned) override {
        return CreateProcessMutex(name, initiallyOwned);
    }
    QVMCMutexHandle OpenMutex(const char* name, std::uint32_t milliseconds) override {
        return OpenProcessMutex(name, milliseconds);
    }
    std::int32_t ReleaseMutex(QVMCMutexHandle h) override { return ReleaseProcessMutex(h); }
    std::int32_t CloseMutex(QVMCMutexHandle h) override { return CloseProcessMutex(h); }
};

}  // namespace

std::unique_ptr<CQVMotionLegacyHW> CreateDeviceHardware(std::uint32_t callerKey) {
    return std::make_unique<DeviceLegacyHW>(callerKey);
}

std::shared_ptr<CQVMotionLegacyHW> NoBoardsHardware() {
    static const std::shared_ptr<CQVMotionLegacyHW> hw = std::make_shared<AbsentBoardsHW>();
    return hw;
}

LegacyHWSystem& DeviceLegacyHWSystem() {
    static DeviceSystem system;
    return system;
}

}  // namespace motion
