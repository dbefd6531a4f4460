// The host's own item of a board's initialization settings: one view per settings control,
// each hosting its control by class identifier at the control's own size in a display
// that scrolls; the commands Apply, Save, Reset to Defaults and Refresh on the shown
// control; a control holding the user's entries asks to keep or drop them when the user
// leaves it (as its Save would store them), and a keep the store refuses leaves the user on
// the control with the edits; a Save with nothing to store says so; settings the store
// cannot read (another program holds its database) are never shown: the view says so and
// Refresh reads them again; the controls' events reach the host.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "com/axhost.h"
#include "comctl/commctrl.h"
#include "comctl/winctrl.h"
#include "com/dispatch.h"
#include "com/eventsink.h"
#include "gdi/wingdi.h"
#include "host_view.h"
#include "settings/binding.h"
#include "win32/dialogs.h"
#include "win32/modules.h"
#include "win32/text.h"
#include "win32/user_hooks.h"

namespace kxhost {
namespace {

// {44268E79-CD9C-4BFB-9AE8-679057C45007}: the settings controls' events interface.
QV_DEFINE_GUID(kSettingsEventsIid, 0x44268E79, 0xCD9C, 0x4BFB, 0x9A, 0xE8, 0x67, 0x90, 0x57, 0xC4, 0x50, 0x07);
constexpr DISPID kAxisTypeChangedEvent = 1, kContextHelpUpdateEvent = 2;

constexpr const char* kSettingsViewClass = "KxSettingsView";
constexpr int kSettingsHostId = 1, kSettingsTwinId = 2, kSettingsAxisLabelId = 3, kSettingsAxisListId = 4,
              kSettingsNoticeId = 5;
// The view's own axis list, above a control that has none, in the manner of the controls'.
constexpr int kAxisStripHeight = 30;
constexpr int kWheelLines = 3, kLineStep = 16;

// The settings controls a board's initialization settings show, as a user thinks of the
// board: its own settings first, then those of its axes. `resource` names the property of
// the control's resource selector (none: the control shows the board as a whole).
struct SettingsControlInfo {
    const char16_t* title;
    GUID clsid;
    const char16_t* resource;
    bool events;
    bool own_selector = true;  // false: the control shows no selector; the view offers the axes
};
const SettingsControlInfo kSettingsControls[] = {
    // The board's own settings.
    {u"Device Settings", {0xFA426E5D, 0xEAF2, 0x4F0C, {0xBA, 0xCA, 0xEB, 0xB7, 0xC1, 0x25, 0xEB, 0x8C}}, nullptr, false},
    {u"Digital I/O", {0xAE772664, 0x9C3E, 0x40CB, {0xBE, 0x95, 0xCA, 0xA2, 0xDD, 0x86, 0xFD, 0xE3}}, u"IOPortNumber",
     true},
    {u"ADC", {0x548FD78D, 0x538E, 0x41D7, {0xB1, 0xD7, 0xF1, 0x72, 0x74, 0x49, 0xF1, 0xE2}}, u"ADCChannel", true},
    {u"Encoder", {0x4A3DBCAF, 0x8249, 0x46EC, {0xA6, 0xAE, 0x24, 0x1E, 0xBF, 0xDC, 0xDF, 0xB0}}, u"EncoderNumber", true},
    {u"PWM", {0x1D443363, 0x30B2, 0x4554, {0x92, 0xA3, 0xE9, 0x10, 0x7B, 0xE6, 0x6E, 0x05}}, u"PWMOutputNumber", true},
    {u"Signal Routing", {0x83E817EE, 0x9100, 0x44C7, {0xB2, 0x83, 0x6A, 0x3A, 0x20, 0xF9, 0xAF, 0x50}}, nullptr, false},
    // The settings of the axes.
    {u"Axis Configuration", {0x8DFA17F4, 0xD19F, 0x49A0, {0xA7, 0xFD, 0x32, 0x43, 0xDE, 0x49, 0x48, 0xDB}},
     u"AxisNumber", true},
    {u"Control Loop", {0x13EC914A, 0xF055, 0x4AC5, {0x9A, 0x51, 0xAA, 0x21, 0x6E, 0x36, 0x6A, 0x7F}}, u"AxisNumber",
     true},
    {u"Motion I/O", {0x30A3F754, 0x0060, 0x4BD1, {0x80, 0x33, 0xFB, 0x6C, 0x9B, 0x42, 0xFA, 0x6B}}, u"AxisNumber", true},
    {u"Miscellaneous Axis", {0x76EF3F2E, 0x5E61, 0x48A8, {0xB1, 0x45, 0x27, 0x42, 0xAE, 0x5D, 0xB5, 0xF8}},
     u"AxisNumber", true},
    {u"Trajectory Parameters", {0x64625815, 0xEEFB, 0x45B3, {0x97, 0xFB, 0x4C, 0x29, 0x1D, 0xDD, 0xA4, 0x15}},
     u"AxisNumber", true},
    {u"Home & Index", {0x3B90387D, 0xEB63, 0x4657, {0xB7, 0x91, 0x2F, 0x17, 0xB8, 0xE1, 0x68, 0x4D}}, u"AxisNumber",
     true},
    {u"Gearing", {0xECAE3E0A, 0x11F6, 0x419C, {0xBE, 0x33, 0x42, 0xFA, 0xF8, 0x59, 0xE7, 0xFD}}, u"SlaveAxisNumber",
     true},
    {u"Move Complete Criteria", {0x874B8A1A, 0x3647, 0x444B, {0x9C, 0x04, 0x0E, 0x91, 0x67, 0x21, 0xC4, 0x78}},
     u"AxisNumber", true},
    {u"Sinusoidal Commutation", {0xD1B14930, 0xD278, 0x4854, {0xBD, 0xFD, 0xD5, 0xB4, 0xFC, 0xA8, 0x57, 0x36}},
     u"AxisNumber", true, false},
    {u"Stiction Compensation", {0x9DF65770, 0x4236, 0x4086, {0xB1, 0x77, 0x34, 0xC5, 0x1F, 0x88, 0x28, 0x03}},
     u"AxisNumber", true},
    {u"Breakpoint and High-Speed Capture",
     {0x323258A3, 0xCCFB, 0x4A5A, {0x9A, 0x1B, 0xC7, 0xCC, 0x98, 0x5F, 0x6D, 0x68}}, u"AxisNumber", true},
};

std::u16string guid_text(const GUID& id) {
    OLECHAR text[CHARS_IN_GUID] = {};
    StringFromGUID2(id, text, CHARS_IN_GUID);
    return text;
}

VARIANT long_value(LONG v) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = v;
    return value;
}

// What a control shows: each of its shown windows in order with its class, its text, a
// button's check, a list's selection and a list view's rows. Two instances of a control that show
// the same settings show the same face.
void add_face(HWND window, std::vector<std::string>& out) {
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!(GetWindowLongPtrA(child, GWL_STYLE) & WS_VISIBLE)) continue;  // not shown (a list kept for later)
        char cls[64] = {}, text[256] = {};
        GetClassNameA(child, cls, sizeof cls);
        GetWindowTextA(child, text, sizeof text);
        std::string item = std::string(cls) + "|" + text;
        if (std::strcmp(cls, "Button") == 0) item += "|" + std::to_string(SendMessageA(child, BM_GETCHECK, 0, 0));
        if (std::strcmp(cls, "ComboBox") == 0) item += "|" + std::to_string(SendMessageA(child, CB_GETCURSEL, 0, 0));
        if (std::strcmp(cls, WC_LISTVIEWA) == 0) {
            const LRESULT rows = SendMessageA(child, LVM_GETITEMCOUNT, 0, 0);
            for (LRESULT r = 0; r < rows; ++r)
                for (int column = 0; column < 2; ++column) {
                    char cell[128] = {};
                    LVITEMA lv{};
                    lv.iSubItem = column;
                    lv.pszText = cell;
                    lv.cchTextMax = sizeof cell;
                    SendMessageA(child, LVM_GETITEMTEXTA, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&lv));
                    item += std::string("|") + cell;
                }
        }
        out.push_back(std::move(item));
        add_face(child, out);
    }
}

