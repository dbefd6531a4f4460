// Device-context and GDI-object wrappers, and bitmap and icon records saved to byte streams
// and loaded back.
#include <vector>

#include "common/qvgdi.h"
#include "gdi_fixture.h"
#include "win32/registry.h"

namespace {

using gditest::Canvas;
using plat::com::ComPtr;

// The shared registry is reset on both sides so each registry stream starts empty, and TearDown
// puts the screen back to 32 bits because tests change the depth.
class GdiRecords : public gditest::GdiTest {
protected:
    void SetUp() override {
        gditest::GdiTest::SetUp();
        plat::Registry::shared().reset();
    }
    void TearDown() override {
        plat::Registry::shared().reset();
        plat::gdi::set_screen_bits(32);
        gditest::GdiTest::TearDown();
    }
};

// The pixels of a bitmap, read through a memory DC.
std::vector<COLORREF> pixels_of(HBITMAP bm) {
    BITMAP info{};
    GetObjectA(bm, sizeof info, &info);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    // The old selection is restored before DeleteDC so the bitmap is no longer selected into the
    // DC that is being deleted.
    HGDIOBJ old = SelectObject(mem, bm);
    std::vector<COLORREF> px;
    for (int y = 0; y < info.bmHeight; ++y)
        for (int x = 0; x < info.bmWidth; ++x) px.push_back(GetPixel(mem, x, y));
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return px;
}

int depth_of(HBITMAP bm) {
    BITMAP info{};
    GetObjectA(bm, sizeof info, &info);
    return info.bmBitsPixel;
}

// Each pixel gets its own colour; with at most 5 by 4 pixels every channel stays below 256, for
// example (4, 2) gives RGB(160, 120, 120).
HBITMAP painted_colour_bitmap(int w, int h) {
    HDC screen = GetDC(nullptr);
    // Compatible with the screen, so its depth follows plat::gdi::set_screen_bits.
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bm);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetPixel(mem, x, y, RGB(x * 40, y * 60, (x + y) * 20));
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return bm;
}

// Only the bytes written so far, from the start up to Position, so it must be called before the
// stream is rewound.
std::vector<std::uint8_t> record_bytes_of(CqvMemoryStream* s) { return {s->Data(), s->Data() + s->Position()}; }

void rewind_stream(IqvStream* s) {
    LARGE_INTEGER zero{};
    s->Seek(zero, 0, nullptr);
}

TEST_F(GdiRecords, BitmapsAndAnIconSavedToARegistryStreamLoadBackDrawingTheSamePixels) {
    plat::gdi::set_screen_bits(24);
    CqvBitmap colour(painted_colour_bitmap(5, 3), true);
    const std::uint8_t mono_rows[4] = {0xA0, 0, 0x40, 0};  // 1 0 1 / 0 1 0, rows padded to 16 bits
    CqvBitmap mono(CreateBitmap(3, 2, 1, 1, mono_rows), true);

    const std::uint8_t mask_rows[8] = {0x90, 0, 0, 0, 0, 0, 0x90, 0};  // corners show through
    CqvBitmap mask(CreateBitmap(4, 4, 1, 1, mask_rows), true);
    CqvBitmap picture(painted_colour_bitmap(4, 4), true);
    // An icon with hotspot (2, 1), checked again after the load.
    ICONINFO ii{TRUE, 2, 1, mask.Handle(), picture.Handle()};
    CqvIcon icon(CreateIconIndirect(&ii), true);
    {
        // The writing stream is released at the end of this scope before a second stream on the
        // same registry value reads it back.
        ComPtr<IqvStream> s(CreateRegistryStream("Records", "Images"));
        colour.Save(s.get());
        mono.Save(s.get());
        icon.Save(s.get());
    }
    ComPtr<IqvStream> s(CreateRegistryStream("Records", "Images"));
    CqvBitmap colour_back, mono_back;
    CqvIcon icon_back;
    // Records are read in the order they were written, since they lie one after another in the
    // stream.
    colour_back.Load(s.get());
    mono_back.Load(s.get());
    icon_back.Load(s.get());

    EXPECT_EQ(pixels_of(colour_back.Handle()), pixels_of(colour.Handle()));
    EXPECT_EQ(depth_of(colour_back.Handle()), 24);  // screen-compatible
    EXPECT_EQ(pixels_of(mono_back.Handle()), pixels_of(mono.Handle()));
    EXPECT_EQ(depth_of(mono_back.Handle()), 1);
    // The 4 by 4 icon is drawn at (1, 1) on 6 by 6 canvases, so the untouched border is compared
    // as well.
    Canvas before(6, 6), after(6, 6);
    DrawIconEx(before.dc, 1, 1, icon.Handle(), 0, 0, 0, nullptr, DI_NORMAL);
    DrawIconEx(after.dc, 1, 1, icon_back.Handle(), 0, 0, 0, nullptr, DI_NORMAL);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(after.at(x, y), before.at(x, y)) << x << "," << y;
    ICONINFO back{};
    ASSERT_TRUE(GetIconInfo(icon_back.Handle(), &back));
    EXPECT_EQ(back.xHotspot, 2u);
    EXPECT_EQ(back.yHotspot, 1u);
    // GetIconInfo hands back bitmaps that the caller must delete; the fixture counts GDI objects.
    DeleteObject(back.hbmMask);
    DeleteObject(back.hbmColor);
}

