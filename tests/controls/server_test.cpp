// The library as an in-process server: registration and unregistration of every control,
// creation through the class registry, the module's lock count and its resources.
#include <map>
#include <string>

#include "com/dispatch.h"
#include "com/typelib.h"
#include "fixture.h"
#include "win32/resources.h"

namespace {

using qvmic::ControlRow;
using qvmic::kControlRows;

// The ProgID without a version is the library prefix followed by the row's coclass name.
std::string version_independent_prog_id(const ControlRow& row) { return std::string("QVMotionInitControls.") + row.coclass; }
// The versioned ProgID appends ".1" to the name without a version.
std::string prog_id(const ControlRow& row) { return version_independent_prog_id(row) + ".1"; }
// The class key path under HKEY_CLASSES_ROOT, built from the row's class identifier.
std::string clsid_key(const ControlRow& row) { return "CLSID\\" + guid_string(*row.clsid); }

// The fixture has already registered the library. This call checks that a second registration
// still succeeds and leaves the same keys.
TEST_F(ControlsTest, RegistersBothProgIdsAndTheClassKeyOfEveryControl) {
    // Registering again replaces what the first registration wrote.
    ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
    const std::string libid = guid_string(LIBID_QVMOTIONINITCONTROLSLib);
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.coclass);
        const std::string clsid = guid_string(*row.clsid), key = clsid_key(row);
        // Both ProgIDs carry the display name and point at the class identifier. The one without a
        // version also names the versioned one through CurVer.
        EXPECT_EQ(hkcr_text(prog_id(row)), row.display_name);
        EXPECT_EQ(hkcr_text(prog_id(row) + "\\CLSID"), clsid);
        EXPECT_EQ(hkcr_text(version_independent_prog_id(row)), row.display_name);
        EXPECT_EQ(hkcr_text(version_independent_prog_id(row) + "\\CLSID"), clsid);
        EXPECT_EQ(hkcr_text(version_independent_prog_id(row) + "\\CurVer"), prog_id(row));

        EXPECT_EQ(hkcr_text(key), row.display_name);
        EXPECT_EQ(hkcr_text(key + "\\ProgID"), prog_id(row));
        EXPECT_EQ(hkcr_text(key + "\\VersionIndependentProgID"), version_independent_prog_id(row));
        // Only the presence of these three keys is checked, not their values.
        for (const char* empty : {"Programmable", "Control", "Insertable"}) EXPECT_TRUE(hkcr_has(key + "\\" + empty)) << empty;
        // The in-process server is this module, loaded in the apartment threading model.
        EXPECT_EQ(hkcr_text(key + "\\InprocServer32"), module_path());
        EXPECT_EQ(hkcr_text(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        // The toolbox bitmap is written as the module path, a comma and space, then the row's
        // bitmap resource number.
        EXPECT_EQ(hkcr_text(key + "\\ToolboxBitmap32"), module_path() + ", " + std::to_string(row.bitmap));
        EXPECT_EQ(hkcr_text(key + "\\MiscStatus"), "0");
        // This is the same value that IOleObject::GetMiscStatus returns for the content aspect
        // later in this document.
        EXPECT_EQ(hkcr_text(key + "\\MiscStatus\\1"), "131473");
        EXPECT_EQ(hkcr_text(key + "\\TypeLib"), libid);
        EXPECT_EQ(hkcr_text(key + "\\Version"), "1.0");
    }
    CComPtr<ITypeLib> lib;
    // Registration also registers the type library, version 1.0, under locale 0x409.
    EXPECT_EQ(LoadRegTypeLib(LIBID_QVMOTIONINITCONTROLSLib, 1, 0, 0x409, &lib), S_OK);
}

TEST_F(ControlsTest, UnregisteringRemovesEveryControlAndTheTypeLibraryButKeepsTheClsidRoot) {
    ASSERT_EQ(entry("DllUnregisterServer")(), S_OK);
    for (const ControlRow& row : kControlRows) {
        EXPECT_FALSE(hkcr_has(prog_id(row))) << row.coclass;
        EXPECT_FALSE(hkcr_has(version_independent_prog_id(row))) << row.coclass;
        EXPECT_FALSE(hkcr_has(clsid_key(row))) << row.coclass;
    }
    // Each control's class key goes, but the shared CLSID root key stays.
    EXPECT_TRUE(hkcr_has("CLSID"));
    CComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadRegTypeLib(LIBID_QVMOTIONINITCONTROLSLib, 1, 0, 0x409, &lib), TYPE_E_LIBNOTREGISTERED);
    // A second unregistration finds nothing to remove and still succeeds.
    EXPECT_EQ(entry("DllUnregisterServer")(), S_OK);
}

