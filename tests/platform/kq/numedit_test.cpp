// The numeric edit: its value and range through IDispatch, the display format, typed
// entries and the spin buttons, the change event, bad input and its inner windows.
#include <cmath>
#include <limits>

#include "com/storage.h"
#include "comctl/winctrl.h"
#include "kq_fixture.h"

namespace {

using namespace kqtest;

// 100 by 22 pixels at (20, 20) of the parent's client area; the spin and inner-window tests check
// edges against it.
constexpr RECT kEditRect{20, 20, 120, 42};

class NumEditTest : public KqTest {
protected:
    IDispatch* make_edit() {
        // Control identifier 234; window_ receives the control's own window.
        IDispatch* e = make("KQ.NumEdit", kEditRect, 234, &window_);
        std::vector<HWND> inner = descendants(window_);
        // Below the control window come a frame, the Edit text field and the spin buttons, in that
        // order, so index 1 is the text field and index 2 the spin buttons; with fewer than two
        // windows the field is null.
        text_field_ = inner.size() > 1 ? inner[1] : nullptr;
        return e;
    }
    void range(IDispatch* e, double lo, double hi) {
        // SetMinMax takes the minimum first, then the maximum.
        ASSERT_EQ(plat::com::DispatchDriver(e).invoke(kqNumEditSetMinMax, {r8(lo), r8(hi)}), S_OK);
    }
    void format(IDispatch* e, const char16_t* f) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        // The BSTR is freed by VariantClear once the put has returned.
        v.bstrVal = SysAllocString(f);
        ASSERT_EQ(put(e, kqNumEditFormat, v), S_OK);
        VariantClear(&v);
    }
    // Types `digits` over the whole text field and enters them.
    void enter(const char* digits) {
        SetFocus(text_field_);
        // Selecting 0 to -1 selects all the text, so the typed digits replace it; Return then
        // commits the entry.
        SendMessageA(text_field_, EM_SETSEL, 0, -1);
        type(digits);
        key(VK_RETURN);
    }
    // In these tests each change event brings three numbers, the new value, the old value and an
    // out-of-range flag of 0 or -1, so entering 150 over 12 out of range reads {150, 12, -1}.
    static std::vector<double> changes(const EventSink* sink) {
        std::vector<double> out;
        for (const HeardEvent& e : sink->heard)
            if (e.id == kqNumEditEventChange) out.insert(out.end(), e.numbers.begin(), e.numbers.end());
        return out;
    }

    HWND window_ = nullptr;
    HWND text_field_ = nullptr;
};

TEST_F(NumEditTest, ShowsTheValueWithTheDecimalsOfItsFormat) {
    const struct {
        const char16_t* format;
        double value;
        const char* shown;
    } cases[] = {
        {u".####", 12.345, "12.3450"},     {u".", 7.6, "8"},
        {u".#", -0.04, "0.0"},             {u".######", 1.0 / 3, "0.333333"},
        {u".########", 2, "2.00000000"},   {u".#", -1234.56, "-1234.6"},
    };
    // The format is a dot followed by one # per decimal: ".####" shows 12.345 as "12.3450", "."
    // rounds 7.6 to "8", and ".#" shows -0.04 as "0.0" with no minus sign.
    IDispatch* e = make_edit();
    for (const auto& c : cases) {
        format(e, c.format);
        ASSERT_EQ(put(e, kqNumEditValue, r8(c.value)), S_OK);
        // The Text property and the Edit window's own text are both checked, so the two must agree
        // in every case.
        EXPECT_EQ(text(e, kqNumEditText), c.shown) << c.value;
        char shown[64];
        GetWindowTextA(text_field_, shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown);
    }
}

