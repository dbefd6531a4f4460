// Generic attributes of a board resource: numbered values without an export of their own.
// Most travel to the board (set 412, get 413, set double 428); a few stay on the host
// with the legacy-hardware object, and the static-friction values go to the driver
// interface. Each attribute's checks and route are one row of a table.
#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "core/args.h"
#include "drvif/qvmcdrv.h"
#include "lowlevel/driver_route.h"

using namespace motion;

namespace {

constexpr std::uint16_t CMD_SET_U32 = 412;
constexpr std::uint16_t CMD_GET_U32 = 413;
constexpr std::uint16_t CMD_SET_F64 = 428;
constexpr std::uint32_t HOST_SETTING_ITEM = 12;
constexpr std::uint8_t ATTRIBUTE_FIXED_RESOURCE = 1;

enum class Route {
    BOARD,          // command 412 / 413
    HOST_SETTING,   // the hardware object's setting 12 of the resource
    HOST_THROTTLE,  // the hardware object's host throttle
    AXIS_VALUE,     // a driver-interface value of the axis
};

enum class Resource {
    ANY,              // passed on unchecked
    AXIS,             // -70006
    AXIS_OR_ENCODER,  // -70006
    FIXED_ONE,        // resource 1 is sent whatever the caller passed
};

enum class Boards {
    ALL,
    NOT_H584,            // -70037 on the H584 family
    REGISTER_CORE_ONLY,  // -70022 on every other board
};

struct SetU32 {
    std::uint16_t attribute;
    Resource resource;
    std::uint32_t lo, hi;
    bool endsOnly;  // only lo or hi
    std::int32_t valueError;
    Route route;
    std::uint32_t axisValue;  // the driver-interface value number
};

constexpr std::uint32_t ANY_VALUE = 0xFFFFFFFFu;
constexpr std::int32_t VALUE_ERROR = QVMC_invalidFunctionDataError;

constexpr SetU32 SET_U32[] = {
    {256, Resource::ANY, 0, ANY_VALUE, false, VALUE_ERROR, Route::HOST_SETTING, 0},
    {512, Resource::AXIS_OR_ENCODER, 0, 255, false, QVMC_invalidBreakpointWindowError, Route::BOARD, 0},
    {1024, Resource::AXIS, 0, 0x7FFF, false, VALUE_ERROR, Route::BOARD, 0},
    {1025, Resource::AXIS, 0, 0x7FFF, false, VALUE_ERROR, Route::BOARD, 0},
    {1026, Resource::ANY, 0, 1, false, VALUE_ERROR, Route::BOARD, 0},
    {1027, Resource::ANY, 0, 2, false, VALUE_ERROR, Route::BOARD, 0},
    // Static friction.
    {1030, Resource::AXIS, 0, 2, false, VALUE_ERROR, Route::AXIS_VALUE, 0},
    {1031, Resource::AXIS, 0, 0x7FFF, false, VALUE_ERROR, Route::AXIS_VALUE, 3},
    {1032, Resource::AXIS, 0, 0x7FFF, false, VALUE_ERROR, Route::AXIS_VALUE, 4},
    {1033, Resource::AXIS, 0, 0x7FFF, false, VALUE_ERROR, Route::AXIS_VALUE, 5},
    {1034, Resource::AXIS, 0, 0x8000, false, VALUE_ERROR, Route::AXIS_VALUE, 6},
    {1234, Resource::ANY, 0, ANY_VALUE, false, VALUE_ERROR, Route::HOST_THROTTLE, 0},
    {1280, Resource::AXIS, 0, 1, false, VALUE_ERROR, Route::BOARD, 0},
    {1536, Resource::AXIS, 25, 50, true, VALUE_ERROR, Route::BOARD, 0},
    {6789, Resource::ANY, 0, 1, false, VALUE_ERROR, Route::BOARD, 0},
    {60001, Resource::ANY, 0, ANY_VALUE, false, VALUE_ERROR, Route::BOARD, 0},
    {60002, Resource::ANY, 0, ANY_VALUE, false, VALUE_ERROR, Route::BOARD, 0},
};

struct GetU32 {
    std::uint16_t attribute;
    Resource resource;
    Boards boards;
    Route route;
};

constexpr GetU32 GET_U32[] = {
    {256, Resource::ANY, Boards::ALL, Route::HOST_SETTING},
    {512, Resource::AXIS_OR_ENCODER, Boards::ALL, Route::BOARD},
    {768, Resource::ANY, Boards::NOT_H584, Route::BOARD},
    {7056, Resource::FIXED_ONE, Boards::ALL, Route::BOARD},
    {7059, Resource::AXIS, Boards::REGISTER_CORE_ONLY, Route::BOARD},
    {7060, Resource::AXIS, Boards::REGISTER_CORE_ONLY, Route::BOARD},
    {7065, Resource::AXIS, Boards::ALL, Route::BOARD},
    {7066, Resource::AXIS, Boards::REGISTER_CORE_ONLY, Route::BOARD},
    {7067, Resource::AXIS, Boards::REGISTER_CORE_ONLY, Route::BOARD},
    {7068, Resource::AXIS, Boards::REGISTER_CORE_ONLY, Route::BOARD},
    {60003, Resource::FIXED_ONE, Boards::ALL, Route::BOARD},
};

template <class Row, std::size_t N>
const Row* Find(const Row (&table)[N], std::uint16_t attribute) {
    for (const Row& row : table)
        if (row.attribute == attribute) return &row;
    return nullptr;
}

std::int32_t CheckResource(ExportCall& c, std::int32_t resource, Resource kind) {
    switch (kind) {
        case Resource::AXIS: return c.CheckResource(resource, RESOURCE_AXIS);
        case Resource::AXIS_OR_ENCODER: return c.CheckResource(resource, RESOURCE_AXIS | RESOURCE_ENCODER);
        case Resource::ANY:
        case Resource::FIXED_ONE: return 0;
    }
    return 0;
}

std::int32_t CheckBoards(ExportCall& c, Boards boards) {
    switch (boards) {
        case Boards::NOT_H584: return IsH584FamilyType(c.Type()) ? QVMC_irrelevantAttributeError : 0;
        case Boards::REGISTER_CORE_ONLY: return IsRegisterCoreBoardType(c.Type()) ? 0 : QVMC_functionSupportError;
        case Boards::ALL: return 0;
    }
    return 0;
}

bool Accepts(const SetU32& row, std::uint32_t value) {
    return row.endsOnly ? (value == row.lo || value == row.hi) : (value >= row.lo && value <= row.hi);
}

// One value of one axis through a driver-interface session; the first failing step's
// result is returned, and an opened session is always closed.
std::int32_t SetAxisValue(std::uint8_t board, std::uint8_t axis, std::uint32_t index, double value) {
    EnsureDriverRoute();
    QvmcDrvSession session = 0;
    DREV_CHECK(qvmcDrvOpenSession(board, 0, &session));
    std::int32_t status = qvmcDrvSelectAxis(session, axis);
    if (status == 0) status = qvmcDrvSetAxisValue(session, index, value);
    const std::int32_t closed = qvmcDrvCloseSession(session);
    return status != 0 ? status : closed;
}

}  // namespace

