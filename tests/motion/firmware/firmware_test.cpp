// Firmware download: what reaches the board for each image (family code, block counts,
// block word counts, the words, checksums), the acknowledgements it waits for, progress
// reports, block transfers on interfaces of kind 2, the boot-strap handshake, and the
// images refused before anything is sent.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core/clock.h"
#include "support/motion_fixture.h"

namespace motion::testing {
namespace {

namespace fs = std::filesystem;

// Tests drev_download_firmware, drev_down_file_to_ram, drev_download_firmstrap and
// drev_GX_download_firmware against a fake board layer by comparing its call log with the calls
// each test builds. SetUp registers six served boards, loads the library on a manual clock and
// gives each test its own temporary directory for image files. Answer queues the words a board
// returns, and AnswerAfter holds them back until a call with a given prefix has been made.
// Traffic, Sent and SentWords filter the fake's log into the views the tests compare, and Progress
// records how many single words had gone out at each progress report.
enum : std::int32_t {
    PCI_H594 = 1,  // type 28
    CORE34 = 2,
    CORE35 = 3,
    H59X = 4,      // type 62
    BLOCKS = 5,    // type 28 whose interface takes blocks (kind 2)
    ENET = 6,      // type 41: served, but no firmware family
    ABSENT = 9,
};

// Each word comes from its index with 16-bit wraparound, so neighbouring words differ and a word
// sent out of order or twice shows up in a comparison.
std::vector<std::uint16_t> Pattern(std::size_t words) {
    std::vector<std::uint16_t> w(words);
    for (std::size_t i = 0; i < words; ++i) w[i] = static_cast<std::uint16_t>(i * 0x9E37 + 0x1234);
    return w;
}

// Sums the 16-bit words into 32 bits over [from, from + count), which must lie inside words. Tests
// split the sum into a high word (>> 16) and a low word (& 0xFFFF), e.g. 0x1234 + 0x5600 = 0x6834
// gives 0 and 0x6834.
std::uint32_t Sum(const std::vector<std::uint16_t>& words, std::size_t from, std::size_t count) {
    return std::accumulate(words.begin() + static_cast<std::ptrdiff_t>(from),
                           words.begin() + static_cast<std::ptrdiff_t>(from + count), std::uint32_t{0});
}

// Builds the text the fake logs for a single-word send: the board in decimal and the value in
// uppercase hex without leading zeros, so Word(1, 0x0102) is "SendWord(1, 0x102)". That is why the
// prefixes passed to AnswerAfter spell 0x102.
std::string Word(std::int32_t board, std::uint32_t w) {
    char text[48];
    std::snprintf(text, sizeof text, "SendWord(%d, 0x%X)", board, w);
    return text;
}

class FirmwareTest : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        // Manual time lets a test measure waits exactly: the firmstrap time-out test expects the
        // clock to move by exactly 1'000'000.
        plat::Clock::use_manual_time(1'000'000);
        fake->AddServedBoard(PCI_H594, 28);
        fake->AddServedBoard(CORE34, 34);
        fake->AddServedBoard(CORE35, 35);
        fake->AddServedBoard(H59X, 62);
        // AddServedBoard returns the board entry, so BLOCKS is a type 28 board whose interface
        // kind is set to 2 right here.
        fake->AddServedBoard(BLOCKS, 28).info[HWINFO_INTERFACE_KIND] = 2;
        fake->AddServedBoard(ENET, 41);
        Load();
        // The process id and the test name keep parallel runs and separate tests from sharing
        // image files. remove_all then clears anything left by an earlier run of the same name.
        dir = fs::temp_directory_path() /
              ("drev_firmware_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Several tests install callbacks that capture locals of the test body or this, so the
        // callback is dropped before those objects go away.
        fake->onCall = nullptr;
        fs::remove_all(dir);
        MotionTest::TearDown();
    }

    std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = dir / name;
        // The stream is a temporary, so it is closed and the file complete before the path is
        // returned and opened by the library.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    // An image of big-endian words.
    std::string Image(const std::string& name, const std::vector<std::uint16_t>& words) {
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t w : words) {
            // The high byte goes first, so the library must read the file as big-endian words.
            bytes.push_back(static_cast<std::uint8_t>(w >> 8));
            bytes.push_back(static_cast<std::uint8_t>(w));
        }
        return File(name, bytes);
    }

