// Firmware download: image files sent to the board word by word (or in blocks on boards
// whose interface takes them), checksummed and acknowledged.
//
// An image is read twice: once to count and sum its words, once to send them. Nothing
// reaches the board before the first pass has accepted the image (a regular file that
// opens, reads to its end, is not empty and fits the board; counting stops once it is
// past the largest image the board takes). A file that changes between the passes is
// caught when the second pass delivers fewer words than the first counted.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DrevMotion32.h"
#include "core/clock.h"
#include "core/transport.h"

namespace motion {
namespace {

constexpr std::size_t FILE_NAME_MAX = 255;
constexpr std::size_t COUNT_PIECE_BYTES = 2048;
constexpr std::size_t BLOCK_PIECE_BYTES = 0x8000;
constexpr std::size_t BLOCK_CHUNK_WORDS = 35;  // one DownLoadFirmware transfer
constexpr std::uint32_t INTERFACE_KIND_BLOCKS = 2;
constexpr std::int32_t IMAGE_TYPE_LAST = 3;

constexpr std::uint16_t FIRMWARE_ACK_BLOCK = 100;
constexpr std::uint16_t FIRMWARE_ACK_DONE = 0;
constexpr std::uint16_t FIRMWARE_ACK_STRAP_IMAGE = 1;
constexpr int ACK_POLLS_MAX = 99;
constexpr int STRAP_ACK_SLEEPS_MAX = 4;
constexpr plat::Clock::Micros STRAP_ACK_PAUSE_US = 250'000;

constexpr std::uint16_t RAM_DOWN_CMD = 257;
constexpr std::uint16_t RAM_DOWN_WORD = 10;
constexpr std::uint32_t RAM_IMAGE_WORDS_MAX = 0xFFFF;  // the word count travels in one word

// What the boot loader of a board family expects: the code that opens the transfer, the
// block size and the largest number of blocks, each per image type 0..3.
struct Family {
    std::uint16_t code;
    std::array<std::uint32_t, 4> blockWords;
    std::array<std::uint32_t, 4> blocksMax;
};

std::optional<Family> FamilyOf(std::uint32_t type) {
    switch (type) {
        case 25: case 27: case 28: case 31: case 32: case 36: case 37:
            return Family{28, {0x8000, 0x8000, 0x8000, 0x4000}, {5, 1, 1, 1}};
        case 34: case 35:
            return Family{static_cast<std::uint16_t>(type), {0x8000, 0x8000, 0x8000, 0x8000}, {8, 6, 8, 2}};
        case 61: case 62: case 63: case 64:
            return Family{61, {0x8000, 0x8000, 0x8000, 0x4000}, {5, 1, 1, 1}};
        default:
            return std::nullopt;
    }
}

// An image file open for binary reading; closed when it goes out of scope.
class ImageFile {
public:
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile() { Close(); }