int32_t drev_setu32(int32_t board, int32_t resource, int32_t attribute, uint32_t value) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    const SetU32* row = Find(SET_U32, Word(attribute));
    if (row == nullptr) return QVMC_irrelevantAttributeError;
    DREV_CHECK(CheckResource(c, resource, row->resource));
    if (!Accepts(*row, value)) return row->valueError;
    switch (row->route) {
        case Route::HOST_SETTING:
            return ConvertHardwareStatus(c.hw().SetSettingsu32(c.number(), Byte(resource), HOST_SETTING_ITEM, value));
        case Route::HOST_THROTTLE: return ConvertHardwareStatus(c.hw().SetHostThrottle(c.number(), value));
        case Route::AXIS_VALUE: return SetAxisValue(c.number(), Byte(resource), row->axisValue, value);
        case Route::BOARD: break;
    }
    return c.Send(resource, CMD_SET_U32, PacketData().U16(row->attribute).U32(value));
}

// A board answer is taken as it comes: no stacked error is fetched when none arrives.
int32_t drev_getu32(int32_t board, int32_t resource, int32_t attribute, uint32_t* value) {
    if (value == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    const GetU32* row = Find(GET_U32, Word(attribute));
    if (row == nullptr) return QVMC_irrelevantAttributeError;
    DREV_CHECK(CheckResource(c, resource, row->resource));
    DREV_CHECK(CheckBoards(c, row->boards));
    if (row->route == Route::HOST_SETTING) {
        std::uint32_t setting = 0;
        DREV_CHECK(
            ConvertHardwareStatus(c.hw().GetSettingsu32(c.number(), Byte(resource), HOST_SETTING_ITEM, &setting)));
        *value = setting;
        return 0;
    }
    const std::int32_t sent = row->resource == Resource::FIXED_ONE ? ATTRIBUTE_FIXED_RESOURCE : resource;
    ReturnPacket reply;
    DREV_CHECK(c.Exchange(sent, CMD_GET_U32, PacketData().U16(row->attribute), reply, 2));
    *value = reply.U32(0);
    return 0;
}

int32_t drev_setf64(int32_t board, int32_t resource, int32_t attribute, double value) {
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    return c.Send(resource, CMD_SET_F64, PacketData().U16(Word(attribute)).F64(value));
}

// No attribute is read as a double.
int32_t drev_getf64(int32_t board, int32_t, int32_t, double* value) {
    if (value == nullptr) return QVMC_badPointerError;
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    return QVMC_irrelevantAttributeError;
}
