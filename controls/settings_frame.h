// The frame every settings control derives from: a windowed composite control over its
// dialog template that shows the stored settings of one board and one resource (or all
// resources of a kind, "All"), lets the user and the container change them, and writes
// them back to the settings store on a commit.
//
// A control is its field table plus its own handlers. The class T declares
//   static constexpr FieldSpec kFields[]      the fields, in the order they are shown
//                                             and written
//   static constexpr HelpHook kHelpHooks[]    the children that report context help
//   static constexpr std::uint32_t kCounts[]  the counts read from resource 0 at load; the
//                                             first is the count of the selector's resources;
//                                             KeepFeedbackEnabled needs SETTING_NUM_AXES here
//   static constexpr const char* kResourceProperty   e.g. "ADCChannel"
//   static constexpr int kSelectorId, kSelectorLabelId
//   static constexpr std::uint32_t kCountPerResource (optional: the first count per resource)
// and its interface's members with QVMIC_FRAME_MEMBERS. It may shadow the frame's hooks
// (OnInitFields, OnBoardLoaded, OnValuesShown, OnFieldShown, CommitResource, OnCommitEnded,
// FieldAttribute, OwnProperty, OnFieldEdited, FocusCommand, OnHostedEditChanged, SyncSlide, OnSlideMoved, OnFieldPut, ListItemText),
// its sink map (_GetSinkMap) and kSelectorSetsModified, kMarkOnce, kReleasesStore.
// A numeric edit with a paired slide keeps the slide at its value, and a slide the user
// drags writes its value into the edit. A control with window messages of its own declares its map
// with its handlers first and CHAIN_MSG_MAP(Frame) last.
//
// Rules every control keeps:
// - A commit writes what the user entered and what the control changed. A field the user
//   typed into, chose, clicked or dragged is an entry, written even where it equals the
//   value read. Any other setting of the shown resource that the commit would write with the
//   value the store gave when it was read onto the face is not written, so that what another
//   program saved since stays. The commit first reads the board's settings again, and each
//   field that is no entry and shows the value read takes what the store holds now ("All"
//   writes that to every resource). An entry or change over a value another program saved
//   since is written (the later save wins), and one message names each such value, as the
//   store holds it. After the save the face shows the store's values; a commit with
//   nothing entered or changed writes nothing and shows them too.
// - A value is written in the unit it was shown in: a field whose value the store keeps
//   under a unit attribute of its resource (FieldSpec::unit) is converted when that unit
//   differs at the write (another program switched it since, or "All" reaches a resource
//   of other units); a unit list the user did not touch never reinterprets a number.
// - A commit first checks every value it will write against the limits read at load (a
//   numeric edit against its own minimum and maximum); a value outside refuses the whole
//   commit with an error text naming the field, the value and the range, before any write.
// - The first failing store write ends the commit, "All" included: no save-state mark, no
//   save, modified stays set. A failing save also leaves modified set. Either way the
//   board's unsaved writes are discarded: nothing of a refused commit reaches the store
//   with a later save.
// - Settings that could not be read (the store busy because another program holds its
//   database, or the database unreadable) are never shown as values: the values are read
//   before any is shown, and a load that cannot read them leaves the face showing nothing
//   read (disabled, unchecked, unselected), refusing puts, gets of fields and commits,
//   until a Refresh or a board put reads them. A resource change or Refresh that cannot
//   read them leaves the face as it was.
// - A field put outside the attribute's limits, or of an unsupported field, answers E_FAIL
//   and changes nothing; a successful field put sets modified, so put then commit stores it.
// - The resource property refuses negative values and values above the count.
// - A typed entry a hosted numeric edit refuses as outside its limits is said with the text
//   of such a commit refusal: in a message box, or as the refusal of the commit during
//   which the edit finished the entry (nothing is written then).
// - Choosing another resource in the selector after a field of the shown one changed asks
//   whether to commit the change first (Yes), drop it (No) or stay (Cancel).
// - Refresh, and No to that question, drop the user's entries and the changed mark: the
//   control is as just read, and a commit with nothing entered since writes nothing, whatever
//   the selector shows (a control whose selector choice itself marks it changed is marked
//   again by the next choice).
// - The container learns what the control holds that the store does not from the registered
//   message kEditsMessageName: the user's entries, and the changed mark a commit writes by.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "comctl/commctrl.h"
#include "common/qvtext.h"
#include "common/qvwnd.h"
#include "settings/binding.h"
#include "settings_control.h"
#include "settings_frame_support.h"
#include "win32/dialogs.h"
#include "win32/menus.h"

namespace qvmic {

enum class FieldKind : std::uint8_t {
    Radio,    // a radio group: the button of the value is checked, its value kept as a flag
    Check,    // a check box: checked for 1, its value kept as a flag (1 or 0)
    List,     // a drop-down list of the codes minimum to maximum that have a text, each
              // item holding its code
    NumEdit,  // a hosted KQ numeric edit, bound to the attribute's limits and format
};
enum class StoreType : std::uint8_t { U32, F64 };

struct RadioButton {
    int id;
    std::uint32_t value;
};

struct FieldSpec {
    const char* property;  // the interface's property of the field (error texts name it)
    FieldKind kind;
    StoreType type;
    std::uint32_t attribute;
    bool board_level = false;                // an attribute of resource 0, not per resource
    std::span<const RadioButton> radios{};   // Radio: a value of no button checks the last
    int control = 0;                         // Check: the box; List: the list; NumEdit: the edit
    int slide = 0;                           // NumEdit: a hosted KQ slide paired with the edit
    UINT text_base = 0;                      // List: string id of code 0's text
    UINT accelerator = 0;                    // the Alt command that focuses the field
    bool zero_when_unread = false;           // a failed read shows 0 instead of leaving it
    bool no_decimals = false;                // NumEdit: whole numbers, whatever the store's format
    std::uint32_t unit = 0;                  // NumEdit: the unit attribute of the resource that its
                                             // value is read and written in (0: none)
};

// A unit attribute of a resource and one of its values: the unit a value is read or written in.
struct InUnit {
    std::uint32_t attribute;
    std::uint32_t value;
};

// A child that reports context help, and its topic (null: none). A hosted KQ control
// hooks its inner windows and reports its own id for them.
enum class HookKind : std::uint8_t { Child, HostedSlide, HostedNumEdit };
struct HelpHook {
    int id;
    const char* topic;
    HookKind kind = HookKind::Child;
};

// The resource selector's hidden, enabled or disabled states (`EnableResource`).
enum : LONG { kSelectorShownDisabled = 0, kSelectorShown = 1, kSelectorHidden = 2 };

inline constexpr LONG kLastBoard = 32;
inline constexpr UINT_PTR kHelpTimerId = 1;
inline constexpr UINT kHelpQuietMs = 250;
inline constexpr std::size_t kHelpTopicBytes = 100;

template <class T, std::size_t kRow, class I>
class SettingsFrame : public SettingsControl<T, kRow, I> {
public:
    using Frame = SettingsFrame;
    using SettingsControl<T, kRow, I>::ModalBox;

    // Defaults a control may shadow.
    static constexpr int kSelectorId = 236;
    static constexpr int kSelectorLabelId = 360;
    static constexpr bool kSelectorSetsModified = false;
    static constexpr bool kMarkOnce = true;       // the save-state mark once, before the save
    static constexpr bool kReleasesStore = true;  // qvmcInitRelease when the window goes
    // The first count per resource of the selector (eight lines make a digital I/O port).
    static constexpr std::uint32_t kCountPerResource = 1;

    BEGIN_MSG_MAP(SettingsFrame)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_TIMER, OnHelpTimer)
    MESSAGE_HANDLER(WM_CONTEXT_HELP_HOVER, OnHelpRequest)
    if (uMsg != 0 && uMsg == pretranslate_message()) {
        lResult = OnPretranslateMsg(reinterpret_cast<LPMSG>(lParam));
        return TRUE;
    }
    if (uMsg != 0 && uMsg == edits_message()) {
        lResult = kEditsAnswered | (entries_ ? kEditsEntered : 0) | (modified_ ? kEditsChanged : 0);
        return TRUE;
    }
    if (uMsg == WM_COMMAND && LOWORD(wParam) >= kFirstAcceleratorCommand &&
        LOWORD(wParam) <= kLastAcceleratorCommand) {
        self()->FocusCommand(LOWORD(wParam));
        lResult = 0;
        return TRUE;
    }
    COMMAND_CODE_HANDLER(BN_CLICKED, OnButtonClicked)
    COMMAND_CODE_HANDLER(CBN_SELCHANGE, OnListChanged)
    CHAIN_MSG_MAP(CComCompositeControl<T>)
    END_MSG_MAP()