TEST_F(NumEditTest, TheValueIsReadAsADoubleWhicheverNumberTypeItWasPutAs) {
    IDispatch* e = make_edit();
    const VARIANT puts[] = {i2(7), i4(-40000), r8(2.5), boolean(true)};
    // -40000 lies outside the VT_I2 range of -32768 to 32767, so it goes in as VT_I4; the Boolean
    // true reads -1.0.
    const double reads[] = {7.0, -40000.0, 2.5, -1.0};
    for (std::size_t i = 0; i < std::size(puts); ++i) {
        ASSERT_EQ(put(e, kqNumEditValueCopy, puts[i]), S_OK);
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(plat::com::DispatchDriver(e).get(kqNumEditValue, &v), S_OK);
        // Whatever type was put, Value comes back as VT_R8.
        EXPECT_EQ(v.vt, VT_R8);
        EXPECT_EQ(v.dblVal, reads[i]);
        EXPECT_EQ(number(e, kqNumEditValueCopy), reads[i]);
    }
}

TEST_F(NumEditTest, TheRangeMethodSetsTheMinimumAndMaximumProperties) {
    IDispatch* e = make_edit();
    // The range method takes mixed number types, and equal bounds such as 0 and 0 are accepted.
    ASSERT_EQ(plat::com::DispatchDriver(e).invoke(kqNumEditSetMinMax, {i4(-5), r8(12.5)}), S_OK);
    EXPECT_EQ(number(e, kqNumEditMinimum), -5.0);
    EXPECT_EQ(number(e, kqNumEditMaximum), 12.5);
    ASSERT_EQ(plat::com::DispatchDriver(e).invoke(kqNumEditSetMinMax, {i4(0), i4(0)}), S_OK);
    EXPECT_EQ(number(e, kqNumEditMinimum), 0.0);
    EXPECT_EQ(number(e, kqNumEditMaximum), 0.0);
}

TEST_F(NumEditTest, ATypedEntryOutsideTheCheckedRangeIsRefusedAndReportedOutOfRange) {
    IDispatch* e = make_edit();
    range(e, 0, 100);
    ASSERT_EQ(put(e, kqNumEditRangeChecking, boolean(true)), S_OK);
    ASSERT_EQ(put(e, kqNumEditValue, r8(12)), S_OK);
    EventSink* sink = listen(e, DIID_KqNumEditEvents);
    // With checking on, 150 above 100 is refused: the event still carries 150 and the kept 12 with
    // the flag -1, and the field shows 12 again.
    enter("150");
    EXPECT_EQ(changes(sink), (std::vector<double>{150, 12, -1}));
    EXPECT_EQ(number(e, kqNumEditValue), 12.0);
    EXPECT_EQ(text(e, kqNumEditText), "12");

    // Clearing leaves only the next entry's events to compare.
    sink->heard.clear();
    enter("64");
    // 64 lies inside 0 to 100, so it is taken and flagged 0.
    EXPECT_EQ(changes(sink), (std::vector<double>{64, 12, 0}));
    EXPECT_EQ(number(e, kqNumEditValue), 64.0);

    // Without range checking the entry is taken and still said to be out of range.
    ASSERT_EQ(put(e, kqNumEditRangeChecking, boolean(false)), S_OK);
    sink->heard.clear();
    enter("150");
    EXPECT_EQ(changes(sink), (std::vector<double>{150, 64, -1}));
    EXPECT_EQ(number(e, kqNumEditValue), 150.0);
}

TEST_F(NumEditTest, AnEntryThatIsNoNumberOrTheSameValueFiresNothingAndShowsTheValue) {
    IDispatch* e = make_edit();
    format(e, u".#");
    ASSERT_EQ(put(e, kqNumEditValue, r8(3)), S_OK);
    EventSink* sink = listen(e, DIID_KqNumEditEvents);
    SetFocus(text_field_);
    SendMessageA(text_field_, EM_SETSEL, 0, -1);
    // Through type() the 'x' would be tapped as key code 0x78, which is VK_F9; WM_CHAR puts the
    // letter itself into the field.
    SendMessageA(text_field_, WM_CHAR, 'x', 0);
    key(VK_RETURN);
    // An entry that is not a number is dropped and the field shows the value again in the ".#"
    // format.
    EXPECT_EQ(text(e, kqNumEditText), "3.0");
    // Entering 3 over a value of 3 is no change, so neither this nor the 'x' entry adds a change
    // event.
    enter("3");
    EXPECT_TRUE(changes(sink).empty());
    EXPECT_EQ(number(e, kqNumEditValue), 3.0);
    // Typing is told (event 3) before the entry is made.
    ASSERT_FALSE(sink->heard.empty());
    EXPECT_EQ(sink->heard.front().id, kqNumEditEventTextEdit);
}

