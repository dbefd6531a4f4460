// The message box on a real screen: a modal dialog of the icon its style asks for, the text
// beside it and the box's buttons, centred on its owner, that answers the button pressed.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comctl/ctl_internal.h"
#include "win32/menus.h"
#include "win32/user_hooks.h"

namespace plat::ctl {
namespace {

struct BoxButtonText {
    int id;
    const char* text;
};
constexpr BoxButtonText kBoxButtonTexts[] = {{IDOK, "OK"},        {IDCANCEL, "Cancel"}, {IDABORT, "&Abort"},
                                             {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}, {IDYES, "&Yes"},
                                             {IDNO, "&No"}};

// Dialog units: the text's widest line and the buttons.
constexpr int kBoxMargin = 7, kBoxButtonWidth = 50, kBoxButtonHeight = 14, kBoxButtonGap = 4;
constexpr int kBoxCharWidth = 4, kBoxLineHeight = 8, kBoxMaxTextWidth = 280;
// The caption's room beside its text: the close button and the gaps around it.
constexpr int kBoxCaptionButtonRoom = 20;
// The icon's place, in dialog units (room for its 32 by 32 pixels at the box's font), and
// the gap between it and the text.
constexpr int kBoxIconWidth = 22, kBoxIconHeight = 21, kBoxIconGap = 8;
constexpr int kBoxIconId = 20;  // the icon's static, which WM_INITDIALOG gives the icon
constexpr int kBoxTextId = 21;  // the text's static, which WM_INITDIALOG fits to its lines

// ---------------------------------------------------------------- icons
// The box's icons, drawn in the GDI layer: a red disc with a white cross (stop, error), a
// yellow triangle with "!" (warning), a blue disc with "i" (information) or "?" (question).
enum class BoxIcon { None, Stop, Question, Warning, Information };

BoxIcon box_icon_of(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return BoxIcon::Stop;
        case MB_ICONQUESTION:
            return BoxIcon::Question;
        case MB_ICONEXCLAMATION:
            return BoxIcon::Warning;
        case MB_ICONASTERISK:
            return BoxIcon::Information;
        default:
            return BoxIcon::None;
    }
}

constexpr int kIconSide = 32;
// The icon's background while it is drawn: a colour none of its shapes uses, left clear.
constexpr COLORREF kIconClear = RGB(255, 0, 255);

// Draws `glyph` in a bold font of `height` pixels, centred in `box`.
void draw_icon_glyph(HDC dc, const char* glyph, int height, const char* face, COLORREF colour, RECT box) {
    LOGFONTA lf{};
    lf.lfHeight = -height;
    lf.lfWeight = FW_BOLD;
    std::strncpy(lf.lfFaceName, face, sizeof lf.lfFaceName - 1);
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    DrawTextA(dc, glyph, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    DeleteObject(font);
}

// A disc of `fill` with a darker rim of `rim`.
void draw_icon_disc(HDC dc, COLORREF fill, COLORREF rim) {
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, rim);
    HGDIOBJ old_brush = SelectObject(dc, brush), old_pen = SelectObject(dc, pen);
    Ellipse(dc, 1, 1, kIconSide - 1, kIconSide - 1);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(brush);
    DeleteObject(pen);
}

void draw_icon_shape(HDC dc, BoxIcon kind) {
    switch (kind) {
        case BoxIcon::Stop: {
            draw_icon_disc(dc, RGB(220, 30, 30), RGB(140, 0, 0));
            HPEN pen = CreatePen(PS_SOLID, 4, RGB(255, 255, 255));
            HGDIOBJ old = SelectObject(dc, pen);
            MoveToEx(dc, 10, 10, nullptr);
            LineTo(dc, 22, 22);
            MoveToEx(dc, 21, 10, nullptr);
            LineTo(dc, 9, 22);
            SelectObject(dc, old);
            DeleteObject(pen);
            return;
        }
        case BoxIcon::Warning: {
            // Row by row from the apex (16, 2) to the base, y 29, then the black rim.
            HPEN fill = CreatePen(PS_SOLID, 1, RGB(250, 210, 20));
            HGDIOBJ old = SelectObject(dc, fill);
            for (int y = 3; y < 29; ++y) {
                const int half = (y - 2) * 14 / 27;
                MoveToEx(dc, 16 - half, y, nullptr);
                LineTo(dc, 16 + half + 1, y);
            }
            HPEN rim = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
            SelectObject(dc, rim);
            const POINT outline[] = {{16, 1}, {1, 29}, {31, 29}, {16, 1}};
            Polyline(dc, outline, 4);
            SelectObject(dc, old);
            DeleteObject(fill);
            DeleteObject(rim);
            draw_icon_glyph(dc, "!", 20, "Arial", RGB(0, 0, 0), RECT{0, 8, kIconSide, 29});
            return;
        }
        case BoxIcon::Information:
            draw_icon_disc(dc, RGB(30, 90, 210), RGB(0, 40, 140));
            draw_icon_glyph(dc, "i", 24, "Times New Roman", RGB(255, 255, 255), RECT{0, 0, kIconSide, kIconSide});
            return;
        case BoxIcon::Question:
            draw_icon_disc(dc, RGB(30, 90, 210), RGB(0, 40, 140));
            draw_icon_glyph(dc, "?", 22, "Arial", RGB(255, 255, 255), RECT{0, 0, kIconSide, kIconSide});
            return;
        case BoxIcon::None:
            return;
    }
}

// The icon the box's style asks for, or null; DestroyIcon ends it.
HICON make_box_icon(UINT type) {
    const BoxIcon kind = box_icon_of(type);
    if (kind == BoxIcon::None) return nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bits = CreateCompatibleBitmap(screen, kIconSide, kIconSide);
    HGDIOBJ old = SelectObject(dc, bits);
    HBRUSH clear = CreateSolidBrush(kIconClear);
    RECT all{0, 0, kIconSide, kIconSide};
    FillRect(dc, &all, clear);
    DeleteObject(clear);
    draw_icon_shape(dc, kind);
    auto image = std::make_shared<plat::user::IconImage>();
    image->width = image->height = kIconSide;
    image->pixels.reserve(static_cast<std::size_t>(kIconSide * kIconSide));
    for (int y = 0; y < kIconSide; ++y)
        for (int x = 0; x < kIconSide; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            image->pixels.push_back(c == kIconClear ? 0u
                                                    : 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) |
                                                          GetBValue(c));
        }
    SelectObject(dc, old);
    DeleteObject(bits);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return plat::user::make_icon(image);
}

