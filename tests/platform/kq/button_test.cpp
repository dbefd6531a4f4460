// The button as a status light: property 2 lights it, the disabled look is grey; the
// controls' backgrounds take the container's ambient colour.
#include "kq_fixture.h"

namespace {

using namespace kqtest;

TEST_F(KqTest, TheStatusLightShowsItsValueAndAGreyDisabledLook) {
    HWND w = nullptr;
    IDispatch* light = make("KQ.Button", {20, 120, 40, 140}, 9027, &w);
    ASSERT_NE(w, nullptr);
    // Samples the control's centre from the parent's rendering, so it shows what is actually
    // drawn.
    auto centre = [&] { return plat::gdi::render_window(parent_).at(30, 133); };
    EXPECT_EQ(number(light, kqButtonValue), 0.0);
    std::uint32_t off = centre();
    ASSERT_EQ(put(light, kqButtonValue, boolean(true)), S_OK);
    // The value reads back as -1, the numeric form of VARIANT_TRUE.
    EXPECT_EQ(number(light, kqButtonValue), -1.0);
    std::uint32_t on = centre();
    EXPECT_EQ(on, 0x00E600u);
    EXPECT_NE(on, off);
    ASSERT_EQ(put(light, DISPID_ENABLED, boolean(false)), S_OK);
    // The disabled look replaces the lit colour even though the value stays true.
    EXPECT_EQ(centre(), 0xA0A0A0u);
}

TEST_F(KqTest, TheBackgroundFollowsTheContainersAmbientColour) {
    const struct {
        const char* name;
        RECT r;
    } controls[] = {{"KQ.Button", {20, 120, 40, 140}}, {"KQ.Slide", {60, 120, 260, 160}},
                    {"KQ.Graph", {20, 170, 400, 290}}};
    UINT id = 300;
    for (const auto& c : controls) {
        HWND host = nullptr;
        ASSERT_NE(make(c.name, c.r, ++id, nullptr, &host), nullptr) << c.name;
        auto corner = [&] { return plat::gdi::render_window(parent_).at(c.r.left + 1, c.r.top + 1); };
        COLORREF face = GetSysColor(COLOR_BTNFACE);
        // GetSysColor returns 0x00BBGGRR, and the rendering holds 0xRRGGBB, so red and blue are
        // swapped: a face of 0x00F0E0D0 is expected as 0xD0E0F0.
        EXPECT_EQ(corner(), (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF)) << c.name;
        VARIANT navy = i4(static_cast<LONG>(RGB(0, 0, 128)));
        ASSERT_EQ(AtlAxSetAmbientProperty(host, DISPID_AMBIENT_BACKCOLOR, &navy), S_OK);
        // Pumped so the repaint caused by the ambient change happens before the corner is read.
        plat::user::pump_until_idle();
        EXPECT_EQ(corner(), 0x000080u) << c.name;
    }
}

}  // namespace
