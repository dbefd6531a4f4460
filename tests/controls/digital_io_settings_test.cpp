// The digital I/O settings control: the stored line matrices of a port, the puts it refuses,
// the "All" buttons, what a commit writes, the board types without "no change" outputs and
// the Hall-sensor lines of commutated axes.
#include <array>
#include <cstdlib>
#include <tuple>

#include "settings_fixture.h"

namespace {

constexpr int kPortSelector = 285;
constexpr int kPortLabel = 380;
constexpr std::int32_t kDioBoard = 1;     // a PCI-H594: four axes, 32 lines, four ports
constexpr std::int32_t kHallBoard = 2;    // register-core: eight axes, 64 lines
constexpr std::int32_t kOlderBoard = 3;   // an older servo board: 24 lines, no "no change"

constexpr int input_radio(int b) { return 300 - 2 * b; }
constexpr int output_radio(int b) { return 301 - 2 * b; }
constexpr int low_radio(int b) { return 336 - 2 * b; }
constexpr int high_radio(int b) { return 337 - 2 * b; }
constexpr int active_radio(int b) { return 374 - 3 * b; }
constexpr int inactive_radio(int b) { return 375 - 3 * b; }
constexpr int no_change_radio(int b) { return 376 - 3 * b; }

// Port 2's stored lines 0 to 7.
constexpr std::array<std::uint32_t, 8> kPort2Direction = {1, 1, 0, 0, 1, 0, 1, 0};
constexpr std::array<std::uint32_t, 8> kPort2Polarity = {0, 1, 0, 1, 1, 0, 0, 0};
constexpr std::array<std::uint32_t, 8> kPort2Output = {1, 0, 2, 1, 0, 2, 1, 0};

// The control table row that Host() builds the digital I/O control from.
const qvmic::ControlRow& dio_row() { return qvmic::kControlRows[qvmic::kDigitalIOSettingsRow]; }

class DigitalIOSettingsTest : public SettingsControlTest {
protected:
    // Board 1 is provisioned, port 2 is given the line values above, and the board is saved.
    // Clearing the journal afterwards keeps these setup writes out of every test's expected
    // journal.
    void SetUp() override {
        SettingsControlTest::SetUp();
        Provision(kDioBoard, 28, 4, 4);
        for (std::uint32_t b = 0; b < 8; ++b) {
            StoreU32(kDioBoard, 2, SETTING_DIO_DIRECTION_BIT0 + b, kPort2Direction[b]);
            StoreU32(kDioBoard, 2, SETTING_DIO_POLARITY_BIT0 + b, kPort2Polarity[b]);
            StoreU32(kDioBoard, 2, SETTING_DIO_OUTPUT_STATE_BIT0 + b, kPort2Output[b]);
        }
        Save(kDioBoard);
        store->journal_clear();
    }

    // Hosts a new control, then puts the board, the port and the enable, in that order. The
    // journal is cleared again so that a test sees only what its own puts, clicks and commits
    // write. Returns null, after a failed expectation, when hosting fails.
    CComPtr<IDigitalIOSettings> Show(LONG port, std::int32_t board = kDioBoard) {
        CComPtr<IDigitalIOSettings> dio = Host<IDigitalIOSettings>(dio_row());
        EXPECT_TRUE(dio);
        if (!dio) return dio;
        EXPECT_EQ(dio->put_BoardID(board), S_OK);
        EXPECT_EQ(dio->put_IOPortNumber(port), S_OK);
        EXPECT_EQ(dio->put_EnableResource(1), S_OK);
        store->journal_clear();
        return dio;
    }

