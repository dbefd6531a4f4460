/*
 * Reads a board's registers and shared memory through a request buffer that also holds the reply:
 * Begin clears it, AddAddress and AddEntry append addresses, Read sends it and the Next readers
 * walk the returned words. AddEntry turns a map index into an address through the board's register
 * map, fetched once in two packets. The item readers build on this for status and move-complete
 * words, axis and vector-space positions and velocities, and port states. AcquireRegisterCore and
 * ReleaseRegisterCore pass each board's core between threads and processes through a named mutex
 * and a per-thread depth, and RegisterCoreSession pairs them over a scope.
 */
#include "regcore/register_core.h"

#include <new>
#include <bit>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "catalogue/board_catalogue.h"
#include "core/library.h"
#include "core/transport.h"
#include "drev_errors.h"

namespace motion {
namespace {

// Closes every request, both register reads and map loads.
constexpr std::uint16_t REQUEST_TERMINATOR = 0xFF0A;
constexpr std::uint16_t RAW_ADDRESS_MCS = 1;
constexpr std::uint16_t RAW_ADDRESS_CSR = 2;
// Worked: ports 1 and 2 share address 7, ports 3 and 4 address 8; port 9 is read another way.
constexpr std::uint16_t RAW_ADDRESS_PORTS = 7;  // ports 1..8, two to a register
constexpr std::uint32_t VECTOR_SPACES_MAX = 4;
constexpr std::uint32_t AXES_MAX = 8;
// The map is fetched as entries 0..31 in one packet and the remaining entries in a second.
constexpr std::size_t MAP_FIRST_REQUEST = 32;
// Divided by the loop-rate word plus one: a word of 3 gives 16000 / 4 = 4000, and a word of 2
// gives 5333 by integer division.
constexpr std::int32_t LOOP_TICKS = 16000;

// Which thread holds each board's register core, and how often. Guarded by the
// library's table mutex, beside the board's held mutex handle.
struct Hold {
    // The thread that took the board's mutex; default-constructed when nobody holds it.
    std::thread::id owner{};
    // Nested acquisitions by the owning thread; the mutex is given back only when this falls to
    // zero.
    std::uint32_t depth = 0;
};
// Indexed by board number, so a board above BOARD_NUMBER_LAST has no slot.
Hold holds[BOARD_NUMBER_LAST + 1];

// The call's status is ignored; type starts at BOARD_TYPE_UNKNOWN, which is what comes back if the
// call leaves it unwritten.
std::uint32_t BoardType(CQVMotionLegacyHW& hw, std::uint8_t board) {
    std::uint32_t type = BOARD_TYPE_UNKNOWN;
    hw.GetHWInfou32(board, HWINFO_BOARD_TYPE, &type);
    return type;
}

// Only the low byte counts: 0x0105 gives 2.
std::uint32_t AxisCount(std::uint16_t bitmap) { return static_cast<std::uint32_t>(std::popcount(bitmap & 0xFFu)); }

}  // namespace

// ---- Selections -------------------------------------------------------------------

void RegisterCore::SelectAxis(std::uint32_t axis, std::uint32_t axisCount) {
    // Axes are numbered from 1; 0 or a number above axisCount leaves none selected, and selecting
    // an axis always drops the vector-space selection.
    axis_ = (axis >= 1 && axis <= axisCount) ? axis : REGCORE_NOT_SELECTED;
    space_ = REGCORE_NOT_SELECTED;
}

void RegisterCore::SelectVectorSpace(std::uint32_t space, std::uint32_t spaceCount) {
    // The same rule for vector spaces; this selection drops the axis selection.
    space_ = (space >= 1 && space <= spaceCount) ? space : REGCORE_NOT_SELECTED;
    axis_ = REGCORE_NOT_SELECTED;
}

// ---- Requests ---------------------------------------------------------------------

void RegisterCore::Begin(RegisterCoreItem item, Source source) {
    item_ = item;
    source_ = source;
    entries_ = 0;
    expected_ = 0;
    // -1 lets the first address of any value through the rising-address test.
    highestAddress_ = -1;
    request_.fill(0);
}

// Word 0 is kept for the header, so entries fill words 1 onward; a 32-bit entry sets the flag bit
// and counts two reply words. Worked: one wide and one narrow entry give expected_ = 3.
std::int32_t RegisterCore::AddAddress(std::uint16_t address, bool wide) {
    if (entries_ >= REGCORE_ENTRIES_MAX) return QVMC_packetLengthError;
    request_[1 + entries_++] = static_cast<std::uint16_t>((address & REGCORE_ADDRESS_MASK) | (wide ? REGCORE_FLAG_32BIT : 0));
    expected_ += wide ? 2 : 1;
    highestAddress_ = std::max<std::int32_t>(highestAddress_, address & REGCORE_ADDRESS_MASK);
    return 0;
}

// Once any entry exists, entries must come in strictly rising address order, so a repeated or
// lower address is refused; the readers that add several entries succeed only where the map places
// them in rising order. The map is fetched on the first call.
std::int32_t RegisterCore::AddEntry(CQVMotionLegacyHW& hw, std::uint32_t entry, bool wide) {
    DREV_CHECK(EnsureMap(hw));
    if (entry >= REGISTER_MAP_ENTRIES) return QVMC_invalidFunctionDataError;
    const std::uint16_t address = map_[entry] & REGCORE_ADDRESS_MASK;
    if (entries_ > 0 && static_cast<std::int32_t>(address) <= highestAddress_) return QVMC_invalidFunctionDataError;
    return AddAddress(address, wide);
}

std::int32_t RegisterCore::AfterReadyTimeout(CQVMotionLegacyHW& hw, std::int32_t status) {
    // Any other status passes straight through.
    if (status != QVMC_readyToReceiveTimeoutError) return status;
    // Read through this reader: the caller already holds the board's register core.
    std::uint16_t mcs = 0;
    // Reading the move-complete word calls Begin, which would wipe the pending request, so the
    // item, request words, counts and source are saved and put back; a failed read here keeps the
    // original status.
    const auto item = item_;
    const auto saved = request_;
    const auto entries = entries_, expected = expected_;
    const auto source = source_;
    const std::int32_t read = ReadMoveCompleteRegister(hw, &mcs);
    item_ = item;
    request_ = saved;
    entries_ = entries;
    expected_ = expected;
    source_ = source;
    // A board whose move-complete word reads MCS_BOARD_STOPPED turns the timeout into a watchdog
    // error.
    return (read == 0 && mcs == MCS_BOARD_STOPPED) ? QVMC_watchdogTimeoutError : status;
}

std::int32_t RegisterCore::Read(CQVMotionLegacyHW& hw) {
    // Board 0 and a request with no item begun are refused.
    if (board_ == 0 || entries_ >= REGCORE_REQUEST_WORDS || item_ == REGCORE_ITEM_NONE)
        return QVMC_invalidFunctionDataError;
    // The header's high byte is the entry count plus two; the expected reply count and the
    // terminator follow the entries. Worked: two entries give header 0x0400, the count in word 3
    // and the terminator in word 4.
    request_[0] = static_cast<std::uint16_t>((entries_ + 2) << 8);
    request_[entries_ + 1] = static_cast<std::uint16_t>(expected_);
    request_[entries_ + 2] = REQUEST_TERMINATOR;
    const std::size_t expected = expected_;
    std::uint32_t returned = 0;
    // NextU16 reads request_ afterward, so the reply is taken from this same buffer.
    const std::int32_t raw = source_ == Source::Registers
        ? hw.ReadRegister(board_, request_.data(), REGCORE_REQUEST_WORDS, &returned)
        : hw.ReadSharedMemory(board_, request_.data(), REGCORE_REQUEST_WORDS, &returned);
    const std::int32_t status = ConvertHardwareStatus(raw);
    // A move-complete read is kept out of the timeout check, since that check itself reads the
    // move-complete word and would call back into Read without end.
    if (status == QVMC_readyToReceiveTimeoutError && item_ != REGCORE_ITEM_MCS) return AfterReadyTimeout(hw, status);
    DREV_CHECK(status);
    // One word more than the data words must come back: with expected_ 3 the read must return 4.
    if (returned != expected + 1) return QVMC_wrongReturnDataError;
    // entries_ now serves as the read cursor, starting at 1, past word 0.
    entries_ = 1;  // the read cursor
    return 0;
}

// Past the end of the buffer it yields 0 rather than reading outside it.
std::uint16_t RegisterCore::NextU16() { return entries_ < request_.size() ? request_[entries_++] : 0; }

std::int32_t RegisterCore::NextI32() {
    // The high word is taken in its own statement so it is read first; the evaluation order of
    // function arguments is not fixed.
    const std::uint16_t high = NextU16();
    return static_cast<std::int32_t>(WordsToU32(high, NextU16()));
}

// ---- The register map -------------------------------------------------------------

std::int32_t RegisterCore::LoadMapEntries(CQVMotionLegacyHW& hw, const std::uint16_t* entries, std::size_t count) {
    // A packet is header, command, count, the entries and terminator, count + 4 words, so count
    // runs 1..PACKET_WORDS_MAX - 4; every index is checked before anything is sent.
    if (count == 0 || count > PACKET_WORDS_MAX - 4) return QVMC_packetLengthError;
    std::array<std::uint16_t, PACKET_WORDS_MAX> packet{};
    // Worked: 32 entries give header 0x2400 (36 << 8).
    packet[0] = static_cast<std::uint16_t>((count + 4) << 8);
    packet[1] = CMD_LOAD_REGISTER_MAP;
    packet[2] = static_cast<std::uint16_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i] >= REGISTER_MAP_ENTRIES) return QVMC_invalidFunctionDataError;
        packet[3 + i] = entries[i];
    }
    packet[3 + count] = REQUEST_TERMINATOR;

    std::uint16_t reply[REPLY_BUFFER_WORDS] = {};
    std::int32_t status = ConvertHardwareStatus(
        hw.SendRead(board_, packet.data(), static_cast<std::uint8_t>(count + 4), reply, REPLY_BUFFER_WORDS, nullptr));
    if (status == QVMC_readyToReceiveTimeoutError) {
        // The item is cleared so the state restored after the timeout check carries no item, and a
        // Read without a fresh Begin is refused.
        item_ = REGCORE_ITEM_NONE;
        status = AfterReadyTimeout(hw, status);
    }
    DREV_CHECK(status);
    // Status word, header, command, the echoed count and one address per entry.
    if ((reply[1] >> 8) + 1u != count + 4) return QVMC_internalSoftwareError;
    if (reply[2] != CMD_LOAD_REGISTER_MAP) return QVMC_wrongReturnDataError;
    for (std::size_t i = 0; i < count; ++i) map_[entries[i]] = reply[4 + i];
    return 0;
}

