// The consistency check of the stored axis-to-output mapping.
#include <vector>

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

// The outputs taken so far; a 0 taken ends every later search at its place.
class TakenOutputs {
public:
    bool Holds(std::uint32_t output) const {
        for (std::uint32_t taken : taken_) {
            if (taken == 0) return false;
            if (taken == output) return true;
        }
        return false;
    }
    void Take(std::uint32_t output) { taken_.push_back(output); }

private:
    std::vector<std::uint32_t> taken_;
};

}  // namespace

int32_t drev_verify_KEX_resource(int32_t board) {
    std::uint32_t axes = 0;
    if (qvmcinit::get_u32(board, 0, SETTING_NUM_AXES, &axes) != 0) return MAPPING_BAD;
    std::vector<AxisOutputs> rows(axes);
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
    for (const AxisOutputs& a : rows) {
        if (!a.enabled) continue;
        if (a.primary == 0 || taken.Holds(a.primary)) return MAPPING_BAD;
        taken.Take(a.primary);
    }
    for (const AxisOutputs& a : rows) {
        if (!a.enabled) continue;
        if ((a.secondary != 0 && taken.Holds(a.secondary)) ||
            (a.secondary == 0 && a.type == AXIS_TYPE_COMMUTATED))
            return MAPPING_BAD;
        taken.Take(a.secondary);
    }
    return MAPPING_GOOD;
}
