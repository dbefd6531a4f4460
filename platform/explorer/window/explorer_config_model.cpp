// The configuration model: objects from the configuration service, depth first from the
// computer object along the children arrays.
#include "explorer/window/explorer_config_model.h"

#include <set>

#include "win32/menus.h"
#include "win32/text.h"

namespace plat::explorer {
namespace {

using plat::com::ComPtr;

// Objects nest no deeper than this; a longer chain is a cycle in the data.
constexpr int kConfigMaxDepth = 16;
constexpr std::uint32_t kConfigExitCommand = 1;

std::string object_name(IkxsObject* object) {
    LPOLESTR text = nullptr;
    if (FAILED(object->GetString(KXS_PROP_NAME, &text)) || !text) return "(unnamed)";
    std::u16string wide(reinterpret_cast<const char16_t*>(text));
    CoTaskMemFree(text);
    return plat::utf16_to_utf8(wide);
}

GUID object_class(IkxsObject* object) {
    GUID id{};
    ComPtr<IkxsClass> cls;
    if (SUCCEEDED(object->GetClass(cls.put())) && cls) cls->GetID(&id);
    return id;
}

}  // namespace

// Takes the first computer-class object as the root and builds the whole tree once, here. status_
// holds the first failed step, and any failure leaves tree_ empty. An enumeration that yields no
// object is reported as KXS_E_NO_OBJECT.
ConfigurationModel::ConfigurationModel(const char16_t* machine, HMODULE icons) : icon_module_(icons) {
    ComPtr<IkxsConfiguration> config;
    status_ = kxsGetConfiguration(machine, 0, config.put());
    if (FAILED(status_)) return;
    ComPtr<IkxsQuery> query;
    ComPtr<IkxsEnumID> ids;
    GUID root{};
    uint32_t fetched = 0;
    status_ = config->CreateObjectQuery(KXS_CLASS_COMPUTER, 1, 0, query.put());
    if (SUCCEEDED(status_)) status_ = config->EnumObjects(query.get(), ids.put());
    if (SUCCEEDED(status_) && ids->Next(1, &root, &fetched) != S_OK) status_ = KXS_E_NO_OBJECT;
    if (FAILED(status_)) return;

    // IDs are never removed from this set, so a child reached a second time by any path is skipped
    // along with its subtree.
    std::set<std::string> seen;  // identifiers on the way down, against cycles
    // The generic lambda takes itself as `self` so that it can recurse.
    auto add = [&](auto&& self, IkxsObject* object, TreeNodeInfo& node, int depth) -> void {
        node.name = object_name(object);
        node.icon = class_icon(object_class(object));
        // Keys are numbered in visiting order from 1: the computer gets 1, its first child 2, and
        // that child's first child 3.
        node.key = ++objects_;
        // A node at the depth limit still gets its name, icon and key, but no children.
        if (depth >= kConfigMaxDepth) return;
        uint32_t count = 0;
        // The first call passes no buffer and only asks for the count.
        if (FAILED(object->GetReferenceArray(KXS_PROP_CHILDREN, 0, nullptr, &count)) || count == 0) return;
        std::vector<IkxsObject*> children(count, nullptr);
        // If the fill fails, count becomes 0 and the node keeps no children. The loop also stops
        // at the buffer's size.
        if (FAILED(object->GetReferenceArray(KXS_PROP_CHILDREN, count, children.data(), &count))) count = 0;
        for (uint32_t i = 0; i < count && i < children.size(); ++i) {
            ComPtr<IkxsObject> child(children[i]);
            GUID id{};
            child->GetID(&id);
            // The GUID's raw bytes serve as the set key.
            std::string key(reinterpret_cast<const char*>(&id), sizeof id);
            if (!seen.insert(key).second) continue;
            // The reference to back() is used only during the recursive call, before the next
            // emplace_back.
            node.children.emplace_back();
            self(self, child.get(), node.children.back(), depth + 1);
        }
    };
    ComPtr<IkxsObject> computer;
    status_ = config->GetObject(root, computer.put());
    if (SUCCEEDED(status_)) add(add, computer.get(), tree_, 0);
}

ConfigurationModel::~ConfigurationModel() {
    for (auto& [id, icon] : icons_) DestroyIcon(icon);
}

// Several classes share one resource number, and icons_ caches one 16x16 icon per number. A load
// that fails leaves a null entry, so it is tried again on the next call.
HICON ConfigurationModel::class_icon(const GUID& cls) {
    struct ClassIcon {
        const GUID* cls;
        int icon;
    };
    static const ClassIcon kClassIcons[] = {
        {&KXS_CLASS_COMPUTER, 101},           {&KXS_CLASS_MOTION_BOARD, 102}, {&KXS_CLASS_DEVICE, 102},
        {&KXS_CLASS_INTERACTIVE_FOLDER, 103}, {&KXS_CLASS_CALIBRATION_FOLDER, 103},
        {&KXS_CLASS_SERVO_AXIS, 104},         {&KXS_CLASS_STEPPER_AXIS, 104}, {&KXS_CLASS_VECTOR_SPACE, 105},
        {&KXS_CLASS_SERVO_TUNE, 106},         {&KXS_CLASS_BOARD_CALIBRATION, 106},
    };
    if (!icon_module_) return nullptr;
    for (const ClassIcon& c : kClassIcons) {
        if (!IsEqualGUID(*c.cls, cls)) continue;
        HICON& icon = icons_[c.icon];
        if (!icon) icon = static_cast<HICON>(LoadImageA(icon_module_, MAKEINTRESOURCEA(c.icon), IMAGE_ICON, 16, 16, 0));
        return icon;
    }
    return nullptr;
}

std::vector<MenuRecords> ConfigurationModel::menus() {
    CommandRecord exit;
    exit.text = "E&xit";
    exit.number = kConfigExitCommand;
    return {MenuRecords{"&File", {exit}}};
}

void ConfigurationModel::exec(const CommandRecord& command) {
    // Other command numbers are ignored, and nothing is posted while frame is null.
    if (command.number == kConfigExitCommand && frame) PostMessageA(frame, WM_CLOSE, 0, 0);
}

std::string ConfigurationModel::status_text() {
    if (FAILED(status_)) return "The configuration could not be read";
    return "Ready";
}

}  // namespace plat::explorer
