// The Static Friction tab on a board with lowpass and notch filters (a PCI-H520, a machine
// of its own, since the simulated machine is read once for the process).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "static_friction_fixture.h"
#include "../support/machine_file.h"

namespace qvmccalibrationtest {
namespace {

// Runs the Static Friction page on one PCI-H520 board of type 34 with 4 axes, which has lowpass
// and notch filters, instead of the default board.
class StaticFrictionWithFilters : public StaticFrictionPage {
protected:
    // The machine file and QV_MACHINE must exist before the base set-up, which finds board 1
    // through them.
    void SetUp() override {
        std::ofstream(path_) << R"({"boards": [{"board": 1, "model": "pci-h520", "description": "PCI-H520",
            "params": {"type": 34, "axes": 4}}]})";
        setenv("QV_MACHINE", path_.c_str(), 1);
        StaticFrictionPage::SetUp();
    }
    void TearDown() override {
        StaticFrictionPage::TearDown();
        unsetenv("QV_MACHINE");
        std::remove(path_.c_str());
    }
    void Provision() override {
        // The base set-up calls this after the board is found and before it stores the per-axis
        // settings.
        QvmcInitTestBoard info{34, 4, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        ASSERT_EQ(store->provision(1, &info), QVMCINIT_OK);
    }

private:
    std::string path_ = MachineFilePath("qvmc_static_friction_filters");
};

// Axis 3 was stored with compensation off, a lowpass cutoff of 250.7 and a notch at 180, so the
// board reads back 250 for the cutoff.
TEST_F(StaticFrictionWithFilters, CompensationOffSendsItsSwitchZeroThenBothFiltersWhichTheBoardKeeps) {
    SendMessageA(display_, WM_SERVOTUNE_AXISCHANGED, 3, 0);
    ASSERT_EQ(explorer->invoke_command(kApplyText, 0), S_OK);
    EXPECT_EQ(AxisValues(3), (std::vector<std::pair<int, double>>{{0, 0}}));
    EXPECT_EQ(FilterParameters(), (std::vector<int>{11, 12, 8, 9, 10}));
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
    uint32_t cutoff = 0, notch = 0;
    EXPECT_EQ(qvmcdrev::drev_getu32(1, 3, 7068, &cutoff), 0);
    EXPECT_EQ(qvmcdrev::drev_getu32(1, 3, 7059, &notch), 0);
    EXPECT_EQ(cutoff, 250u);
    EXPECT_EQ(notch, 180u);
}

// Axis 1 was stored with both filters off, so only parameters 12 and 10 are sent.
TEST_F(StaticFrictionWithFilters, FiltersSwitchedOffAreSentAsTheirSwitchZero) {
    ASSERT_EQ(explorer->invoke_command(kApplyText, 0), S_OK);
    EXPECT_EQ(FilterParameters(), (std::vector<int>{12, 10}));
    EXPECT_EQ(Reported(), std::vector<int32_t>{});
}

}  // namespace
}  // namespace qvmccalibrationtest