    // Words the board answers, one Return Data Buffer entry each.
    void Answer(std::uint8_t board, std::initializer_list<std::uint16_t> words) {
        // Each word becomes its own Return Data Buffer entry, and the board hands entries out in
        // the order they were queued.
        for (std::uint16_t w : words) fake->board(board).rdb.push_back({w});
    }
    // Answers queued only once a call beginning with `prefix` has been made (so that a
    // flush of the Return Data Buffer before it does not take them).
    void AnswerAfter(std::uint8_t board, std::string prefix, std::vector<std::uint16_t> words) {
        // Triggers fire in queue order: only the front one is matched against each call, so a
        // second trigger cannot fire before the first. Each call reinstalls the same callback in
        // place of the previous one.
        triggers.push_back({board, std::move(prefix), std::move(words)});
        fake->onCall = [this](const FakeLegacyHW::Call& call) {
            // rfind(prefix, 0) == 0 is a starts-with test.
            if (triggers.empty() || call.text.rfind(triggers.front().prefix, 0) != 0) return;
            for (std::uint16_t w : triggers.front().words) fake->board(triggers.front().board).rdb.push_back({w});
            triggers.erase(triggers.begin());
        };
    }

    // The board traffic: words, blocks, packets, polls and the words read back.
    std::vector<std::string> Traffic() const {
        // Lines are kept in log order, and any call without one of these five prefixes (such as
        // hardware-info queries) is dropped.
        std::vector<std::string> out;
        for (const std::string& l : fake->log())
            for (const char* p : {"SendWord(", "DownLoadFirmware(", "SendPacket(", "DataPending(", "Input("})
                if (l.rfind(p, 0) == 0) out.push_back(l);
        return out;
    }
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const std::string& l : fake->log())
            if (l.rfind("SendWord(", 0) == 0 || l.rfind("DownLoadFirmware(", 0) == 0) out.push_back(l);
        return out;
    }
    // The values of the words sent one at a time.
    std::vector<std::uint32_t> SentWords() const {
        std::vector<std::uint32_t> out;
        for (const std::string& l : fake->log())
            if (l.rfind("SendWord(", 0) == 0) out.push_back(std::stoul(l.substr(l.find("0x")), nullptr, 16));
        return out;
    }
    static std::vector<std::string> Ack(std::int32_t board) {
        // One acknowledgement as the tests expect it: a single DataPending poll, meaning the
        // answer was already waiting, followed by one Input read.
        return {"DataPending(" + std::to_string(board) + ")", "Input(" + std::to_string(board) + ")"};
    }

    struct Trigger {
        std::uint8_t board;
        std::string prefix;
        std::vector<std::uint16_t> words;
    };
    // Pending AnswerAfter entries; the front entry is the next to fire.
    std::vector<Trigger> triggers;
    fs::path dir;
};

using Download = FirmwareTest;
using RamImage = FirmwareTest;
using Firmstrap = FirmwareTest;

// Progress: how many words had been sent when each report was made.
struct Progress {
    std::shared_ptr<FakeLegacyHW> fake;
    std::vector<std::size_t> sentAt;
    static void Report(void* context) {
        auto* p = static_cast<Progress*>(context);
        std::size_t n = 0;
        // Counts every single-word send in the log at the moment of the report, so the counts run
        // from the last ClearLog, not from the start of the download.
        for (const std::string& l : p->fake->log()) n += l.rfind("SendWord(", 0) == 0 ? 1 : 0;
        p->sentAt.push_back(n);
    }
};

