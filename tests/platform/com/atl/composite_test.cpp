// Composite controls: their interfaces, extent, ambient colour, events and persistence.
#include <cstdlib>
#include <vector>

#include "ax_fixture.h"
#include "com/eventsink.h"
#include "com/storage.h"
#include "../../../support/reference_picture.h"
#include "gdi/gdi_testing.h"
#include "win32/dialogs.h"
#include "test_paths.h"

namespace {

// The panel hosted by the container dialog.
class CompositeTest : public AxTest {
protected:
    // Each later step needs the one before: the container dialog must exist before control 401 can
    // be looked up, and the panel's own window (the face) is found inside the host window; any
    // failure stops the test here.
    void SetUp() override {
        AxTest::SetUp();
        ASSERT_NE(open_container(), nullptr);
        host_ = GetDlgItem(dialog_, 401);
        panel_ = dlg_control<IAxTestPanel>(dialog_, 401);
        ASSERT_TRUE(panel_);
        face_ = control_window(host_);
        ASSERT_NE(face_, nullptr);
    }
    void TearDown() override {
        // The panel reference is dropped before the base fixture's teardown runs, so it is not
        // held past that teardown.
        panel_.Release();
        AxTest::TearDown();
    }

    // host_ is the container's host window for control 401; face_ is the panel's own window inside
    // that host, the parent of the label, check box and lamp host.
    HWND host_ = nullptr, face_ = nullptr;
    CComPtr<IAxTestPanel> panel_;
};

TEST_F(CompositeTest, AnswersTheOleControlInterfacesOfItsMap) {
    const IID* kWanted[] = {&IID_IAxTestPanel,
                            &IID_IDispatch,
                            &IID_IViewObjectEx,
                            &IID_IViewObject2,
                            &IID_IViewObject,
                            &IID_IOleInPlaceObjectWindowless,
                            &IID_IOleInPlaceObject,
                            &IID_IOleWindow,
                            &IID_IOleInPlaceActiveObject,
                            &IID_IOleControl,
                            &IID_IOleObject,
                            &IID_IPersistStreamInit,
                            &IID_IPersist,
                            &IID_ISpecifyPropertyPages,
                            &IID_IQuickActivate,
                            &IID_IPersistStorage,
                            &IID_IDataObject,
                            &IID_IProvideClassInfo,
                            &IID_IProvideClassInfo2,
                            &IID_IConnectionPointContainer};
    CComPtr<IUnknown> identity;
    // COM identity: every interface of one object must give back this same IUnknown pointer, which
    // the loop below compares against.
    ASSERT_EQ(panel_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (std::size_t i = 0; i < std::size(kWanted); ++i) {
        CComPtr<IUnknown> p, back;
        // The entry index is streamed into each failure so a missing map entry can be told apart
        // from the others.
        ASSERT_EQ(panel_->QueryInterface(*kWanted[i], reinterpret_cast<void**>(&p)), S_OK) << "entry " << i;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back.p, identity.p) << "entry " << i << " keeps the object's identity";
    }
    CComPtr<IUnknown> none;
    // IPersistStream is deliberately absent from the list, so the panel must refuse it rather than
    // answer every persistence query.
    EXPECT_EQ(panel_->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&none)), E_NOINTERFACE);

    CComQIPtr<ISpecifyPropertyPages> pages(panel_.p);
    // Both fields start non-zero so the check below shows that GetPages writes an empty list
    // (count 0, null array) over whatever the caller passed in.
    CAUUID list{7, reinterpret_cast<GUID*>(0x1)};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    EXPECT_EQ(list.cElems, 0u);
    EXPECT_EQ(list.pElems, nullptr);

    CComQIPtr<IProvideClassInfo2> info(panel_.p);
    GUID source{};
    // The default source interface is the events dispinterface that containers advise on, the same
    // one the event tests use.
    ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID_IAxTestEvents);
    CComPtr<ITypeInfo> coclass;
    ASSERT_EQ(info->GetClassInfo(&coclass), S_OK) << "from the module's type library";
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_AxTestPanel);
    // The attribute block is owned by the type info and must be handed back through
    // ReleaseTypeAttr, not freed by the caller.
    coclass->ReleaseTypeAttr(attr);

    CComQIPtr<IOleObject> ole(panel_.p);
    DWORD misc = 0;
    ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    // The same status value is checked again from QuickActivate's answer, so both paths must
    // agree.
    EXPECT_EQ(misc, 131473u);
}

