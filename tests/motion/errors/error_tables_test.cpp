/*
 * Pins the three lookup tables behind the descriptions (error codes, command names and per-command
 * resource kinds) by size, order, sample rows and the shape of their texts. Strict ordering also
 * shows that codes and commands are unique, and lookups of absent keys must return null. The
 * drev_errors_c_* functions come from a C file that includes the public header, so its values are
 * checked as C sees them as well as C++.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "drev_errors.h"
#include "errors/error_tables.h"

using namespace motion::errors;

// These are defined in a C source that includes drev_errors.h, so they return the header's values
// as compiled as C.
extern "C" int drev_errors_c_bad_board_id(void);
extern "C" int drev_errors_c_last_code(void);
extern "C" int drev_errors_c_combined(void);

// Codes run from 0 down to -70180 without repeats. Those 181 possible values hold 163 rows, and
// the next test names the 18 codes that have none.
TEST(ErrorTables, ErrorTableHas163RowsInDescendingOrder) {
    auto table = ErrorTable();
    ASSERT_EQ(table.size(), 163u);
    EXPECT_EQ(table.front().code, 0);
    EXPECT_EQ(table.back().code, -70180);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const ErrorTableRow& a, const ErrorTableRow& b) { return a.code > b.code; }));
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end(),
                                 [](const ErrorTableRow& a, const ErrorTableRow& b) { return a.code == b.code; }),
              table.end());
}

TEST(ErrorTables, EighteenCodesOfTheRangeHaveNoRow) {
    const std::set<int> missing = {-70029, -70030, -70031, -70032, -70050, -70081, -70082, -70091, -70094,
                                   -70098, -70099, -70101, -70110, -70114, -70128, -70135, -70143, -70156};
    // Each code from -70001 to -70180 must have a row exactly when it is not in the missing set.
    // FindError takes the code as given, so 1 finds nothing here even though descriptions map 1 to
    // -70001.
    for (int code = -70001; code >= -70180; --code)
        EXPECT_EQ(FindError(code) == nullptr, missing.count(code) == 1) << code;
    EXPECT_EQ(FindError(-70000), nullptr);
    EXPECT_EQ(FindError(-70181), nullptr);
    EXPECT_EQ(FindError(1), nullptr);
}

// Every codeText is the decimal code, " (QVMC_", the name and ")", and this forms the first line
// of a type 0 description.
TEST(ErrorTables, CodeTextIsTheCodeAndTheNameInParentheses) {
    for (const ErrorTableRow& row : ErrorTable()) {
        const std::string text = row.codeText;
        const std::string prefix = std::to_string(row.code) + " (QVMC_";
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_EQ(text.back(), ')') << text;
    }
}

// One expected error row: the code with its exact codeText and English text.
struct ErrorRowCase {
    int code;
    const char* codeText;
    const char* english;
};

// Rows as published, spelling slips and double blanks included.
TEST(ErrorTables, RowsCarryTheirExactTexts) {
    // Misspellings, double blanks and the trailing blank of -70153 belong to the expected strings,
    // so STREQ catches any edit to a table text.
    const ErrorRowCase cases[] = {
        {0, "0 (QVMC_noError)", "No error."},
        {-70003, "-70003 (QVMC_noReturnDataBufferError)",
         "No data in the Return Data Buffer.  The kernel driver returns an error if it runs out of time waiting "
         "for the controller to return data to the Return Data Buffer. For DrevMotion controllers, this error "
         "can also be returned if the power-up state of the controller has not been cleared."},
        {-70012, "-70012 (QVMC_badBoardIDError)",
         "Illegal board ID. You must use the board ID assigned to your controller in Kexarium."},
        {-70026, "-70026 (QVMC_modalErrorsReadError)",
         "The Motion Error Hander.drx WX discovered modal error(s) in the modal error stack.  These error(s) "
         "can be viewed in the Modal Error(s) Out Indicator/terminal of this WX."},
        {-70028, "-70028 (QVMC_insufficientSizeError)",
         "The resource is not large enough to supported the specified operation."},
        {-70062, "-70062 (QVMC_oldDataStopError)",
         "The Read Buffer or Write Buffer function was unable to complete sucessfully because old data was "
         "encountered in the course of reading from or writing to the buffer."},
        {-70071, "-70071 (QVMC_DIOReservedForHallSensors)",
         "Direction of the DIO lines reserved for Hall sensors input cannot be set to output."},
        {-70105, "-70105 (QVMC_IOReservedError)",
         "IO has been reserved.  This error occurs when IO has been reserved for another use such as Halls "
         "Sensors or Drive Signals.  You must unreserve the IO before trying to use it.  This can also happen "
         "when trying to reserve a HSC line for a Drive Signal when HSC is enabled"},
        {-70153, "-70153 (QVMC_samplesBufferFullError)", "Internal error.  The internal samples buffer is full. "},
        {-70166, "-70166 (QVMC_followingErrorOnFindReference)",
         "Find Reference sequence did not find reference successfully because the axis tripped on following "
         "error."},
        {-70178, "-70178 (QVMC_onlyInAProgramError)", "This function can only be executed from and Onboard Program."},
        {-70180, "-70180 (QVMC_invalidMasterEnabledError)",
         "The gear master for an axis may not be set to 'None' while gearing is enabled for the axis."},
    };
    for (const auto& c : cases) {
        const ErrorTableRow* row = FindError(c.code);
        // ASSERT stops the test on a missing row before row is dereferenced.
        ASSERT_NE(row, nullptr) << c.code;
        EXPECT_STREQ(row->codeText, c.codeText);
        EXPECT_STREQ(row->english, c.english);
    }
}

// Codes are checked from C++ here and from C through the functions declared above;
// DESCRIPTION_COMBINED is 3 and the other types are 0 to 2.
TEST(ErrorTables, PublicHeaderNamesEveryCodeForCAndCpp) {
    EXPECT_EQ(QVMC_badBoardIDError, -70012);
    EXPECT_EQ(QVMC_badPointerError, -70033);
    EXPECT_EQ(QVMC_illegalVectorError, -70154);
    EXPECT_EQ(QVMC_initializationInProgress, -70167);
    EXPECT_EQ(drev_errors_c_bad_board_id(), -70012);
    EXPECT_EQ(drev_errors_c_last_code(), -70180);
    EXPECT_EQ(drev_errors_c_combined(), 3);
    EXPECT_EQ(DESCRIPTION_ERROR, 0);
    EXPECT_EQ(DESCRIPTION_FUNCTION, 1);
    EXPECT_EQ(DESCRIPTION_RESOURCE, 2);
}

// Commands run from 2 up to 517, and adjacent_find with >= finds any pair that is out of order or
// repeated.
TEST(CommandNames, TableHas277RowsInAscendingOrder) {
    auto table = CommandNameTable();
    ASSERT_EQ(table.size(), 277u);
    EXPECT_EQ(table.front().command, 2);
    EXPECT_EQ(table.back().command, 517);
    EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](const CommandNameRow& a, const CommandNameRow& b) {
                    return a.command >= b.command;
                }) == table.end());
}

// Each description is a title, " (" and a function name left unclosed, which the type 3 sentence
// uses unchanged, as in "(drev_start on ...". Only 257 names RAM_DOWN_CMD instead of a drev_
// function.
TEST(CommandNames, EveryRowOpensItsFunctionNameWithoutClosingIt) {
    for (const CommandNameRow& row : CommandNameTable()) {
        const std::string text = row.description;
        const auto open = text.find(" (");
        ASSERT_NE(open, std::string::npos) << text;
        EXPECT_EQ(text.find(')', open), std::string::npos) << text;
        const std::string function = text.substr(open + 2);
        if (row.command == 257)
            EXPECT_EQ(function, "RAM_DOWN_CMD");
        else
            EXPECT_EQ(function.rfind("drev_", 0), 0u) << text;
    }
}

TEST(CommandNames, RowsCarryTheirExactTexts) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {2, "Read Error Message (drev_read_error_msg_rtn"},
        {21, "Start Motion (drev_start"},
        {45, "Load Velocity Filter Time Constant & Run/Stop Threshold (drev_load_vel_tc_rs"},
        {62, "Load Torque  Limit (drev_load_torque_lim"},
        {257, "Download Memory Sector into RAM (RAM_DOWN_CMD"},
        {289, "Load Deceleration (drev_load_acceleration"},
        {381, "Set  Stepper Loop Mode (drev_set_stepper_loop_mode"},
        {460, "Read Move Velocitiy Constraint (drev_read_move_velocity_constraint"},
        {517, "Read Write Memory (drev_readwrite_memory"},
    };
    for (const auto& [command, text] : cases) {
        const CommandNameRow* row = FindCommandName(command);
        ASSERT_NE(row, nullptr) << command;
        EXPECT_STREQ(row->description, text);
    }
    // The absent numbers cover both ends of the range (0, 1, 518, 65535) and gaps inside it (14,
    // 101, 503).
    for (std::uint16_t absent : {0, 1, 14, 101, 503, 518, 65535})
        EXPECT_EQ(FindCommandName(absent), nullptr) << absent;
}

// Each record holds at most 16 kinds, and each class has its low four bits clear. This agrees with
// the description tests, where resource 0x11 on command 21 picks the class-10 kind.
TEST(CommandResources, TableHas222RecordsInAscendingOrder) {
    auto table = CommandResourceTable();
    ASSERT_EQ(table.size(), 222u);
    EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(),
                                   [](const CommandResourceRecord& a, const CommandResourceRecord& b) {
                                       return a.command >= b.command;
                                   }) == table.end());
    for (const CommandResourceRecord& record : table) {
        EXPECT_LE(record.kinds.size(), 16u) << record.command;
        for (const ResourceKind& kind : record.kinds) EXPECT_EQ(kind.resourceClass & 0x0F, 0) << record.command;
    }
}

TEST(CommandResources, RecordsGroupByResourceKinds) {
    // Renders a record as "name@class;" for each kind, or "<no record>" when the command has none.
    // An empty record (command 2) thus stays distinct from a missing one (268).
    auto names = [](std::uint16_t command) {
        std::string out;
        const CommandResourceRecord* record = FindCommandResources(command);
        if (!record) return std::string("<no record>");
        for (const ResourceKind& kind : record->kinds) {
            char cls[8];
            std::snprintf(cls, sizeof cls, "%02X", kind.resourceClass);
            out += std::string(kind.name) + "@" + cls + ";";
        }
        return out;
    };
    EXPECT_EQ(names(26), "Axis@00;");
    EXPECT_EQ(names(2), "");
    EXPECT_EQ(names(268), "<no record>");
    EXPECT_EQ(names(43), "Axis@00;Vector Space@10;");
    EXPECT_EQ(names(21), "Axis/Axis Ctrl@00;Vector Space/Vector Space Ctrl@10;");
    // Kinds may repeat a class, 00 three times here, and need not appear in class order.
    EXPECT_EQ(names(335), "Axis Ctrl@00;Vector Space Ctrl@10;Encoder Ctrl@20;I/O Port Ctrl@00;Program@00;");
    EXPECT_EQ(names(65), "Axis@00;Step Output@40;");
    // The same name may appear under two classes.
    EXPECT_EQ(names(361), "Index@00;Index@10;");
    EXPECT_EQ(names(483), "DAC@30;");
    // Command 481 lists "Object" once per class from 0x00 to 0xF0, filling the 16-kind limit.
    const CommandResourceRecord* objects = FindCommandResources(481);
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(objects->kinds.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_STREQ(objects->kinds[i].name, "Object");
        EXPECT_EQ(objects->kinds[i].resourceClass, i << 4);
    }
    // Command 395 also fills the limit, and its last kind is Program.
    EXPECT_EQ(FindCommandResources(395)->kinds.size(), 16u);
    EXPECT_STREQ(FindCommandResources(395)->kinds[15].name, "Program");
}