    // The three matrices as the radios show them, line 7 first: "I"/"O", "L"/"H", "A"/"N"/"-".
    std::string matrices() const {
        std::string s;
        // A line with neither radio of a group checked prints "?", so a face that lost a selection
        // fails the comparison instead of passing as some value.
        for (int b = 7; b >= 0; --b) s += checked(input_radio(b)) ? 'I' : checked(output_radio(b)) ? 'O' : '?';
        s += ' ';
        for (int b = 7; b >= 0; --b) s += checked(low_radio(b)) ? 'L' : checked(high_radio(b)) ? 'H' : '?';
        s += ' ';
        for (int b = 7; b >= 0; --b)
            s += checked(active_radio(b)) ? 'A' : checked(inactive_radio(b)) ? 'N' : checked(no_change_radio(b)) ? '-' : '?';
        return s;
    }
    // The journal of a commit that gives port 2's lines these values: the lines whose
    // values differ from the stored ones.
    // The writes of port 2's lines that differ from the stored ones, and of those the user
    // entered (a bit per line of each group: direction, polarity, output state).
    static Journal port2_changes(const std::array<std::uint32_t, 8>& direction, const std::array<std::uint32_t, 8>& polarity,
                                 const std::array<std::uint32_t, 8>& output, const std::array<unsigned, 3>& entered = {}) {
        Journal j;
        std::size_t group = 0;
        const std::tuple<std::uint32_t, const std::array<std::uint32_t, 8>*, const std::array<std::uint32_t, 8>*> groups[] = {
            {SETTING_DIO_DIRECTION_BIT0, &direction, &kPort2Direction},
            {SETTING_DIO_POLARITY_BIT0, &polarity, &kPort2Polarity},
            {SETTING_DIO_OUTPUT_STATE_BIT0, &output, &kPort2Output}};
        for (const auto& [first, values, stored] : groups) {
            for (std::uint32_t b = 0; b < 8; ++b)
                if ((*values)[b] != (*stored)[b] || (entered[group] >> b & 1u))
                    j.push_back("SetU32(1,2," + std::to_string(first + b) + "," + std::to_string((*values)[b]) + ")=0");
            ++group;
        }
        return j;
    }
    // The tail of every successful commit in these tests: the write to resource 0 and then the
    // Save, both on the given board.
    static Journal mark_and_save(std::int32_t board) {
        return {"SetU32(" + std::to_string(board) + ",0,139,4)=0", "Save(" + std::to_string(board) + ")=0"};
    }
};

TEST_F(DigitalIOSettingsTest, ShowsTheStoredMatricesOfTheChosenPort) {
    CComPtr<IDigitalIOSettings> dio = Show(2);
    ASSERT_TRUE(dio);
    // Item 0 is "All", so item n is port n, and selection 2 below is port 2 itself.
    EXPECT_EQ(items(kPortSelector), (std::vector<std::string>{"All", "1", "2", "3", "4"}));
    EXPECT_EQ(selection(kPortSelector), 2);
    EXPECT_TRUE(IsWindowVisible(child(kPortLabel)));
    EXPECT_EQ(matrices(), "OIOIOOII HHHLLHLH NA-NA-NA");
    LONG v = -1;
    EXPECT_EQ(dio->get_IOPortDirectionAll(&v), S_OK);
    EXPECT_EQ(v, 1) << "line 0's direction, though the lines differ";
    EXPECT_EQ(dio->get_IOPortOutputStateBit0(&v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(dio->get_IOPortOutputStateBit2(&v), S_OK);
    EXPECT_EQ(v, 2);
    // This board type has "no change" outputs, so its radios are enabled; compare the older board
    // test below.
    EXPECT_TRUE(IsWindowEnabled(child(no_change_radio(0))));
    EXPECT_TRUE(journal().empty()) << "showing writes nothing";

    // The render only checks that the face draws. The picture is written only when QV_PNG_DIR is
    // set.
    const plat::gdi::Image image = plat::gdi::render_window(host_);
    EXPECT_GT(image.width, 0);
    if (const char* dir = std::getenv("QV_PNG_DIR")) {
        EXPECT_TRUE(plat::gdi::write_png(image, std::string(dir) + "/dio_port2.png"));
    }

    // Port 5 is past the four ports. The refusal leaves the selector on port 2.
    EXPECT_EQ(dio->put_IOPortNumber(5), E_FAIL);
    EXPECT_EQ(selection(kPortSelector), 2);
    ASSERT_EQ(dio->put_IOPortNumber(0), S_OK);
    EXPECT_EQ(matrices(), "IIIIIIII HHHHHHHH --------") << "\"All\" shows port 1's defaults";
}

TEST_F(DigitalIOSettingsTest, APutLineThenCommitWritesThatLineTheMarkAndASave) {
    CComPtr<IDigitalIOSettings> dio = Show(2);
    ASSERT_TRUE(dio);
    // A put on one line counts as the user's entry for that line alone. The commit therefore
    // writes that one polarity and none of the other 23 lines.
    ASSERT_EQ(dio->put_IOPortPolarityBit2(1), S_OK);
    EXPECT_TRUE(checked(low_radio(2)));
    ASSERT_EQ(dio->CommitToConfiguration(), S_OK);
    Journal want = {"SetU32(1,2,104,1)=0"};
    const Journal tail = mark_and_save(kDioBoard);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(journal(), want) << "the other lines are left as stored";
}

TEST_F(DigitalIOSettingsTest, RefusedPutsChangeNeitherFaceNorStore) {
    CComPtr<IDigitalIOSettings> dio = Show(2);
    ASSERT_TRUE(dio);
    const std::string before = matrices();
    // Each value is outside its group's range: 0 and 1 for direction and polarity, and 0 to 2 for
    // output state. The same holds for the "All" puts.
    EXPECT_EQ(dio->put_IOPortDirectionBit1(2), E_FAIL);
    EXPECT_EQ(dio->put_IOPortPolarityBit7(-1), E_FAIL);
    EXPECT_EQ(dio->put_IOPortOutputStateBit0(3), E_FAIL);
    EXPECT_EQ(dio->put_IOPortDirectionAll(2), E_FAIL);
    EXPECT_EQ(dio->put_IOPortOutputStateAll(-1), E_FAIL);
    EXPECT_EQ(matrices(), before);
    // Nothing was accepted, so the commit succeeds with no write at all, not even the trailing
    // mark and save.
    ASSERT_EQ(dio->CommitToConfiguration(), S_OK);
    EXPECT_TRUE(journal().empty());
}

TEST_F(DigitalIOSettingsTest, AllButtonsAndAllPutsSetEveryLineOfTheirGroup) {
    CComPtr<IDigitalIOSettings> dio = Show(2);
    ASSERT_TRUE(dio);
    // 303 is output_radio(-1), the direction "All" button, which turns every line into an output.
    click(303);
    EXPECT_EQ(matrices(), "OOOOOOOO HHHLLHLH NA-NA-NA");
    // 338 is low_radio(-1), which makes every line active low.
    click(338);
    EXPECT_EQ(matrices(), "OOOOOOOO LLLLLLLL NA-NA-NA");
    ASSERT_EQ(dio->put_IOPortOutputStateAll(2), S_OK);
    EXPECT_EQ(matrices(), "OOOOOOOO LLLLLLLL --------");
    click(active_radio(4));
    EXPECT_EQ(matrices(), "OOOOOOOO LLLLLLLL ---A----");
    LONG v = -1;
    EXPECT_EQ(dio->get_IOPortOutputStateBit4(&v), S_OK);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(dio->CommitToConfiguration(), S_OK);
    // The buttons are the user's choice for every line of their groups, the radio for its
    // line; the put writes what it changed.
    Journal want = port2_changes({0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 1, 2, 2, 2},
                                 {0xFFu, 0xFFu, 1u << 4});
    const Journal tail = mark_and_save(kDioBoard);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(journal(), want);
}

TEST_F(DigitalIOSettingsTest, AllWritesEveryPortAndAStoreFaultEndsTheCommitUnsaved) {
    CComPtr<IDigitalIOSettings> dio = Show(0);
    ASSERT_TRUE(dio);
    // 302, input_radio(-1), sets every line of "All" to input. Port 1 already holds inputs, but
    // the click still counts as an entry.
    click(302);
    ASSERT_EQ(store->inject_fault(3, kDioBoard, 2, SETTING_DIO_POLARITY_BIT4, QVMCINIT_E_DATABASE, 1), QVMCINIT_OK);
    EXPECT_EQ(dio->CommitToConfiguration(), E_FAIL);
    Journal j = refused_journal(kDioBoard);
    ASSERT_FALSE(j.empty());
    // 21 = 8 port-1 directions + 8 port-2 directions + port 2's polarities 0 to 4, the last of
    // which is the failed write. No Save follows it.
    EXPECT_EQ(j.size(), 21u) << "port 1's directions, the user's choice though it has all inputs already, then port 2 "
                                "up to the failing write";
    EXPECT_NE(j.back().find("SetU32(1,2,106,"), std::string::npos);
    for (const std::string& line : j) EXPECT_EQ(line.find("Save"), std::string::npos);

    store->journal_clear();
    // The second commit still carries the "All" entry. 4 ports × 24 lines = 96, less port 1's 16
    // polarity and output lines, plus the mark and the save, gives 82 entries.
    ASSERT_EQ(dio->CommitToConfiguration(), S_OK) << "modified stayed set";
    j = journal();
    EXPECT_EQ(j.size(), 4u * 24u - 16u + 2u) << "every line of the ports but port 1's polarities and output states, "
                                                "which it holds already and the user did not touch";
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back(), "Save(1)=0");
}

TEST_F(DigitalIOSettingsTest, OlderBoardsShowNoChangeDisabledAndKeepIt) {
    Provision(kOlderBoard, 3, 4, 0);
    StoreU32(kOlderBoard, 1, SETTING_DIO_OUTPUT_STATE_BIT5, 2);
    Save(kOlderBoard);
    CComPtr<IDigitalIOSettings> dio = Show(1, kOlderBoard);
    ASSERT_TRUE(dio);
    EXPECT_EQ(items(kPortSelector), (std::vector<std::string>{"All", "1", "2", "3"}));
    // 379 is no_change_radio(-1), the "All" no-change button; it is disabled along with the
    // per-line no-change radios.
    EXPECT_FALSE(IsWindowEnabled(child(379)));
    for (int b = 0; b < 8; ++b) EXPECT_FALSE(IsWindowEnabled(child(no_change_radio(b)))) << b;
    EXPECT_TRUE(IsWindowEnabled(child(active_radio(5))));
    EXPECT_TRUE(checked(no_change_radio(5)));
    ASSERT_EQ(dio->put_IOPortDirectionBit0(0), S_OK);
    ASSERT_EQ(dio->CommitToConfiguration(), S_OK);
    EXPECT_EQ(journal(), (Journal{"SetU32(3,1,93,0)=0", "SetU32(3,0,139,4)=0", "Save(3)=0"}))
        << "line 5's stored no change is left as it is";
    EXPECT_TRUE(checked(no_change_radio(5)));
}

// Board 2 is register-core: axis 1 (servo with onboard commutation, Hall pattern 1) reads
// Hall sensors on lines 2 to 4 of port 4.
class DigitalIOHallLinesTest : public DigitalIOSettingsTest {
protected:
    // Board 2 is added on top of board 1's setup. Port 4's lines are stored as active-low outputs,
    // so any Hall line that shows as an active-high input gets that state from the control's rule,
    // not from the store.
    void SetUp() override {
        DigitalIOSettingsTest::SetUp();
        Provision(kHallBoard, 34, 8, 8);
        StoreU32(kHallBoard, 1, SETTING_AXIS_TYPE, 2);
        StoreU32(kHallBoard, 1, SETTING_PHASE_INIT_METHOD, 1);
        for (std::uint32_t b = 0; b < 8; ++b) {
            StoreU32(kHallBoard, 4, SETTING_DIO_DIRECTION_BIT0 + b, 0);
            StoreU32(kHallBoard, 4, SETTING_DIO_POLARITY_BIT0 + b, 1);
        }
        Save(kHallBoard);
        store->journal_clear();
    }
};

TEST_F(DigitalIOHallLinesTest, HallLinesShowActiveHighInputsDisabledAndTheCommitWritesThemSo) {
    CComPtr<IDigitalIOSettings> dio = Show(4, kHallBoard);
    ASSERT_TRUE(dio);
    // Nine items: "All" and the board's eight ports.
    EXPECT_EQ(items(kPortSelector).size(), 9u);
    EXPECT_EQ(matrices().substr(0, 17), "OOOIIIOO LLLHHHLL");
    // Every radio of a Hall line is disabled, and every radio of the other lines is enabled.
    for (int b = 0; b < 8; ++b) {
        const bool hall = b >= 2 && b <= 4;
        for (int id : {input_radio(b), output_radio(b), low_radio(b), high_radio(b), active_radio(b), inactive_radio(b),
                       no_change_radio(b)})
            EXPECT_EQ(IsWindowEnabled(child(id)), !hall) << "line " << b << " radio " << id;
    }
    ASSERT_EQ(dio->put_IOPortOutputStateBit0(1), S_OK);
    ASSERT_EQ(dio->CommitToConfiguration(), S_OK);
    // The Hall lines as inputs, active high, which the store did not hold; the line put.
    EXPECT_EQ(journal(), (Journal{"SetU32(2,4,95,1)=0", "SetU32(2,4,96,1)=0", "SetU32(2,4,97,1)=0", "SetU32(2,4,104,0)=0",
                                  "SetU32(2,4,105,0)=0", "SetU32(2,4,106,0)=0", "SetU32(2,4,111,1)=0",
                                  "SetU32(2,0,139,4)=0", "Save(2)=0"}));

    // Port 3 is not the Hall port: the rule changes nothing there.
    ASSERT_EQ(dio->put_IOPortNumber(3), S_OK);
    // On port 3 every line's input radio is enabled again.
    for (int b = 0; b < 8; ++b) EXPECT_TRUE(IsWindowEnabled(child(input_radio(b)))) << b;
}

TEST_F(DigitalIOHallLinesTest, AnAxisWhoseSettingsCannotBeReadTakesNoHallLines) {
    // Axis 2 cannot be read; axis 1 is not commutated with Hall sensors. A failed read does
    // not inherit axis 1's values.
    StoreU32(kHallBoard, 1, SETTING_PHASE_INIT_METHOD, 1);
    // Makes any read of axis 2 on board 2 fail with a database error.
    ASSERT_EQ(store->inject_fault(4, kHallBoard, 2, QVMCINIT_TEST_ANY, QVMCINIT_E_DATABASE, -1), QVMCINIT_OK);
    CComPtr<IDigitalIOSettings> dio = Show(4, kHallBoard);
    ASSERT_TRUE(dio);
    EXPECT_EQ(matrices().substr(0, 17), "OOOIIIOO LLLHHHLL") << "axis 1's lines only";
    for (int b = 5; b < 8; ++b) EXPECT_TRUE(IsWindowEnabled(child(input_radio(b)))) << b;

    // Axis 2 readable and on Hall pattern 0: lines 5 to 7 too.
    store->clear_faults();
    StoreU32(kHallBoard, 2, SETTING_AXIS_TYPE, 2);
    StoreU32(kHallBoard, 2, SETTING_PHASE_INIT_METHOD, 0);
    ASSERT_EQ(dio->RefreshValues(), S_OK);
    EXPECT_EQ(matrices().substr(0, 17), "IIIIIIOO HHHHHHLL");
}

}  // namespace