// A 5-pixel row at 3 bytes is 15 bytes, padded to 16, so the record is 13 + 4 + 44 + 3 × 16 = 109
// bytes.
TEST_F(GdiRecords, ATwentyFourBitRecordHoldsFourTableBytesAndFortyFourBytesOfBitmapInfo) {
    plat::gdi::set_screen_bits(24);
    CqvBitmap colour(painted_colour_bitmap(5, 3), true);
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    colour.Save(s.get());
    std::vector<std::uint8_t> record = record_bytes_of(s.get());
    const std::uint32_t row = 16;  // 15 bytes padded to 32 bits
    ASSERT_EQ(record.size(), 13 + 4 + 44 + 3 * row);
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.begin() + 13),
              (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::uint32_t n = 0, size_field = 0;
    std::memcpy(&n, &record[13], 4);
    std::memcpy(&size_field, &record[17], 4);
    // n at offset 13 holds 4, and the size field at offset 17 holds 40, the bitmap info header's
    // size.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(size_field, 40u);
    EXPECT_EQ(record[17 + 14], 24);  // biBitCount
}

TEST_F(GdiRecords, AnEightBitBitmapComesBackScreenCompatibleWithItsFullTable) {
    plat::gdi::set_screen_bits(8);
    CqvBitmap colour(painted_colour_bitmap(2, 2), true);
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    colour.Save(s.get());
    // 256 table entries at 4 bytes make 1024, and 2-byte rows pad to 4, so 13 + 4 + 40 + 1024 + 8
    // = 1089 bytes.
    ASSERT_EQ(record_bytes_of(s.get()).size(), 13 + 4 + 40 + 1024 + 2 * 4);
    rewind_stream(s.get());
    CqvBitmap back;
    back.Load(s.get());
    EXPECT_EQ(depth_of(back.Handle()), 8);
}

