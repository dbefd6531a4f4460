// The boards of the I/O tests with object and stepper-output counts, and a table runner
// that proves an earlier export does exactly what its current export does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io/io_fixture.h"

namespace motion::testing {

class OlderTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        for (std::uint8_t b : {H594, CORE34, CORE35, PCI_H594, H584}) {
            fake->board(b).perifs[HWPERIF_NUM_OBJECTS] = 8;
            fake->board(b).perifs[HWPERIF_NUM_STEPPER_OUTPUTS] = 2;
        }
    }

    // An earlier export and the current export with the mapped arguments; `reply`, when
    // set, is queued before each call as the board's answer to that command.
    struct Forward {
        const char* what;
        std::function<std::int32_t()> older, current;
        std::uint16_t replyCommand = 0;
        std::vector<std::uint16_t> reply = {};
    };

    // Both calls must give the same result and make the same hardware calls, word for
    // word; `mustSend` also requires that something reached the board.
    void Same(const std::vector<Forward>& forwards, bool mustSend = true) {
        for (const Forward& f : forwards) {
            const auto run = [&](const std::function<std::int32_t()>& call, std::vector<std::string>& log) {
                fake->board(H594).replies.clear();
                if (f.replyCommand != 0) fake->QueueReply(H594, f.replyCommand, f.reply);
                fake->ClearLog();
                const std::int32_t status = call();
                log = fake->log();
                return status;
            };
            std::vector<std::string> olderLog, currentLog;
            const std::int32_t olderStatus = run(f.older, olderLog);
            const std::int32_t currentStatus = run(f.current, currentLog);
            EXPECT_EQ(olderStatus, currentStatus) << f.what;
            EXPECT_EQ(olderLog, currentLog) << f.what;
            if (mustSend) {
                EXPECT_FALSE(fake->packets().empty()) << f.what;
            }
        }
    }
};

}  // namespace motion::testing
