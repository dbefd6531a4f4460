// Limits read in another unit: the unit is written for the reads and written back, never
// saved, whatever happens in between.
#include "pages/unit_limits.h"

#include <stdexcept>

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

TEST_F(UnitLimitsTest, ReadsInTheWantedUnitAndWritesTheOldUnitBackWithoutSaving) {
    const double binary_maximum = TorqueMaximum();
    double volts_maximum = 0;
    bool ran = false;
    EXPECT_EQ(ReadInUnit(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kVolts, [&] { volts_maximum = TorqueMaximum(); },
                         &ran),
              0);
    EXPECT_TRUE(ran);
    EXPECT_DOUBLE_EQ(volts_maximum, 10.0);
    EXPECT_GT(binary_maximum, 10.0) << "the stored unit gives limits in binary DAC values";
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,52,0)=0", "SetU32(1,1,52,1)=0"}));
    EXPECT_DOUBLE_EQ(TorqueMaximum(), binary_maximum);
    EXPECT_EQ(SavedUnit(), kBinary);
}

TEST_F(UnitLimitsTest, FailuresStopTheReadsAndNeverLeaveTheTemporaryUnitSaved) {
    struct Case {
        const char* what;
        std::int32_t ordinal;  // 4 reads the unit, 3 writes it
        std::int32_t times;    // calls of that operation that fail
        bool fail_inside;      // the fault comes once the reads run (the write-back fails)
        std::int32_t status;
        bool ran;
        Journal journal;
    } cases[] = {
        {"the unit cannot be read", 4, 1, false, QVMCINIT_E_DATABASE, false, {}},
        {"the wanted unit cannot be written", 3, 1, false, QVMCINIT_E_DATABASE, false,
         {"SetU32(1,1,52,0)=-14", "SetU32(1,1,52,1)=0"}},
        {"the write-back fails", 3, 1, true, QVMCINIT_E_DATABASE, true,
         {"SetU32(1,1,52,0)=0", "SetU32(1,1,52,1)=-14"}},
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

TEST_F(UnitLimitsTest, TheUnitIsWrittenBackWhenTheReadsThrow) {
    EXPECT_THROW(ReadInUnit(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, kVolts,
                            [] { throw std::runtime_error("reads gave up"); }),
                 std::runtime_error);
    EXPECT_EQ(journal(), (Journal{"SetU32(1,1,52,0)=0", "SetU32(1,1,52,1)=0"}));
    std::uint32_t unit = 99;
    EXPECT_EQ(qvmcinit::get_u32(kCurrentBoard, kAxis, SETTING_TORQUE_UNITS, &unit), 0);
    EXPECT_EQ(unit, kBinary);
}

}  // namespace
}  // namespace qvmcdialogtest
