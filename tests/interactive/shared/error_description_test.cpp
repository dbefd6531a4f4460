// The Error Description dialog: wording and wrapping of the entries, the board's error stack
// read newest first on the simulated boards, clearing the return data buffer, and the layout
// kept on resizing.
#include "error_description.h"

#include <algorithm>
#include <string>

#include "dialog_fixture.h"
#include "error_description_ids.h"
#include "../../support/text_fit.h"

namespace qvmcdialogtest {
namespace {

// The command number stored in every entry that `Refuse` stacks, described in rows as "Load
// Velocity".
constexpr std::uint16_t kLoadVelocityCommand = 391;
// Cycled by `Refuse`; the third, 80, is the newest of three entries and is why the first row names
// -70080.
constexpr std::uint16_t kRefusals[3] = {72, 10, 80};
// A command number that has a handler only while `LeaveWordsInReturnBuffer` runs.
constexpr std::uint16_t kChattyCommand = 999;
// The code the dialog is opened with when the Clear RDB button and its label must show.
constexpr std::int32_t kReturnDataBufferNotEmpty = -70025;

// A text of `n` characters of letters, with spaces at the given 1-based positions.
std::string TextWithSpaces(std::size_t n, std::initializer_list<std::size_t> spaces) {
    // Letters cycle from 'a' to 'z', so `TextWithSpaces(5, {2})` gives "a cde"; each position must
    // lie in 1..n.
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    for (std::size_t at : spaces) text[at - 1] = ' ';
    return text;
}

// The indented case is 175 characters with spaces at its 65th and 145th: the first line is the 64
// characters before the first space, the second is the 79 letters up to the next space, which
// falls 80 characters into that line, and the third is the last 30 letters; spaces at a cut are
// dropped.
TEST(ErrorTextWrapping, CutsAtTheLastSpaceWithinEightyOneCharactersOrAfterEighty) {
    const std::string long_text = TextWithSpaces(170, {60, 140});
    const std::string word80(80, 'w'), word81(81, 'w');
    const std::string indented = "     " + long_text;
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"the indented 170-character text breaks at its two spaces", indented,
         {"     " + long_text.substr(0, 59), long_text.substr(60, 79), long_text.substr(140)}},
        {"an 80-character word stays one line", word80, {word80}},
        {"an 81-character word is cut after 80", word81, {word80, "w"}},
        {"a space as the 81st character ends the line", word80 + " tail", {word80, "tail"}},
        {"a space only at the first character does not count", " " + word81, {" " + std::string(79, 'w'), "ww"}},
        {"an empty text is one empty line", "", {""}},
    };
    // Each case's `what` text is printed when its lines differ, so a failure names the rule it
    // broke.
    for (const Case& c : cases) EXPECT_EQ(WrapErrorText(c.text), c.lines) << c.what;
}

