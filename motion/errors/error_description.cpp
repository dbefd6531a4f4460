/*
 * Turns an error code, a command id and a resource id into readable text, and copies that text
 * into a caller's character buffer. GetErrorDescription normalises the code, builds one of four
 * description forms by appending the results of the lookup functions over the error tables to one
 * string, and then hands that string to FitTextToBuffer. Each lookup appends to `out` and returns
 * invalidFunctionDataError when its table has no row; the error and command lookups still append a
 * placeholder text in that case. When a buffer is given, FitTextToBuffer copies or truncates the
 * text; without one, it only reports the length.
 */
#include "error_description.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "drev_errors.h"
#include "error_tables.h"

namespace motion::errors {

std::int32_t NormaliseErrorCode(std::int32_t code) {
    // The same mapping as ConvertHardwareStatus, so 5 becomes -70005.
    if (code != 0 && code > -70000 && code < 70000) code = -70000 - code;
    // The whole range -78013 to -78001 is reported as a single internal software error.
    if (code >= -78013 && code <= -78001) code = QVMC_internalSoftwareError;
    return code;
}

std::int32_t LookupErrorText(std::int32_t code, ErrorTextForm form, std::string& out) {
    const ErrorTableRow* row = FindError(code);
    if (!row) {
        // The placeholder is still appended, so a combined description reads on even with an
        // unknown code.
        out += "Invalid Error Code";
        return QVMC_invalidFunctionDataError;
    }
    switch (form) {
    case ErrorTextForm::English: out += row->english; break;
    case ErrorTextForm::CodeText: out += row->codeText; break;
    case ErrorTextForm::CodeAndEnglish:
        out += row->codeText;
        out += '\n';
        out += row->english;
        break;
    }
    return QVMC_noError;
}

std::int32_t LookupCommandName(std::uint16_t command, std::string& out) {
    // Command 0 is not an error; it gets its own text and succeeds.
    if (command == 0) {
        out += "No Associated Command ID";
        return QVMC_noError;
    }
    const CommandNameRow* row = FindCommandName(command);
    if (!row) {
        out += "Invalid Command ID";
        return QVMC_invalidFunctionDataError;
    }
    out += row->description;
    return QVMC_noError;
}

namespace {

// Commands whose resource may be of any kind (the program and condition commands).
bool NamesAnyResource(std::uint16_t command) {
    constexpr std::uint16_t kAny[] = {335, 336, 345, 388, 390};
    return std::find(std::begin(kAny), std::end(kAny), command) != std::end(kAny);
}

}  // namespace

std::int32_t LookupResourceName(std::uint16_t command, std::uint16_t resource, std::string& out) {
    const CommandResourceRecord* record = FindCommandResources(command);
    if (!record) return QVMC_invalidFunctionDataError;
    // A command with no resource kinds succeeds but appends nothing, so the combined form leaves
    // out its " on " part.
    if (record->kinds.empty()) return QVMC_noError;

    const std::uint8_t id = static_cast<std::uint8_t>(resource & 0xFF);
    const char* kind = "Invalid Resource ID";
    if (NamesAnyResource(command)) {
        kind = "Resource";
    } else {
        // The class is the high nibble, so 0x23 is looked up as class 0x20 and printed as the
        // kind's name followed by " 0x23".
        const std::uint8_t resourceClass = id & 0xF0;
        auto match = std::find_if(record->kinds.begin(), record->kinds.end(),
                                  [&](const ResourceKind& k) { return k.resourceClass == resourceClass; });
        if (match != record->kinds.end()) kind = match->name;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += kind;
    out += " 0x";
    out += kHex[id >> 4];
    out += kHex[id & 0x0F];
    return QVMC_noError;
}

void FitTextToBuffer(std::string_view text, char* buffer, std::uint32_t* size) {
    const std::size_t n = text.size();
    const std::uint32_t s = *size;
    // Without a buffer, *size becomes the text length without a terminator, and nothing is
    // written.
    if (!buffer || s == 0) {
        *size = static_cast<std::uint32_t>(n);
        return;
    }
    if (n < s) {
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    } else if (s >= 4) {
        std::memcpy(buffer, text.data(), s - 4);
        std::memcpy(buffer + s - 4, "...", 4);
    } else {
        // Sizes 1 to 3 get s - 1 dots and a terminator, so size 1 holds only the terminator.
        std::memset(buffer, '.', s - 1);
        buffer[s - 1] = '\0';
    }
}

std::int32_t GetErrorDescription(std::uint16_t type, std::int32_t code, std::uint16_t command,
                                 std::uint16_t resource, char* buffer, std::uint32_t* size) {
    // The type is checked before the size pointer, so a bad type with a null size still gets the
    // attribute error.
    if (type > DESCRIPTION_COMBINED) return QVMC_irrelevantAttributeError;
    if (!size) return QVMC_badPointerError;
    code = NormaliseErrorCode(code);

    std::int32_t result = QVMC_noError;
    std::string text;
    try {
        switch (type) {
        case DESCRIPTION_ERROR:
            result = LookupErrorText(code, ErrorTextForm::CodeAndEnglish, text);
            break;
        case DESCRIPTION_FUNCTION:
            result = LookupCommandName(command, text);
            break;
        case DESCRIPTION_RESOURCE:
            result = LookupResourceName(command, resource, text);
            // Unlike the other forms, a failed resource lookup returns without touching the buffer
            // and reports size 0.
            if (result != QVMC_noError) {
                // A command without a resource record: nothing to describe.
                *size = 0;
                return result;
            }
            break;
        case DESCRIPTION_COMBINED: {
            text = "Error ";
            // Only this lookup's status becomes the result; the later lookups' statuses are
            // ignored.
            result = LookupErrorText(code, ErrorTextForm::CodeText, text);
            text += " occurred in ";
            LookupCommandName(command, text);
            std::string resourceText;
            LookupResourceName(command, resource, resourceText);
            if (!resourceText.empty()) {
                text += " on ";
                text += resourceText;
            }
            text += ".\n";
            LookupErrorText(code, ErrorTextForm::English, text);
            break;
        }
        }
    } catch (const std::bad_alloc&) {
        return QVMC_internalSoftwareError;
    }
    // The text is delivered even when `result` is an error, so the caller still receives the
    // placeholder.
    FitTextToBuffer(text, buffer, size);
    return result;
}

}  // namespace motion::errors
