// Status reads and waits: axis, trajectory, home, limit, breakpoint and high-speed
// capture status; the searches for home, index and reference and their status; the
// move- and blend-complete checks and the time-limited waits on them; the encoder
// polarity maps.
#include <algorithm>

#include "DrevMotion32.h"
#include "catalogue/board_catalogue.h"
#include "core/clock.h"
#include "reads/reads.h"

using namespace motion;

namespace {

// Command codes carried in each request packet; each status code here is used both by a vector
// form and by an _rtn form that reads the reply into the caller's pointer.
constexpr std::uint16_t CMD_READ_HOME_INPUT_STATUS = 10;
constexpr std::uint16_t CMD_READ_HS_CAPTURE_STATUS = 332;
constexpr std::uint16_t CMD_FIND_HOME = 333;
constexpr std::uint16_t CMD_FIND_INDEX = 334;
constexpr std::uint16_t CMD_READ_TRAJECTORY_STATUS = 386;
constexpr std::uint16_t CMD_READ_BREAKPOINT_STATUS = 387;
constexpr std::uint16_t CMD_FIND_REFERENCE = 426;
constexpr std::uint16_t CMD_READ_REFERENCE_STATUS = 431;
constexpr std::uint16_t CMD_READ_AXIS_LIMIT_STATUS = 439;
constexpr std::uint16_t CMD_CONFIGURE_ENCODER_POLARITY = 495;

// Type 3 is the only type that may address the vector-space class (0x10); the vector form accepts
// every type from 0 to 3, including 2, which has no name here.
enum TrajectoryStatusType : std::uint16_t {
    TRAJECTORY_STATUS_RUN_STOP = 0,
    TRAJECTORY_STATUS_MOTOR_OFF = 1,
    TRAJECTORY_STATUS_MOVE_COMPLETE = 3,
};
// Attributes of the reference status read that the check and wait calls ask for;
// drev_read_reference_status and its _rtn form pass any attribute through as given.
enum ReferenceStatusAttribute : std::uint16_t {
    REFERENCE_STATUS_FOUND = 5,
    REFERENCE_STATUS_STEP = 6,
    REFERENCE_STATUS_IN_PROGRESS = 7,
};

// Resource classes as ResourceClass returns them; CheckComplete also compares Byte(resource) with
// them, so a resource equal to 0x00 or 0x10 names a whole class answered through a map.
constexpr std::uint8_t CLASS_AXES = 0x00;
constexpr std::uint8_t CLASS_VECTOR_SPACES = 0x10;
constexpr std::uint8_t CLASS_ENCODERS = 0x20;
// Limit types 0 and 1 are accepted; 2 and above are refused as an attribute error.
constexpr std::uint16_t LIMIT_TYPE_LAST = 1;
constexpr std::uint16_t BREAKPOINT_TYPE_AXIS_ONLY = 1;
// Worked: a map of 0x0203 is sent as 0x0002, since bit 0 and bit 9 are dropped.
constexpr std::uint16_t ENCODER_POLARITY_BITS = 0x1FE;  // encoders 1..8

// The searches and the completion checks address an axis, a vector space, or several of
// either named by a map.
constexpr ResourceKinds GROUP_RESOURCES =
    RESOURCE_AXIS_OR_VECTOR_SPACE | RESOURCE_AXIS_MAP | RESOURCE_VECTOR_SPACE_MAP;

// The bits of a completion check's map that the board family answers for: axes (resource
// 0x00) and vector spaces (0x10). Families without a row use the map as it is.
struct MoveCompleteMask {
    // Tells whether a board type belongs to this row's family.
    bool (*family)(std::uint32_t type);
    // Mask applied to a map when the resource is the axis class; vectorSpaces is used for any
    // other class.
    std::uint16_t axes;
    std::uint16_t vectorSpaces;
};
// Rows are tried in order and the first matching family wins; for a register-core board an axis
// map 0x0301 becomes 0x0100 and a vector-space map 0x0007 becomes 0x0006.
constexpr MoveCompleteMask MOVE_COMPLETE_MAP_MASK[] = {
    {IsRegisterCoreBoardType, 0x1FE, 0x1E},
    {IsH594FamilyType, 0x1E, 0x0E},
    {IsH584FamilyType, 0x1E, 0x0E},
    {IsH592FamilyType, 0x06, 0x06},
};

// The mask column follows the class: axes take the axes mask, any other class the vector-space
// mask; CheckComplete calls this only for the two group classes.
std::uint16_t MaskedMap(std::uint32_t type, std::uint8_t resourceClass, std::uint16_t map) {
    for (const MoveCompleteMask& m : MOVE_COMPLETE_MAP_MASK)
        if (m.family(type)) return map & (resourceClass == CLASS_AXES ? m.axes : m.vectorSpaces);
    return map;
}

// Vector spaces (0x10) and every class other than axes and encoders fail this test, so the
// breakpoint and capture reads refuse them.
bool IsAxisOrEncoderClass(std::int32_t resource) {
    return ResourceClass(resource) == CLASS_AXES || ResourceClass(resource) == CLASS_ENCODERS;
}

// The packet carries the attribute word before the map word, and the request goes to the resource
// as given, not to its class.
std::int32_t ReadReferenceStatus(ExportCall& c, std::int32_t resource, std::int32_t map, std::int32_t attribute,
                                 std::uint16_t* value) {
    return ReadValue(c, resource, CMD_READ_REFERENCE_STATUS, PacketData().U16(Word(attribute)).U16(Word(map)), value);
}

// A completion check: the status bitmap read by `read`, then the addressed bit, or every
// masked bit of the map for a group.
using BitmapRead = std::int32_t (*)(std::int32_t board, std::int32_t resource, std::uint16_t* bitmap);

// The pointer is tested before the board; Begin then checks the board and that the resource is an
// axis, a vector space or a map form. `read` gets the board number, not this call. An empty masked
// map gives complete = 1, since no wanted bit can be missing.
std::int32_t CheckComplete(std::int32_t board, std::int32_t resource, std::int32_t map, std::uint16_t* complete,
                           BitmapRead read) {
    if (complete == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, GROUP_RESOURCES));
    std::uint16_t bitmap = 0;
    DREV_CHECK(read(board, resource, &bitmap));
    // For a single axis or vector space the answer is just bit ResourceIndex(resource) of the
    // bitmap.
    const std::uint8_t r = Byte(resource);
    // For a group the map is masked by board family and every wanted bit must be set: wanted 0x06
    // with bitmap 0x0E gives 1, with bitmap 0x0A gives 0 because bit 2 is clear.
    if (r == CLASS_AXES || r == CLASS_VECTOR_SPACES) {
        const std::uint16_t wanted = MaskedMap(c.Type(), r, Word(map));
        *complete = (wanted & ~bitmap) == 0 ? 1 : 0;
    } else {
        *complete = (bitmap >> ResourceIndex(resource)) & 1u;
    }
    return 0;
}

