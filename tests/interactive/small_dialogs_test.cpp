// Select Axes, Set Graph Ranges and the motion-profile progress window, run as the pages
// run them and acted on with synthesised clicks and keys.
#include <cmath>

#include "dialogs/dialog_ids.h"
#include "dialogs/select_axes.h"
#include "dialogs/set_range.h"
#include "dialogs/update_trajectory_dlg.h"
#include "shared/dialog_fixture.h"
#include "../support/text_fit.h"

namespace qvmcdialogtest {
namespace {

// ------------------------------------------------------------------ Select Axes

class SelectAxesTest : public DialogTest {
protected:
    static HWND List(CDialog& dialog) { return GetDlgItem(dialog.m_hWnd, IDC_SELECT_AXES_LIST); }
    // The state-image index sits in bits 12 to 15 of a list-view item's state. Index 2 is the
    // ticked image of a check-box list.
    static std::vector<bool> Ticks(HWND list) {
        std::vector<bool> ticks;
        const int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i)
            ticks.push_back(((SendMessageA(list, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >>
                             12) == 2);
        return ticks;
    }
    // A click on the label of row `row`.
    static void ClickRow(HWND list, int row, bool twice = false) {
        RECT r{};
        // LVM_GETITEMRECT reads the part to measure from rect.left on input. LVIR_LABEL asks for
        // the label's rectangle in list client coordinates, which ClickAt takes.
        r.left = LVIR_LABEL;
        SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClickAt(list, p);
        // A second click at the same point gives the click pair that the double-click test relies
        // on.
        if (twice) ClickAt(list, p);
    }

    // Four names, one per axis row, in the order the list must show them.
    const char* names_[4] = {"X Axis", "Y Axis", "Spindle", "Axis 4"};
};

// Each case passes flags, toggles rows with a click plus the space bar, then closes with a button
// or, when close is 0, with Escape. Only a flag of 1 shows ticked: in the last case, 2 shows
// unticked and comes back as 0.
TEST_F(SelectAxesTest, ListsTheAxesInOrderTickedAsPassedAndReturnsWhatOkConfirms) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> passed;
        // Rows toggled with the space bar, then the button that closes.
        std::vector<int> toggled;
        int close;
        INT_PTR result;
        std::vector<std::uint32_t> returned;
    } cases[] = {
        {"all set, OK", {1, 1, 1, 1}, {}, IDOK, IDOK, {1, 1, 1, 1}},
        {"all unticked, OK", {1, 1, 1, 1}, {0, 1, 2, 3}, IDOK, IDOK, {0, 0, 0, 0}},
        {"ticks changed, Cancel", {1, 0, 1, 0}, {0, 1, 3}, IDC_SELECT_AXES_CANCEL, IDCANCEL, {1, 0, 1, 0}},
        {"ticks changed, Escape", {0, 0, 0, 0}, {2}, 0, IDCANCEL, {0, 0, 0, 0}},
        {"only the flag 1 ticks", {2, 1, 0, 1}, {}, IDOK, IDOK, {0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        CSelectAxes dialog;
        dialog.SetAxes(4, c.passed.data(), names_);
        std::vector<std::string> shown;
        std::vector<bool> ticks;
        // The callback runs while DoModal's loop is active. It reads the list, acts on it, and
        // must end by closing the dialog, or DoModal would not return.
        WhenShown([&](CDialog&) {
            HWND list = List(dialog);
            for (const ListRow& row : ListRows(list)) shown.push_back(row.text);
            ticks = Ticks(list);
            for (int row : c.toggled) {
                ClickRow(list, row);
                Key(VK_SPACE);
            }
            if (c.close)
                Click(GetDlgItem(dialog.m_hWnd, c.close));
            else
                Key(VK_ESCAPE);
        });
        EXPECT_EQ(dialog.DoModal(), c.result) << c.what;
        EXPECT_EQ(shown, (std::vector<std::string>{"X Axis", "Y Axis", "Spindle", "Axis 4"})) << c.what;
        std::vector<bool> expected_ticks;
        for (std::uint32_t f : c.passed) expected_ticks.push_back(f == 1);
        EXPECT_EQ(ticks, expected_ticks) << c.what;
        // The result is prefilled with 77, so a slot that GetSelection leaves unwritten shows up
        // as a mismatch.
        std::vector<std::uint32_t> returned(4, 77);
        dialog.GetSelection(returned.data());
        EXPECT_EQ(returned, c.returned) << c.what;
    }
}

TEST_F(SelectAxesTest, ADoubleClickTogglesTheMarkedRow) {
    const std::uint32_t passed[4] = {1, 1, 1, 1};
    CSelectAxes dialog;
    dialog.SetAxes(4, passed, names_);
    std::vector<bool> after_first, after_second;
    WhenShown([&](CDialog&) {
        HWND list = List(dialog);
        // Row 2 starts ticked. The first double-click unticks it, and the second ticks it again.
        ClickRow(list, 2, true);
        after_first = Ticks(list);
        ClickRow(list, 2, true);
        after_second = Ticks(list);
        EXPECT_EQ(testsupport::clipped_texts(dialog.m_hWnd), std::vector<std::string>{}) << "every text shows whole";
        Picture(dialog.m_hWnd, "select_axes.png");
        // The double-click on row 1 before OK unticks it, which gives the returned {1, 0, 1, 1}.
        ClickRow(list, 1, true);
        Click(GetDlgItem(dialog.m_hWnd, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(after_first, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(after_second, (std::vector<bool>{true, true, true, true}));
    std::uint32_t returned[4] = {};
    dialog.GetSelection(returned);
    EXPECT_EQ(std::vector<std::uint32_t>(returned, returned + 4), (std::vector<std::uint32_t>{1, 0, 1, 1}));
}

// The list has one column, "Select Axes", narrower than the list: its heading is drawn, and
// the header beyond it is the bar's flat face, with no empty column heading.
TEST_F(SelectAxesTest, TheListShowsOneHeadedColumn) {
    const std::uint32_t passed[4] = {1, 0, 1, 1};
    CSelectAxes dialog;
    dialog.SetAxes(4, passed, names_);
    plat::gdi::Image picture;
    RECT header{}, client{};
    int columns = 0, width = 0;
    std::string heading(32, '\0');
    WhenShown([&](CDialog&) {
        HWND list = List(dialog);
        // The header bar is a separate child window of the list, so the column count and the
        // header rectangle are read from it.
        HWND bar = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
        columns = static_cast<int>(SendMessageA(bar, HDM_GETITEMCOUNT, 0, 0));
        width = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0));
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT;
        column.pszText = heading.data();
        column.cchTextMax = static_cast<int>(heading.size());
        SendMessageA(list, LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
        // The heading buffer holds 32 characters and is cut at the first NUL that LVM_GETCOLUMNA
        // wrote.
        heading.resize(std::strlen(heading.c_str()));
        GetWindowRect(bar, &header);
        GetClientRect(list, &client);
        // Passing the client rectangle as 2 points converts it to screen coordinates. Both
        // rectangles are then moved relative to the dialog frame so they index the picture.
        MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&client), 2);
        RECT frame{};
        GetWindowRect(dialog.m_hWnd, &frame);
        for (RECT* r : {&header, &client})
            *r = RECT{r->left - frame.left, r->top - frame.top, r->right - frame.left, r->bottom - frame.top};
        picture = Picture(dialog.m_hWnd, "select_axes_header.png");
        Key(VK_ESCAPE);
    });
    dialog.DoModal();
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(heading, "Select Axes");
    ASSERT_LT(width, client.right - client.left) << "the column leaves room beside it";
    // The column's heading: dark text within its cell.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // GetSysColor returns 0x00BBGGRR. It is repacked as 0xRRGGBB to compare with a pixel's low 24
    // bits, so RGB(240, 240, 240) gives 0xF0F0F0.
    const std::uint32_t face_px = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    int ink = 0, edges = 0;
    for (int y = header.top; y < header.bottom; ++y) {
        // Counts pixels darker than 0x404040 inside the column's cell, skipping 2 pixels at each
        // side where the cell's edges are drawn.
        for (int x = header.left + 2; x < header.left + width - 2; ++x) ink += (picture.at(x, y) & 0xFFFFFFu) < 0x404040u;
        // Beyond the column's cell: nothing but the face, up to the list's edge.
        for (int x = header.left + width; x < client.right; ++x) edges += (picture.at(x, y) & 0xFFFFFFu) != face_px;
    }
    EXPECT_GT(ink, 20) << "the heading is drawn";
    EXPECT_EQ(edges, 0) << "an empty column heading beside the column";
}

TEST_F(SelectAxesTest, OverlongNamesAreCutAndMissingOnesAreEmpty) {
    const std::string longest(400, 'n');
    const char* names[3] = {longest.c_str(), nullptr, "Z"};
    const std::uint32_t passed[3] = {1, 0, 1};
    CSelectAxes dialog;
    dialog.SetAxes(3, passed, names);
    std::vector<ListRow> rows;
    WhenShown([&](CDialog&) {
        rows = ListRows(List(dialog));
        Key(VK_ESCAPE);
    });
    dialog.DoModal();
    ASSERT_EQ(rows.size(), 3u);
    // A 400-character name is cut to kNameSize - 1 characters, and the null name shows as an empty
    // row.
    EXPECT_EQ(rows[0].text, std::string(CSelectAxes::kNameSize - 1, 'n'));
    EXPECT_EQ(rows[1].text, "");
    EXPECT_EQ(rows[2].text, "Z");
}

// ------------------------------------------------------------------ Set Graph Ranges

class SetRangeTest : public DialogTest {
protected:
    // A snapshot of one numeric edit's properties, read while the dialog is up and compared after
    // DoModal returns.
    struct Edit {
        int id;
        double value;
        double increment;
        double minimum, maximum;
        std::string format;
        bool range_checking;
    };
    // Goes from the dialog item to its host and then to the control's IDispatch. The result is
    // null when there is no host or no control.
    static CComPtr<IDispatch> Control(CDialog& dialog, int id) {
        CComPtr<IDispatch> dispatch;
        CWnd* host = CWnd::FromHandle(GetDlgItem(dialog.m_hWnd, id));
        if (IUnknown* control = host ? host->GetControlUnknown() : nullptr)
            control->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        return dispatch;
    }
    // Returns -999 when the property cannot be read or turned into a double. ChangeType lets
    // integer or text properties be compared as numbers.
    static double Number(IDispatch* d, DISPID id) {
        CComVariant v;
        DISPPARAMS none{};
        if (!d || FAILED(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr))) return -999;
        if (FAILED(v.ChangeType(VT_R8))) return -999;
        return v.dblVal;
    }
    // Returns "?" when the read fails or the property is not a string, which keeps a failed read
    // apart from an empty format.
    static std::string Text(IDispatch* d, DISPID id) {
        CComVariant v;
        DISPPARAMS none{};
        if (!d || FAILED(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) ||
            v.vt != VT_BSTR)
            return "?";
        return static_cast<const char*>(CW2A(v.bstrVal));
    }
    // The text field inside a numeric edit's host window.
    static HWND TextField(HWND host) {
        // EnumChildWindows walks all descendants. The callback returns FALSE at the first Edit
        // class, which stops the walk with that handle stored.
        HWND found = nullptr;
        EnumChildWindows(
            host,
            [](HWND w, LPARAM out) {
                char cls[32] = {};
                GetClassNameA(w, cls, sizeof cls);
                if (std::string(cls) != "Edit") return TRUE;
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
    static std::string Static(CDialog& dialog, int id) {
        // The buffer holds up to 99 characters plus the NUL.
        char text[100] = {};
        GetDlgItemTextA(dialog.m_hWnd, id, text, sizeof text);
        return text;
    }
    static Edit Read(CDialog& dialog, int id) {
        CComPtr<IDispatch> d = Control(dialog, id);
        return Edit{id,
                    Number(d, kKqNumEditValue),
                    Number(d, kKqNumEditIncrement),
                    Number(d, kKqNumEditMinimum),
                    Number(d, kKqNumEditMaximum),
                    Text(d, kKqNumEditFormat),
                    Number(d, kKqNumEditRangeChecking) != 0};
    }
    // The numeric edit's range as properties of its own.
    static constexpr DISPID kKqNumEditMinimum = 6;
    static constexpr DISPID kKqNumEditMaximum = 7;
};

TEST_F(SetRangeTest, EachKindSetsItsLimitsIncrementsAndUnits) {
    // The torque unit is stored as 1 and saved, so the volts case starts from that stored unit.
    ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, 1, SETTING_TORQUE_UNITS, 1), 0);
    ASSERT_EQ(qvmcinit::save(kCurrentBoard), 0);
    // The store's velocity limits in counts per second, and in revolutions per minute.
    double velocity_min = 0, velocity_max = 0, rpm_min = 0, rpm_max = 0;
    // Velocity limits are read under unit 0 for the rpm case and under unit 1 for the counts case.
    // The ASSERT_NE keeps the rpm case from passing on the counts limits.
    ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, 1, SETTING_VELOCITY_UNITS, 0), 0);
    ASSERT_EQ(qvmcinit::query_f64(kCurrentBoard, 1, QUERY_MINIMUM, SETTING_VELOCITY, &rpm_min), 0);
    ASSERT_EQ(qvmcinit::query_f64(kCurrentBoard, 1, QUERY_MAXIMUM, SETTING_VELOCITY, &rpm_max), 0);
    ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, 1, SETTING_VELOCITY_UNITS, 1), 0);
    ASSERT_EQ(qvmcinit::save(kCurrentBoard), 0);
    ASSERT_EQ(qvmcinit::query_f64(kCurrentBoard, 1, QUERY_MINIMUM, SETTING_VELOCITY, &velocity_min), 0);
    ASSERT_EQ(qvmcinit::query_f64(kCurrentBoard, 1, QUERY_MAXIMUM, SETTING_VELOCITY, &velocity_max), 0);
    ASSERT_NE(rpm_max, velocity_max);
    struct Case {
        std::uint32_t kind;
        const char *x_unit, *y_unit;
        double x_min, x_max, x_increment;
        double y_min, y_max;
        const char* y_format;
    } cases[] = {
        {kRangePosition, "milliseconds", "counts(steps)", 0, 2147483647.0, 25, -2147483648.0, 2147483647.0, "."},
        {kRangeFollowingError, "milliseconds", "counts(steps)", 0, 2147483647.0, 25, -2147483648.0, 2147483647.0,
         "."},
        {kRangeXYPosition, "counts(steps)", "counts(steps)", -2147483648.0, 2147483647.0, 1, -2147483648.0,
         2147483647.0, "."},
        {kRangeVelocityCounts, "milliseconds", "counts/s", 0, 2147483647.0, 25, velocity_min, velocity_max, "."},
        {kRangeVelocityRpm, "milliseconds", "rpm", 0, 2147483647.0, 25, rpm_min, rpm_max, ".########"},
        {kRangeDacVolts, "milliseconds", "Volts", 0, 2147483647.0, 25, -10, 10, ".########"},
        {kRangeDacBinary, "milliseconds", "Binary Value", 0, 2147483647.0, 25, -32768, 32767, "."},
    };
    for (const Case& c : cases) {
        CSetRange dialog;
        dialog.SetBoard(kCurrentBoard);
        // The order is X maximum, X minimum, Y maximum, Y minimum. The values do not matter here;
        // only limits, units and formats are checked.
        dialog.SetRanges(10000, 0, 100, -100);
        dialog.SetRangeKind(c.kind);
        std::vector<Edit> x, y;
        std::string units[4];
        WhenShown([&](CDialog&) {
            // Read inside the callback, because the controls exist only while the dialog is up.
            x = {Read(dialog, IDC_RANGE_X_MAXIMUM), Read(dialog, IDC_RANGE_X_MINIMUM)};
            y = {Read(dialog, IDC_RANGE_Y_MAXIMUM), Read(dialog, IDC_RANGE_Y_MINIMUM)};
            units[0] = Static(dialog, IDC_RANGE_X_MAXIMUM_UNIT);
            units[1] = Static(dialog, IDC_RANGE_X_MINIMUM_UNIT);
            units[2] = Static(dialog, IDC_RANGE_Y_MAXIMUM_UNIT);
            units[3] = Static(dialog, IDC_RANGE_Y_MINIMUM_UNIT);
            EXPECT_EQ(testsupport::clipped_texts(dialog.m_hWnd), std::vector<std::string>{}) << "every text shows whole";
            if (c.kind == kRangeDacVolts) Picture(dialog.m_hWnd, "set_range_volts.png");
            Click(GetDlgItem(dialog.m_hWnd, IDCANCEL));
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << c.kind;
        EXPECT_EQ(units[0], c.x_unit) << c.kind;
        EXPECT_EQ(units[1], c.x_unit) << c.kind;
        EXPECT_EQ(units[2], c.y_unit) << c.kind;
        EXPECT_EQ(units[3], c.y_unit) << c.kind;
        for (const Edit& e : x) {
            EXPECT_DOUBLE_EQ(e.minimum, c.x_min) << c.kind << " edit " << e.id;
            EXPECT_DOUBLE_EQ(e.maximum, c.x_max) << c.kind << " edit " << e.id;
            EXPECT_DOUBLE_EQ(e.increment, c.x_increment) << c.kind << " edit " << e.id;
            EXPECT_EQ(e.format, ".") << c.kind << " edit " << e.id;
            EXPECT_TRUE(e.range_checking) << c.kind << " edit " << e.id;
        }
        for (const Edit& e : y) {
            EXPECT_DOUBLE_EQ(e.minimum, c.y_min) << c.kind << " edit " << e.id;
            EXPECT_DOUBLE_EQ(e.maximum, c.y_max) << c.kind << " edit " << e.id;
            EXPECT_DOUBLE_EQ(e.increment, 1) << c.kind << " edit " << e.id;
            EXPECT_EQ(e.format, c.y_format) << c.kind << " edit " << e.id;
            EXPECT_TRUE(e.range_checking) << c.kind << " edit " << e.id;
        }
    }
}

TEST_F(SetRangeTest, VoltsOfABoardStoredInBinaryUnitsLeaveTheStoredUnitAsItWas) {
    ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, 1, SETTING_TORQUE_UNITS, 1), 0);
    ASSERT_EQ(qvmcinit::save(kCurrentBoard), 0);
    store->journal_clear();
    CSetRange dialog;
    dialog.SetBoard(kCurrentBoard);
    dialog.SetRanges(10000, 0, 5, -5);
    dialog.SetRangeKind(kRangeDacVolts);
    WhenShown([&](CDialog&) { Click(GetDlgItem(dialog.m_hWnd, IDCANCEL)); });
    dialog.DoModal();
    // The journal shows one write of the unit and its discard, with no save. The read after
    // release() then finds the stored unit still 1.
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,52,0)=0", "DiscardSetting(1,1,52)=0"})) << "written and dropped, no save";
    EXPECT_EQ(dialog.StoreStatus(), 0);
    qvmcinit::release();
    std::uint32_t unit = 9;
    ASSERT_EQ(qvmcinit::get_u32(kCurrentBoard, 1, SETTING_TORQUE_UNITS, &unit), 0);
    EXPECT_EQ(unit, 1u);
}

