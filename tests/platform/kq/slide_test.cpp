// The slide: pointers moved by the user fire event 1 and take the handler's value, puts
// fire nothing, the pointer collection by index and by name, fill colours and its track.
#include "kq_fixture.h"

namespace {

using namespace kqtest;

// A horizontal slide 200 by 40: its scale runs from x 8 (the minimum) to x 191 (the
// maximum) of the track, the thumbs' faces around y 8.
constexpr RECT kSlideRect{20, 60, 220, 100};
constexpr int kScaleStart = 8, kScaleEnd = 191, kFaceY = 8;

// Reorders a COLORREF, 0x00BBGGRR, into the 0x00RRGGBB form the rendered image gives: RGB(0, 0,
// 192) is 0x00C00000 and becomes 0x000000C0.
std::uint32_t image_rgb(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

class SlideTest : public KqTest {
protected:
    // Every slide built here sits at kSlideRect with id 233, and its window goes to window_.
    IDispatch* make_slide() { return make("KQ.Slide", kSlideRect, 233, &window_); }
    // The pointer collection's item `index` (a number or a name).
    static HRESULT item(IDispatch* slide, VARIANT index, IDispatch** out) {
        *out = nullptr;
        VARIANT pointers;
        VariantInit(&pointers);
        // *out is set to null first, so any failure leaves it null; on success result.pdispVal is
        // handed back without clearing result, so the caller owns that reference and must Release
        // it.
        HRESULT hr = plat::com::DispatchDriver(slide).get(kqSlidePointers, &pointers);
        if (FAILED(hr)) return hr;
        // EXPECT rather than ASSERT, because ASSERT only works in functions returning void.
        EXPECT_EQ(pointers.vt, VT_DISPATCH);
        VARIANT result;
        VariantInit(&result);
        hr = plat::com::DispatchDriver(pointers.pdispVal).invoke(kqPointersItem, {index}, &result);
        VariantClear(&pointers);
        if (SUCCEEDED(hr)) *out = result.pdispVal;
        return hr;
    }
    // Maps a value on a 0 to 100 scale to its x on the track, lround rounding halves away from
    // zero: 50 gives 8 + lround(91.5) = 100, 25 gives 8 + 46 = 54, 60 gives 8 + 110 = 118.
    static int place_of(double v) { return kScaleStart + static_cast<int>(std::lround(v / 100.0 * (kScaleEnd - kScaleStart))); }
    std::uint32_t pixel(int track_x, int track_y) {
        // Each call renders the whole parent anew, so the pixel reflects every put and drag before
        // it; track_x and track_y are offsets inside kSlideRect.
        plat::gdi::Image im = plat::gdi::render_window(parent_);
        return im.at(kSlideRect.left + track_x, kSlideRect.top + track_y);
    }

    HWND window_ = nullptr;
};

TEST_F(SlideTest, DraggingThePointerFiresEventOneWithIndexOneAndTakesTheHandlersValue) {
    IDispatch* s = make_slide();
    ASSERT_EQ(put(s, kqSlideValue, r8(50)), S_OK);
    EventSink* sink = listen(s, DIID_KqSlideEvents);
    // The drag ends 6 pixels past the scale's end, yet the value must stop at 100.
    drag({kSlideRect.left + place_of(50), kSlideRect.top + kFaceY},
         {kSlideRect.left + kScaleEnd + 6, kSlideRect.top + kFaceY});
    ASSERT_FALSE(sink->heard.empty());
    // Every event heard is the move event with two numbers, the first the pointer's index 1.
    for (const HeardEvent& e : sink->heard) {
        EXPECT_EQ(e.id, kqSlideEventMoved);
        ASSERT_EQ(e.numbers.size(), 2u);
        EXPECT_EQ(e.numbers[0], 1.0);
    }
    EXPECT_EQ(sink->heard.back().numbers[1], 100.0);
    EXPECT_EQ(number(s, kqSlideValue), 100.0);

    // A handler that answers another value moves the pointer there.
    sink->on_event = [](DISPID, DISPPARAMS* params) {
        VARIANT& value = *params->rgvarg[0].pvarVal;
        VariantClear(&value);
        value.vt = VT_R8;
        value.dblVal = 25;
    };
    // Dragged from the maximum towards 70, the pointer settles where the handler put it: the thumb
    // colour shows at 25 and not at 70.
    drag({kSlideRect.left + kScaleEnd, kSlideRect.top + kFaceY}, {kSlideRect.left + place_of(70), kSlideRect.top + kFaceY});
    EXPECT_EQ(number(s, kqSlideValue), 25.0);
    EXPECT_EQ(pixel(place_of(25), kFaceY), image_rgb(RGB(0, 0, 192)));
    EXPECT_NE(pixel(place_of(70), kFaceY), image_rgb(RGB(0, 0, 192)));
}

TEST_F(SlideTest, PutsMoveThePointerWithoutFiringAnything) {
    IDispatch* s = make_slide();
    EventSink* sink = listen(s, DIID_KqSlideEvents);
    // An integer VARIANT is taken as the value too.
    ASSERT_EQ(put(s, kqSlideValue, i4(80)), S_OK);
    IDispatch* first = nullptr;
    ASSERT_EQ(item(s, i4(1), &first), S_OK);
    // Putting pointer 1's copy value moves the slide's own value with it, and neither put fires an
    // event.
    ASSERT_EQ(put(first, kqPointerValueCopy, r8(60)), S_OK);
    EXPECT_EQ(number(first, kqPointerValue), 60.0);
    EXPECT_EQ(number(s, kqSlideValue), 60.0);
    first->Release();
    EXPECT_TRUE(sink->heard.empty());
    EXPECT_EQ(pixel(place_of(60), kFaceY), image_rgb(RGB(0, 0, 192)));
}

TEST_F(SlideTest, TheFillColourOfPointerOneChangesItsPixels) {
    IDispatch* s = make_slide();
    ASSERT_EQ(put(s, kqSlideValue, r8(30)), S_OK);
    IDispatch* first = nullptr;
    // A whole double serves as index 1, while 1.5 is refused in the test of bad indexes.
    ASSERT_EQ(item(s, r8(1), &first), S_OK);
    ASSERT_EQ(put(first, kqPointerFillColor, i4(static_cast<LONG>(RGB(255, 0, 0)))), S_OK);
    EXPECT_EQ(number(first, kqPointerFillColor), static_cast<double>(RGB(255, 0, 0)));
    first->Release();
    // RGB(255, 0, 0) is 0x000000FF as a COLORREF but 0xFF0000 in the image.
    EXPECT_EQ(pixel(place_of(30), kFaceY), 0xFF0000u);
}

TEST_F(SlideTest, PointersAreFoundByIndexOrNameAndTheMovedOneIsTheSelectedPointer) {
    IDispatch* s = make_slide();
    VARIANT pointers;
    VariantInit(&pointers);
    ASSERT_EQ(plat::com::DispatchDriver(s).get(kqSlidePointers, &pointers), S_OK);
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"MaxDBPointer");
    VARIANT added;
    VariantInit(&added);
    // Adding by name returns the new pointer; by name and by i2(2) the collection gives back that
    // same interface pointer.
    ASSERT_EQ(plat::com::DispatchDriver(pointers.pdispVal).invoke(kqPointersAdd, {name}, &added), S_OK);
    ASSERT_EQ(put(added.pdispVal, kqPointerValueCopy, r8(90)), S_OK);
    EXPECT_EQ(number(pointers.pdispVal, kqPointersCount), 2.0);

    IDispatch* by_name = nullptr;
    ASSERT_EQ(item(s, name, &by_name), S_OK);
    EXPECT_EQ(by_name, added.pdispVal);
    IDispatch* second = nullptr;
    ASSERT_EQ(item(s, i2(2), &second), S_OK);
    EXPECT_EQ(second, added.pdispVal);

    // Grabbing the second pointer's thumb makes it the selected one and fires its index.
    EventSink* sink = listen(s, DIID_KqSlideEvents);
    // The drag starts on pointer 2's thumb at 90; the slide's value stays 0 afterwards, as pointer
    // 1 was never moved.
    drag({kSlideRect.left + place_of(90), kSlideRect.top + kFaceY}, {kSlideRect.left + place_of(95), kSlideRect.top + kFaceY});
    ASSERT_FALSE(sink->heard.empty());
    EXPECT_EQ(sink->heard.back().numbers[0], 2.0);
    VARIANT selected;
    VariantInit(&selected);
    ASSERT_EQ(plat::com::DispatchDriver(s).get(kqSlideSelectedPointer, &selected), S_OK);
    EXPECT_EQ(selected.pdispVal, added.pdispVal);
    EXPECT_EQ(number(s, kqSlideValue), 0.0);

    // Each lookup took its own reference to the same pointer, so each is released in turn.
    VariantClear(&selected);
    by_name->Release();
    second->Release();
    VariantClear(&added);
    VariantClear(&name);
    VariantClear(&pointers);
}

TEST_F(SlideTest, ItemsOutsideTheCollectionAreRefusedWithBadIndex) {
    IDispatch* s = make_slide();
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_BSTR;
    missing.bstrVal = SysAllocString(u"MinDBPointer");
    VARIANT nothing;
    VariantInit(&nothing);
    // Refused: 2 past the one pointer, 0 and -1 below the first, 1.5 not whole, an unknown name
    // and an empty VARIANT. The array copies the VARIANTs shallowly, so the name's BSTR is freed
    // just once, after the loop.
    const VARIANT indexes[] = {i4(2), i4(0), i4(-1), r8(1.5), missing, nothing};
    for (const VARIANT& index : indexes) {
        // p starts as a non-null value so the check below proves a refusal leaves it null.
        IDispatch* p = reinterpret_cast<IDispatch*>(&p);
        EXPECT_EQ(item(s, index, &p), DISP_E_BADINDEX) << index.vt;
        EXPECT_EQ(p, nullptr);
    }
    VariantClear(&missing);
    // None of the refused lookups changes the value.
    EXPECT_EQ(number(s, kqSlideValue), 0.0);
}

TEST_F(SlideTest, SavedPointersComeBackWithTheirNamesValuesAndColours) {
    IDispatch* s = make_slide();
    // The minimum goes first, -3 lying inside the new range.
    ASSERT_EQ(put(s, kqSlideMinimum, r8(-10)), S_OK);
    ASSERT_EQ(put(s, kqSlideValue, r8(-3)), S_OK);
    VARIANT pointers;
    VariantInit(&pointers);
    ASSERT_EQ(plat::com::DispatchDriver(s).get(kqSlidePointers, &pointers), S_OK);
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"MaxDBPointer");
    VARIANT added;
    VariantInit(&added);
    ASSERT_EQ(plat::com::DispatchDriver(pointers.pdispVal).invoke(kqPointersAdd, {name}, &added), S_OK);
    ASSERT_EQ(put(added.pdispVal, kqPointerValue, r8(7)), S_OK);
    ASSERT_EQ(put(added.pdispVal, kqPointerFillColor, i4(static_cast<LONG>(RGB(255, 0, 0)))), S_OK);
    VariantClear(&added);
    VariantClear(&pointers);

