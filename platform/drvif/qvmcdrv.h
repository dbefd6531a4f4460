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
inline constexpr QvmcGuid IID_IQvmcStepperOutput = {0x997F45B9, 0x8B69, 0x4493,
                                                    {0x89, 0xD9, 0x17, 0x1A, 0x76, 0xB6, 0x25, 0x86}};
inline constexpr QvmcGuid IID_IQvmcOutput = {0x80942DE7, 0x4B27, 0x4D69,
                                            {0xB1, 0x6C, 0x97, 0xF6, 0x38, 0x16, 0x8A, 0x94}};
inline constexpr QvmcGuid IID_IQvmcReference = {0x913BADE8, 0x01DD, 0x4647,
                                                {0xBC, 0x81, 0x1D, 0xF3, 0x65, 0xAA, 0x30, 0x66}};

// Result codes of the interface besides the board's own.
enum QvmcDrvResult : std::int32_t {
    QVDRV_OK = 0,
    QVDRV_E_NO_BOARD = -70012,        // no board selected, or a number above 32
    QVDRV_E_POINTER = -70033,         // a null result pointer
    QVDRV_E_HANDLE = -70038,          // not a session handle, or the object cannot be made
    QVDRV_E_NO_INTERFACE = -70022,    // an identifier the object does not serve
    QVDRV_E_NOT_SELECTED = -70006,    // no axis or encoder selected for a call that needs one
    QVDRV_E_WRONG_REPLY = -70034,     // the board's reply does not answer the command
    QVDRV_E_SIZE = -70028,            // a text buffer of size 0
    QVDRV_E_SELECTOR = -70078,        // a calibration selector other than 0 and 1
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

// An axis's stepper output and its commutation. The select calls choose what the
// following calls address: axis 1..8, or stepper output 1..8.
class IQvmcStepperOutput : public IQvmcUnknown {
public:
    virtual std::int32_t SelectAxis(std::uint32_t axis) = 0;
    virtual std::int32_t SelectStepperOutput(std::uint32_t output) = 0;
    virtual std::int32_t ConfigureStepperOutput(std::uint16_t mode, std::uint16_t polarity, std::uint16_t drive) = 0;
    virtual std::int32_t EnableCommutation(std::uint16_t enable) = 0;
    virtual std::int32_t SetCommutationParameter(std::uint16_t parameter, double value) = 0;
};

// The inhibit and breakpoint outputs and the limit-input filter of an axis or encoder.
class IQvmcOutput : public IQvmcUnknown {
public:
    virtual std::int32_t SelectAxis(std::uint32_t axis) = 0;
    virtual std::int32_t SelectEncoder(std::uint32_t encoder) = 0;
    virtual std::int32_t ConfigureInhibitOutput(std::uint16_t enable, std::uint16_t polarity, std::uint16_t drive) = 0;
    virtual std::int32_t ConfigureBreakpointOutput(std::uint16_t first, std::uint16_t second) = 0;
    virtual std::int32_t LoadLimitFilterFrequency(std::uint16_t frequency) = 0;
};

// The reference-search parameters of an axis (1..8), in sets chosen by a selector (set 0
// until one is selected). Attributes are read and written as doubles.
class IQvmcReference : public IQvmcUnknown {
public:
    virtual std::int32_t SelectAxis(std::uint32_t axis) = 0;
    virtual std::int32_t SelectSet(std::uint32_t selector) = 0;
    virtual std::int32_t SetAttribute(std::uint16_t attribute, double value) = 0;
    virtual std::int32_t GetAttribute(std::uint16_t attribute, double* value) = 0;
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
// The stepper output, commutation and outputs of the session's selected axis or encoder.
QVDRV_API std::int32_t qvmcDrvEnableCommutation(QvmcDrvSession session, std::uint32_t enable);
QVDRV_API std::int32_t qvmcDrvSetCommutationParameter(QvmcDrvSession session, std::uint32_t parameter, double value);
QVDRV_API std::int32_t qvmcConfigureStepperOutput(QvmcDrvSession session, std::uint32_t mode, std::uint32_t polarity,
                                                  std::uint32_t drive);
QVDRV_API std::int32_t qvmcDrvConfigureInhibitOutput(QvmcDrvSession session, std::uint32_t enable,
                                                     std::uint32_t polarity, std::uint32_t drive);
QVDRV_API std::int32_t qvmcDrvConfigureBreakpointOutput(QvmcDrvSession session, std::uint32_t polarity,
                                                        std::uint32_t mode);
// Brings the reference-search parameters kept for the session's board into effect; `flags`
// is 0. Parameters set through the reference interface reach the board as they are set,
// so nothing further is sent.
QVDRV_API std::int32_t qvmcDrvLoadReferenceParameters(QvmcDrvSession session, std::uint32_t flags);

// Calibration. Selector 0 addresses the board's date record, selector 1 its counter
// record; each holds five 32-bit values.
// Kills every axis and runs the board's self-calibration; returns when it has ended (a
// few seconds; the wait is bounded by the driver's long deadline). `flags` is 0.
QVDRV_API std::int32_t qvmcDrvSelfCalibrate(QvmcDrvSession session, std::uint32_t flags);
// The five values of a record, in the record's order; the values are written only on success.
QVDRV_API std::int32_t qvmcDrvReadCalibrationRecord(QvmcDrvSession session, std::uint32_t selector,
                                                    std::uint32_t* value1, std::uint32_t* value2,
                                                    std::uint32_t* value3, std::uint32_t* value4,
                                                    std::uint32_t* value5);
// Writes the first value of a record.
QVDRV_API std::int32_t qvmcDrvSetCalibrationItem(QvmcDrvSession session, std::uint32_t selector,
                                                 std::uint32_t value);
// The board's calibration text ("Calibrated 2026-01-05 14:30" or "Not calibrated"): *size
// is the buffer's size on entry and the text's length, terminator excluded, on return. The
// text is cut to size - 1 bytes and always terminated; a failed read leaves an empty text.
QVDRV_API std::int32_t qvmcDrvReadCalibrationText(QvmcDrvSession session, char* text, std::uint32_t* size);