// Every entry index is requested in order; mapLoaded_ is set only after both packets succeed, so
// after a failure the next EnsureMap fetches the whole map again.
std::int32_t RegisterCore::LoadRegisterMap(CQVMotionLegacyHW& hw) {
    std::uint16_t entries[REGISTER_MAP_ENTRIES];
    for (std::size_t i = 0; i < REGISTER_MAP_ENTRIES; ++i) entries[i] = static_cast<std::uint16_t>(i);
    DREV_CHECK(LoadMapEntries(hw, entries, MAP_FIRST_REQUEST));
    DREV_CHECK(LoadMapEntries(hw, entries + MAP_FIRST_REQUEST, REGISTER_MAP_ENTRIES - MAP_FIRST_REQUEST));
    mapLoaded_ = true;
    return 0;
}

std::int32_t RegisterCore::EnsureMap(CQVMotionLegacyHW& hw) { return mapLoaded_ ? 0 : LoadRegisterMap(hw); }

// ---- Items --------------------------------------------------------------------------

std::int32_t RegisterCore::ReadStatusRegister(CQVMotionLegacyHW& hw, std::uint16_t* value) {
    if (value == nullptr) return QVMC_badPointerError;
    // Both status readers use fixed raw addresses, not map entries, so they work before the map is
    // loaded.
    Begin(REGCORE_ITEM_CSR, Source::Registers);
    DREV_CHECK(AddAddress(RAW_ADDRESS_CSR, false));
    DREV_CHECK(Read(hw));
    *value = NextU16();
    return 0;
}

