// What every page of both plug-ins shares, built once (the interactive pages and the Servo
// Tune pages derive from it): the error box of a motion library status, the unit tables,
// context help on every control, the keyboard table that the explorer's pre-translation
// hands a page, the updating flag, the dropping of queued timer ticks and the rule that
// binds a numeric edit to a setting.
//
// A page derives from CInteractivePage and hands it its help table, its help timer and its
// numeric edits; it overrides OnPageCommand for the keyboard commands it acts on and
// OnPageTimer for its own timers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/qvwnd.h"
#include "kqcontrols.h"
#include "motion_page.h"

// Records of the interactive plug-in's item notifications (items/interactive_notify.h there),
// which its page displays pass through CInteractivePageSite.
struct InteractiveMoveParams;
struct InteractiveResourceQuery;

// ------------------------------------------------------------------ errors

// The library's description of `status` (type 0); "Error " and the code when the library
// has no text for it (a settings-store status), so the box is never empty.
std::string MotionErrorText(std::int32_t status);
// The box "Motion Interactive Error" owned by `owner`, with MotionErrorText and the error
// icon.
void ReportMotionError(HWND owner, std::int32_t status);

// ------------------------------------------------------------------ units

// The string ids of a unit's position, velocity and acceleration texts. Unit 1 is counts
// (steps on a stepper axis); 2 to 6 are the store's user units; any other value (0) is
// revolutions.
struct UnitTextIds {
    UINT position, velocity, acceleration;
};
UnitTextIds UnitTexts(std::uint32_t unit, bool stepper);
// The name of unit `unit` in a velocity-unit list: 0 "revolutions", 1 "steps" or "counts",
// 2 to 6 the user units; 0 for a unit without a name.
UINT UnitNameId(std::uint32_t unit, bool stepper);
// String `id` of the current resource module; empty when it does not load.
std::string LoadPageString(UINT id);

// ------------------------------------------------------------------ context help

// One row of a page's help table: the topic's name and the controls (at most four, the
// rest 0) that show it.
struct ContextHelpRow {
    const char* name;
    int ids[4];
};
// "::/contexthelp/IDC_" + name + ".html" of the row that lists `id`; empty when none does.
std::string ContextHelpTopic(std::span<const ContextHelpRow> rows, int id);

// ------------------------------------------------------------------ settings

// A numeric edit bound to a setting, with the label and unit statics of its row (0: none).
struct SettingEditRow {
    std::uint32_t attribute;
    int edit, label, unit;
};

// ------------------------------------------------------------------ store and lists

// A 32-bit setting of (board, resource); 0 when the read fails.
std::uint32_t PageU32(std::uint32_t board, std::uint32_t resource, std::uint32_t attribute);
// A limit of a 32-bit setting of (board, resource): selector 0 its minimum, 1 its maximum;
// 0 when the query fails.
std::uint32_t PageLimitU32(std::uint32_t board, std::uint32_t resource, std::uint32_t selector, std::uint32_t attribute);
// The current value (selector 5) of a floating setting; 0 when the read fails.
double PageCurrentF64(std::uint32_t board, std::uint32_t resource, std::uint32_t attribute);
// A value for a board word: truncated toward zero and held to 32 bits; NaN gives 0.
std::int32_t PageCounts(double value);

// A drop-down list of a page: adds an entry with its item data (the entry's position, or
// a negative value when it could not be added); the chosen position (negative: none); the
// chosen entry's item data, or `none` without a choice; chooses the entry whose item data is
// `data` (false, and no entry chosen, when none has it).
int PageComboAdd(HWND page, int id, const std::string& text, LPARAM data);
int PageComboSelection(HWND page, int id);
LPARAM PageComboData(HWND page, int id, LPARAM none);
bool PageComboSelectData(HWND page, int id, LPARAM data);

// ------------------------------------------------------------------ board status

// The error a page reports for a status register that refuses work: not ready -70001,
// failed -70005, power-up reset -70072; 0 when it takes commands.
std::int32_t StatusRegisterError(std::uint16_t csr);
// The limit message's state of `axis` from a forward and a reverse map (bit 1 << axis; an
// axis of no bit within `bits` is in neither): 0 forward, 1 reverse, 2 both, 3 neither.
std::uint32_t LimitMapState(std::uint32_t forward, std::uint32_t reverse, std::uint32_t axis, std::uint32_t bits);