TEST_F(Download, TwoBlocksWithTheirCountsChecksumsAcknowledgementsAndProgress) {
    // With image type 0, 0x9000 words make a block of 0x8000 words and a block of 0x1000. The
    // queued answers are 100 for each block and 0 for the end.
    const auto words = Pattern(0x9000);
    const std::string file = Image("two.bin", words);
    Answer(PCI_H594, {100, 100, 0});
    Progress progress{fake, {}};
    ASSERT_EQ(drev_download_firmware(PCI_H594, file.c_str(), 0, &Progress::Report, &progress), 0);

    // Header: family 28, block count 2, image type 0, then the first block's word count 0x8000.
    std::vector<std::string> expected = {Word(1, 28), Word(1, 2), Word(1, 0), Word(1, 0x8000)};
    for (std::size_t i = 0; i < 0x8000; ++i) expected.push_back(Word(1, words[i]));
    const std::uint32_t first = Sum(words, 0, 0x8000), second = Sum(words, 0x8000, 0x1000);
    for (const std::string& l : {Word(1, first >> 16), Word(1, first & 0xFFFF)}) expected.push_back(l);
    for (const std::string& l : Ack(1)) expected.push_back(l);
    expected.push_back(Word(1, 0x1000));
    for (std::size_t i = 0x8000; i < 0x9000; ++i) expected.push_back(Word(1, words[i]));
    for (const std::string& l : {Word(1, second >> 16), Word(1, second & 0xFFFF)}) expected.push_back(l);
    // After the last block come two acknowledgement reads: the block's 100 and the end's 0.
    for (int ack = 0; ack < 2; ++ack)
        for (const std::string& l : Ack(1)) expected.push_back(l);
    EXPECT_EQ(Traffic(), expected);

    // Start, after counting, block count known, after the header, start of the last
    // block, file closed, final acknowledgement.
    const std::size_t lastBlock = 3 + 1 + 0x8000 + 2, end = lastBlock + 1 + 0x1000 + 2;
    EXPECT_EQ(progress.sentAt, (std::vector<std::size_t>{0, 0, 0, 3, lastBlock, end, end}));
}

TEST_F(Download, FamilyCodeBlockSizeAndBlockCountFollowTheBoardAndImageType) {
    struct Case {
        const char* what;
        std::int32_t board, imageType;
        std::size_t words;
        std::vector<std::uint32_t> blockWords;
        std::uint32_t family;
    };
    // 0x20001 words of type 0 give four full blocks of 0x8000 and a last block of 1 word. Type 3
    // on the H594 caps a block at 0x4000 words, and the type 62 board sends family 61.
    const Case cases[] = {
        {"H594 type 3 halves the block", PCI_H594, 3, 0x4000, {0x4000}, 28},
        {"H594 type 0, five blocks", PCI_H594, 0, 0x20001, {0x8000, 0x8000, 0x8000, 0x8000, 1}, 28},
        {"register core sends its type", CORE34, 3, 0x8001, {0x8000, 1}, 34},
        {"register core 35", CORE35, 1, 5, {5}, 35},
        {"H59x family", H59X, 2, 0x10, {0x10}, 61},
    };
    for (const Case& c : cases) {
        fake->ClearLog();
        const auto words = Pattern(c.words);
        const std::string file = Image("image.bin", words);
        // One 100 per block and then a 0 for the end.
        for (std::size_t k = 0; k < c.blockWords.size(); ++k) Answer(static_cast<std::uint8_t>(c.board), {100});
        Answer(static_cast<std::uint8_t>(c.board), {0});
        ASSERT_EQ(drev_download_firmware(c.board, file.c_str(), c.imageType, nullptr, nullptr), 0) << c.what;
        const auto sent = SentWords();
        ASSERT_GE(sent.size(), 3u) << c.what;
        EXPECT_EQ(sent[0], c.family) << c.what;
        EXPECT_EQ(sent[1], c.blockWords.size()) << c.what;
        EXPECT_EQ(sent[2], static_cast<std::uint32_t>(c.imageType)) << c.what;
        std::size_t at = 3, from = 0;
        for (std::uint32_t blockWords : c.blockWords) {
            // Keeps the indexing below inside sent: a block needs its count, its words and two
            // checksum words.
            ASSERT_LT(at + blockWords + 2, sent.size() + 1) << c.what;
            EXPECT_EQ(sent[at], blockWords) << c.what;
            const std::uint32_t sum = Sum(words, from, blockWords);
            EXPECT_EQ(sent[at + 1 + blockWords], sum >> 16) << c.what;
            EXPECT_EQ(sent[at + 2 + blockWords], sum & 0xFFFF) << c.what;
            // Each block takes blockWords + 3 entries: the count, the words and the two checksum
            // words.
            at += blockWords + 3;
            from += blockWords;
        }
        // Nothing may follow the last block's checksum.
        EXPECT_EQ(at, sent.size()) << c.what;
    }
}

