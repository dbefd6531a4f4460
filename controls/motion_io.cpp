// The motion I/O settings control's own rules on top of the frame.
#include "motion_io.h"

namespace qvmic {

void CMotionIO::ShowSoftLimitEdits() {
    struct SoftLimit {
        std::size_t flag, edit;
        int label, unit;
    };
    static constexpr SoftLimit kSoftLimits[] = {
        {kForwardSoftField, kForwardPositionField, kMioForwardSoftLabel, kMioForwardSoftUnit},
        {kReverseSoftField, kReversePositionField, kMioReverseSoftLabel, kMioReverseSoftUnit},
    };
    for (const SoftLimit& s : kSoftLimits) {
        const bool live = state_[s.flag].flag == 1 && state_[s.edit].supported;
        EnableField(s.edit, live);
        for (int id : {s.label, s.unit})
            if (HWND w = GetDlgItem(id)) ::EnableWindow(w, live);
    }
}

// One axis: every supported flag, both positions (a disabled limit keeps the position its
// edit shows), then on the board-wide inhibit types, after the last axis, the shown
// inhibit polarity for every axis that has it.
std::int32_t CMotionIO::CommitResource(std::uint32_t axis, bool all) {
    for (std::size_t f = 0; f < kForwardPositionField; ++f)
        if (std::int32_t s = WriteField(f, axis)) return s;
    for (std::size_t f : {kForwardPositionField, kReversePositionField})
        if (state_[f].supported)
            if (std::int32_t s = Write(StoreType::F64, axis, kFields[f].attribute, field_value(f))) return s;
    if (all && axis != ResourceCount()) return 0;
    if (std::find(std::begin(kMioBoardWideInhibitTypes), std::end(kMioBoardWideInhibitTypes), board_type_) ==
        std::end(kMioBoardWideInhibitTypes))
        return 0;
    for (std::uint32_t a = 1; a <= ResourceCount(); ++a) {
        if (qvmcinit::has_attribute(board_, a, SETTING_INHIBIT_POLARITY) != 1) continue;
        if (std::int32_t s = Write(StoreType::U32, a, SETTING_INHIBIT_POLARITY,
                                   static_cast<double>(state_[kInhibitPolarityField].flag)))
            return s;
    }
    return 0;
}

}  // namespace qvmic
