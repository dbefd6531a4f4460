// The consistency check of the stored axis-to-output mapping.
#include <array>

#include "DrevMotion32.h"
#include "settings/binding.h"

namespace {

constexpr int32_t MAPPING_BAD = 1;
constexpr int32_t MAPPING_GOOD = 0;
constexpr std::uint32_t AXIS_TYPE_COMMUTATED = 2;

struct AxisOutputs {
    std::uint32_t primary = 0;
    std::uint32_t secondary = 0;
    std::uint32_t enabled = 0;
    std::uint32_t type = 0;
};

// A board has at most 8 axes (the store's limit on the count); a stored count above it is
// a damaged record, read as a bad mapping, and never sizes anything.
constexpr std::uint32_t KEX_AXES_MAX = 8;

// The outputs taken so far, two per axis at most; a 0 taken ends every later search at
// its place.
class TakenOutputs {
public:
    bool Holds(std::uint32_t output) const {
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (taken_[i] == 0) return false;
            if (taken_[i] == output) return true;
        }
        return false;
    }
    void Take(std::uint32_t output) { taken_[count_++] = output; }

private:
    std::array<std::uint32_t, 2 * KEX_AXES_MAX> taken_{};
    std::uint32_t count_ = 0;
};

}  // namespace

int32_t drev_verify_KEX_resource(int32_t board) {
    std::uint32_t axes = 0;
    if (qvmcinit::get_u32(board, 0, SETTING_NUM_AXES, &axes) != 0 || axes > KEX_AXES_MAX) return MAPPING_BAD;
    std::array<AxisOutputs, KEX_AXES_MAX> rows{};
    for (std::uint32_t i = 0; i < axes; ++i) {
        AxisOutputs& a = rows[i];
        const std::uint32_t axis = i + 1;
        if (qvmcinit::get_u32(board, axis, SETTING_PRIMARY_OUTPUT, &a.primary) != 0 ||
            qvmcinit::get_u32(board, axis, SETTING_SECONDARY_OUTPUT, &a.secondary) != 0 ||
            qvmcinit::get_u32(board, axis, SETTING_AXIS_ENABLED, &a.enabled) != 0 ||
            qvmcinit::get_u32(board, axis, SETTING_AXIS_TYPE, &a.type) != 0)
            return MAPPING_BAD;
    }
    TakenOutputs taken;
    for (std::uint32_t i = 0; i < axes; ++i) {
        const AxisOutputs& a = rows[i];
        if (!a.enabled) continue;
        if (a.primary == 0 || taken.Holds(a.primary)) return MAPPING_BAD;
        taken.Take(a.primary);
    }
    for (std::uint32_t i = 0; i < axes; ++i) {
        const AxisOutputs& a = rows[i];
        if (!a.enabled) continue;
        if ((a.secondary != 0 && taken.Holds(a.secondary)) ||
            (a.secondary == 0 && a.type == AXIS_TYPE_COMMUTATED))
            return MAPPING_BAD;
        taken.Take(a.secondary);
    }
    return MAPPING_GOOD;
}