TEST_F(Download, AnOddLastByteIsSentAsAHighByteAndSummed) {
    const std::string file = File("odd.bin", {0x12, 0x34, 0x56});
    Answer(PCI_H594, {100, 0});
    ASSERT_EQ(drev_download_firmware(PCI_H594, file.c_str(), 1, nullptr, nullptr), 0);
    // The 3 bytes give the words 0x1234 and 0x5600. The header is 28, 1 and type 1, followed by
    // the count 2, and the checksum 0x6834 goes out as 0 then 0x6834.
    EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{28, 1, 1, 2, 0x1234, 0x5600, 0, 0x6834}));
}

TEST_F(Download, AnInterfaceOfKind2TakesTheBlockInChunksOfAtMost35Words) {
    const auto words = Pattern(100);
    const std::string file = Image("hundred.bin", words);
    Answer(BLOCKS, {100, 0});
    ASSERT_EQ(drev_download_firmware(BLOCKS, file.c_str(), 0, nullptr, nullptr), 0);
    const auto chunk = [&](std::size_t from, std::size_t n) {
        return "DownLoadFirmware(5, " + FormatWords(words.data() + from, n) + ", " + std::to_string(n) + ")";
    };
    const std::uint32_t sum = Sum(words, 0, 100);
    // The header, the word count and the checksum still go out as single words; only the block's
    // words travel in chunks of 35, 35 and 30.
    EXPECT_EQ(Sent(), (std::vector<std::string>{Word(5, 28), Word(5, 1), Word(5, 0), Word(5, 100), chunk(0, 35),
                                                chunk(35, 35), chunk(70, 30), Word(5, sum >> 16),
                                                Word(5, sum & 0xFFFF)}));
}

TEST_F(Download, ABlockOfMoreThan0x4000WordsIsReadAndChunkedInTwoPieces) {
    // With the odd byte the block holds 0x4002 words. The first piece of 0x4000 words is 468
    // chunks of 35 plus one of 4, since 468 × 35 = 16380. The remaining full word goes as a chunk
    // of 1 and the padded word 0xAB00 as a single word.
    const auto words = Pattern(0x4001);
    const std::string file = File("piece.bin", [&] {
        std::vector<std::uint8_t> b;
        for (std::uint16_t w : words) b.insert(b.end(), {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
        b.push_back(0xAB);  // odd: one more word 0xAB00
        return b;
    }());
    Answer(BLOCKS, {100, 0});
    ASSERT_EQ(drev_download_firmware(BLOCKS, file.c_str(), 0, nullptr, nullptr), 0);
    std::vector<std::uint32_t> chunkSizes;
    std::size_t kindQueries = 0;
    for (const std::string& l : fake->log()) {
        if (l.rfind("DownLoadFirmware(", 0) == 0) chunkSizes.push_back(std::stoul(l.substr(l.rfind(", ") + 2)));
        if (l == "GetHWInfou32(5, 14)") ++kindQueries;
    }
    // 0x4000 words: 468 chunks of 35 and one of 4; then the rest of the block.
    ASSERT_EQ(chunkSizes.size(), 470u);
    EXPECT_EQ(chunkSizes[467], 35u);
    EXPECT_EQ(chunkSizes[468], 4u);
    EXPECT_EQ(chunkSizes[469], 1u);
    EXPECT_EQ(kindQueries, 2u);  // once per piece
    const std::uint32_t sum = Sum(words, 0, 0x4001) + 0xAB00;
    EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{28, 1, 0, 0x4002, 0xAB00, sum >> 16, sum & 0xFFFF}));
}

