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
    std::int32_t SendReadLong(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count,
                              std::uint16_t* reply, std::uint32_t capacity) override {
        return Hardware()->SendReadLong(board, packet, count, reply, capacity, nullptr);
    }

private:
    static std::shared_ptr<CQVMotionLegacyHW> Hardware() {
        auto hw = LibraryState::Get().Hardware();
        return hw ? hw : NoBoardsHardware();
    }
};

// The route of this copy of the library, owned here: it is given back before the
// library's code goes away with an unload.
const std::shared_ptr<qvdrv::BoardRoute>& OurRoute() {
    static const std::shared_ptr<qvdrv::BoardRoute> route = std::make_shared<LegacyRoute>();
    return route;
}

}  // namespace

void EnsureDriverRoute() { qvdrv::InstallBoardRoute(OurRoute()); }

namespace {
// The shared library installs the route when it is loaded, before any export runs, and
// removes it when it is unloaded.
struct RouteInstallation {
    RouteInstallation() { EnsureDriverRoute(); }
    ~RouteInstallation() { qvdrv::RemoveBoardRoute(OurRoute().get()); }
};
const RouteInstallation installation;
}  // namespace

}  // namespace motion