// Trajectory status type 3 read through the _rtn form, which addresses the resource's class, so
// the bitmap covers the whole class whichever member was named.
std::int32_t MoveCompleteBitmap(std::int32_t board, std::int32_t resource, std::uint16_t* bitmap) {
    return drev_read_trajectory_status_rtn(board, resource, TRAJECTORY_STATUS_MOVE_COMPLETE, bitmap);
}

// A wait's time limit and poll interval, in ms: negative values are refused (-70037)
// before anything is sent.
std::int32_t CheckWaitTimes(std::int32_t limit, std::int32_t interval) {
    // Zero is allowed for both: a zero interval polls without sleeping, and a zero limit still
    // makes the first checks.
    return limit < 0 || interval < 0 ? QVMC_irrelevantAttributeError : 0;
}

// Sleeps one poll interval, cut short where the interval would reach past the moment the
// wait times out (more than `limit` ms after `start`), so that a wait ends within one
// poll of its limit whatever its interval.
void SleepPollInterval(std::uint32_t start, std::int32_t limit, std::int32_t interval) {
    // The timeout moment is limit + 1 ms after the start, computed in 64 bits; worked: limit 100,
    // interval 30 and 90 ms elapsed leave 11 ms, so the sleep is 11 ms, and at 120 ms elapsed it
    // is 0.
    const std::uint64_t timeoutAt = std::uint64_t{static_cast<std::uint32_t>(limit)} + 1;  // ms after the start
    const std::uint64_t elapsed = plat::Clock::now_ms() - start;
    const std::uint64_t left = elapsed < timeoutAt ? timeoutAt - elapsed : 0;
    const std::uint64_t ms = std::min<std::uint64_t>(static_cast<std::uint32_t>(interval), left);
    plat::Clock::sleep(plat::Clock::Micros{ms} * 1000);
}

bool WaitTimedOut(std::uint32_t start, std::int32_t limit) {
    // Timed out only once strictly more than `limit` ms have passed, matching the limit + 1 moment
    // SleepPollInterval aims at.
    return plat::Clock::now_ms() - start > static_cast<std::uint32_t>(limit);
}

