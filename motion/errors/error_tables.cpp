/*
 * Builds the three description tables at compile time from included row lists and looks rows up by
 * binary search. Each error row also gets a code text made by stringizing its code and name. Each
 * resource record points at one of the shared kind arrays below, chosen by name in
 * command_resources.inc. The lookups depend on the row lists keeping the header's order: errors by
 * descending code, the other two by ascending command id. A row out of that order can be missed.
 */
#include "error_tables.h"

#include <algorithm>
#include <array>

namespace motion::errors {
namespace {

// The code text joins the macro arguments exactly as they are spelled in the row list.
constexpr ErrorTableRow kErrors[] = {
#define DREV_ERROR(code, name, text) {code, #code " (" #name ")", text},
#include "drev_error_table.inc"
#undef DREV_ERROR
};

constexpr CommandNameRow kCommandNames[] = {
#define DREV_COMMAND_NAME(id, text) {id, text},
#include "command_names.inc"
#undef DREV_COMMAND_NAME
};

// The same kind name for every class 0x00 to 0xF0: objects and programs are numbered
// across the whole resource byte.
constexpr std::array<ResourceKind, 16> EveryClass(const char* name) {
    std::array<ResourceKind, 16> kinds{};
    // Shifting i by 4 gives 0x00, 0x10 and so on up to 0xF0, one entry for each high nibble.
    for (std::uint8_t i = 0; i < 16; ++i) kinds[i] = {name, static_cast<std::uint8_t>(i << 4)};
    return kinds;
}

namespace kinds {
// An empty list, for commands whose record names no resource kind.
constexpr std::span<const ResourceKind> None{};
constexpr ResourceKind Axis[] = {{"Axis", 0x00}};
constexpr ResourceKind AxisVectorSpace[] = {{"Axis", 0x00}, {"Vector Space", 0x10}};
constexpr ResourceKind VectorSpace[] = {{"Vector Space", 0x10}};
constexpr ResourceKind AxisEncoder[] = {{"Axis", 0x00}, {"Encoder", 0x20}};
constexpr ResourceKind AxisCtrl[] = {{"Axis Ctrl", 0x00}};
constexpr ResourceKind Resource[] = {{"Resource", 0x00}};
constexpr ResourceKind AxisEncoderCtrl[] = {{"Axis Ctrl", 0x00}, {"Encoder Ctrl", 0x20}};
constexpr ResourceKind CtrlOrProgram[] = {{"Axis Ctrl", 0x00}, {"Vector Space Ctrl", 0x10},
                                          {"Encoder Ctrl", 0x20}, {"I/O Port Ctrl", 0x00},
                                          {"Program", 0x00}};
constexpr auto EveryObject = EveryClass("Object");
constexpr auto EveryProgram = EveryClass("Program");
constexpr ResourceKind AxisOrVectorSpaceCtrl[] = {{"Axis/Axis Ctrl", 0x00},
                                                  {"Vector Space/Vector Space Ctrl", 0x10}};
constexpr ResourceKind AxisVectorSpaceCtrl[] = {{"Axis Ctrl", 0x00}, {"Vector Space Ctrl", 0x10}};
constexpr ResourceKind IOPort[] = {{"I/O Port", 0x00}};
constexpr ResourceKind ADC[] = {{"ADC", 0x50}};
constexpr ResourceKind Reserved[] = {{"Reserved", 0x00}};
constexpr ResourceKind DAC[] = {{"DAC", 0x30}};
constexpr ResourceKind AxisStepOutput[] = {{"Axis", 0x00}, {"Step Output", 0x40}};
constexpr ResourceKind PWMOutput[] = {{"PWM Output", 0x00}};
constexpr ResourceKind AxisDAC[] = {{"Axis", 0x00}, {"DAC", 0x30}};
constexpr ResourceKind Encoder[] = {{"Encoder", 0x20}};
constexpr ResourceKind Index[] = {{"Index", 0x00}, {"Index", 0x10}};
}  // namespace kinds

// Each span refers to a static array, so a record stays valid for the life of the program. A list
// name in the row list must be one of the kinds arrays above.
constexpr CommandResourceRecord kCommandResources[] = {
#define DREV_COMMAND_RESOURCES(id, list) {id, std::span<const ResourceKind>(kinds::list)},
#include "command_resources.inc"
#undef DREV_COMMAND_RESOURCES
};

}  // namespace

std::span<const ErrorTableRow> ErrorTable() { return kErrors; }
std::span<const CommandNameRow> CommandNameTable() { return kCommandNames; }
std::span<const CommandResourceRecord> CommandResourceTable() { return kCommandResources; }

// Because the table descends, the comparator treats larger codes as earlier, and lower_bound stops
// at the first row whose code is not above the key. The equality test turns a near miss into null:
// with rows 0, -70001 and -70003, a search for -70002 lands on -70003 and returns null.
const ErrorTableRow* FindError(std::int32_t code) {
    auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                               [](const ErrorTableRow& row, std::int32_t c) { return row.code > c; });
    return it != std::end(kErrors) && it->code == code ? &*it : nullptr;
}

// With rows 3, 5 and 9, key 5 finds the row of 5. Key 6 lands on 9, which the id check rejects.
const CommandNameRow* FindCommandName(std::uint16_t command) {
    auto it = std::lower_bound(std::begin(kCommandNames), std::end(kCommandNames), command,
                               [](const CommandNameRow& row, std::uint16_t c) { return row.command < c; });
    return it != std::end(kCommandNames) && it->command == command ? &*it : nullptr;
}

// Same search over the resource records, so a command that has a name but no record gives null
// here.
const CommandResourceRecord* FindCommandResources(std::uint16_t command) {
    auto it = std::lower_bound(std::begin(kCommandResources), std::end(kCommandResources), command,
                               [](const CommandResourceRecord& r, std::uint16_t c) { return r.command < c; });
    return it != std::end(kCommandResources) && it->command == command ? &*it : nullptr;
}

}  // namespace motion::errors
