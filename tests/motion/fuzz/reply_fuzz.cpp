// Feeds arbitrary reply words and transfer statuses to the reply path: the send-and-read
// exchanges, the read pattern with its error-stack read, the Return Data Buffer read and
// the reply unpacking. Whatever arrives, the library must not read or write outside its
// buffers, and a refused reply must leave the caller's data as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DrevMotion32.h"
#include "core/library.h"
#include "core/transport.h"
#include "testing/fake_legacy_hw.h"
#include "testing/seam.h"

using namespace motion;
using motion::testing::FakeLegacyHW;

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
    std::int32_t Status() {
        switch (Byte() % 8) {
            case 0: case 1: case 2: return 0;
            case 3: return 3;  // no reply
            case 4: return 1;  // ready-to-receive time-out
            case 5: return Byte();
            default: return static_cast<std::int32_t>(Word() << 16 | Word());
        }
    }
    std::vector<std::uint16_t> Words() {
        std::vector<std::uint16_t> words(Byte() % 48);
        for (auto& w : words) w = Word();
        return words;
    }
};

FakeLegacyHW& Fake() {
    static std::shared_ptr<FakeLegacyHW> fake = [] {
        auto f = FakeLegacyHW::Create();
        f->AddServedBoard(1, 28, 8, 4);
        motion::testing::InstallLegacyHWSystem(f);
        LibraryState::Get().Attach();
        return f;
    }();
    return *fake;
}

void Check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FakeLegacyHW& fake = Fake();
    Input in{data, size};
    const std::uint8_t mode = in.Byte() % 5;
    const std::uint16_t command = mode == 4 ? 2 : 326;
    const std::uint8_t resource = in.Byte() % 10;

    FakeLegacyHW::Board& board = fake.board(1);
    board.replies.clear();
    board.rdb.clear();
    board.errorStack.clear();
    board.mcs = in.Word();
    board.statuses["ReadMCS"] = in.Byte() % 2;
    const std::int32_t status = in.Status();
    if (status != 0)
        fake.QueueStatus(1, command, status);
    else
        fake.QueueRawReply(1, command, in.Words());
    // The board's answer to the error-stack read, when the first reply is missing.
    const std::int32_t stackStatus = in.Status();
    if (stackStatus != 0)
        fake.QueueStatus(1, 2, stackStatus);
    else
        fake.QueueRawReply(1, 2, in.Words());
    board.rdb.push_back(in.Words());
    fake.ClearLog();

    BoardCall call(1);
    ReturnPacket reply;
    reply.count = 0xEE;
    std::int32_t result = 0;
    switch (mode) {
        case 0:
            result = call.Exchange(resource, command, PacketData{in.Word()}, reply, in.Byte() % 40);
            break;
        case 1:
            result = call.Read(resource, command, {}, reply, in.Byte() % 40);
            break;
        case 2:
            result = ReadReturnPacket(call.hw(), 1, &reply);
            break;
        case 3: {
            std::uint16_t value = 0xBEEF;
            result = drev_read_axis_status_rtn(1, resource, &value);
            Check(result == 0 || value == 0xBEEF);
            return 0;
        }
        case 4: {
            std::uint16_t c = 0, r = 0;
            std::int32_t code = 0;
            result = call.ReadErrorStackEntry(&c, &r, &code);
            Check(result != 0 || code <= 0);
            return 0;
        }
    }
    if (result != 0) {
        Check(reply.count == 0xEE);
    } else {
        Check(reply.count <= REPLY_DATA_WORDS_MAX);
        if (mode != 2) Check(reply.command == command && reply.resource == resource);
    }

    // Unpacking any buffer of any claimed length stays inside it.
    std::vector<std::uint16_t> buffer = in.Words();
    ReturnPacket unpacked;
    unpacked.count = 0xEE;
    if (UnpackReply(buffer.data(), buffer.size(), &unpacked) == 0)
        Check(unpacked.count + 3u <= buffer.size() && unpacked.count <= REPLY_DATA_WORDS_MAX);
    else
        Check(unpacked.count == 0xEE);
    return 0;
}
