/*
 * Checks GetErrorDescription, whose type argument picks one of four texts: an error code's text, a
 * command's description, a resource's kind and number, or all three in one sentence. Each case
 * goes through Describe, which asks for the length with a null buffer and then fills a buffer of
 * exactly that length plus one, so every expected string also fixes an expected size. Later tests
 * pin what happens with zero or missing sizes and with buffers too short, where the text is cut
 * and ends in dots. Others cover commands without resource records, unknown types, and raw driver
 * statuses mapped into the -70000 range.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drev_errors.h"
#include "errors/error_description.h"

using namespace motion::errors;

namespace {

// English texts that several cases below expect in full, so each long sentence is written only
// once.
const std::string kBadResourceText =
    "For OrbaMotion, an invalid axis number was used. For DrevMotion, an invalid axis number or other "
    "resource ID (Vector Space, Encoder, I/O Port, and so on) was used.";
const std::string kBadBoardText = "Illegal board ID. You must use the board ID assigned to your controller in Kexarium.";
const std::string kBoardFailureText =
    "Most likely, your controller is not installed or configured properly.  If this error persists when you "
    "know your controller is installed and configured properly, it indicates an internal hardware failure.";
const std::string kInternalText =
    "An unexpected error has occurred internal to the driver.  Please contact Quorvane with the name of the "
    "function or WX that returned this error.";

// Outcome of one Describe call: the result both calls returned, the text up to its terminator, and
// the length the size query reported, which excludes the terminator.
struct Described {
    std::int32_t result;
    std::string text;
    std::uint32_t size;
};

// Asks the length first, then describes into a buffer of exactly length + 1, the way
// a caller is meant to; checks the two calls agree.
Described Describe(std::uint16_t type, std::int32_t code, std::uint16_t command, std::uint16_t resource) {
    std::uint32_t size = 0;
    const std::int32_t queried = GetErrorDescription(type, code, command, resource, nullptr, &size);
    // The buffer is filled with 0x7f rather than zeros, so the string built below ends only where
    // the function itself wrote a terminator.
    std::vector<char> buffer(size + 1, '\x7f');
    std::uint32_t given = size + 1;
    const std::int32_t result = GetErrorDescription(type, code, command, resource, buffer.data(), &given);
    EXPECT_EQ(queried, result);
    // When the text fits, the size is left as the buffer size and is not changed to the written
    // length; the short-buffer test below keeps the same rule.
    EXPECT_EQ(given, size + 1);
    return {result, std::string(buffer.data()), size};
}

// One expected description: the four inputs, the exact text and the result code. The text's length
// is also the size that the query must report.
struct DescriptionCase {
    std::uint16_t type;
    std::int32_t code;
    std::uint16_t command;
    std::uint16_t resource;
    std::string text;
    std::int32_t result;
};

}  // namespace

TEST(ErrorDescription, DescribesCodesCommandsAndResourcesInEachType) {
    // Type 3 is built from the pieces that follow. It is "Error ", the type 0 code text, "
    // occurred in " and the command description, then " on " and the type 2 text only when the
    // command has resource kinds (not for 0, 1, 2 or 268). Last come ".", a line feed and the
    // English text. An invalid code or command puts its invalid text in place and makes the result
    // QVMC_invalidFunctionDataError, yet the sentence is still written.
    const DescriptionCase cases[] = {
        // Type 0: code text, line feed, English text.
        {DESCRIPTION_ERROR, 0, 0, 0, "0 (QVMC_noError)\nNo error.", 0},
        {DESCRIPTION_ERROR, -70012, 21, 1, "-70012 (QVMC_badBoardIDError)\n" + kBadBoardText, 0},
        {DESCRIPTION_ERROR, -70029, 0, 0, "Invalid Error Code", QVMC_invalidFunctionDataError},
        {DESCRIPTION_ERROR, -70000, 0, 0, "Invalid Error Code", QVMC_invalidFunctionDataError},
        {DESCRIPTION_ERROR, -70181, 0, 0, "Invalid Error Code", QVMC_invalidFunctionDataError},
        {DESCRIPTION_ERROR, 1, 0, 0, "-70001 (QVMC_readyToReceiveTimeoutError)\nReady to Receive Timeout. The "
         "controller is still not ready to receive commands after the specified timeout period. This error may "
         "occur if the controller is busy processing previous commands. If this error persists, even when the "
         "controller should not be busy, contact Quorvane.", 0},
        // Type 1: the command's description.
        {DESCRIPTION_FUNCTION, 0, 21, 0, "Start Motion (drev_start", 0},
        {DESCRIPTION_FUNCTION, -70012, 257, 0, "Download Memory Sector into RAM (RAM_DOWN_CMD", 0},
        {DESCRIPTION_FUNCTION, 0, 0, 0, "No Associated Command ID", 0},
        {DESCRIPTION_FUNCTION, 0, 1, 0, "Invalid Command ID", QVMC_invalidFunctionDataError},
        {DESCRIPTION_FUNCTION, 0, 518, 0, "Invalid Command ID", QVMC_invalidFunctionDataError},
        // Type 2: kind name, " 0x", two upper-case digits of the resource byte.
        {DESCRIPTION_RESOURCE, 0, 26, 0x01, "Axis 0x01", 0},
        {DESCRIPTION_RESOURCE, 0, 21, 0x11, "Vector Space/Vector Space Ctrl 0x11", 0},
        {DESCRIPTION_RESOURCE, 0, 21, 0x31, "Invalid Resource ID 0x31", 0},
        {DESCRIPTION_RESOURCE, 0, 43, 0x1A, "Vector Space 0x1A", 0},
        {DESCRIPTION_RESOURCE, 0, 65, 0x42, "Step Output 0x42", 0},
        {DESCRIPTION_RESOURCE, 0, 320, 0x58, "ADC 0x58", 0},
        {DESCRIPTION_RESOURCE, 0, 481, 0xFE, "Object 0xFE", 0},
        {DESCRIPTION_RESOURCE, 0, 361, 0x10, "Index 0x10", 0},
        {DESCRIPTION_RESOURCE, 0, 335, 0x35, "Resource 0x35", 0},
        {DESCRIPTION_RESOURCE, 0, 390, 0x21, "Resource 0x21", 0},
        {DESCRIPTION_RESOURCE, 0, 444, 0x21, "Encoder Ctrl 0x21", 0},
        {DESCRIPTION_RESOURCE, 0, 444, 0x35, "Invalid Resource ID 0x35", 0},
        {DESCRIPTION_RESOURCE, 0, 26, 0x0102, "Axis 0x02", 0},  // only the resource byte counts
        {DESCRIPTION_RESOURCE, 0, 2, 0x01, "", 0},
        // Type 3: one sentence.
        {DESCRIPTION_COMBINED, -70006, 21, 0x11,
         "Error -70006 (QVMC_badResourceIDOrAxisError) occurred in Start Motion (drev_start on Vector "
         "Space/Vector Space Ctrl 0x11.\n" + kBadResourceText, 0},
        {DESCRIPTION_COMBINED, -70012, 2, 0x01,
         "Error -70012 (QVMC_badBoardIDError) occurred in Read Error Message (drev_read_error_msg_rtn.\n" +
             kBadBoardText, 0},
        {DESCRIPTION_COMBINED, -70012, 268, 0x01,
         "Error -70012 (QVMC_badBoardIDError) occurred in Configure Host Interrupts (drev_config_irq.\n" +
             kBadBoardText, 0},
        {DESCRIPTION_COMBINED, 5, 0, 0,
         "Error -70005 (QVMC_boardFailureError) occurred in No Associated Command ID.\n" + kBoardFailureText, 0},
        {DESCRIPTION_COMBINED, -70006, 1, 0x31,
         "Error -70006 (QVMC_badResourceIDOrAxisError) occurred in Invalid Command ID.\n" + kBadResourceText, 0},
        {DESCRIPTION_COMBINED, -70006, 21, 0x31,
         "Error -70006 (QVMC_badResourceIDOrAxisError) occurred in Start Motion (drev_start on Invalid Resource "
         "ID 0x31.\n" + kBadResourceText, 0},
        {DESCRIPTION_COMBINED, -70029, 21, 0x01,
         "Error Invalid Error Code occurred in Start Motion (drev_start on Axis/Axis Ctrl 0x01.\nInvalid Error Code",
         QVMC_invalidFunctionDataError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code << " command " << c.command
                                        << " resource " << c.resource);
        const Described d = Describe(c.type, c.code, c.command, c.resource);
        EXPECT_EQ(d.text, c.text);
        // The size is compared with the expected string's size, so the query must count exactly
        // the characters later written, without the terminator.
        EXPECT_EQ(d.size, c.text.size());
        EXPECT_EQ(d.result, c.result);
    }
}

// The pairs show raw driver statuses becoming -(70000 + raw): 5 gives -70005, 69999 gives -139999
// and -5 gives -69995. Codes -78001 to -78013 collapse to -70038, while 0, ±70000, -70012, -78000
// and -78014 pass through unchanged.
TEST(ErrorDescription, DriverStatusesAndStoreCodesAreNormalised) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {5, -70005},      {1, -70001},      {12, -70012},      {180, -70180},   {-5, -69995},
        {69999, -139999}, {70000, 70000},   {-70000, -70000},  {0, 0},          {-70012, -70012},
        {-78001, -70038}, {-78013, -70038}, {-78000, -78000},  {-78014, -78014},
    };
    for (const auto& [raw, normal] : cases) EXPECT_EQ(NormaliseErrorCode(raw), normal) << raw;

    // The code is normalised before the table lookup, so status 5 is described as the -70005 row.
    EXPECT_EQ(Describe(DESCRIPTION_ERROR, 5, 0, 0).text, "-70005 (QVMC_boardFailureError)\n" + kBoardFailureText);
    EXPECT_EQ(Describe(DESCRIPTION_ERROR, 12, 0, 0).text, "-70012 (QVMC_badBoardIDError)\n" + kBadBoardText);
    EXPECT_EQ(Describe(DESCRIPTION_ERROR, -78001, 0, 0).text, "-70038 (QVMC_internalSoftwareError)\n" + kInternalText);
    // -78007 lies inside the collapsed band, so it finds the -70038 row and succeeds.
    EXPECT_EQ(Describe(DESCRIPTION_ERROR, -78007, 0, 0).result, 0);
    // -78000 sits just outside that band and has no row, so it fails, though the invalid-code text
    // is still written.
    const Described outside = Describe(DESCRIPTION_ERROR, -78000, 0, 0);
    EXPECT_EQ(outside.text, "Invalid Error Code");
    EXPECT_EQ(outside.result, QVMC_invalidFunctionDataError);
}

TEST(ErrorDescription, SizeQueryGivesTheLengthWithoutTerminator) {
    std::uint32_t size = 0;
    EXPECT_EQ(GetErrorDescription(DESCRIPTION_ERROR, 0, 0, 0, nullptr, &size), 0);
    // 26 is the length of "0 (QVMC_noError)\nNo error.": 16 characters, one line feed and 9 more,
    // with no terminator counted.
    EXPECT_EQ(size, 26u);

    // A zero size with a buffer is a query too and leaves the buffer alone.
    char buffer[8] = "unused";
    size = 0;
    EXPECT_EQ(GetErrorDescription(DESCRIPTION_FUNCTION, 0, 21, 0, buffer, &size), 0);
    EXPECT_EQ(size, std::strlen("Start Motion (drev_start"));
    EXPECT_STREQ(buffer, "unused");

    // A null buffer with a non-zero size is a query as well.
    size = 100;
    // A query still returns the lookup result, here the one for the invalid command 1.
    EXPECT_EQ(GetErrorDescription(DESCRIPTION_FUNCTION, 0, 1, 0, nullptr, &size), QVMC_invalidFunctionDataError);
    EXPECT_EQ(size, std::strlen("Invalid Command ID"));
}

// Buffer size handed to the call and the exact string expected in the buffer.
struct FitCase {
    std::uint32_t size;
    std::string written;  // what the buffer holds up to and including the terminator
};

// A buffer shorter than length + 1 gets the first size - 4 characters followed by "..." and the
// terminator. For example, size 24 keeps the 20 characters "Start Motion (drev_s" and adds the
// dots. Sizes 3 to 1 hold only as many dots as fit before the terminator, so size 1 holds just the
// terminator.
TEST(ErrorDescription, ShortBuffersGetAShortenedTextAndNothingPastTheirSize) {
    const std::string text = "Start Motion (drev_start";  // 24 characters
    const FitCase cases[] = {
        {25, text},                        // one more than the length: whole text
        {26, text},
        {24, "Start Motion (drev_s..."},   // equal to the length: shortened
        {23, "Start Motion (drev_..."},    // one less
        {5, "S..."},
        {4, "..."},
        {3, ".."},
        {2, "."},
        {1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Eight '#' guard bytes past the declared size let the loop below catch any write beyond
        // it.
        std::vector<char> buffer(c.size + 8, '#');
        std::uint32_t size = c.size;
        EXPECT_EQ(GetErrorDescription(DESCRIPTION_FUNCTION, 0, 21, 0, buffer.data(), &size), 0);
        // The size stays the caller's buffer size whether the text fit or was cut.
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::string(buffer.data()), c.written);
        // Each expected text plus its terminator must fit its size, which keeps the case table
        // itself consistent.
        EXPECT_LE(c.written.size() + 1, c.size);
        for (std::size_t i = c.size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i;
    }
}

// Cutting the text does not change the result: an 8-byte buffer keeps 4 characters plus the dots,
// and the invalid code still fails while a known code still returns 0.
TEST(ErrorDescription, ShortBufferKeepsTheLookupResult) {
    char buffer[8];
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(GetErrorDescription(DESCRIPTION_ERROR, -70029, 0, 0, buffer, &size), QVMC_invalidFunctionDataError);
    EXPECT_STREQ(buffer, "Inva...");
    size = sizeof buffer;
    EXPECT_EQ(GetErrorDescription(DESCRIPTION_ERROR, 0, 0, 0, buffer, &size), 0);
    EXPECT_STREQ(buffer, "0 (Q...");
}

TEST(ErrorDescription, CommandWithoutResourceRecordWritesNothing) {
    char buffer[32] = "untouched";
    std::uint32_t size = sizeof buffer;
    // Command 268 has no resource record, so type 2 fails, sets size to 0 and leaves the buffer
    // untouched. This differs from the invalid-code and invalid-command cases, which still write
    // text.
    EXPECT_EQ(GetErrorDescription(DESCRIPTION_RESOURCE, 0, 268, 1, buffer, &size), QVMC_invalidFunctionDataError);
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(buffer, "untouched");

    // A record without resource kinds gives an empty text.
    size = sizeof buffer;
    // Command 2 has a record with no kinds: the call succeeds, writes an empty text, and like any
    // write leaves size as the buffer size.
    EXPECT_EQ(GetErrorDescription(DESCRIPTION_RESOURCE, 0, 2, 1, buffer, &size), 0);
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

// Types above 3 fail with QVMC_irrelevantAttributeError before anything is written or sized. A
// null size pointer fails with QVMC_badPointerError, which also leaves the buffer alone.
TEST(ErrorDescription, RefusesUnknownTypeAndMissingSize) {
    char buffer[16] = "untouched";
    std::uint32_t size = sizeof buffer;
    // size is not reset between iterations, so the check below shows that no call changed it.
    for (std::uint16_t type : {4, 5, 0xFFFF}) {
        EXPECT_EQ(GetErrorDescription(type, 0, 21, 1, buffer, &size), QVMC_irrelevantAttributeError);
        EXPECT_EQ(size, sizeof buffer);
        EXPECT_STREQ(buffer, "untouched");
    }
    EXPECT_EQ(GetErrorDescription(DESCRIPTION_ERROR, 0, 0, 0, buffer, nullptr), QVMC_badPointerError);
    EXPECT_STREQ(buffer, "untouched");
}
