/*
 * Compares what controls paint with stored reference pictures and with each other. One test
 * renders a whole window of controls, one a window's own scroll bar with a size box, and one a
 * dialog built from a resource template. Two more run a shared list of samples through painting
 * checks. A picture comes either from the platform renderer or from printed(), which asks the
 * control to paint into a memory DC with WM_PRINTCLIENT. The colour test swaps the parent's window
 * procedure for coloured_parent, which answers WM_CTLCOLOR messages only while g_ctlcolor_brush is
 * set.
 */
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "ctl_fixture.h"
#include "../../support/reference_picture.h"
#include "test_paths.h"

namespace {

using namespace ctltest;

// The parent's answer to its controls' WM_CTLCOLOR messages, when a test sets one.
HBRUSH g_ctlcolor_brush = nullptr;
// The parent's procedure saved when coloured_parent is installed; every message coloured_parent
// does not answer goes to it.
WNDPROC g_parent_original = nullptr;

LRESULT CALLBACK coloured_parent(HWND h, UINT m, WPARAM w, LPARAM l) {
    // The WM_CTLCOLOR messages run from WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC, so one range test
    // catches all of them. A null brush means no answer, and the message is passed on.
    if (g_ctlcolor_brush && m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) {
        // wParam of a WM_CTLCOLOR message is the control's DC, so the text colour set here is what
        // the control draws with.
        SetTextColor(reinterpret_cast<HDC>(w), RGB(0, 0, 128));
        return reinterpret_cast<LRESULT>(g_ctlcolor_brush);
    }
    return CallWindowProcA(g_parent_original, h, m, w, l);
}

class RenderTest : public ControlTest {
protected:
    // Resets the shared brush to null so a later test's parent does not answer colour messages
    // with a deleted brush.
    void TearDown() override {
        for (HICON icon : icons_) DestroyIcon(icon);
        if (g_ctlcolor_brush) DeleteObject(g_ctlcolor_brush);
        g_ctlcolor_brush = nullptr;
        ControlTest::TearDown();
    }
    // Keeps each icon made for a test in icons_ so TearDown destroys it after the test, while
    // controls may still be showing it.
    HICON icon(std::uint32_t rgb) {
        icons_.push_back(solid_icon(rgb));
        return icons_.back();
    }