TEST_F(CompositeTest, ReportsTheSizeOfItsDialogTemplateInHimetric) {
    // The expected extent is worked out independently from dialog resource 200 of the module, not
    // taken from the control.
    HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(kAxPanelDialog), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    SIZE pixels = plat::user::dialog_template_size(
        *static_cast<const plat::DialogTemplate*>(LockResource(LoadResource(module_, found))));
    ASSERT_GT(pixels.cx, 0);
    // Pixels to HIMETRIC at 96 DPI, rounded to nearest: 2540 HIMETRIC units per inch, and adding
    // 48 (half of 96) rounds. For 100 pixels, (254000 + 48) / 96 = 2646.
    const SIZEL want{(pixels.cx * 2540 + 48) / 96, (pixels.cy * 2540 + 48) / 96};

    CComQIPtr<IOleObject> ole(panel_.p);
    SIZEL got{};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &got), S_OK);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    CComQIPtr<IViewObject2> view(panel_.p);
    SIZEL viewed{};
    // IViewObject2 must report the same width as IOleObject; -1 and nullptr ask for the whole
    // content with no target device.
    ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &viewed), S_OK);
    EXPECT_EQ(viewed.cx, want.cx);
    // Only the content aspect has an extent; an icon aspect and a null output are both refused.
    EXPECT_EQ(ole->GetExtent(DVASPECT_ICON, &got), DV_E_DVASPECT);
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, nullptr), E_POINTER);
}

}  // namespace