TEST_F(NumEditTest, APutOfTheCurrentValueFiresNothingSoPairedControlsCannotLoop) {
    IDispatch* e = make_edit();
    ASSERT_EQ(put(e, kqNumEditValue, r8(5)), S_OK);
    EventSink* sink = listen(e, DIID_KqNumEditEvents);
    // A handler that copies the value back, as a page pairing an edit with a slide does.
    int calls = 0;
    sink->on_event = [&](DISPID id, DISPPARAMS*) {
        // Only change events count; the cap of five keeps a control that fires on equal puts from
        // recursing without end and shows it in the count instead.
        if (id != kqNumEditEventChange || ++calls > 5) return;
        // The copy puts the value it just read, equal to the current one, so it must fire no
        // second change.
        EXPECT_EQ(put(e, kqNumEditValueCopy, r8(number(e, kqNumEditValue))), S_OK);
    };
    ASSERT_EQ(put(e, kqNumEditValue, r8(5)), S_OK);
    EXPECT_EQ(calls, 0);
    // 6 differs from 5, so exactly one change event fires, flagged 0.
    ASSERT_EQ(put(e, kqNumEditValue, i4(6)), S_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(changes(sink), (std::vector<double>{6, 5, 0}));
}

TEST_F(NumEditTest, BadInputAnswersADispatchErrorAndChangesNothing) {
    IDispatch* e = make_edit();
    format(e, u".##");
    range(e, 0, 10);
    ASSERT_EQ(put(e, kqNumEditValue, r8(4.25)), S_OK);
    EventSink* sink = listen(e, DIID_KqNumEditEvents);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    VARIANT word;
    VariantInit(&word);
    word.vt = VT_BSTR;
    word.bstrVal = SysAllocString(u"twelve");
    VARIANT bad_format;
    VariantInit(&bad_format);
    bad_format.vt = VT_BSTR;
    bad_format.bstrVal = SysAllocString(u"#.##");
    VARIANT no_type{};
    no_type.vt = 0x7FFF;  // no VARIANT type at all
    plat::com::DispatchDriver d(e);
    // A braced initializer evaluates its elements in order, so the puts run first to last:
    // non-numeric text mismatches, an unknown VARIANT type is a bad type, NaN and the infinities
    // overflow, and so do a minimum of 8 above a maximum of 2 and a maximum of -1 below the
    // minimum 0.
    const struct {
        HRESULT hr;
        HRESULT expected;
    } results[] = {
        {d.put(kqNumEditValueCopy, word), DISP_E_TYPEMISMATCH},
        {d.put(kqNumEditValueCopy, no_type), DISP_E_BADVARTYPE},
        {d.put(kqNumEditValue, no_type), DISP_E_BADVARTYPE},
        {d.put(kqNumEditValue, r8(nan)), DISP_E_OVERFLOW},
        {d.put(kqNumEditValue, r8(inf)), DISP_E_OVERFLOW},
        {d.put(kqNumEditValueCopy, r8(-inf)), DISP_E_OVERFLOW},
        {d.invoke(kqNumEditSetMinMax, {r8(8), r8(2)}), DISP_E_OVERFLOW},
        {d.invoke(kqNumEditSetMinMax, {r8(nan), r8(2)}), DISP_E_OVERFLOW},
        {d.put(kqNumEditMaximum, r8(-1)), DISP_E_OVERFLOW},
        {d.put(kqNumEditIncrement, r8(inf)), DISP_E_OVERFLOW},
        {d.put(kqNumEditFormat, bad_format), DISP_E_TYPEMISMATCH},
    };
    // The row index follows each failure so the refused input can be told apart.
    for (std::size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i].hr, results[i].expected) << i;
    VariantClear(&word);
    VariantClear(&bad_format);
    // After every refusal the value, the range, the increment of 1 and the text "4.25" are as
    // before, and no event fired.
    EXPECT_EQ(number(e, kqNumEditValue), 4.25);
    EXPECT_EQ(number(e, kqNumEditMinimum), 0.0);
    EXPECT_EQ(number(e, kqNumEditMaximum), 10.0);
    EXPECT_EQ(number(e, kqNumEditIncrement), 1.0);
    EXPECT_EQ(text(e, kqNumEditText), "4.25");
    EXPECT_TRUE(sink->heard.empty());
}