// Polls `check` until the flag is set or more than `limit` ms have passed since the
// start (-70136), sleeping `interval` ms between polls. A failing check ends the wait.
template <class Check>
std::int32_t WaitUntilSet(std::int32_t limit, std::int32_t interval, std::uint16_t* flag, Check check) {
    // The flag is checked twice before the loop; inside it the timeout is tested before the flag,
    // so a flag that turns set on a poll made after the limit still ends in -70136, with *flag
    // left at that last poll's value.
    const std::uint32_t start = plat::Clock::now_ms();
    DREV_CHECK(check());
    if (*flag != 0) return 0;
    DREV_CHECK(check());
    for (;;) {
        if (WaitTimedOut(start, limit)) return QVMC_eventTimeoutError;
        if (*flag != 0) return 0;
        SleepPollInterval(start, limit, interval);
        DREV_CHECK(check());
    }
}

std::int32_t WaitForComplete(std::int32_t board, std::int32_t resource, std::int32_t map, std::int32_t limit,
                             std::int32_t interval, std::uint16_t* complete, BitmapRead read) {
    if (complete == nullptr) return QVMC_badPointerError;
    {
        ExportCall c(board);
        DREV_CHECK(c.Begin(resource, GROUP_RESOURCES));
    }
    DREV_CHECK(CheckWaitTimes(limit, interval));
    return WaitUntilSet(limit, interval, complete,
                        [&] { return CheckComplete(board, resource, map, complete, read); });
}

}  // namespace

// ---- Status reads -----------------------------------------------------------------------

int32_t drev_read_axis_status(int32_t board, int32_t axis, int32_t vector) {
    return PlainRead(board, axis, RESOURCE_AXIS, vector, 1, CMD_READ_AXIS_STATUS);
}

int32_t drev_read_axis_status_rtn(int32_t board, int32_t axis, uint16_t* status) {
    // The pointer is tested before anything reaches the board.
    if (status == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.Begin(axis, RESOURCE_AXIS));
    return ReadValue(c, axis, CMD_READ_AXIS_STATUS, {}, status);
}

// Types 0..2 answer for all axes (resource class 0x00); type 3 for all axes or all
// vector spaces (0x10).
int32_t drev_read_trajectory_status(int32_t board, int32_t resource, int32_t type, int32_t vector) {
    // Checks run in order: board type, return vector, type 0..3, then the class; this form sends
    // to the resource as given, where the _rtn form sends to its class. Worked: type 3 on class
    // 0x10 passes, type 1 on 0x10 is refused as a resource, class 0x20 is refused for every type.
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    DREV_CHECK(Within(Word(type), 0, TRAJECTORY_STATUS_MOVE_COMPLETE, QVMC_irrelevantAttributeError));
    const std::uint8_t lastClass = Word(type) == TRAJECTORY_STATUS_MOVE_COMPLETE ? CLASS_VECTOR_SPACES : CLASS_AXES;
    DREV_CHECK(Within(ResourceClass(resource), 0, lastClass, QVMC_badResourceIDOrAxisError));
    return c.Send(resource, CMD_READ_TRAJECTORY_STATUS, PacketData().U16(Word(type)), vector);
}