    // What the control shows on the screen, and what WM_PRINTCLIENT paints into a DC of
    // its size.
    static plat::gdi::Image printed(HWND h) {
        RECT r{};
        GetClientRect(h, &r);
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // A bitmap of the client size, so the control paints into an area exactly its own.
        HBITMAP bits = CreateCompatibleBitmap(screen, r.right, r.bottom);
        HGDIOBJ old = SelectObject(dc, bits);
        SendMessageA(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
        plat::gdi::Image out;
        out.width = r.right;
        out.height = r.bottom;
        for (int y = 0; y < r.bottom; ++y)
            for (int x = 0; x < r.right; ++x) {
                COLORREF c = GetPixel(dc, x, y);
                // COLORREF keeps red in its low byte. This repacks it as 0xRRGGBB, so
                // RGB(255,255,192) becomes 0xFFFFC0, the value the colour test counts.
                out.px.push_back((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
            }
        SelectObject(dc, old);
        DeleteObject(bits);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return out;
    }

    std::vector<HICON> icons_;
};

// Fixes the reference directory so tests name only the picture.
void expect_matches_reference(const plat::gdi::Image& got, const char* name) {
    testsupport::expect_matches_reference(got, kComctlReferenceDir, name);
}

TEST_F(RenderTest, AWindowOfEveryKindOfControlRendersAsItsReference) {
    control(WC_BUTTONA, "&Plot", BS_DEFPUSHBUTTON, {290, 10, 380, 35}, 1);
    HWND check = control(WC_BUTTONA, "Stiction compensation", BS_AUTOCHECKBOX, {10, 10, 180, 28}, 224);
    SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
    control(WC_BUTTONA, "Units", BS_GROUPBOX, {10, 35, 180, 105}, 50);
    HWND counts = control(WC_BUTTONA, "Counts", BS_AUTORADIOBUTTON | WS_GROUP, {20, 55, 170, 73}, 51);
    control(WC_BUTTONA, "Revolutions", BS_AUTORADIOBUTTON, {20, 78, 170, 96}, 52);
    SendMessageA(counts, BM_SETCHECK, BST_CHECKED, 0);
    HWND picture = control(WC_STATICA, "", SS_ICON, {200, 10, 232, 42}, 60);
    SendMessageA(picture, STM_SETICON, reinterpret_cast<WPARAM>(icon(0xC00000)), 0);
    control(WC_STATICA, "", SS_ETCHEDHORZ, {10, 115, 380, 117}, 61);
    HWND list = control(WC_COMBOBOXA, "", CBS_DROPDOWNLIST | WS_VSCROLL, {200, 55, 380, 160}, 236);
    for (const char* t : {"All", "Axis 1", "Axis 2"}) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessageA(list, CB_SETCURSEL, 1, 0);
    HWND bar = control(PROGRESS_CLASSA, "", 0, {200, 85, 380, 105}, 9045);
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 10));
    SendMessageA(bar, PBM_SETPOS, 3, 0);
    // A report view with a client edge, sorted ascending by its first column and with a header
    // that does not sort when clicked.
    HWND view = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
                                WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SORTASCENDING | LVS_NOSORTHEADER, 10, 125, 370,
                                120, parent_, reinterpret_cast<HMENU>(237), nullptr, nullptr);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_MASK, 2, 8);
    ImageList_AddIcon(images, icon(0x008000));
    ImageList_AddIcon(images, icon(0x0000C0));
    SendMessageA(view, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    LVCOLUMNA col{LVCF_TEXT | LVCF_WIDTH, 0, 200, const_cast<char*>("Resource Type"), 0, 0};
    SendMessageA(view, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
    col.cx = 140;
    col.pszText = const_cast<char*>("Number of Resources");
    SendMessageA(view, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&col));
    const std::pair<const char*, const char*> rows[] = {{"Axes", "4"}, {"ADC channels", "8"}, {"Encoders", "4"}};
    int image = 0;
    for (auto [type, count] : rows) {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        // Index 99 is past the end; a sorted view chooses the place itself, so the index
        // LVM_INSERTITEMA answers is used for the second column.
        item.iItem = 99;
        item.pszText = const_cast<char*>(type);
        // The images alternate 0, 1, 0 over the three rows.
        item.iImage = image++ % 2;
        int at = static_cast<int>(SendMessageA(view, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        LVITEMA sub{};
        sub.iSubItem = 1;
        sub.pszText = const_cast<char*>(count);
        SendMessageA(view, LVM_SETITEMTEXTA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
    }
    // Focus goes to the parent so no control holds it when the picture is taken.
    SetFocus(parent_);

    expect_matches_reference(plat::gdi::render_window(parent_), "controls.png");
    DestroyWindow(view);
    ImageList_Destroy(images);
}

TEST_F(RenderTest, AWindowsOwnScrollBarAndASizeBoxRenderAsTheirReference) {
    HWND w = CreateWindowExA(0, kParentClass, "Servo Tune", WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME, 40, 40,
                             300, 200, nullptr, nullptr, nullptr, nullptr);
    // Range 0 to 510 with a page of 401 leaves something to scroll, so the frame shows a
    // horizontal bar.
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 510, 401, 50, 0};
    SetScrollInfo(w, SB_HORZ, &si, TRUE);
    RECT c{};
    GetClientRect(w, &c);
    // The size box is given the whole client area; SBS_SIZEBOXBOTTOMRIGHTALIGN places it in the
    // bottom-right corner at the standard size.
    CreateWindowExA(0, WC_SCROLLBARA, "", WS_CHILD | WS_VISIBLE | SBS_SIZEBOX | SBS_SIZEBOXBOTTOMRIGHTALIGN, 0, 0,
                    c.right, c.bottom, w, nullptr, nullptr, nullptr);
    HWND bar = CreateWindowExA(0, WC_SCROLLBARA, "", WS_CHILD | WS_VISIBLE | SBS_VERT, 20, 20, 17, 100, w, nullptr,
                               nullptr, nullptr);
    // Range 0 to 100 with a page of 25 allows positions up to 76, so 75 is kept as asked.
    si = {sizeof(si), SIF_ALL, 0, 100, 25, 75, 0};
    SetScrollInfo(bar, SB_CTL, &si, TRUE);
    expect_matches_reference(plat::gdi::render_window(w), "scrolled.png");
    DestroyWindow(w);
}

// Each control in one state, for the checks that compare paintings.
struct Sample {
    const char* cls;
    const char* text;
    DWORD style;
    // Optional; null when the default state is what is to be painted.
    std::function<void(HWND)> prepare;
};

std::vector<Sample> samples() {
    return {
        {WC_BUTTONA, "OK", BS_DEFPUSHBUTTON, nullptr},
        {WC_BUTTONA, "Enabled", BS_AUTOCHECKBOX, [](HWND h) { SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0); }},
        {WC_BUTTONA, "Mode", BS_GROUPBOX, nullptr},
        {WC_STATICA, "Clear the return data buffer:", SS_LEFT, nullptr},
        {WC_EDITA, "12.5", 0, nullptr},
        {WC_COMBOBOXA, "", CBS_DROPDOWNLIST,
         [](HWND h) {
             SendMessageA(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("TRGB 0"));
             SendMessageA(h, CB_SETCURSEL, 0, 0);
         }},
        {WC_SCROLLBARA, "", SBS_HORZ,
         [](HWND h) {
             SCROLLINFO si{sizeof(si), SIF_ALL, 0, 100, 20, 30, 0};
             SetScrollInfo(h, SB_CTL, &si, TRUE);
         }},
        {PROGRESS_CLASSA, "", 0, [](HWND h) { SendMessageA(h, PBM_SETPOS, 40, 0); }},
        {WC_LISTVIEWA, "", LVS_REPORT | LVS_NOCOLUMNHEADER,
         [](HWND h) {
             LVCOLUMNA col{LVCF_WIDTH, 0, 100, nullptr, 0, 0};
             SendMessageA(h, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
             LVITEMA item{};
             item.mask = LVIF_TEXT;
             item.pszText = const_cast<char*>("Error Description");
             SendMessageA(h, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
         }},
    };
}

// Paints each sample both ways, through the renderer and through WM_PRINTCLIENT, and expects
// identical pixels.
TEST_F(RenderTest, EveryControlPaintsTheSamePixelsOnTheScreenAndIntoAGivenDc) {
    for (const Sample& s : samples()) {
        HWND h = control(s.cls, s.text, s.style, {20, 20, 160, 44}, 7);
        if (s.prepare) s.prepare(h);
        plat::gdi::Image shown = plat::gdi::render_window(h);
        plat::gdi::Image given = printed(h);
        EXPECT_EQ(shown, given) << s.cls << " " << s.style;
        DestroyWindow(h);
    }
}

TEST_F(RenderTest, ControlsTakeTheParentsColourAnswerAndLookDifferentDisabledAndInAnotherFont) {
    // SetWindowLongPtrA answers the procedure it replaces, which coloured_parent forwards to and
    // which is put back at the end.
    g_parent_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(parent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(coloured_parent)));
    LOGFONTA lf{};
    lf.lfHeight = -16;
    lf.lfWeight = FW_BOLD;
    std::strcpy(lf.lfFaceName, "MS Shell Dlg");
    HFONT big = CreateFontIndirectA(&lf);
    for (const Sample& s : samples()) {
        // The list view has a colour of its own; a push button's face is the system's.
        bool colours = std::string(s.cls) != WC_LISTVIEWA && s.style != BS_DEFPUSHBUTTON;
        HWND h = control(s.cls, s.text, s.style, {20, 20, 160, 44}, 7);
        if (s.prepare) s.prepare(h);
        plat::gdi::Image plain = printed(h);

        g_ctlcolor_brush = CreateSolidBrush(RGB(255, 255, 192));
        plat::gdi::Image coloured = printed(h);
        // 0xFFFFC0 is the brush colour in printed()'s 0xRRGGBB packing; a single such pixel counts
        // as taking the answer.
        bool yellow = std::count(coloured.px.begin(), coloured.px.end(), 0xFFFFC0u) > 0;
        EXPECT_EQ(yellow, colours) << s.cls << " " << s.style;
        DeleteObject(g_ctlcolor_brush);
        // Cleared before the next steps so the disabled and font pictures are painted without the
        // colour answer.
        g_ctlcolor_brush = nullptr;

        EnableWindow(h, FALSE);
        EXPECT_NE(printed(h), plain) << s.cls << " " << s.style << ": no disabled look";
        EnableWindow(h, TRUE);
        // Re-enabling must give back exactly the first picture.
        EXPECT_EQ(printed(h), plain) << s.cls;

        // Samples with text, plus the combo box and the list view, whose prepare gives them items;
        // the scroll bar and progress bar have nothing a font could change.
        bool has_text = *s.text || std::string(s.cls) == WC_COMBOBOXA || std::string(s.cls) == WC_LISTVIEWA;
        SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
        EXPECT_EQ(SendMessageA(h, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(big)) << s.cls;
        if (has_text) {
            EXPECT_NE(printed(h), plain) << s.cls << " " << s.style << ": the font changed nothing";
        }
        DestroyWindow(h);
    }
    DeleteObject(big);
    // Puts the parent's own procedure back before the fixture tears the parent down.
    SetWindowLongPtrA(parent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_parent_original));
}

// The sample module's test dialog (caption, group box with two radio buttons, check box,
// label, drop-down list, default button), made modeless from its template.
TEST_F(RenderTest, ATestDialogFromItsTemplateRendersAsItsReference) {
    HMODULE module = LoadLibraryA("QvResSample.dll");
    ASSERT_NE(module, nullptr);
    // A lambda with no captures converts to a plain function pointer. It returns FALSE for every
    // message but WM_INITDIALOG, leaving those to the dialog's default handling; TRUE there lets
    // the dialog set the first focus.
    DLGPROC init = [](HWND dialog, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        if (msg != WM_INITDIALOG) return FALSE;
        // Checks 12 within the group 11 to 12, clearing 11.
        CheckRadioButton(dialog, 11, 12, 12);
        CheckDlgButton(dialog, 13, BST_CHECKED);
        for (const char* axis : {"Axis 1", "Axis 2", "Axis 3"})
            SendDlgItemMessageA(dialog, 15, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(axis));
        SendDlgItemMessageA(dialog, 15, CB_SETCURSEL, 1, 0);
        return TRUE;
    };
    HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(200), parent_, init, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOWNORMAL);
    plat::gdi::Image image = plat::gdi::render_window(dialog);
    RECT frame;
    GetWindowRect(dialog, &frame);
    // The rendered image is as wide as the whole window rectangle, so it includes the frame and
    // caption.
    EXPECT_EQ(image.width, frame.right - frame.left);
    expect_matches_reference(image, "dialog.png");
    DestroyWindow(dialog);
    FreeLibrary(module);
}

}  // namespace