// Each row is created through its ProgID, then checked against one fixed list of interfaces plus
// its own.
TEST_F(ControlsTest, CreatesEveryControlByProgIdWithTheSharedInterfaceMap) {
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.coclass);
        CComPtr<IUnknown> control;
        // Creating by ProgID resolves through the registry keys that registration wrote.
        ASSERT_EQ(control.CoCreateInstance(CA2W(version_independent_prog_id(row).c_str())), S_OK);
        // The row's own interface comes first, followed by the interfaces every control exposes.
        const IID* const map[] = {row.iid,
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
                                  &IID_IProvideClassInfo2};
        // For each interface, a query back for IUnknown must return the pointer the control was
        // created with, which is the COM identity rule.
        for (const IID* iid : map) {
            CComPtr<IUnknown> p, back;
            ASSERT_EQ(control->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK) << guid_string(*iid);
            ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
            EXPECT_EQ(back.p, control.p) << guid_string(*iid) << " keeps the object's identity";
        }
        // Events, and so a connection point container, only where the row has them; no
        // property-bag persistence anywhere.
        CComPtr<IConnectionPointContainer> points;
        // Rows without events expose no connection point container at all.
        EXPECT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points)),
                  row.events ? S_OK : E_NOINTERFACE);
        if (points) {
            CComPtr<IConnectionPoint> point;
            EXPECT_EQ(points->FindConnectionPoint(DIID_IInitControlsEvents, &point), S_OK);
        }
        CComPtr<IUnknown> none;
        // IPersistStream is refused even though IPersistStreamInit is exposed.
        EXPECT_EQ(control->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&none)), E_NOINTERFACE);

        CComQIPtr<IProvideClassInfo2> info(control.p);
        ASSERT_TRUE(info.p != nullptr);
        GUID source{};
        // Rows without events report GUID_NULL as their default source interface.
        ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
        EXPECT_EQ(source, row.events ? DIID_IInitControlsEvents : GUID_NULL);
        CComPtr<ITypeInfo> coclass;
        ASSERT_EQ(info->GetClassInfo(&coclass), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
        // The class type info the control reports describes its own class identifier.
        EXPECT_EQ(attr->guid, *row.clsid);
        coclass->ReleaseTypeAttr(attr);

        CComQIPtr<IOleObject> ole(control.p);
        DWORD misc = 0;
        ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
        // This matches the MiscStatus\1 value written to the registry.
        EXPECT_EQ(misc, 131473u);
        CComPtr<IPersist> persist;
        ASSERT_EQ(control.QueryInterface(&persist), S_OK);
        CLSID clsid{};
        EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, *row.clsid);
        // The versioned ProgID names the same class.
        CLSID by_versioned{};
        // Both ProgIDs resolve to the same class identifier.
        EXPECT_EQ(CLSIDFromProgID(CA2W(prog_id(row).c_str()), &by_versioned), S_OK);
        EXPECT_EQ(by_versioned, *row.clsid);
    }
}