TEST_F(NumEditTest, SpinButtonsStepByTheIncrementAndStayInTheCheckedRange) {
    IDispatch* e = make_edit();
    range(e, 0, 10);
    ASSERT_EQ(put(e, kqNumEditRangeChecking, boolean(true)), S_OK);
    ASSERT_EQ(put(e, kqNumEditIncrement, i4(4)), S_OK);
    ASSERT_EQ(put(e, kqNumEditValue, r8(5)), S_OK);
    EventSink* sink = listen(e, DIID_KqNumEditEvents);
    // descendants(window_)[2] is the spin buttons; their right edge is the edit's right edge.
    RECT spin = rect_in(descendants(window_)[2], parent_);
    EXPECT_EQ(spin.right, kEditRect.right);
    int x = (spin.left + spin.right) / 2;
    // Three pixels below the top lands on the up half; three above the bottom lands on the down
    // half.
    click_at(x, spin.top + 3);  // up: 9
    // 9 + 4 = 13 is past the maximum 10, so the value is held at 10.
    click_at(x, spin.top + 3);  // up: held at 10
    click_at(x, spin.top + 3);  // at the maximum: nothing
    click_at(x, spin.bottom - 3);  // down: 6
    EXPECT_EQ(number(e, kqNumEditValue), 6.0);
    // Three change events, 9 from 5, 10 from 9 and 6 from 10, each flagged 0; the click at the
    // maximum fired none.
    EXPECT_EQ(changes(sink), (std::vector<double>{9, 5, 0, 10, 9, 0, 6, 10, 0}));
    std::size_t clicks = 0;
    // A true comparison adds 1; all four clicks fire DISPID_CLICK, the one at the maximum too.
    for (const HeardEvent& h : sink->heard) clicks += h.id == DISPID_CLICK;
    EXPECT_EQ(clicks, 4u);
    // The arrow keys in the text field spin too; a negative increment turns them round.
    ASSERT_EQ(put(e, kqNumEditIncrement, i4(-1)), S_OK);
    SetFocus(text_field_);
    // Up adds the increment: 6 + (-1) = 5.
    key(VK_UP);
    EXPECT_EQ(number(e, kqNumEditValue), 5.0);
}

TEST_F(NumEditTest, DisabledItTakesNoClickOrKeyAndDrawsGrey) {
    IDispatch* e = make_edit();
    ASSERT_EQ(put(e, kqNumEditValue, r8(1)), S_OK);
    // Rendered while still enabled, for comparing the text field's face afterwards.
    plat::gdi::Image before = plat::gdi::render_window(parent_);
    ASSERT_EQ(put(e, DISPID_ENABLED, boolean(false)), S_OK);
    EXPECT_EQ(number(e, DISPID_ENABLED), 0.0);
    EventSink* sink = listen(e, DIID_KqNumEditEvents);
    RECT spin = rect_in(descendants(window_)[2], parent_);
    // One click on the spin's up half and one in the text field; neither, nor the typed 9 and
    // Return, may change the value 1 or fire an event.
    click_at((spin.left + spin.right) / 2, spin.top + 3);
    click_at(kEditRect.left + 10, (kEditRect.top + kEditRect.bottom) / 2);
    type("9");
    key(VK_RETURN);
    EXPECT_EQ(number(e, kqNumEditValue), 1.0);
    EXPECT_TRUE(sink->heard.empty());
    // The text field's face turns from the window colour to the dialog grey.
    plat::gdi::Image after = plat::gdi::render_window(parent_);
    // (80, 24) lies inside the text field, left of the spin buttons.
    int x = kEditRect.left + 60, y = kEditRect.top + 4;
    EXPECT_EQ(before.at(x, y), 0xFFFFFFu);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    // COLORREF holds red in its low byte (0x00BBGGRR) while the image compares as 0xRRGGBB, so red
    // and blue swap: a face of 0x00F0E0D0 becomes 0xD0E0F0.
    EXPECT_EQ(after.at(x, y), (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF));
}