std::vector<std::string> face_of(HWND host) {
    std::vector<std::string> out;
    add_face(host, out);
    return out;
}

// The text of the error information the last failed call left on this thread, if any.
std::string last_error_text() {
    plat::com::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
    BSTR text = nullptr;
    std::string out;
    if (SUCCEEDED(info->GetDescription(&text)) && text)
        out = plat::utf16_to_utf8(std::u16string(text, SysStringLen(text)));
    SysFreeString(text);
    return out;
}

// The description a failed call of `d` left, else the thread's error information, if any.
std::string failure_of(const plat::com::DispatchDriver& d) {
    const EXCEPINFO& e = d.exception();
    return e.bstrDescription ? plat::utf16_to_utf8(std::u16string(e.bstrDescription, SysStringLen(e.bstrDescription)))
                             : last_error_text();
}

LRESULT CALLBACK settings_view_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

void register_settings_view_class() {
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = settings_view_proc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kSettingsViewClass;
        return plat::user::register_system_class(wc);
    }();
    (void)registered;
}

}  // namespace

// One settings control of a board, in its own view.
class SettingsView final : public HostView {
public:
    SettingsView(Explorer::Impl* impl, const GUID& item, std::size_t control, std::int32_t board, std::uint32_t axes)
        : impl_(impl), item_(item), control_(control), board_(board), axes_(axes) {}

