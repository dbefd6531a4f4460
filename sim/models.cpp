// The board models the machine description names, their parameters and their
// registration with the board-model registry.
#include "sim/board.h"
#include "sim/motion/model.h"

#include <charconv>
#include <mutex>

namespace sim {
namespace {

// "true" and "false" give 1 and 0. A "0x" prefix selects hex, and anything else is read as
// decimal. The whole text must parse: "0x" alone keeps its x and so fails, and an empty text, a
// sign or an out-of-range value also fail.
bool parse_number(const std::string& text, std::uint64_t& out) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    if (text == "true") {
        out = 1;
        return true;
    }
    if (text == "false") {
        out = 0;
        return true;
    }
    if (first == last) return false;
    auto [p, ec] = std::from_chars(first, last, out, base);
    return ec == std::errc() && p == last;
}

// These function-local statics are built on first use, so add_board_setup works even from another
// translation unit's static initialization.
std::mutex& setup_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::function<void(Board&)>>& setups() {
    static std::vector<std::function<void(Board&)>> s;
    return s;
}

// Answers of the board-information command 399 for the items the library asks for:
// firmware, processor, DSP, FPGA and boot versions.
const std::pair<const char*, std::uint32_t> kDefaultInfo[] = {
    {"399.3010", 0x00060103}, {"399.3020", 0x00010002}, {"399.3030", 0x00020001},
    {"399.3040", 0x00000100}, {"399.3050", 0x00000001},
};

}  // namespace

// Fills a local config and assigns out only on success, so out is untouched on failure. An absent
// parameter keeps its default, while a present one must parse and stay within its limit. The
// "type" override is read first because the other defaults depend on it.
bool parse_config(const std::string& model, std::uint32_t type, const plat::hw::Params& params,
                  BoardConfig& out, std::string& error) {
    BoardConfig c;
    c.model = model;
    c.type = type;
    std::uint64_t v = 0;
    // Shares v across calls and writes dest only when the value is good; it returns true for an
    // absent key.
    auto number = [&](const char* key, std::uint64_t limit, std::uint64_t& dest) {
        auto it = params.find(key);
        if (it == params.end()) return true;
        if (!parse_number(it->second, v) || v > limit) {
            error = model + ": parameter \"" + key + "\" has a bad value \"" + it->second + "\"";
            return false;
        }
        dest = v;
        return true;
    };
    std::uint64_t t = type;
    if (!number("type", 0xFFFFFFFF, t)) return false;
    c.type = static_cast<std::uint32_t>(t);
    if (!is_simulated_type(c.type)) {
        error = model + ": board type " + std::to_string(c.type) + " has no simulated registers";
        return false;
    }
    bool current = is_current_family(c.type);
    bool isa = bus_class(c.type) == BusClass::Isa;
    std::uint64_t axes = default_axis_count(c.type), serial = 0, irq = isa ? 5 : 11;
    std::uint64_t port = isa ? 0x300 : 0xD000;
    std::uint64_t mem0 = has_two_memory_windows(c.type) ? 0xFEBFF000 : 0xFEBFE000, mem1 = 0xFE000000;
    // Memory mapping defaults on only for types 29 and 30.
    std::uint64_t mapped = (c.type == 29 || c.type == 30) ? 1 : 0, power_up = 1, protect = 1, motion = 1,
                  logging = 0, calibration_ms = calibration::kDefaultMillis, calibration_error = 0;
    if (!number("axes", 8, axes) || !number("serial", 0xFFFFFFFF, serial) || !number("irq", 255, irq) ||
        !number("port", 0xFFFF, port) || !number("mem0", 0xFFFFFFFF, mem0) || !number("mem1", 0xFFFFFFFF, mem1) ||
        !number("mapped", 1, mapped) || !number("power_up", 1, power_up) ||
        !number("eeprom_protected", 1, protect) || !number("motion", 1, motion) || !number("log", 1, logging) ||
        !number("calibration_ms", 3600000, calibration_ms) || !number("calibration_error", 0xFFFF, calibration_error))
        return false;
    if (axes == 0) {
        error = model + ": a board has at least one axis";
        return false;
    }
    c.axes = static_cast<std::uint32_t>(axes);
    c.serial = static_cast<std::uint32_t>(serial);
    c.irq = static_cast<std::uint32_t>(irq);
    c.port = port;
    c.window0 = mem0;
    c.window1 = mem1;
    c.memory_mapped = has_two_memory_windows(c.type) || mapped != 0;
    // Mapping is allowed for two-window types, 20, 21, 29 and 30, so "mapped" set to 1 on any
    // other type is rejected.
    if (c.memory_mapped && !has_two_memory_windows(c.type) && !(c.type >= 20 && c.type <= 21) && c.type != 29 &&
        c.type != 30) {
        error = model + ": board type " + std::to_string(c.type) + " is a port board";
        return false;
    }
    // Only current-family boards start in power-up, whatever the parameter says.
    c.power_up_reset = current && power_up != 0;
    c.eeprom_protected = protect != 0;
    c.motion = motion != 0;
    c.logging = logging != 0;
    c.calibration_ms = static_cast<std::uint32_t>(calibration_ms);
    c.calibration_error = static_cast<std::uint16_t>(calibration_error);
    // Window 1 must sit on a 128-byte boundary: 0xFE000080 passes, 0xFE000040 does not.
    if ((c.window1 & 0x7F) != 0) {
        error = model + ": window 1 address must have its low 7 bits clear";
        return false;
    }
    // Defaults go in first, so "info." parameters can override them: "info.399.3010" replaces item
    // "399.3010".
    if (current)
        for (const auto& [key, value] : kDefaultInfo) c.info[key] = value;
    for (const auto& [key, value] : params) {
        if (key.rfind("info.", 0) != 0) continue;
        std::uint64_t n = 0;
        if (!parse_number(value, n) || n > 0xFFFFFFFF) {
            error = model + ": parameter \"" + key + "\" has a bad value \"" + value + "\"";
            return false;
        }
        c.info[key.substr(5)] = static_cast<std::uint32_t>(n);
    }
    // Axis parameters are parsed here only to reject bad ones early; the parsed values are not
    // kept, and the error gets the model name in front.
    std::vector<motion::AxisParams> axis_params;
    if (!motion::parse_axis_params(params, c.axes, axis_params, error)) {
        error = model + ": " + error;
        return false;
    }
    c.params = params;
    out = std::move(c);
    return true;
}