std::int32_t RegisterCore::ReadMoveCompleteRegister(CQVMotionLegacyHW& hw, std::uint16_t* value) {
    if (value == nullptr) return QVMC_badPointerError;
    Begin(REGCORE_ITEM_MCS, Source::Registers);
    DREV_CHECK(AddAddress(RAW_ADDRESS_MCS, false));
    DREV_CHECK(Read(hw));
    *value = NextU16();
    return 0;
}

std::int32_t RegisterCore::ReadAxisPosition(CQVMotionLegacyHW& hw, double* position) {
    if (position == nullptr) return QVMC_badPointerError;
    // An axis must be selected; its position is one 32-bit entry read as a signed count.
    if (axis_ == 0 || axis_ >= REGCORE_NOT_SELECTED) return QVMC_badResourceIDOrAxisError;
    Begin(REGCORE_ITEM_AXIS_POSITION, Source::SharedMemory);
    DREV_CHECK(AddEntry(hw, REGMAP_AXIS_POSITION + axis_ - 1, true));
    DREV_CHECK(Read(hw));
    *position = static_cast<double>(NextI32());
    return 0;
}

// The raw value carries 16 fraction bits; when countsPerSecond_ is false it is scaled by 60 /
// countsPerRev. Worked: raw 131072 gives 2.0, and with 4000 counts per revolution 2.0 * 60 / 4000
// = 0.03.
double RegisterCore::AxisVelocity(std::int32_t raw, std::int32_t countsPerRev) const {
    const double v = static_cast<double>(raw) / 65536.0;
    return countsPerSecond_ ? v : v * 60.0 / static_cast<double>(countsPerRev);
}