    // IkxItemView
    HRESULT STDMETHODCALLTYPE GetViewId(KxViewId* out) override {
        if (!out) return E_POINTER;
        *out = KxViewId{info().clsid, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTitle(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocString(info().title);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE DestroyDisplay() override {
        dispatch_.reset();
        if (display_ && IsWindow(display_)) DestroyWindow(display_);
        display_ = host_ = axis_list_ = notice_ = nullptr;
        return S_OK;
    }

    // The host's side.
    const SettingsControlInfo& info() const { return kSettingsControls[control_]; }
    const char16_t* title() const { return info().title; }
    // `text` said in the status bar as this control's: its title first.
    void say(const std::string& text) {
        if (impl_) impl_->settings_said(plat::utf16_to_utf8(title()) + ": " + text);
    }
    std::int32_t board() const { return board_; }
    IDispatch* control() const { return dispatch_.get(); }
    HWND display() const { return display_; }
    void forget_explorer() { impl_ = nullptr; }

    // The shown resource (0 for "All", or for a control without a selector).
    LONG resource() {
        if (!dispatch_ || !info().resource) return 0;
        plat::com::DispatchDriver d(dispatch_.get());
        VARIANT v;
        VariantInit(&v);
        LONG r = 0;
        if (SUCCEEDED(d.get(reinterpret_cast<const OLECHAR*>(info().resource), &v)) &&
            SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4)))
            r = v.lVal;
        VariantClear(&v);
        return r;
    }

    // Whether the control has the method (a read-only control has no commit).
    bool offers(const char16_t* method) {
        if (!dispatch_) return false;
        plat::com::DispatchDriver d(dispatch_.get());
        DISPID id = 0;
        return SUCCEEDED(d.id_of(reinterpret_cast<const OLECHAR*>(method), id));
    }

    // Calls one of the control's methods; on failure `message` gets the control's own
    // description of it.
    HRESULT call(const char16_t* method, std::string* message) {
        if (!dispatch_) return E_UNEXPECTED;
        plat::com::DispatchDriver d(dispatch_.get());
        SetErrorInfo(0, nullptr);
        HRESULT hr = d.invoke(reinterpret_cast<const OLECHAR*>(method), {});
        if (FAILED(hr) && message) *message = failure_of(d);
        return hr;
    }

    // What the view shows in place of a control that could not read the board's settings;
    // empty while the control shows them.
    const std::string& unread() const { return unread_; }

    // Reads the board's settings again into a view that could not read them: the control is
    // made when the view has none yet, then set to the board. Whether they were read.
    bool reload() {
        if (!display_) return false;
        if (impl_) impl_->settingsUnread.clear();
        if (!dispatch_) {
            make_control();
        } else if (std::string failed = load(dispatch_.get(), 1); !failed.empty()) {
            show_unread(failed);
        } else {
            show_read();
        }
        return unread_.empty();
    }

    // The board's axes as the tree shows them now (its Interactive folder read them late): the
    // view's own axis list offers them.
    void set_axes(std::uint32_t axes) {
        if (axes == axes_) return;
        axes_ = axes;
        if (!axis_list_) return;
        SendMessageA(axis_list_, CB_RESETCONTENT, 0, 0);
        SendMessageA(axis_list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("All"));
        for (std::uint32_t a = 1; a <= axes_; ++a)
            SendMessageA(axis_list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(a).c_str()));
        const LONG shown = resource();
        SendMessageA(axis_list_, CB_SETCURSEL, shown >= 0 && static_cast<std::uint32_t>(shown) <= axes_ ? shown : 0, 0);
    }

    // Records the face of the control as the store's values show on it, after the host had it
    // read them.
    void note_read() {
        if (host_ && unread_.empty()) read_face_ = face_of(host_);
    }

    // Whether the user may have edited the control since the store's values were last read
    // onto it: its face is not the one they gave (or none was recorded).
    bool edited() const { return !host_ || read_face_.empty() || face_of(host_) != read_face_; }

    // What the control holds that the store does not, as it answers KX_SETTINGS_EDITS_MESSAGE
    // (KX_EDITS_ bits); nothing from a control that does not answer, or shows nothing read.
    std::optional<LRESULT> edits() const {
        HWND control = host_ ? GetWindow(host_, GW_CHILD) : nullptr;
        if (!control || !dispatch_ || !unread_.empty()) return std::nullopt;
        static const UINT message = RegisterWindowMessageA(KX_SETTINGS_EDITS_MESSAGE);
        const LRESULT answer = message ? SendMessageA(control, message, 0, 0) : 0;
        if (!(answer & KX_EDITS_ANSWERED)) return std::nullopt;
        return answer;
    }