void add_board_setup(std::function<void(Board&)> setup) {
    std::lock_guard<std::mutex> g(setup_mutex());
    setups().push_back(std::move(setup));
}

// Model "board" needs an explicit type; any other name is looked up in model_table, where the last
// match wins. Motion handlers are installed before the setup hooks run. The hooks are copied under
// the lock and run outside it, so a hook may call add_board_setup without deadlock; hooks added
// later affect only boards made later.
std::unique_ptr<Board> create(const std::string& model, const plat::hw::Params& params, std::string* error) {
    std::string message;
    std::uint32_t type = kBoardTypeUnknown;
    if (model == "board") {
        if (params.count("type") == 0) message = "board: parameter \"type\" is required";
    } else {
        for (const auto& m : model_table())
            if (model == m.name) type = m.type;
        if (type == kBoardTypeUnknown) message = "no simulated board model \"" + model + "\"";
    }
    BoardConfig config;
    if (message.empty() && parse_config(model, type, params, config, message)) {
        auto board = std::make_unique<Board>(std::move(config));
        if (board->config().motion) motion::install(*board);
        std::vector<std::function<void(Board&)>> hooks;
        {
            std::lock_guard<std::mutex> g(setup_mutex());
            hooks = setups();
        }
        for (auto& h : hooks) h(*board);
        return board;
    }
    if (error) *error = message;
    return nullptr;
}

void register_models() {
    static std::once_flag once;
    // call_once makes the load-time call and any explicit calls register the models once.
    std::call_once(once, [] {
        auto factory = [](std::string name) {
            return [name](const plat::hw::Params& p) -> std::unique_ptr<plat::hw::Board> { return create(name, p); };
        };
        for (const auto& m : model_table()) plat::hw::register_board_model(m.name, factory(m.name));
        plat::hw::register_board_model("board", factory("board"));
    });
}

namespace {
// Loading the shared library registers the models; register_models() stays available
// for programs that want to be explicit.
const bool models_registered_at_load = (register_models(), true);
}  // namespace

}  // namespace sim