TEST_F(ControlsTest, PutsAndGetsBoardIdThroughIDispatchByName) {
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.coclass);
        CComPtr<IDispatch> control = create<IDispatch>(row);
        ASSERT_TRUE(control);
        // The driver resolves member names to DISPIDs through GetIDsOfNames before it invokes
        // them.
        plat::com::DispatchDriver driver(control);
        // BoardID round-trips as a 4-byte integer: 7 is put and 7 is read back as VT_I4.
        EXPECT_EQ(driver.put(u"BoardID", CComVariant(LONG{7})), S_OK);
        CComVariant board;
        ASSERT_EQ(driver.get(u"BoardID", &board), S_OK);
        EXPECT_EQ(board.vt, VT_I4);
        EXPECT_EQ(board.lVal, 7);
        DISPID unknown = 0;
        // Names the control does not have are refused with DISP_E_UNKNOWNNAME.
        EXPECT_EQ(driver.id_of(u"NoSuchMember", unknown), DISP_E_UNKNOWNNAME);
    }
}

TEST_F(ControlsTest, ClassOutsideTheObjectMapIsNotAvailable) {
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(GetProcAddress(module_, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    // The out pointer starts non-null, so the check below proves that a refused call sets it to
    // null.
    void* factory = reinterpret_cast<void*>(1);
    // The type library's identifier is not a class in the object map.
    EXPECT_EQ(get(LIBID_QVMOTIONINITCONTROLSLib, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(get(*kControlRows[0].clsid, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ControlsTest, CanUnloadOnlyWhenNoControlAndNoServerLockIsAlive) {
    EntryPoint can_unload = entry("DllCanUnloadNow");
    // The fixture holds no live control or lock, so the module may unload.
    EXPECT_EQ(can_unload(), S_OK);

    // A live control instance holds the module until it is released.
    CComPtr<IUnknown> control = create<IUnknown>(kControlRows[9]);
    EXPECT_EQ(can_unload(), S_FALSE);
    control.Release();
    EXPECT_EQ(can_unload(), S_OK);

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(*kControlRows[3].clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(can_unload(), S_FALSE);  // the class object handed out holds the module
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Release();
    EXPECT_EQ(can_unload(), S_FALSE);  // the server lock still does
    // The class object is fetched again, and the lock is released through it. Once that object is
    // also released, nothing holds the module.
    ASSERT_EQ(CoGetClassObject(*kControlRows[3].clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Release();
    EXPECT_EQ(can_unload(), S_OK);
}

TEST_F(ControlsTest, CarriesTheDialogScriptAndToolboxBitmapOfEveryRow) {
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.coclass);
        // Each row's dialog template and registration script are module resources, looked up by
        // the row's resource numbers.
        EXPECT_NE(FindResourceA(module_, MAKEINTRESOURCEA(row.dialog), RT_DIALOG), nullptr);
        EXPECT_NE(FindResourceA(module_, MAKEINTRESOURCEA(row.script), "REGISTRY"), nullptr);
        HRSRC bitmap = FindResourceA(module_, MAKEINTRESOURCEA(row.bitmap), RT_BITMAP);
        ASSERT_NE(bitmap, nullptr);
        // The bitmap resource is read as a plat::IconResource with exactly one 16 × 15 image.
        auto* picture = static_cast<const plat::IconResource*>(LockResource(LoadResource(module_, bitmap)));
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->count, 1u);
        EXPECT_EQ(picture->images[0].width, 16);
        EXPECT_EQ(picture->images[0].height, 15);
    }
}

TEST_F(ControlsTest, VersionResourceOffersSelfRegistrationAndDescribesTheFile) {
    HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(1), RT_VERSION);
    ASSERT_NE(found, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    const DWORD size = SizeofResource(module_, found);
    std::map<std::string, std::string> values;
    // The resource is walked as a sequence of null-terminated key and value string pairs. Each
    // step moves past both terminators, and a later duplicate key overwrites an earlier one.
    for (DWORD at = 0; at < size;) {
        std::string key(bytes + at);
        at += static_cast<DWORD>(key.size()) + 1;
        std::string value(bytes + at);
        at += static_cast<DWORD>(value.size()) + 1;
        values[key] = value;
    }
    // Only the presence of the self-registration key is checked, not its value.
    EXPECT_EQ(values.count("OLESelfRegister"), 1u);
    EXPECT_EQ(values["FileDescription"], "QVMotion Initialization Controls");
}

}  // namespace