    // Whether the control shows values that differ from what the settings store holds for
    // the resource it shows: a second instance of the control, hidden, shows the store's
    // values of that resource, and the faces of the two are compared. A control that shows
    // nothing read has no edits; when the second instance cannot read the store, the face is
    // compared with the one the store's values last gave.
    bool changed() {
        if (!dispatch_ || !display_ || !unread_.empty()) return false;
        HWND twin_host = CreateWindowExA(0, CAxWindow_ClassName, "", WS_CHILD, 0, 0, 1, 1, display_,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSettingsTwinId)), nullptr,
                                         nullptr);
        if (!twin_host) return false;
        plat::com::ComPtr<IUnknown> unknown;
        plat::com::ComPtr<IDispatch> twin;
        bool differs = false;
        if (SUCCEEDED(AtlAxCreateControlEx(guid_text(info().clsid).c_str(), twin_host, nullptr, nullptr,
                                           unknown.put())) &&
            SUCCEEDED(unknown.query(twin))) {
            differs = load(twin.get(), resource()).empty() ? face_of(host_) != face_of(twin_host)
                                                           : face_of(host_) != read_face_;
        }
        twin.reset();
        unknown.reset();
        DestroyWindow(twin_host);
        return differs;
    }

    // The display's scroll bars follow the control's size and the display's.
    void update_scroll() {
        if (!display_ || !host_ || updating_) return;
        updating_ = true;
        RECT c{};
        GetClientRect(display_, &c);
        const int strip = axis_list_ ? kAxisStripHeight : 0;
        for (int bar : {SB_HORZ, SB_VERT}) {
            const int content = bar == SB_HORZ ? size_.cx : size_.cy + strip;
            const int page = std::max<int>(1, bar == SB_HORZ ? c.right : c.bottom);
            int& pos = bar == SB_HORZ ? scroll_.x : scroll_.y;
            pos = std::clamp(pos, 0, std::max(0, content - page));
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_ALL;
            si.nMax = std::max(0, content - 1);
            si.nPage = static_cast<UINT>(page);
            si.nPos = pos;
            SetScrollInfo(display_, bar, &si, TRUE);
        }
        SetWindowPos(host_, nullptr, -scroll_.x, strip - scroll_.y, size_.cx, size_.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        if (axis_list_) {
            SetWindowPos(GetDlgItem(display_, kSettingsAxisLabelId), nullptr, 8 - scroll_.x, 7 - scroll_.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(axis_list_, nullptr, 44 - scroll_.x, 4 - scroll_.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        updating_ = false;
    }
    void scroll(int bar, int pos) {
        (bar == SB_HORZ ? scroll_.x : scroll_.y) = pos;
        update_scroll();
        InvalidateRect(display_, nullptr, TRUE);
    }
    POINT scrolled() const { return scroll_; }
    SIZE size() const { return SIZE{size_.cx, size_.cy + (axis_list_ ? kAxisStripHeight : 0)}; }

    // The user chose another axis in the view's own list: an edited face is kept or
    // dropped first, as on leaving the control.
    void axis_chosen() {
        if (!axis_list_ || !dispatch_) return;
        const LRESULT chosen = SendMessageA(axis_list_, CB_GETCURSEL, 0, 0);
        const LONG shown = resource();
        if (chosen < 0 || chosen == shown) return;
        if (impl_ && !impl_->leave_settings_view(this)) {
            // A keep the store refused: the axis with the edits stays.
            SendMessageA(axis_list_, CB_SETCURSEL, static_cast<WPARAM>(shown), 0);
            return;
        }
        plat::com::DispatchDriver d(dispatch_.get());
        SetErrorInfo(0, nullptr);
        if (FAILED(d.put(reinterpret_cast<const OLECHAR*>(info().resource), long_value(static_cast<LONG>(chosen))))) {
            SendMessageA(axis_list_, CB_SETCURSEL, static_cast<WPARAM>(resource()), 0);
            const std::string why = failure_of(d);
            say(why.empty() ? "the axis chosen could not be shown" : why);
            return;
        }
        note_read();
    }

    // A key the explorer passes on. One inside the control goes to it as the registered
    // message (its Alt keys and its dialog's keys), else to its in-place object's
    // TranslateAccelerator (the dialog's keys of a control that takes no registered
    // message); its dialog's keys go on through the whole view. The rest are the view's own.
    // A key the control dispatches may close the window (Alt+F4) and the view's display with
    // it: the caller holds a reference, and a display gone took the key.
    bool pretranslate(MSG* m) {
        if (!m || !display_) return false;
        HWND control = host_ ? GetWindow(host_, GW_CHILD) : nullptr;
        if (control && (m->hwnd == control || IsChild(control, m->hwnd))) {
            if (impl_ && impl_->pretranslateMessage &&
                SendMessageA(control, impl_->pretranslateMessage, 0, reinterpret_cast<LPARAM>(m)))
                return true;
            return !display_ || AtlAxTranslateMessage(display_, m) != FALSE;
        }
        return IsDialogMessageA(display_, m) != FALSE;
    }

private:
    ~SettingsView() override { DestroyDisplay(); }

    // The board, then the resource shown (the first; a user picks another in the control's
    // own selector) and the selector made visible, as a container sets a settings control up.
    // Empty, or what the control said when it could not read the board's settings.
    std::string load(IDispatch* control, LONG resource) {
        plat::com::DispatchDriver d(control);
        SetErrorInfo(0, nullptr);
        if (FAILED(d.put(u"BoardID", long_value(board_)))) {
            const std::string said = failure_of(d);
            return said.empty() ? qvmcinit::unread_text(board_, QVMCINIT_E_DATABASE) : said;
        }
        if (info().resource) {
            d.put(reinterpret_cast<const OLECHAR*>(info().resource), long_value(resource));
            d.put(u"EnableResource", long_value(1));
        }
        return {};
    }

    // In place of the control: what kept it from reading the board's settings.
    void show_unread(const std::string& text) {
        unread_ = text;
        if (impl_) impl_->settingsUnread = text;
        if (host_) ShowWindow(host_, SW_HIDE);
        for (int id : {kSettingsAxisLabelId, kSettingsAxisListId})
            if (HWND w = GetDlgItem(display_, id)) ShowWindow(w, SW_HIDE);
        if (!notice_) {
            notice_ = CreateWindowExA(0, "Static", "", WS_CHILD, 8, 8, 520, 64, display_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSettingsNoticeId)), nullptr,
                                      nullptr);
            if (notice_)
                SendMessageA(notice_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        }
        if (notice_) {
            SetWindowTextA(notice_, text.c_str());
            ShowWindow(notice_, SW_SHOW);
        }
        // The views of the other controls are made hidden beside the shown one: each says so
        // as the user comes to it.
        if (impl_ && impl_->settings_view(impl_->activeView) == this) say(text);
    }
    // The control again, showing what it read.
    void show_read() {
        unread_.clear();
        if (notice_) ShowWindow(notice_, SW_HIDE);
        if (host_) ShowWindow(host_, SW_SHOW);
        for (int id : {kSettingsAxisLabelId, kSettingsAxisListId})
            if (HWND w = GetDlgItem(display_, id)) ShowWindow(w, SW_SHOW);
        note_read();
        update_scroll();
    }

    bool make_display(HWND parent) override {
        register_settings_view_class();
        AtlAxWinInit();
        // The control's own keys go through the whole view: its axis list takes part.
        display_ = CreateWindowExA(WS_EX_CONTROLPARENT, kSettingsViewClass, "", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 100,
                                   100, parent, nullptr, nullptr, nullptr);
        if (!display_) return false;
        SetWindowLongPtrA(display_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        host_ = CreateWindowExA(0, CAxWindow_ClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, display_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSettingsHostId)), nullptr, nullptr);
        if (!host_) return true;  // an empty view, said by the failure of nothing to host
        // Settings another view found unreadable are not asked for again by each view (every
        // ask would wait out another program's lock): the view says so until a Refresh.
        if (impl_ && !impl_->settingsUnread.empty())
            show_unread(impl_->settingsUnread);
        else
            make_control();
        return true;
    }

    // The control, made in the host window and set to the board; the view shows what kept it
    // from reading the board's settings when it could not.
    void make_control() {
        plat::com::ComPtr<IDispatch> sink;
        if (info().events) {
            SettingsView* self = this;
            plat::com::create_event_sink(
                kSettingsEventsIid,
                [self](DISPID id, DISPPARAMS* params) -> HRESULT { return self->event(id, params); }, sink.put());
        }
        plat::com::ComPtr<IUnknown> control;
        if (FAILED(AtlAxCreateControlEx(guid_text(info().clsid).c_str(), host_, nullptr, nullptr, control.put(),
                                        info().events ? kSettingsEventsIid : IID_NULL, sink.get())))
            return;  // the explorer said which control is missing
        control.query(dispatch_);
        // The control keeps its own size: the extent of its dialog.
        plat::com::ComPtr<IOleObject> ole;
        SIZEL extent{0, 0};
        if (SUCCEEDED(control.query(ole)) && SUCCEEDED(ole->GetExtent(DVASPECT_CONTENT, &extent)))
            size_ = SIZE{static_cast<LONG>(std::lround(extent.cx * 96.0 / 2540.0)),
                         static_cast<LONG>(std::lround(extent.cy * 96.0 / 2540.0))};
        if (!dispatch_) return;
        if (!info().own_selector) make_axis_list();
        if (std::string failed = load(dispatch_.get(), 1); !failed.empty())
            show_unread(failed);
        else
            show_read();
    }

    // "All" and the board's axes, the first shown, as the controls' own selectors offer them.
    void make_axis_list() {
        CreateWindowExA(0, "Static", "Axis", WS_CHILD | WS_VISIBLE, 8, 7, 34, 16, display_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSettingsAxisLabelId)), nullptr, nullptr);
        axis_list_ = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 44, 4,
                                     60, 160, display_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSettingsAxisListId)),
                                     nullptr, nullptr);
        if (!axis_list_) return;
        // Above the control on screen, and so before it in the order of Tab.
        SetWindowPos(axis_list_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (HWND label = GetDlgItem(display_, kSettingsAxisLabelId))
            SetWindowPos(label, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SendMessageA(axis_list_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        if (HWND label = GetDlgItem(display_, kSettingsAxisLabelId))
            SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        SendMessageA(axis_list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("All"));
        for (std::uint32_t a = 1; a <= axes_; ++a)
            SendMessageA(axis_list_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(a).c_str()));
        SendMessageA(axis_list_, CB_SETCURSEL, axes_ > 0 ? 1 : 0, 0);
    }

    HRESULT event(DISPID id, DISPPARAMS* params) {
        if (!impl_) return S_OK;
        if (id == kAxisTypeChangedEvent) return plat::com::call_event_member(this, &SettingsView::axis_type_changed, params);
        if (id == kContextHelpUpdateEvent) return plat::com::call_event_member(this, &SettingsView::help, params);
        return DISP_E_MEMBERNOTFOUND;
    }
    void axis_type_changed(LONG type) { impl_->settings_axis_type_changed(this, type); }
    void help(BSTR topic) {
        if (topic) impl_->settings_help(item_, std::u16string(topic, SysStringLen(topic)));
    }

    Explorer::Impl* impl_;
    GUID item_;
    std::size_t control_;
    std::int32_t board_;
    std::uint32_t axes_;
    HWND host_ = nullptr, axis_list_ = nullptr, notice_ = nullptr;
    plat::com::ComPtr<IDispatch> dispatch_;
    std::string unread_;                  // said in place of a control that could not read
    std::vector<std::string> read_face_;  // the face as the store's values last showed on it
    SIZE size_{0, 0};
    POINT scroll_{0, 0};
    bool updating_ = false;
};

