// Settings controls that host KQ numeric edits and store their units at once: the fixture
// reads stored values back through the store's exports and the hosted edits' limits.
#pragma once

#include <cstdlib>
#include <string>

#include "settings_fixture.h"

class UnitsSettingsTest : public SettingsControlTest {
protected:
    enum : std::int32_t { kSetU32Op = 3, kSetF64Op = 5, kSaveOp = 19 };

    // The stored value as the store reads it, in the resource's stored units.
    double StoredF64(std::int32_t board, std::uint32_t resource, std::uint32_t attribute) {
        HMODULE m = GetModuleHandleA("QVMCInit.dll");
        auto f = reinterpret_cast<std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, double*)>(
            GetProcAddress(m, "qvmcInitGetF64"));
        double v = -999;
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(f(board, resource, attribute, &v), QVMCINIT_OK);
        }
        return v;
    }
    // The limits a hosted numeric edit enforces (its properties 6 and 7) and whether it is enabled.
    CComPtr<IDispatch> edit(int id) {
        CComPtr<IUnknown> unknown;
        EXPECT_EQ(AtlAxGetControl(child(id), &unknown), S_OK) << id;
        return CComQIPtr<IDispatch>(unknown.p);
    }
    double edit_property(int id, DISPID property) {
        CComVariant v;
        DISPPARAMS none{};
        EXPECT_EQ(edit(id)->Invoke(property, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
        return v.ChangeType(VT_R8) == S_OK ? v.dblVal : -999;
    }
    std::pair<double, double> limits(int id) { return {edit_property(id, 6), edit_property(id, 7)}; }
    bool edit_enabled(int id) { return edit_property(id, DISPID_ENABLED) != 0; }
    std::string text(int id) {
        char t[100] = {};
        GetWindowTextA(child(id), t, sizeof t);
        return t;
    }
    void WritePng(const char* name) {
        const plat::gdi::Image image = plat::gdi::render_window(host_);
        EXPECT_GT(image.width, 0);
        if (const char* dir = std::getenv("QV_PNG_DIR")) {
            EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/" + name));
        }
    }
    static bool has_line(const Journal& j, const std::string& line) {
        for (const std::string& l : j)
            if (l == line) return true;
        return false;
    }
};