TEST_F(Download, RefusedImagesSendNothing) {
    const std::string empty = File("empty.bin", {});
    const std::string big1 = Image("big1.bin", Pattern(0x8001));
    const std::string small = Image("small.bin", Pattern(4));
    const std::string missing = (dir / "missing.bin").string();
    // A name of 255 characters passes, one of 256 is refused before the file is opened.
    const fs::path deep = dir / std::string(255 - dir.string().size() - 5, 'd');
    fs::create_directories(deep);
    const std::string name255 = Image(deep.filename().string() + "/i.b", Pattern(4));
    // A copy keeps both files' contents identical, so only the name length separates the refused
    // case from the accepted one.
    fs::copy_file(name255, deep / "i.bi");
    const std::string name256 = (deep / "i.bi").string();
    ASSERT_EQ(name255.size(), 255u);
    ASSERT_EQ(name256.size(), 256u);

    struct Case {
        const char* what;
        std::int32_t board;
        const char* file;
        std::int32_t imageType;
        std::int32_t status;
    };
    const Case cases[] = {
        {"empty image", PCI_H594, empty.c_str(), 0, -70051},
        {"more than one block of type 1", PCI_H594, big1.c_str(), 1, -70051},
        {"image type 4", PCI_H594, small.c_str(), 4, -70051},
        {"image type -1", PCI_H594, small.c_str(), -1, -70051},
        {"file that does not open", PCI_H594, missing.c_str(), 0, -70051},
        {"directory, not a regular file", PCI_H594, dir.c_str(), 0, -70051},
        {"null name", PCI_H594, nullptr, 0, -70051},
        {"name of 256 characters", PCI_H594, name256.c_str(), 0, -70051},
        {"board without a firmware family", ENET, small.c_str(), 0, -70051},
        {"absent board", ABSENT, small.c_str(), 0, -70012},
    };
    for (const Case& c : cases) {
        fake->ClearLog();
        Progress progress{fake, {}};
        // Every refusal returns -70051, except the absent board, which returns -70012.
        EXPECT_EQ(drev_download_firmware(c.board, c.file, c.imageType, &Progress::Report, &progress), c.status)
            << c.what;
        EXPECT_EQ(Traffic(), std::vector<std::string>{}) << c.what;
        // A refused image may still produce up to two progress reports, but no board traffic.
        EXPECT_LE(progress.sentAt.size(), 2u) << c.what;
    }
    fake->ClearLog();
    Answer(PCI_H594, {100, 0});
    // The 255-character name goes all the way through once answers are queued.
    EXPECT_EQ(drev_download_firmware(PCI_H594, name255.c_str(), 0, nullptr, nullptr), 0);
}

