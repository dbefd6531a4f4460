// The host's own view of a settings note (a board's Interactive folder that could not read
// its axes): the note's whole text in the view pane, wrapped to its width.
#include <algorithm>
#include <string>
#include <utility>

#include "gdi/wingdi.h"
#include "host_view.h"
#include "win32/text.h"
#include "win32/user_hooks.h"

namespace kxhost {
namespace {

// Window class of the note display, registered once by make_display and used for its
// CreateWindowExA.
constexpr const char* kNoteViewClass = "KxNoteView";
// Gap in pixels between the display's edges and the note text, used both at creation and on each
// WM_SIZE.
constexpr int kNoteMargin = 8;

// On WM_SIZE the first child, the note text, is fitted inside the margins. Each side is clamped at
// 0, so a display under 16 pixels gives an empty text rather than a negative size. For example, a
// 300 by 200 client puts the text at (8, 8), 284 by 184.
LRESULT CALLBACK note_view_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_SIZE) {
        if (HWND text = GetWindow(hwnd, GW_CHILD))
            MoveWindow(text, kNoteMargin, kNoteMargin, std::max(0, LOWORD(lparam) - 2 * kNoteMargin),
                       std::max(0, HIWORD(lparam) - 2 * kNoteMargin), TRUE);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// {6C0E2B1D-5A43-4F7E-9D28-1B7C3E9A4F52}
QV_DEFINE_GUID(kNoteViewId, 0x6C0E2B1D, 0x5A43, 0x4F7E, 0x9D, 0x28, 0x1B, 0x7C, 0x3E, 0x9A, 0x4F, 0x52);

// A view whose only content is the note text, held from construction until the display is made.
class NoteView final : public HostView {
public:
    explicit NoteView(std::u16string text) : text_(std::move(text)) {}

    HRESULT STDMETHODCALLTYPE GetViewId(KxViewId* out) override {
        if (!out) return E_POINTER;
        *out = KxViewId{kNoteViewId, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTitle(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = SysAllocString(u"Axes not read");
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    // Safe to call again: the handle is cleared, and IsWindow skips a display already destroyed
    // along with its parent.
    HRESULT STDMETHODCALLTYPE DestroyDisplay() override {
        if (display_ && IsWindow(display_)) DestroyWindow(display_);
        display_ = nullptr;
        return S_OK;
    }

private:
    ~NoteView() override { DestroyDisplay(); }

    bool make_display(HWND parent) override {
        // The class is registered once per process by this static initializer. A failed
        // registration is not acted on here and shows up only as the CreateWindowExA below
        // returning null.
        static const bool registered = [] {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = note_view_proc;
            wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
            wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
            wc.lpszClassName = kNoteViewClass;
            return plat::user::register_system_class(wc) != 0;
        }();
        (void)registered;
        // Made without WS_VISIBLE at a placeholder 100 by 100; its real size comes from the parent
        // through WM_SIZE.
        display_ = CreateWindowExA(0, kNoteViewClass, "", WS_CHILD, 0, 0, 100, 100, parent, nullptr, nullptr, nullptr);
        if (!display_) return false;
        // The UTF-16 note is converted to UTF-8 for the ANSI static control, which wraps it with
        // SS_LEFT.
        HWND text = CreateWindowExA(0, "Static", plat::utf16_to_utf8(text_).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT,
                                    kNoteMargin, kNoteMargin, 100 - 2 * kNoteMargin, 100 - 2 * kNoteMargin, display_,
                                    nullptr, nullptr, nullptr);
        // A text window that fails to appear still leaves the display made, so the method returns
        // true.
        if (text) SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        return true;
    }

    std::u16string text_;
};

}  // namespace

void Explorer::Impl::make_note_view(NodeId note) {
    View v;
    v.view = ComPtr<IkxItemView>(new NoteView(note_text(note)));  // takes the reference it was made with
    v.view->GetViewId(&v.info.id);
    // The same title that GetTitle gives.
    v.info.title = u"Axes not read";
    views.push_back(std::move(v));
}

}  // namespace kxhost
