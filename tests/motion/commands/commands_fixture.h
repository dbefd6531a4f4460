// Boards of several families over the recording fakes of the legacy hardware and of the
// driver-interface library, and what reached them.
#pragma once

#include <string>
#include <vector>

#include "drvif/testing/fake_qvmcdrv.h"
#include "support/motion_fixture.h"

namespace motion::testing {

class CommandsTest : public MotionTest {
protected:
    // Board 1: type 28 with 4 axes, 2 vector spaces and 4 of every other resource.
    // Board 2: type 25 and board 5: type 32 (the H584 family). Board 3: type 34 (register
    // core). Board 7: type 27. Board 9: no board.
    void SetUp() override {
        MotionTest::SetUp();
        for (std::uint8_t b : {1, 2, 3, 5, 7}) {
            const std::uint32_t type = b == 1 ? 28 : b == 2 ? 25 : b == 3 ? 34 : b == 5 ? 32 : 27;
            auto& board = fake->AddServedBoard(b, type, 4, 2);
            for (auto s : {HWPERIF_NUM_ENCODERS, HWPERIF_NUM_DACS, HWPERIF_NUM_STEPPER_OUTPUTS, HWPERIF_NUM_ADCS})
                board.perifs[s] = 4;
        }
        drv = qvdrv::testing::FakeQvmcDrv::Install();
        Load();
    }

    void TearDown() override {
        qvdrv::testing::FakeQvmcDrv::Uninstall();
        MotionTest::TearDown();
    }

    void ClearLogs() {
        fake->ClearLog();
        drv->ClearLog();
    }

    // The transfers that reached the boards, then the driver-interface calls ("drv ...").
    // A plain packet to board 1 reads as its words alone: "0402 0015 0003 FF0A".
    std::vector<std::string> Sent() const {
        std::vector<std::string> sent;
        const std::string plain = "SendPacket(1, [";
        for (const std::string& p : fake->packets()) {
            if (p.rfind(plain, 0) == 0)
                sent.push_back(p.substr(plain.size(), p.find(']') - plain.size()));
            else
                sent.push_back(p);
        }
        for (const std::string& line : drv->log()) sent.push_back("drv " + line);
        return sent;
    }

    std::shared_ptr<qvdrv::testing::FakeQvmcDrv> drv;
};

}  // namespace motion::testing