TEST_F(SetRangeTest, RangesShowTruncatedAndComeBackAsTyped) {
    CSetRange dialog;
    dialog.SetBoard(kCurrentBoard);
    // The four values are shown truncated toward zero as 1234, 0, 99 and -1234. The Y maximum is
    // then retyped as 1234.7.
    dialog.SetRanges(1234.7, -0.9, 99.99, -1234.7);
    dialog.SetRangeKind(kRangePosition);
    double shown[4] = {};
    WhenShown([&](CDialog&) {
        const int ids[4] = {IDC_RANGE_X_MAXIMUM, IDC_RANGE_X_MINIMUM, IDC_RANGE_Y_MAXIMUM, IDC_RANGE_Y_MINIMUM};
        for (int i = 0; i < 4; ++i) shown[i] = Number(Control(dialog, ids[i]), kKqNumEditValue);
        Picture(dialog.m_hWnd, "set_range_position.png");
        // The user types a new Y maximum into the edit's text field and presses OK.
        HWND text = TextField(GetDlgItem(dialog.m_hWnd, IDC_RANGE_Y_MAXIMUM));
        ASSERT_NE(text, nullptr);
        Click(text);
        // Eight backspaces and eight deletes clear the field on both sides of wherever the click
        // left the caret.
        for (int i = 0; i < 8; ++i) Key(VK_BACK);
        for (int i = 0; i < 8; ++i) Key(VK_DELETE);
        Type("1234.7");
        Click(GetDlgItem(dialog.m_hWnd, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(std::vector<double>(shown, shown + 4), (std::vector<double>{1234, 0, 99, -1234}));
    double x_max = 0, x_min = 0, y_max = 0, y_min = 0;
    dialog.GetRanges(&x_max, &x_min, &y_max, &y_min);
    // The typed value returns unchanged, while the values left alone return as shown, already
    // truncated.
    EXPECT_DOUBLE_EQ(y_max, 1234.7) << "returned as typed";
    EXPECT_DOUBLE_EQ(x_max, 1234);
    EXPECT_DOUBLE_EQ(y_min, -1234);
}

TEST_F(SetRangeTest, StoreFailuresLeaveTheYEditsWithoutStoreLimitsAndTheUnitAlone) {
    // A fault is injected at the given store call for the board's axis 1. When the unit read
    // fails, the status carries the error and nothing is written. When the limit read fails, the
    // status stays 0, the unit is written and discarded, and the maximum counts as 0.
    struct Case {
        const char* what;
        std::int32_t ordinal;
        std::int32_t status;
        Journal journal;
    } cases[] = {
        {"the unit cannot be read", 4, QVMCINIT_E_DATABASE, {}},
        {"the limits cannot be read", 9, 0, {"SetU32(1,1,52,0)=0", "DiscardSetting(1,1,52)=0"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, 1, SETTING_TORQUE_UNITS, 1), 0);
        ASSERT_EQ(qvmcinit::save(kCurrentBoard), 0);
        store->journal_clear();
        store->inject_fault(c.ordinal, kCurrentBoard, 1, QVMCINIT_TEST_ANY, QVMCINIT_E_DATABASE, -1);
        CSetRange dialog;
        dialog.SetBoard(kCurrentBoard);
        dialog.SetRanges(100, 0, 3, -3);
        dialog.SetRangeKind(kRangeDacVolts);
        Edit y_max{};
        WhenShown([&](CDialog&) {
            y_max = Read(dialog, IDC_RANGE_Y_MAXIMUM);
            Key(VK_ESCAPE);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << c.what;
        // Faults are cleared before checking, so the release and get_u32 below read the store
        // normally.
        store->clear_faults();
        EXPECT_EQ(dialog.StoreStatus(), c.status) << c.what;
        EXPECT_EQ(journal(), c.journal) << c.what;
        if (c.status) {
            EXPECT_EQ(y_max.format, ".") << c.what << ": no store format";
        } else {
            EXPECT_DOUBLE_EQ(y_max.maximum, 0) << c.what << ": a failed read counts as 0";
            EXPECT_EQ(y_max.format, ".########") << c.what;
        }
        qvmcinit::release();
        std::uint32_t unit = 9;
        ASSERT_EQ(qvmcinit::get_u32(kCurrentBoard, 1, SETTING_TORQUE_UNITS, &unit), 0);
        EXPECT_EQ(unit, 1u) << c.what;
    }
}

TEST_F(SetRangeTest, AnUnknownKindSetsNoLimitsOrUnitsAndTouchesNoSetting) {
    // Kinds 0, 8 and 0xFFFFFFFF fall outside the known kinds. The Y maximum still shows the 7 it
    // was given, with no unit text and no store access.
    for (std::uint32_t kind : {0u, 8u, 0xFFFFFFFFu}) {
        store->journal_clear();
        CSetRange dialog;
        dialog.SetBoard(kCurrentBoard);
        dialog.SetRanges(50, 0, 7, -7);
        dialog.SetRangeKind(kind);
        std::string unit = "?";
        double shown = 0;
        WhenShown([&](CDialog&) {
            unit = Static(dialog, IDC_RANGE_Y_MAXIMUM_UNIT);
            shown = Number(Control(dialog, IDC_RANGE_Y_MAXIMUM), kKqNumEditValue);
            Click(GetDlgItem(dialog.m_hWnd, IDOK));
        });
        EXPECT_EQ(dialog.DoModal(), IDOK) << kind;
        EXPECT_EQ(unit, "") << kind;
        EXPECT_DOUBLE_EQ(shown, 7) << kind;
        EXPECT_TRUE(journal().empty()) << kind;
    }
}

// ------------------------------------------------------------------ progress window

TEST_F(DialogTest, TheProgressWindowRunsFromOneToOneHundredTenInStepsOfTen) {
    HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(owner, nullptr);
    // The modeless window is created on the heap and is destroyed and deleted explicitly at the
    // end.
    auto* progress = new CUpdateTrajectoryDlg;
    ASSERT_TRUE(progress->Create(CWnd::FromHandle(owner)));
    EXPECT_EQ(GetWindow(progress->m_hWnd, GW_OWNER), owner);
    HWND bar = GetDlgItem(progress->m_hWnd, IDC_UPDATE_TRAJECTORY_PROGRESS);
    // PBM_GETRANGE with TRUE gives the low end and with FALSE the high end: 1 and 110.
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 1);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 110);
    progress->ShowWindow(SW_SHOW);
    std::vector<LRESULT> positions;
    // Starting from 1, each Step adds 10, so four steps give 11, 21, 31 and 41.
    for (int stage = 0; stage < 4; ++stage) {
        progress->Step();
        positions.push_back(SendMessageA(bar, PBM_GETPOS, 0, 0));
    }
    EXPECT_EQ(positions, (std::vector<LRESULT>{11, 21, 31, 41}));
    char caption[100] = {};
    GetWindowTextA(progress->m_hWnd, caption, sizeof caption);
    EXPECT_STREQ(caption, "Calculating motion profile ...");
    EXPECT_EQ(testsupport::clipped_texts(progress->m_hWnd), std::vector<std::string>{}) << "every text shows whole";
    Picture(progress->m_hWnd, "update_trajectory.png");
    progress->ShowWindow(SW_HIDE);
    progress->DestroyWindow();
    delete progress;
    DestroyWindow(owner);
}

}  // namespace
}  // namespace qvmcdialogtest