// The limit light and message of an axis page's poll (CInteractivePage::PollAxisStatus):
// of the limit switches (the board's maps of 16 axes) or of the software limits (8 axes).
struct AxisLimitRow {
    int light, text;         // the limit light and message
    const UINT (*texts)[4];  // the message's texts (ShowLimitState)
    std::uint16_t bit;       // the status word's limit bit
    bool software;           // the software limits' maps, else the limit switches'
};

// ------------------------------------------------------------------ the display's side

// What a page asks of its display window, which relays it through its item to the other
// views or answers from what it keeps (the plug-in's page displays implement it).
class CInteractivePageSite {
public:
    virtual HRESULT SetVectorAxes(int32_t xAxis, int32_t yAxis) = 0;
    virtual HRESULT SetVelocityUnits(int32_t units) = 0;
    virtual HRESULT SetMoveType(int32_t type) = 0;
    virtual HRESULT SetVectorSpace(int32_t resource) = 0;
    virtual HRESULT SelectAxis(int32_t axis) = 0;
    virtual HRESULT SetSelection(int32_t multiple, const int32_t* selection, int32_t count) = 0;
    virtual HRESULT AnnounceLoopMode(int32_t mode) = 0;
    virtual HRESULT AnnounceMoveParams(InteractiveMoveParams* params) = 0;
    virtual HRESULT AnnounceSCurve(double* time) = 0;
    virtual HRESULT ClearPlots() = 0;
    virtual HRESULT ReportFailure(int32_t code) = 0;
    virtual HRESULT QueryResource(InteractiveResourceQuery* query) = 0;
    virtual HRESULT QueryMoveParams(InteractiveMoveParams* params, double* time) = 0;
    virtual HRESULT QueryAxis(int32_t* axis) = 0;
    virtual HRESULT QueryVelocityUnits(int32_t* units) = 0;

protected:
    ~CInteractivePageSite() = default;
};

// ------------------------------------------------------------------ the page base

// The keyboard table a page translates and the range of its commands that reach
// OnPageCommand.
struct PageKeyboard {
    UINT table;
    UINT firstCommand, lastCommand;
};
// The interactive pages' table.
inline constexpr PageKeyboard kInteractiveKeyboard{141, 32791, 32800};

class CInteractivePage : public CMotionPage {
public:
    // The delay of context help.
    static constexpr UINT kHelpDelayMs = 250;
    static constexpr DWORD kPressMs = 50;

    CInteractivePage(UINT templateId, UINT_PTR helpTimer, std::span<const ContextHelpRow> help,
                     const PageKeyboard& keyboard = kInteractiveKeyboard);
    ~CInteractivePage() override;

    bool IsUpdating() const { return m_updating != 0; }
    // The topic shown last (tests and the page itself).
    const std::string& LastHelpTopic() const { return m_lastHelpTopic; }

    // Removes the timer messages already queued for `window`, so that ticks that fell behind
    // are dropped rather than run back to back.
    static void DropQueuedTimers(HWND window);
    // The registered message through which the explorer hands a page a keyboard message.
    static UINT PretranslateMessageId();

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

protected:
    // Sets the updating flag while it lives and gives the previous value back.
    class Updating {
    public:
        explicit Updating(CInteractivePage& page) : m_page(page), m_was(page.m_updating) { page.m_updating = 1; }
        ~Updating() { m_page.m_updating = m_was; }
        Updating(const Updating&) = delete;
        Updating& operator=(const Updating&) = delete;

    private:
        CInteractivePage& m_page;
        std::uint32_t m_was;
    };

    // The numeric edit `id`, bound to its host window on first use (an unbound wrapper when
    // the page has no such control: its calls fail and change nothing).
    CKqNumEdit& NumEdit(int id);
    CKqLight& Light(int id);
    // Puts the lights `ids` out: the state they show cannot be read (the board in its
    // power-up state, a refused read), and a lit light would claim one.
    void LightsUnknown(std::span<const int> ids);
    void LightsUnknown(std::initializer_list<int> ids) { LightsUnknown(std::span<const int>(ids.begin(), ids.size())); }

    // Call from OnInitDialog: a context-help window on every control of the help table and
    // on each inner window of a numeric edit, reporting the edit's identifier.
    void AttachContextHelp();
    // Shows a topic through the display (CMainDisplay::ShowHelpTopic); tests replace it.
    virtual void ShowHelpTopic(const std::string& topic);