// ---------------------------------------------------------------- the box

const char* box_button_text(int id) {
    for (const BoxButtonText& b : kBoxButtonTexts)
        if (b.id == id) return b.text;
    return "OK";
}

struct BoxAnswers {
    std::vector<int> buttons;
    int default_id = IDOK;
    HICON icon = nullptr;
};

// Escape and the close button answer Cancel, or the only button of a one-button box;
// otherwise they do nothing.
int box_escape_answer(const BoxAnswers& a) {
    if (std::find(a.buttons.begin(), a.buttons.end(), IDCANCEL) != a.buttons.end()) return IDCANCEL;
    return a.buttons.size() == 1 ? a.buttons[0] : 0;
}

// Dialog units down the box, in its pixels.
int box_pixels_down(HWND dialog, int units) {
    RECT r{0, 0, 0, units};
    MapDialogRect(dialog, &r);
    return r.bottom;
}

// The window's place in the box's client area.
RECT place_in_box(HWND dialog, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Fits the box to its text as the static wraps and draws it, in the static's font and
// width: the text's lines (the icon's height when taller, the text then centred on it),
// the buttons below them, and the box around both.
void fit_box_to_text(HWND dialog) {
    HWND text = GetDlgItem(dialog, kBoxTextId);
    if (!text) return;
    const RECT at = place_in_box(dialog, text);
    std::string body(static_cast<std::size_t>(GetWindowTextLengthA(text)) + 1, '\0');
    body.resize(static_cast<std::size_t>(GetWindowTextA(text, body.data(), static_cast<int>(body.size()))));
    RECT lines{0, 0, at.right - at.left, 0};
    HDC dc = GetDC(text);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(text, WM_GETFONT, 0, 0)));
    DrawTextA(dc, body.c_str(), -1, &lines, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(text, dc);
    const int text_height = lines.bottom - lines.top;
    const int margin = box_pixels_down(dialog, kBoxMargin);
    int body_height = text_height;
    if (HWND icon = GetDlgItem(dialog, kBoxIconId)) {
        const RECT r = place_in_box(dialog, icon);
        body_height = std::max(body_height, static_cast<int>(r.bottom - r.top));
    }
    SetWindowPos(text, nullptr, at.left, margin + (body_height - text_height) / 2, at.right - at.left, text_height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    const int buttons_top = margin + body_height + 2 * margin;
    int client_height = buttons_top;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (c == text || GetDlgCtrlID(c) == kBoxIconId) continue;
        const RECT r = place_in_box(dialog, c);
        SetWindowPos(c, nullptr, r.left, buttons_top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        client_height = std::max(client_height, static_cast<int>(buttons_top + r.bottom - r.top + margin));
    }
    // Centred over its owner (the screen when it has none) as it opened, and kept on the screen.
    RECT client{}, frame{};
    GetClientRect(dialog, &client);
    GetWindowRect(dialog, &frame);
    const int height = frame.bottom - frame.top + client_height - (client.bottom - client.top);
    RECT over{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const int screen_bottom = over.bottom;
    if (HWND owner = GetWindow(dialog, GW_OWNER)) GetWindowRect(owner, &over);
    const int top = std::clamp(static_cast<int>(over.top + (over.bottom - over.top - height) / 2), 0,
                               std::max(0, screen_bottom - height));
    SetWindowPos(dialog, nullptr, frame.left, top, frame.right - frame.left, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK box_proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        fit_box_to_text(dialog);
        // The default button takes the focus.
        auto* answers = reinterpret_cast<BoxAnswers*>(lparam);
        if (answers && answers->icon)
            SendDlgItemMessageA(dialog, kBoxIconId, STM_SETICON, reinterpret_cast<WPARAM>(answers->icon), 0);
        if (HWND button = answers ? GetDlgItem(dialog, answers->default_id) : nullptr) {
            SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
            return FALSE;
        }
        return TRUE;
    }
    if (msg != WM_COMMAND || HIWORD(wparam) != BN_CLICKED) return FALSE;
    auto* answers = reinterpret_cast<BoxAnswers*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (!answers) return FALSE;
    int id = LOWORD(wparam);
    if (id == IDCANCEL) id = box_escape_answer(*answers);
    if (std::find(answers->buttons.begin(), answers->buttons.end(), id) != answers->buttons.end())
        EndDialog(dialog, id);
    return TRUE;
}

int show_message_box(HWND owner, const char* text, const char* caption, UINT type, const int* buttons, int count) {
    if (!buttons || count <= 0) return 0;
    BoxAnswers answers{std::vector<int>(buttons, buttons + count)};
    // The text's width, counted in average characters: long lines wrap within the widest.
    // Its height, counted so too, is the box's first guess, which WM_INITDIALOG corrects
    // to the lines drawn.
    std::string body = text ? text : "";
    int widest = 0, lines = 0;
    for (std::size_t start = 0; start <= body.size();) {
        std::size_t end = std::min(body.find('\n', start), body.size());
        int width = static_cast<int>(end - start) * kBoxCharWidth;
        lines += std::max(1, (width + kBoxMaxTextWidth - 1) / kBoxMaxTextWidth);
        widest = std::max(widest, std::min(width, kBoxMaxTextWidth));
        start = end + 1;
    }
    int row = count * kBoxButtonWidth + (count - 1) * kBoxButtonGap;
    // The icon at the top left, the text beside it: wrapped within its widest, centred on
    // the icon when shorter.
    answers.icon = make_box_icon(type);
    const int text_left = kBoxMargin + (answers.icon ? kBoxIconWidth + kBoxIconGap : 0);
    // The box is wide enough for its caption too, as far as the widest text would go.
    const std::string title = caption ? caption : "Error";
    const int caption_width =
        std::min(static_cast<int>(title.size()) * kBoxCharWidth + kBoxCaptionButtonRoom, kBoxMaxTextWidth) - 2 * kBoxMargin;
    int width = std::max({text_left - kBoxMargin + widest, row, 100, caption_width}) + 2 * kBoxMargin;
    int text_height = lines * kBoxLineHeight;
    const int body_height = std::max(text_height, answers.icon ? kBoxIconHeight : 0);
    int height = kBoxMargin + body_height + 2 * kBoxMargin + kBoxButtonHeight + kBoxMargin;
    int default_index = std::clamp(static_cast<int>((type >> 8) & 0xF), 0, count - 1);
    answers.default_id = buttons[default_index];

    std::vector<plat::DialogItemTemplate> items;
    if (answers.icon)
        items.push_back({WC_STATICA, WS_CHILD | WS_VISIBLE | SS_ICON | SS_CENTERIMAGE, 0, kBoxMargin, kBoxMargin,
                         kBoxIconWidth, kBoxIconHeight, kBoxIconId, "", 0, nullptr, 0});
    items.push_back({WC_STATICA, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, static_cast<std::int16_t>(text_left),
                     static_cast<std::int16_t>(kBoxMargin + (body_height - text_height) / 2),
                     static_cast<std::int16_t>(width - kBoxMargin - text_left), static_cast<std::int16_t>(text_height),
                     kBoxTextId, body.c_str(), 0, nullptr, 0});
    int x = (width - row) / 2, y = height - kBoxMargin - kBoxButtonHeight;
    for (int i = 0; i < count; ++i) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == default_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (i == 0) style |= WS_GROUP;
        items.push_back({WC_BUTTONA, style, 0, static_cast<std::int16_t>(x + i * (kBoxButtonWidth + kBoxButtonGap)),
                         static_cast<std::int16_t>(y), kBoxButtonWidth, kBoxButtonHeight, buttons[i],
                         box_button_text(buttons[i]), 0, nullptr, 0});
    }
    plat::DialogTemplate t{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT,
                           0,
                           0,
                           0,
                           static_cast<std::int16_t>(width),
                           static_cast<std::int16_t>(height),
                           title.c_str(),
                           8,
                           "MS Shell Dlg",
                           items.data(),
                           static_cast<std::uint32_t>(items.size())};
    INT_PTR chosen =
        DialogBoxIndirectParamA(nullptr, &t, owner, box_proc, reinterpret_cast<LPARAM>(&answers));
    if (answers.icon) DestroyIcon(answers.icon);
    return chosen > 0 ? static_cast<int>(chosen) : 0;
}

struct ScreenMessageBoxAtLoad {
    ScreenMessageBoxAtLoad() { plat::user::set_screen_message_box(&show_message_box); }
} g_screen_message_box_at_load;

}  // namespace
}  // namespace plat::ctl