std::int32_t RegisterCore::ReadAxisVelocity(CQVMotionLegacyHW& hw, double* velocity) {
    if (velocity == nullptr) return QVMC_badPointerError;
    if (axis_ == 0 || axis_ >= REGCORE_NOT_SELECTED) return QVMC_badResourceIDOrAxisError;
    Begin(REGCORE_ITEM_AXIS_VELOCITY, Source::SharedMemory);
    // Velocity, counts per revolution and loop rate go out in one request, so the map must place
    // them in rising address order or AddEntry refuses.
    DREV_CHECK(AddEntry(hw, REGMAP_AXIS_VELOCITY + axis_ - 1, true));
    DREV_CHECK(AddEntry(hw, REGMAP_COUNTS_PER_REV + axis_ - 1, true));
    DREV_CHECK(AddEntry(hw, REGMAP_LOOP_RATE, false));
    DREV_CHECK(Read(hw));
    const std::int32_t raw = NextI32();
    const std::int32_t countsPerRev = NextI32();
    // NextU16() + 1 is computed as int, so a word of 0xFFFF divides by 65536 and gives 0, never a
    // division by zero.
    const std::int32_t rate = LOOP_TICKS / (NextU16() + 1);
    // Revolutions need the counts per revolution: without them there is no answer.
    if (!countsPerSecond_ && countsPerRev == 0) return QVMC_countsNotConfiguredError;
    *velocity = rate * AxisVelocity(raw, countsPerRev);
    return 0;
}