// The heading is everything before the first '\n' and the details everything after it; with no
// break the whole text goes to the details and the heading stays empty.
TEST(ErrorTextWrapping, SplitsADescriptionAtItsFirstLineBreak) {
    struct Case {
        std::string text, heading, details;
    } cases[] = {
        {"Error -70072 occurred.\nThe board is starting.\nAgain.", "Error -70072 occurred.",
         "The board is starting.\nAgain."},
        {"no break here", "", "no break here"},
        {"\nonly details", "", "only details"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const ErrorEntry e = SplitErrorText(c.text);
        EXPECT_EQ(e.heading, c.heading) << c.text;
        EXPECT_EQ(e.details, c.details) << c.text;
    }
}

// `DescribeError` asks for the length with a null text first and then fills a buffer; either call
// failing gives an empty string. Because `snprintf` keeps one byte for the terminator, returning
// all of "twelve chars" means the size handed over must exceed the reported length of 12.
TEST(ErrorTextWrapping, ADescriptionThatCannotBeFormattedIsEmpty) {
    struct Case {
        const char* what;
        std::int32_t length_status, text_status;
        std::uint32_t length;
        std::string expected;
    } cases[] = {
        {"length query fails", -70037, 0, 12, ""},
        {"text call fails", 0, -70037, 12, ""},
        {"both succeed", 0, 0, 12, "twelve chars"},
        {"a length beyond reason reads a bounded text", 0, 0, 0xFFFFFFFFu, "twelve chars"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> sizes_given;
        ErrorDescriptionBoard board;
        // A null `text` marks the length query; any other call is the one that fills the buffer.
        board.describe = [&](std::int32_t, std::int32_t, std::int32_t, std::int32_t, char* text, std::uint32_t* size) {
            if (!text) {
                if (c.length_status == 0) *size = c.length;
                return c.length_status;
            }
            sizes_given.push_back(*size);
            if (c.text_status) return c.text_status;
            std::snprintf(text, *size, "%s", "twelve chars");
            return 0;
        };
        EXPECT_EQ(DescribeError(board, 3, 72, 391, 1), c.expected) << c.what;
        for (std::uint32_t size : sizes_given) EXPECT_LE(size, 65536u) << c.what;
        // When the length query fails, no buffer call is made at all.
        if (c.length_status) {
            EXPECT_TRUE(sizes_given.empty()) << c.what << ": no buffer sized from no length";
        }
    }
}

class ErrorDescriptionTest : public DialogTest {
protected:
    // `n` load-velocity commands that board 1 refused, on axis 1, 2, 3, 4, 1, ..., for a
    // board still in its power-up state, an unknown command, a full return data buffer, ...
    static void Refuse(int n) {
        // For i = 0, 1, 2 this stacks resources 1, 2, 3 with codes 72, 10, 80; from the fifth
        // entry the axis wraps back to 1.
        for (int i = 0; i < n; ++i) {
            sim::ErrorEntry e;
            e.command = kLoadVelocityCommand;
            e.resource = static_cast<std::uint16_t>(1 + i % 4);
            e.code = kRefusals[i % 3];
            Board(kCurrentBoard)->push_error(e);
        }
    }
    static std::string Combined(std::uint16_t command, std::uint16_t resource, std::uint16_t error) {
        // Type 3 together with a command and a resource gives the text the dialog shows for a
        // stacked entry; compare the type-0, code-only calls used for the page's own code.
        return DescribeError(MotionLibraryErrorBoard(), 3, error, command, resource);
    }
    // The rows an entry of `text` gives.
    static std::vector<ListRow> EntryRows(const std::string& text) {
        // The heading's first wrapped line gets image 0 and its later lines image 1; the details
        // are indented by five spaces and every line gets image 1, so empty heading and details
        // give {"", 0} and {"     ", 1}.
        const ErrorEntry e = SplitErrorText(text);
        std::vector<ListRow> rows;
        bool first = true;
        for (const std::string& line : WrapErrorText(e.heading)) {
            rows.push_back({line, first ? 0 : 1});
            first = false;
        }
        for (const std::string& line : WrapErrorText("     " + e.details)) rows.push_back({line, 1});
        return rows;
    }
    // Runs the dialog for `board` and `code` modally with no parent; `act` runs once it is
    // shown and must close it.
    INT_PTR Run(std::int32_t board, std::int32_t code, const std::function<void(CErrorDescription&)>& act) {
        // There is no parent window, so the first test can check that the dialog has none.
        CErrorDescription dialog(nullptr, board, code);
        // `DoModal` only returns once `act` has closed the dialog, so an `act` that does not close
        // it leaves the test hanging.
        WhenShown([&](CDialog&) { act(dialog); });
        return dialog.DoModal();
    }
    // Words of a reply that the host never read wait in board 1's return data buffer: a
    // command of the test's own, sent word by word, answers three words.
    static void LeaveWordsInReturnBuffer() {
        sim::Board* board = Board(kCurrentBoard);
        // The power-up reset is switched off so the board accepts the command, and switched back
        // on afterwards so the dialog sees a board in its usual state.
        board->set_power_up_reset(false);
        board->set_handler(kChattyCommand, [](sim::CommandContext& c) { c.reply({0x1111, 0x2222, 0x3333}); });
        // The three words go out one by one; the reply is never read, so its three words stay in
        // the return data buffer.
        for (std::uint16_t word : {std::uint16_t(0x0300), kChattyCommand, std::uint16_t(0xFF0A)})
            EXPECT_EQ(qvmcdrev::drev_outputw(kCurrentBoard, word), 0);
        // The handler is removed again, so only the words it left behind remain.
        board->remove_handler(kChattyCommand);
        board->set_power_up_reset(true);
    }
    static HWND Item(CDialog& dialog, int id) { return GetDlgItem(dialog.m_hWnd, id); }
};

TEST_F(ErrorDescriptionTest, ListsThreeRefusedCommandsNewestFirstAndLeavesTheStackEmpty) {
    // Snapshot the stack before the dialog opens, because reading it in the dialog empties it.
    sim::Board* board = Board(kCurrentBoard);
    ASSERT_NE(board, nullptr);
    Refuse(3);
    const std::vector<sim::ErrorEntry> stacked = board->error_stack();
    ASSERT_EQ(stacked.size(), 3u);

    std::vector<ListRow> rows;
    std::vector<ErrorEntry> entries;
    // These start as true so that, if the callback never runs, the `EXPECT_FALSE` checks below
    // fail.
    bool clear_visible = true, label_visible = true;
    const INT_PTR result = Run(kCurrentBoard, 0, [&](CErrorDescription& dialog) {
        EXPECT_EQ(GetParent(dialog.m_hWnd), nullptr);
        rows = ListRows(Item(dialog, IDC_ERROR_LIST));
        entries = dialog.Entries();
        clear_visible = IsWindowVisible(Item(dialog, IDC_CLEAR_RDB));
        label_visible = IsWindowVisible(Item(dialog, IDC_CLEAR_RDB_LABEL));
        EXPECT_EQ(testsupport::clipped_texts(dialog.m_hWnd), std::vector<std::string>{}) << "every text shows whole";
        Picture(dialog.m_hWnd, "error_description_three.png");
        Click(Item(dialog, IDOK));
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(entries.size(), 3u);
    std::vector<ListRow> expected;
    // The dialog lists the newest entry first, so the expected rows are built from `stacked[2]`
    // down to `stacked[0]`; resource i + 1 matches the axis `Refuse` gave the entry.
    for (int i = 2; i >= 0; --i) {
        const std::vector<ListRow> entry =
            EntryRows(Combined(kLoadVelocityCommand, static_cast<std::uint16_t>(i + 1), stacked[i].code));
        expected.insert(expected.end(), entry.begin(), entry.end());
    }
    EXPECT_EQ(rows, expected);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].text.rfind("Error ", 0), 0u) << rows[0].text;
    EXPECT_NE(rows[0].text.find("Load Velocity"), std::string::npos) << rows[0].text;
    EXPECT_NE(rows[0].text.find("-70080"), std::string::npos) << "the last refused command comes first";
    // Exactly three rows with image 0 also means that each of the three headings wrapped to a
    // single line.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const ListRow& r) { return r.image == 0; }), 3)
        << "one heading line with the first icon per entry";
    // Opened with code 0, the dialog hides the Clear RDB button and its label.
    EXPECT_FALSE(clear_visible);
    EXPECT_FALSE(label_visible);
    // Every entry read by the dialog is removed from the board's stack.
    EXPECT_TRUE(board->error_stack().empty());
}

// With 20 entries stacked, the dialog reads `kMaxStackEntries` (16) of them and leaves 4; because
// entries are still waiting, bit 0x40 of the CSR is still set.
TEST_F(ErrorDescriptionTest, ReadsSixteenOfTwentyStackedMessagesAndLeavesTheRestFlagged) {
    sim::Board* board = Board(kCurrentBoard);
    ASSERT_NE(board, nullptr);
    Refuse(20);
    std::size_t entries = 0;
    Run(kCurrentBoard, 0, [&](CErrorDescription& dialog) {
        entries = dialog.Entries().size();
        // Escape closes the dialog as well as OK does; its result is not needed here.
        Key(VK_ESCAPE);
    });
    EXPECT_EQ(entries, kMaxStackEntries);
    EXPECT_EQ(board->error_stack().size(), 4u);
    std::uint16_t csr = 0;
    ASSERT_EQ(qvmcdrev::drev_read_csr_rtn(kCurrentBoard, &csr), 0);
    EXPECT_TRUE(csr & 0x40) << "the error flag is still set";
}

TEST_F(ErrorDescriptionTest, AnOlderBoardListsOnlyThePagesCode) {
    std::vector<ListRow> rows;
    // Starts at -5 so the check shows `BoardInfo` was actually filled in.
    std::int32_t info = -5;
    // An older board's stack is not read, so the rows come only from the code -70001 the page
    // passed in, described with type 0.
    Run(kOlderBoard, -70001, [&](CErrorDescription& dialog) {
        info = dialog.BoardInfo();
        HWND list = Item(dialog, IDC_ERROR_LIST);
        rows = ListRows(list);
        RECT inside{};
        GetClientRect(list, &inside);
        EXPECT_LE(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), inside.right)
            << "lines that fit need no horizontal scroll bar";
        Click(Item(dialog, IDOK));
    });
    EXPECT_EQ(info, 1);
    EXPECT_EQ(rows, EntryRows(DescribeError(MotionLibraryErrorBoard(), 0, -70001, 0, 0)));
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].text.find("70001"), std::string::npos) << rows[0].text;
}

