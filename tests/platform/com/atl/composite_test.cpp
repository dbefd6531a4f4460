// Composite controls: their interfaces, extent, ambient colour, events and persistence.
#include <vector>

#include "ax_fixture.h"
#include "com/eventsink.h"
#include "com/storage.h"
#include "gdi/gdi_testing.h"
#include "win32/dialogs.h"

namespace {

// The panel hosted by the container dialog.
class CompositeTest : public AxTest {
protected:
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
        panel_.Release();
        AxTest::TearDown();
    }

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
    ASSERT_EQ(panel_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    for (std::size_t i = 0; i < std::size(kWanted); ++i) {
        CComPtr<IUnknown> p, back;
        ASSERT_EQ(panel_->QueryInterface(*kWanted[i], reinterpret_cast<void**>(&p)), S_OK) << "entry " << i;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back.p, identity.p) << "entry " << i << " keeps the object's identity";
    }
    CComPtr<IUnknown> none;
    EXPECT_EQ(panel_->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&none)), E_NOINTERFACE);

    CComQIPtr<ISpecifyPropertyPages> pages(panel_.p);
    CAUUID list{7, reinterpret_cast<GUID*>(0x1)};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    EXPECT_EQ(list.cElems, 0u);
    EXPECT_EQ(list.pElems, nullptr);

    CComQIPtr<IProvideClassInfo2> info(panel_.p);
    GUID source{};
    ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID_IAxTestEvents);
    CComPtr<ITypeInfo> coclass;
    ASSERT_EQ(info->GetClassInfo(&coclass), S_OK) << "from the module's type library";
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_AxTestPanel);
    coclass->ReleaseTypeAttr(attr);

    CComQIPtr<IOleObject> ole(panel_.p);
    DWORD misc = 0;
    ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    EXPECT_EQ(misc, 131473u);
}

TEST_F(CompositeTest, ReportsTheSizeOfItsDialogTemplateInHimetric) {
    HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(kAxPanelDialog), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    SIZE pixels = plat::user::dialog_template_size(
        *static_cast<const plat::DialogTemplate*>(LockResource(LoadResource(module_, found))));
    ASSERT_GT(pixels.cx, 0);
    const SIZEL want{(pixels.cx * 2540 + 48) / 96, (pixels.cy * 2540 + 48) / 96};

    CComQIPtr<IOleObject> ole(panel_.p);
    SIZEL got{};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &got), S_OK);
    EXPECT_EQ(got.cx, want.cx);
    EXPECT_EQ(got.cy, want.cy);
    CComQIPtr<IViewObject2> view(panel_.p);
    SIZEL viewed{};
    ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &viewed), S_OK);
    EXPECT_EQ(viewed.cx, want.cx);
    EXPECT_EQ(ole->GetExtent(DVASPECT_ICON, &got), DV_E_DVASPECT);
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, nullptr), E_POINTER);
}

}  // namespace
