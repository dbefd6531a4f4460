// The local machine's configuration: a board is there when its device opens; its type and
// serial number are what the board driver published for it, its axes what the settings
// store holds for it.
#include <optional>
#include <string>

#include "kernel/devio.h"
#include "settings/binding.h"
#include "store.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/text.h"

namespace kxs {
namespace {

constexpr std::uint32_t kFirstMachineBoard = 1;
constexpr std::uint32_t kLastMachineBoard = 32;
constexpr std::uint32_t kUnknownBoardType = 2989;
constexpr std::uint32_t kFirstVectorSpace = 0x11;
constexpr std::uint32_t kStepperAxisType = 1;
const char* const kPublishedKey = "SYSTEM\\CurrentControlSet\\Services\\QuoMotion\\PlugInClass";

bool board_device_opens(std::uint32_t board) {
    std::string path = "\\\\.\\QuoMtn" + std::to_string(board);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

std::optional<std::uint32_t> published(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPublishedKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
    return value;
}

std::uint32_t stored_u32(std::uint32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t otherwise) {
    std::uint32_t v = 0;
    return qvmcinit::get_u32(static_cast<std::int32_t>(board), resource, attribute, &v) == QVMCINIT_OK ? v : otherwise;
}

std::u16string axis_name(std::uint32_t board, std::uint32_t axis) {
    char text[256] = {};
    std::uint32_t size = sizeof text;
    if (qvmcinit::get_string(static_cast<std::int32_t>(board), axis, SETTING_AXIS_NAME, text, &size) == QVMCINIT_OK &&
        text[0] != 0) {
        text[sizeof text - 1] = 0;
        return plat::utf8_to_utf16(text);
    }
    return u"Axis " + plat::utf8_to_utf16(std::to_string(axis));
}

Value u32_value(std::uint32_t v) {
    Value value = empty_value(KXS_TYPE_U32);
    value.number = v;
    return value;
}

Value reference_value(const GUID& target) {
    Value value = empty_value(KXS_TYPE_REFERENCE);
    value.refs.push_back(target);
    return value;
}

Value text_value(const std::u16string& s) {
    Value value = empty_value(KXS_TYPE_STRING);
    value.text = s;
    return value;
}

// An object below the motion board, under `parent`.
GUID add_part(Store& store, const GUID& motion_board, const GUID& parent, const GUID& cls, const std::u16string& name) {
    GUID id = store.add(*find_class(cls), name);
    store.set(id, KXS_PROP_BOARD, reference_value(motion_board));
    store.link(parent, id);
    return id;
}

void add_board(Store& store, const GUID& computer, std::uint32_t board) {
    const std::u16string number = plat::utf8_to_utf16(std::to_string(board));
    const std::uint32_t type = published("BoardType" + std::to_string(board)).value_or(kUnknownBoardType);

    GUID motion_board = store.add(*find_class(KXS_CLASS_MOTION_BOARD), u"Board " + number);
    store.set(motion_board, KXS_PROP_BOARD_NUMBER, u32_value(board));
    store.set(motion_board, KXS_PROP_BOARD_TYPE, u32_value(type));
    store.set(motion_board, KXS_PROP_TYPE_CODE, u32_value(board));
    store.set(motion_board, KXS_PROP_MACHINE_NAME, text_value(store.machine_name()));
    store.link(computer, motion_board);

    GUID device = add_part(store, motion_board, motion_board, KXS_CLASS_DEVICE, u"Motion Controller " + number);
    store.set(device, KXS_PROP_DEVICE_BOARD, u32_value(board));
    store.set(device, KXS_PROP_TYPE_CODE, u32_value(type));
    store.set(device, KXS_PROP_SERIAL_NUMBER, u32_value(published("SerialNumber" + std::to_string(board)).value_or(0)));

    GUID interactive = add_part(store, motion_board, device, KXS_CLASS_INTERACTIVE_FOLDER, u"Interactive");
    const std::uint32_t axes = stored_u32(board, 0, SETTING_NUM_AXES, 0);
    for (std::uint32_t a = 1; a <= axes; ++a) {
        const std::uint32_t axis_type = stored_u32(board, a, SETTING_AXIS_TYPE, 0);
        const GUID& cls = axis_type == kStepperAxisType ? KXS_CLASS_STEPPER_AXIS : KXS_CLASS_SERVO_AXIS;
        GUID axis = add_part(store, motion_board, interactive, cls, axis_name(board, a));
        store.set(axis, KXS_PROP_AXIS_NUMBER, u32_value(a));
        store.set(axis, KXS_PROP_RESOURCE, u32_value(a));
        store.set(axis, KXS_PROP_TYPE_CODE, u32_value(axis_type));
        store.set(axis, KXS_PROP_VELOCITY_UNITS, u32_value(stored_u32(board, a, SETTING_VELOCITY_UNITS, 0)));
        store.set(axis, KXS_PROP_LOOP_MODE, u32_value(stored_u32(board, a, SETTING_STEPPER_LOOP_MODE, 0)));
    }
    if (axes >= 2) {
        GUID space = add_part(store, motion_board, interactive, KXS_CLASS_VECTOR_SPACE, u"Vector Space 1");
        store.set(space, KXS_PROP_RESOURCE, u32_value(kFirstVectorSpace));
        store.set(space, KXS_PROP_X_AXIS, u32_value(1));
        store.set(space, KXS_PROP_Y_AXIS, u32_value(2));
    }

    GUID calibration = add_part(store, motion_board, device, KXS_CLASS_CALIBRATION_FOLDER, u"Calibration");
    add_part(store, motion_board, calibration, KXS_CLASS_SERVO_TUNE, u"Servo Tune");
    add_part(store, motion_board, calibration, KXS_CLASS_BOARD_CALIBRATION, u"Board Calibration");

    add_part(store, motion_board, motion_board, KXS_CLASS_INIT_SETTINGS, u"Initialization Settings");
}

}  // namespace

void build_local_machine(Store& store) {
    GUID computer = store.add(*find_class(KXS_CLASS_COMPUTER), store.machine_name());
    for (std::uint32_t board = kFirstMachineBoard; board <= kLastMachineBoard; ++board)
        if (board_device_opens(board)) add_board(store, computer, board);
}

}  // namespace kxs