std::int32_t RegisterCore::ReadVectorSpacePosition(CQVMotionLegacyHW& hw, double* x, double* y, double* z) {
    if (x == nullptr || y == nullptr || z == nullptr) return QVMC_badPointerError;
    if (space_ == 0 || space_ >= REGCORE_NOT_SELECTED) return QVMC_badResourceIDOrAxisError;
    *x = *y = *z = 0.0;
    Begin(REGCORE_ITEM_VS_POSITION, Source::SharedMemory);
    // The first request reads the per-space axis bitmaps and the two packed axis tables.
    for (std::uint32_t e = REGMAP_VS_AXIS_BITMAP; e <= REGMAP_VS_AXIS_TABLE_B; ++e) DREV_CHECK(AddEntry(hw, e, false));
    DREV_CHECK(Read(hw));
    std::uint16_t bitmaps[VECTOR_SPACES_MAX];
    for (std::uint16_t& m : bitmaps) m = NextU16();
    const std::uint16_t tableA = NextU16();
    const std::uint16_t tableB = NextU16();
    // The space number is bounded only after the read, before it indexes bitmaps.
    if (space_ > VECTOR_SPACES_MAX) return QVMC_badResourceIDOrAxisError;

    const std::uint32_t count = AxisCount(bitmaps[space_ - 1]);
    if (count == 0) return 0;
    // The top 4 bits of tableA give the field width; tableA's low 12 bits hold the first 12 /
    // width fields and tableB the rest, packed from the high end, each field an axis number minus
    // one.
    const std::uint32_t width = tableA >> 12;
    if (width == 0) return QVMC_illegalVectorSpaceError;
    std::uint32_t before = 0;
    // Counts the axes of earlier spaces, so this space's fields start at that position in the
    // packed sequence.
    for (std::uint32_t s = 0; s + 1 < space_; ++s) before += AxisCount(bitmaps[s]);
    const std::uint32_t inA = 12 / width;

    std::uint32_t axes[3] = {};
    // At most three axes are reported, as x, y and z in table order.
    const std::uint32_t found = std::min<std::uint32_t>(count, 3);
    for (std::uint32_t k = 0; k < found; ++k) {
        const std::uint32_t g = before + k;
        std::int32_t shift;
        std::uint16_t table;
        // Worked: width 3 gives inA 4; with 2 axes before, field 2 sits at shift 12 - 9 = 3 of
        // tableA, and field 4 at shift 16 - 3 = 13 of tableB.
        if (g < inA) {
            shift = 12 - static_cast<std::int32_t>(width * (g + 1));
            table = tableA;
        } else {
            shift = 16 - static_cast<std::int32_t>(width * (g - inA + 1));
            table = tableB;
        }
        // A table that names fields beyond its words, or axes beyond eight, is not one
        // the board can have written.
        if (shift < 0) return QVMC_illegalVectorSpaceError;
        axes[k] = ((static_cast<std::uint32_t>(table) >> shift) & ((1u << width) - 1u)) + 1u;
        if (axes[k] > AXES_MAX) return QVMC_illegalVectorSpaceError;
    }

    // A second request reads all eight axis positions, and the chosen ones are picked out by axis
    // number.
    Begin(REGCORE_ITEM_VS_POSITION, Source::SharedMemory);
    for (std::uint32_t a = 0; a < AXES_MAX; ++a) DREV_CHECK(AddEntry(hw, REGMAP_AXIS_POSITION + a, true));
    DREV_CHECK(Read(hw));
    double positions[AXES_MAX];
    for (double& p : positions) p = static_cast<double>(NextI32());
    double* out[3] = {x, y, z};
    for (std::uint32_t k = 0; k < found; ++k) *out[k] = positions[axes[k] - 1];
    return 0;
}

std::int32_t RegisterCore::ReadVectorSpaceVelocity(CQVMotionLegacyHW& hw, double* velocity) {
    if (velocity == nullptr) return QVMC_badPointerError;
    // The bound to four spaces is checked before anything is read.
    if (space_ == 0 || space_ >= REGCORE_NOT_SELECTED || space_ > VECTOR_SPACES_MAX)
        return QVMC_badResourceIDOrAxisError;
    Begin(REGCORE_ITEM_VS_VELOCITY, Source::SharedMemory);
    DREV_CHECK(AddEntry(hw, REGMAP_LOOP_RATE, false));
    DREV_CHECK(AddEntry(hw, REGMAP_VS_AXIS_BITMAP + space_ - 1, false));
    DREV_CHECK(Read(hw));
    const std::int32_t rate = LOOP_TICKS / (NextU16() + 1);
    // Only the low byte is used as the axis bitmap; an empty one answers 0.0 without a second
    // request.
    const std::uint16_t bitmap = NextU16() & 0xFF;
    if (bitmap == 0) {
        *velocity = 0.0;
        return 0;
    }
    Begin(REGCORE_ITEM_VS_VELOCITY, Source::SharedMemory);
    // All velocity entries are added before all counts-per-revolution entries, each in axis order,
    // and the reply is read back in that grouping: n velocities, then n counts.
    for (std::uint32_t j = 0; j < AXES_MAX; ++j)
        if (bitmap & (1u << j)) DREV_CHECK(AddEntry(hw, REGMAP_AXIS_VELOCITY + j, true));
    for (std::uint32_t j = 0; j < AXES_MAX; ++j)
        if (bitmap & (1u << j)) DREV_CHECK(AddEntry(hw, REGMAP_COUNTS_PER_REV + j, true));
    DREV_CHECK(Read(hw));
    const std::uint32_t n = AxisCount(bitmap);
    // n is at most eight because the bitmap is one byte.
    std::int32_t raw[AXES_MAX], perRev[AXES_MAX];
    for (std::uint32_t i = 0; i < n; ++i) raw[i] = NextI32();
    for (std::uint32_t i = 0; i < n; ++i) perRev[i] = NextI32();
    double sum = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!countsPerSecond_ && perRev[i] == 0) return QVMC_countsNotConfiguredError;
        const double v = AxisVelocity(raw[i], perRev[i]);
        sum += v * v;
    }
    *velocity = rate * std::sqrt(sum);
    return 0;
}