// The words are left in the buffer only after the dialog is shown, so its own reads on opening
// cannot take them; the click must then empty the buffer without showing any message box.
TEST_F(ErrorDescriptionTest, ClearRdbShowsForAReturnDataBufferErrorAndDrainsTheBuffer) {
    sim::Board* board = Board(kCurrentBoard);
    ASSERT_NE(board, nullptr);
    bool visible[2] = {};
    // `pending_after` starts as true so that a click that never happened cannot pass as a drained
    // buffer.
    bool pending_before = false, pending_after = true;
    Run(kCurrentBoard, kReturnDataBufferNotEmpty, [&](CErrorDescription& dialog) {
        visible[0] = IsWindowVisible(Item(dialog, IDC_CLEAR_RDB));
        visible[1] = IsWindowVisible(Item(dialog, IDC_CLEAR_RDB_LABEL));
        char label[100] = {};
        GetWindowTextA(Item(dialog, IDC_CLEAR_RDB_LABEL), label, sizeof label);
        EXPECT_STREQ(label, "Clear the return data buffer:");
        LeaveWordsInReturnBuffer();
        pending_before = !board->return_data().empty();
        EXPECT_EQ(testsupport::clipped_texts(dialog.m_hWnd), std::vector<std::string>{}) << "every text shows whole";
        Picture(dialog.m_hWnd, "error_description_clear_rdb.png");
        Click(Item(dialog, IDC_CLEAR_RDB));
        pending_after = !board->return_data().empty();
        Click(Item(dialog, IDOK));
    });
    EXPECT_TRUE(visible[0]);
    EXPECT_TRUE(visible[1]);
    EXPECT_TRUE(pending_before);
    EXPECT_FALSE(pending_after);
    EXPECT_TRUE(plat::user::shown_message_boxes().empty()) << "nothing is shown on success";
}