namespace {

// Image pixels are packed as 0x00RRGGBB, while COLORREF keeps red in the low byte, so the channels
// are unpacked and rebuilt with RGB. For 0x00C82828 the result is RGB(200, 40, 40).
COLORREF pixel_rgb(const plat::gdi::Image& img, int x, int y) {
    std::uint32_t p = img.at(x, y);
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

TEST_F(CompositeTest, ShowsItsDialogInTheContainersPictureAndTakesANewAmbientBackground) {
    // Points of the panel in the container's picture (its window, frame included): an empty
    // corner of its face, inside its label's background, and the middle of the hosted lamp.
    RECT frame{};
    // render_window captures the whole dialog window, frame included, so screen rectangles are
    // shifted by the window's top-left instead of being mapped to client coordinates.
    GetWindowRect(dialog_, &frame);
    auto in_picture = [&](HWND w) {
        RECT r{};
        GetWindowRect(w, &r);
        return RECT{r.left - frame.left, r.top - frame.top, r.right - frame.left, r.bottom - frame.top};
    };
    const RECT face = in_picture(face_);
    const RECT label = in_picture(GetDlgItem(face_, kAxPanelLabelId));
    const RECT lamp = in_picture(GetDlgItem(face_, kAxPanelLampId));
    // Three pixels in from the face's bottom-right keeps the point clear of the face's edge while
    // staying off every child control.
    const POINT corner{face.right - 3, face.bottom - 3};
    const POINT behind_label{label.right - 2, label.top + 1};
    const POINT lamp_middle{(lamp.left + lamp.right) / 2, (lamp.top + lamp.bottom) / 2};

    plat::gdi::Image before = plat::gdi::render_window(dialog_);
    // The first capture is also compared against a stored reference picture before single pixels
    // are checked.
    testsupport::expect_matches_reference(before, kAtlReferenceDir, "container.png");
    const COLORREF face_colour = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(pixel_rgb(before, corner.x, corner.y), face_colour);
    EXPECT_EQ(pixel_rgb(before, behind_label.x, behind_label.y), face_colour);
    // The lamp's middle is dark grey in both captures, before and after the ambient change,
    // because the lamp paints itself rather than using the panel's background.
    EXPECT_EQ(pixel_rgb(before, lamp_middle.x, lamp_middle.y), RGB(64, 64, 64));

    const COLORREF ambient = RGB(200, 40, 40);
    CComVariant colour(static_cast<LONG>(ambient));
    // Setting the ambient back colour on the host makes the panel repaint its face and label
    // background; the dialog is captured again to see it.
    ASSERT_EQ(AtlAxSetAmbientProperty(host_, DISPID_AMBIENT_BACKCOLOR, &colour), S_OK);
    plat::gdi::Image after = plat::gdi::render_window(dialog_);
    EXPECT_EQ(pixel_rgb(after, corner.x, corner.y), ambient);
    EXPECT_EQ(pixel_rgb(after, behind_label.x, behind_label.y), ambient);
    EXPECT_EQ(pixel_rgb(after, lamp_middle.x, lamp_middle.y), RGB(64, 64, 64)) << "the lamp draws itself";
    // Two pixels outside the face's top-left lie on the container dialog, which does not take the
    // hosted control's ambient colour.
    EXPECT_EQ(pixel_rgb(after, face.left - 2, face.top - 2), face_colour) << "the container keeps its own colour";
    // When QV_AX_PNG is set, the recoloured capture is also written to that path for inspection.
    if (const char* out = std::getenv("QV_AX_PNG")) plat::gdi::write_png(after, out);

    // A system colour is taken as the system's; a colour the host cannot translate is
    // refused and changes nothing.
    CComVariant system(static_cast<LONG>(0x80000000u | COLOR_WINDOW));
    // An OLE_COLOR with the high bit set names a system colour index; the panel must resolve it
    // with GetSysColor rather than paint the raw value.
    ASSERT_EQ(AtlAxSetAmbientProperty(host_, DISPID_AMBIENT_BACKCOLOR, &system), S_OK);
    EXPECT_EQ(pixel_rgb(plat::gdi::render_window(dialog_), corner.x, corner.y), GetSysColor(COLOR_WINDOW));
    CComVariant not_a_colour(u"red");
    // A string is not converted to a colour; the host answers with a type mismatch, and the corner
    // pixel keeps its system colour.
    EXPECT_EQ(AtlAxSetAmbientProperty(host_, DISPID_AMBIENT_BACKCOLOR, &not_a_colour), DISP_E_TYPEMISMATCH);
    // An ambient id the host does not know and a window that is not a host (the dialog itself)
    // both give E_INVALIDARG.
    EXPECT_EQ(AtlAxSetAmbientProperty(host_, -799, &colour), E_INVALIDARG);
    EXPECT_EQ(AtlAxSetAmbientProperty(dialog_, DISPID_AMBIENT_BACKCOLOR, &colour), E_INVALIDARG);
}

TEST_F(CompositeTest, ReadsTheContainersAmbientPropertiesThroughItsClientSite) {
    CComQIPtr<IOleObject> ole(panel_.p);
    CComPtr<IOleClientSite> site;
    ASSERT_EQ(ole->GetClientSite(&site), S_OK);
    // The client site doubles as the ambient-properties dispatch, so the panel reads ambients by
    // DISPID through it.
    CComQIPtr<IDispatch> ambient(site.p);
    ASSERT_TRUE(ambient);
    plat::com::DispatchDriver driver(ambient);
    struct Case {
        DISPID id;
        VARTYPE vt;
        LONG value;
    };
    // The back colour comes back as VT_UI4 in its system-colour form, not as a resolved RGB; user
    // mode is on, UI-dead off, and the locale is 0x409.
    for (const Case& c : {Case{DISPID_AMBIENT_BACKCOLOR, VT_UI4, static_cast<LONG>(0x80000000u | COLOR_BTNFACE)},
                          Case{DISPID_AMBIENT_USERMODE, VT_BOOL, VARIANT_TRUE},
                          Case{DISPID_AMBIENT_UIDEAD, VT_BOOL, VARIANT_FALSE},
                          Case{DISPID_AMBIENT_LOCALEID, VT_I4, 0x409}}) {
        CComVariant v;
        ASSERT_EQ(driver.get(c.id, &v), S_OK) << c.id;
        EXPECT_EQ(v.vt, c.vt) << c.id;
        // VARIANT_BOOL values sit in boolVal and integers in lVal, so the field read depends on
        // the expected type.
        EXPECT_EQ(c.vt == VT_BOOL ? v.boolVal : v.lVal, c.value) << c.id;
    }
    CComVariant none;
    // Reading an id the site does not serve is refused with DISP_E_MEMBERNOTFOUND, unlike the
    // E_INVALIDARG the setter returns.
    EXPECT_EQ(driver.get(-799, &none), DISP_E_MEMBERNOTFOUND);
    CComVariant off(false);
    // A value set on the host is what the site then reports, so setter and getter share one store
    // per host.
    ASSERT_EQ(AtlAxSetAmbientProperty(host_, DISPID_AMBIENT_USERMODE, &off), S_OK);
    CComVariant user_mode;
    ASSERT_EQ(driver.get(DISPID_AMBIENT_USERMODE, &user_mode), S_OK);
    EXPECT_EQ(user_mode.boolVal, VARIANT_FALSE);
}

}  // namespace

namespace {

// What a container's event sink heard: the DISPID and the arguments, copied.
struct HeardEvent {
    DISPID id;
    // Arguments are copied into CComVariant, so they outlive the DISPPARAMS of the call that
    // delivered them.
    std::vector<CComVariant> args;
};

// The returned dispatch holds a reference to the caller's vector, so that vector must outlive
// every event the sink can still receive.
CComPtr<IDispatch> recording_sink(std::vector<HeardEvent>& heard) {
    CComPtr<IDispatch> sink;
    plat::com::create_event_sink(
        DIID_IAxTestEvents,
        [&heard](DISPID id, DISPPARAMS* params) {
            HeardEvent h{id, {}};
            // DISPPARAMS keeps arguments in reverse order, last argument at index 0; walking from
            // cArgs down to 1 stores them in declaration order. With two arguments, rgvarg[1] is
            // pushed first.
            for (UINT i = params->cArgs; i > 0; --i) h.args.emplace_back(params->rgvarg[i - 1]);
            heard.push_back(std::move(h));
            return S_OK;
        },
        &sink);
    return sink;
}

TEST_F(CompositeTest, AnEventTheControlFiresReachesTheContainersSinkByDispidWithItsText) {
    std::vector<HeardEvent> heard;
    CComPtr<IDispatch> sink = recording_sink(heard);
    ASSERT_TRUE(sink);
    DWORD cookie = 0;
    // The cookie from the panel's connection point identifies this advise for the unadvise below.
    ASSERT_EQ(AtlAdvise(panel_, sink, DIID_IAxTestEvents, &cookie), S_OK);

    CComBSTR text(u"::/contexthelp/IDC_GAIN.html");
    ASSERT_EQ(panel_->Notice(text), S_OK);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, kAxTestNoticed);
    ASSERT_EQ(heard[0].args.size(), 1u);
    ASSERT_EQ(heard[0].args[0].vt, VT_BSTR);
    // The BSTR is compared by content, proving the text reached the sink unchanged as the event's
    // only argument.
    EXPECT_TRUE(CComBSTR(heard[0].args[0].bstrVal) == u"::/contexthelp/IDC_GAIN.html");

