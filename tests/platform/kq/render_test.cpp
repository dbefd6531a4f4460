// What the controls look like together: numeric edits (one disabled), a horizontal and a
// vertical slide and a status light.
#include "../../support/reference_picture.h"
#include "kq_fixture.h"

namespace {

using namespace kqtest;

TEST_F(KqTest, RendersANumericEditASlideAndALight) {
    IDispatch* edit = make("KQ.NumEdit", {10, 10, 90, 31}, 1);
    VARIANT f;
    VariantInit(&f);
    f.vt = VT_BSTR;
    f.bstrVal = SysAllocString(u".####");
    ASSERT_EQ(put(edit, kqNumEditFormat, f), S_OK);
    VariantClear(&f);
    ASSERT_EQ(plat::com::DispatchDriver(edit).invoke(kqNumEditSetMinMax, {r8(0), r8(100)}), S_OK);
    ASSERT_EQ(put(edit, kqNumEditValue, r8(12.345)), S_OK);
    IDispatch* slide = make("KQ.Slide", {10, 40, 210, 86}, 2);
    ASSERT_EQ(put(slide, kqSlideValue, r8(12.345)), S_OK);
    IDispatch* vslide = make("KQ.Slide", {230, 10, 280, 120}, 4);
    ASSERT_EQ(put(vslide, kqSlideValue, r8(70)), S_OK);
    IDispatch* light = make("KQ.Button", {100, 12, 116, 28}, 3);
    ASSERT_EQ(put(light, kqButtonValue, boolean(true)), S_OK);
    IDispatch* edit2 = make("KQ.NumEdit", {10, 90, 90, 111}, 5);
    ASSERT_EQ(put(edit2, DISPID_ENABLED, boolean(false)), S_OK);
    EXPECT_EQ(text(edit, kqNumEditText), "12.3450");
    testsupport::expect_matches_reference(plat::gdi::render_window(parent_), QV_KQ_REFERENCE_DIR, "controls.png");
}

}  // namespace