TEST_F(ErrorDescriptionTest, ABufferThatNeverDrainsShowsTheFailureBox) {
    sim::Board* board = Board(kCurrentBoard);
    ASSERT_NE(board, nullptr);
    Run(kCurrentBoard, kReturnDataBufferNotEmpty, [&](CErrorDescription& dialog) {
        // With the data-pending bit stuck on, the buffer never reads empty, so the button's drain
        // fails and the failure box is shown.
        board->stick_csr_bits(board->bits().data_pending, 0);
        // The box is answered in advance so that the click returns instead of waiting for a user.
        plat::user::answer_next_message_box(IDOK);
        Click(Item(dialog, IDC_CLEAR_RDB));
        // The stuck bit is released before the dialog is closed.
        board->stick_csr_bits(0, 0);
        Click(Item(dialog, IDOK));
    });
    const auto boxes = plat::user::shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error clearing the return data buffer");
    EXPECT_EQ(boxes[0].caption, "Motion Interactive Error");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
}

TEST_F(ErrorDescriptionTest, FailedReadsAndDescriptionsBecomeEntriesNotCrashes) {
    // Scripted board reads: the status says an error is pending, the stack read fails.
    ErrorDescriptionBoard scripted = MotionLibraryErrorBoard();
    // Writing 0 here makes the dialog treat the board as one whose stack it reads.
    scripted.board_info = [](std::int32_t, std::int32_t, std::uint32_t* value) {
        *value = 0;
        return 0;
    };
    scripted.read_csr = [](std::int32_t, std::uint16_t* csr) {
        *csr = 0x40;
        return 0;
    };
    // A status that reports a pending error, followed by a stack read that fails, turns the read's
    // -70012 into the dialog's own code and gives one code-only entry.
    scripted.read_error = [](std::int32_t, std::uint16_t*, std::uint16_t*, std::uint16_t*) { return -70012; };
    int describe_calls = 0;
    auto library_describe = scripted.describe;
    scripted.describe = [&](std::int32_t type, std::int32_t code, std::int32_t command, std::int32_t resource,
                            char* text, std::uint32_t* size) {
        ++describe_calls;
        return library_describe(type, code, command, resource, text, size);
    };
    std::vector<ListRow> rows;
    CErrorDescription dialog(nullptr, kCurrentBoard, 0, kInteractiveErrorLayout, scripted);
    WhenShown([&](CDialog&) {
        rows = ListRows(Item(dialog, IDC_ERROR_LIST));
        Click(Item(dialog, IDOK));
    });
    dialog.DoModal();
    EXPECT_EQ(dialog.ErrorCode(), -70012) << "the failed read becomes the dialog's code";
    EXPECT_EQ(rows, EntryRows(DescribeError(MotionLibraryErrorBoard(), 0, -70012, 0, 0)));

    // A description that cannot be had is an empty heading and an indented empty line.
    scripted.describe = [](std::int32_t, std::int32_t, std::int32_t, std::int32_t, char*, std::uint32_t*) {
        return -70037;
    };
    scripted.read_csr = [](std::int32_t, std::uint16_t* csr) {
        *csr = 0;
        return 0;
    };
    CErrorDescription silent(nullptr, kCurrentBoard, -70001, kInteractiveErrorLayout, scripted);
    WhenShown([&](CDialog&) {
        rows = ListRows(Item(silent, IDC_ERROR_LIST));
        Click(Item(silent, IDOK));
    });
    silent.DoModal();
    EXPECT_EQ(rows, (std::vector<ListRow>{{"", 0}, {"     ", 1}}));
}