    // False for a null name, a name longer than 255 characters (never read past its 256th
    // character), a file that does not open and anything but a regular file. The name is
    // opened without waiting, so a FIFO or a device is turned away instead of blocking or
    // being read forever.
    bool Open(const char* name) {
        Close();
        if (name == nullptr) return false;
        const std::size_t length = ::strnlen(name, FILE_NAME_MAX + 1);
        if (length > FILE_NAME_MAX) return false;
        char copy[FILE_NAME_MAX + 1];
        std::memcpy(copy, name, length);
        copy[length] = '\0';
        const int fd = ::open(copy, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return false;
        struct stat st {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return false;
        }
        file_ = ::fdopen(fd, "rb");
        if (file_ == nullptr) ::close(fd);
        return file_ != nullptr;
    }
    void Close() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
    }
    // Reads up to `bytes`; a read error reads as 0 bytes and sets `failed`.
    std::size_t Read(std::uint8_t* into, std::size_t bytes) {
        const std::size_t got = std::fread(into, 1, bytes, file_);
        if (std::ferror(file_)) failed_ = true;
        return failed_ ? 0 : got;
    }
    bool failed() const { return failed_; }

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// Image words are stored most significant byte first.
std::uint16_t ImageWord(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

struct ImageCount {
    std::uint64_t words = 0;     // an odd last byte counts as one more word
    bool odd = false;
    std::uint16_t lastWord = 0;  // made from an odd last byte: that byte high, 0 low
    std::uint32_t sum = 0;       // wrapping sum of every word
};

// The counting pass; false when the file cannot be read to its end. Counting stops as
// soon as the image has more than `wordsMax` words (an odd last byte counting as one):
// `count.words` is then wordsMax + 1 and nothing further is read.
bool CountImage(ImageFile& file, ImageCount& count, std::uint64_t wordsMax) {
    std::array<std::uint8_t, COUNT_PIECE_BYTES + 1> buffer{};
    std::size_t carried = 0;  // a byte left over from the previous piece
    for (;;) {
        const std::size_t got = file.Read(buffer.data() + carried, COUNT_PIECE_BYTES);
        if (file.failed()) return false;
        if (got == 0) break;
        const std::size_t available = carried + got;
        std::size_t i = 0;
        for (; i + 1 < available; i += 2) {
            count.sum += ImageWord(&buffer[i]);
            ++count.words;
        }
        carried = available - i;
        if (carried != 0) buffer[0] = buffer[i];
        if (count.words + carried > wordsMax) {
            count.words = wordsMax + 1;
            return true;
        }
    }
    if (carried != 0) {
        count.odd = true;
        count.lastWord = static_cast<std::uint16_t>(buffer[0] << 8);
        count.sum += count.lastWord;
        ++count.words;
    }
    return true;
}

// Transfers to the board for one download; every failure is reported as -70051.
class Downloader {
public:
    explicit Downloader(BoardCall& call) : b_(call) {}

    bool Word(std::uint16_t word) { return ConvertHardwareStatus(b_.hw().SendWord(b_.number(), word)) == 0; }
    bool Checksum(std::uint32_t sum) { return Word(static_cast<std::uint16_t>(sum >> 16)) && Word(static_cast<std::uint16_t>(sum)); }

    // Whether the board's interface takes words in blocks (interface kind 2); false when
    // the kind cannot be read.
    bool InterfaceKind(bool& blocks) {
        std::uint32_t kind = 0;
        if (ConvertHardwareStatus(b_.hw().GetHWInfou32(b_.number(), HWINFO_INTERFACE_KIND, &kind)) != 0) return false;
        blocks = kind == INTERFACE_KIND_BLOCKS;
        return true;
    }

    // Sends `words` image words from `bytes` and adds them to `sum`: in chunks of at most
    // 35 words when `blocks`, else one word at a time.
    bool Words(const std::uint8_t* bytes, std::size_t words, std::uint32_t& sum, bool blocks) {
        std::array<std::uint16_t, BLOCK_CHUNK_WORDS> chunk{};
        for (std::size_t i = 0; i < words;) {
            const std::size_t n = blocks ? std::min(BLOCK_CHUNK_WORDS, words - i) : 1;
            for (std::size_t k = 0; k < n; ++k) {
                chunk[k] = ImageWord(bytes + 2 * (i + k));
                sum += chunk[k];
            }
            const std::int32_t status = blocks ? b_.hw().DownLoadFirmware(b_.number(), chunk.data(),
                                                                           static_cast<std::uint32_t>(n))
                                               : b_.hw().SendWord(b_.number(), chunk[0]);
            if (ConvertHardwareStatus(status) != 0) return false;
            i += n;
        }
        return true;
    }

    // One piece of a firmware block: the interface kind is asked for each piece.
    bool Piece(const std::uint8_t* bytes, std::size_t words, std::uint32_t& sum) {
        bool blocks = false;
        return InterfaceKind(blocks) && Words(bytes, words, sum, blocks);
    }

private:
    BoardCall& b_;
};

// Polls without pausing for the board's acknowledgement: data within 99 polls, and the
// word read must be `expected`.
bool AwaitAck(std::int32_t board, std::uint16_t expected) {
    for (int poll = 0; poll < ACK_POLLS_MAX; ++poll)
        if (drev_wait_datapending(board) != 0) return drev_inputw(board) == expected;
    return false;
}

// The boot loader's acknowledgement: four polls, each empty one followed by 250 ms.
bool AwaitStrapAck(std::int32_t board, std::uint16_t expected) {
    for (int sleeps = 0; sleeps < STRAP_ACK_SLEEPS_MAX;) {
        if (drev_wait_datapending(board) != 0) return drev_inputw(board) == expected;
        plat::Clock::sleep(STRAP_ACK_PAUSE_US);
        ++sleeps;
    }
    return false;
}

// Sends one block: its word count, its words read from the file in pieces of at most
// 0x8000 bytes, the word of an odd last byte when it is the image's last block, the
// checksum; then waits for the block's acknowledgement.
bool SendBlock(Downloader& out, ImageFile& file, std::vector<std::uint8_t>& buffer, std::uint32_t words, bool last,
               const ImageCount& count, std::int32_t board) {
    if (!out.Word(static_cast<std::uint16_t>(words))) return false;
    std::uint32_t sum = 0;
    const bool padded = last && count.odd;
    std::size_t bytesLeft = std::size_t{words} * 2;
    while (bytesLeft != 0) {
        const std::size_t want = std::min(bytesLeft, BLOCK_PIECE_BYTES);
        const std::size_t got = file.Read(buffer.data(), want);
        bytesLeft -= want;
        // Only the image's odd last byte is missing from a full read.
        const bool complete = got == want || (padded && bytesLeft == 0 && got + 1 == want);
        if (!complete) return false;
        if (!out.Piece(buffer.data(), got / 2, sum)) return false;
    }
    if (padded) {
        if (!out.Word(count.lastWord)) return false;
        sum += count.lastWord;
    }
    return out.Checksum(sum) && AwaitAck(board, FIRMWARE_ACK_BLOCK);
}

}  // namespace
}  // namespace motion

using namespace motion;

int32_t drev_download_firmware(int32_t board, const char* file, int32_t imageType, void (*progress)(void* context),
                               void* context) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    const auto report = [&] {
        if (progress != nullptr) progress(context);
    };
    report();