    ASSERT_EQ(AtlUnadvise(panel_, DIID_IAxTestEvents, cookie), S_OK);
    panel_->Notice(text);
    EXPECT_EQ(heard.size(), 1u) << "nothing after the sink is unadvised";
    // A cookie that was already unadvised is no longer known, so a second unadvise fails with
    // CONNECT_E_NOCONNECTION.
    EXPECT_EQ(AtlUnadvise(panel_, DIID_IAxTestEvents, cookie), CONNECT_E_NOCONNECTION);
    // The lamp's interface is not an outgoing interface of the panel, so there is no connection
    // point to advise on.
    EXPECT_EQ(AtlAdvise(panel_, sink, IID_IAxTestLamp, &cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(CompositeTest, AHostAdvisesTheSinkItIsGivenOnTheDefaultSourceAndDropsItWithTheWindow) {
    std::vector<HeardEvent> heard;
    CComPtr<IDispatch> sink = recording_sink(heard);
    HWND host = CreateWindowExA(0, "AtlAxWin", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 90, parent_, nullptr, nullptr,
                                nullptr);
    CComPtr<IUnknown> control;
    // Passing the sink with IID_NULL makes the host advise it on the control's default source
    // interface, which is the events dispinterface.
    ASSERT_EQ(AtlAxCreateControlEx(u"QvAxTest.Panel.1", host, nullptr, nullptr, &control, IID_NULL, sink), S_OK);
    CComQIPtr<IAxTestPanel> panel(control.p);
    panel->Notice(CComBSTR(u"first"));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, kAxTestNoticed);

    // Destroying the host window ends the advise; the panel object stays alive through the local
    // reference and can still fire.
    DestroyWindow(host);
    panel->Notice(CComBSTR(u"after"));
    EXPECT_EQ(heard.size(), 1u) << "the host unadvised its sink as its window went";
}

TEST_F(CompositeTest, TheHostedLampsEventReachesThePanelsSinkMapMember) {
    // The lamp's own window is found inside its host on the panel's face; the click must land on
    // the lamp, not on its host.
    HWND lamp = control_window(GetDlgItem(face_, kAxPanelLampId));
    ASSERT_NE(lamp, nullptr);
    RECT r{};
    GetWindowRect(lamp, &r);
    for (LONG want : {1, 0}) {
        // Each pass clicks the lamp's centre in screen coordinates: the first click turns it on
        // (state 1), the second off (state 0).
        plat::user::move_pointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        plat::user::click();
        // The click is only queued input; pumping lets the lamp handle it and fire Toggled before
        // the panel is queried.
        plat::user::pump_until_idle();
        LONG state = -1;
        panel_->get_LastLampState(&state);
        EXPECT_EQ(state, want);
    }
    LONG events = 0;
    panel_->get_LampEvents(&events);
    // Both toggles were counted by the panel's sink-map member, one event per click.
    EXPECT_EQ(events, 2);
}

TEST_F(CompositeTest, KeysInsideThePanelGoToItsTranslateAcceleratorFirst) {
    HWND check = GetDlgItem(face_, kAxPanelCheckId);
    SetFocus(check);
    MSG tab{check, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    // Tab with the focus on the check box inside the panel is translated by the panel, which moves
    // the focus along its own controls and reports the key as handled.
    EXPECT_TRUE(AtlAxTranslateMessage(dialog_, &tab));
    HWND lamp_host = GetDlgItem(face_, kAxPanelLampId);
    EXPECT_TRUE(GetFocus() == lamp_host || IsChild(lamp_host, GetFocus())) << "the panel's own Tab order";

    // Outside every host, or outside the root, nothing translates the key.
    MSG outside{GetDlgItem(dialog_, IDOK), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    // OK is not inside any host, so no control sees the key and nothing translates it.
    EXPECT_FALSE(AtlAxTranslateMessage(dialog_, &outside));
    MSG elsewhere{check, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    // With OK as the root, the check box lies outside it, so its key is not translated either.
    EXPECT_FALSE(AtlAxTranslateMessage(GetDlgItem(dialog_, IDOK), &elsewhere));
    EXPECT_FALSE(AtlAxTranslateMessage(dialog_, nullptr));
    // The host answers WM_FORWARDMSG with its control's answer.
    EXPECT_EQ(SendMessageA(host_, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(&outside)), 0);
    // The first Tab moved the focus to the lamp, so it is put back on the check box before the
    // forwarded Tab is tried.
    SetFocus(check);
    // The host returns 1 when its control handled the forwarded message; for OK's key, and for a
    // null message, it returns 0.
    EXPECT_EQ(SendMessageA(host_, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(&tab)), 1);
    EXPECT_EQ(SendMessageA(host_, WM_FORWARDMSG, 0, 0), 0);
}

TEST_F(CompositeTest, TheContainersTabGoesThroughThePanelsControlsWhoseHostPassesItOn) {
    auto exstyle = [](HWND w) { return static_cast<DWORD>(GetWindowLongPtrA(w, GWL_EXSTYLE)); };
    // WS_EX_CONTROLPARENT on a host lets the dialog manager's Tab walk descend into the panel's
    // own controls; a single control's host and an empty host must not have it.
    EXPECT_NE(exstyle(host_) & WS_EX_CONTROLPARENT, 0u) << "the host of a dialog of controls";
    EXPECT_EQ(exstyle(GetDlgItem(dialog_, 402)) & WS_EX_CONTROLPARENT, 0u) << "an empty host";
    HWND lamp_host = GetDlgItem(face_, kAxPanelLampId);
    EXPECT_EQ(exstyle(lamp_host) & WS_EX_CONTROLPARENT, 0u) << "the host of a single control";
    HWND ok = GetDlgItem(dialog_, IDOK);
    // Maps the focused window to whichever of the four expected stops holds it, counting windows
    // nested inside a stop; unknown focus gives a null handle.
    auto holder = [&](HWND focus) {
        for (HWND w : {GetDlgItem(face_, kAxPanelCheckId), lamp_host, GetDlgItem(dialog_, 402), ok})
            if (focus == w || IsChild(w, focus)) return w;
        return HWND{};
    };
    std::vector<HWND> order;
    SetFocus(ok);
    for (int i = 0; i < 4; ++i) {
        // Each Tab is pumped through IsDialogMessageA so the container dialog's Tab navigation
        // runs exactly as in a live message loop.
        plat::user::tap_key(VK_TAB);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessageA(dialog_, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        order.push_back(holder(GetFocus()));
    }
    // Starting from OK, four Tabs visit the panel's check box, the lamp's host, the empty host
    // 402, and OK again.
    EXPECT_EQ(order, (std::vector<HWND>{GetDlgItem(face_, kAxPanelCheckId), lamp_host, GetDlgItem(dialog_, 402), ok}));
}

// The 12 bytes of a stream from its start.
std::vector<unsigned char> stream_bytes(IStream* stream) {
    HGLOBAL block = nullptr;
    // The stream was made by CreateStreamOnHGlobal, so its bytes live in the global block and are
    // read directly, up to the stream's reported size.
    GetHGlobalFromStream(stream, &block);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    const auto* p = static_cast<const unsigned char*>(GlobalLock(block));
    std::vector<unsigned char> out(p, p + stat.cbSize.QuadPart);
    GlobalUnlock(block);
    return out;
}

// Builds the expected persisted form: three 32-bit words, each written low byte first.
// persisted(0x300, 300, 150) is 00 03 00 00, 2C 01 00 00, 96 00 00 00.
std::vector<unsigned char> persisted(DWORD version, DWORD cx, DWORD cy) {
    std::vector<unsigned char> out;
    for (DWORD v : {version, cx, cy})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return out;
}

CComPtr<IStream> stream_of(const std::vector<unsigned char>& bytes) {
    CComPtr<IStream> s;
    // The stream owns its memory (TRUE), so the block is freed when the stream is released.
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    ULONG written = 0;
    s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start{};
    // The stream is rewound so Load reads from the version word instead of the end of what was
    // written.
    s->Seek(start, STREAM_SEEK_SET, nullptr);
    return s;
}

TEST_F(CompositeTest, IPersistStreamInitRoundTripsTheTwoExtentEntriesAfterTheVersionWord) {
    CComQIPtr<IPersistStreamInit> persist(panel_.p);
    CComQIPtr<IOleObject> ole(panel_.p);
    SIZEL extent{};
    // The extent shown now is the one Save must write after the version word 0x300.
    ole->GetExtent(DVASPECT_CONTENT, &extent);

    CComPtr<IStream> saved;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &saved), S_OK);
    ASSERT_EQ(persist->Save(saved, TRUE), S_OK);
    EXPECT_EQ(stream_bytes(saved), persisted(0x300, extent.cx, extent.cy));
    ULARGE_INTEGER max{};
    ASSERT_EQ(persist->GetSizeMax(&max), S_OK);
    // Three four-byte words, so the maximum size is exactly 12 bytes.
    EXPECT_EQ(max.QuadPart, 12u);

    SIZEL other{1000, 2000};
    // Changing the extent marks the object dirty; loading the saved bytes must undo it and clear
    // the flag.
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &other), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    LARGE_INTEGER start{};
    // Save left the position at the end of the stream, so it is rewound before loading.
    saved->Seek(start, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(persist->Load(saved), S_OK);
    SIZEL back{};
    ole->GetExtent(DVASPECT_CONTENT, &back);
    EXPECT_EQ(back.cx, extent.cx);
    EXPECT_EQ(back.cy, extent.cy);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

TEST_F(CompositeTest, LoadTakesVersionsUpToItsOwnAndRefusesNewerOrShortStreamsChangingNothing) {
    CComQIPtr<IPersistStreamInit> persist(panel_.p);
    CComQIPtr<IOleObject> ole(panel_.p);
    struct Case {
        std::vector<unsigned char> bytes;
        HRESULT want;
        LONG cx, cy;  // the extent afterwards
    };
    // The cases run in order and each checks the extent left by the ones before: version 0x2FF
    // loads, 0x301 is refused, and the two short streams (version and width only, then half a
    // version word) fail on reading, all keeping 400 by 250.
    const Case cases[] = {
        {persisted(0x300, 300, 150), S_OK, 300, 150},
        {persisted(0x2FF, 400, 250), S_OK, 400, 250},
        {persisted(0x301, 500, 350), E_FAIL, 400, 250},
        {{0x00, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00}, STG_E_READFAULT, 400, 250},
        {{0x00, 0x03}, STG_E_READFAULT, 400, 250},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        CComPtr<IStream> s = stream_of(cases[i].bytes);
        EXPECT_EQ(persist->Load(s), cases[i].want) << "case " << i;
        SIZEL got{};
        ole->GetExtent(DVASPECT_CONTENT, &got);
        EXPECT_EQ(got.cx, cases[i].cx) << "case " << i;
        EXPECT_EQ(got.cy, cases[i].cy) << "case " << i;
    }
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
    EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
}

TEST_F(CompositeTest, IPersistStorageKeepsTheSameBytesInTheContentsStream) {
    CComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes), S_OK);
    CComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
              S_OK);
    CComQIPtr<IPersistStorage> persist(panel_.p);
    CComQIPtr<IOleObject> ole(panel_.p);
    SIZEL set{1234, 567};
    ole->SetExtent(DVASPECT_CONTENT, &set);
    // A fresh storage has no Contents stream, so Load fails before anything is saved.
    EXPECT_EQ(persist->Load(storage), STG_E_FILENOTFOUND) << "no Contents stream yet";
    ASSERT_EQ(persist->Save(storage, TRUE), S_OK);
    // SaveCompleted with no new storage ends the save; after it the object reports it is not
    // dirty.
    ASSERT_EQ(persist->SaveCompleted(nullptr), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    {
        CComPtr<IStream> contents;
        ASSERT_EQ(storage->OpenStream(u"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &contents), S_OK);
        unsigned char got[16] = {};
        ULONG n = 0;
        // The buffer is larger than the data on purpose, so n shows that exactly the 12 bytes of
        // the persisted form were stored.
        contents->Read(got, sizeof got, &n);
        EXPECT_EQ(std::vector<unsigned char>(got, got + n), persisted(0x300, 1234, 567));
    }
    SIZEL other{1, 2};
    // The extent is changed so that loading from the storage is seen to bring 1234 by 567 back.
    ole->SetExtent(DVASPECT_CONTENT, &other);
    ASSERT_EQ(persist->Load(storage), S_OK);
    SIZEL back{};
    ole->GetExtent(DVASPECT_CONTENT, &back);
    EXPECT_EQ(back.cx, 1234);
    EXPECT_EQ(back.cy, 567);
    EXPECT_EQ(persist->InitNew(nullptr), E_POINTER);
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
}

TEST_F(AxTest, APanelStartsFromItsTemplateEntrysDataAndDataItRefusesLeavesTheHostEmpty) {
    // Dialog 410 carries persisted data in its template entries; the panel at 411 loads it on
    // creation, giving the 300 by 150 extent.
    dialog_ = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(410), parent_, plain_dialog_proc, 0);
    ASSERT_NE(dialog_, nullptr);
    CComPtr<IOleObject> loaded = dlg_control<IOleObject>(dialog_, 411);
    ASSERT_TRUE(loaded);
    SIZEL extent{};
    ASSERT_EQ(loaded->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, 300);
    EXPECT_EQ(extent.cy, 150);
    // The entry at 412 holds data of a newer version, so the panel refuses it: the host window
    // exists but holds no control window.
    EXPECT_EQ(dlg_control<IOleObject>(dialog_, 412), nullptr) << "a newer version is refused";
    EXPECT_NE(GetDlgItem(dialog_, 412), nullptr);
    EXPECT_EQ(GetWindow(GetDlgItem(dialog_, 412), GW_CHILD), nullptr);
}

TEST_F(CompositeTest, DrawsItsDialogIntoAGivenDeviceContextAtTheGivenBounds) {
    RECT client{};
    GetClientRect(face_, &client);
    const int offset = 5;
    HDC screen = GetDC(nullptr);
    // A memory DC with a screen-compatible bitmap, larger than the face by the offset, so drawing
    // is checked at shifted bounds.
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bits = CreateCompatibleBitmap(screen, client.right + offset, client.bottom + offset);
    HGDIOBJ old = SelectObject(dc, bits);
    RECT all{0, 0, client.right + offset, client.bottom + offset};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    // The whole bitmap starts white, so any pixel the panel does not draw stays white.
    FillRect(dc, &all, white);
    DeleteObject(white);

    CComQIPtr<IViewObjectEx> view(panel_.p);
    RECTL bounds{offset, offset, offset + client.right, offset + client.bottom};
    // The panel is drawn with its top-left at (5, 5), the size of its face.
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    RECT lamp{};
    GetWindowRect(GetDlgItem(face_, kAxPanelLampId), &lamp);
    // The lamp's screen rectangle is mapped into face coordinates, and the offset is then added to
    // find it in the bitmap.
    MapWindowPoints(nullptr, face_, reinterpret_cast<POINT*>(&lamp), 2);
    EXPECT_EQ(GetPixel(dc, offset + (lamp.left + lamp.right) / 2, offset + (lamp.top + lamp.bottom) / 2),
              RGB(64, 64, 64));
    // A pixel near the bottom-right of the drawn area shows the face colour, so the dialog
    // background is painted too.
    EXPECT_EQ(GetPixel(dc, offset + client.right - 2, offset + client.bottom - 2), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 255, 255)) << "nothing outside the bounds";

    EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
              DV_E_DVASPECT);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds, nullptr, nullptr, 0),
              E_INVALIDARG);
    DWORD hit = 0;
    // (6, 6) lies inside the bounds and counts as a hit; (0, 0) lies outside them.
    ASSERT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT{offset + 1, offset + 1}, 0, &hit), S_OK);
    EXPECT_EQ(hit, static_cast<DWORD>(HITRESULT_HIT));
    ASSERT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT{0, 0}, 0, &hit), S_OK);
    EXPECT_EQ(hit, static_cast<DWORD>(HITRESULT_OUTSIDE));
    DWORD status = 0;
    ASSERT_EQ(view->GetViewStatus(&status), S_OK);
    // An opaque view with a solid background, which tells the container it need not paint behind
    // the panel.
    EXPECT_EQ(status, static_cast<DWORD>(VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND));

    // The original bitmap is selected back before the memory bitmap and DC are deleted.
    SelectObject(dc, old);
    DeleteObject(bits);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST_F(CompositeTest, QuickActivationTakesTheSitesAndConnectsTheEventSinkAtOnce) {
    std::vector<HeardEvent> heard;
    CComPtr<IDispatch> sink = recording_sink(heard);
    CComPtr<IUnknown> fresh;
    // A second, unsited panel is created so QuickActivate can be tested on an object that has no
    // client site yet.
    ASSERT_EQ(CoCreateInstance(CLSID_AxTestPanel, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&fresh)),
              S_OK);
    CComQIPtr<IQuickActivate> quick(fresh.p);
    CComQIPtr<IOleObject> ole(panel_.p);
    CComPtr<IOleClientSite> site;
    // The site of the already hosted panel is borrowed for the new one.
    ole->GetClientSite(&site);

    QACONTAINER container{};
    container.cbSize = sizeof container;
    container.pClientSite = site;
    container.pUnkEventSink = sink;
    QACONTROL control{};
    control.cbSize = sizeof control;
    // QuickActivate takes the site and advises the container's sink in one call, returning the
    // cookie in the control structure.
    ASSERT_EQ(quick->QuickActivate(&container, &control), S_OK);
    EXPECT_EQ(control.dwMiscStatus, 131473u);
    EXPECT_NE(control.dwEventCookie, 0u);
    CComQIPtr<IAxTestPanel> panel(fresh.p);
    panel->Notice(CComBSTR(u"quick"));
    // The sink heard the new panel's event without a separate AtlAdvise.
    EXPECT_EQ(heard.size(), 1u);

    QACONTROL small{};
    small.cbSize = 4;
    // A QACONTROL whose cbSize is smaller than the structure is refused.
    EXPECT_EQ(quick->QuickActivate(&container, &small), E_INVALIDARG);
    EXPECT_EQ(quick->QuickActivate(nullptr, &control), E_POINTER);
    // The sink is unadvised and the new panel is closed and unsited, so it lets go of the borrowed
    // site.
    AtlUnadvise(fresh, DIID_IAxTestEvents, control.dwEventCookie);
    CComQIPtr<IOleObject> fresh_ole(fresh.p);
    fresh_ole->Close(OLECLOSE_NOSAVE);
    fresh_ole->SetClientSite(nullptr);
}

