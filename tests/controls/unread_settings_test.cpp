// Every control over a store that cannot be read (busy: another program holds its database):
// no value is shown, nothing counts as an edit, nothing is stored, the refusals say what
// happened, and once the store can be read again Refresh (or a board put, for a control
// without Refresh) shows the board's settings.
#include <cstring>
#include <string>
#include <vector>

#include "com/dispatch.h"
#include "settings_fixture.h"

namespace {

// A button of the face that shows a value: checked.
bool shows_a_check(HWND face) {
    for (HWND child = GetWindow(face, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[32] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (std::strcmp(cls, "Button") == 0 && SendMessageA(child, BM_GETCHECK, 0, 0) == BST_CHECKED) return true;
    }
    return false;
}

VARIANT long_value(LONG v) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = v;
    return value;
}

class UnreadSettingsTest : public SettingsControlTest {
protected:
    // Every read of board 1 answers `status` from now on.
    void ReadsFail(std::int32_t status) {
        for (int ordinal : {4, 6, 8, 9, 22, 24})
            ASSERT_EQ(store->inject_fault(ordinal, 1, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, status, -1), QVMCINIT_OK);
        ASSERT_EQ(store->inject_fault(10, 1, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, status, -1), QVMCINIT_OK);
    }
    // Calls `method` of the control by name: its result, DISP_E_UNKNOWNNAME when it has none;
    // `said` gets the description of a failure.
    static HRESULT Call(IDispatch* control, const OLECHAR* method, std::string* said = nullptr) {
        plat::com::DispatchDriver d(control);
        DISPID id = 0;
        if (FAILED(d.id_of(method, id))) return DISP_E_UNKNOWNNAME;
        const HRESULT hr = d.invoke(id, {});
        if (said) *said = description(d);
        return hr;
    }
    static std::string description(const plat::com::DispatchDriver& d) {
        const BSTR text = d.exception().bstrDescription;
        return text ? static_cast<const char*>(CW2A(text)) : "";
    }
};

TEST_F(UnreadSettingsTest, NoControlShowsEditsOrStoresSettingsThatCouldNotBeRead) {
    for (const qvmic::ControlRow& row : qvmic::kControlRows) {
        SCOPED_TRACE(row.coclass);
        ReadsFail(QVMCINIT_E_BUSY);
        CComPtr<IDispatch> control = Host<IDispatch>(row);
        ASSERT_TRUE(control);
        plat::com::DispatchDriver d(control);
        EXPECT_EQ(d.put(u"BoardID", long_value(1)), DISP_E_EXCEPTION);
        EXPECT_NE(description(d).find("another program holds them"), std::string::npos) << description(d);
        EXPECT_FALSE(shows_a_check(face_));
        store->journal_clear();
        std::string said;
        const HRESULT commit = Call(control, u"CommitToConfiguration", &said);
        if (commit != DISP_E_UNKNOWNNAME) {
            EXPECT_EQ(commit, DISP_E_EXCEPTION);
            EXPECT_NE(said.find("could not be read"), std::string::npos) << said;
        }
        EXPECT_EQ(journal(), Journal{}) << "nothing stored";

        // The store can be read again.
        store->clear_faults();
        const HRESULT refresh = Call(control, u"RefreshValues");
        if (refresh == DISP_E_UNKNOWNNAME) {
            EXPECT_EQ(d.put(u"BoardID", long_value(1)), S_OK);
        } else {
            EXPECT_EQ(refresh, S_OK);
        }
        store->journal_clear();
        if (commit != DISP_E_UNKNOWNNAME) {
            EXPECT_EQ(Call(control, u"CommitToConfiguration"), S_OK);
        }
        for (const std::string& line : journal()) EXPECT_EQ(line.rfind("Set", 0), std::string::npos) << line;
        control.Release();
        Unhost();
    }
}

}  // namespace