std::int32_t RegisterCore::ReadPortState(CQVMotionLegacyHW& hw, std::uint16_t* state) {
    if (state == nullptr) return QVMC_badPointerError;
    // Ports 1 to 9 are accepted; port 9 is one mapped shared-memory word, masked to its low byte.
    if (port_ == 0 || port_ > 9) return QVMC_badResourceIDOrAxisError;
    if (port_ == 9) {
        byteMask_ = 0x00FF;
        Begin(REGCORE_ITEM_PORT, Source::SharedMemory);
        DREV_CHECK(AddEntry(hw, REGMAP_PORT9_STATE, false));
        DREV_CHECK(Read(hw));
        *state = NextU16() & byteMask_;
        return 0;
    }
    // Worked: port 4 gives pair 1, raw address 8 and mask 0xFF00; its register byte is XORed with
    // the polarity byte from map entry REGMAP_PORT_POLARITY + 1 and shifted down to 0..255.
    const std::uint32_t pair = (port_ - 1) / 2;
    byteMask_ = (port_ % 2 == 1) ? 0x00FF : 0xFF00;
    Begin(REGCORE_ITEM_PORT, Source::Registers);
    DREV_CHECK(AddAddress(static_cast<std::uint16_t>(RAW_ADDRESS_PORTS + pair), false));
    DREV_CHECK(Read(hw));
    const std::uint16_t value = NextU16();
    Begin(REGCORE_ITEM_PORT, Source::SharedMemory);
    DREV_CHECK(AddEntry(hw, REGMAP_PORT_POLARITY + pair, false));
    DREV_CHECK(Read(hw));
    const std::uint16_t polarity = NextU16();
    const std::uint16_t bits = static_cast<std::uint16_t>((value & byteMask_) ^ (polarity & byteMask_));
    *state = byteMask_ == 0xFF00 ? static_cast<std::uint16_t>(bits >> 8) : bits;
    return 0;
}

// ---- Holding the register core -------------------------------------------------------

std::int32_t AcquireRegisterCore(CQVMotionLegacyHW& hw, std::uint8_t board, std::shared_ptr<RegisterCore>* reader) {
    // The board type is checked before the output pointer. A thread that already holds this
    // board's core only deepens its hold and gets the shared core without waiting again.
    const std::uint32_t type = BoardType(hw, board);
    if (!IsServedBoardType(type)) return QVMC_badBoardIDError;
    if (reader == nullptr) return QVMC_internalSoftwareError;
    LibraryState& state = LibraryState::Get();
    const auto me = std::this_thread::get_id();
    std::string name;
    {
        std::lock_guard<std::mutex> lock(state.tablesMutex());
        BoardEntry* entry = state.Entry(board);
        if (entry == nullptr) return QVMC_badBoardIDError;
        Hold& hold = holds[board];
        if (hold.depth > 0 && hold.owner == me && entry->registerCore) {
            ++hold.depth;
            *reader = entry->registerCore;
            return 0;
        }
        state.EnsureBoardMutex(board, *entry);
        if (entry->mutexName == nullptr) return QVMC_internalSoftwareError;
        // The name is copied while the lock is held so it stays usable once the lock is released.
        name = entry->mutexName;
    }
    // The wait for the mutex runs outside the tables' lock.
    QVMCMutexHandle handle = QVMCOpenMutex(name.c_str(), REGCORE_MUTEX_LIMIT_MS);
    // Null and the handle value -1 are both taken as no ownership.
    if (handle == nullptr || handle == reinterpret_cast<QVMCMutexHandle>(-1)) return QVMC_processTimeoutError;

    std::int32_t status = 0;
    {
        std::lock_guard<std::mutex> lock(state.tablesMutex());
        BoardEntry* entry = state.Entry(board);
        Hold& hold = holds[board];
        // A served board without a register core still takes the mutex, then gets a
        // function-support error and gives the mutex back below.
        if (!IsRegisterCoreBoardType(type)) {
            status = QVMC_functionSupportError;
        } else {
            // Out of memory is a code for the caller, never an exception through the export.
            try {
                // One core per board entry, made on the first acquisition and shared by later
                // holders.
                if (!entry->registerCore) entry->registerCore = std::make_shared<RegisterCore>(board);
            } catch (const std::bad_alloc&) {
                status = QVMC_internalSoftwareError;
            }
            if (status == 0) {
                entry->heldMutex = handle;
                hold.owner = me;
                hold.depth = 1;
                *reader = entry->registerCore;
            }
        }
    }
    // Any failure after the wait releases and closes the handle so the mutex is not left held.
    if (status != 0) {
        QVMCReleaseMutex(handle);
        QVMCCloseMutex(handle);
    }
    return status;
}

