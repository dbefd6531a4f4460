#include "legacy/device_legacy_hw.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"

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

// Named mutexes of this process: recursive per thread, like the system's own; a wait
// for ownership runs on the process clock.
struct NamedMutex {
    std::mutex m;
    std::condition_variable_any released;
    std::thread::id owner{};
    std::uint32_t depth = 0;
    std::uint32_t handles = 0;
};

struct MutexHandle {
    std::string name;
    NamedMutex* mutex;
};

class DeviceSystem final : public LegacyHWSystem {
public:
    std::unique_ptr<CQVMotionLegacyHW> CreateHardware() override { return std::make_unique<AbsentBoardsHW>(); }

    std::int32_t AddBoard(std::uint8_t*, const legacyHWInfo_*) override { return kNoBoard; }
    std::int32_t RemoveBoard(std::uint8_t) override { return kNoBoard; }
    std::int32_t GetBoardRegInfo(std::uint8_t, legacyHWInfo_*) override { return kNoBoard; }

    QVMCMutexHandle CreateMutex(const char* name, std::int32_t initiallyOwned) override {
        if (name == nullptr) return nullptr;
        MutexHandle* handle = Open(name, true);
        if (initiallyOwned != 0) Acquire(*handle->mutex, 0);
        return handle;
    }

    QVMCMutexHandle OpenMutex(const char* name, std::uint32_t milliseconds) override {
        if (name == nullptr) return nullptr;
        MutexHandle* handle = Open(name, false);
        if (handle == nullptr) return nullptr;
        if (!Acquire(*handle->mutex, milliseconds)) {
            CloseMutex(handle);
            return nullptr;
        }
        return handle;
    }

    std::int32_t ReleaseMutex(QVMCMutexHandle h) override {
        if (h == nullptr) return -1;
        NamedMutex& mutex = *static_cast<MutexHandle*>(h)->mutex;
        std::lock_guard<std::mutex> lock(mutex.m);
        if (mutex.depth == 0 || mutex.owner != std::this_thread::get_id()) return -1;
        if (--mutex.depth == 0) {
            mutex.owner = {};
            mutex.released.notify_all();
        }
        return 0;
    }

    std::int32_t CloseMutex(QVMCMutexHandle h) override {
        if (h == nullptr) return -1;
        auto* handle = static_cast<MutexHandle*>(h);
        std::lock_guard<std::mutex> lock(table_);
        auto it = mutexes_.find(handle->name);
        // The last handle takes the mutex with it, owned or not.
        if (it != mutexes_.end() && --it->second->handles == 0) {
            delete it->second;
            mutexes_.erase(it);
        }
        delete handle;
        return 0;
    }

private:
    MutexHandle* Open(const std::string& name, bool create) {
        std::lock_guard<std::mutex> lock(table_);
        auto it = mutexes_.find(name);
        if (it == mutexes_.end()) {
            if (!create) return nullptr;
            it = mutexes_.emplace(name, new NamedMutex).first;
        }
        ++it->second->handles;
        return new MutexHandle{name, it->second};
    }

    static bool Acquire(NamedMutex& mutex, std::uint32_t milliseconds) {
        std::unique_lock<std::mutex> lock(mutex.m);
        const auto me = std::this_thread::get_id();
        const plat::Clock::Micros deadline = plat::Clock::now() + plat::Clock::Micros{milliseconds} * 1000;
        const bool free = plat::Clock::wait_until(lock, mutex.released, deadline,
                                                  [&] { return mutex.depth == 0 || mutex.owner == me; });
        if (!free) return false;
        mutex.owner = me;
        ++mutex.depth;
        return true;
    }

    std::mutex table_;
    std::map<std::string, NamedMutex*> mutexes_;
};

}  // namespace

std::shared_ptr<CQVMotionLegacyHW> NoBoardsHardware() {
    static const std::shared_ptr<CQVMotionLegacyHW> hw = std::make_shared<AbsentBoardsHW>();
    return hw;
}

LegacyHWSystem& DeviceLegacyHWSystem() {
    static DeviceSystem system;
    return system;
}

}  // namespace motion