TEST_F(NumEditTest, AStorageCarriesItsStateAndDamagedContentsAreRefused) {
    IDispatch* e = make_edit();
    format(e, u".##");
    range(e, -5, 5);
    ASSERT_EQ(put(e, kqNumEditValue, r8(2.5)), S_OK);
    ILockBytes* bytes = nullptr;
    // A null HGLOBAL makes a new memory block, and TRUE frees it when bytes is released.
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
    IStorage* storage = nullptr;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
              S_OK);
    IPersistStorage* persist = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->Save(storage, FALSE), S_OK);
    persist->Release();

    // A second edit, identifier 235, below the first, receives the saved state.
    IDispatch* copy = make("KQ.NumEdit", {20, 60, 120, 82}, 235);
    ASSERT_EQ(copy->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->Load(storage), S_OK);
    // The loaded ".##" format gives 2.5 two decimals.
    EXPECT_EQ(text(copy, kqNumEditText), "2.50");
    EXPECT_EQ(number(copy, kqNumEditMinimum), -5.0);

    // The same contents with the maximum below the minimum: refused, nothing changes.
    IStream* contents = nullptr;
    ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &contents), S_OK);
    LARGE_INTEGER at{};
    // Offset 28 is where the maximum starts, so -6 replaces 5 and falls below the minimum -5.
    at.QuadPart = 4 + 8 + 16;  // the version word, the extent, the value and the minimum
    ASSERT_EQ(contents->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    const double below = -6;
    ASSERT_EQ(contents->Write(&below, sizeof below, nullptr), S_OK);
    contents->Release();
    // The value is set to 1 first, so a load that took anything would show the stored 2.5.
    ASSERT_EQ(put(copy, kqNumEditValue, r8(1)), S_OK);
    EXPECT_EQ(persist->Load(storage), E_INVALIDARG);
    EXPECT_EQ(number(copy, kqNumEditValue), 1.0);
    // The maximum stays 5 and the format ".##" from the first load, so nothing of the damaged
    // contents was taken.
    EXPECT_EQ(number(copy, kqNumEditMaximum), 5.0);
    EXPECT_EQ(text(copy, kqNumEditFormat), ".##");
    persist->Release();
    storage->Release();
    bytes->Release();
}

TEST_F(NumEditTest, InnerWindowsComeInAFixedOrderWithTheLastTwoCoveringTheControl) {
    HWND host = nullptr;
    make("KQ.NumEdit", kEditRect, 234, &window_, &host);
    // What a page hooking the hosted edit's inner windows walks: from the host window.
    std::vector<HWND> all = descendants(host);
    // Four windows: the control window, a frame inside it, and the Edit and the spin buttons
    // inside the frame.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], window_);
    EXPECT_EQ(GetParent(all[1]), window_);
    char name[32];
    GetClassNameA(all[2], name, sizeof name);
    EXPECT_STREQ(name, "Edit");
    EXPECT_EQ(GetParent(all[2]), all[1]);
    EXPECT_EQ(GetParent(all[3]), all[1]);
    RECT frame = rect_in(all[1], parent_), text_r = rect_in(all[2], parent_), spin_r = rect_in(all[3], parent_);
    // The control window and the frame span the edit rectangle across; their tops and bottoms are
    // not checked.
    for (const RECT& r : {rect_in(window_, parent_), frame}) {
        EXPECT_EQ(r.left, kEditRect.left);
        EXPECT_EQ(r.right, kEditRect.right);
    }
    EXPECT_EQ(text_r.left, kEditRect.left);
    // The text field ends where the spin buttons begin, so the two share the width with no gap or
    // overlap.
    EXPECT_EQ(text_r.right, spin_r.left);
    EXPECT_EQ(spin_r.right, kEditRect.right);
    for (const RECT& r : {text_r, spin_r}) {
        EXPECT_EQ(r.top, kEditRect.top);
        EXPECT_EQ(r.bottom, kEditRect.bottom);
    }
}

}  // namespace
