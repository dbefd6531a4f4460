// The board catalogue: predicates, bus classes, names, and the board-information exports.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalogue/board_catalogue.h"
#include "support/motion_fixture.h"

namespace motion::testing {
namespace {

using Set = std::set<std::uint32_t>;

// Both ends are included; last must stay below 0xFFFFFFFF, since t <= last would then always hold,
// which is why that code is added to the predicate sweep directly rather than through Range.
Set Range(std::uint32_t first, std::uint32_t last) {
    Set s;
    for (std::uint32_t t = first; t <= last; ++t) s.insert(t);
    return s;
}

// Merges the parts into one set, so a code listed in two parts counts once.
Set Join(std::initializer_list<Set> parts) {
    Set s;
    for (const Set& p : parts) s.insert(p.begin(), p.end());
    return s;
}

// Each predicate is true exactly for its list of codes, over every code up to 70 and a few
// beyond.
TEST(BoardTypes, PredicatesHoldExactlyForTheirCodes) {
    struct Case {
        const char* name;
        bool (*predicate)(std::uint32_t);
        Set codes;
    } cases[] = {
        {"served", IsServedBoardType, Join({{25, 27, 28, 31, 32}, Range(34, 37), {41, 51}, Range(61, 64)})},
        {"register core", IsRegisterCoreBoardType, {34, 35}},
        {"H594", IsH594FamilyType, {27, 28, 31, 41, 51}},
        {"H584", IsH584FamilyType, {25, 32}},
        {"H592", IsH592FamilyType, {36, 37}},
        {"H59x", IsH59xFamilyType, {61, 62}},
        {"H58x", IsH58xFamilyType, {63, 64}},
        {"older", IsOlderBoardType, Join({Range(0, 9), Range(11, 14), Range(17, 23), {29, 30}})},
        {"closed loop", IsClosedLoopBoardType,
         Join({{0, 2, 3, 5, 6, 7, 9, 11, 13, 14, 17, 19, 21, 23, 25, 27, 28, 29, 31, 32}, Range(34, 37), {41, 51},
               Range(61, 64)})},
        {"servo", IsServoBoardType, Join({{0, 3, 6, 7, 11, 14, 17, 27, 28, 31}, Range(34, 37), {41, 51, 61, 62}})},
        {"closed-loop stepper", IsClosedLoopStepperBoardType, {2, 5, 9, 13, 19, 21, 23, 25, 29, 32, 63, 64}},
    };
    // Gaps inside the listed ranges, such as 26, 33 and 38, and the two large codes are checked to
    // give false as well as the listed codes true.
    for (const Case& c : cases)
        for (std::uint32_t t : Join({Range(0, 70), {2989, 0xFFFFFFFF}}))
            EXPECT_EQ(c.predicate(t), c.codes.count(t) == 1) << c.name << " " << t;
}

// Each classification as its lists of codes, every other code taking the last value.
struct CatalogueCodeClass {
    std::int32_t value;
    Set codes;
};

// Searches the classes in list order and returns the value of the first whose codes contain t,
// otherwise the fallback, so each table lists only the codes that differ from it.
std::int32_t CatalogueClassOf(const std::vector<CatalogueCodeClass>& classes, std::int32_t otherwise, std::uint32_t t) {
    for (const CatalogueCodeClass& c : classes)
        if (c.codes.count(t)) return c.value;
    return otherwise;
}

TEST(BoardTypes, BusClassAxisCountStepperKindAndFamily) {
    // Codes listed nowhere, such as 10, 15, 16, 24, 26, 33 and 2989, must give bus class 3.
    const std::vector<CatalogueCodeClass> bus = {
        {0, Range(0, 9)},
        {1, Join({Range(11, 14), Range(17, 19), Range(28, 30), {32, 34, 37, 61, 63}})},
        {2, Join({Range(20, 23), {25, 27, 35, 36, 62, 64}})},
        {4, {31}},
        {5, {41}},
        {6, {51}},
    };
    const std::vector<CatalogueCodeClass> axes = {
        {3, Range(0, 2)},
        {4, Join({Range(3, 6), Range(11, 14), {20, 21, 29, 30}})},
        {2, Join({Range(7, 9), Range(17, 19), {22, 23}})},
    };
    // -70023 covers every code from 26 up, 2989 and the gaps 10, 15, 16 and 24; other codes not
    // listed, such as 0, 3, 7 and 25, must give 0.
    const std::vector<CatalogueCodeClass> kind = {
        {-70023, Join({Range(26, 70), {2989, 10, 15, 16, 24}})},
        {1, {1, 4, 8, 12, 18, 20, 22}},
        {2, {2, 5, 9, 13, 19, 21, 23}},
    };
    for (std::uint32_t t : Join({Range(0, 70), {2989}})) {
        EXPECT_EQ(GetBoardBusClass(t), CatalogueClassOf(bus, 3, t)) << t;
        EXPECT_EQ(static_cast<std::int32_t>(GetOlderBoardAxisCount(t)), CatalogueClassOf(axes, 0, t)) << t;
        EXPECT_EQ(GetOlderStepperKind(t), CatalogueClassOf(kind, 0, t)) << t;
    }
    // Type codes of one family share a code; 13 and 2989 belong to none and give 0.
    struct Family {
        std::uint32_t type, code;
    } families[] = {{27, 1}, {51, 1}, {25, 2}, {32, 2}, {34, 3}, {35, 3}, {36, 4},
                    {37, 4}, {61, 5}, {62, 5}, {63, 6}, {64, 6}, {13, 0}, {2989, 0}};
    for (const Family& f : families) EXPECT_EQ(GetBoardFamilyCode(f.type), f.code) << f.type;
}

TEST(BoardTypes, ModelNames) {
    struct Case {
        std::uint32_t type;
        const char* name;
        const char* virtualName;
    } cases[] = {
        {0, "pcZendro", nullptr},       {2, "pcPelko-CL", nullptr},         {14, "pciVimtra-4A", nullptr},
        {18, "PCI-Pelko-20X", nullptr}, {23, "PXI-H572", nullptr},          {25, "PXI-H584", "Virtual H584"},
        {28, "PCI-H594", "Virtual H594"}, {31, "FW-H594", "Virtual H594"},  {32, "PCI-H584", "Virtual H584"},
        {34, "PCI-H52%d", "Virtual H52%d"}, {35, "PXI-H52%d", "Virtual H52%d"}, {36, "PXI-H592", "Virtual H592"},
        {37, "PCI-H592", "Virtual H592"}, {41, "ENET-H594", "Virtual H594"}, {51, "SER-H594", "Virtual H594"},
        {61, "PCI-H59%d", nullptr},     {62, "PXI-H59%d", nullptr},         {63, "PCI-H58%d", nullptr},
        {64, "PXI-H58%d", nullptr},     {10, nullptr, nullptr},             {26, nullptr, nullptr},
        {33, nullptr, nullptr},         {38, nullptr, nullptr},             {2989, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const char* name = GetBoardModelName(c.type);
        const char* virtualName = GetVirtualBoardModelName(c.type);
        // A null name on either side is shown as "-", so a missing name matches an expected null
        // without building a string from a null pointer.
        EXPECT_EQ(name ? std::string(name) : "-", c.name ? std::string(c.name) : "-") << c.type;
        EXPECT_EQ(virtualName ? std::string(virtualName) : "-", c.virtualName ? std::string(c.virtualName) : "-")
            << c.type;
    }
    // Names holding %d take a number: FillModelName turns "PCI-H52%d" with 4 into "PCI-H524".
    EXPECT_EQ(FillModelName("PCI-H52%d", 4), "PCI-H524");
}

class BoardInfo : public MotionTest {
protected:
    void SetUp() override {
        MotionTest::SetUp();
        // Board 1 is type 28 with item 2050 set and a PCI registry record at base 0xDEAD; boards 2
        // and 3 are the older types 13 and 3, board 6 has the unnamed type 33, board 40 lies past
        // board 32, and board 5 stays absent.
        fake->AddServedBoard(1, 28, 4, 3);
        fake->board(1).info[HWINFO_BOARD_INFO_2050] = 1;
        legacyHWInfo_ record{};
        record.boardNumber = 1;
        record.busKind = REGISTRY_BUS_PCI;
        record.baseAddress = 0xDEAD;
        fake->board(1).registry = record;
        fake->board(2).type = 13;
        fake->board(3).type = 3;
        // Board 4's 6 reappears as item 1510 and as the digit in its name "PCI-H526".
        fake->AddServedBoard(4, 34, 6);
        fake->AddServedBoard(40, 28, 4);
        fake->board(6).type = 33;
        fake->AddServedBoard(7, 31);
        fake->AddServedBoard(8, 41);
        fake->AddServedBoard(9, 36);
        Load();
    }

    std::int32_t Info(std::int32_t board, std::int32_t item, std::uint32_t& value) {
        // No case expects 0xABCD, so the call writes the value on every listed path, failures
        // included, which leave 1500.
        value = 0xABCD;
        return drev_get_motion_board_info(board, item, &value);
    }
};

TEST_F(BoardInfo, VersionWordWithoutLookingAtTheBoard) {
    std::uint32_t v = 0;
    // Item 2060 returns a fixed version word without asking any board: board 5 does not exist and
    // the log stays empty.
    EXPECT_EQ(drev_get_motion_board_info(5, 2060, &v), 0);
    EXPECT_EQ(v, 0x06133002u);
    EXPECT_TRUE(fake->log().empty());
    EXPECT_EQ(drev_get_motion_board_info(5, 2060, nullptr), -70033);
}

TEST_F(BoardInfo, ItemsFromTheCatalogueAndTheHardware) {
    struct Case {
        std::int32_t board, item;
        std::int32_t status;
        std::uint32_t value;
    } cases[] = {
        {1, 1100, 0, 0},      {2, 1100, 0, 1},       {5, 1100, 0, 1},  // no board counts as older
        {1, 1120, 0, 28},     {5, 1120, 0, 2989},
        {1, 1130, 0, 1},      {7, 1130, 0, 4},       {6, 1130, -70038, 1500},
        {1, 1150, 0, 1},      {2, 1150, 0, 1},       {6, 1150, 0, 0},
        {1, 1510, 0, 4},      {2, 1510, 0, 4},       {4, 1510, 0, 6},  {6, 1510, 0, 0},
        {2, 2020, 0, 2},      {3, 2020, 0, 0},       {1, 2020, -70037, 1500},
        {1, 2030, 0, 1},      {4, 2030, 0, 3},       {9, 2030, 0, 4},  {2, 2030, -70037, 1500},
        {1, 2040, 0, 0xDEAD}, {1, 2050, 0, 1},
        {40, 2040, -70012, 1500}, {40, 2050, -70012, 1500},  // never indexes past board 32
        {1, 2070, 0, 3},
        {2, 3010, 0, 0},      {3, 3050, 0, 0},
        {1, 1000, -70037, 1500}, {1, 9999, -70037, 1500},
    };
    // In these cases an absent board reports type 2989, item 2040 returns the registry record's
    // base address, and each unsupported item or board fails without a packet.
    for (const Case& c : cases) {
        std::uint32_t v;
        EXPECT_EQ(Info(c.board, c.item, v), c.status) << c.board << " item " << c.item;
        EXPECT_EQ(v, c.value) << c.board << " item " << c.item;
    }
    EXPECT_TRUE(fake->packets().empty());
}

TEST_F(BoardInfo, BoardItemsAreAskedWithCommand399) {
    // Item 3030 is asked with command 399 and the reply words join high word first: 0x0102, 0x0304
    // give 0x01020304.
    fake->QueueReply(1, 399, {0x0102, 0x0304});
    std::uint32_t v;
    EXPECT_EQ(Info(1, 3030, v), 0);
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendRead(1, [0400 018F 0BD6 FF0A], 4, 36, null)"});

    fake->QueueStatus(1, 399, 3);
    fake->board(1).errorStack.push_back({399, 0, 10});
    // With both a reply status of 3 and stack code 10 the result is -70010, so the stack code
    // takes precedence.
    EXPECT_EQ(Info(1, 3010, v), -70010);
    EXPECT_EQ(Info(5, 3010, v), -70012);  // no board: not older, not served
}

TEST_F(BoardInfo, TypeQueryFailureIsReturnedConverted) {
    // A type query failing with status 5 comes back as -70005 for item 1120, while item 2060 still
    // succeeds because it needs no board.
    fake->board(1).statuses["GetHWInfou32"] = 5;
    std::uint32_t v;
    EXPECT_EQ(Info(1, 1120, v), -70005);
    EXPECT_EQ(Info(1, 2060, v), 0);
}

TEST_F(BoardInfo, ModelNameFollowsTheBufferRule) {
    char name[32];
    struct Case {
        const char* what;
        std::int32_t board;
        bool buffer;
        std::uint32_t size;
        std::int32_t status;
        const char* copied;  // null: buffer untouched
        std::uint32_t sizeAfter;
    } cases[] = {
        {"fits", 1, true, 32, 0, "PCI-H594", 9},
        {"exactly one more", 1, true, 9, 0, "PCI-H594", 9},
        {"exactly the length", 1, true, 8, -70028, nullptr, 9},
        {"size 1", 1, true, 1, -70028, nullptr, 9},
        {"size 0", 1, true, 0, 0, nullptr, 9},
        {"no buffer", 1, false, 32, 0, nullptr, 9},
        {"axes filled in", 4, true, 32, 0, "PCI-H526", 9},
        {"no name", 6, true, 32, -70038, nullptr, 32},
        {"no board", 5, true, 32, -70038, nullptr, 32},
    };
    // "PCI-H594" has 8 characters, so size must be at least 9: 9 copies, 8 and 1 give -70028 and
    // copy nothing, and size 0 or a null buffer return 0 without copying; size becomes 9 in all
    // those cases but stays 32 on -70038.
    for (const Case& c : cases) {
        std::memset(name, 'x', sizeof name);
        std::uint32_t size = c.size;
        EXPECT_EQ(drev_get_motion_board_name(c.board, c.buffer ? name : nullptr, &size), c.status) << c.what;
        EXPECT_EQ(size, c.sizeAfter) << c.what;
        if (c.copied)
            EXPECT_STREQ(name, c.copied) << c.what;
        else
            EXPECT_EQ(name[0], 'x') << c.what;
    }
    // A null size pointer is refused even when the buffer is given.
    EXPECT_EQ(drev_get_motion_board_name(1, name, nullptr), -70033);
}

TEST_F(BoardInfo, VirtualBoardsAreNamedByTheirVirtualModel) {
    // A registry record with the virtual bus kind selects the virtual model name, with the same
    // digit filled in; type 61 has no virtual name, so board 10 gives -70038 though it has a real
    // one.
    legacyHWInfo_ record{};
    record.busKind = REGISTRY_BUS_VIRTUAL;
    fake->board(4).registry = record;
    fake->board(1).registry->busKind = REGISTRY_BUS_VIRTUAL;
    fake->AddServedBoard(10, 61).registry = record;
    char name[32];
    std::uint32_t size = sizeof name;
    EXPECT_EQ(drev_get_motion_board_name(4, name, &size), 0);
    EXPECT_STREQ(name, "Virtual H526");
    size = sizeof name;
    EXPECT_EQ(drev_get_motion_board_name(1, name, &size), 0);
    EXPECT_STREQ(name, "Virtual H594");
    size = sizeof name;
    EXPECT_EQ(drev_get_motion_board_name(10, name, &size), -70038);
}

// One GX query's status and its three numeric outputs.
struct GX {
    std::int32_t status;
    std::uint32_t ring, value, flag;
};

class GXBoardInfo : public BoardInfo {
protected:
    GX Ask(std::int32_t board, std::int32_t kind) {
        // Outputs start at 99, yet every expected row has 0 in each output it does not use, so the
        // call writes all three outputs, failures included.
        GX r{0, 99, 99, 99};
        std::uint32_t size = sizeof text;
        std::memset(text, 0, sizeof text);
        r.status = drev_GX_get_motion_board_info(board, kind, &r.ring, &r.value, &r.flag, text, &size);
        return r;
    }
    char text[32];
};

TEST_F(GXBoardInfo, KindsMapItemsToRingEntries) {
    // Item 2050 is 0 on board 1 here, so kind 16 reports 0 in every output; kind 7 matches
    // GetOlderStepperKind of the board number itself, so board 1 of type 28 gives 1 and 26 gives
    // -70023; kind 13 gives the family codes 1, 3 and 4 that item 2030 also gives.
    fake->board(1).info[HWINFO_BOARD_INFO_2050] = 0;
    fake->board(7).info[HWINFO_BOARD_INFO_2050] = 2;
    struct Case {
        std::int32_t board, kind;
        GX expected;
    } cases[] = {
        {1, 0, {0, 1, 0, 0}},     {2, 0, {0, 2, 0, 0}},
        {1, 2, {0, 0, 28, 0}},
        {1, 3, {0, 4, 1, 0}},     {7, 3, {0, 11, 3, 0}},    {3, 3, {0, 3, 0, 0}},
        {8, 3, {-70038, 0, 0, 0}}, {6, 3, {-70038, 0, 0, 0}},
        {1, 4, {0, 0, 0, 1}},     {6, 4, {0, 0, 0, 0}},
        {4, 5, {0, 0, 6, 0}},
        {2, 6, {0, 6, 2, 0}},     {3, 6, {0, 8, 0, 0}},     {12, 6, {0, 7, 1, 0}}, {1, 6, {-70037, 0, 0, 0}},
        {13, 7, {0, 0, 2, 0}},    {1, 7, {0, 0, 1, 0}},     {26, 7, {-70023, 0, 0, 0}},
        {1, 8, {-70037, 0, 0, 0}}, {1, 9, {-70037, 0, 0, 0}},
        {1, 13, {0, 10, 1, 0}},   {4, 13, {0, 13, 3, 0}},   {9, 13, {0, 14, 4, 0}}, {2, 13, {-70037, 0, 0, 0}},
        {1, 16, {0, 0, 0, 0}},    {7, 16, {-70038, 0, 0, 0}},
        {1, 18, {0, 0, 3, 0}},
        {1, 19, {-70038, 0, 0, 0}}, {1, -1, {-70038, 0, 0, 0}},
    };
    // Board 12 gets type 12 after the table is built but before the loop asks about it.
    fake->board(12).type = 12;
    // Kinds 8 and 9, and kinds 6 and 13 on the wrong board, give -70037; kinds 19 and -1 give
    // -70038.
    for (const Case& c : cases) {
        const GX r = Ask(c.board, c.kind);
        EXPECT_EQ(r.status, c.expected.status) << c.board << " kind " << c.kind;
        EXPECT_EQ(r.ring, c.expected.ring) << c.board << " kind " << c.kind;
        EXPECT_EQ(r.value, c.expected.value) << c.board << " kind " << c.kind;
        EXPECT_EQ(r.flag, c.expected.flag) << c.board << " kind " << c.kind;
    }
}

TEST_F(GXBoardInfo, FlagOfItem2050AndHexadecimalItems) {
    // With item 2050 at 1, kind 16 reports it in both value and flag.
    GX r = Ask(1, 16);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, 1u);
    EXPECT_EQ(r.flag, 1u);

    // Hexadecimal items also fill the text with eight uppercase digits padded with zeros: 0xDEAD
    // becomes "0000DEAD".
    r = Ask(1, 15);  // item 2040
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, 0xDEADu);
    EXPECT_STREQ(text, "0000DEAD");

