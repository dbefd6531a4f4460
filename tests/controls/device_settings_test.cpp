// The device settings control: the board summary list, sorted by text, its counts as
// properties, and a board change that replaces the rows but keeps the columns.
#include <cstdlib>

#include "settings_fixture.h"

namespace {

// Child id that rows(), widths() and the size test use to find the board summary list view inside
// the hosted control.
constexpr int kDeviceListId = 237;

// Every test hosts the control from this row of the control table.
const qvmic::ControlRow& device_row() { return qvmic::kControlRows[qvmic::kDeviceSettingsRow]; }

class DeviceSettingsTest : public SettingsControlTest {
protected:
    void SetUp() override {
        SettingsControlTest::SetUp();
        // Clearing after the base setup means journal() later holds only store calls made during
        // the test, so the first test can expect none and the last can expect exactly one
        // "Release()".
        store->journal_clear();
    }
    // The list's rows as "text=count".
    std::vector<std::string> rows() const {
        // Each row is read as two subitems, the text and the count, and joined with "=" (for
        // example "Axes" and "4" give "Axes=4"). The 100-byte buffer truncates longer text.
        std::vector<std::string> out;
        HWND list = child(kDeviceListId);
        const int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            std::string row;
            for (int sub = 0; sub < 2; ++sub) {
                char text[100] = {};
                LVITEMA item{};
                item.iSubItem = sub;
                item.pszText = text;
                item.cchTextMax = sizeof text;
                SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
                row += sub ? "=" + std::string(text) : std::string(text);
            }
            out.push_back(row);
        }
        return out;
    }
    // The widths of column 0 and column 1, in that order, so a test can compare them before and
    // after a board change.
    std::pair<int, int> widths() const {
        HWND list = child(kDeviceListId);
        return {static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0)),
                static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0))};
    }
    static LONG count(HRESULT (STDMETHODCALLTYPE IDeviceSettings::*getter)(LONG*), IDeviceSettings* device) {
        // Starting at -1 means a getter that fails without writing returns -1. EXPECT_EQ records
        // the failed HRESULT but still lets the value be returned and compared.
        LONG v = -1;
        EXPECT_EQ((device->*getter)(&v), S_OK);
        return v;
    }
};

TEST_F(DeviceSettingsTest, ListsBoardOnesResourcesInTextOrderWithoutWaitingForABoard) {
    CComPtr<IDeviceSettings> device = Host<IDeviceSettings>(device_row());
    ASSERT_TRUE(device);
    EXPECT_EQ(rows(), (std::vector<std::string>{"ADC channels=4", "Axes=4", "DAC channels=4", "Digital I/O bits=32",
                                                "Encoders=4", "Stepper outputs=4"}));
    RECT r{};
    GetWindowRect(child(kDeviceListId), &r);
    const int width = r.right - r.left;
    // The text column takes half the list's window width, and the count column 48% of it,
    // truncated. A 400-pixel list would give 200 and 192.
    EXPECT_EQ(widths(), std::make_pair(width / 2, static_cast<int>(width * 0.48)));
    EXPECT_EQ(count(&IDeviceSettings::get_NumberOfAxes, device), 4);
    EXPECT_EQ(count(&IDeviceSettings::get_NumberOfDIO, device), 32);
    EXPECT_EQ(count(&IDeviceSettings::get_BoardID, device), 1);
    EXPECT_TRUE(journal().empty());

    // The render must have a width. It is written as a PNG only when QV_PNG_DIR names a directory.
    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/device1.png"));
    }
}

TEST_F(DeviceSettingsTest, AnotherBoardReplacesTheCountsAndKeepsTheColumns) {
    // Board 2 is made known to the store before hosting, so put_BoardID(2) below succeeds.
    Provision(2, 34, 8, 8);
    CComPtr<IDeviceSettings> device = Host<IDeviceSettings>(device_row());
    ASSERT_TRUE(device);
    const auto before = widths();
    ASSERT_EQ(device->put_BoardID(2), S_OK);
    EXPECT_EQ(rows(), (std::vector<std::string>{"ADC channels=8", "Axes=8", "DAC channels=8", "Digital I/O bits=64",
                                                "Encoders=8", "Stepper outputs=8"}));
    // Switching boards refills the rows but leaves both column widths exactly as they were.
    EXPECT_EQ(widths(), before);
    EXPECT_EQ(SendMessageA(child(kDeviceListId), LVM_GETITEMCOUNT, 0, 0), 6);
    struct Getter {
        HRESULT (STDMETHODCALLTYPE IDeviceSettings::*get)(LONG*);
        LONG value;
    };
    const Getter getters[] = {
        {&IDeviceSettings::get_NumberOfAxes, 8},     {&IDeviceSettings::get_NumberOfDIO, 64},
        {&IDeviceSettings::get_NumberOfADC, 8},      {&IDeviceSettings::get_NumberOfDAC, 8},
        {&IDeviceSettings::get_NumberOfEncoders, 8}, {&IDeviceSettings::get_NumberOfStepperChannels, 8},
        {&IDeviceSettings::get_BoardID, 2},
    };
    for (const Getter& g : getters) EXPECT_EQ(count(g.get, device), g.value);

    // A rejected board id returns E_FAIL and sets error text. It leaves the previous board id and
    // its counts in place.
    EXPECT_EQ(device->put_BoardID(33), E_FAIL);
    EXPECT_FALSE(error_text().empty());
    EXPECT_EQ(count(&IDeviceSettings::get_BoardID, device), 2);
    EXPECT_EQ(count(&IDeviceSettings::get_NumberOfAxes, device), 8);
}

