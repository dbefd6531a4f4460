// QVMCDrv: the user-mode driver interface of the motion-controller boards.
//
// Two ways in:
// - An object from qvmcDrvGetInterface: select a board on it, then ask it for an
//   interface by identifier (the board temperature, ...). Objects and interfaces are
//   reference-counted; Release gives each back.
// - Sessions: qvmcDrvOpenSession gives a handle on a board; the select calls choose the
//   axis or encoder that the next call addresses.
//
// Every call returns 0 for success or a negative code. The operations that reach the
// board send a board command through the board route (drvif_backend.h) and report its
// failures as the motion library does: a driver status s as -(70000 + s).
#pragma once

#include <cstdint>

#define QVDRV_API __attribute__((visibility("default")))

struct QvmcGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

constexpr bool operator==(const QvmcGuid& a, const QvmcGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

inline constexpr QvmcGuid IID_IQvmcUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr QvmcGuid IID_IQvmcDrv = {0x3D0B6A52, 0x5E71, 0x4C0F, {0x9A, 0x61, 0x0C, 0x8E, 0x27, 0x43, 0xB1, 0x90}};
inline constexpr QvmcGuid IID_IQvmcTemperature = {0x7A8C081A, 0x8ACC, 0x4AF8,
                                                  {0x94, 0x0B, 0x32, 0x2A, 0x82, 0x6F, 0xCB, 0x21}};

// Result codes of the interface besides the board's own.
enum QvmcDrvResult : std::int32_t {
    QVDRV_OK = 0,
    QVDRV_E_NO_BOARD = -70012,        // no board selected, or a number above 32
    QVDRV_E_POINTER = -70033,         // a null result pointer
    QVDRV_E_HANDLE = -70038,          // not a session handle, or the object cannot be made
    QVDRV_E_NO_INTERFACE = -70022,    // an identifier the object does not serve
    QVDRV_E_NOT_SELECTED = -70006,    // no axis or encoder selected for a call that needs one
    QVDRV_E_WRONG_REPLY = -70034,     // the board's reply does not answer the command
};

class IQvmcUnknown {
public:
    virtual std::int32_t QueryInterface(const QvmcGuid& id, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IQvmcUnknown() = default;
};

// The object of qvmcDrvGetInterface.
class IQvmcDrv : public IQvmcUnknown {
public:
    // `reserved` is 0. The interface is handed out with one reference.
    virtual std::int32_t GetInterface(std::uint32_t reserved, const QvmcGuid& id, void** out) = 0;
    // Boards 0..32; the object's interfaces address this board.
    virtual std::int32_t SelectBoard(std::uint32_t board) = 0;
};

// The board's temperature sensor.
class IQvmcTemperature : public IQvmcUnknown {
public:
    // Degrees Celsius, in steps of a tenth.
    virtual std::int32_t ReadTemperature(double* celsius) = 0;
};

using QvmcDrvSession = std::uint32_t;

// A new object with one reference; *object is null on failure.
QVDRV_API std::int32_t qvmcDrvGetInterface(IQvmcDrv** object);

QVDRV_API std::int32_t qvmcDrvOpenSession(std::uint32_t board, std::uint32_t flags, QvmcDrvSession* session);
QVDRV_API std::int32_t qvmcDrvCloseSession(QvmcDrvSession session);
// Axis 1..8 or encoder 1..8 becomes what the session's next call addresses.
QVDRV_API std::int32_t qvmcDrvSelectAxis(QvmcDrvSession session, std::uint32_t axis);
QVDRV_API std::int32_t qvmcDrvSelectEncoder(QvmcDrvSession session, std::uint32_t encoder);
// One numbered value of the selected axis (the static-friction values among them).
QVDRV_API std::int32_t qvmcDrvSetAxisValue(QvmcDrvSession session, std::uint32_t index, double value);
