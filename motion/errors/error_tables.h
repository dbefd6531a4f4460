// The library's three description tables: error codes, command names and the resource
// kinds each command addresses. Each table is sorted for binary search.
#pragma once

#include <cstdint>
#include <span>

namespace motion::errors {

struct ErrorTableRow {
    std::int32_t code;
    const char* codeText;  // "-70012 (QVMC_badBoardIDError)"
    const char* english;
};

struct CommandNameRow {
    std::uint16_t command;
    const char* description;  // "Start Motion (drev_start"
};

// One resource kind a command may address: the name shown and the high nibble of the
// resource ids of that kind.
struct ResourceKind {
    const char* name;
    std::uint8_t resourceClass;
};

struct CommandResourceRecord {
    std::uint16_t command;
    std::span<const ResourceKind> kinds;  // 0 to 16 pairs
};

// Descending order of code (0 first).
std::span<const ErrorTableRow> ErrorTable();
// Ascending order of command id.
std::span<const CommandNameRow> CommandNameTable();
// Ascending order of command id.
std::span<const CommandResourceRecord> CommandResourceTable();

// Each returns null when the table has no row for the key.
const ErrorTableRow* FindError(std::int32_t code);
const CommandNameRow* FindCommandName(std::uint16_t command);
const CommandResourceRecord* FindCommandResources(std::uint16_t command);

}  // namespace motion::errors