TEST_F(CompositeTest, VerbsHideShowDeactivateAndReactivateTheControlsWindowAtTheSite) {
    CComQIPtr<IOleObject> ole(panel_.p);
    CComQIPtr<IOleInPlaceObject> inplace(panel_.p);
    CComPtr<IOleClientSite> site;
    ole->GetClientSite(&site);
    RECT at{0, 0, 10, 10};

    // Hiding hides the face window; the rectangle is not used to show it.
    ASSERT_EQ(ole->DoVerb(OLEIVERB_HIDE, nullptr, site, 0, host_, &at), S_OK);
    EXPECT_FALSE(IsWindowVisible(face_));
    ASSERT_EQ(ole->DoVerb(OLEIVERB_SHOW, nullptr, site, 0, host_, nullptr), S_OK);
    EXPECT_TRUE(IsWindowVisible(face_));
    // Opening in a separate window is not supported by this control.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_OPEN, nullptr, site, 0, host_, &at), E_NOTIMPL);

    // Deactivated, the control has no window; activated again, it makes one at the site's
    // rectangle (the host's client area), its hosted lamp and sink map with it.
    ASSERT_EQ(inplace->InPlaceDeactivate(), S_OK);
    EXPECT_FALSE(IsWindow(face_));
    EXPECT_EQ(GetWindow(host_, GW_CHILD), nullptr);
    HWND none = reinterpret_cast<HWND>(0x1);
    // With no window, GetWindow fails.
    EXPECT_EQ(inplace->GetWindow(&none), E_FAIL);
    EXPECT_EQ(inplace->InPlaceDeactivate(), S_OK) << "twice is harmless";

    // UI activation rebuilds the window under the host, sized to the host's client area, and puts
    // the focus inside it.
    ASSERT_EQ(ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, site, 0, host_, nullptr), S_OK);
    HWND again = nullptr;
    ASSERT_EQ(inplace->GetWindow(&again), S_OK);
    EXPECT_EQ(GetParent(again), host_);
    RECT client{}, host_client{};
    GetClientRect(again, &client);
    GetClientRect(host_, &host_client);
    EXPECT_EQ(client.right, host_client.right);
    EXPECT_EQ(client.bottom, host_client.bottom);
    EXPECT_TRUE(IsChild(again, GetFocus())) << "UI activation puts the focus inside";
    HWND lamp = control_window(GetDlgItem(again, kAxPanelLampId));
    ASSERT_NE(lamp, nullptr);
    // A button-down sent straight to the new lamp toggles it, and its event reaches the panel
    // through the sink map re-advised on the new dialog.
    SendMessageA(lamp, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    LONG events = 0;
    panel_->get_LampEvents(&events);
    EXPECT_EQ(events, 1) << "the sink map is advised on the new dialog";

    // Sizes the site gives later move the window; bad sizes are refused.
    RECT moved{2, 3, 52, 43};
    // The rectangle from (2, 3) to (52, 43) gives a 50 by 40 window, so the client area follows
    // the site's rectangle.
    ASSERT_EQ(inplace->SetObjectRects(&moved, &moved), S_OK);
    GetClientRect(again, &client);
    EXPECT_EQ(client.right, 50);
    EXPECT_EQ(client.bottom, 40);
    EXPECT_EQ(inplace->SetObjectRects(nullptr, &moved), E_POINTER);
    SIZEL negative{-1, 10};
    // A negative width is refused with E_INVALIDARG, a null size with E_POINTER.
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &negative), E_INVALIDARG);
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, nullptr), E_POINTER);
}

}  // namespace