// Returns 0 in every case, including when the board holds nothing, when another thread calls, and
// when nested holds remain.
std::int32_t ReleaseRegisterCore(std::uint8_t board) {
    LibraryState& state = LibraryState::Get();
    QVMCMutexHandle handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.tablesMutex());
        BoardEntry* entry = state.Entry(board);
        if (entry == nullptr || entry->heldMutex == nullptr) return 0;
        Hold& hold = holds[board];
        // Only the holding thread gives the register core back.
        if (hold.owner != std::this_thread::get_id()) return 0;
        // Only the last release clears the owner and takes the handle out of the entry; the
        // release and close run after the lock is dropped.
        if (--hold.depth > 0) return 0;
        hold.owner = {};
        handle = entry->heldMutex;
        entry->heldMutex = nullptr;
    }
    QVMCReleaseMutex(handle);
    QVMCCloseMutex(handle);
    return 0;
}

// status_ records the acquisition; core_ is filled only when it succeeds.
RegisterCoreSession::RegisterCoreSession(CQVMotionLegacyHW& hw, std::uint8_t board)
    : board_(board), status_(AcquireRegisterCore(hw, board, &core_)) {}

RegisterCoreSession::~RegisterCoreSession() {
    // Releases only what was acquired, so a failed session gives nothing back and each successful
    // one gives back exactly one level.
    if (status_ == 0) ReleaseRegisterCore(board_);
}

// ---- Status registers of any board ----------------------------------------------------

std::int32_t ReadBoardStatusRegister(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint16_t* value) {
    // Boards without a register core read the word straight from the hardware; others read it
    // through the core while holding the board's mutex.
    if (!IsRegisterCoreBoardType(BoardType(hw, board))) {
        std::uint16_t csr = 0;
        DREV_CHECK(ConvertHardwareStatus(hw.ReadCSR(board, &csr)));
        *value = csr;
        return 0;
    }
    RegisterCoreSession session(hw, board);
    DREV_CHECK(session.status());
    RegisterCore* core = session.core();
    return core != nullptr ? core->ReadStatusRegister(hw, value) : QVMC_internalSoftwareError;
}

std::int32_t ReadBoardMoveCompleteRegister(CQVMotionLegacyHW& hw, std::uint8_t board, std::uint16_t* value) {
    if (!IsRegisterCoreBoardType(BoardType(hw, board))) {
        std::uint16_t mcs = 0;
        DREV_CHECK(ConvertHardwareStatus(hw.ReadMCS(board, &mcs)));
        *value = mcs;
        return 0;
    }
    RegisterCoreSession session(hw, board);
    DREV_CHECK(session.status());
    RegisterCore* core = session.core();
    return core != nullptr ? core->ReadMoveCompleteRegister(hw, value) : QVMC_internalSoftwareError;
}

// For callers holding no core: a ready timeout becomes a watchdog error when the board's
// move-complete word shows it stopped; on a thread that already holds the core, the session nests.
std::int32_t CheckStoppedAfterTimeout(CQVMotionLegacyHW& hw, std::uint8_t board, std::int32_t status) {
    if (status != QVMC_readyToReceiveTimeoutError) return status;
    std::uint16_t mcs = 0;
    if (ReadBoardMoveCompleteRegister(hw, board, &mcs) == 0 && mcs == MCS_BOARD_STOPPED)
        return QVMC_watchdogTimeoutError;
    return status;
}

}  // namespace motion