namespace {

LRESULT CALLBACK settings_view_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* view = reinterpret_cast<SettingsView*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    static const UINT pretranslate = RegisterWindowMessageA(KX_PRETRANSLATE_MESSAGE);
    if (msg == pretranslate && pretranslate) {
        if (!view) return 0;
        view->AddRef();  // the view stays while its key closes the window (see pretranslate)
        const bool taken = view->pretranslate(reinterpret_cast<MSG*>(lparam));
        view->Release();
        return taken ? 1 : 0;
    }
    switch (msg) {
        case WM_SIZE:
            if (view) view->update_scroll();
            return 0;
        case WM_HSCROLL:
        case WM_VSCROLL: {
            if (!view) return 0;
            const int bar = msg == WM_HSCROLL ? SB_HORZ : SB_VERT;
            RECT c{};
            GetClientRect(hwnd, &c);
            const int page = bar == SB_HORZ ? c.right : c.bottom;
            const int pos = bar == SB_HORZ ? view->scrolled().x : view->scrolled().y;
            const int end = bar == SB_HORZ ? view->size().cx : view->size().cy;
            switch (LOWORD(wparam)) {
                case SB_LINEUP: view->scroll(bar, pos - kLineStep); break;
                case SB_LINEDOWN: view->scroll(bar, pos + kLineStep); break;
                case SB_PAGEUP: view->scroll(bar, pos - page); break;
                case SB_PAGEDOWN: view->scroll(bar, pos + page); break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: view->scroll(bar, static_cast<short>(HIWORD(wparam))); break;
                case SB_TOP: view->scroll(bar, 0); break;
                case SB_BOTTOM: view->scroll(bar, end); break;
                default: break;
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            if (view)
                view->scroll(SB_VERT,
                             view->scrolled().y - static_cast<short>(HIWORD(wparam)) * kWheelLines * kLineStep / 120);
            return 0;
        case WM_COMMAND:
            if (view && LOWORD(wparam) == kSettingsAxisListId && HIWORD(wparam) == CBN_SELCHANGE) view->axis_chosen();
            return 0;
        case WM_ERASEBKGND: {
            RECT c{};
            GetClientRect(hwnd, &c);
            FillRect(reinterpret_cast<HDC>(wparam), &c, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        default:
            return DefWindowProcA(hwnd, msg, wparam, lparam);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The explorer's side

bool Explorer::Impl::is_settings(NodeId node) const {
    return node < nodes.size() && nodes[node].info.classId == KXS_CLASS_INIT_SETTINGS && nodes[node].object &&
           !nodes[node].item;
}

namespace {
// The axes of the board `board_id` as the tree shows them.
std::uint32_t tree_axes(const std::vector<Node>& nodes, const GUID& board_id) {
    std::uint32_t axes = 0;
    for (const Node& n : nodes) {
        if ((n.info.classId != KXS_CLASS_SERVO_AXIS && n.info.classId != KXS_CLASS_STEPPER_AXIS) || !n.object) continue;
        ComPtr<IkxsObject> owner;
        GUID owner_id = GUID_NULL;
        if (SUCCEEDED(n.object->GetReference(KXS_PROP_BOARD, owner.put())) && owner && SUCCEEDED(owner->GetID(&owner_id)) &&
            owner_id == board_id)
            ++axes;
    }
    return axes;
}
}  // namespace

void Explorer::Impl::settings_read_again(std::uint32_t board) {
    if (!read_settings_again(board) || !selected || !is_settings(*selected)) return;
    ComPtr<IkxsObject> motion_board;
    GUID board_id = GUID_NULL;
    if (SUCCEEDED(nodes[*selected].object->GetReference(KXS_PROP_BOARD, motion_board.put())) && motion_board)
        motion_board->GetID(&board_id);
    const std::uint32_t axes = tree_axes(nodes, board_id);
    for (SettingsView* v : settingsViews) v->set_axes(axes);
}

void Explorer::Impl::make_settings_views(NodeId node) {
    std::uint32_t board = 0;
    ComPtr<IkxsObject> motion_board;
    GUID board_id = GUID_NULL;
    if (SUCCEEDED(nodes[node].object->GetReference(KXS_PROP_BOARD, motion_board.put())) && motion_board) {
        motion_board->GetU32(KXS_PROP_BOARD_NUMBER, &board);
        motion_board->GetID(&board_id);
    }
    // The store is asked once whether the board's settings can be read at all: when another
    // program holds its database, every view says so instead of making its control wait in
    // turn. When they can, an Interactive folder that could not read the axes before reads
    // them now.
    settingsUnread.clear();
    std::uint32_t stored_axes = 0;
    if (const std::int32_t s = qvmcinit::get_u32(static_cast<std::int32_t>(board), 0, SETTING_NUM_AXES, &stored_axes);
        qvmcinit::unreadable(s))
        settingsUnread = qvmcinit::unread_text(static_cast<std::int32_t>(board), s);
    else
        read_settings_again(board);
    // The board's axes, as the tree shows them.
    const std::uint32_t axes = tree_axes(nodes, board_id);
    for (std::size_t i = 0; i < std::size(kSettingsControls); ++i) {
        auto* made = new SettingsView(this, nodes[node].info.objectId, i, static_cast<std::int32_t>(board), axes);
        View v;
        v.view = ComPtr<IkxItemView>(made);  // takes the reference it was made with
        v.view->GetViewId(&v.info.id);
        v.info.title = made->title();
        settingsViews.push_back(made);
        views.push_back(std::move(v));
    }
}

SettingsView* Explorer::Impl::settings_view(std::size_t index) const {
    return index < settingsViews.size() ? settingsViews[index] : nullptr;
}

void Explorer::Impl::forget_settings_views() {
    for (SettingsView* v : settingsViews) v->forget_explorer();
    settingsViews.clear();
    typeChangedBy = nullptr;
    settingsUnread.clear();
}

// A view the user comes back to, which could not read the board's settings, reads them
// once another view has since; while they still cannot be read, the status bar says so of it.
void Explorer::Impl::show_settings_view(std::size_t index) {
    SettingsView* view = settings_view(index);
    if (!view || view->unread().empty()) return;
    if (settingsUnread.empty())
        view->reload();
    else
        view->say(view->unread());  // still unread: the status bar says so of this control
}

// The edits of a changed control, as the user leaves it: kept (stored) or dropped.
bool Explorer::Impl::leave_settings_view(std::size_t index) { return leave_settings_view(settings_view(index)); }

bool Explorer::Impl::leave_settings_view(SettingsView* view) {
    if (!view || !view->control() || leaving) return true;
    const std::size_t index = static_cast<std::size_t>(
        std::find(settingsViews.begin(), settingsViews.end(), view) - settingsViews.begin());
    // The rule the control's commit stores by decides: a control holding an entry of the
    // user's (typed, chosen, clicked or dragged, even a value equal to the one read) asks.
    // A control that does not say is judged by its face against the one the store's values
    // gave it.
    const bool differs = view->changed();
    const std::optional<LRESULT> edits = view->edits();
    const bool entered = edits ? (*edits & KX_EDITS_ENTERED) != 0 : differs && view->edited();
    if (!entered) {
        // Nothing entered: where the store changed under the view (another program saved, a
        // restored file took its place), the view shows what the store holds now rather than
        // asking to keep values the user never entered, which a Yes would store over the
        // newer ones.
        if (differs) settings_command(index, KX_COMMAND_SETTINGS_REFRESH);
        return true;
    }
    leaving = true;
    const std::string title = plat::utf16_to_utf8(view->title());
    const std::string text = "The " + title +
                             (differs ? " settings shown differ from the initialization settings.\n\n"
                                      : " settings hold values you entered, not yet stored.\n\n") +
                             "Keep the changes? Yes stores them, No drops them.";
    bool refused = false;
    if (MessageBoxA(owner(), text.c_str(), "Initialization Settings", MB_YESNO | MB_ICONQUESTION) == IDYES)
        settings_command(index, KX_COMMAND_SETTINGS_SAVE, &refused);
    else
        settings_command(index, KX_COMMAND_SETTINGS_REFRESH);
    leaving = false;
    // A keep the store refused: the user stays on the control with the edits.
    return !refused;
}

namespace {
const char16_t* settings_method(const GUID& command) {
    return command == KX_COMMAND_SETTINGS_APPLY      ? u"CommitToDevice"
           : command == KX_COMMAND_SETTINGS_SAVE     ? u"CommitToConfiguration"
           : command == KX_COMMAND_SETTINGS_DEFAULTS ? u"ResetToDefaults"
                                                     : u"RefreshValues";
}
}  // namespace

bool Explorer::Impl::settings_offers(std::size_t index, const GUID& command) const {
    SettingsView* view = settings_view(index);
    if (!view) return false;
    // Settings that could not be read: Refresh reads them again, nothing else applies.
    if (!view->unread().empty()) return command == KX_COMMAND_SETTINGS_REFRESH;
    return view->offers(settings_method(command));
}

void Explorer::Impl::settings_said(const std::string& text) {
    status = plat::utf8_to_utf16(text);
    if (statusListener) statusListener();
}

HRESULT Explorer::Impl::settings_command(std::size_t index, const GUID& command, bool* refused) {
    if (refused) *refused = false;
    SettingsView* view = settings_view(index);
    if (!view || !settings_offers(index, command)) return S_FALSE;
    const std::string title = plat::utf16_to_utf8(view->title());
    if (!view->unread().empty()) {
        // Refresh on a view that could not read: the control is made or loaded again.
        if (view->reload()) {
            settings_said(title + ": the stored settings are shown");
            settings_read_again(static_cast<std::uint32_t>(view->board()));
        }
        return S_OK;
    }
    const char16_t* method = settings_method(command);
    const LONG resource = view->resource();
    // A Save of a control with nothing to write stores nothing, and says so.
    bool stores = false;
    if (command == KX_COMMAND_SETTINGS_SAVE) {
        const std::optional<LRESULT> edits = view->edits();
        stores = !edits || (*edits & KX_EDITS_CHANGED) != 0;
    }
    std::string message;
    const HRESULT hr = view->call(method, &message);
    if (FAILED(hr)) {
        if (refused) *refused = true;
        if (message.empty()) message = "The settings could not be stored.";
        status = plat::utf8_to_utf16(title + ": " + message);
        MessageBoxA(owner(), message.c_str(), title.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return S_OK;
    }
    // The settings controls take CommitToDevice and send nothing to the board: say so rather
    // than report values applied that the board never got.
    if (command == KX_COMMAND_SETTINGS_APPLY)
        status = plat::utf8_to_utf16(title +
                                     ": the control sends nothing to the board itself; Save stores the values and "
                                     "Initialize Controller brings them to the board");
    else if (stores)
        status = plat::utf8_to_utf16(title + ": stored in the initialization settings");
    else if (command == KX_COMMAND_SETTINGS_SAVE)
        status = plat::utf8_to_utf16(title + ": nothing entered, nothing stored; the stored settings are shown");
    else if (command == KX_COMMAND_SETTINGS_DEFAULTS)
        status = plat::utf8_to_utf16(title + ": the defaults are shown; Save stores them");
    else
        status = plat::utf8_to_utf16(title + ": the stored settings are shown");
    if (command == KX_COMMAND_SETTINGS_SAVE || command == KX_COMMAND_SETTINGS_REFRESH) view->note_read();
    // Settings read again: an Interactive folder that could not read its axes reads them too.
    if (command == KX_COMMAND_SETTINGS_REFRESH) settings_read_again(static_cast<std::uint32_t>(view->board()));
    // An axis type dropped (Refresh, or No on leaving) is no change to follow.
    if (command == KX_COMMAND_SETTINGS_REFRESH && typeChangedBy == view) typeChangedBy = nullptr;
    // A stored change of an axis's type reaches the other settings of that axis.
    if (stores && typeChangedBy == view) {
        typeChangedBy = nullptr;
        for (std::size_t i = 0; i < settingsViews.size(); ++i) {
            SettingsView* other = settingsViews[i];
            if (other == view || !other->control() || !other->unread().empty()) continue;
            const LONG shown = other->resource();
            if (shown == resource || shown == 0 || resource == 0) {
                other->call(u"RefreshValues", nullptr);
                other->note_read();
            }
        }
        status = plat::utf8_to_utf16(title + ": stored; the other settings of the axis show the new axis type");
    }
    if (statusListener) statusListener();
    return S_OK;
}

IDispatch* Explorer::settings_control(std::size_t index) const {
    SettingsView* view = impl_->settings_view(index);
    return view ? view->control() : nullptr;
}

void Explorer::Impl::settings_axis_type_changed(SettingsView* view, LONG type) {
    const LONG axis = view->resource();
    const std::string shown = plat::utf16_to_utf8(view->title()) +
                              (axis > 0 ? ", axis " + std::to_string(axis) : std::string(", every axis"));
    // A type chosen back to the stored one (of axis 1 for every axis) is no change to follow.
    std::uint32_t stored = 0;
    if (qvmcinit::get_u32(view->board(), static_cast<std::uint32_t>(std::max<LONG>(axis, 1)), SETTING_AXIS_TYPE,
                          &stored) == QVMCINIT_OK &&
        stored == static_cast<std::uint32_t>(type)) {
        if (typeChangedBy == view) typeChangedBy = nullptr;
        status = plat::utf8_to_utf16(shown + ": the axis type is the stored one, " + std::to_string(type));
    } else {
        typeChangedBy = view;
        status = plat::utf8_to_utf16(shown + ": the axis type changed to " + std::to_string(type) +
                                     "; Save stores it and the axis's other settings follow");
    }
    if (statusListener) statusListener();
}

void Explorer::Impl::settings_help(const GUID& item, const std::u16string& topic) {
    show_help(item, topic, false);
}

}  // namespace kxhost