TEST_F(Download, AcknowledgementsMustArriveWithin99PollsAndReadRight) {
    const std::string file = Image("two.bin", Pattern(0x8010));
    const auto polls = [&] {
        std::size_t n = 0;
        for (const std::string& l : fake->log()) n += l.rfind("DataPending(", 0) == 0 ? 1 : 0;
        return n;
    };
    // No answer: 99 polls, then the download fails; the second block is never sent.
    EXPECT_EQ(drev_download_firmware(PCI_H594, file.c_str(), 0, nullptr, nullptr), -70051);
    EXPECT_EQ(polls(), 99u);
    // Header 3 + count 1 + 0x8000 words + 2 checksum words, all from the first block.
    EXPECT_EQ(SentWords().size(), 3u + 1 + 0x8000 + 2);

    // An answer that arrives at the 99th poll is in time.
    fake->ClearLog();
    const std::string one = Image("one.bin", Pattern(8));
    int seen = 0;
    fake->onCall = [&](const FakeLegacyHW::Call& call) {
        // The answer is queued during the 98th poll and seen by the 99th. Each Input read queues
        // the end's 0, which the next poll finds at once, giving 99 + 1 = 100 polls.
        if (call.text == "DataPending(1)" && ++seen == 98) Answer(PCI_H594, {100});
        if (call.text == "Input(1)") Answer(PCI_H594, {0});
    };
    EXPECT_EQ(drev_download_firmware(PCI_H594, one.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(polls(), 100u);
    fake->onCall = nullptr;
    fake->board(PCI_H594).rdb.clear();

    // A block answered with anything but 100, or the end with anything but 0, fails.
    for (const auto& answers : {std::vector<std::uint16_t>{99}, std::vector<std::uint16_t>{100, 100, 1}}) {
        fake->ClearLog();
        for (std::uint16_t w : answers) Answer(PCI_H594, {w});
        EXPECT_EQ(drev_download_firmware(PCI_H594, file.c_str(), 0, nullptr, nullptr), -70051);
        // Leftover answers are discarded so the next case starts from an empty buffer.
        fake->board(PCI_H594).rdb.clear();
    }
    fake->ClearLog();
    Answer(PCI_H594, {100, 100, 0});
    EXPECT_EQ(drev_download_firmware(PCI_H594, file.c_str(), 0, nullptr, nullptr), 0);
}

TEST_F(Download, AFailedTransferOrAShrunkenFileStopsTheDownload) {
    const std::string file = Image("image.bin", Pattern(40));
    fake->board(PCI_H594).statuses["SendWord"] = 1;
    EXPECT_EQ(drev_download_firmware(PCI_H594, file.c_str(), 0, nullptr, nullptr), -70051);
    // The failing SendWord is still logged, so exactly one word appears.
    EXPECT_EQ(SentWords().size(), 1u);
    fake->board(PCI_H594).statuses.clear();

    fake->ClearLog();
    fake->board(BLOCKS).statuses["DownLoadFirmware"] = 5;
    EXPECT_EQ(drev_download_firmware(BLOCKS, file.c_str(), 0, nullptr, nullptr), -70051);
    // The download-firmware chunk on the kind 2 board fails with status 5 while its single-word
    // sends still succeed.
    EXPECT_EQ(Sent().size(), 5u);  // header, word count, the first chunk

    // The file loses its last word after it was counted: the block is not completed.
    fake->ClearLog();
    fake->onCall = [&](const FakeLegacyHW::Call& call) {
        // The file shrinks to 78 bytes (39 words) when the image-type word 0 goes out, after the
        // block count of 40 words was taken from 80 bytes.
        if (call.text == Word(1, 0)) fs::resize_file(file, 78);
    };
    EXPECT_EQ(drev_download_firmware(PCI_H594, file.c_str(), 0, nullptr, nullptr), -70051);
    EXPECT_EQ(SentWords().size(), 4u);  // header and word count; no word of a short block
}

TEST_F(RamImage, SendsTheCountTheWordsAndTheChecksum) {
    const std::string file = File("strap.bin", {0x01, 0x02, 0xFF, 0xFE, 0x80});
    // A RAM image has no family header and waits for no acknowledgement.
    ASSERT_EQ(drev_down_file_to_ram(PCI_H594, file.c_str()), 0);
    // 0x0102 + 0xFFFE + 0x8000 = 0x18100, which is sent as 1 then 0x8100; the odd byte 0x80
    // becomes 0x8000.
    const std::uint32_t sum = 0x0102 + 0xFFFE + 0x8000;
    EXPECT_EQ(Traffic(), (std::vector<std::string>{Word(1, 3), Word(1, 0x0102), Word(1, 0xFFFE), Word(1, 0x8000),
                                                   Word(1, sum >> 16), Word(1, sum & 0xFFFF)}));
}

TEST_F(RamImage, AnInterfaceOfKind2TakesTheWordsInChunksOfAtMost35) {
    // 100 words: chunks of 35, 35 and 30 between the count and the checksum.
    const auto words = Pattern(100);
    ASSERT_EQ(drev_down_file_to_ram(BLOCKS, Image("hundred.bin", words).c_str()), 0);
    const auto chunk = [&](std::size_t from, std::size_t n) {
        return "DownLoadFirmware(5, " + FormatWords(words.data() + from, n) + ", " + std::to_string(n) + ")";
    };
    const std::uint32_t sum = Sum(words, 0, 100);
    EXPECT_EQ(Sent(), (std::vector<std::string>{Word(5, 100), chunk(0, 35), chunk(35, 35), chunk(70, 30),
                                                Word(5, sum >> 16), Word(5, sum & 0xFFFF)}));

    // A 64 KiB image with an odd last byte: 32 pieces of 1024 words, 30 chunks each, in
    // place of 32,768 single words; every word arrives in order.
    fake->ClearLog();
    const auto big = Pattern(0x8000);
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t w : big) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)});
    bytes.push_back(0xC3);
    // The count is 0x8001 words. The 0x8000 full words go as 32 pieces of 1024, each 29 chunks of
    // 35 plus one of 9 (30 chunks). The padded 0xC300 goes singly.
    ASSERT_EQ(drev_down_file_to_ram(BLOCKS, File("big.bin", bytes).c_str()), 0);
    std::vector<std::uint16_t> arrived;
    std::size_t chunks = 0;
    for (const FakeLegacyHW::Call& l : fake->calls()) {
        if (l.text.rfind("DownLoadFirmware(", 0) != 0) continue;
        ++chunks;
        const std::size_t open = l.text.find('['), close = l.text.find(']');
        // The fake logs chunk words as four hex digits followed by a separator, so each word
        // begins five characters after the previous one.
        for (std::size_t at = open + 1; at < close; at += 5)
            arrived.push_back(static_cast<std::uint16_t>(std::stoul(l.text.substr(at, 4), nullptr, 16)));
    }
    EXPECT_EQ(chunks, 32u * 30u);
    EXPECT_EQ(arrived, big);
    const std::uint32_t bigSum = Sum(big, 0, big.size()) + 0xC300;
    EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{0x8001, 0xC300, bigSum >> 16, bigSum & 0xFFFF}));
}

