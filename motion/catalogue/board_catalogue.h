// The board catalogue: type codes, the predicates by which the library branches on the
// board family, bus classes, family codes and model names, and the board-information
// items behind drev_get_motion_board_info and drev_GX_get_motion_board_info.
#pragma once

#include <cstdint>
#include <string>

#include "drev_constants.h"  // information items and values, bus classes

namespace motion {

class BoardCall;


bool IsServedBoardType(std::uint32_t type);
bool IsRegisterCoreBoardType(std::uint32_t type);
bool IsH594FamilyType(std::uint32_t type);
bool IsH584FamilyType(std::uint32_t type);
bool IsH592FamilyType(std::uint32_t type);
bool IsH59xFamilyType(std::uint32_t type);
bool IsH58xFamilyType(std::uint32_t type);
bool IsOlderBoardType(std::uint32_t type);
bool IsClosedLoopBoardType(std::uint32_t type);
bool IsServoBoardType(std::uint32_t type);
bool IsClosedLoopStepperBoardType(std::uint32_t type);

std::int32_t GetBoardBusClass(std::uint32_t type);
std::uint32_t GetOlderBoardAxisCount(std::uint32_t type);
// 0 none, 1 open loop, 2 closed loop; -70023 for codes above 25 and for 10, 15, 16, 24.
std::int32_t GetOlderStepperKind(std::uint32_t type);
// Board information item 2030: 1 H594, 2 H584, 3 register core, 4 H592, 5 H59x,
// 6 H58x; 0 for no family.
std::uint32_t GetBoardFamilyCode(std::uint32_t type);

// Model names; "%d" stands for the number of axes. Null when the code has none.
const char* GetBoardModelName(std::uint32_t type);
const char* GetVirtualBoardModelName(std::uint32_t type);
// The name with the number of axes in place of "%d".
std::string FillModelName(const char* pattern, std::uint32_t axes);

// True when the board's registry record names a virtual board.
bool IsBoardVirtual(std::uint8_t board);

// The value of one board-information item for a board of the given type.
std::int32_t GetBoardInfoItem(BoardCall& call, std::uint32_t type, std::int32_t item, std::uint32_t* value);

}  // namespace motion