TEST_F(GdiRecords, ANullIconsRecordIsTheHeaderAndOneZeroAndLoadsEmpty) {
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    CqvIcon none;
    none.Save(s.get());
    // The same 13-byte header, followed by a single zero byte for the missing icon.
    EXPECT_EQ(record_bytes_of(s.get()), (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    rewind_stream(s.get());
    const std::uint8_t bits[2] = {0, 0};
    CqvBitmap mask(CreateBitmap(1, 1, 1, 1, bits), true);
    ICONINFO ii{TRUE, 0, 0, mask.Handle(), nullptr};
    CqvIcon held(CreateIconIndirect(&ii), true);
    held.Load(s.get());
    // Loading an empty record releases the icon the object held.
    EXPECT_EQ(held.Handle(), nullptr);  // the icon it held is gone (the fixture counts icons)
}

TEST_F(GdiRecords, SavingABitmapWithoutARecordFormatThrowsBeforeWriting) {
    ComPtr<CqvMemoryStream> s(CreateMemoryStream());
    CqvBitmap empty;
    EXPECT_THROW(empty.Save(s.get()), CqvStreamException);
    // Position still 0 shows that nothing was written before the throw.
    EXPECT_EQ(s->Position(), 0u);
}

struct BadRecord {
    const char* what;
    // Chooses which exception type the load must throw.
    bool end_of_stream;  // else a plain stream exception
    std::function<void(std::vector<std::uint8_t>&)> spoil;
};

// Offsets in a bitmap record: n at 13, the header from 17.
constexpr std::size_t kRecN = 13, kRecWidth = 17 + 4, kRecHeight = 17 + 8, kRecBits = 17 + 14, kRecSizeImage = 17 + 20,
                      kRecClrUsed = 17 + 32;

// Writes in host byte order, the same order that the memcpy reads use.
void put32(std::vector<std::uint8_t>& r, std::size_t at, std::uint32_t v) { std::memcpy(&r[at], &v, 4); }

TEST_F(GdiRecords, BadBitmapRecordsThrowAndLeaveTheBitmapAsItWas) {
    CqvBitmap colour(painted_colour_bitmap(3, 2), true);
    ComPtr<CqvMemoryStream> saved(CreateMemoryStream());
    colour.Save(saved.get());
    const std::vector<std::uint8_t> good = record_bytes_of(saved.get());
    // Each case copies the good record and changes it in one place.
    const std::vector<BadRecord> cases = {
        {"cut inside the header", true, [](auto& r) { r.resize(10); }},
        {"cut inside the bitmap info", true, [](auto& r) { r.resize(40); }},
        {"cut inside the pixels", true, [](auto& r) { r.pop_back(); }},
        {"a colour table larger than any format's", false, [](auto& r) { put32(r, kRecN, 0x7FFFFFF0); }},
        {"n not the one for the bit count", false, [](auto& r) { put32(r, kRecN, 8); }},
        {"a header size other than 40", false, [](auto& r) { put32(r, 17, 124); }},
        {"a bit count without a table size", false, [](auto& r) { r[kRecBits] = 7; }},
        {"huge dimensions with a matching image size", false,
         [](auto& r) {
             put32(r, kRecWidth, 0x10000);
             put32(r, kRecHeight, 0x10000);
             // Width times height is 2^32, so at any whole number of bytes per pixel the true
             // image size is a multiple of 2^32, and a 32-bit field holds 0.
             put32(r, kRecSizeImage, 0);  // 2^32 wraps to 0
         }},
        {"a negative width", false, [](auto& r) { put32(r, kRecWidth, static_cast<std::uint32_t>(-3)); }},
        {"an image size that does not match the rows", false, [](auto& r) { put32(r, kRecSizeImage, 1u << 30); }},
        {"a colour count whose table overflows", false, [](auto& r) { put32(r, kRecClrUsed, 0x40000001); }},
    };
    for (const BadRecord& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> record = good;
        c.spoil(record);
        ComPtr<CqvMemoryStream> s(CreateMemoryStream());
        ULONG n = 0;
        s->Write(record.data(), static_cast<ULONG>(record.size()), &n);
        // The stream's size is set to the record's length, so a cut record ends the stream at its
        // last byte.
        s->SetSize(ULARGE_INTEGER{{static_cast<ULONG>(record.size()), 0}});
        rewind_stream(s.get());
        CqvBitmap target;
        // Sampled after the stream exists, so an equal count afterwards means the failed load
        // leaked no GDI object.
        std::size_t objects = plat::gdi::live_objects();
        if (c.end_of_stream)
            EXPECT_THROW(target.Load(s.get()), CqvEndOfStreamException);
        else
            EXPECT_THROW(target.Load(s.get()), CqvStreamException);
        EXPECT_EQ(target.Handle(), nullptr);
        EXPECT_EQ(plat::gdi::live_objects(), objects);
    }
}

// ---------------------------------------------------------------- wrappers

struct DetachRecorder : CqvDCEntry {
    explicit DetachRecorder(std::vector<HDC>& log) : log(log) {}
    // Logs the handle the DC holds at the moment its entry is detached.
    void Detach(CqvDC& dc) override { log.push_back(dc.GetHandle()); }
    std::vector<HDC>& log;
};

TEST_F(GdiRecords, ContextsReleaseTheirHandleTheWayItWasObtainedAndDetachTheirEntries) {
    std::size_t objects = plat::gdi::live_objects();
    std::vector<HDC> detached;
    {
        CqvScreenDC screen;
        ASSERT_NE(screen.GetHandle(), nullptr);
        CqvMemoryDC mem(screen);
        ASSERT_NE(mem.GetHandle(), nullptr);
        // The recorder is attached to the memory DC; the test later expects exactly one detach.
        mem.Attach(new DetachRecorder(detached));
        HDC first = mem.GetHandle();
        mem.CreateCompatibleDC(screen.GetHandle());  // the first one is deleted
        EXPECT_NE(mem.GetHandle(), first);
        // Two contexts are counted, the screen DC and the current memory DC, which shows the first
        // memory DC is gone.
        EXPECT_EQ(plat::gdi::live_objects(), objects + 2);
        // false marks a borrowed handle, one this object does not release.
        CqvDC borrowed(screen.GetHandle(), false);
        CqvDC nothing(nullptr, true);  // owns nothing: no DeleteDC
        EXPECT_EQ(borrowed.Flag(), 0);
    }
    EXPECT_EQ(detached.size(), 1u);
    EXPECT_EQ(plat::gdi::live_objects(), objects);  // every context released
    {
        HDC dc = CreateCompatibleDC(nullptr);
        CqvDC owned(dc, true);
    }
    EXPECT_EQ(plat::gdi::live_objects(), objects);
}

TEST_F(GdiRecords, ContextOperationsAnswerThePreviousValuesAndConvertRectangles) {
    CqvScreenDC screen;
    CqvMemoryDC dc(screen);
    // Each setter returns the previous origin.
    EXPECT_EQ(dc.SetWindowOrg(10, 20), (CqvPoint{0, 0}));
    EXPECT_EQ(dc.SetWindowOrg(CqvPoint{1, 2}), (CqvPoint{10, 20}));
    EXPECT_EQ(dc.GetWindowOrg(), (CqvPoint{1, 2}));
    EXPECT_EQ(dc.OffsetViewportOrg(5, 5), (CqvPoint{0, 0}));
    EXPECT_EQ(dc.GetViewportOrg(), (CqvPoint{5, 5}));
    CqvRect r{0, 0, 10, 10};
    dc.DPtoLP(r);
    // Logical is device minus the viewport origin plus the window origin: (0, 0) minus (5, 5) plus
    // (1, 2) gives (-4, -3), and (10, 10) gives (6, 7).
    EXPECT_EQ(r, (CqvRect{-4, -3, 6, 7}));
    dc.LPtoDP(r);
    EXPECT_EQ(r, (CqvRect{0, 0, 10, 10}));
    // A new memory DC holds a 1 by 1 monochrome bitmap, so it reports 1 bit.
    EXPECT_EQ(dc.GetDeviceCaps(BITSPIXEL), 1);  // a new memory DC is monochrome
}

TEST_F(GdiRecords, ObjectsDeleteWhatTheyOwnAndNothingElse) {
    std::size_t objects = plat::gdi::live_objects();
    HBRUSH kept = CreateSolidBrush(RGB(1, 2, 3));
    {
        CqvBrush brush(RGB(9, 9, 9));
        CqvRgn rgn(CqvRect{0, 0, 4, 4});
        CqvGDIObj borrowed(kept, false);
        CqvScreenDC screen;
        CqvBitmap bm(screen, CqvPoint{3, 2});
        EXPECT_NE(bm.Handle(), nullptr);
        // Five objects: kept, the brush, the region, the screen DC and the bitmap; the borrowed
        // object adds none.
        EXPECT_EQ(plat::gdi::live_objects(), objects + 5);  // the screen DC among them
    }
    // Only kept remains, since the borrowed wrapper did not delete it.
    EXPECT_EQ(plat::gdi::live_objects(), objects + 1);
    DeleteObject(kept);
}

TEST(Rects, WidthsAreAbsoluteNormalizeOrdersTheCornersAndIntersectKeepsTheSharedPart) {
    // The corners are swapped, yet the width is |2 − 10| = 8 and the height |3 − 8| = 5.
    CqvRect r{10, 8, 2, 3};
    EXPECT_EQ(r.Width(), 8);
    EXPECT_EQ(r.Height(), 5);
    EXPECT_EQ(r.Size(), (CqvPoint{8, 5}));
    r.Normalize();
    EXPECT_EQ(r, (CqvRect{2, 3, 10, 8}));
    // {2, 3, 10, 8} and {5, 0, 20, 6} share {5, 3, 10, 6}.
    EXPECT_TRUE(r.Intersect(CqvRect{5, 0, 20, 6}));
    EXPECT_EQ(r, (CqvRect{5, 3, 10, 6}));
    // No overlap: the call answers false and leaves r empty.
    EXPECT_FALSE(r.Intersect(CqvRect{11, 0, 20, 6}));
    EXPECT_EQ(r, CqvRect{});
}

}  // namespace
