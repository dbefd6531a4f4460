#include "lowlevel/driver_route.h"

#include <mutex>

#include "core/library.h"
#include "drvif/drvif_backend.h"
#include "legacy/device_legacy_hw.h"

namespace motion {
namespace {

class LegacyRoute final : public qvdrv::BoardRoute {
public:
    std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count) override {
        return Hardware()->SendPacket(board, packet, count);
    }
    std::int32_t SendRead(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count, std::uint16_t* reply,
                          std::uint32_t capacity) override {
        return Hardware()->SendRead(board, packet, count, reply, capacity, nullptr);
    }

private:
    static std::shared_ptr<CQVMotionLegacyHW> Hardware() {
        auto hw = LibraryState::Get().Hardware();
        return hw ? hw : NoBoardsHardware();
    }
};

}  // namespace

void EnsureDriverRoute() {
    static std::once_flag once;
    std::call_once(once, [] { qvdrv::SetBoardRoute(std::make_shared<LegacyRoute>()); });
}

namespace {
// The shared library installs the route when it is loaded, before any export runs.
[[maybe_unused]] const bool routeInstalled = (EnsureDriverRoute(), true);
}  // namespace

}  // namespace motion
