// Limits read in another unit: the unit is written for the reads and left as the store held it,
// never saved, whatever happens in between.
#include "pages/unit_limits.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "shared/dialog_fixture.h"

namespace qvmcdialogtest {
namespace {

constexpr std::uint32_t kAxis = 1;
constexpr std::uint32_t kVolts = 0, kBinary = 1;

class UnitLimitsTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kBinary), 0);
        ASSERT_EQ(qvmcinit::save(kCurrentBoard), 0);
        store->journal_clear();
    }
    // The unit as the database holds it: what is left once this process's unsaved writes go.
    static std::uint32_t SavedUnit() {
        qvmcinit::release();
        std::uint32_t unit = 99;
        EXPECT_EQ(qvmcinit::get_u32(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, &unit), 0);
        return unit;
    }
    static double TorqueMaximum() {
        double maximum = 0;
        EXPECT_EQ(qvmcinit::query_f64(kCurrentBoard, kAxis, QUERY_MAXIMUM, SETTING_POSITIVE_TORQUE_LIMIT, &maximum), 0);
        return maximum;
    }
};

TEST_F(UnitLimitsTest, ReadsInTheWantedUnitAndLeavesTheUnitAsHeldWithoutSaving) {
    const double binary_maximum = TorqueMaximum();
    double volts_maximum = 0;
    bool ran = false;
    EXPECT_EQ(ReadInUnit(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kVolts, [&] { volts_maximum = TorqueMaximum(); },
                         &ran),
              0);
    EXPECT_TRUE(ran);
    EXPECT_DOUBLE_EQ(volts_maximum, 10.0);
    EXPECT_GT(binary_maximum, 10.0) << "the stored unit gives limits in binary DAC values";
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,52,0)=0", "DiscardSetting(1,1,52)=0"})) << "no write of the unit left";
    EXPECT_DOUBLE_EQ(TorqueMaximum(), binary_maximum);
    EXPECT_EQ(SavedUnit(), kBinary);

    // An unsaved unit this process held before (a control's change not yet saved) is held again.
    ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kVolts), 0);
    store->journal_clear();
    EXPECT_EQ(ReadInUnit(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kBinary, [] { TorqueMaximum(); }), 0);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,52,1)=0", "SetU32(1,1,52,0)=0"}));
    std::uint32_t unit = 99, written = 9;
    EXPECT_EQ(qvmcinit::get_u32(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, &unit), 0);
    EXPECT_EQ(qvmcinit::is_written(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, &written), 0);
    EXPECT_EQ(unit, kVolts);
    EXPECT_EQ(written, 1u);
}

TEST_F(UnitLimitsTest, FailuresStopTheReadsAndNeverLeaveTheTemporaryUnitSaved) {
    struct Case {
        const char* what;
        std::int32_t ordinal;  // 4 reads the unit, 33 whether it is written, 3 writes it, 34 drops it
        std::int32_t times;    // calls of that operation that fail
        bool fail_inside;      // the fault comes once the reads run (the write-back fails)
        std::int32_t status;
        bool ran;
        Journal journal;
    } cases[] = {
        {"the unit cannot be read", 4, 1, false, QVMCINIT_E_DATABASE, false, {}},
        {"whether the unit is written cannot be read", 33, 1, false, QVMCINIT_E_DATABASE, false, {}},
        {"the wanted unit cannot be written", 3, 1, false, QVMCINIT_E_DATABASE, false,
         {"SetU32(1,1,52,0)=-14", "DiscardSetting(1,1,52)=0"}},
        {"the put-back fails", 34, 1, true, QVMCINIT_E_DATABASE, true,
         {"SetU32(1,1,52,0)=0", "DiscardSetting(1,1,52)=-14"}},
    };
    for (const Case& c : cases) {
        store->journal_clear();
        if (!c.fail_inside)
            store->inject_fault(c.ordinal, kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, QVMCINIT_E_DATABASE, c.times);
        bool ran = false;
        const std::int32_t status = ReadInUnit(
            kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kVolts,
            [&] {
                if (c.fail_inside)
                    store->inject_fault(c.ordinal, kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, QVMCINIT_E_DATABASE,
                                        c.times);
            },
            &ran);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(ran, c.ran) << c.what;
        EXPECT_EQ(journal(), c.journal) << c.what;
        store->clear_faults();
        EXPECT_EQ(SavedUnit(), kBinary) << c.what << ": the database keeps the saved unit";
    }
}

TEST_F(UnitLimitsTest, TheUnitIsPutBackWhenTheReadsThrow) {
    EXPECT_THROW(ReadInUnit(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kVolts,
                            [] { throw std::runtime_error("reads gave up"); }),
                 std::runtime_error);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,52,0)=0", "DiscardSetting(1,1,52)=0"}));
    std::uint32_t unit = 99;
    EXPECT_EQ(qvmcinit::get_u32(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, &unit), 0);
    EXPECT_EQ(unit, kBinary);
}

// The unit put back leaves nothing of it to save: a unit another program saves meanwhile
// stays when this program then saves the board for something else (a settings control's Save,
// a page's Apply).
TEST_F(UnitLimitsTest, TheUnitPutBackIsNotSavedOverAnotherProgramsUnit) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("qv-unit-written-back-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = (dir / "settings.sqlite3").string();
    ASSERT_EQ(store->use_database(db.c_str()), QVMCINIT_OK);
    ASSERT_EQ(qvmcinit::set_u32(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kBinary), 0);
    ASSERT_EQ(qvmcinit::save(kCurrentBoard), 0);

    ASSERT_EQ(ReadInUnit(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kVolts, [] { TorqueMaximum(); }), 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    const std::string volts = "UPDATE settings SET number=0 WHERE board=1 AND resource=1 AND attribute=" +
                              std::to_string(SETTING_TORQUE_UNITS);
    EXPECT_EQ(sqlite3_exec(other, volts.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_EQ(qvmcinit::set_f64(kCurrentBoard, kAxis, SETTING_KP, 45), 0);
    ASSERT_EQ(qvmcinit::save(kCurrentBoard), 0);
    EXPECT_EQ(SavedUnit(), kVolts) << "the other program's unit";

    ASSERT_EQ(store->use_database(":memory:"), QVMCINIT_OK);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvmcdialogtest
