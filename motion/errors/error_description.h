// Turning an error code, a command id and a resource id into words, and handing the
// words to a caller's buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace motion::errors {

// What LookupErrorText gives for a code.
enum class ErrorTextForm {
    English,         // the English text alone
    CodeText,        // "-70012 (QVMC_badBoardIDError)"
    CodeAndEnglish,  // code text, a line feed, English text
};

// A raw driver status word (non-zero, -70000 < r < 70000) becomes -70000 - r; the settings
// store's own codes -78013 to -78001 become QVMC_internalSoftwareError.
std::int32_t NormaliseErrorCode(std::int32_t code);

// Each lookup appends its words to `out` and returns 0 or QVMC_invalidFunctionDataError.
// Codes, commands and resources without a row are put in words ("Invalid Error Code",
// "Invalid Command ID", "Invalid Resource ID"); only a command without a resource record
// appends nothing. They may throw std::bad_alloc.
std::int32_t LookupErrorText(std::int32_t code, ErrorTextForm form, std::string& out);
std::int32_t LookupCommandName(std::uint16_t command, std::string& out);
std::int32_t LookupResourceName(std::uint16_t command, std::uint16_t resource, std::string& out);

// Copies `text` to the caller's buffer of *size bytes, never writing past it:
// no buffer or size 0 sets *size to the text's length (without terminator); a text that
// fits is copied whole with its terminator; a longer one is cut short and ends in "...".
void FitTextToBuffer(std::string_view text, char* buffer, std::uint32_t* size);

// The whole of drev_get_error_description: builds the description of the given type and
// fits it to the buffer.
std::int32_t GetErrorDescription(std::uint16_t type, std::int32_t code, std::uint16_t command,
                                 std::uint16_t resource, char* buffer, std::uint32_t* size);

}  // namespace motion::errors
