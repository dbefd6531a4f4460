// The local machine's configuration: a board is there when its device opens; its type and
// serial number are what the board driver published for it, its axes what the settings
// store holds for it.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The reads of one board's settings. The first that finds the store unreadable as a whole
// (another program holds its database past the wait, it cannot be opened or read) is kept,
// and every read after it answers its fallback at once rather than wait again.
struct SettingsReader {
    std::int32_t board;
    std::int32_t unread = 0;

    std::uint32_t u32(std::uint32_t resource, std::uint32_t attribute, std::uint32_t otherwise) {
        if (unread) return otherwise;
        std::uint32_t v = 0;
        const std::int32_t s = qvmcinit::get_u32(board, resource, attribute, &v);
        if (qvmcinit::unreadable(s)) unread = s;
        return s == QVMCINIT_OK ? v : otherwise;
    }

    std::u16string axis_name(std::uint32_t axis) {
        char text[256] = {};
        std::uint32_t size = sizeof text;
        const std::int32_t s = unread ? unread : qvmcinit::get_string(board, axis, SETTING_AXIS_NAME, text, &size);
        if (qvmcinit::unreadable(s)) unread = s;
        if (s == QVMCINIT_OK && text[0] != 0) {
            text[sizeof text - 1] = 0;
            return plat::utf8_to_utf16(text);
        }
        return u"Axis " + plat::utf8_to_utf16(std::to_string(axis));
    }
};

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

// What the settings store holds for a board's Interactive folder: the folder's objects, each
// with its properties and its parents and board set, in the order they are shown: the axes
// and the vector space, or the note saying why they could not be read.
std::vector<std::pair<GUID, ObjectData>> folder_objects(std::uint32_t board, const GUID& motion_board,
                                                        const GUID& folder) {
    std::vector<std::pair<GUID, ObjectData>> out;
    auto part = [&](const GUID& cls, const std::u16string& name) -> ObjectData& {
        ObjectData d = new_object(*find_class(cls), name);
        d.props[KXS_PROP_BOARD] = reference_value(motion_board);
        d.props[KXS_PROP_PARENTS].refs.push_back(folder);
        return out.emplace_back(new_guid(), std::move(d)).second;
    };
    SettingsReader read{static_cast<std::int32_t>(board)};
    const std::uint32_t axes = read.u32(0, SETTING_NUM_AXES, 0);
    for (std::uint32_t a = 1; a <= axes && !read.unread; ++a) {
        const std::uint32_t axis_type = read.u32(a, SETTING_AXIS_TYPE, 0);
        const GUID& cls = axis_type == kStepperAxisType ? KXS_CLASS_STEPPER_AXIS : KXS_CLASS_SERVO_AXIS;
        const std::u16string name = read.axis_name(a);
        const std::uint32_t units = read.u32(a, SETTING_VELOCITY_UNITS, 0);
        const std::uint32_t loop_mode = read.u32(a, SETTING_STEPPER_LOOP_MODE, 0);
        ObjectData& axis = part(cls, name);
        axis.props[KXS_PROP_AXIS_NUMBER] = u32_value(a);
        axis.props[KXS_PROP_RESOURCE] = u32_value(a);
        axis.props[KXS_PROP_TYPE_CODE] = u32_value(axis_type);
        axis.props[KXS_PROP_VELOCITY_UNITS] = u32_value(units);
        axis.props[KXS_PROP_LOOP_MODE] = u32_value(loop_mode);
    }
    if (read.unread) {
        // No axis is shown from settings half read: the folder says why it shows none.
        out.clear();
        ObjectData& note = part(KXS_CLASS_SETTINGS_NOTE,
                                u"Axes not read: " + plat::utf8_to_utf16(qvmcinit::failure_text(read.unread)));
        note.props[KXS_PROP_SETTINGS_STATUS] = u32_value(static_cast<std::uint32_t>(read.unread));
        return out;
    }
    if (axes >= 2) {
        ObjectData& space = part(KXS_CLASS_VECTOR_SPACE, u"Vector Space 1");
        space.props[KXS_PROP_RESOURCE] = u32_value(kFirstVectorSpace);
        space.props[KXS_PROP_X_AXIS] = u32_value(1);
        space.props[KXS_PROP_Y_AXIS] = u32_value(2);
    }
    return out;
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
    std::vector<Event> unheard;  // nobody listens before the configuration is handed out
    store.graft(interactive, {}, folder_objects(board, motion_board, interactive), &unheard);

    GUID calibration = add_part(store, motion_board, device, KXS_CLASS_CALIBRATION_FOLDER, u"Calibration");
    add_part(store, motion_board, calibration, KXS_CLASS_SERVO_TUNE, u"Servo Tune");
    add_part(store, motion_board, calibration, KXS_CLASS_BOARD_CALIBRATION, u"Board Calibration");

    add_part(store, motion_board, motion_board, KXS_CLASS_INIT_SETTINGS, u"Initialization Settings");
}

bool is_class(const ObjectData& d, const GUID& cls) { return d.cls && *d.cls->id == cls; }

}  // namespace

void build_local_machine(Store& store) {
    GUID computer = store.add(*find_class(KXS_CLASS_COMPUTER), store.machine_name());
    for (std::uint32_t board = kFirstMachineBoard; board <= kLastMachineBoard; ++board)
        if (board_device_opens(board)) add_board(store, computer, board);
}

bool read_settings_again(Store& store, std::uint32_t board) {
    // One reader at a time: two would both find the note and both add the axes.
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> lock(one_at_a_time);
    bool all_read = true;
    std::vector<Event> events;
    for (const GUID& folder : store.objects()) {
        const std::optional<ObjectData> f = store.get(folder);
        if (!f || !is_class(*f, KXS_CLASS_INTERACTIVE_FOLDER)) continue;
        std::vector<GUID> notes;
        for (const GUID& child : f->props.at(KXS_PROP_CHILDREN).refs)
            if (const std::optional<ObjectData> c = store.get(child); c && is_class(*c, KXS_CLASS_SETTINGS_NOTE))
                notes.push_back(child);
        if (notes.empty()) continue;
        const std::vector<GUID>& owner = f->props.at(KXS_PROP_BOARD).refs;
        const std::optional<ObjectData> b = owner.empty() ? std::nullopt : store.get(owner.front());
        if (!b) continue;
        const std::uint32_t number = b->props.at(KXS_PROP_BOARD_NUMBER).number;
        if (board != 0 && number != board) continue;
        std::vector<std::pair<GUID, ObjectData>> made = folder_objects(number, owner.front(), folder);
        const bool still = made.size() == 1 && is_class(made.front().second, KXS_CLASS_SETTINGS_NOTE);
        all_read = all_read && !still;
        // A note that says the same thing stays as it is.
        if (still && notes.size() == 1) {
            const std::optional<ObjectData> old = store.get(notes.front());
            if (old && old->props.at(KXS_PROP_NAME) == made.front().second.props.at(KXS_PROP_NAME)) continue;
        }
        store.graft(folder, notes, made, &events);
    }
    store.report(events);
    return all_read;
}

}  // namespace kxs
