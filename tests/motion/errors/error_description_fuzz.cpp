// Descriptions of arbitrary (type, code, command, resource) into buffers of arbitrary
// size: nothing is written past the size, the text is terminated, and a buffer of the
// queried length + 1 receives the whole description.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "errors/error_description.h"
#include "errors/error_tables.h"

using namespace motion::errors;

namespace {

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint32_t Take(int bytes) {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | (n ? (--n, *p++) : 0);
        return v;
    }
};

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::uint16_t type = static_cast<std::uint16_t>(in.Take(1) % 5);
    // Half the codes come from the table (or its raw driver-status form), half are raw.
    std::int32_t code = static_cast<std::int32_t>(in.Take(4));
    if (code & 1) {
        auto table = ErrorTable();
        code = table[static_cast<std::uint32_t>(code >> 1) % table.size()].code;
        if (code & 2) code = -70000 - code;
    }
    const std::uint16_t command = static_cast<std::uint16_t>(in.Take(2) % 600);
    const std::uint16_t resource = static_cast<std::uint16_t>(in.Take(2));
    const std::uint32_t bufferSize = in.Take(2) % 700;

    std::uint32_t length = 0;
    const std::int32_t queried = GetErrorDescription(type, code, command, resource, nullptr, &length);

    // Exactly the caller's size on the heap, so that any overrun is caught by the sanitiser.
    auto buffer = std::make_unique<char[]>(bufferSize ? bufferSize : 1);
    std::memset(buffer.get(), 'x', bufferSize ? bufferSize : 1);
    std::uint32_t given = bufferSize;
    const std::int32_t result =
        GetErrorDescription(type, code, command, resource, bufferSize ? buffer.get() : nullptr, &given);
    Require(result == queried);
    if (type > 3) return 0;
    if (bufferSize == 0 || (type == 2 && result != 0)) {
        Require(given == length);
        return 0;
    }
    Require(given == bufferSize);
    Require(std::memchr(buffer.get(), '\0', bufferSize) != nullptr);
    const std::size_t written = std::strlen(buffer.get());
    if (length < bufferSize) {
        Require(written == length);
    } else {
        Require(written == bufferSize - 1);
        if (bufferSize >= 4) Require(std::memcmp(buffer.get() + bufferSize - 4, "...", 3) == 0);
    }
    return 0;
}
