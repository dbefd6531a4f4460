// The message box on a real screen: a modal dialog of the text and the box's buttons,
// centred on its owner, that answers the button pressed.
#include <algorithm>
#include <string>
#include <vector>

#include "comctl/ctl_internal.h"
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

const char* box_button_text(int id) {
    for (const BoxButtonText& b : kBoxButtonTexts)
        if (b.id == id) return b.text;
    return "OK";
}

struct BoxAnswers {
    std::vector<int> buttons;
    int default_id = IDOK;
};

// Escape and the close button answer Cancel, or the only button of a one-button box;
// otherwise they do nothing.
int box_escape_answer(const BoxAnswers& a) {
    if (std::find(a.buttons.begin(), a.buttons.end(), IDCANCEL) != a.buttons.end()) return IDCANCEL;
    return a.buttons.size() == 1 ? a.buttons[0] : 0;
}

INT_PTR CALLBACK box_proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        // The default button takes the focus.
        auto* answers = reinterpret_cast<BoxAnswers*>(lparam);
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
    // The text's size, counted in average characters: long lines wrap within the widest.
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
    // The box is wide enough for its caption too, as far as the widest text would go.
    const std::string title = caption ? caption : "Error";
    const int caption_width =
        std::min(static_cast<int>(title.size()) * kBoxCharWidth + kBoxCaptionButtonRoom, kBoxMaxTextWidth) - 2 * kBoxMargin;
    int width = std::max({widest, row, 100, caption_width}) + 2 * kBoxMargin;
    int text_height = lines * kBoxLineHeight;
    int height = kBoxMargin + text_height + 2 * kBoxMargin + kBoxButtonHeight + kBoxMargin;
    int default_index = std::clamp(static_cast<int>((type >> 8) & 0xF), 0, count - 1);
    answers.default_id = buttons[default_index];

    std::vector<plat::DialogItemTemplate> items;
    items.push_back({WC_STATICA, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, kBoxMargin, kBoxMargin,
                     static_cast<std::int16_t>(width - 2 * kBoxMargin), static_cast<std::int16_t>(text_height),
                     IDC_STATIC, body.c_str(), 0, nullptr, 0});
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
    return chosen > 0 ? static_cast<int>(chosen) : 0;
}

struct ScreenMessageBoxAtLoad {
    ScreenMessageBoxAtLoad() { plat::user::set_screen_message_box(&show_message_box); }
} g_screen_message_box_at_load;

}  // namespace
}  // namespace plat::ctl