TEST_F(RamImage, RefusalsAndFailures) {
    const std::string small = Image("small.bin", Pattern(3));
    const std::string empty = File("empty.bin", {});
    const std::string big = Image("big.bin", Pattern(0x10000));
    const std::string missing = (dir / "missing.bin").string();
    // This name is not a file path; it only has to be 256 characters long.
    const std::string longName(256, 'x');
    struct Case {
        const char* what;
        std::int32_t board;
        const char* file;
        std::int32_t sendStatus;
        std::int32_t status;
        std::size_t sent;
    };
    // Problems with the name or the file return 1, the absent board -70012, and refused sizes or
    // failed sends -70051.
    const Case cases[] = {
        {"file that does not open", PCI_H594, missing.c_str(), 0, 1, 0},
        {"name of 256 characters", PCI_H594, longName.c_str(), 0, 1, 0},
        {"null name", PCI_H594, nullptr, 0, 1, 0},
        {"absent board", ABSENT, small.c_str(), 0, -70012, 0},
        {"empty image", PCI_H594, empty.c_str(), 0, -70051, 0},
        {"count beyond one word", PCI_H594, big.c_str(), 0, -70051, 0},
        {"directory, not a regular file", PCI_H594, dir.c_str(), 0, 1, 0},
        {"ready-to-receive time-out", PCI_H594, small.c_str(), 1, -70051, 1},
        {"any other failed send", PCI_H594, small.c_str(), 5, -70051, 1},
    };
    for (const Case& c : cases) {
        fake->ClearLog();
        fake->board(PCI_H594).statuses["SendWord"] = c.sendStatus;
        EXPECT_EQ(drev_down_file_to_ram(c.board, c.file), c.status) << c.what;
        EXPECT_EQ(SentWords().size(), c.sent) << c.what;
    }
}

TEST_F(Firmstrap, PutsTheBoardIntoDownloadModeAndSendsTheImageBetweenAcknowledgements) {
    const std::string file = Image("strap.bin", {0xBEEF, 0x0001});
    // The download-mode packet is answered 0. The last word, 0xBEF0 = 0xBEEF + 1 (the checksum's
    // low word), is answered 1 and then 0.
    AnswerAfter(PCI_H594, "SendPacket(1", {0});
    AnswerAfter(PCI_H594, "SendWord(1, 0xBEF0)", {1, 0});
    ASSERT_EQ(drev_download_firmstrap(PCI_H594, file.c_str()), 0);
    // The poll before the packet finds nothing waiting; the packet's words are compared only as
    // logged.
    std::vector<std::string> expected = {"DataPending(1)", "SendPacket(1, [0400 0101 000A 000A], 4)"};
    for (const std::string& l : Ack(1)) expected.push_back(l);
    // The count 2, the two image words, then the checksum split into 0 and 0xBEF0.
    for (std::uint32_t w : {2u, 0xBEEFu, 1u, 0u, 0xBEF0u}) expected.push_back(Word(1, w));
    for (int ack = 0; ack < 2; ++ack)
        for (const std::string& l : Ack(1)) expected.push_back(l);
    EXPECT_EQ(Traffic(), expected);
}