    // Kind 10 reads item 3020 from the board with command 399, as item 3030 did.
    fake->QueueReply(1, 399, {0xABCD, 0x0012});
    r = Ask(1, 10);  // item 3020
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, 0xABCD0012u);
    EXPECT_STREQ(text, "ABCD0012");
    EXPECT_EQ(fake->packets(), std::vector<std::string>{"SendRead(1, [0400 018F 0BCC FF0A], 4, 36, null)"});
}

TEST_F(GXBoardInfo, VersionTextBeforeAnythingElse) {
    struct Case {
        bool buffer;
        std::uint32_t size;
        std::int32_t status;
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {true, 9, 0, "06133002", 0x06133002}, {true, 32, 0, "06133002", 0x06133002},
        {true, 8, -70028, "", 0},             {true, 1, -70028, "", 0},
        {true, 0, 0, "", 0},                  {false, 9, 0, "", 0},
    };
    // Kind 17 answers for board 77 with null ring and flag and never touches the hardware. The
    // text needs 9 bytes: sizes 8 and 1 give -70028, size 0 or a null buffer give 0, and in all
    // four the value stays 0; size always becomes 9.
    for (const Case& c : cases) {
        char buffer[32] = {};
        std::uint32_t size = c.size, value = 0;
        EXPECT_EQ(drev_GX_get_motion_board_info(77, 17, nullptr, &value, nullptr, c.buffer ? buffer : nullptr, &size),
                  c.status)
            << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
        EXPECT_EQ(size, 9u);
        EXPECT_EQ(value, c.value) << c.size;
    }
    EXPECT_TRUE(fake->log().empty());
}

TEST_F(GXBoardInfo, NullPointersAreRefused) {
    std::uint32_t ring, value, flag, size = 32;
    // For kind 2 each of ring, value, flag and size must be given; kind 17 allows null ring and
    // flag but still refuses a null value.
    EXPECT_EQ(drev_GX_get_motion_board_info(1, 2, nullptr, &value, &flag, text, &size), -70033);
    EXPECT_EQ(drev_GX_get_motion_board_info(1, 2, &ring, nullptr, &flag, text, &size), -70033);
    EXPECT_EQ(drev_GX_get_motion_board_info(1, 2, &ring, &value, nullptr, text, &size), -70033);
    EXPECT_EQ(drev_GX_get_motion_board_info(1, 2, &ring, &value, &flag, text, nullptr), -70033);
    EXPECT_EQ(drev_GX_get_motion_board_info(1, 17, &ring, nullptr, &flag, text, &size), -70033);
}

TEST_F(GXBoardInfo, ModelNameKind) {
    // Kind 1 gives the model name with its digit filled in, as drev_get_motion_board_name does.
    GX r = Ask(4, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_STREQ(text, "PCI-H526");
}

}  // namespace
}  // namespace motion::testing
