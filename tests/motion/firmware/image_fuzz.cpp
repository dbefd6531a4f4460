// Feeds arbitrary image files, interface kinds, image types, acknowledgement words and
// transfer statuses to the firmware download. Whatever the file holds, the download must
// send exactly the file's words (the odd last byte as a high byte) and the checksums of
// what it sent, and report success only when every step succeeded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DrevMotion32.h"
#include "core/library.h"
#include "testing/fake_legacy_hw.h"
#include "testing/seam.h"

using namespace motion;
using motion::testing::FakeLegacyHW;

namespace {

FakeLegacyHW& Fake() {
    static std::shared_ptr<FakeLegacyHW> fake = [] {
        auto f = FakeLegacyHW::Create();
        f->AddServedBoard(1, 28);
        f->AddServedBoard(2, 34);
        motion::testing::InstallLegacyHWSystem(f);
        LibraryState::Get().Attach();
        return f;
    }();
    return *fake;
}

void Check(bool holds) {
    if (!holds) std::abort();
}

// The image file of this process, removed at exit.
const char* ImagePath() {
    static char path[64] = {};
    if (path[0] == 0) {
        std::snprintf(path, sizeof path, "/tmp/drev_image_fuzz_%d.bin", static_cast<int>(::getpid()));
        std::atexit([] { std::remove(path); });
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    FakeLegacyHW& fake = Fake();
    const std::uint8_t board = (data[0] & 1) ? 2 : 1;
    const std::int32_t imageType = static_cast<std::int8_t>(data[1]) % 6;
    fake.board(board).info[HWINFO_INTERFACE_KIND] = data[2] & 3;
    fake.board(board).statuses.clear();
    if ((data[3] & 0x70) == 0x10) fake.board(board).statuses["SendWord"] = data[3] & 0x0F;
    if ((data[3] & 0x70) == 0x20) fake.board(board).statuses["DownLoadFirmware"] = data[3] & 0x0F;
    fake.board(board).rdb.clear();
    // The acknowledgements of the one block and of the end; the top bit of the fourth
    // byte asks for a wrong end.
    fake.board(board).rdb.push_back({100});
    fake.board(board).rdb.push_back({static_cast<std::uint16_t>((data[3] & 0x80) ? 7 : 0)});

    const std::uint8_t* image = data + 4;
    const std::size_t bytes = size - 4;
    if (std::FILE* f = std::fopen(ImagePath(), "wb")) {
        std::fwrite(image, 1, bytes, f);
        std::fclose(f);
    }
    fake.ClearLog();
    const std::int32_t status = drev_download_firmware(board, ImagePath(), imageType, nullptr, nullptr);
    Check(status == 0 || status == -70051);

    // The words that reached the board, one at a time or in blocks.
    std::vector<std::uint32_t> sent;
    for (const std::string& line : fake.log()) {
        if (line.rfind("SendWord(", 0) == 0) {
            sent.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(line.find("0x")), nullptr, 16)));
        } else if (line.rfind("DownLoadFirmware(", 0) == 0) {
            const std::size_t open = line.find('[');
            const std::size_t close = line.find(']');
            Check(open != std::string::npos && close != std::string::npos);
            for (std::size_t at = open + 1; at < close; at += 5)
                sent.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(at, 4), nullptr, 16)));
        }
    }
    if (status != 0) return 0;
    // Header, one block (the fuzzer's files are small), its checksum.
    const std::size_t words = (bytes + 1) / 2;
    Check(bytes > 0 && imageType >= 0 && imageType <= 3);
    Check(sent.size() == 3 + 1 + words + 2);
    Check(sent[1] == 1 && sent[2] == static_cast<std::uint32_t>(imageType) && sent[3] == words);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < words; ++i) {
        const std::uint32_t expected =
            static_cast<std::uint32_t>(image[2 * i] << 8) | (2 * i + 1 < bytes ? image[2 * i + 1] : 0u);
        Check(sent[4 + i] == expected);
        sum += expected;
    }
    Check(sent[4 + words] == (sum >> 16) && sent[5 + words] == (sum & 0xFFFF));
    // Success only when no transfer failed and the end was acknowledged.
    const std::uint8_t failing = data[3] & 0x0F, kind = data[2] & 3;
    Check((data[3] & 0x80) == 0);
    // (A file of one byte sends its only word singly, so no block transfer can fail.)
    Check(failing == 0 || ((data[3] & 0x70) != 0x10 && ((data[3] & 0x70) != 0x20 || kind != 2 || bytes < 2)));
    return 0;
}
