// The stepper-output and output interfaces and the session calls of the same operations:
// the board command each sends to the selected axis, encoder or stepper output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drvif/drvif_backend.h"
#include "drvif/qvmcdrv.h"

namespace qvdrv {
namespace {

// Renders each packet as the board, then the words in four-digit hex. All sends return status, and
// reads always answer 3.
class PacketLog final : public BoardRoute {
public:
    std::int32_t SendPacket(std::uint8_t board, const std::uint16_t* packet, std::uint8_t count) override {
        std::string text = std::to_string(board) + ":";
        for (std::uint8_t i = 0; i < count; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %04X", packet[i]);
            text += hex;
        }
        sent.push_back(text);
        // Shared by all sends; setting it non-zero tests how a board status maps to a driver
        // error.
        return status;
    }
    std::int32_t SendRead(std::uint8_t, const std::uint16_t*, std::uint8_t, std::uint16_t*, std::uint32_t) override {
        return 3;
    }
    std::int32_t SendReadLong(std::uint8_t, const std::uint16_t*, std::uint8_t, std::uint16_t*,
                              std::uint32_t) override {
        return 3;
    }
    std::vector<std::string> sent;
    std::int32_t status = 0;
};

class Outputs : public ::testing::Test {
protected:
    // Selecting board 2 on the object makes every packet of the interface tests start with "2:".
    void SetUp() override {
        route = std::make_shared<PacketLog>();
        SetBoardRoute(route);
        ASSERT_EQ(qvmcDrvGetInterface(&object), 0);
        ASSERT_EQ(object->SelectBoard(2), 0);
    }
    void TearDown() override {
        object->Release();
        SetBoardRoute(nullptr);
    }
    template <class Interface>
    Interface* Get(const QvmcGuid& id) {
        void* out = nullptr;
        // The interface is fetched from the driver object by its id; on failure the expectation
        // fails and null is returned.
        EXPECT_EQ(object->GetInterface(0, id, &out), 0);
        return static_cast<Interface*>(out);
    }

    std::shared_ptr<PacketLog> route;
    IQvmcDrv* object = nullptr;
};

TEST_F(Outputs, StepperOutputInterfaceAddressesTheSelectedOutputOrAxis) {
    auto* s = Get<IQvmcStepperOutput>(IID_IQvmcStepperOutput);
    ASSERT_NE(s, nullptr);
    // With no output selected the command is refused. 9 is refused as a selection, so still
    // nothing is selected.
    EXPECT_EQ(s->ConfigureStepperOutput(3, 1, 0), QVDRV_E_NOT_SELECTED);
    EXPECT_EQ(s->SelectStepperOutput(9), QVDRV_E_NOT_SELECTED);
    ASSERT_EQ(s->SelectStepperOutput(2), 0);
    EXPECT_EQ(s->ConfigureStepperOutput(3, 1, 0), 0);
    // Selecting sends nothing; from here the commutation commands go to axis 3.
    ASSERT_EQ(s->SelectAxis(3), 0);
    EXPECT_EQ(s->EnableCommutation(1), 0);
    // After parameter number 5, the double goes out as its IEEE 754 bits, high word first: 0.25 is
    // 3FD0 0000 0000 0000.
    EXPECT_EQ(s->SetCommutationParameter(5, 0.25), 0);
    route->status = 5;
    // Status 5 becomes -70005, and the packet is still sent and logged.
    EXPECT_EQ(s->EnableCommutation(0), -70005);
    EXPECT_EQ(route->sent, (std::vector<std::string>{
                               "2: 0642 01EA 0003 0001 0000 FF0A",
                               "2: 0403 01E8 0001 FF0A",
                               "2: 0803 01E9 0005 3FD0 0000 0000 0000 FF0A",
                               "2: 0403 01E8 0000 FF0A",
                           }));
    EXPECT_EQ(s->Release(), 0u);
}

TEST_F(Outputs, OutputInterfaceAddressesTheSelectedAxisOrEncoder) {
    auto* out = Get<IQvmcOutput>(IID_IQvmcOutput);
    ASSERT_NE(out, nullptr);
    // Refused before any selection, and nothing is sent, so only three packets appear.
    EXPECT_EQ(out->LoadLimitFilterFrequency(7), QVDRV_E_NOT_SELECTED);
    ASSERT_EQ(out->SelectEncoder(1), 0);
    EXPECT_EQ(out->ConfigureBreakpointOutput(1, 2), 0);
    ASSERT_EQ(out->SelectAxis(4), 0);
    EXPECT_EQ(out->ConfigureInhibitOutput(1, 0, 1), 0);
    // The same call is accepted once axis 4 is selected.
    EXPECT_EQ(out->LoadLimitFilterFrequency(7), 0);
    EXPECT_EQ(route->sent, (std::vector<std::string>{
                               "2: 0521 01EC 0001 0002 FF0A",
                               "2: 0604 01EB 0001 0000 0001 FF0A",
                               "2: 0404 01EE 0007 FF0A",
                           }));
    EXPECT_EQ(out->Release(), 0u);
}

TEST_F(Outputs, SessionCallsSendTheSameCommandsToTheSessionsSelection) {
    QvmcDrvSession s = 0;
    // Session packets go to the session's board 1, whatever board the fixture selected on the
    // object.
    ASSERT_EQ(qvmcDrvOpenSession(1, 0, &s), 0);
    EXPECT_EQ(qvmcDrvEnableCommutation(s, 1), QVDRV_E_NOT_SELECTED);
    ASSERT_EQ(qvmcDrvSelectAxis(s, 1), 0);
    EXPECT_EQ(qvmcDrvEnableCommutation(s, 1), 0);
    EXPECT_EQ(qvmcDrvSetCommutationParameter(s, 0, 1.0), 0);
    EXPECT_EQ(qvmcConfigureStepperOutput(s, 2, 0, 1), 0);
    // Only the low 16 bits of the last value are sent, so 0x10000 appears as 0000.
    EXPECT_EQ(qvmcDrvConfigureInhibitOutput(s, 1, 1, 0x10000), 0);
    ASSERT_EQ(qvmcDrvSelectEncoder(s, 3), 0);
    EXPECT_EQ(qvmcDrvConfigureBreakpointOutput(s, 1, 0), 0);
    EXPECT_EQ(route->sent, (std::vector<std::string>{
                               "1: 0401 01E8 0001 FF0A",
                               "1: 0801 01E9 0000 3FF0 0000 0000 0000 FF0A",
                               "1: 0601 01EA 0002 0000 0001 FF0A",
                               "1: 0601 01EB 0001 0001 0000 FF0A",
                               "1: 0523 01EC 0001 0000 FF0A",
                           }));
    EXPECT_EQ(qvmcDrvCloseSession(s), 0);
    // Once closed, the handle is refused.
    EXPECT_EQ(qvmcDrvEnableCommutation(s, 1), QVDRV_E_HANDLE);
}

}  // namespace
}  // namespace qvdrv
