// Feeds the registry file decoder raw bytes, well-framed bodies and mutations of a valid
// store, and checks that whatever it accepts is saved back to the same image.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "win32/registry.h"

namespace {

// The body (after the 16-byte header) of a small store with every value type.
const std::vector<std::uint8_t>& seed_body() {
    static const std::vector<std::uint8_t> body = [] {
        plat::Registry r;
        r.set("HKLM\\Software\\Quorvane\\Boards", "BoardType1", plat::RegValue::dword(28));
        r.set("HKLM\\Software\\Quorvane\\Boards", "Link", plat::RegValue::string("\\\\.\\Qv0"));
        r.set("HKCU\\Software\\Quorvane", "Names", plat::RegValue::multi_string({"a", "b"}));
        r.set("HKCU\\Software\\Quorvane\\Streams", "", plat::RegValue::binary("\x01\x02", 2));
        std::vector<std::uint8_t> image = r.image();
        return std::vector<std::uint8_t>(image.begin() + 16, image.end());
    }();
    return body;
}

void check(const std::vector<std::uint8_t>& image) {
    plat::Registry r;
    if (r.load_image(image.data(), image.size()) != ERROR_SUCCESS) return;
    std::vector<std::uint8_t> saved = r.image();
    plat::Registry again;
    if (again.load_image(saved.data(), saved.size()) != ERROR_SUCCESS || again.image() != saved) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::vector<std::uint8_t>(data, data + size));
    check(plat::Registry::wrap_body(data, size));
    // Byte edits of a valid store: (position, value) pairs.
    std::vector<std::uint8_t> body = seed_body();
    for (std::size_t i = 0; i + 1 < size; i += 2) body[data[i] * 7u % body.size()] = data[i + 1];
    if (size % 3 == 1 && !body.empty()) body.resize(body.size() - data[0] % body.size());
    check(plat::Registry::wrap_body(body.data(), body.size()));
    return 0;
}
