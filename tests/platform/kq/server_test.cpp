// The server: its registration scripts and type library, creation by ProgID, and
// unloading once nothing of it is alive.
#include "kq_fixture.h"
#include "win32/registry.h"

namespace {

using namespace kqtest;

// Reads value `name` of a key under HKEY_CLASSES_ROOT as text, or gives "<missing>" when the read
// fails and "<not text>" when it holds no string, so a failed comparison shows which case it was.
std::string class_root_text(const std::string& key, const std::string& name = "") {
    plat::RegValue v;
    if (plat::Registry::shared().get("HKEY_CLASSES_ROOT\\" + key, name, v) != ERROR_SUCCESS) return "<missing>";
    return v.as_string().value_or("<not text>");
}

TEST_F(KqTest, RegistersEachControlWithItsProgIdAndTheTypeLibrary) {
    const struct {
        const char* prog_id;
        const char* clsid;
    } classes[] = {
        {"KQ.NumEdit.1", "{17301DA3-C84D-11CF-AE6F-0020AF31CEF9}"},
        {"KQ.Slide.1", "{D940E4C8-6079-11CE-88CB-0020AF6845F6}"},
        {"KQ.Button.1", "{D940E4BE-6079-11CE-88CB-0020AF6845F6}"},
        {"KQ.Graph.1", "{B68DBFAB-16A0-11CE-80BF-0020AF31CEF9}"},
    };
    // Each class is checked in both directions, ProgID to CLSID and CLSID back to ProgID, then
    // created through its ProgID, which must report one type info.
    for (const auto& c : classes) {
        EXPECT_EQ(class_root_text(std::string(c.prog_id) + "\\CLSID"), c.clsid);
        std::string key = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(class_root_text(key + "\\ProgID"), c.prog_id);
        EXPECT_EQ(class_root_text(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(class_root_text(key + "\\TypeLib"), "{5C0A7E10-3F2B-4D8E-A167-4B9E207C5100}");
        IDispatch* d = nullptr;
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(CA2W(c.prog_id), &clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)),
                  S_OK);
        UINT count = 0;
        EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        // This releases the one reference the test took from CoCreateInstance.
        d->Release();
    }
    ITypeLib* lib = nullptr;
    // The library is found by its registered id, version 1.0 and locale 0x409, and released at
    // once.
    ASSERT_EQ(LoadRegTypeLib(LIBID_KqControls, 1, 0, 0x409, &lib), S_OK);
    lib->Release();
}

}  // namespace