    // ------------------------------------------------------------ the container's members

    template <class V>
    HRESULT frame_get(std::string_view name, V* out) {
        if (!out) return E_POINTER;
        if (HRESULT hr = self()->OwnProperty(name, out, false); hr != DISP_E_MEMBERNOTFOUND) return hr;
        if constexpr (std::is_same_v<V, LONG>) {
            if (name == "BoardID") return answer(out, board_);
            if (name == "EnableResource") return answer(out, resource_mode_);
            if (name == T::kResourceProperty) return answer(out, static_cast<LONG>(selector_position()));
        }
        const int f = field_index(name);
        if (f < 0) return E_NOTIMPL;
        if (unread_) return Unread();
        *out = static_cast<V>(field_value(static_cast<std::size_t>(f)));
        return S_OK;
    }

    template <class V>
    HRESULT frame_put(std::string_view name, V value) {
        if (HRESULT hr = self()->OwnProperty(name, &value, true); hr != DISP_E_MEMBERNOTFOUND) return hr;
        if constexpr (std::is_same_v<V, LONG>) {
            if (name == "BoardID") return PutBoard(value);
            if (name == "EnableResource") {
                PutResourceMode(value);
                return S_OK;
            }
            if (name == T::kResourceProperty) return PutResource(value);
        }
        const int f = field_index(name);
        if (f < 0) return E_NOTIMPL;
        return PutField(static_cast<std::size_t>(f), static_cast<double>(value));
    }

    HRESULT frame_call(std::string_view name) {
        if (name == "CommitToConfiguration") {
            const std::int32_t status = CommitSettings();
            if (status == 0) return S_OK;
            report_error(this->row().coclass, error_text_.empty() ? StoreFailureText(status) : error_text_);
            return E_FAIL;
        }
        if (name == "CommitToDevice") return S_OK;
        if (name == "ResetToDefaults") {
            if (unread_) return Unread();
            const bool was_modified = std::exchange(modified_, true);
            if (const std::int32_t s = ShowValues(QUERY_DEFAULT)) {
                modified_ = was_modified;
                return Unread(s);
            }
            // The defaults are the user's choice for every setting shown.
            for (auto& [key, read] : read_) read.entered = true;
            entries_ = true;
            return S_OK;
        }
        if (name == "RefreshValues") {
            // What the store holds now, other programs' saves since included. Settings never
            // read are loaded whole: the counts and limits went unread too. The user's entries
            // and the changed mark go: the control is as just read, and a commit with nothing
            // entered since writes nothing, whatever the selector shows ("All" would otherwise
            // write the first resource's values to every resource).
            if (const std::int32_t s = qvmcinit::refresh(board_); s != 0 && qvmcinit::unreadable(s)) return Unread(s);
            // Cleared before the values are shown: what the control itself changes as it shows
            // them stays marked. Values that could not be read leave the face, and the marks.
            const bool was_modified = std::exchange(modified_, false), was_edited = std::exchange(edited_, false);
            if (const std::int32_t s = unread_ ? LoadBoardSettings() : ShowValues(QUERY_CURRENT)) {
                if (!unread_) {
                    modified_ = was_modified;
                    edited_ = was_edited;
                }
                return Unread(s);
            }
            return S_OK;
        }
        return E_NOTIMPL;
    }

    // ------------------------------------------------------------ hooks (shadowed by T)

    // The control's own start values, set by OnInitDialog.
    void OnInitFields() {}
    // After LoadBoardSettings refilled the lists and bound the fields, before showing.
    void OnBoardLoaded() {}
    // After ShowValues showed the fields.
    void OnValuesShown(std::uint32_t /*selector*/) {}
    // After the user changed field `f` (a click or a list choice).
    void OnFieldEdited(std::size_t /*f*/) {}
    // After field `f` took a value from the store or a put.
    void OnFieldShown(std::size_t /*f*/) {}
    // The value of numeric edit field `f` changed (its change event): the user's entries
    // set modified; the paired slide follows.
    void OnHostedEditChanged(std::size_t f) {
        self()->OnNumEditChanged(f);
        self()->SyncSlide(f);
    }
    // The slide paired with field `f` takes the edit's value.
    void SyncSlide(std::size_t f) {
        if (!slides_[f]) return;
        CComVariant value;
        if (SUCCEEDED(dispatch_get(hosted_[f], kNumEditValueCopy, &value))) dispatch_put(slides_[f], kSlideValue, value);
    }
    // The user dragged the slide paired with field `f` to `value` (whole where the edit shows
    // whole numbers): an entry, and the edit takes the value.
    void OnSlideMoved(std::size_t f, double value) {
        FieldEntered(f);
        dispatch_put(hosted_[f], kNumEditValueCopy, CComVariant(value));
    }
    // After a put showed its value in field `f`; a failure answers the put with E_FAIL.
    HRESULT OnFieldPut(std::size_t /*f*/) { return S_OK; }
    // The text of `code` in list field `f`; false gives the code no item.
    bool ListItemText(std::size_t f, double code, std::string& text) {
        return code >= 0 && load_module_string(fields()[f].text_base + static_cast<UINT>(code), text);
    }
    // Writes what the commit stores for `resource`: every supported field, then the
    // control's consistency rules. 0 or the first failing status.
    std::int32_t CommitResource(std::uint32_t resource, bool /*all*/) { return WriteFields(resource); }
    // After the writes and the save of a commit, with its status.
    void OnCommitEnded(std::int32_t /*status*/) {}
    // The store attribute field `f` reads and writes now: its table's, unless the control
    // maps it (by a mode of its own).
    std::uint32_t FieldAttribute(std::size_t f) const { return fields()[f].attribute; }
    // A property the control handles itself: DISP_E_MEMBERNOTFOUND passes it to the frame.
    template <class V>
    HRESULT OwnProperty(std::string_view, V*, bool /*put*/) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // An accelerator command: the field that names it takes the focus.
    void FocusCommand(UINT command) {
        for (std::size_t f = 0; f < fields().size(); ++f)
            if (fields()[f].accelerator == command) FocusField(f);
    }

