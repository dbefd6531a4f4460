/*
 * Board-family test and the board-level command path that the breakpoint, port and revolution
 * exports share.
 */
#include "io/io_rules.h"

#include "catalogue/board_catalogue.h"

namespace motion::io {

bool IsRegisterCore(ExportCall& c) { return IsRegisterCoreBoardType(c.Type()); }

std::int32_t BoardCommand(std::int32_t board, std::uint8_t resource, std::uint16_t command, const PacketData& data) {
    ExportCall c(board);
    DREV_CHECK(c.CheckType());
    return c.Send(resource, command, data);
}

}  // namespace motion::io
