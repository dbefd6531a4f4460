// Board-type classes and delays.
#include <cstdint>
#include <initializer_list>

#include "driver.h"

namespace {

// A set of board types (all below 128), asked with one shift: every request asks.
class TypeSet {
public:
    // Each type sets bit t % 64 of word t / 64. For example, 63 sets bit 63 of word 0, and 64 sets
    // bit 0 of word 1.
    constexpr TypeSet(std::initializer_list<ULONG> types) {
        for (ULONG t : types) bits_[t / 64] |= std::uint64_t{1} << (t % 64);
    }
    // A type of 128 or more answers false without indexing the words.
    constexpr bool Has(ULONG type) const { return type < 128 && ((bits_[type / 64] >> (type % 64)) & 1) != 0; }

private:
    std::uint64_t bits_[2] = {};
};

constexpr TypeSet kPciTypes{11, 12, 13, 14, 17, 18, 19, 28, 29, 30, 32, 34, 37, 61, 63};
constexpr TypeSet kPxiTypes{20, 21, 22, 23, 25, 27, 35, 36, 62, 64};
constexpr TypeSet kOlderTypes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 23, 29, 30};
constexpr TypeSet kTwoWindowTypes{25, 27, 28, 32, 34, 35, 36, 37, 61, 62, 63, 64};
constexpr TypeSet kH5xxTypes{25, 27, 28, 31, 32, 34, 35, 36, 37, 41, 51, 61, 62, 63, 64};

}  // namespace

// The order matters: every type up to 9 is ISA before any set is asked. The PCI and PXI sets share
// no type. Unlisted types such as 10, 24 or 33 fall through to BUS_TYPE_OTHER.
ULONG GetBusType(ULONG type) {
    if (type <= 9) return BUS_TYPE_ISA;
    if (kPciTypes.Has(type)) return BUS_TYPE_PCI;
    if (kPxiTypes.Has(type)) return BUS_TYPE_PXI;
    if (type == 31) return BUS_TYPE_IEEE1394;
    if (type == 41) return BUS_TYPE_ETHERNET;
    if (type == 51) return BUS_TYPE_SERIAL;
    return BUS_TYPE_OTHER;
}

bool IsBoardTypeISA(ULONG type) { return GetBusType(type) == BUS_TYPE_ISA; }

bool IsBoardTypeOrbaMotion(ULONG type) { return kOlderTypes.Has(type); }

bool Has2MemoryWindows(ULONG type) { return kTwoWindowTypes.Has(type); }

bool IsBoardTypeDrevH520(ULONG type) { return type == 34 || type == 35; }

bool IsBoardTypeDrevH5xx(ULONG type) { return kH5xxTypes.Has(type); }

bool IsBoardTypeEarlyIsa(ULONG type) { return type <= 2; }

ULONG GetBoardTypeFromDeviceDescription(PCANSI_STRING description) {
    // A missing description or buffer is reported as unknown instead of being compared.
    if (!description || !description->Buffer) return BOARD_TYPE_UNKNOWN;
    for (unsigned row = 0; row < MOTION_BOARD_ROWS; ++row) {
        ANSI_STRING name;
        RtlInitAnsiString(&name, motionBoardNames[row]);
        if (RtlEqualString(description, &name, TRUE)) return motionBoardTypes[row];
    }
    return BOARD_TYPE_UNKNOWN;
}

// A relative delay of the calling thread on the kernel's clock.
void Delay(ULONG milliseconds) {
    LARGE_INTEGER interval;
    // Converts milliseconds to 100-ns units and negates the result, which the kernel reads as a
    // relative interval. For example, 5 ms becomes -50000. The wait is not alertable, and the
    // caller must be at IRQL APC_LEVEL or below.
    interval.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}
