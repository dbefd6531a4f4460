// The button as a status light: property 2 lights it, the disabled look is grey.
#include "kq_fixture.h"

namespace {

using namespace kqtest;

TEST_F(KqTest, TheStatusLightShowsItsValueAndAGreyDisabledLook) {
    HWND w = nullptr;
    IDispatch* light = make("KQ.Button", {20, 120, 40, 140}, 9027, &w);
    ASSERT_NE(w, nullptr);
    auto centre = [&] { return plat::gdi::render_window(parent_).at(30, 133); };
    EXPECT_EQ(number(light, kqButtonValue), 0.0);
    std::uint32_t off = centre();
    ASSERT_EQ(put(light, kqButtonValue, boolean(true)), S_OK);
    EXPECT_EQ(number(light, kqButtonValue), -1.0);
    std::uint32_t on = centre();
    EXPECT_EQ(on, 0x00E600u);
    EXPECT_NE(on, off);
    ASSERT_EQ(put(light, DISPID_ENABLED, boolean(false)), S_OK);
    EXPECT_EQ(centre(), 0xA0A0A0u);
}

}  // namespace