// A board the store has no type for lists every kind with 0. Counts the store could not
// read at all (another program holds its database) are never shown as numbers: the rows
// stay empty, the counts are refused, and the store is asked once, not once per row.
TEST_F(DeviceSettingsTest, CountsOfAnUnknownBoardAreZeroAndCountsThatCouldNotBeReadAreNone) {
    // One injected store status per case. The expected count text is shown in every row, and the
    // expected HRESULT is shared by put_BoardID and the count getter. The refusal is checked as a
    // substring of the error text.
    struct Case {
        std::int32_t status;
        const char* shown;  // every row's count
        HRESULT put;
        const char* said;  // words of the refusal
    };
    const Case cases[] = {
        {QVMCINIT_E_NO_BOARD, "0", S_OK, ""},
        {QVMCINIT_E_BUSY, "", E_FAIL, "another program holds them"},
        {QVMCINIT_E_DATABASE, "", E_FAIL, "cannot be opened, read or written"},
        {QVMCINIT_E_NOT_WRITABLE, "", E_FAIL, "the settings database or its directory is read-only or may not be read"},
    };
    CComPtr<IDeviceSettings> device = Host<IDeviceSettings>(device_row());
    ASSERT_TRUE(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Once: a row read after the first would find the board unknown and show 0.
        ASSERT_EQ(store->inject_fault(4, 7, QVMCINIT_TEST_ANY, QVMCINIT_TEST_ANY, c.status, 1), QVMCINIT_OK);
        EXPECT_EQ(device->put_BoardID(7), c.put);
        // For the failing statuses shown is empty, so every row must read like "Axes=" with no
        // number.
        const std::string count = std::string("=") + c.shown;
        EXPECT_EQ(rows(), (std::vector<std::string>{"ADC channels" + count, "Axes" + count, "DAC channels" + count,
                                                    "Digital I/O bits" + count, "Encoders" + count,
                                                    "Stepper outputs" + count}));
        LONG encoders = -1;
        // A count getter returns the same result as the board change: S_OK with 0 for an unknown
        // board, E_FAIL otherwise.
        EXPECT_EQ(device->get_NumberOfEncoders(&encoders), c.put);
        if (c.put == S_OK) {
            EXPECT_EQ(encoders, 0);
        } else {
            EXPECT_NE(error_text().find(c.said), std::string::npos) << error_text();
        }
        // Clearing here keeps a fault that was not used up from reaching the next case or the
        // final put_BoardID(1).
        store->clear_faults();
    }
    // Read again once the store can be: the counts show.
    ASSERT_EQ(device->put_BoardID(1), S_OK);
    EXPECT_EQ(count(&IDeviceSettings::get_NumberOfAxes, device), 4);
}

TEST_F(DeviceSettingsTest, TheListFollowsTheControlsSizeAndTheStoreIsReleasedWithTheWindow) {
    CComPtr<IDeviceSettings> device = Host<IDeviceSettings>(device_row());
    ASSERT_TRUE(device);
    SetWindowPos(host_, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
    // Pumping lets the resize messages reach the control and lay out the list before it is
    // measured.
    plat::user::pump_until_idle();
    RECT face{}, list{};
    GetClientRect(face_, &face);
    GetWindowRect(child(kDeviceListId), &list);
    // The list must fill the control's client area exactly in both width and height.
    EXPECT_EQ(list.right - list.left, face.right);
    EXPECT_EQ(list.bottom - list.top, face.bottom);
    device.Release();
    Unhost();
    // Releasing the interface and unhosting must release the store exactly once, with no other
    // store call.
    EXPECT_EQ(journal(), (Journal{"Release()"}));
}

}  // namespace
