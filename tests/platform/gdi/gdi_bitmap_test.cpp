/*
 * Tests the platform's GDI bitmaps. The cases cover device-independent bits read and written at
 * several depths, 16-bit masks, how monochrome bitmaps take colours in BitBlt, selection and size
 * rules, and the depths of compatible bitmaps. PNG round trips and icons drawn through their masks
 * are checked too. Most tests draw on a Canvas from the shared fixture, which gives a memory DC,
 * its bitmap and a pixel reader, and read results back with GetPixel or c.at.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "gdi_fixture.h"

namespace {

using namespace gditest;

class BitmapTest : public GdiTest {};

// A header-plus-table big enough for 256 colours.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

// The first query, with no bits and a zeroed header, fills the header from the bitmap. The second,
// after setting depth and BI_RGB, fills biSizeImage for that depth. The third reads the rows. The
// row count of 8 in these calls means it suits only 8-row bitmaps. The header is left as set, so
// SetDIBits can use the same info.
std::vector<std::uint8_t> read_bits(HDC dc, HBITMAP bm, int bits, DibInfo& info) {
    std::memset(&info, 0, sizeof info);
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    EXPECT_EQ(GetDIBits(dc, bm, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 8);
    info.header.biBitCount = static_cast<WORD>(bits);
    info.header.biCompression = BI_RGB;
    GetDIBits(dc, bm, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    std::vector<std::uint8_t> out(info.header.biSizeImage);
    EXPECT_EQ(GetDIBits(dc, bm, 0, 8, out.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 8);
    return out;
}

TEST_F(BitmapTest, DeviceIndependentBitsRoundTripPixelForPixel) {
    Canvas c(8, 8);
    // Colours every depth can hold: black, white and pure primaries of the 8-bit cube.
    const COLORREF palette[] = {kBlack, kWhite, kRed, kBlue, RGB(0, 255, 0), RGB(255, 255, 0)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) SetPixel(c.dc, x, y, palette[(x * 3 + y) % 6]);
    struct Case {
        int bits;
        bool mono_colours;  // the depth holds only black and white
    };
    // The 1-bit case turns every colour but white to black; the other depths must keep each colour
    // exactly.
    for (const Case& k : {Case{24, false}, Case{8, false}, Case{1, true}, Case{32, false}, Case{4, false}}) {
        DibInfo info;
        std::vector<std::uint8_t> bits = read_bits(c.dc, c.bitmap, k.bits, info);
        // The copy is compatible with the canvas's DC, so it has the canvas's depth whatever depth
        // the bits were read at.
        HBITMAP copy = CreateCompatibleBitmap(c.dc, 8, 8);
        EXPECT_EQ(SetDIBits(c.dc, copy, 0, 8, bits.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 8);
        HDC view = CreateCompatibleDC(c.dc);
        HGDIOBJ old = SelectObject(view, copy);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                COLORREF want = c.at(x, y);
                if (k.mono_colours) want = want == kWhite ? kWhite : kBlack;
                EXPECT_EQ(GetPixel(view, x, y), want) << k.bits << " bits at " << x << "," << y;
            }
        SelectObject(view, old);
        DeleteDC(view);
        DeleteObject(copy);
    }
}

TEST_F(BitmapTest, SixteenBitFieldsAreReadThroughTheirMasks) {
    Canvas c(2, 1);
    SetPixel(c.dc, 0, 0, RGB(255, 0, 0));
    SetPixel(c.dc, 1, 0, RGB(0, 0, 255));
    struct {
        BITMAPINFOHEADER h;
        DWORD masks[3];
    } info{};
    // The header describes a bottom-up image of 2 by 1 pixels, one plane, 16 bits, with
    // BI_BITFIELDS, so GetDIBits also fills the three masks.
    info.h = {sizeof(BITMAPINFOHEADER), 2, 1, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0};
    std::uint8_t bits[4] = {};
    EXPECT_EQ(GetDIBits(c.dc, c.bitmap, 0, 1, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 1);
    EXPECT_EQ(info.masks[0], 0x7C00u);
    // Full red is 31 << 10 = 0x7C00, which is stored little-endian, so the first pixel's second
    // byte is 0x7C.
    EXPECT_EQ(bits[1], 0x7C);  // red in the top five bits of the first pixel
    // 5-6-5 masks of the caller's own are honoured when setting.
    info.masks[0] = 0xF800;
    info.masks[1] = 0x07E0;
    info.masks[2] = 0x001F;
    // Little-endian, the first pixel is 0x07E0, every green bit under the 5-6-5 masks, and the
    // second is 0x001F, full blue.
    std::uint8_t green[4] = {0xE0, 0x07, 0x1F, 0x00};
    EXPECT_EQ(SetDIBits(c.dc, c.bitmap, 0, 1, green, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS), 1);
    EXPECT_EQ(c.at(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(c.at(1, 0), RGB(0, 0, 255));
}

TEST_F(BitmapTest, AMonochromeBitmapTakesTheTextAndBackgroundColours) {
    Canvas c(4, 1);
    const std::uint8_t rows[2] = {0xA0, 0x00};  // 1 0 1 0: white black white black
    // This is a 4 by 1 bitmap with one plane and one bit per pixel. The top nibble of 0xA0 gives
    // its four pixels, and the row is padded to a 16-bit word.
    HBITMAP mono = CreateBitmap(4, 1, 1, 1, rows);
    HDC mdc = CreateCompatibleDC(c.dc);
    HGDIOBJ old = SelectObject(mdc, mono);
    EXPECT_EQ(GetDeviceCaps(mdc, BITSPIXEL), 1);
    SetTextColor(c.dc, kRed);   // black bits
    SetBkColor(c.dc, kBlue);    // white bits
    BitBlt(c.dc, 0, 0, 4, 1, mdc, 0, 0, SRCCOPY);
    EXPECT_EQ(c.at(0, 0), kBlue);
    EXPECT_EQ(c.at(1, 0), kRed);
    EXPECT_EQ(c.at(2, 0), kBlue);
    // And back: the colour source's background colour becomes white, the rest black.
    SetBkColor(c.dc, kRed);
    BitBlt(mdc, 0, 0, 4, 1, c.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(mdc, 0, 0), kBlack);
    EXPECT_EQ(GetPixel(mdc, 1, 0), kWhite);
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(bm.bmWidth, 4);
    SelectObject(mdc, old);
    DeleteDC(mdc);
    DeleteObject(mono);
}

TEST_F(BitmapTest, ASelectedBitmapCannotBeDeletedAndBadSizesAreRefused) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 10, 10);
    HGDIOBJ old = SelectObject(mem, bm);
    // A bitmap selected into a DC cannot be deleted, and both stay usable.
    EXPECT_FALSE(DeleteObject(bm));
    EXPECT_EQ(GetObjectType(bm), static_cast<DWORD>(OBJ_BITMAP));  // both intact
    RECT r{0, 0, 10, 10};
    EXPECT_TRUE(FillRect(mem, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    HDC other = CreateCompatibleDC(screen);
    EXPECT_EQ(SelectObject(other, bm), nullptr);  // one DC at a time
    DeleteDC(other);
    SelectObject(mem, old);
    EXPECT_TRUE(DeleteObject(bm));
    // Zero or negative sizes and a very large one are refused. SetLastError(0) first ensures the
    // error read afterwards comes from this call.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-5, 5}, {100000, 100000}}) {
        SetLastError(0);
        EXPECT_EQ(CreateCompatibleBitmap(screen, w, h), nullptr) << w << "x" << h;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The screen starts at 32 bits, and set_screen_bits changes what GetDeviceCaps reports.
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    plat::gdi::set_screen_bits(16);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

TEST_F(BitmapTest, CompatibleBitmapsReportTheScreensDepthAndMonochromeOnesOneBit) {
    HDC screen = GetDC(nullptr);
    plat::gdi::set_screen_bits(24);
    HBITMAP colour = CreateCompatibleBitmap(screen, 5, 2);
    HDC mem = CreateCompatibleDC(screen);
    // A fresh memory DC holds a monochrome bitmap, so a bitmap compatible with it is 1 bit deep.
    HBITMAP mono = CreateCompatibleBitmap(mem, 5, 2);
    // Bytes per row: 5 pixels of 24 bits is 120 bits, padded to 128, giving 16 bytes; 5 pixels of
    // 1 bit pads to 32 bits, giving 4 bytes.
    for (auto [bm, bits, row] : {std::tuple{colour, 24, 16u}, std::tuple{mono, 1, 4u}}) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        // With no bits buffer, the call fills the header and returns the 2 rows.
        EXPECT_EQ(GetDIBits(screen, bm, 0, 0, nullptr, &info, DIB_RGB_COLORS), 2);
        EXPECT_EQ(info.bmiHeader.biBitCount, bits);
        EXPECT_EQ(info.bmiHeader.biSizeImage, 2 * row);  // rows padded to 32 bits
        BITMAP b{};
        ASSERT_EQ(GetObjectA(bm, sizeof b, &b), static_cast<int>(sizeof b));
        EXPECT_EQ(b.bmBitsPixel, bits);
    }
    DeleteObject(colour);
    DeleteObject(mono);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

// A picture comes back from its PNG file pixel for pixel, whatever its colours: written
// through a palette up to 256 of them, as RGB rows beyond.
TEST_F(BitmapTest, PicturesComeBackFromTheirPngFilesPixelForPixel) {
    struct Case {
        const char* name;
        int width, height;
        std::uint32_t (*colour)(int x, int y);
    };
    // The cases straddle 256 colours: "256 colours" uses exactly 256 greys, and "257 colours" one
    // more.
    const Case cases[] = {
        {"one pixel", 1, 1, [](int, int) { return 0x123456u; }},
        {"one colour", 40, 30, [](int, int) { return 0xF0F0F0u; }},
        {"black and white", 33, 7, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFu : 0u; }},
        {"256 colours", 64, 8, [](int x, int y) { return static_cast<std::uint32_t>((y * 64 + x) % 256) * 0x010101u; }},
        {"257 colours", 257, 1, [](int x, int) { return static_cast<std::uint32_t>(x) * 0x000101u; }},
        {"every pixel its own", 90, 70, [](int x, int y) { return static_cast<std::uint32_t>(y * 90 + x) * 2654435761u & 0xFFFFFFu; }},
    };
    // One temporary file is reused by every case and removed at the end.
    const std::string file = (std::filesystem::path(::testing::TempDir()) / "round_trip.png").string();
    for (const Case& c : cases) {
        plat::gdi::Image image;
        image.width = c.width;
        image.height = c.height;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) image.px.push_back(c.colour(x, y));
        ASSERT_TRUE(plat::gdi::write_png(image, file)) << c.name;
        plat::gdi::Image back;
        ASSERT_TRUE(plat::gdi::read_png(file, back)) << c.name;
        EXPECT_TRUE(back == image) << c.name;
    }
    std::filesystem::remove(file);
}

TEST_F(BitmapTest, IconsDrawThroughTheirMask) {
    Canvas c(4, 1);
    RECT all{0, 0, 4, 1};
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    const std::uint8_t mask_bits[2] = {0x30, 0};   // 0 0 1 1: draw two, keep two
    HBITMAP mask = CreateBitmap(4, 1, 1, 1, mask_bits);
    HBITMAP color = CreateCompatibleBitmap(c.dc, 4, 1);
    HDC cdc = CreateCompatibleDC(c.dc);
    HGDIOBJ old = SelectObject(cdc, color);
    SetPixel(cdc, 0, 0, kRed);
    SetPixel(cdc, 1, 0, kBlue);
    SelectObject(cdc, old);
    DeleteDC(cdc);
    // The fields are icon TRUE, hotspot 0,0, then the mask and colour bitmaps.
    ICONINFO ii{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect keeps copies of the bitmaps, so the originals can be freed at once.
    DeleteObject(mask);
    DeleteObject(color);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(c.at(0, 0), kRed);
    EXPECT_EQ(c.at(1, 0), kBlue);
    // Where the mask is 1, the grey background shows through.
    EXPECT_EQ(c.at(2, 0), RGB(128, 128, 128));
    ICONINFO back{};
    // GetIconInfo hands back new bitmaps, which the caller must delete.
    EXPECT_TRUE(GetIconInfo(icon, &back));
    EXPECT_EQ(GetObjectType(back.hbmMask), static_cast<DWORD>(OBJ_BITMAP));
    DeleteObject(back.hbmMask);
    DeleteObject(back.hbmColor);
    EXPECT_TRUE(DestroyIcon(icon));
    // A second destroy of the same handle fails.
    EXPECT_FALSE(DestroyIcon(icon));
}

}  // namespace
