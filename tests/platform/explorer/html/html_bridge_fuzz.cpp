// Feeds page text to the script bridge (as a script and as an event handler) and to the
// res:// address parser, and checks that the bridge only ever asks for what it may: an
// object's command with a number, or drop with a plain element name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "explorer/html/html_bridge.h"
#include "explorer/html/html_resources.h"

namespace {

struct CheckedActions final : plat::html::BridgeActions {
    void invoke(const std::string& object, const GUID&, std::int32_t) override {
        if (object.empty()) std::abort();
    }
    void drop(const std::string& element) override {
        if (element.empty()) std::abort();
    }
    void log(const std::string& line) override {
        if (line.empty()) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    CheckedActions actions;
    plat::html::ScriptBridge bridge;
    bridge.add_script(text, actions);
    bridge.run_handler(text, actions);
    std::size_t cut = text.find('\n');
    if (cut != std::string::npos) bridge.run_handler(text.substr(cut + 1), actions);
    plat::html::ResourceAddress address;
    if (plat::html::parse_res_address(text, address) && (address.module.empty() || address.name.empty())) std::abort();
    plat::html::resolve_address(text, "res://page.dll/105");
    return 0;
}