// The two drags total -58 by -39, so the second size is smaller than the template.
TEST_F(ErrorDescriptionTest, ResizingKeepsOkClearRdbAndTheLabelWhereTheLayoutPutsThem) {
    // The user drags the size grip: larger, then smaller than the template.
    struct Resize {
        int dx, dy;
        const char* picture;
    } drags[] = {{212, 151, "error_description_large.png"}, {-270, -190, "error_description_small.png"}};
    Refuse(2);
    Run(kCurrentBoard, kReturnDataBufferNotEmpty, [&](CErrorDescription& dialog) {
        // Maps a child's screen rectangle into the dialog's client coordinates; the `RECT` is
        // passed as its two corner points.
        auto client_rect = [&](HWND w) {
            RECT r{};
            GetWindowRect(w, &r);
            MapWindowPoints(nullptr, dialog.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
            return r;
        };
        const RECT list0 = client_rect(Item(dialog, IDC_ERROR_LIST)), ok0 = client_rect(Item(dialog, IDOK)),
                   clear0 = client_rect(Item(dialog, IDC_CLEAR_RDB)),
                   label0 = client_rect(Item(dialog, IDC_CLEAR_RDB_LABEL));
        RECT before{};
        GetClientRect(dialog.m_hWnd, &before);
        for (const Resize& d : drags) {
            // The grip's outer corner: OK may cover the rest of it at small sizes.
            Drag(dialog.SizeGrip(), d.dx, d.dy, true);
            RECT client{};
            GetClientRect(dialog.m_hWnd, &client);
            // Each drag changes the client area by exactly (dx, dy); `before` is updated so the
            // second drag is measured from the first.
            EXPECT_EQ(client.right - before.right, d.dx) << d.picture;
            EXPECT_EQ(client.bottom - before.bottom, d.dy) << d.picture;
            before = client;
            const int cx = client.right, cy = client.bottom;
            // The list keeps its original left and top margins; its height is the client height
            // less four top margins, so with T = 10 and cy = 400 it is 360 tall and the buttons'
            // row starts at 375.
            const int L = list0.left, T = list0.top, h = cy - 4 * T;
            const RECT list = client_rect(Item(dialog, IDC_ERROR_LIST)), ok = client_rect(Item(dialog, IDOK)),
                       clear = client_rect(Item(dialog, IDC_CLEAR_RDB)),
                       label = client_rect(Item(dialog, IDC_CLEAR_RDB_LABEL)), grip = client_rect(dialog.SizeGrip());
            EXPECT_EQ(list, (RECT{L, T, cx - L, T + h})) << d.picture;
            // OK keeps its width, and its right edge sits 2L - 12 in from the client's right edge.
            const int ok_left = cx - 2 * L - (ok0.right - ok0.left) + 12;
            EXPECT_EQ(ok, (RECT{ok_left, h + 15, ok_left + ok0.right - ok0.left, h + 15 + ok0.bottom - ok0.top}))
                << d.picture;
            // Clear RDB sits 10 pixels left of OK, on the same top.
            EXPECT_EQ(clear, (RECT{ok_left - 10 - (clear0.right - clear0.left), h + 15, ok_left - 10,
                                   h + 15 + clear0.bottom - clear0.top}))
                << d.picture;
            // The label sits 5 pixels left of Clear RDB and 5 pixels lower than it.
            EXPECT_EQ(label, (RECT{clear.left - 5 - (label0.right - label0.left), h + 20, clear.left - 5,
                                   h + 20 + label0.bottom - label0.top}))
                << d.picture;
            // The grip fills the bottom-right corner, one scroll bar wide and one scroll bar high.
            EXPECT_EQ(grip, (RECT{cx - GetSystemMetrics(SM_CXVSCROLL), cy - GetSystemMetrics(SM_CYHSCROLL), cx, cy}))
                << d.picture;
            Picture(dialog.m_hWnd, d.picture);
        }
        Click(Item(dialog, IDOK));
    });
}

}  // namespace
}  // namespace qvmcdialogtest
