// A control's face: its dialog template at the template's size, which is also the extent a
// new control saves, painted in the container's background colour.
#include <vector>

#include "settings_fixture.h"

namespace {

using qvmic::ControlRow;
using qvmic::kControlRows;

using FaceTest = SettingsControlTest;

TEST_F(FaceTest, NewControlTakesItsTemplateSizeInHimetricAndSavesIt) {
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.coclass);
        // template_pixels gives the dialog template's size in pixels; a zero width would make the
        // extent and image checks below meaningless, so the row stops there.
        const SIZE pixels = template_pixels(row);
        ASSERT_GT(pixels.cx, 0);
        // Pixels become HIMETRIC at 96 per inch, rounded to nearest by adding half of 96 before
        // the division: 100 pixels give (254000 + 48) / 96 = 2646, where the exact value is
        // 2645.83.
        const std::uint32_t cx = static_cast<std::uint32_t>((pixels.cx * 2540 + 48) / 96);
        const std::uint32_t cy = static_cast<std::uint32_t>((pixels.cy * 2540 + 48) / 96);

        CComPtr<IPersistStreamInit> control = create<IPersistStreamInit>(row);
        ASSERT_TRUE(control);
        // InitNew alone, with no stream loaded, must already give the template extent.
        ASSERT_EQ(control->InitNew(), S_OK);
        CComQIPtr<IOleObject> ole(control.p);
        SIZEL extent{};
        ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
        EXPECT_EQ(extent.cx, static_cast<LONG>(cx));
        EXPECT_EQ(extent.cy, static_cast<LONG>(cy));

        CComPtr<IStream> out;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &out), S_OK);
        ASSERT_EQ(control->Save(out, TRUE), S_OK);
        // Up to 16 bytes are read and the vector is trimmed to what arrived, so a stream longer
        // than the expected 12 bytes fails the comparison instead of being cut to fit.
        std::vector<std::uint8_t> bytes(16);
        LARGE_INTEGER start{};
        ASSERT_EQ(out->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        ULONG got = 0;
        ASSERT_EQ(out->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got), S_OK);
        bytes.resize(got);
        // The saved stream is a fixed four-byte header followed by cx and cy, each as four
        // little-endian bytes, low byte first.
        std::vector<std::uint8_t> want = {0x00, 0x03, 0x00, 0x00};
        for (std::uint32_t v : {cx, cy})
            for (int i = 0; i < 4; ++i) want.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        EXPECT_EQ(bytes, want);
    }
}

TEST_F(FaceTest, HostedControlShowsItsTemplateInTheAmbientColour) {
    // GetSysColor returns a COLORREF laid out as 0x00BBGGRR, while the rendered image packs pixels
    // as 0xRRGGBB, so the channels are reordered before any comparison.
    const COLORREF face_colour = GetSysColor(COLOR_BTNFACE);
    const std::uint32_t face_pixel = (GetRValue(face_colour) << 16) | (GetGValue(face_colour) << 8) | GetBValue(face_colour);
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.coclass);
        const SIZE pixels = template_pixels(row);
        // The host window is made exactly the template size so the face's client area and the
        // rendered image can be compared with it.
        HWND host = CreateWindowExA(0, CAxWindow_ClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, pixels.cx, pixels.cy,
                                    parent_, nullptr, nullptr, nullptr);
        ASSERT_NE(host, nullptr);
        CComPtr<IUnknown> control;
        // The control is created by its ProgID, the library name joined to the coclass, which
        // works only because the fixture registered the library.
        ASSERT_EQ(AtlAxCreateControlEx(CA2W((std::string("QVMotionInitControls.") + row.coclass).c_str()), host,
                                       nullptr, nullptr, &control),
                  S_OK);
        // The control's own window, its face, is the host's first child; any child of the face
        // counts as a field.
        HWND face = GetWindow(host, GW_CHILD);
        ASSERT_NE(face, nullptr);
        const bool has_fields = GetWindow(face, GW_CHILD) != nullptr;
        RECT rc{};
        GetClientRect(face, &rc);
        EXPECT_EQ(rc.right, pixels.cx);
        EXPECT_EQ(rc.bottom, pixels.cy);

        const plat::gdi::Image image = plat::gdi::render_window(host);
        ASSERT_EQ(image.width, pixels.cx);
        // A face whose first child lies over its corner (the device summary's list fills
        // it) shows that child there.
        RECT first{};
        if (HWND child = GetWindow(face, GW_CHILD)) GetWindowRect(child, &first);
        POINT corner{0, 0};
        ClientToScreen(face, &corner);
        // The child's window rectangle and the face's origin are both in screen coordinates, and
        // the corner counts as covered when the child starts at or before it on both axes. With no
        // child, first stays all zeros, but then has_fields is false and this flag goes unused.
        const bool corner_covered = first.left <= corner.x && first.top <= corner.y;
        if (has_fields) {
            if (!corner_covered) {
                // px[0] is the top-left pixel of the host.
                EXPECT_EQ(image.px[0], face_pixel) << "the corner shows the background";
            }
        } else {
            // A face with no fields must be background in every pixel; counting the others reports
            // how many are off.
            std::size_t other = 0;
            for (std::uint32_t px : image.px) other += px != face_pixel;
            EXPECT_EQ(other, 0u);
        }
        // The control reference is dropped before its host window is destroyed, so each row leaves
        // nothing for the fixture's leak counters.
        control.Release();
        DestroyWindow(host);
    }
}

}  // namespace