    // ------------------------------------------------------------ what the frame does

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
        state_.assign(fields().size(), FieldState{});
        hosted_.assign(fields().size(), nullptr);
        slides_.assign(fields().size(), nullptr);
        for (std::size_t f = 0; f < fields().size(); ++f) {
            if (fields()[f].kind != FieldKind::NumEdit) continue;
            this->GetDlgControl(fields()[f].control, IID_IDispatch, reinterpret_cast<void**>(&hosted_[f]));
            if (fields()[f].slide)
                this->GetDlgControl(fields()[f].slide, IID_IDispatch, reinterpret_cast<void**>(&slides_[f]));
        }
        board_ = 1;
        resource_mode_ = kSelectorShown;
        help_ready_ = true;
        modified_ = edited_ = entries_ = false;
        pending_topic_.clear();
        self()->OnInitFields();
        SubclassChildren();
        return TRUE;
    }

    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;  // the composite control disconnects its sinks too
        hooks_.clear();
        for (auto* list : {&hosted_, &slides_})
            for (IDispatch*& p : *list)
                if (p) std::exchange(p, nullptr)->Release();
        if (T::kReleasesStore) qvmcinit::release();
        return 0;
    }

    void SubclassChildren() {
        hooks_.clear();
        for (const HelpHook& hook : T::kHelpHooks) {
            HWND child = this->GetDlgItem(hook.id);
            if (!child) continue;
            if (hook.kind == HookKind::Child) {
                AddHook(child, 0);
                continue;
            }
            // Inner windows of a hosted control: skip the first; a slide hooks its second,
            // a numeric edit its third and fourth.
            struct Walk {
                SettingsFrame* frame;
                const HelpHook* hook;
                int counter;
            } walk{this, &hook, 0};
            ::EnumChildWindows(
                child,
                [](HWND inner, LPARAM context) -> BOOL {
                    auto* w = reinterpret_cast<Walk*>(context);
                    const int n = w->counter++;
                    const bool wanted = w->hook->kind == HookKind::HostedSlide ? n == 1 : (n == 2 || n == 3);
                    if (wanted) w->frame->AddHook(inner, w->hook->id);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&walk));
        }
    }

    // The board's counts, the fields' support and limits and the shown resource's values. 0,
    // or the status that kept them from being read: the face then shows nothing read.
    std::int32_t LoadBoardSettings() {
        board_type_ = 0;
        pass_ = 0;
        ReadU32(0, SETTING_BOARD_TYPE, &board_type_);
        for (std::size_t i = 0; i < std::size(T::kCounts); ++i) {
            counts_[i] = 0;
            ReadU32(0, T::kCounts[i], &counts_[i]);
        }
        if (const std::int32_t s = *std::exchange(pass_, std::nullopt)) {
            FillSelector();  // "All" alone: no resource count was read
            return ShowUnread(s);
        }
        FillSelector();
        for (std::size_t f = 0; f < fields().size(); ++f) LoadField(f);
        unread_ = 0;
        self()->OnBoardLoaded();
        if (const std::int32_t s = ShowValues(QUERY_CURRENT)) return ShowUnread(s);
        modified_ = edited_ = false;
        return 0;
    }

    // Every field shows the value `selector` reads for the shown resource. Every value is
    // read before any is shown: when the store cannot be read the face stays as it was and
    // the status is answered; 0 once shown.
    std::int32_t ShowValues(std::uint32_t selector) {
        const std::uint32_t resource = shown_resource();
        std::vector<std::optional<double>> values(fields().size());
        std::vector<bool> read(fields().size(), false);
        pass_ = 0;
        for (std::size_t f = 0; f < fields().size() && *pass_ == 0; ++f) {
            const FieldSpec& spec = fields()[f];
            double value = 0;
            if (ReadValue(f, spec.board_level ? 0 : resource, selector, &value) == 0) {
                values[f] = value;
                read[f] = true;
            } else if (spec.zero_when_unread) {
                values[f] = 0.0;
            }
        }
        if (const std::int32_t s = *std::exchange(pass_, std::nullopt)) return s;
        for (std::size_t f = 0; f < fields().size(); ++f)
            if (values[f]) state_[f].unit = StoredUnit(f, resource);
        if (selector == QUERY_CURRENT) {
            read_.clear();
            entries_ = false;
            for (std::size_t f = 0; f < fields().size(); ++f)
                if (read[f])
                    Remember(fields()[f].type, fields()[f].board_level ? 0 : resource, self()->FieldAttribute(f),
                             *values[f], nullptr, state_[f].unit);
        }
        showing_ = true;
        for (std::size_t f = 0; f < fields().size(); ++f)
            if (values[f]) ShowField(f, *values[f]);
        showing_ = false;
        shown_position_ = selector_position();
        edited_ = selector == QUERY_DEFAULT;
        self()->OnValuesShown(selector);
        return 0;
    }

    // The face after a load that could not read the board's settings: nothing read is
    // shown (every field disabled, unchecked, unselected), nothing counts as an edit, and
    // the status is kept for the texts that say so.
    std::int32_t ShowUnread(std::int32_t status) {
        unread_ = status;
        modified_ = edited_ = entries_ = false;
        read_.clear();
        showing_ = true;
        for (std::size_t f = 0; f < fields().size(); ++f) {
            const FieldSpec& spec = fields()[f];
            state_[f].flag = 0;
            switch (spec.kind) {
                case FieldKind::Radio:
                    for (const RadioButton& b : spec.radios) {
                        this->DlgItemMessage(b.id, BM_SETCHECK, BST_UNCHECKED, 0);
                        if (HWND w = this->GetDlgItem(b.id)) ::EnableWindow(w, FALSE);
                    }
                    break;
                case FieldKind::Check:
                case FieldKind::List:
                    this->DlgItemMessage(spec.control, spec.kind == FieldKind::List ? CB_SETCURSEL : BM_SETCHECK,
                                         spec.kind == FieldKind::List ? static_cast<WPARAM>(-1) : BST_UNCHECKED, 0);
                    if (HWND w = this->GetDlgItem(spec.control)) ::EnableWindow(w, FALSE);
                    break;
                case FieldKind::NumEdit:
                    dispatch_put(hosted_[f], DISPID_ENABLED, CComVariant(false));
                    if (slides_[f]) dispatch_put(slides_[f], DISPID_ENABLED, CComVariant(false));
                    break;
            }
        }
        showing_ = false;
        return status;
    }

    // E_FAIL with the text that says the board's settings could not be read (by `status`,
    // else by the status of the load that left the face unread).
    HRESULT Unread(std::int32_t status = 0) {
        report_error(this->row().coclass, qvmcinit::unread_text(board_, status ? status : unread_));
        return E_FAIL;
    }

    // Field `f` shows the value `selector` reads for `resource` (board-level fields: of
    // resource 0); a failed read leaves it, or shows 0 for a field that asks so.
    void ShowStored(std::size_t f, std::uint32_t resource, std::uint32_t selector) {
        const FieldSpec& spec = fields()[f];
        const std::uint32_t r = spec.board_level ? 0 : resource;
        double value = 0;
        const bool read = ReadValue(f, r, selector, &value) == 0;
        if (!read && !spec.zero_when_unread) return;
        if (!read) value = 0;
        state_[f].unit = StoredUnit(f, r);
        if (read && selector == QUERY_CURRENT)
            Remember(spec.type, r, self()->FieldAttribute(f), value, nullptr, state_[f].unit);
        ShowField(f, value);
    }

    // The store gave `attribute` of `resource` this value (in `unit`, for a setting kept under
    // a unit) as it was read onto the face: a commit writes it only when the user entered it
    // or the control has changed it. The frame remembers what its fields show; a control
    // remembers the settings it reads itself and writes back, with the name its messages
    // give them.
    void Remember(StoreType type, std::uint32_t resource, std::uint32_t attribute, double value,
                  const char* name = nullptr, std::optional<InUnit> unit = std::nullopt) {
        read_[SettingKey(resource, attribute)] = ReadSetting{type, value, std::nullopt, name, unit, false};
    }
    // The user entered a value for `attribute` of `resource` (typed, chosen, clicked or
    // dragged, whatever its value): the commit writes it.
    void Entered(std::uint32_t resource, std::uint32_t attribute) {
        modified_ = edited_ = entries_ = true;
        if (const auto it = read_.find(SettingKey(resource, attribute)); it != read_.end()) it->second.entered = true;
    }
    // The user entered a value in field `f`, of the shown resource.
    void FieldEntered(std::size_t f) {
        Entered(fields()[f].board_level ? 0 : shown_resource(), self()->FieldAttribute(f));
    }

    // The unit attribute of field `f` and the unit `resource` has now (this process's unsaved
    // writes included); none for a field of no unit, or a unit that cannot be read.
    std::optional<InUnit> StoredUnit(std::size_t f, std::uint32_t resource) {
        const FieldSpec& spec = fields()[f];
        std::uint32_t unit = 0;
        if (!spec.unit || qvmcinit::get_u32(board_, spec.board_level ? 0 : resource, spec.unit, &unit) != 0)
            return std::nullopt;
        return InUnit{spec.unit, unit};
    }

    // Units stored apart from the commit: when list field `units` shows other units than the
    // shown resource has stored, they are written and saved at once (modified is left as
    // it is, so other pending edits still reach the next commit); a failed write or save
    // puts the list back to the stored units. Either way the numeric edits whose values are
    // kept under those units are bound again to the limits and format of the shown
    // resource, which follow its units, and show its values read by `selector`. False when
    // the units could not be stored.
    bool ApplyUnits(std::size_t units, std::uint32_t selector) {
        const FieldSpec& spec = fields()[units];
        const std::uint32_t resource = shown_resource();
        bool stored_ok = true, rebase = false;
        std::uint32_t stored = 0;
        const double shown = field_value(units);
        if (state_[units].supported && shown >= 0 &&
            qvmcinit::query_u32(board_, resource, QUERY_CURRENT, spec.attribute, &stored) == 0 &&
            static_cast<double>(stored) != shown) {
            std::int32_t s = WriteValue(StoreType::U32, resource, spec.attribute, shown);
            // The unsaved units go too, so that limits and values follow the list.
            if (s == 0 && (s = SaveSettings()) != 0) qvmcinit::discard(board_);
            if (s == 0) {
                Remember(StoreType::U32, resource, spec.attribute, shown);
                rebase = true;
            } else {
                stored_ok = false;
                const bool was_showing = std::exchange(showing_, true);
                ShowField(units, stored);
                showing_ = was_showing;
            }
        }
        const bool was_showing = std::exchange(showing_, true);
        for (std::size_t f = 0; f < fields().size(); ++f) {
            const FieldSpec& d = fields()[f];
            if (d.kind != FieldKind::NumEdit || d.unit != spec.attribute) continue;
            bind_num_edit(hosted_[f], board_, d.attribute, resource);
            ShowStored(f, resource, selector);
            // What a commit compares a value with is the stored one in the units stored now.
            if (rebase && selector != QUERY_CURRENT)
                if (const auto now = Current(d.type, d.board_level ? 0 : resource, d.attribute))
                    Remember(d.type, d.board_level ? 0 : resource, d.attribute, *now, nullptr, state_[f].unit);
        }
        showing_ = was_showing;
        return stored_ok;
    }

    // Status 0, a store status, or one of the library's own.
    std::int32_t CommitSettings() {
        error_text_.clear();
        refused_text_.clear();
        if (unread_) {
            error_text_ = qvmcinit::unread_text(board_, unread_);
            return unread_;
        }
        committing_ = true;
        if (this->m_hWnd) ::SetFocus(this->m_hWnd);  // a hosted edit finishes its entry
        committing_ = false;
        // An entry the edit refused on finishing is the commit's refusal: nothing is written.
        if (!refused_text_.empty()) {
            error_text_ = std::exchange(refused_text_, {});
            return kStatusOutsideLimits;
        }
        if (modified_)
            if (std::int32_t s = ValidateFields()) return s;
        // What other programs saved since the face was read: a commit that cannot read it
        // stores nothing.
        if (const std::int32_t s = qvmcinit::refresh(board_); s != 0 && qvmcinit::unreadable(s)) {
            error_text_ = qvmcinit::unread_text(board_, s);
            return s;
        }
        // Nothing entered or changed: nothing is written, and the face shows what the store
        // holds, so that a commit that stored nothing shows what is stored.
        if (!modified_) {
            if (const std::int32_t s = ShowValues(QUERY_CURRENT)) {
                error_text_ = qvmcinit::unread_text(board_, s);
                return s;
            }
            edited_ = false;
            return 0;
        }
        MergeStored();
        overwritten_.clear();
        const std::int32_t status = WriteAndSave();
        // A refused commit has no effect: what it wrote before the refusal goes.
        if (status != 0) qvmcinit::discard(board_);
        self()->OnCommitEnded(status);
        if (status == 0) {
            ShowValues(QUERY_CURRENT);
            modified_ = edited_ = false;
            TellOverwritten();
        }
        return status;
    }

    // Before a commit writes: what the store holds now of each setting read onto the face (in
    // the unit it was read in), and each field that is no entry and shows the value read
    // shows that, so that the commit (and "All") keeps what another program saved since.
    void MergeStored() {
        for (auto& [k, read] : read_)
            read.now =
                Current(read.type, static_cast<std::uint32_t>(k >> 32), static_cast<std::uint32_t>(k), read.unit);
        const std::uint32_t resource = shown_resource();
        const bool was_showing = std::exchange(showing_, true);
        for (std::size_t f = 0; f < fields().size(); ++f) {
            const auto it = read_.find(SettingKey(fields()[f].board_level ? 0 : resource, self()->FieldAttribute(f)));
            if (it == read_.end()) continue;
            ReadSetting& read = it->second;
            if (!read.now || *read.now == read.value || read.entered || field_value(f) != read.value) continue;
            ShowField(f, *read.now);
            read.value = *read.now;
        }
        showing_ = was_showing;
    }

    // What the store holds now of `attribute` of `resource`, in `unit` where given (the
    // resource's unit switched for the read where it differs, and left as it was); nothing
    // when it cannot be read.
    std::optional<double> Current(StoreType type, std::uint32_t resource, std::uint32_t attribute,
                                  std::optional<InUnit> unit) {
        std::uint32_t held = 0;
        if (!unit || type != StoreType::F64 || qvmcinit::get_u32(board_, resource, unit->attribute, &held) != 0 ||
            held == unit->value)
            return Current(type, resource, attribute);
        std::optional<double> value;
        if (qvmcinit::read_in_unit(board_, resource, unit->attribute, unit->value,
                                   [&] { value = Current(type, resource, attribute); }) != 0)
            return std::nullopt;
        return value;
    }
    std::optional<double> Current(StoreType type, std::uint32_t resource, std::uint32_t attribute) {
        if (type == StoreType::F64) {
            double value = 0;
            if (qvmcinit::query_f64(board_, resource, QUERY_CURRENT, attribute, &value) == 0) return value;
            return std::nullopt;
        }
        std::uint32_t value = 0;
        if (qvmcinit::query_u32(board_, resource, QUERY_CURRENT, attribute, &value) == 0) return value;
        return std::nullopt;
    }

    // The values this commit wrote over another program's, in one message.
    void TellOverwritten() {
        std::vector<Replaced> replaced;
        for (const Overwritten& o : std::exchange(overwritten_, {}))
            replaced.push_back({SettingName(o.resource, o.attribute), number_text(o.theirs), number_text(o.ours)});
        this->TellReplaced(replaced);
    }

    // A setting in a user's words: its field's property (or the name it was remembered by, or
    // the attribute's number) and the resource as the selector's label names it.
    std::string SettingName(std::uint32_t resource, std::uint32_t attribute) {
        std::string name = "attribute " + std::to_string(attribute);
        if (const auto it = read_.find(SettingKey(resource, attribute)); it != read_.end() && it->second.name)
            name = it->second.name;
        for (std::size_t f = 0; f < fields().size(); ++f)
            if (self()->FieldAttribute(f) == attribute) {
                name = fields()[f].property;
                break;
            }
        if (resource == 0) return name + " of board " + std::to_string(board_);
        std::string label = this->m_hWnd ? QvWindowText(::GetDlgItem(this->m_hWnd, T::kSelectorLabelId)) : std::string();
        if (label.empty()) label = T::kResourceProperty;
        return name + " of " + label + " " + std::to_string(resource);
    }

    // The writes of the selected resource, or of every resource for "All", then the mark
    // and the save; the first failure ends it.
    std::int32_t WriteAndSave() {
        const std::uint32_t position = selector_position();
        const bool all = position == 0;
        const std::uint32_t first = all ? 1 : position;
        const std::uint32_t last = all ? ResourceCount() : position;
        for (std::uint32_t r = first; r <= last; ++r)
            if (std::int32_t s = self()->CommitResource(r, all)) return s;
        if (T::kMarkOnce)
            if (std::int32_t s = WriteSaveMark()) return s;
        return SaveSettings();
    }

    // Every supported field of `resource`, in table order.
    std::int32_t WriteFields(std::uint32_t resource) {
        for (std::size_t f = 0; f < fields().size(); ++f)
            if (std::int32_t s = WriteField(f, resource)) return s;
        return 0;
    }

    // Field `f` of `resource` (board-level fields: resource 0), when it is supported and
    // has a value to write, in the unit the field shows; a list without a selection keeps
    // the stored value.
    std::int32_t WriteField(std::size_t f, std::uint32_t resource) {
        const FieldSpec& spec = fields()[f];
        if (!state_[f].supported) return 0;
        if (spec.kind == FieldKind::List && ListPosition(f) < 0) return 0;
        if (spec.kind == FieldKind::NumEdit && !dispatch_bool(hosted_[f], DISPID_ENABLED, false)) return 0;
        const double value = field_value(f);
        const std::uint32_t r = spec.board_level ? 0 : resource;
        return Write(spec.type, r, self()->FieldAttribute(f), value, state_[f].unit);
    }

    // A commit's write of `attribute` of `resource` (`value` in `unit`, where given): none
    // when the user did not enter it and the control left it as the store gave it (what the
    // store holds stays); one over a value another program saved since it was read is
    // noted, to be told once the commit is saved.
    std::int32_t Write(StoreType type, std::uint32_t resource, std::uint32_t attribute, double value,
                       std::optional<InUnit> unit = std::nullopt) {
        std::optional<double> theirs;
        if (const auto it = read_.find(SettingKey(resource, attribute)); it != read_.end()) {
            const ReadSetting& read = it->second;
            if (!read.entered && value == read.value) return 0;
            // Told as the store holds it: in the unit it keeps for the resource now.
            if (read.now && replaces_another_save(read.value, *read.now, value))
                theirs = Current(type, resource, attribute).value_or(*read.now);
        }
        if (const std::int32_t s = WriteValue(type, resource, attribute, value, unit)) return s;
        if (theirs) {
            const double ours = Current(type, resource, attribute).value_or(value);
            const auto same = [&](const Overwritten& o) { return o.resource == resource && o.attribute == attribute; };
            const auto noted = std::find_if(overwritten_.begin(), overwritten_.end(), same);
            if (noted == overwritten_.end())
                overwritten_.push_back({resource, attribute, *theirs, ours});
            else
                noted->ours = ours;
        }
        return 0;
    }
    // `value` written as it is, or in `unit` where the resource keeps another now (the
    // unit switched for the write and left as it was).
    std::int32_t WriteValue(StoreType type, std::uint32_t resource, std::uint32_t attribute, double value,
                            std::optional<InUnit> unit = std::nullopt) {
        const auto set = [&] {
            return type == StoreType::F64
                       ? qvmcinit::set_f64(board_, resource, attribute, value)
                       : qvmcinit::set_u32(board_, resource, attribute, static_cast<std::uint32_t>(value));
        };
        const std::int32_t s = unit && type == StoreType::F64
                                   ? qvmcinit::write_in_unit(board_, resource, unit->attribute, unit->value, set)
                                   : set();
        if (s != 0)
            error_text_ = "The settings store refused attribute " + std::to_string(attribute) + " of resource " +
                          std::to_string(resource) + " of board " + std::to_string(board_) + ": " +
                          qvmcinit::failure_text(s) + ".";
        return s;
    }
    std::int32_t WriteSaveMark() { return Write(StoreType::U32, 0, SETTING_SAVE_STATE, 4); }
    std::int32_t SaveSettings() {
        const std::int32_t s = qvmcinit::save(board_);
        if (s != 0)
            error_text_ = "The settings store could not save board " + std::to_string(board_) + ": " +
                          qvmcinit::failure_text(s) + ".";
        return s;
    }

    // For a resource a commit is disabling: an enabled axis that names it as feedback by
    // `code` has `enabled_attribute` written back to 1. 0 or the failing status.
    std::int32_t KeepFeedbackEnabled(std::uint32_t resource, std::uint32_t code, std::uint32_t enabled_attribute,
                                     bool* kept) {
        return keep_feedback_enabled(board_, Count(SETTING_NUM_AXES), resource, code, enabled_attribute, kept);
    }

    // ------------------------------------------------------------ fields

    // What field `f` shows: a radio group's flag, a list's code (-1 when nothing is
    // selected), a numeric edit's value.
    double field_value(std::size_t f) {
        const FieldSpec& spec = fields()[f];
        switch (spec.kind) {
            case FieldKind::Radio:
            case FieldKind::Check: return static_cast<double>(state_[f].flag);
            case FieldKind::List: {
                const int p = ListPosition(f);
                return p < 0 ? -1.0 : static_cast<double>(DlgItemMessage(spec.control, CB_GETITEMDATA, p, 0));
            }
            case FieldKind::NumEdit: return dispatch_double(hosted_[f], kNumEditValue, 0.0);
        }
        return 0;
    }

    void ShowField(std::size_t f, double value) {
        const FieldSpec& spec = fields()[f];
        switch (spec.kind) {
            case FieldKind::Radio: {
                // The flag becomes the value of the button shown, so that the commit writes
                // what the face shows.
                state_[f].flag = static_cast<std::int64_t>(value);
                state_[f].flag = RadioValue(f, CheckedRadio(f));
                CheckRadio(f);
                break;
            }
            case FieldKind::Check:
                state_[f].flag = value == 1 ? 1 : 0;
                this->DlgItemMessage(spec.control, BM_SETCHECK, state_[f].flag ? BST_CHECKED : BST_UNCHECKED, 0);
                break;
            case FieldKind::List: {
                // The item of the code; a code without an item selects nothing, and the
                // commit then keeps the stored value.
                this->DlgItemMessage(spec.control, CB_SETCURSEL, static_cast<WPARAM>(ListIndexOf(f, value)), 0);
                break;
            }
            case FieldKind::NumEdit:
                dispatch_put(hosted_[f], kNumEditValue, CComVariant(value));
                self()->SyncSlide(f);
                break;
        }
        self()->OnFieldShown(f);
    }

    HRESULT PutField(std::size_t f, double value) {
        if (unread_) return Unread();
        const FieldSpec& spec = fields()[f];
        double minimum = state_[f].minimum, maximum = state_[f].maximum;
        if (spec.kind == FieldKind::NumEdit) {
            minimum = dispatch_double(hosted_[f], kNumEditMinimum, 0.0);
            maximum = dispatch_double(hosted_[f], kNumEditMaximum, 0.0);
        }
        if (!state_[f].supported || !this->m_hWnd) {
            report_error(this->row().coclass, std::string(spec.property) + " does not apply to board " +
                                                  std::to_string(board_) + ".");
            return E_FAIL;
        }
        // A numeric edit the control has disabled takes no value until it is enabled again.
        if (spec.kind == FieldKind::NumEdit && !dispatch_bool(hosted_[f], DISPID_ENABLED, false)) {
            report_error(this->row().coclass, std::string(spec.property) + " is disabled.");
            return E_FAIL;
        }
        // A value the face cannot show (a code without an item, a flag without a button) is
        // refused like one outside the limits.
        const bool shown = spec.kind == FieldKind::List    ? ListIndexOf(f, value) >= 0
                           : spec.kind == FieldKind::Radio ? HasRadio(f, value)
                                                           : true;
        if (value < minimum || value > maximum || !shown) {
            report_error(this->row().coclass, OutsideText(spec, value, minimum, maximum));
            return E_FAIL;
        }
        // A put is the container's, not an entry of the user's: it is written where it
        // differs from the value read.
        const bool was_showing = std::exchange(showing_, true);
        ShowField(f, value);
        showing_ = was_showing;
        modified_ = edited_ = true;
        return self()->OnFieldPut(f);
    }

    // Enables or disables the windows of field `f` (a numeric edit by its Enabled
    // property); an unsupported field stays disabled.
    void EnableField(std::size_t f, bool enable) {
        const FieldSpec& spec = fields()[f];
        enable = enable && state_[f].supported;
        if (spec.kind == FieldKind::NumEdit) {
            dispatch_put(hosted_[f], DISPID_ENABLED, CComVariant(enable));
            return;
        }
        if (spec.kind == FieldKind::Radio) {
            for (const RadioButton& b : spec.radios)
                if (HWND w = this->GetDlgItem(b.id)) ::EnableWindow(w, enable);
            return;
        }
        if (HWND w = this->GetDlgItem(spec.control)) ::EnableWindow(w, enable);
    }

    // Every value the commit would write, against the limits read at load.
    std::int32_t ValidateFields() {
        for (std::size_t f = 0; f < fields().size(); ++f) {
            const FieldSpec& spec = fields()[f];
            if (!state_[f].supported) continue;
            double minimum = state_[f].minimum, maximum = state_[f].maximum;
            if (spec.kind == FieldKind::List && ListPosition(f) < 0) continue;
            if (spec.kind == FieldKind::NumEdit) {
                if (!dispatch_bool(hosted_[f], DISPID_ENABLED, false)) continue;
                minimum = dispatch_double(hosted_[f], kNumEditMinimum, 0.0);
                maximum = dispatch_double(hosted_[f], kNumEditMaximum, 0.0);
            }
            const double value = field_value(f);
            if (value < minimum || value > maximum) {
                error_text_ = OutsideText(spec, value, minimum, maximum);
                return kStatusOutsideLimits;
            }
        }
        return 0;
    }

    // Binds hosted numeric edit `edit` to `attribute` of the loaded board; whether the
    // attribute applies.
    bool BindNumEdit(IDispatch* edit, std::uint32_t attribute) { return bind_num_edit(edit, board_, attribute); }

    // The hosted numeric edits' change and typing events (DISPIDs 1 and 3) and the paired
    // slides' move events (DISPID 1) of their default sources, each passed on with its field.
    // A control that needs other hosted controls' events declares its own sink map.
    static const plat::com::EventSinkEntry* _GetSinkMap() {
        static const auto map = SinkEntries(std::make_index_sequence<std::size(T::kFields)>{});
        return map.data();
    }
    template <std::size_t F>
    static HRESULT EditChangedSink(void* owner, DISPPARAMS* params) {
        static_cast<T*>(owner)->OnHostedEditRefused(F, params);
        static_cast<T*>(owner)->OnHostedEditChanged(F);
        return S_OK;
    }
    // The user typed into the edit: an entry, even one that ends with the value shown (the
    // edit raises no change event for that).
    template <std::size_t F>
    static HRESULT EditTypedSink(void* owner, DISPPARAMS*) {
        static_cast<T*>(owner)->OnNumEditChanged(F);
        return S_OK;
    }
    // The edit's change event with its out-of-range flag set while the edit keeps a value
    // other than the entry: it refused a typed entry outside its limits. The control says
    // so with the text a commit's refusal has: at once, or as the refusal of the commit that
    // made the edit finish its entry.
    void OnHostedEditRefused(std::size_t f, DISPPARAMS* params) {
        if (showing_ || !params || params->cArgs != 3 || !params->rgvarg) return;
        CComVariant outside, entry;
        if (FAILED(::VariantChangeType(&outside, &params->rgvarg[0], 0, VT_BOOL)) || outside.boolVal == VARIANT_FALSE)
            return;
        const VARIANT& given = params->rgvarg[2];
        if (FAILED(::VariantChangeType(&entry, given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal ? given.pvarVal : &given,
                                       0, VT_R8)))
            return;
        if (dispatch_double(hosted_[f], kNumEditValue, entry.dblVal) == entry.dblVal) return;  // taken as it is
        const std::string text = OutsideText(fields()[f], entry.dblVal, dispatch_double(hosted_[f], kNumEditMinimum, 0.0),
                                             dispatch_double(hosted_[f], kNumEditMaximum, 0.0));
        int answer = 0;
        if (committing_)
            refused_text_ = text;
        else if (this->m_hWnd)
            ModalBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION, answer);
    }
    // The slide's move event (pointer index, value by reference): a value for an edit that
    // shows whole numbers is made whole, and the slide's pointer takes it.
    template <std::size_t F>
    static HRESULT SlideMovedSink(void* owner, DISPPARAMS* params) {
        T* self = static_cast<T*>(owner);
        VARIANT* given = params && params->cArgs == 2 && params->rgvarg ? &params->rgvarg[0] : nullptr;
        if (given && given->vt == (VT_BYREF | VT_VARIANT) && given->pvarVal) given = given->pvarVal;
        CComVariant value;
        if (!given || FAILED(::VariantChangeType(&value, given, 0, VT_R8)))
            value = dispatch_double(self->slides_[F], kSlideValue, 0.0);
        if (self->ShowsWholeNumbers(F)) {
            value.dblVal = std::round(value.dblVal);
            if (given && given != &params->rgvarg[0]) ::VariantCopy(given, &value);
        }
        self->OnSlideMoved(F, value.dblVal);
        return S_OK;
    }
    template <std::size_t... F>
    static auto SinkEntries(std::index_sequence<F...>) {
        std::array<plat::com::EventSinkEntry, 3 * sizeof...(F) + 1> entries{};
        std::size_t n = 0;
        const auto add = [&](std::size_t f, plat::com::EventSinkEntry edit, plat::com::EventSinkEntry typed,
                             plat::com::EventSinkEntry slide) {
            const FieldSpec& spec = T::kFields[f];
            if (spec.kind != FieldKind::NumEdit) return;
            entries[n++] = edit;
            entries[n++] = typed;
            // A slide shared by several fields gets one entry, that of its first field.
            bool first = spec.slide != 0;
            for (std::size_t g = 0; g < f; ++g)
                if (T::kFields[g].kind == FieldKind::NumEdit && T::kFields[g].slide == spec.slide) first = false;
            if (first) entries[n++] = slide;
        };
        (add(F, {T::kFields[F].control, &IID_NULL, kNumEditChangeEvent, &EditChangedSink<F>},
             {T::kFields[F].control, &IID_NULL, kNumEditTypedEvent, &EditTypedSink<F>},
             {T::kFields[F].slide, &IID_NULL, kSlideMovedEvent, &SlideMovedSink<F>}),
         ...);
        entries[n] = {0, nullptr, 0, nullptr};
        return entries;
    }
    // The user changed numeric edit field `f` (not the frame showing a value): an entry.
    void OnNumEditChanged(std::size_t f) {
        if (showing_) return;
        FieldEntered(f);
    }
    // Whether the edit of field `f` shows whole numbers (its format has no decimals).
    bool ShowsWholeNumbers(std::size_t f) {
        CComVariant format;
        if (FAILED(dispatch_get(hosted_[f], kNumEditFormat, &format)) || FAILED(format.ChangeType(VT_BSTR)) ||
            !format.bstrVal)
            return false;
        return std::u16string_view(format.bstrVal).find(u'#') == std::u16string_view::npos;
    }

    // ------------------------------------------------------------ events of the interface

    HRESULT Fire_ContextHelpUpdate(const char* topic) {
        return this->FireEventArgs(DIID_IInitControlsEvents, 2, topic);
    }
    HRESULT Fire_AxisTypeChanged(LONG axis_type) { return this->FireEventArgs(DIID_IInitControlsEvents, 1, axis_type); }

    // ------------------------------------------------------------ context help and keys

    std::string HelpTopicForControl(int id) const {
        for (const HelpHook& hook : T::kHelpHooks)
            if (hook.id == id && hook.topic) return hook.topic;
        return {};
    }

    // The first hover fires its topic at once; hovers within the next 250 ms only move the
    // deadline, and the last of them fires once the mouse has rested that long.
    LRESULT OnHelpRequest(UINT, WPARAM, LPARAM lparam, BOOL&) {
        const int id = static_cast<int>(lparam);
        if (help_ready_) {
            const std::string topic = HelpTopicForControl(id);
            if (!topic.empty()) Fire_ContextHelpUpdate(topic.c_str());
            help_ready_ = false;
            ::SetTimer(this->m_hWnd, kHelpTimerId, kHelpQuietMs, nullptr);
            pending_topic_.clear();
        } else {
            ::SetTimer(this->m_hWnd, kHelpTimerId, kHelpQuietMs, nullptr);
            help_ready_ = false;
            pending_topic_ = HelpTopicForControl(id).substr(0, kHelpTopicBytes - 1);
        }
        return 0;
    }

    LRESULT OnHelpTimer(UINT, WPARAM, LPARAM, BOOL&) {
        ::KillTimer(this->m_hWnd, kHelpTimerId);
        MSG queued;
        while (::PeekMessageA(&queued, this->m_hWnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        }
        help_ready_ = true;
        if (!pending_topic_.empty()) Fire_ContextHelpUpdate(std::exchange(pending_topic_, {}).c_str());
        return 0;
    }

    LRESULT OnPretranslateMsg(LPMSG msg) {
        if (!msg || !this->m_hWnd) return 0;
        if (HACCEL table = module_accelerators())
            if (::TranslateAcceleratorA(this->m_hWnd, table, msg) == 1) return 1;
        return ::IsDialogMessageA(this->m_hWnd, msg);
    }

    void FocusField(std::size_t f) {
        const FieldSpec& spec = fields()[f];
        int id = spec.control;
        if (spec.kind == FieldKind::Radio) id = CheckedRadio(f);
        if (HWND target = this->GetDlgItem(id)) ::SetFocus(target);
    }

    // ------------------------------------------------------------ dialog handlers

    LRESULT OnButtonClicked(WORD, WORD id, HWND, BOOL& handled) {
        for (std::size_t f = 0; f < fields().size(); ++f) {
            if (fields()[f].kind == FieldKind::Check && fields()[f].control == id) {
                state_[f].flag = this->DlgItemMessage(id, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
                FieldEntered(f);
                self()->OnFieldEdited(f);
                return 0;
            }
            if (fields()[f].kind != FieldKind::Radio) continue;
            for (const RadioButton& b : fields()[f].radios)
                if (b.id == id) {
                    state_[f].flag = b.value;
                    CheckRadio(f);
                    FieldEntered(f);
                    self()->OnFieldEdited(f);
                    return 0;
                }
        }
        handled = FALSE;
        return 0;
    }

    LRESULT OnListChanged(WORD, WORD id, HWND, BOOL& handled) {
        if (id == T::kSelectorId) {
            OnSelectorChanged();
            return 0;
        }
        for (std::size_t f = 0; f < fields().size(); ++f)
            if (fields()[f].kind == FieldKind::List && fields()[f].control == id) {
                FieldEntered(f);
                self()->OnFieldEdited(f);
                return 0;
            }
        handled = FALSE;
        return 0;
    }

    // The user chose another resource: an edited face asks first whether to commit it.
    void OnSelectorChanged() {
        const std::uint32_t chosen = selector_position();
        if (chosen == shown_position_) return;
        bool dropped = false;
        if (edited_) {
            const std::string label = QvWindowText(::GetDlgItem(this->m_hWnd, T::kSelectorLabelId));
            const std::string shown = shown_position_ == 0 ? "every " + label : label + " " + std::to_string(shown_position_);
            int answer = 0;
            if (!ModalBox(("The settings of " + shown + " have changed. Commit them first?").c_str(),
                          MB_YESNOCANCEL | MB_ICONQUESTION, answer))
                return;
            if (answer == IDCANCEL) {
                SelectPosition(shown_position_);
                return;
            }
            if (answer == IDYES) {
                SelectPosition(shown_position_);
                if (CommitSettings() != 0) {
                    ModalBox((error_text_.empty() ? std::string("The commit failed.") : error_text_).c_str(),
                             MB_OK | MB_ICONEXCLAMATION, answer);
                    return;
                }
                SelectPosition(chosen);
            }
            dropped = answer == IDNO;
        }
        // Dropped edits leave nothing for a later commit to write (what the control itself
        // changes as it shows the chosen resource stays marked).
        const bool was_modified = modified_;
        if (dropped) modified_ = false;
        if (const std::int32_t s = ShowValues(QUERY_CURRENT)) {
            // The face keeps the resource it shows, and its marks.
            modified_ = was_modified;
            SelectPosition(shown_position_);
            int answer = 0;
            ModalBox(qvmcinit::unread_text(board_, s).c_str(), MB_OK | MB_ICONEXCLAMATION, answer);
            return;
        }
        if (T::kSelectorSetsModified) modified_ = true;
    }

    // ------------------------------------------------------------ the selector

    HRESULT PutBoard(LONG board) {
        if (board > kLastBoard) {
            report_error(this->row().coclass, "Board " + std::to_string(board) + " is above " +
                                                  std::to_string(kLastBoard) + ".");
            return E_FAIL;
        }
        board_ = board;
        if (LoadBoardSettings() != 0) return Unread();
        return S_OK;
    }

    HRESULT PutResource(LONG position) {
        if (position < 0 || static_cast<std::uint32_t>(position) > ResourceCount()) {
            report_error(this->row().coclass, std::string(T::kResourceProperty) + " " + std::to_string(position) +
                                                  " is outside 0 to " + std::to_string(ResourceCount()) + ".");
            return E_FAIL;
        }
        if (unread_) return Unread();
        SelectPosition(static_cast<std::uint32_t>(position));
        if (const std::int32_t s = ShowValues(QUERY_CURRENT)) {
            SelectPosition(shown_position_);
            return Unread(s);
        }
        return S_OK;
    }

    void PutResourceMode(LONG mode) {
        if (mode != kSelectorShownDisabled && mode != kSelectorShown && mode != kSelectorHidden) return;
        resource_mode_ = mode;
        for (int id : {T::kSelectorId, T::kSelectorLabelId})
            if (HWND w = this->GetDlgItem(id)) ::ShowWindow(w, mode == kSelectorHidden ? SW_HIDE : SW_SHOW);
        if (HWND selector = this->GetDlgItem(T::kSelectorId)) ::EnableWindow(selector, mode == kSelectorShown);
    }

    // The count of the selector's resources, at most the eight the string table names.
    std::uint32_t ResourceCount() const { return std::min(counts_[0] / T::kCountPerResource, kSelectorTextCount); }
    std::uint32_t Count(std::uint32_t attribute) const {
        for (std::size_t i = 0; i < std::size(T::kCounts); ++i)
            if (T::kCounts[i] == attribute) return counts_[i];
        return 0;
    }
    std::uint32_t selector_position() const {
        if (!this->m_hWnd) return 0;
        const LRESULT p = ::SendDlgItemMessageA(this->m_hWnd, T::kSelectorId, CB_GETCURSEL, 0, 0);
        return p < 0 ? 0u : static_cast<std::uint32_t>(p);
    }
    // The resource the fields show: the selected one, resource 1 for "All".
    std::uint32_t shown_resource() const { return std::max(selector_position(), 1u); }

    // ------------------------------------------------------------ state

    std::int32_t board_ = 1;
    std::uint32_t board_type_ = 0;
    LONG resource_mode_ = kSelectorShown;
    bool modified_ = false;

protected:
    enum : DISPID {
        kNumEditValue = 0,
        kNumEditMinimum = 6,
        kNumEditMaximum = 7,
        kNumEditValueCopy = 1,
        kNumEditFormat = 17,
        kNumEditChangeEvent = 1,
        kNumEditTypedEvent = 3,
        kSlideValue = 257,
        kSlideMinimum = 258,
        kSlideMaximum = 259,
        kSlideMovedEvent = 1,
    };

    struct FieldState {
        bool supported = false;
        double minimum = 0;
        double maximum = 0;
        std::int64_t flag = 0;           // a radio group's value
        std::optional<InUnit> unit;        // the unit the value shown is in (FieldSpec::unit)
    };

    static constexpr std::span<const FieldSpec> fields() { return T::kFields; }
    T* self() { return static_cast<T*>(this); }

    static HRESULT answer(LONG* out, LONG value) {
        *out = value;
        return S_OK;
    }

    int field_index(std::string_view name) const {
        for (std::size_t f = 0; f < fields().size(); ++f)
            if (name == fields()[f].property) return static_cast<int>(f);
        return -1;
    }

    // Reads of the store. Within a pass of reads (a load, the values shown), the first one
    // that finds the settings unreadable ends the pass: the later ones answer its status
    // without asking the store again (each ask would wait out another program's lock).
    std::int32_t ReadU32(std::uint32_t resource, std::uint32_t attribute, std::uint32_t* value) {
        std::int32_t s = pass_ && *pass_ ? *pass_ : qvmcinit::get_u32(board_, resource, attribute, value);
        if (s != 0) *value = 0;
        return Passed(s);
    }
    std::int32_t ReadValue(std::size_t f, std::uint32_t resource, std::uint32_t selector, double* value) {
        if (pass_ && *pass_) return *pass_;
        const std::uint32_t attribute = self()->FieldAttribute(f);
        if (fields()[f].type == StoreType::F64)
            return Passed(qvmcinit::query_f64(board_, resource, selector, attribute, value));
        std::uint32_t u = 0;
        const std::int32_t s = qvmcinit::query_u32(board_, resource, selector, attribute, &u);
        *value = u;
        return Passed(s);
    }
    std::int32_t Passed(std::int32_t s) {
        if (pass_ && *pass_ == 0 && qvmcinit::unreadable(s)) pass_ = s;
        return s;
    }

    // Support, limits, list texts and enabled windows of field `f`, for the loaded board.
    void LoadField(std::size_t f) {
        const FieldSpec& spec = fields()[f];
        FieldState& st = state_[f];
        const std::uint32_t r = spec.board_level ? 0 : 1;
        const std::uint32_t attribute = self()->FieldAttribute(f);
        st.supported = qvmcinit::has_attribute(board_, r, attribute) == 1;
        double maximum = 0, minimum = 0;
        if (ReadValue(f, r, QUERY_MAXIMUM, &maximum) != 0) maximum = 0;
        if (ReadValue(f, r, QUERY_MINIMUM, &minimum) != 0) minimum = 0;
        st.maximum = maximum;
        st.minimum = minimum;
        switch (spec.kind) {
            case FieldKind::Radio:
                for (const RadioButton& b : spec.radios)
                    if (HWND w = this->GetDlgItem(b.id)) ::EnableWindow(w, st.supported);
                break;
            case FieldKind::Check:
                if (HWND w = this->GetDlgItem(spec.control)) ::EnableWindow(w, st.supported);
                break;
            case FieldKind::List: {
                st.minimum = std::trunc(minimum);
                st.maximum = std::trunc(maximum);
                FillList(f);
                if (HWND w = this->GetDlgItem(spec.control)) ::EnableWindow(w, st.supported);
                break;
            }
            case FieldKind::NumEdit: {
                const bool on = BindNumEdit(hosted_[f], attribute);
                if (spec.no_decimals) show_without_decimals(hosted_[f]);
                if (slides_[f]) {
                    dispatch_put(slides_[f], DISPID_ENABLED, CComVariant(on));
                    ScaleSlide(f);
                }
                break;
            }
        }
    }

    // The slide paired with field `f` gets a scale that holds every value the edits of the
    // fields sharing it allow (those the board supports), so no allowed value is drawn pinned
    // at an end of the scale. Fields are loaded in order, so the last of them to load sets
    // the scale from fresh limits.
    void ScaleSlide(std::size_t f) {
        double low = 0, high = 0;
        bool any = false;
        for (std::size_t g = 0; g < fields().size(); ++g) {
            if (fields()[g].slide != fields()[f].slide || !state_[g].supported || !hosted_[g]) continue;
            const double a = dispatch_double(hosted_[g], kNumEditMinimum, 0);
            const double b = dispatch_double(hosted_[g], kNumEditMaximum, 0);
            low = any ? std::min(low, a) : a;
            high = any ? std::max(high, b) : b;
            any = true;
        }
        if (!any || low > high) return;
        // The slide refuses a minimum above its maximum: move the end that keeps it valid first.
        const double maximum = dispatch_double(slides_[f], kSlideMaximum, high);
        if (low > maximum) dispatch_put(slides_[f], kSlideMaximum, CComVariant(high));
        dispatch_put(slides_[f], kSlideMinimum, CComVariant(low));
        dispatch_put(slides_[f], kSlideMaximum, CComVariant(high));
    }

    // List field `f` holds an item for each code from its minimum to its maximum that has a
    // text, each item holding its code; the code it showed stays selected.
    void FillList(std::size_t f) {
        const FieldSpec& spec = fields()[f];
        const double kept = field_value(f);
        this->DlgItemMessage(spec.control, CB_RESETCONTENT, 0, 0);
        for (double code = state_[f].minimum; code <= state_[f].maximum && code - state_[f].minimum < 256; ++code) {
            std::string text;
            if (!self()->ListItemText(f, code, text)) continue;
            const LRESULT item =
                this->DlgItemMessage(spec.control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            if (item >= 0)
                this->DlgItemMessage(spec.control, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(code));
        }
        if (kept >= 0) this->DlgItemMessage(spec.control, CB_SETCURSEL, static_cast<WPARAM>(ListIndexOf(f, kept)), 0);
    }

    void FillSelector() {
        if (!this->m_hWnd) return;
        this->DlgItemMessage(T::kSelectorId, CB_RESETCONTENT, 0, 0);
        for (std::uint32_t i = 0; i <= ResourceCount(); ++i) {
            std::string text;
            if (load_module_string(kSelectorTextAll + i, text))
                this->DlgItemMessage(T::kSelectorId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        SelectPosition(0);
    }
    void SelectPosition(std::uint32_t position) {
        this->DlgItemMessage(T::kSelectorId, CB_SETCURSEL, position, 0);
    }

    // The item of list field `f` that holds `code`, or -1.
    LRESULT ListIndexOf(std::size_t f, double code) const {
        const int list = fields()[f].control;
        const LRESULT n = DlgItemMessage(list, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i)
            if (static_cast<double>(DlgItemMessage(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) == std::trunc(code))
                return i;
        return -1;
    }

    int ListPosition(std::size_t f) {
        if (!this->m_hWnd) return -1;
        return static_cast<int>(this->DlgItemMessage(fields()[f].control, CB_GETCURSEL, 0, 0));
    }

    void CheckRadio(std::size_t f) {
        const int checked = CheckedRadio(f);
        for (const RadioButton& b : fields()[f].radios)
            this->DlgItemMessage(b.id, BM_SETCHECK, b.id == checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    bool HasRadio(std::size_t f, double value) const {
        for (const RadioButton& b : fields()[f].radios)
            if (static_cast<double>(b.value) == value) return true;
        return false;
    }
    std::int64_t RadioValue(std::size_t f, int id) const {
        for (const RadioButton& b : fields()[f].radios)
            if (b.id == id) return b.value;
        return 0;
    }
    // The button of the field's value; the last when no button has it.
    int CheckedRadio(std::size_t f) const {
        const auto radios = fields()[f].radios;
        for (const RadioButton& b : radios)
            if (static_cast<std::int64_t>(b.value) == state_[f].flag) return b.id;
        return radios.empty() ? 0 : radios.back().id;
    }

    void AddHook(HWND window, int id) {
        auto hook = std::make_unique<CqvContextHelpWnd>();
        if (!hook->SubclassWindow(window)) return;
        hook->SetNotifyWindow(this->m_hWnd);
        if (id) hook->SetControlId(id);
        hooks_.push_back(std::move(hook));
    }

    static std::string OutsideText(const FieldSpec& spec, double value, double minimum, double maximum) {
        return std::string(spec.property) + " " + number_text(value) + " is outside " + number_text(minimum) +
               " to " + number_text(maximum) + ".";
    }
    std::string StoreFailureText(std::int32_t status) const {
        return "The commit failed with status " + std::to_string(status) + ".";
    }

    LRESULT DlgItemMessage(int id, UINT msg, WPARAM wparam, LPARAM lparam) const {
        return this->m_hWnd ? ::SendDlgItemMessageA(this->m_hWnd, id, msg, wparam, lparam) : 0;
    }

    std::vector<std::uint32_t> counts_ = std::vector<std::uint32_t>(std::size(T::kCounts), 0);
    std::vector<FieldState> state_ = std::vector<FieldState>(std::size(T::kFields));
    std::vector<IDispatch*> hosted_ = std::vector<IDispatch*>(std::size(T::kFields), nullptr);
    std::vector<IDispatch*> slides_ = std::vector<IDispatch*>(std::size(T::kFields), nullptr);
    std::vector<std::unique_ptr<CqvContextHelpWnd>> hooks_;
    bool edited_ = false;  // a field of the shown resource changed since it was shown
    bool entries_ = false;  // the user entered a value since the face was read or stored
    bool showing_ = false;  // ShowValues is putting values into the fields
    bool help_ready_ = true;
    std::string pending_topic_;
    std::uint32_t shown_position_ = 0;
    std::string error_text_;
    bool committing_ = false;    // a commit makes the hosted edits finish their entries
    std::string refused_text_;   // what an edit refused meanwhile
    std::int32_t unread_ = 0;    // the status that kept the last load from reading the board
    std::optional<std::int32_t> pass_;  // a pass of reads under way, and what ended it

    // A setting as the store gave it when it was read onto the face, and what the store held
    // when the last commit began, both in the unit it was read in.
    struct ReadSetting {
        StoreType type;
        double value;
        std::optional<double> now;
        const char* name;  // for a setting of no field
        std::optional<InUnit> unit;
        bool entered;      // the user entered a value for it since
    };
    static constexpr std::uint64_t SettingKey(std::uint32_t resource, std::uint32_t attribute) {
        return static_cast<std::uint64_t>(resource) << 32 | attribute;
    }
    std::map<std::uint64_t, ReadSetting> read_;
    // A commit's write over a value another program saved after the face was read.
    struct Overwritten {
        std::uint32_t resource, attribute;
        double theirs, ours;
    };
    std::vector<Overwritten> overwritten_;
};

// The members of a control's interface, each passed to the frame by its name.
#define QVMIC_FRAME_PROPERTY(name, type)                                                              \
    HRESULT STDMETHODCALLTYPE get_##name(type* pVal) override { return this->frame_get(#name, pVal); } \
    HRESULT STDMETHODCALLTYPE put_##name(type newVal) override { return this->frame_put(#name, newVal); }
#define QVMIC_FRAME_READONLY(name, type) \
    HRESULT STDMETHODCALLTYPE get_##name(type* pVal) override { return this->frame_get(#name, pVal); }
#define QVMIC_FRAME_METHOD(name, params) \
    HRESULT STDMETHODCALLTYPE name params override { return this->frame_call(#name); }
#define QVMIC_FRAME_MEMBERS(iface) iface##_MEMBERS(QVMIC_FRAME_PROPERTY, QVMIC_FRAME_READONLY, QVMIC_FRAME_METHOD)

}  // namespace qvmic
