// The axis configuration control's own rules on top of the frame.
#include "axis_configuration.h"

#include <cmath>

namespace qvmic {

namespace {

// Codes hold 1 to 8 in their low nibble for each kind, so output counts are capped here.
constexpr std::uint32_t kAxisMaxPerKind = 8;
// Axes of a register-core board that may commutate onboard.
constexpr bool axis_commutates(std::uint32_t axis) { return axis == 1 || axis == 2 || axis == 5 || axis == 6; }
constexpr int kServoRadioButtonOnly = 12;  // pixels: the commutation list stands beside it
// Servo radio width when the commutation list is hidden at load on a board that is not
// register-core.
constexpr int kServoRadioNarrow = 74;
// Servo radio width on a register-core axis where commutation does not apply, so the radio needs
// room for its text.
constexpr int kServoRadioWide = 200;
constexpr int kServoRadioHeight = 12;
// Item data, not a list position, that is selected in the update-period list at load; with no item
// carrying it, the list shows nothing selected.
constexpr std::uint32_t kAxisPeriodStartPosition = 9;

}  // namespace

// Position 0 means none. Positions up to `encoders` give encoder codes, and later positions give
// ADC codes numbered from 1. With 4 encoders, position 2 gives kCodeEncoder+2 and position 6 gives
// kCodeAdc+2.
std::uint32_t feedback_code(std::uint32_t position, std::uint32_t encoders) {
    if (position == 0) return 0;
    return position <= encoders ? kCodeEncoder + position : kCodeAdc + (position - encoders);
}

// Stepper codes are shifted by `offset` and DAC codes are not. With offset 2, stepper position 3
// gives kCodeStepper+5.
std::uint32_t output_code(std::uint32_t position, bool stepper, std::uint32_t offset) {
    if (position == 0) return 0;
    return stepper ? kCodeStepper + position + offset : kCodeDac + position;
}

// The inverse of the two functions above: the high nibble is the kind and the low nibble the
// number. With 4 encoders, ADC number 2 gives position 6. A stepper number at or below `offset`,
// or an unknown kind, gives 0.
std::uint32_t code_position(std::uint32_t code, std::uint32_t encoders, std::uint32_t offset) {
    const std::uint32_t number = code & 0x0F;
    switch (code & 0xF0) {
        case kCodeEncoder:
        case kCodeDac: return number;
        case kCodeStepper: return number > offset ? number - offset : 0;
        case kCodeAdc: return encoders + number;
        default: return 0;
    }
}

bool code_is(std::uint32_t code, std::uint32_t kind) {
    // Only numbers 1 to 8 count, so 0 or a bare kind value never matches.
    return (code & 0xF0) == kind && (code & 0x0F) >= 1 && (code & 0x0F) <= kAxisMaxPerKind;
}

// ---------------------------------------------------------------- load and show

void CAxisConfiguration::OnBoardLoaded() {
    // The commutation choice: sorted, so "External" (type 0) comes first.
    DlgItemMessage(kAxisCommutationList, CB_RESETCONTENT, 0, 0);
    // Item data holds the type, so CommutationChoice reads the type regardless of the sorted
    // order. A type whose text fails to load is left out of the list.
    for (std::uint32_t type : {kAxisServoOnboardCommutation, kAxisServo}) {
        std::string text;
        if (!load_module_string(kAxisCommutationTexts + type, text)) continue;
        const LRESULT item = DlgItemMessage(kAxisCommutationList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (item >= 0) DlgItemMessage(kAxisCommutationList, CB_SETITEMDATA, static_cast<WPARAM>(item), type);
    }
    DlgItemMessage(kAxisCommutationList, CB_SETCURSEL, 0, 0);
    std::string servo;
    // On a register-core board the Servo radio reads as the plain-servo commutation choice. A
    // failed load leaves the radio's text empty.
    load_module_string(register_core() ? kAxisCommutationTexts + kAxisServo : kAxisServoText, servo);
    ::SetDlgItemTextA(m_hWnd, kAxisServoRadio, servo.c_str());
    if (HWND list = GetDlgItem(kAxisCommutationList)) ::ShowWindow(list, register_core() ? SW_SHOW : SW_HIDE);
    // Where the list is shown, the radio shrinks to its button so the list can stand beside it.
    PlaceServoRadio(register_core() ? kServoRadioButtonOnly : kServoRadioNarrow);

    // A failed maximum or minimum query leaves that bound at 0, and PutAxisType checks against
    // these bounds.
    type_supported_ = qvmcinit::has_attribute(board_, 1, SETTING_AXIS_TYPE) == 1;
    std::uint32_t limit = 0;
    type_maximum_ = qvmcinit::query_u32(board_, 1, QUERY_MAXIMUM, SETTING_AXIS_TYPE, &limit) == 0 ? limit : 0;
    type_minimum_ = qvmcinit::query_u32(board_, 1, QUERY_MINIMUM, SETTING_AXIS_TYPE, &limit) == 0 ? limit : 0;
    EnableWindows({kAxisServoRadio, kAxisStepperRadio}, type_supported_);

    // The cache is rebuilt from the board before the lists. Only the primary feedback list offers
    // ADC channels. Both output lists start as DAC lists; RefreshAxisType refills them for the
    // shown type.
    RefillCache();
    FillFeedbackList(kAxisPrimaryFeedbackList, true);
    FillFeedbackList(kAxisSecondaryFeedbackList, false);
    FillOutputList(kAxisPrimaryOutputList, false);
    FillOutputList(kAxisSecondaryOutputList, false);
    for (int list : {kAxisPrimaryFeedbackList, kAxisSecondaryFeedbackList, kAxisPrimaryOutputList,
                     kAxisSecondaryOutputList})
        DlgItemMessage(list, CB_SETCURSEL, 0, 0);
    SelectCode(kAxisUpdatePeriodList, kAxisPeriodStartPosition);
}

void CAxisConfiguration::RefillCache() {
    // Slot 0 is unused so axes index from 1, and the size is axes()+1.
    cache_.assign(axes() + 1, AxisCache{});
    struct Column {
        std::uint32_t attribute;
        std::uint32_t AxisCache::*member;
    };
    // Pairs each stored attribute with its cache member, so one loop fills every column.
    static constexpr Column kColumns[] = {
        {SETTING_PRIMARY_OUTPUT, &AxisCache::primary_output},
        {SETTING_SECONDARY_OUTPUT, &AxisCache::secondary_output},
        {SETTING_PRIMARY_FEEDBACK, &AxisCache::primary_feedback},
        {SETTING_SECONDARY_FEEDBACK, &AxisCache::secondary_feedback},
        {SETTING_AXIS_ENABLED, &AxisCache::enabled},
        {SETTING_AXIS_TYPE, &AxisCache::type},
    };
    for (const Column& c : kColumns)
        for (std::uint32_t axis = 1; axis <= axes(); ++axis) {
            std::uint32_t value = 0;
            // A failed query stores 0, which the resource code reads as no resource.
            if (qvmcinit::query_u32(board_, axis, QUERY_CURRENT, c.attribute, &value) != 0) value = 0;
            cache_[axis].*c.member = value;
        }
}

// Positions run from 0 (none) to the last encoder, or to the last ADC when `with_adcs` is set.
// With 4 encoders and 2 ADCs that is 7 codes. A code without a loadable text is skipped. Item data
// holds the code, which SelectCode and ShownCode rely on.
void CAxisConfiguration::FillFeedbackList(int list, bool with_adcs) {
    DlgItemMessage(list, CB_RESETCONTENT, 0, 0);
    const std::uint32_t last = encoders() + (with_adcs ? adcs() : 0);
    for (std::uint32_t p = 0; p <= last; ++p) {
        const std::uint32_t code = feedback_code(p, encoders());
        std::string text;
        if (!load_module_string(kAxisResourceTexts + code, text)) continue;
        const LRESULT item = DlgItemMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (item >= 0) DlgItemMessage(list, CB_SETITEMDATA, static_cast<WPARAM>(item), code);
    }
}

void CAxisConfiguration::FillOutputList(int list, bool stepper) {
    DlgItemMessage(list, CB_RESETCONTENT, 0, 0);
    for (std::uint32_t p = 0; p <= OutputCount(stepper); ++p) {
        const std::uint32_t code = output_code(p, stepper, offset());
        std::string text;
        // A stepper position whose offset number falls outside 1 to 8 is skipped, so the list can
        // hold fewer than OutputCount items.
        if (p > 0 && !code_is(code, stepper ? kCodeStepper : kCodeDac)) continue;
        if (!load_module_string(kAxisResourceTexts + code, text)) continue;
        const LRESULT item = DlgItemMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (item >= 0) DlgItemMessage(list, CB_SETITEMDATA, static_cast<WPARAM>(item), code);
    }
}

std::uint32_t CAxisConfiguration::OutputCount(bool stepper) const {
    return std::min(Count(stepper ? SETTING_NUM_STEPPER_OUTPUTS : SETTING_NUM_DACS), kAxisMaxPerKind);
}

bool CAxisConfiguration::ListHasCode(int list, std::uint32_t code) const {
    const LRESULT n = DlgItemMessage(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
        if (static_cast<std::uint32_t>(DlgItemMessage(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == code)
            return true;
    return false;
}

// Matches on item data, not on text or position. If no item carries `code`, the selection is
// cleared, so an unlisted code shows as blank.
void CAxisConfiguration::SelectCode(int list, std::uint32_t code) {
    const LRESULT n = DlgItemMessage(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
        if (static_cast<std::uint32_t>(DlgItemMessage(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == code) {
            DlgItemMessage(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
    DlgItemMessage(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

std::uint32_t CAxisConfiguration::ShownCode(std::size_t f, std::uint32_t fallback) {
    const double code = field_value(f);
    // A negative field value takes `fallback`; any other value is truncated to a code.
    return code < 0 ? fallback : static_cast<std::uint32_t>(code);
}

// `selector` is the query kind passed to the store. Only a read of current values is recorded
// through Remember.
void CAxisConfiguration::OnValuesShown(std::uint32_t selector) {
    const std::uint32_t axis = shown_resource();
    RefillCache();
    std::uint32_t type = 0;
    if (qvmcinit::query_u32(board_, axis, selector, SETTING_AXIS_TYPE, &type) != 0)
        type = 0;
    else if (selector == QUERY_CURRENT)
        Remember(StoreType::U32, axis, SETTING_AXIS_TYPE, type, "AxisType");
    axis_type_ = type;
    // On a register-core board, a nonzero non-stepper type is shown as
    // kAxisServoOnboardCommutation and 0 as kAxisServo. The commutation list follows that choice.
    if (register_core() && type != kAxisStepper) {
        axis_type_ = type != 0 ? kAxisServoOnboardCommutation : kAxisServo;
        SelectCode(kAxisCommutationList, axis_type_);
    }
    RefreshAxisType();
    // A nonzero selector position shows a single axis. Resource lists are editable only then,
    // because an "All" commit assigns resources itself.
    const bool one_axis = selector_position() != 0;
    const std::pair<std::size_t, int> resource_lists[] = {
        {kPrimaryFeedbackField, kAxisPrimaryFeedbackLabel},
        {kSecondaryFeedbackField, kAxisSecondaryFeedbackLabel},
        {kPrimaryOutputField, kAxisPrimaryOutputLabel},
        {kSecondaryOutputField, kAxisSecondaryOutputLabel},
    };
    for (const auto& [f, label] : resource_lists)
        if (state_[f].supported) EnableWindows({fields()[f].control, label}, one_axis);
    EnableWindows({kAxisUpdatePeriodList, kAxisUpdatePeriodLabel}, state_[kUpdatePeriodField].supported);
}

bool CAxisConfiguration::CommutationApplies(std::uint32_t axis) const {
    return register_core() && axis_commutates(axis);
}

void CAxisConfiguration::PlaceServoRadio(int width) {
    // Changes only the size; position and z-order are kept.
    if (HWND servo = GetDlgItem(kAxisServoRadio))
        ::SetWindowPos(servo, nullptr, 0, 0, width, kServoRadioHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CAxisConfiguration::EnableWindows(std::initializer_list<int> ids, bool enable) {
    for (int id : ids)
        if (HWND w = GetDlgItem(id)) ::EnableWindow(w, enable);
}

bool CAxisConfiguration::ServoLike(std::uint32_t type, std::uint32_t loop_mode) const {
    // Servo types and any stepper with a nonzero loop mode need feedback.
    return type == kAxisServo || type == kAxisServoOnboardCommutation || loop_mode != 0;
}

void CAxisConfiguration::RefreshAxisType() {
    // Nothing to show before the cache holds at least one axis.
    if (axes() == 0 || cache_.size() <= 1) return;
    const std::uint32_t axis = shown_resource();
    AxisCache& mine = cache_[axis];
    // Any type other than the two servo types, unknown values included, is treated as a stepper.
    const bool stepper = axis_type_ != kAxisServo && axis_type_ != kAxisServoOnboardCommutation;
    const std::uint32_t kind = stepper ? kCodeStepper : kCodeDac;

    DlgItemMessage(kAxisServoRadio, BM_SETCHECK, stepper ? BST_UNCHECKED : BST_CHECKED, 0);
    DlgItemMessage(kAxisStepperRadio, BM_SETCHECK, stepper ? BST_CHECKED : BST_UNCHECKED, 0);
    EnableWindows({kAxisStepperUnitsEdit, kAxisStepperUnitsLabel}, stepper);
    // The hosted units control is enabled through its dispatch property, and only for a stepper
    // with the field supported.
    dispatch_put(hosted_[kStepperUnitsField], DISPID_ENABLED,
                 CComVariant(stepper && state_[kStepperUnitsField].supported));

    // Refilling drops the selections, so both are chosen again below.
    FillOutputList(kAxisPrimaryOutputList, stepper);
    FillOutputList(kAxisSecondaryOutputList, stepper);
    // A stored code of the wrong kind shows as none.
    std::uint32_t primary = code_is(mine.primary_output, kind) ? mine.primary_output : 0;
    std::uint32_t secondary = code_is(mine.secondary_output, kind) ? mine.secondary_output : 0;
    // An empty primary is shown with a proposed free output. Only an onboard-commutation axis
    // records that proposal in the cache.
    if (primary == 0) {
        primary = FindFreeOutput(cache_, axis, stepper);
        if (axis_type_ == kAxisServoOnboardCommutation) mine.primary_output = primary;
    }
    // Onboard commutation also needs a secondary DAC output, so one is found and recorded when
    // none is stored.
    if (secondary == 0 && axis_type_ == kAxisServoOnboardCommutation) {
        secondary = FindFreeOutput(cache_, axis, false);
        mine.secondary_output = secondary;
    }
    SelectCode(kAxisPrimaryOutputList, primary);
    SelectCode(kAxisSecondaryOutputList, secondary);

    // Feedback: a servo or closed-loop axis shows its encoder or ADC channel, else a free
    // one; an open-loop stepper shows what is stored.
    const bool fed_back = ServoLike(axis_type_, static_cast<std::uint32_t>(state_[kLoopModeField].flag));
    const auto is_feedback = [](std::uint32_t code) { return code_is(code, kCodeEncoder) || code_is(code, kCodeAdc); };
    if (fed_back) {
        SelectCode(kAxisPrimaryFeedbackList,
                   is_feedback(mine.primary_feedback) ? mine.primary_feedback : FindFreeFeedback(cache_));
        SelectCode(kAxisSecondaryFeedbackList, is_feedback(mine.secondary_feedback) ? mine.secondary_feedback : 0);
    } else {
        SelectCode(kAxisPrimaryFeedbackList, mine.primary_feedback);
        SelectCode(kAxisSecondaryFeedbackList, mine.secondary_feedback);
    }

    // The stepper radio pairs follow their attributes on a stepper and are off for a servo.
    for (std::size_t f : {kLoopModeField, kPolarityField, kOutputModeField, kDriveField})
        for (const RadioButton& b : fields()[f].radios) EnableWindows({b.id}, stepper && state_[f].supported);

    // The commutation list stands beside a narrowed Servo radio on the axes that may
    // commutate onboard; a servo there can choose it.
    if (register_core()) {
        const bool applies = CommutationApplies(axis);
        if (HWND list = GetDlgItem(kAxisCommutationList)) ::ShowWindow(list, applies ? SW_SHOW : SW_HIDE);
        PlaceServoRadio(applies ? kServoRadioButtonOnly : kServoRadioWide);
        // The list stays disabled for a stepper even where it is shown.
        EnableWindows({kAxisCommutationList}, applies && !stepper);
    } else {
        EnableWindows({kAxisCommutationList}, false);
    }

    // The cache follows the shown Enabled flag, so MinimumUpdatePeriodIndex counts this axis.
    mine.enabled = state_[kEnabledField].flag != 0 ? 1 : 0;
    if (mine.enabled && state_[kUpdatePeriodField].supported)
        SelectCode(kAxisUpdatePeriodList, MinimumUpdatePeriodIndex());
}

std::uint32_t CAxisConfiguration::MinimumUpdatePeriodIndex() const {
    // The current selection's item data, or 0 with nothing selected, goes into the minimum
    // together with the count of enabled cached axes.
    const LRESULT p = DlgItemMessage(kAxisUpdatePeriodList, CB_GETCURSEL, 0, 0);
    const std::uint32_t k =
        p < 0 ? 0u : static_cast<std::uint32_t>(DlgItemMessage(kAxisUpdatePeriodList, CB_GETITEMDATA, p, 0));
    std::uint32_t enabled = 0;
    for (std::uint32_t axis = 1; axis < cache_.size(); ++axis)
        if (cache_[axis].enabled != 0) ++enabled;
    return minimum_update_period_index(k, enabled, register_core());
}

std::uint32_t CAxisConfiguration::FindFreeOutput(const std::vector<AxisCache>& cache, std::uint32_t axis,
                                                 bool stepper) const {
    const std::uint32_t count = OutputCount(stepper);
    // A candidate is free when its code is valid for the kind and no axis uses it as primary
    // output. It also must not be the secondary output of an onboard-commutation axis. The axis
    // itself counts too.
    const auto free = [&](std::uint32_t candidate) {
        const std::uint32_t code = output_code(candidate, stepper, offset());
        if (!code_is(code, stepper ? kCodeStepper : kCodeDac)) return false;
        for (std::uint32_t a = 1; a < cache.size(); ++a)
            if (cache[a].primary_output == code ||
                (cache[a].type == kAxisServoOnboardCommutation && cache[a].secondary_output == code))
                return false;
        return true;
    };
    // The axis's own number is preferred: axis 3 gets output 3 when it is free. Otherwise the
    // lowest free output is used, and 0 when none is free.
    if (axis >= 1 && axis <= count && free(axis)) return output_code(axis, stepper, offset());
    for (std::uint32_t candidate = 1; candidate <= count; ++candidate)
        if (free(candidate)) return output_code(candidate, stepper, offset());
    return 0;
}

std::uint32_t CAxisConfiguration::FindFreeFeedback(const std::vector<AxisCache>& cache) const {
    // Encoders are tried before ADCs. Only primary feedback counts as used, so a channel used as
    // some axis's secondary can still be returned.
    for (std::uint32_t p = 1; p <= encoders() + adcs(); ++p) {
        const std::uint32_t code = feedback_code(p, encoders());
        bool used = false;
        for (std::uint32_t a = 1; a < cache.size(); ++a) used = used || cache[a].primary_feedback == code;
        if (!used) return code;
    }
    return 0;
}

double CAxisConfiguration::RevolutionSpan(std::uint32_t axis) {
    // `loop` starts at 1, so a failed loop-mode read keeps counts per revolution. Only an
    // open-loop stepper whose read succeeds uses steps per revolution.
    std::uint32_t type = 0, loop = 1;
    if (qvmcinit::get_u32(board_, axis, SETTING_AXIS_TYPE, &type) != 0) type = 0;
    std::uint32_t attribute = SETTING_COUNTS_PER_REV;
    if (type == kAxisStepper && qvmcinit::get_u32(board_, axis, SETTING_STEPPER_LOOP_MODE, &loop) == 0 && loop == 0)
        attribute = SETTING_STEPS_PER_REV;
    double per_rev = 0;
    if (qvmcinit::get_f64(board_, axis, attribute, &per_rev) != 0) return 0.0;
    // An unreadable per-revolution value gives 0. Otherwise the span is 1.0625 revolutions: 4000
    // counts per revolution give 4250.
    return 1.0625 * per_rev;
}

// ---------------------------------------------------------------- the user and the container

std::uint32_t CAxisConfiguration::CommutationChoice() const {
    // Where commutation does not apply, a servo is always the plain kAxisServo.
    if (!CommutationApplies(shown_resource())) return kAxisServo;
    const LRESULT p = DlgItemMessage(kAxisCommutationList, CB_GETCURSEL, 0, 0);
    return p < 0 ? kAxisServo : static_cast<std::uint32_t>(DlgItemMessage(kAxisCommutationList, CB_GETITEMDATA, p, 0));
}

// The Servo and Stepper radios and the commutation list: the event goes out before the
// face follows the new type.
LRESULT CAxisConfiguration::OnTypeChosen(WORD, WORD id, HWND, BOOL&) {
    // The Stepper radio chooses kAxisStepper. The Servo radio and the list both take the type from
    // the list's selection.
    axis_type_ = id == kAxisStepperRadio ? kAxisStepper : CommutationChoice();
    Entered(shown_resource(), SETTING_AXIS_TYPE);
    Fire_AxisTypeChanged(static_cast<LONG>(axis_type_));
    RefreshAxisType();
    return 0;
}

HRESULT CAxisConfiguration::PutAxisType(LONG type) {
    // Refuses when the type attribute is unsupported, when no window exists, or when the type is
    // outside the bounds read in OnBoardLoaded.
    if (!type_supported_ || !m_hWnd || type < type_minimum_ || type > type_maximum_) {
        report_error(row().coclass, "AxisType " + std::to_string(type) + " is outside " +
                                        number_text(type_minimum_) + " to " + number_text(type_maximum_) +
                                        " or does not apply to board " + std::to_string(board_) + ".");
        return E_FAIL;
    }
    axis_type_ = static_cast<std::uint32_t>(type);
    // Keeps the commutation list in step with a servo type set from outside.
    if (register_core() && axis_type_ != kAxisStepper) SelectCode(kAxisCommutationList, axis_type_);
    modified_ = edited_ = true;
    RefreshAxisType();
    return S_OK;
}

HRESULT CAxisConfiguration::PutEnabled(LONG enabled) {
    // Any status other than S_OK from PutField, including success codes, is returned as is.
    if (HRESULT hr = PutField(kEnabledField, enabled); hr != S_OK) return hr;
    // Then the same bookkeeping as a user edit runs.
    OnFieldEdited(kEnabledField);
    return S_OK;
}

void CAxisConfiguration::OnFieldEdited(std::size_t f) {
    // The cache's enabled flag tracks the field, so the period minimum counts this axis.
    if (f == kEnabledField && cache_.size() > shown_resource())
        cache_[shown_resource()].enabled = state_[kEnabledField].flag != 0 ? 1 : 0;
    // Enabling an axis or editing the period re-selects through MinimumUpdatePeriodIndex, which
    // takes the current choice as its input. Disabling an axis leaves the period as it is.
    if ((f == kUpdatePeriodField || (f == kEnabledField && state_[kEnabledField].flag != 0)) &&
        state_[kUpdatePeriodField].supported)
        SelectCode(kAxisUpdatePeriodList, MinimumUpdatePeriodIndex());
}

void CAxisConfiguration::FocusCommand(UINT command) {
    // This command focuses the radio of the current type; other commands go to the frame.
    if (command == 32773) {
        if (HWND target = GetDlgItem(axis_type_ == kAxisStepper ? kAxisStepperRadio : kAxisServoRadio))
            ::SetFocus(target);
        return;
    }
    Frame::FocusCommand(command);
}

// ---------------------------------------------------------------- the commit

std::int32_t CAxisConfiguration::Put(bool write, std::uint32_t resource, std::uint32_t attribute, StoreType type,
                                     double value) {
    // With `write` false nothing reaches the store and the status is 0, which lets CommitAll
    // rehearse a commit on the cache alone.
    return write ? Write(type, resource, attribute, value) : 0;
}

// Every other axis of `cache` that uses `code` as `member` gets `attribute` := 0 (with
// `skip_type_2`, axes of type 2 keep it).
std::int32_t CAxisConfiguration::TakeAway(std::vector<AxisCache>& cache, std::uint32_t axis,
                                          std::uint32_t AxisCache::*member, std::uint32_t attribute,
                                          std::uint32_t code, bool write, bool skip_type_2) {
    // Code 0 is never taken away, since any number of axes may have no resource.
    if (code == 0) return 0;
    for (std::uint32_t other = 1; other < cache.size(); ++other) {
        if (other == axis || cache[other].*member != code) continue;
        if (skip_type_2 && cache[other].type == kAxisServoOnboardCommutation) continue;
        // The store is written before the cache is cleared. A failure stops the loop, leaving
        // later axes unchanged.
        if (std::int32_t s = Put(write, other, attribute, StoreType::U32, 0)) return s;
        cache[other].*member = 0;
    }
    return 0;
}

std::int32_t CAxisConfiguration::WriteAxisResources(std::vector<AxisCache>& cache, std::uint32_t axis, bool write) {
    AxisCache& mine = cache[axis];
    const auto supported = [this](std::size_t f) { return state_[f].supported; };
    if (supported(kPrimaryFeedbackField)) {
        const std::uint32_t c = mine.primary_feedback;
        // Checks the shown type, not the cached type. An axis that needs feedback but has none
        // refuses the commit with a message instead of writing.
        if (c == 0 && ServoLike(axis_type_, static_cast<std::uint32_t>(state_[kLoopModeField].flag))) {
            error_text_ = "Axis " + std::to_string(axis) +
                          " is left without primary feedback: no encoder or ADC channel is free for it.";
            return kStatusNoPrimaryFeedback;
        }
        if (std::int32_t s = TakeAway(cache, axis, &AxisCache::primary_feedback, SETTING_PRIMARY_FEEDBACK, c, write))
            return s;
        if (std::int32_t s = Put(write, axis, SETTING_PRIMARY_FEEDBACK, StoreType::U32, c)) return s;
    }
    if (supported(kSecondaryFeedbackField)) {
        const std::uint32_t c = mine.secondary_feedback;
        if (std::int32_t s =
                TakeAway(cache, axis, &AxisCache::secondary_feedback, SETTING_SECONDARY_FEEDBACK, c, write))
            return s;
        if (std::int32_t s = Put(write, axis, SETTING_SECONDARY_FEEDBACK, StoreType::U32, c)) return s;
    }
    if (supported(kPrimaryOutputField)) {
        const std::uint32_t c = mine.primary_output;
        if (std::int32_t s = TakeAway(cache, axis, &AxisCache::primary_output, SETTING_PRIMARY_OUTPUT, c, write))
            return s;
        // The same output is also taken from other axes' secondary slots, but onboard-commutation
        // axes keep theirs.
        if (std::int32_t s =
                TakeAway(cache, axis, &AxisCache::secondary_output, SETTING_SECONDARY_OUTPUT, c, write, true))
            return s;
        if (std::int32_t s = Put(write, axis, SETTING_PRIMARY_OUTPUT, StoreType::U32, c)) return s;
    }
    if (supported(kSecondaryOutputField)) {
        const std::uint32_t c = mine.secondary_output;
        if (std::int32_t s = TakeAway(cache, axis, &AxisCache::secondary_output, SETTING_SECONDARY_OUTPUT, c, write))
            return s;
        if (std::int32_t s = Put(write, axis, SETTING_SECONDARY_OUTPUT, StoreType::U32, c)) return s;
    }
    return 0;
}

std::int32_t CAxisConfiguration::EnableAxisFeedback(const std::vector<AxisCache>& cache, std::uint32_t axis,
                                                    bool write) {
    const std::pair<std::size_t, std::uint32_t> feedbacks[] = {
        {kPrimaryFeedbackField, cache[axis].primary_feedback},
        {kSecondaryFeedbackField, cache[axis].secondary_feedback},
    };
    // Channels this axis uses as feedback are enabled, skipping unsupported fields and empty
    // codes.
    for (const auto& [f, code] : feedbacks) {
        if (!state_[f].supported || code == 0) continue;
        // A code naming no resource of the board enables nothing.
        const std::uint32_t number = code & 0x0F;
        // A code whose number exceeds the board's count enables nothing: ADC 3 on a 2-ADC board is
        // skipped.
        if (code_is(code, kCodeAdc) && number <= adcs()) {
            if (std::int32_t s = Put(write, number, SETTING_ADC_ENABLED, StoreType::U32, 1)) return s;
        } else if (code_is(code, kCodeEncoder) && number <= encoders()) {
            if (std::int32_t s = Put(write, number, SETTING_ENCODER_ENABLED, StoreType::U32, 1)) return s;
        }
    }
    return 0;
}

// The index search distance of an axis without a custom search.
std::int32_t CAxisConfiguration::WriteRevolutionSpan(std::uint32_t axis) {
    std::uint32_t custom = 0;
    // A failed read is reported with its status and stops the commit.
    if (std::int32_t s = qvmcinit::get_u32(board_, axis, SETTING_INDEX_CUSTOM_SEARCH, &custom)) {
        error_text_ = "The settings store could not read attribute " + std::to_string(SETTING_INDEX_CUSTOM_SEARCH) +
                      " of axis " + std::to_string(axis) + " (status " + std::to_string(s) + ").";
        return s;
    }
    // An axis with a custom search keeps its distance. Otherwise the span is written, which is 0
    // when the per-revolution value cannot be read.
    if (custom != 0) return 0;
    return Write(StoreType::F64, axis, SETTING_INDEX_SEARCH_DISTANCE, RevolutionSpan(axis));
}

// The update period every enabled axis needs, written to every axis and shown.
std::int32_t CAxisConfiguration::WriteUpdatePeriod(bool write) {
    if (!state_[kUpdatePeriodField].supported) return 0;
    // One index is computed from all enabled axes and written to every axis.
    const std::uint32_t index = MinimumUpdatePeriodIndex();
    for (std::uint32_t axis = 1; axis <= axes(); ++axis)
        if (std::int32_t s = Put(write, axis, SETTING_LOOP_UPDATE_PERIOD, StoreType::F64, index)) return s;
    // The list shows the index only when it was actually written.
    if (write) SelectCode(kAxisUpdatePeriodList, index);
    return 0;
}

std::int32_t CAxisConfiguration::WriteSharedStepperLines() {
    // Only the listed board types share these lines. There, Output Mode and Polarity are written
    // to every axis, so all axes carry the shown values.
    if (std::find(std::begin(kAxisSharedStepperLinesTypes), std::end(kAxisSharedStepperLinesTypes), board_type_) ==
        std::end(kAxisSharedStepperLinesTypes))
        return 0;
    for (std::uint32_t axis = 1; axis <= axes(); ++axis)
        for (std::size_t f : {kOutputModeField, kPolarityField})
            if (std::int32_t s = WriteField(f, axis)) return s;
    return 0;
}

std::int32_t CAxisConfiguration::CommitResource(std::uint32_t axis, bool all) {
    // A single axis is committed, and then the shared lines.
    if (!all) {
        if (std::int32_t s = CommitOne(axis)) return s;
        return WriteSharedStepperLines();
    }
    // With "all", the frame calls this once per axis. Only the call for axis 1 does the work, and
    // the other calls return 0.
    if (axis != 1) return 0;  // the first call commits every axis
    // Every axis's resources are worked out in memory first: an axis left without primary
    // feedback refuses the commit before anything is written.
    RefillCache();
    // The snapshot is restored after the rehearsal whether it passes or fails, so the real pass
    // starts from the stored values.
    const std::vector<AxisCache> stored = cache_;
    if (std::int32_t s = CommitAll(false)) {
        cache_ = stored;
        return s;
    }
    cache_ = stored;
    if (std::int32_t s = CommitAll(true)) return s;
    return WriteSharedStepperLines();
}

// Order: type, plain fields and search span first, then resources, feedback enabling and the
// update period.
std::int32_t CAxisConfiguration::CommitOne(std::uint32_t axis) {
    if (type_supported_) {
        std::uint32_t type = axis_type_;
        // A servo on a register-core board is stored as the chosen commutation type.
        if (register_core() && type == kAxisServo) type = CommutationChoice();
        if (std::int32_t s = Write(StoreType::U32, axis, SETTING_AXIS_TYPE, type)) return s;
    }
    for (std::size_t f : {kEnabledField, kLoopModeField, kPolarityField, kOutputModeField, kDriveField,
                          kStepperUnitsField, kEncoderUnitsField})
        if (std::int32_t s = WriteField(f, axis)) return s;
    if (std::int32_t s = WriteRevolutionSpan(axis)) return s;

    // The cache is refilled when it does not reach this axis.
    if (cache_.size() <= axis) RefillCache();
    AxisCache& mine = cache_[axis];
    const bool enabled = state_[kEnabledField].flag != 0;
    // Other axes lose the code before this axis gets it, and the cache is updated only after a
    // successful write.
    const auto write_code = [&](std::size_t f, std::uint32_t AxisCache::*member, std::uint32_t code) {
        if (std::int32_t s = TakeAway(cache_, axis, member, fields()[f].attribute, code, true)) return s;
        if (std::int32_t s = Write(StoreType::U32, axis, fields()[f].attribute, code)) return s;
        mine.*member = code;
        return std::int32_t{0};
    };
    if (state_[kPrimaryFeedbackField].supported) {
        std::uint32_t code = ShownCode(kPrimaryFeedbackField, mine.primary_feedback);
        if (code == 0 && enabled && ServoLike(axis_type_, static_cast<std::uint32_t>(state_[kLoopModeField].flag))) {
            // The cached code is cleared before searching, so this axis's former channel counts as
            // free and can be given back to it.
            mine.primary_feedback = 0;
            code = FindFreeFeedback(cache_);
        }
        if (std::int32_t s = write_code(kPrimaryFeedbackField, &AxisCache::primary_feedback, code)) return s;
    }
    if (state_[kSecondaryFeedbackField].supported)
        if (std::int32_t s = write_code(kSecondaryFeedbackField, &AxisCache::secondary_feedback,
                                        ShownCode(kSecondaryFeedbackField, mine.secondary_feedback)))
            return s;
    if (state_[kPrimaryOutputField].supported)
        if (std::int32_t s = write_code(kPrimaryOutputField, &AxisCache::primary_output,
                                        ShownCode(kPrimaryOutputField, mine.primary_output)))
            return s;
    if (state_[kSecondaryOutputField].supported) {
        std::uint32_t code = ShownCode(kSecondaryOutputField, mine.secondary_output);
        // An onboard-commutation axis with a primary but no secondary gets the first free DAC. Its
        // own old code is cleared first for the same reason as above.
        if (code == 0 && axis_type_ == kAxisServoOnboardCommutation && mine.primary_output != 0) {
            mine.secondary_output = 0;
            code = FindFreeOutput(cache_, axis, false);
        }
        if (std::int32_t s = write_code(kSecondaryOutputField, &AxisCache::secondary_output, code)) return s;
    }
    mine.enabled = enabled ? 1 : 0;
    // Feedback channels are enabled only for an enabled axis.
    if (enabled)
        if (std::int32_t s = EnableAxisFeedback(cache_, axis, true)) return s;
    // The enabled count may have changed, so the period is worked out again.
    return WriteUpdatePeriod(true);
}

// "All": the shown settings go to every axis, each axis keeping or getting resources of the
// shown type. With `write` false only the cache changes, and the status says whether the
// writes would go through.
std::int32_t CAxisConfiguration::CommitAll(bool write) {
    const bool enabled = state_[kEnabledField].flag != 0;
    const std::uint32_t loop_mode = static_cast<std::uint32_t>(state_[kLoopModeField].flag);
    // On a register-core board a shown servo means the commutation choice.
    const std::uint32_t shown = register_core() && axis_type_ == kAxisServo ? CommutationChoice() : axis_type_;
    const auto is_feedback = [](std::uint32_t code) { return code_is(code, kCodeEncoder) || code_is(code, kCodeAdc); };
    for (std::uint32_t a = 1; a <= axes(); ++a) {
        AxisCache& mine = cache_[a];
        mine.enabled = enabled ? 1 : 0;
        // With onboard commutation shown on a register-core board, axes that cannot commutate
        // become steppers: axes 1, 2, 5 and 6 keep the shown type, and axis 3 becomes
        // kAxisStepper.
        const std::uint32_t type =
            register_core() && shown == kAxisServoOnboardCommutation && !axis_commutates(a) ? kAxisStepper : shown;
        if (type_supported_) {
            if (std::int32_t s = Put(write, a, SETTING_AXIS_TYPE, StoreType::U32, type)) return s;
            mine.type = type;
        }
        // A rehearsal skips the plain fields and the search span, which cannot refuse on
        // resources.
        if (write) {
            for (std::size_t f : {kEnabledField, kLoopModeField, kPolarityField, kOutputModeField, kDriveField,
                                  kStepperUnitsField, kEncoderUnitsField})
                if (std::int32_t s = WriteField(f, a)) return s;
            if (std::int32_t s = WriteRevolutionSpan(a)) return s;
        }

        if (shown == kAxisServoOnboardCommutation) {
            // Fixed outputs: a commutating axis a gets DAC a as primary and DAC a+2 as secondary,
            // so axis 1 gets DACs 1 and 3 and axis 5 gets DACs 5 and 7. Any other axis gets
            // stepper output a plus the offset.
            mine.primary_output = axis_commutates(a) ? output_code(a, false, 0) : output_code(a, true, offset());
            mine.secondary_output = axis_commutates(a) ? output_code(a + 2, false, 0) : 0;
        } else {
            const bool stepper = shown == kAxisStepper;
            const std::uint32_t kind = stepper ? kCodeStepper : kCodeDac;
            // A primary of the wrong kind is replaced by a free output, the axis's own number
            // first. A secondary of the wrong kind is dropped.
            if (!code_is(mine.primary_output, kind)) {
                mine.primary_output = 0;
                mine.primary_output = FindFreeOutput(cache_, a, stepper);
            }
            if (!code_is(mine.secondary_output, kind)) mine.secondary_output = 0;
        }
        // Axes run in order, so earlier axes take the free channels first.
        if (ServoLike(shown, loop_mode) && !is_feedback(mine.primary_feedback)) {
            mine.primary_feedback = 0;
            mine.primary_feedback = FindFreeFeedback(cache_);
        }
        if (!is_feedback(mine.secondary_feedback)) mine.secondary_feedback = 0;

        // A refusal from any axis aborts the whole loop. In a rehearsal only the cache has changed
        // by then.
        if (std::int32_t s = WriteAxisResources(cache_, a, write)) return s;
        if (enabled)
            if (std::int32_t s = EnableAxisFeedback(cache_, a, write)) return s;
    }
    // The period is worked out once, after every axis has its enabled flag.
    return WriteUpdatePeriod(write);
}

}  // namespace qvmic
