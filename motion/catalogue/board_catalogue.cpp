/*
 * Maps board type codes to fixed properties through one constexpr table, and answers
 * board-information queries from that table, from the board's counts, from its registry record,
 * from a hardware read or from a command to the board. Each predicate and getter goes through
 * FindType, which uses a prebuilt index for codes below 128 and a linear search above that. A code
 * with no row falls back to false, BUS_OTHER, 0 or null. GetGXBoardInfo maps a kind number from 0
 * to 18 onto the same items and turns some values into ring entries or hex text. The exported
 * entry points resolve the board type first, except for the library-version requests and kind 7.
 */
#include "catalogue/board_catalogue.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "DrevMotion32.h"
#include "core/transport.h"

namespace motion {
namespace {

// Bits combined in BoardTypeRow::flags; each flag predicate below tests one bit through Has.
enum Flags : std::uint8_t {
    SERVED = 0x01,
    REGISTER_CORE = 0x02,
    OLDER = 0x04,
    CLOSED_LOOP = 0x08,
    SERVO = 0x10,
    CL_STEPPER = 0x20,
};

// Stored for codes that have no stepper kind. GetOlderStepperKind hands it back unchanged, and
// kind 7 of GetGXBoardInfo returns it as an error status because it is negative.
constexpr std::int32_t NO_STEPPER_KIND = QVMC_parameterValueError;

// One catalogue row. name and virtualName are model-name patterns (null for none, "%d" to be
// filled with the axis count). family is the code the IsH5xx predicates compare (0 for none).
// olderAxes is the fixed axis count reported for types not flagged SERVED. stepperKind is what
// GetOlderStepperKind returns.
struct BoardTypeRow {
    std::uint32_t type;
    const char* name;
    const char* virtualName;
    std::int32_t busClass;
    std::uint32_t family;
    std::uint8_t flags;
    std::uint32_t olderAxes;
    std::int32_t stepperKind;
};

// Every type code the library knows. Codes missing here have no name, bus class 3,
// no family, no predicate, and stepper kind 0 up to 25 and -70023 above.
constexpr BoardTypeRow kBoardTypes[] = {
    {0, "pcZendro", nullptr, BUS_ISA, 0, OLDER | CLOSED_LOOP | SERVO, 3, 0},
    {1, "pcPelko-OL", nullptr, BUS_ISA, 0, OLDER, 3, 1},
    {2, "pcPelko-CL", nullptr, BUS_ISA, 0, OLDER | CLOSED_LOOP | CL_STEPPER, 3, 2},
    {3, "PC-Ralda-4A", nullptr, BUS_ISA, 0, OLDER | CLOSED_LOOP | SERVO, 4, 0},
    {4, "PC-Pelko-4OX", nullptr, BUS_ISA, 0, OLDER, 4, 1},
    {5, "PC-Pelko-4CX", nullptr, BUS_ISA, 0, OLDER | CLOSED_LOOP | CL_STEPPER, 4, 2},
    {6, "pcVimtra-4A", nullptr, BUS_ISA, 0, OLDER | CLOSED_LOOP | SERVO, 4, 0},
    {7, "PC-Ralda-2A", nullptr, BUS_ISA, 0, OLDER | CLOSED_LOOP | SERVO, 2, 0},
    {8, "PC-Pelko-20X", nullptr, BUS_ISA, 0, OLDER, 2, 1},
    {9, "PC-Pelko-2CX", nullptr, BUS_ISA, 0, OLDER | CLOSED_LOOP | CL_STEPPER, 2, 2},
    {10, nullptr, nullptr, BUS_OTHER, 0, 0, 0, NO_STEPPER_KIND},
    {11, "PCI-Ralda-4A", nullptr, BUS_PCI, 0, OLDER | CLOSED_LOOP | SERVO, 4, 0},
    {12, "PCI-Pelko-4OX", nullptr, BUS_PCI, 0, OLDER, 4, 1},
    {13, "PCI-Pelko-4CX", nullptr, BUS_PCI, 0, OLDER | CLOSED_LOOP | CL_STEPPER, 4, 2},
    {14, "pciVimtra-4A", nullptr, BUS_PCI, 0, OLDER | CLOSED_LOOP | SERVO, 4, 0},
    {15, nullptr, nullptr, BUS_OTHER, 0, 0, 0, NO_STEPPER_KIND},
    {16, nullptr, nullptr, BUS_OTHER, 0, 0, 0, NO_STEPPER_KIND},
    {17, "PCI-Ralda-2A", nullptr, BUS_PCI, 0, OLDER | CLOSED_LOOP | SERVO, 2, 0},
    {18, "PCI-Pelko-20X", nullptr, BUS_PCI, 0, OLDER, 2, 1},
    {19, "PCI-Pelko-2CX", nullptr, BUS_PCI, 0, OLDER | CLOSED_LOOP | CL_STEPPER, 2, 2},
    {20, "PXI-H564", nullptr, BUS_PXI, 0, OLDER, 4, 1},
    {21, "PXI-H574", nullptr, BUS_PXI, 0, OLDER | CLOSED_LOOP | CL_STEPPER, 4, 2},
    {22, "PXI-H562", nullptr, BUS_PXI, 0, OLDER, 2, 1},
    {23, "PXI-H572", nullptr, BUS_PXI, 0, OLDER | CLOSED_LOOP | CL_STEPPER, 2, 2},
    {24, nullptr, nullptr, BUS_OTHER, 0, 0, 0, NO_STEPPER_KIND},
    {25, "PXI-H584", "Virtual H584", BUS_PXI, 2, SERVED | CLOSED_LOOP | CL_STEPPER, 0, 0},
    {27, "PXI-H594", "Virtual H594", BUS_PXI, 1, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {28, "PCI-H594", "Virtual H594", BUS_PCI, 1, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {29, "PCI-H574", nullptr, BUS_PCI, 0, OLDER | CLOSED_LOOP | CL_STEPPER, 4, NO_STEPPER_KIND},
    {30, "PCI-H564", nullptr, BUS_PCI, 0, OLDER, 4, NO_STEPPER_KIND},
    {31, "FW-H594", "Virtual H594", BUS_IEEE1394, 1, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {32, "PCI-H584", "Virtual H584", BUS_PCI, 2, SERVED | CLOSED_LOOP | CL_STEPPER, 0, NO_STEPPER_KIND},
    {34, "PCI-H52%d", "Virtual H52%d", BUS_PCI, 3, SERVED | REGISTER_CORE | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {35, "PXI-H52%d", "Virtual H52%d", BUS_PXI, 3, SERVED | REGISTER_CORE | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {36, "PXI-H592", "Virtual H592", BUS_PXI, 4, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {37, "PCI-H592", "Virtual H592", BUS_PCI, 4, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {41, "ENET-H594", "Virtual H594", BUS_ETHERNET, 1, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {51, "SER-H594", "Virtual H594", BUS_SERIAL, 1, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {61, "PCI-H59%d", nullptr, BUS_PCI, 5, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {62, "PXI-H59%d", nullptr, BUS_PXI, 5, SERVED | CLOSED_LOOP | SERVO, 0, NO_STEPPER_KIND},
    {63, "PCI-H58%d", nullptr, BUS_PCI, 6, SERVED | CLOSED_LOOP | CL_STEPPER, 0, NO_STEPPER_KIND},
    {64, "PXI-H58%d", nullptr, BUS_PXI, 6, SERVED | CLOSED_LOOP | CL_STEPPER, 0, NO_STEPPER_KIND},
};

// The row of each type below 128, found without a search: every call asks its board's.
constexpr auto kRowOfType = [] {
    // int8_t is wide enough because the table has 42 rows, fewer than 128; -1 marks codes with no
    // row.
    std::array<std::int8_t, 128> rows{};
    rows.fill(-1);
    // A code of 128 or more gets no slot here and is found by FindType's linear search instead.
    for (std::size_t i = 0; i < std::size(kBoardTypes); ++i)
        if (kBoardTypes[i].type < rows.size()) rows[kBoardTypes[i].type] = static_cast<std::int8_t>(i);
    return rows;
}();

// Codes below 128 are answered by the index alone, so an absent code yields null without a scan.
// For example, 26 holds -1 and gives null, while 27 holds 26, the position of its row after rows 0
// to 25.
const BoardTypeRow* FindType(std::uint32_t type) {
    if (type < kRowOfType.size()) return kRowOfType[type] < 0 ? nullptr : &kBoardTypes[kRowOfType[type]];
    for (const BoardTypeRow& row : kBoardTypes)
        if (row.type == type) return &row;
    return nullptr;
}

// False both for unknown codes and for rows without the bit, so every flag predicate is false for
// codes that have no row.
bool Has(std::uint32_t type, std::uint8_t flag) {
    const BoardTypeRow* row = FindType(type);
    return row != nullptr && (row->flags & flag) != 0;
}

// Values of BoardTypeRow::family. None is 0, so the family predicates are false for unknown codes,
// which GetBoardFamilyCode reports as 0.
constexpr std::uint32_t FAMILY_H594 = 1, FAMILY_H584 = 2, FAMILY_REGISTER_CORE = 3, FAMILY_H592 = 4,
                        FAMILY_H59X = 5, FAMILY_H58X = 6;

// Name buffer rule: the text is copied only when it fits with its terminator; the size
// is set to the length plus one in every case.
std::int32_t CopyText(const std::string& text, char* buffer, std::uint32_t* size) {
    // A missing size pointer is the only case that writes nothing. A null buffer or a zero size
    // just reports the needed size, so a caller can ask for the length first. For example,
    // "PXI-H584" needs 9 bytes: with *size 9 it is copied and 9 is returned in *size, while with
    // *size 8 nothing is copied, the size error is returned and *size becomes 9.
    if (size == nullptr) return QVMC_badPointerError;
    std::int32_t status = 0;
    if (buffer != nullptr && *size != 0) {
        if (text.size() < *size)
            std::memcpy(buffer, text.c_str(), text.size() + 1);
        else
            status = QVMC_insufficientSizeError;
    }
    *size = static_cast<std::uint32_t>(text.size() + 1);
    return status;
}

// Eight uppercase, zero-padded hex digits; the 9-byte array holds them and the terminator, so 0x1A
// becomes "0000001A".
std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Model name of the board: its virtual name when its registry record says virtual.
std::int32_t BoardModelName(BoardCall& call, std::uint32_t type, char* text, std::uint32_t* size) {
    // A row with no pattern for the chosen form, such as a virtual board of type 61, is an
    // internal error, not an empty name.
    if (size == nullptr) return QVMC_badPointerError;
    const char* pattern = IsBoardVirtual(call.number()) ? GetVirtualBoardModelName(type) : GetBoardModelName(type);
    if (pattern == nullptr) return QVMC_internalSoftwareError;
    // Only a pattern containing "%d" asks the board for its axis count; "PCI-H52%d" on a board
    // counting 4 axes becomes "PCI-H524".
    const bool hasAxes = std::strstr(pattern, "%d") != nullptr;
    return CopyText(FillModelName(pattern, hasAxes ? call.Count(HWPERIF_NUM_AXES) : 0), text, size);
}

// Items 3010 to 3050: asked from the board with command 399.
std::int32_t QueryBoardInfoItem(BoardCall& call, std::int32_t item, std::uint32_t* value) {
    // The type check runs before the pointer check. The item number goes to the board as one
    // 16-bit word with command 399, and ReadU32 fills *value from the reply.
    DREV_CHECK(call.CheckType());
    if (value == nullptr) return QVMC_badPointerError;
    return call.ReadU32(0, 399, PacketData().U16(static_cast<std::uint32_t>(item)), value);
}

}  // namespace

// Each predicate is one flag test or one family comparison on the catalogue row.
bool IsServedBoardType(std::uint32_t type) { return Has(type, SERVED); }
bool IsRegisterCoreBoardType(std::uint32_t type) { return Has(type, REGISTER_CORE); }
bool IsH594FamilyType(std::uint32_t type) { return GetBoardFamilyCode(type) == FAMILY_H594; }
bool IsH584FamilyType(std::uint32_t type) { return GetBoardFamilyCode(type) == FAMILY_H584; }
bool IsH592FamilyType(std::uint32_t type) { return GetBoardFamilyCode(type) == FAMILY_H592; }
bool IsH59xFamilyType(std::uint32_t type) { return GetBoardFamilyCode(type) == FAMILY_H59X; }
bool IsH58xFamilyType(std::uint32_t type) { return GetBoardFamilyCode(type) == FAMILY_H58X; }
bool IsOlderBoardType(std::uint32_t type) { return Has(type, OLDER); }
bool IsClosedLoopBoardType(std::uint32_t type) { return Has(type, CLOSED_LOOP); }
bool IsServoBoardType(std::uint32_t type) { return Has(type, SERVO); }
bool IsClosedLoopStepperBoardType(std::uint32_t type) { return Has(type, CL_STEPPER); }

// BUS_OTHER is also the answer for unknown codes and for the nameless rows 10, 15, 16 and 24;
// GetBoardInfoItem turns it into an internal error.
std::int32_t GetBoardBusClass(std::uint32_t type) {
    const BoardTypeRow* row = FindType(type);
    return row ? row->busClass : BUS_OTHER;
}

std::uint32_t GetOlderBoardAxisCount(std::uint32_t type) {
    const BoardTypeRow* row = FindType(type);
    return row ? row->olderAxes : 0;
}

// Codes above 25 are refused before the lookup, so only codes 0 to 25 reach their row's
// stepperKind.
std::int32_t GetOlderStepperKind(std::uint32_t type) {
    if (type > 25) return QVMC_parameterValueError;
    const BoardTypeRow* row = FindType(type);
    return row ? row->stepperKind : 0;
}

std::uint32_t GetBoardFamilyCode(std::uint32_t type) {
    const BoardTypeRow* row = FindType(type);
    return row ? row->family : 0;
}

const char* GetBoardModelName(std::uint32_t type) {
    const BoardTypeRow* row = FindType(type);
    return row ? row->name : nullptr;
}

const char* GetVirtualBoardModelName(std::uint32_t type) {
    const BoardTypeRow* row = FindType(type);
    return row ? row->virtualName : nullptr;
}

// Only the first "%d" is replaced; a pattern without one is returned unchanged.
std::string FillModelName(const char* pattern, std::uint32_t axes) {
    std::string name = pattern;
    const std::size_t at = name.find("%d");
    if (at != std::string::npos) name.replace(at, 2, std::to_string(axes));
    return name;
}

// The status of GetBoardRegInfo is not looked at. The answer comes only from busKind in the
// record, which starts value-initialised.
bool IsBoardVirtual(std::uint8_t board) {
    legacyHWInfo_ record{};
    GetBoardRegInfo(board, &record);
    return record.busKind == REGISTRY_BUS_VIRTUAL;
}

std::int32_t GetBoardInfoItem(BoardCall& call, std::uint32_t type, std::int32_t item, std::uint32_t* value) {
    // *value is preset to BOARD_INFO_NONE, so error paths that return without assigning leave that
    // value behind.
    if (value == nullptr) return QVMC_badPointerError;
    *value = BOARD_INFO_NONE;
    const bool older = IsOlderBoardType(type);
    switch (item) {
        // 1 for any type not flagged SERVED, unknown codes included.
        case BOARDINFO_OLDER_FAMILY:
            *value = IsServedBoardType(type) ? 0 : 1;
            return 0;
        case BOARDINFO_TYPE_CODE:
            *value = type;
            return 0;
        case BOARDINFO_BUS_CLASS: {
            const std::int32_t bus = GetBoardBusClass(type);
            if (bus == BUS_OTHER) return QVMC_internalSoftwareError;
            *value = static_cast<std::uint32_t>(bus);
            return 0;
        }
        case BOARDINFO_CLOSED_LOOP:
            *value = IsClosedLoopBoardType(type) ? 1 : 0;
            return 0;
        // Served boards report the axes the board counts. Other types use the table's fixed count,
        // which is 0 for unknown codes.
        case BOARDINFO_NUM_AXES:
            *value = IsServedBoardType(type) ? call.Count(HWPERIF_NUM_AXES) : GetOlderBoardAxisCount(type);
            return 0;
        // Derived from the flags, not from the stepperKind column. Type 2 (CL_STEPPER) gives 2,
        // type 1 (neither flag) gives 1 and type 0 (SERVO) gives 0.
        case BOARDINFO_OLDER_STEPPER_KIND:
            if (!older) return QVMC_irrelevantAttributeError;
            *value = IsServoBoardType(type) ? 0 : IsClosedLoopStepperBoardType(type) ? 2 : 1;
            return 0;
        case BOARDINFO_FAMILY: {
            const std::uint32_t family = GetBoardFamilyCode(type);
            if (family == 0) return QVMC_irrelevantAttributeError;
            *value = family;
            return 0;
        }
        // Board numbers above BOARD_NUMBER_LAST are refused before the registry is read. If the
        // read fails, the value becomes 0 and the converted status is returned.
        case BOARDINFO_BASE_ADDRESS: {
            if (call.number() > BOARD_NUMBER_LAST) return QVMC_badBoardIDError;
            legacyHWInfo_ record{};
            const std::int32_t status = ConvertHardwareStatus(GetBoardRegInfo(call.number(), &record));
            *value = status == 0 ? record.baseAddress : 0;
            return status;
        }
        // info starts as BOARD_INFO_NONE and is copied out whatever the converted status is.
        case BOARDINFO_HARDWARE_FLAG: {
            if (call.number() > BOARD_NUMBER_LAST) return QVMC_badBoardIDError;
            std::uint32_t info = BOARD_INFO_NONE;
            const std::int32_t status =
                ConvertHardwareStatus(call.hw().GetHWInfou32(call.number(), HWINFO_BOARD_INFO_2050, &info));
            *value = info;
            return status;
        }
        case BOARDINFO_NUM_VECTOR_SPACES:
            *value = call.Count(HWPERIF_NUM_VECTOR_SPACES);
            return 0;
        // Older types answer 0 without contacting the board. All other types send the item number
        // itself to the board.
        case BOARDINFO_BOOT_VERSION:
        case BOARDINFO_FIRMWARE_VERSION:
        case BOARDINFO_DSP_VERSION:
        case BOARDINFO_FPGA_VERSION:
        case BOARDINFO_FIRMWARE_WORD:
            if (older) {
                *value = 0;
                return 0;
            }
            return QueryBoardInfoItem(call, item, value);
        default:
            return QVMC_irrelevantAttributeError;
    }
}

}  // namespace motion

using namespace motion;

namespace {

// One row of the graphical-language kinds: the item asked, then how its value maps to
// the ring entry and the value handed out.
struct RingMap {
    std::uint32_t itemValue;
    std::uint32_t ring;
    std::uint32_t value;
};

// The first row whose itemValue matches wins. No match gives nullopt, which GetGXBoardInfo reports
// as an internal error.
std::optional<RingMap> MapRing(std::uint32_t itemValue, std::initializer_list<RingMap> rows) {
    for (const RingMap& row : rows)
        if (row.itemValue == itemValue) return row;
    return std::nullopt;
}

// ring, value and flag are zeroed only after all four pointers pass. text may be null, because
// only kind 1 and the hex kinds use it, and they go through CopyText's size-only path.
std::int32_t GetGXBoardInfo(BoardCall& call, std::uint32_t type, std::int32_t kind, std::uint32_t* ring,
                            std::uint32_t* value, std::uint32_t* flag, char* text, std::uint32_t* size) {
    if (ring == nullptr || value == nullptr || flag == nullptr || size == nullptr) return QVMC_badPointerError;
    *ring = 0;
    *value = 0;
    *flag = 0;
    // The range is refused before kItemOfKind is indexed, so the table is only read for kinds 0 to
    // 18.
    if (kind > 18 || kind < 0) return QVMC_internalSoftwareError;
    if (kind == 8 || kind == 9) return QVMC_irrelevantAttributeError;
    if (kind == 1) return BoardModelName(call, type, text, size);
    // Kind 7 uses the static table by type code and sends no query. For this kind the exported
    // caller passes the board argument itself as the type.
    if (kind == 7) {
        const std::int32_t stepperKind = GetOlderStepperKind(type);
        if (stepperKind < 0) return stepperKind;
        *value = static_cast<std::uint32_t>(stepperKind);
        return 0;
    }

    // The zero entries are kinds 1, 7, 8, 9 and 17, which are answered before the table is read or
    // by the exported caller.
    static constexpr std::int32_t kItemOfKind[] = {
        BOARDINFO_OLDER_FAMILY,     0,
        BOARDINFO_TYPE_CODE,        BOARDINFO_BUS_CLASS,
        BOARDINFO_CLOSED_LOOP,      BOARDINFO_NUM_AXES,
        BOARDINFO_OLDER_STEPPER_KIND, 0,
        0,                          0,
        BOARDINFO_FIRMWARE_VERSION, BOARDINFO_DSP_VERSION,
        BOARDINFO_FPGA_VERSION,     BOARDINFO_FAMILY,
        BOARDINFO_FIRMWARE_WORD,    BOARDINFO_BASE_ADDRESS,
        BOARDINFO_HARDWARE_FLAG,    0,
        BOARDINFO_NUM_VECTOR_SPACES};  // by kind, 0 to 18
    std::uint32_t item = 0;
    // An item error, such as irrelevant-attribute for kind 6 on a type that is not older, ends the
    // call with ring, value and flag still 0.
    DREV_CHECK(GetBoardInfoItem(call, type, kItemOfKind[kind], &item));

    std::optional<RingMap> mapped;
    switch (kind) {
        case 0:
            // Older-family flag 0 or 1 becomes ring entry 1 or 2, with value 0.
            mapped = MapRing(item, {{0, 1, 0}, {1, 2, 0}});
            break;
        case 3:
            // Bus classes 0, 1, 2 and 4 map to ring entries 3, 4, 5 and 11. Any other class is an
            // internal error.
            mapped = MapRing(item, {{0, 3, 0}, {1, 4, 1}, {2, 5, 2}, {4, 11, 3}});
            break;
        case 6:
            // The ring runs the other way: stepper kind 0 gives entry 8, 1 gives 7 and 2 gives 6.
            mapped = MapRing(item, {{0, 8, 0}, {1, 7, 1}, {2, 6, 2}});
            break;
        case 13:
            // Families 1 to 6 map to entries 10 and 12 to 16, with the value equal to the family;
            // entry 11 is the bus-class mapping's.
            mapped = MapRing(item, {{1, 10, 1}, {2, 12, 2}, {3, 13, 3}, {4, 14, 4}, {5, 15, 5}, {6, 16, 6}});
            break;
        // Closed loop is reported only through flag; ring and value stay 0.
        case 4:
            *flag = item;
            return 0;
        // Only 0 and 1 are accepted, and the same number goes to both value and flag.
        case 16:
            if (item > 1) return QVMC_internalSoftwareError;
            *value = item;
            *flag = item;
            return 0;
        // value is set before the text is copied, so a buffer too small still leaves value filled
        // while the size error is returned.
        case 10:
        case 11:
        case 12:
        case 14:
        case 15:
            *value = item;
            return CopyText(Hex8(item), text, size);
        default:  // 2, 5, 18
            *value = item;
            return 0;
    }
    if (!mapped) return QVMC_internalSoftwareError;
    *ring = mapped->ring;
    *value = mapped->value;
    return 0;
}

}  // namespace

// The library version is answered before BoardCall is built, so the board number is not consulted.
int32_t drev_get_motion_board_info(int32_t board, int32_t item, uint32_t* value) {
    if (item == BOARDINFO_LIBRARY_VERSION) {
        if (value == nullptr) return QVMC_badPointerError;
        *value = LIBRARY_VERSION_WORD;
        return 0;
    }
    BoardCall call(board);
    const std::uint32_t type = call.Type();
    // The type is read before its status is checked, but it is used only after that status is 0.
    DREV_CHECK(call.TypeStatus());
    return GetBoardInfoItem(call, type, item, value);
}

int32_t drev_get_motion_board_name(int32_t board, char* name, uint32_t* size) {
    BoardCall call(board);
    const std::uint32_t type = call.Type();
    DREV_CHECK(call.TypeStatus());
    return BoardModelName(call, type, name, size);
}

// For kind 17, *value is set only when the text was actually copied. A size-only query leaves
// *value, ring and flag untouched and reports the 9 bytes needed.
int32_t drev_GX_get_motion_board_info(int32_t board, int32_t kind, uint32_t* ring, uint32_t* value, uint32_t* flag,
                                      char* text, uint32_t* size) {
    if (kind == 17) {
        if (value == nullptr || size == nullptr) return QVMC_badPointerError;
        const bool copies = text != nullptr && *size != 0;
        const std::int32_t status = CopyText(Hex8(LIBRARY_VERSION_WORD), text, size);
        if (status == 0 && copies) *value = LIBRARY_VERSION_WORD;
        return status;
    }
    BoardCall call(board);
    std::uint32_t type;
    // The board argument is taken as a type code, so no board type is resolved for kind 7.
    if (kind == 7) {
        type = static_cast<std::uint32_t>(board);
    } else {
        type = call.Type();
        DREV_CHECK(call.TypeStatus());
    }
    return GetGXBoardInfo(call, type, kind, ring, value, flag, text, size);
}
