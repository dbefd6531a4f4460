// The fonts of dialog templates: made here, so that dialogs lay out by the real text
// metrics and hand their controls the template's font.
#include "gdi/wingdi.h"
#include "win32/dialogs.h"

namespace plat::gdi {
namespace {

plat::user::DialogFont make_dialog_font(const char* name, int points) {
    plat::user::DialogFont out;
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    LOGFONTA lf{};
    lf.lfHeight = -((points > 0 ? points : 8) * dpi + 36) / 72;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    const char* face = name ? name : "System";
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    out.font = CreateFontIndirectA(&lf);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, out.font);
    TEXTMETRICA tm{};
    SIZE extent{};
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (GetTextMetricsA(dc, &tm) && GetTextExtentPoint32A(dc, kLetters, 52, &extent)) {
        // The mean width of the letters, rounded.
        out.char_width = static_cast<int>((extent.cx / 26 + 1) / 2);
        out.char_height = static_cast<int>(tm.tmHeight);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return out;
}

struct DialogFontInstaller {
    DialogFontInstaller() {
        plat::user::set_dialog_font_maker(
            {make_dialog_font, [](HFONT font) { DeleteObject(static_cast<HGDIOBJ>(font)); }});
    }
    ~DialogFontInstaller() { plat::user::set_dialog_font_maker({}); }  // withdrawn when GDI unloads
} install_dialog_fonts;

}  // namespace
}  // namespace plat::gdi
