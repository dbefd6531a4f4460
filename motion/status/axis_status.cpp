// Axis status reads.
#include "DrevMotion32.h"
#include "core/transport.h"

using namespace motion;

// A null `status` fails first, then the board type and the axis are checked in that order, and
// only then is the read sent with an empty argument list.
int32_t drev_read_axis_status_rtn(int32_t board, int32_t axis, uint16_t* status) {
    if (status == nullptr) return QVMC_badPointerError;
    BoardCall b(board);
    DREV_CHECK(b.CheckType());
    DREV_CHECK(b.CheckAxis(axis));
    return b.ReadU16(axis, CMD_READ_AXIS_STATUS, {}, status);
}