    // The board's family and the image type fix the largest image before the file is read.
    const std::optional<Family> family = FamilyOf(b.Type());
    if (!family || imageType < 0 || imageType > IMAGE_TYPE_LAST) return QVMC_firmwareDownloadError;
    const std::uint32_t blockWords = family->blockWords[static_cast<std::size_t>(imageType)];
    const std::uint64_t wordsMax = std::uint64_t{blockWords} * family->blocksMax[static_cast<std::size_t>(imageType)];

    ImageFile image;
    ImageCount count;
    if (!image.Open(file) || !CountImage(image, count, wordsMax)) return QVMC_firmwareDownloadError;
    image.Close();
    report();

    if (count.words == 0 || count.words > wordsMax) return QVMC_firmwareDownloadError;
    const auto blocks = static_cast<std::uint32_t>((count.words + blockWords - 1) / blockWords);
    const auto words = static_cast<std::uint32_t>(count.words);
    report();

    Downloader out(b);
    if (!out.Word(family->code) || !out.Word(static_cast<std::uint16_t>(blocks)) ||
        !out.Word(static_cast<std::uint16_t>(imageType)))
        return QVMC_firmwareDownloadError;
    report();

    if (!image.Open(file)) return QVMC_firmwareDownloadError;
    std::vector<std::uint8_t> buffer(BLOCK_PIECE_BYTES);
    for (std::uint32_t k = 1; k <= blocks; ++k) {
        const bool last = k == blocks;
        if (last) report();
        const std::uint32_t blockSize = last ? words - blockWords * (blocks - 1) : blockWords;
        if (!SendBlock(out, image, buffer, blockSize, last, count, board)) return QVMC_firmwareDownloadError;
    }
    image.Close();
    report();
    if (!AwaitAck(board, FIRMWARE_ACK_DONE)) return QVMC_firmwareDownloadError;
    report();
    return 0;
}

int32_t drev_down_file_to_ram(int32_t board, const char* file) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    ImageFile image;
    if (!image.Open(file)) return 1;
    ImageCount count;
    if (!CountImage(image, count, RAM_IMAGE_WORDS_MAX)) return QVMC_firmwareDownloadError;
    image.Close();
    if (count.words == 0 || count.words > RAM_IMAGE_WORDS_MAX) return QVMC_firmwareDownloadError;

    Downloader out(b);
    if (!out.Word(static_cast<std::uint16_t>(count.words))) return QVMC_firmwareDownloadError;
    if (!image.Open(file)) return QVMC_firmwareDownloadError;
    // Words travel in blocks where the interface takes them, else one at a time (also
    // when the interface kind cannot be read).
    bool blocks = false;
    out.InterfaceKind(blocks);
    const std::uint64_t fullWords = count.words - (count.odd ? 1 : 0);
    std::uint64_t sent = 0;
    std::uint32_t resummed = 0;  // the checksum sent is the counting pass's
    std::array<std::uint8_t, COUNT_PIECE_BYTES> buffer{};
    while (sent < fullWords) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(COUNT_PIECE_BYTES / 2, fullWords - sent));
        if (image.Read(buffer.data(), want * 2) != want * 2) return QVMC_firmwareDownloadError;
        if (!out.Words(buffer.data(), want, resummed, blocks)) return QVMC_firmwareDownloadError;
        sent += want;
    }
    if (count.odd && !out.Word(count.lastWord)) return QVMC_firmwareDownloadError;
    return out.Checksum(count.sum) ? 0 : QVMC_firmwareDownloadError;
}

int32_t drev_download_firmstrap(int32_t board, const char* file) {
    DREV_CHECK(drev_flush_rdb(board));
    std::uint8_t resource = 0;
    std::uint16_t command = RAM_DOWN_CMD;
    std::uint16_t data[1] = {RAM_DOWN_WORD};
    DREV_CHECK(drev_communicate(board, 0, 4, &resource, &command, data, 0));
    if (!AwaitStrapAck(board, FIRMWARE_ACK_DONE)) return QVMC_firmwareDownloadError;
    DREV_CHECK(drev_down_file_to_ram(board, file));
    if (!AwaitStrapAck(board, FIRMWARE_ACK_STRAP_IMAGE) || !AwaitStrapAck(board, FIRMWARE_ACK_DONE))
        return QVMC_firmwareDownloadError;
    return 0;
}

int32_t drev_GX_download_firmware(int32_t board, const char* strapFile, const char* firmwareFile, int32_t imageType) {
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    DREV_CHECK(drev_download_firmstrap(board, strapFile));
    return drev_download_firmware(board, firmwareFile, imageType, nullptr, nullptr);
}