    // The keyboard: translates `msg` against the page's table and then the dialog
    // navigation; true when either consumed it.
    bool TranslatePageMessage(MSG* msg);
    // A command of the page's table (32791 to 32800 on an interactive page); false when the
    // page does not act on it.
    virtual bool OnPageCommand(UINT command) {
        (void)command;
        return false;
    }
    // Shows button `id` pressed for 50 ms, runs `command` as a click of it would and leaves
    // the focus on the button.
    void PressButton(int id);

    // A timer other than the help timer. Queued ticks are dropped after it runs.
    virtual void OnPageTimer(UINT_PTR id) { (void)id; }
    // Starts the page's poll: timer `id` every `ms` milliseconds, until the page goes.
    void StartPoll(UINT_PTR id, UINT ms);
    // A control's notice (WM_COMMAND from control `id` with notification `code`); true when
    // the page acted on it.
    virtual bool OnControl(int id, UINT code) {
        (void)id;
        (void)code;
        return false;
    }

    // The binding rule: when the store has `row.attribute` for (board, axis), enables the
    // row, switches range checking on and sets the store's limits (selectors 0 and 1, 0 when
    // a read fails), an increment of 1 and the format of display format 7 ".#", 6 or a
    // failed read ".########", else "."; otherwise disables the row and sets the limits and
    // value to 0.
    void BindSettingEdit(const SettingEditRow& row, std::uint32_t axis);
    // Takes the board (its low 8 bits), shows its model name in `nameControl` (empty when
    // the library cannot name it) and answers its older-family value (-1 when the library
    // cannot tell).
    std::int32_t TakeBoard(std::uint32_t board, int nameControl);
    // Enables or disables the controls `ids` (0 entries skipped; a numeric edit through its
    // own Enabled property as well).
    void EnableControls(std::initializer_list<int> ids, bool enable);

    // Makes the page's module the resource module for the length of a message; a page's
    // WindowProc opens one before it handles anything.
    class ResourceScope {
    public:
        explicit ResourceScope(CInteractivePage& page);
        ~ResourceScope();
        ResourceScope(const ResourceScope&) = delete;
        ResourceScope& operator=(const ResourceScope&) = delete;

    private:
        HINSTANCE m_previous;
    };

    // The display as the page's site; null before SetDisplay or for another display.
    CInteractivePageSite* Site() const;

    // Sets the limit message's state (LimitMapState) and rewrites static `id` with the text
    // of that state only when it differs from the one shown.
    void ShowLimitState(int id, std::uint32_t state, const UINT (&texts)[4]);

    // Shows a failed `status` in the error box; answers it.
    std::int32_t Reported(std::int32_t status);

    // The start of an axis page's poll, the same on the per-axis Main and Advanced pages.
    // A failure read goes to OnPollFailure.
    // The status register: false when it refuses work (a failed read, a board not ready,
    // failed or in its power-up state), with `lights` put out and the refusal reported.
    bool PollStatusRegister(std::span<const int> lights, std::uint16_t* csr);
    // The axis's status word: false when it cannot be read (reported, `lights` out, the
    // status 0 and the limit message at neither); otherwise the limit light and message
    // follow its limit bit, the limit maps read when it is set.
    bool PollAxisStatus(std::uint32_t axis, std::span<const int> lights, const AxisLimitRow& limit,
                        std::uint16_t* status);
    virtual void OnPollFailure(std::int32_t code) { ShowError(code); }
    std::uint32_t m_limitState = 3, m_shownLimitState = 3;

    std::uint32_t m_updating = 0;

private:
    void OnHover(int id);
    void OnHelpTimer();

    // The module the page was made from: its strings, icons, templates and keyboard table,
    // current while the page handles a message whatever the caller's module.
    HINSTANCE m_resources = nullptr;
    std::span<const ContextHelpRow> m_help;
    UINT_PTR m_helpTimer;
    UINT_PTR m_pollTimer = 0;
    bool m_helpReady = true;  // the first hover shows its topic at once
    std::string m_pendingHelpTopic;
    std::string m_lastHelpTopic;
    PageKeyboard m_keyboard;
    HACCEL m_accelerators = nullptr;
    std::map<int, std::unique_ptr<CKqNumEdit>> m_numEdits;
    std::map<int, std::unique_ptr<CKqLight>> m_lights;
    std::vector<std::unique_ptr<CqvContextHelpWnd>> m_helpWindows;
};