// The type itself is passed to the board unchecked; the request goes to the class.
int32_t drev_read_trajectory_status_rtn(int32_t board, int32_t resource, int32_t type, uint16_t* status) {
    if (status == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    // Only the class check depends on the type here: a type of 3 lets class 0x10 through, any
    // other value limits the request to axes.
    const std::uint8_t lastClass = Word(type) == TRAJECTORY_STATUS_MOVE_COMPLETE ? CLASS_VECTOR_SPACES : CLASS_AXES;
    DREV_CHECK(Within(ResourceClass(resource), 0, lastClass, QVMC_badResourceIDOrAxisError));
    return ReadValue(c, ResourceClass(resource), CMD_READ_TRAJECTORY_STATUS, PacketData().U16(Word(type)), status);
}

int32_t drev_read_home_input_status(int32_t board, int32_t vector) {
    // Home input status is read from resource 0; no resource is taken from the caller.
    return PlainRead(board, 0, 0, vector, 1, CMD_READ_HOME_INPUT_STATUS);
}

int32_t drev_read_home_input_status_rtn(int32_t board, uint16_t* status) {
    if (status == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    return ReadValue(c, 0, CMD_READ_HOME_INPUT_STATUS, {}, status);
}

int32_t drev_read_axis_limit_status(int32_t board, int32_t type, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    DREV_CHECK(Within(Word(type), 0, LIMIT_TYPE_LAST, QVMC_irrelevantAttributeError));
    // Sent to resource 0; only the type word is carried.
    return c.Send(0, CMD_READ_AXIS_LIMIT_STATUS, PacketData().U16(Word(type)), vector);
}

int32_t drev_read_axis_limit_status_rtn(int32_t board, int32_t type, uint16_t* first, uint16_t* second) {
    if (first == nullptr || second == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(Within(Word(type), 0, LIMIT_TYPE_LAST, QVMC_irrelevantAttributeError));
    ReturnPacket reply;
    // The read is made with a count of 2, and the first two reply words go to first and second in
    // that order.
    DREV_CHECK(c.Read(0, CMD_READ_AXIS_LIMIT_STATUS, PacketData().U16(Word(type)), reply, 2));
    *first = reply.data[0];
    *second = reply.data[1];
    return 0;
}

// Only type 0 is read; type 1 is refused as a type on an axis and as a resource elsewhere.
int32_t drev_read_breakpoint_status(int32_t board, int32_t resource, int32_t type, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    if (Word(type) == BREAKPOINT_TYPE_AXIS_ONLY && ResourceClass(resource) != CLASS_AXES)
        return QVMC_badResourceIDOrAxisError;
    // Worked: type 2 on an axis passes the first test and is refused here as an attribute; type 0
    // on a vector space passes both type tests and is refused by the class test below.
    DREV_CHECK(Within(Word(type), 0, 0, QVMC_irrelevantAttributeError));
    if (!IsAxisOrEncoderClass(resource)) return QVMC_badResourceIDOrAxisError;
    return c.Send(ResourceClass(resource), CMD_READ_BREAKPOINT_STATUS, PacketData().U16(Word(type)), vector);
}

int32_t drev_read_breakpoint_status_rtn(int32_t board, int32_t resource, int32_t type, uint16_t* status) {
    if (status == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    // Here the class is tested before the type, so type 1 on a vector space is refused as a
    // resource and on an axis or encoder as an attribute; the packet always carries type 0.
    if (!IsAxisOrEncoderClass(resource)) return QVMC_badResourceIDOrAxisError;
    DREV_CHECK(Within(Word(type), 0, 0, QVMC_irrelevantAttributeError));
    return ReadValue(c, ResourceClass(resource), CMD_READ_BREAKPOINT_STATUS, PacketData().U16(0), status);
}

int32_t drev_read_hs_cap_status(int32_t board, int32_t resource, int32_t vector) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    // Capture status goes to the class of an axis or encoder resource; vector spaces are refused.
    if (!IsAxisOrEncoderClass(resource)) return QVMC_badResourceIDOrAxisError;
    return c.Send(ResourceClass(resource), CMD_READ_HS_CAPTURE_STATUS, {}, vector);
}

int32_t drev_read_hs_cap_status_rtn(int32_t board, int32_t resource, uint16_t* status) {
    if (status == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    if (!IsAxisOrEncoderClass(resource)) return QVMC_badResourceIDOrAxisError;
    return ReadValue(c, ResourceClass(resource), CMD_READ_HS_CAPTURE_STATUS, {}, status);
}

// ---- Searches -------------------------------------------------------------------------

int32_t drev_find_home(int32_t board, int32_t axis, int32_t direction) {
    return Command(board, axis, RESOURCE_AXIS, CMD_FIND_HOME, PacketData().U16(Word(direction)));
}

int32_t drev_find_index(int32_t board, int32_t axis, int32_t direction, int32_t offset) {
    return Command(board, axis, RESOURCE_AXIS, CMD_FIND_INDEX, PacketData().U16(Word(direction)).U16(Word(offset)));
}

int32_t drev_find_reference(int32_t board, int32_t resource, int32_t map, int32_t type) {
    // Accepts an axis, a vector space or either map form; the map word precedes the type in the
    // packet.
    return Command(board, resource, GROUP_RESOURCES, CMD_FIND_REFERENCE, PacketData().U16(Word(map)).U16(Byte(type)));
}

int32_t drev_read_reference_status(int32_t board, int32_t resource, int32_t map, int32_t attribute, int32_t vector) {
    // Unlike the _rtn form this checks type, return vector and resource one by one and sends to
    // the resource as given.
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    DREV_CHECK(c.CheckReturnVector(vector, 1));
    DREV_CHECK(c.CheckResource(resource, GROUP_RESOURCES));
    return c.Send(resource, CMD_READ_REFERENCE_STATUS, PacketData().U16(Word(attribute)).U16(Word(map)), vector);
}

int32_t drev_read_reference_status_rtn(int32_t board, int32_t resource, int32_t map, int32_t attribute,
                                       uint16_t* value) {
    ExportCall c(board);
    // Begin runs before the pointer test, so a bad board or resource is reported ahead of a null
    // pointer, the reverse of most reads here.
    DREV_CHECK(c.Begin(resource, GROUP_RESOURCES));
    if (value == nullptr) return QVMC_badPointerError;
    return ReadReferenceStatus(c, resource, map, attribute, value);
}

int32_t drev_check_reference(int32_t board, int32_t resource, int32_t map, uint16_t* found, uint16_t* inProgress) {
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, GROUP_RESOURCES));
    if (found == nullptr || inProgress == nullptr) return QVMC_badPointerError;
    // In-progress is read first; if that read fails, found is left untouched.
    DREV_CHECK(ReadReferenceStatus(c, resource, map, REFERENCE_STATUS_IN_PROGRESS, inProgress));
    return ReadReferenceStatus(c, resource, map, REFERENCE_STATUS_FOUND, found);
}

int32_t drev_wait_reference(int32_t board, int32_t resource, int32_t map, int32_t limit, int32_t interval,
                            uint16_t* found) {
    if (found == nullptr) return QVMC_badPointerError;
    ExportCall c(board);
    DREV_CHECK(c.Begin(resource, GROUP_RESOURCES));
    DREV_CHECK(CheckWaitTimes(limit, interval));
    // The first pass neither tests the timeout nor sleeps, so even a zero limit gets one
    // in-progress read and, if the search is already idle, its found flag. A later pass past the
    // limit returns -70136 even when the search has just ended; otherwise the found read's status
    // is returned.
    const std::uint32_t start = plat::Clock::now_ms();
    for (bool first = true;; first = false) {
        std::uint16_t inProgress = 0;
        DREV_CHECK(ReadReferenceStatus(c, resource, map, REFERENCE_STATUS_IN_PROGRESS, &inProgress));
        if (!first && WaitTimedOut(start, limit)) return QVMC_eventTimeoutError;
        if (inProgress == 0) return ReadReferenceStatus(c, resource, map, REFERENCE_STATUS_FOUND, found);
        if (!first) SleepPollInterval(start, limit, interval);
    }
}

// ---- Completion ------------------------------------------------------------------------

int32_t drev_check_move_complete_status(int32_t board, int32_t resource, int32_t map, uint16_t* complete) {
    // A move counts as complete when its bits in trajectory status type 3 are set.
    return CheckComplete(board, resource, map, complete, MoveCompleteBitmap);
}

int32_t drev_check_blend_complete_status(int32_t board, int32_t resource, int32_t map, uint16_t* complete) {
    // The same check on the bitmap read by drev_read_blend_status_rtn.
    return CheckComplete(board, resource, map, complete, drev_read_blend_status_rtn);
}

int32_t drev_wait_for_move_complete(int32_t board, int32_t resource, int32_t map, int32_t limit, int32_t interval,
                                    uint16_t* complete) {
    // Each poll reruns the full CheckComplete after the board, resource and times have been
    // checked once.
    return WaitForComplete(board, resource, map, limit, interval, complete, MoveCompleteBitmap);
}

int32_t drev_wait_for_blend_complete(int32_t board, int32_t resource, int32_t map, int32_t limit, int32_t interval,
                                     uint16_t* complete) {
    return WaitForComplete(board, resource, map, limit, interval, complete, drev_read_blend_status_rtn);
}

// ---- Encoder polarity ---------------------------------------------------------------------

int32_t drev_configure_encoder_polarity(int32_t board, int32_t first, int32_t second, int32_t third) {
    BoardCall c(board);
    DREV_CHECK(c.CheckType());
    // Sent to the encoder class with three maps, each masked to bits 1..8, so 0xFFFF goes out as
    // 0x01FE.
    return c.Send(CLASS_ENCODERS, CMD_CONFIGURE_ENCODER_POLARITY,
                  PacketData()
                      .U16(Word(first) & ENCODER_POLARITY_BITS)
                      .U16(Word(second) & ENCODER_POLARITY_BITS)
                      .U16(Word(third) & ENCODER_POLARITY_BITS));
}