    IStream* stream = nullptr;
    // A growable memory stream, freed with the last Release; after Save its position is at the
    // end, so it is sought back to the start before Load reads it.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    IPersistStreamInit* persist = nullptr;
    ASSERT_EQ(s->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
    persist->Release();
    LARGE_INTEGER start{};
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);

    // A second slide with its own rectangle and id takes the saved state.
    IDispatch* copy = make("KQ.Slide", {20, 110, 220, 150}, 2);
    ASSERT_EQ(copy->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->Load(stream), S_OK);
    persist->Release();
    stream->Release();
    EXPECT_EQ(number(copy, kqSlideMinimum), -10.0);
    EXPECT_EQ(number(copy, kqSlideValue), -3.0);
    IDispatch* max = nullptr;
    ASSERT_EQ(item(copy, name, &max), S_OK);
    EXPECT_EQ(number(max, kqPointerValue), 7.0);
    EXPECT_EQ(number(max, kqPointerFillColor), static_cast<double>(RGB(255, 0, 0)));
    EXPECT_EQ(text(max, kqPointerName), "MaxDBPointer");
    max->Release();
    VariantClear(&name);
}

TEST_F(SlideTest, ItsSecondWindowIsTheTrackCoveringTheControl) {
    HWND host = nullptr;
    // This form of make also gives the host window, whose descendants must be exactly two: the
    // slide's window, then the track matching kSlideRect in parent coordinates.
    make("KQ.Slide", kSlideRect, 233, &window_, &host);
    std::vector<HWND> all = descendants(host);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], window_);
    RECT track = rect_in(all[1], parent_);
    EXPECT_EQ(track.left, kSlideRect.left);
    EXPECT_EQ(track.top, kSlideRect.top);
    EXPECT_EQ(track.right, kSlideRect.right);
    EXPECT_EQ(track.bottom, kSlideRect.bottom);
}

TEST_F(SlideTest, DisabledItTakesNoDragAndDrawsItsPointerGrey) {
    IDispatch* s = make_slide();
    ASSERT_EQ(put(s, kqSlideValue, r8(50)), S_OK);
    // Disabled before listening and before the drag; the pointer then shows the system button-face
    // colour.
    ASSERT_EQ(put(s, DISPID_ENABLED, boolean(false)), S_OK);
    EventSink* sink = listen(s, DIID_KqSlideEvents);
    drag({kSlideRect.left + place_of(50), kSlideRect.top + kFaceY}, {kSlideRect.left + place_of(10), kSlideRect.top + kFaceY});
    EXPECT_TRUE(sink->heard.empty());
    EXPECT_EQ(number(s, kqSlideValue), 50.0);
    EXPECT_EQ(pixel(place_of(50), kFaceY), image_rgb(GetSysColor(COLOR_BTNFACE)));
}

}  // namespace