TEST_F(Firmstrap, WaitsFourTimes250MillisecondsForEachAcknowledgement) {
    const std::string file = Image("strap.bin", {0x0102});
    const auto polls = [&] {
        std::size_t n = 0;
        for (const std::string& l : fake->log()) n += l.rfind("DataPending(", 0) == 0 ? 1 : 0;
        return n;
    };
    // No answer to the download command: four polls, a second of waiting, no image.
    const auto start = plat::Clock::now();
    EXPECT_EQ(drev_download_firmstrap(PCI_H594, file.c_str()), -70051);
    // No answer to the download command: four polls of 250 ms each move the manual clock by
    // 1'000'000, after the single poll that precedes the packet.
    EXPECT_EQ(plat::Clock::now() - start, 1'000'000u);
    EXPECT_EQ(polls(), 1u + 4u);
    EXPECT_EQ(SentWords(), std::vector<std::uint32_t>{});

    struct Case {
        const char* what;
        std::vector<std::uint16_t> afterCommand, afterImage;
        const char* file;
        std::int32_t status;
    };
    const std::string missing = (dir / "missing.bin").string();
    const Case cases[] = {
        {"download command answered with 1", {1}, {}, file.c_str(), -70051},
        {"image that does not open", {0}, {}, missing.c_str(), 1},
        {"image answered with 0", {0}, {0}, file.c_str(), -70051},
        {"image answered, end never", {0}, {1}, file.c_str(), -70051},
        {"end answered with 1", {0}, {1, 1}, file.c_str(), -70051},
        {"every answer right", {0}, {1, 0}, file.c_str(), 0},
    };
    for (const Case& c : cases) {
        fake->ClearLog();
        // Answers and triggers left over from the previous case are cleared so they cannot satisfy
        // this one.
        fake->board(PCI_H594).rdb.clear();
        triggers.clear();
        AnswerAfter(PCI_H594, "SendPacket(1", c.afterCommand);
        AnswerAfter(PCI_H594, "SendWord(1, 0x102)", c.afterImage);
        EXPECT_EQ(drev_download_firmstrap(PCI_H594, c.file), c.status) << c.what;
    }
}

TEST_F(Firmstrap, TheGraphicalInterfaceDownloadChainsBootStrapAndFirmware) {
    const std::string strap = Image("strap.bin", {0x0102});
    const std::string firmware = Image("firmware.bin", {0x0A0B, 0x0C0D});
    // The absent board is refused with -70012 before any traffic.
    EXPECT_EQ(drev_GX_download_firmware(ABSENT, strap.c_str(), firmware.c_str(), 0), -70012);
    EXPECT_EQ(Traffic(), std::vector<std::string>{});

    // The boot strap fails: its result, and no firmware.
    const std::string missing = (dir / "missing.bin").string();
    AnswerAfter(PCI_H594, "SendPacket(1", {0});
    // The strap's own status, 1 for a file that does not open, is returned, and no firmware
    // follows.
    EXPECT_EQ(drev_GX_download_firmware(PCI_H594, missing.c_str(), firmware.c_str(), 0), 1);
    EXPECT_EQ(SentWords(), std::vector<std::uint32_t>{});

    fake->ClearLog();
    fake->board(PCI_H594).rdb.clear();
    triggers.clear();
    AnswerAfter(PCI_H594, "SendPacket(1", {0});
    // Both stages' answers are queued together and read in order: 1 and 0 end the strap, then 100
    // and 0 end the firmware block.
    AnswerAfter(PCI_H594, "SendWord(1, 0x102)", {1, 0, 100, 0});
    ASSERT_EQ(drev_GX_download_firmware(PCI_H594, strap.c_str(), firmware.c_str(), 2), 0);
    // The strap sends its count 1, the word 0x0102 and its checksum 0, 0x0102. The firmware sends
    // family 28, one block, image type 2, count 2, the two words and the checksum 0, 0x1718.
    EXPECT_EQ(SentWords(), (std::vector<std::uint32_t>{1, 0x0102, 0, 0x0102, 28, 1, 2, 2, 0x0A0B, 0x0C0D, 0,
                                                       0x0A0B + 0x0C0D}));
}

}  // namespace
}  // namespace motion::testing
