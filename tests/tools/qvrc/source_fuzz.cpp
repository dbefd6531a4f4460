// Feeds resource sources of any bytes to the compiler's reader and, when one is accepted, to
// its writer. A source is either compiled or refused with a SourceError naming the file and a
// line of the text; nothing else may come out of it (no other exception, no crash, no
// exhausted stack). Files it names are looked for beside the explorer's resources, whose
// pictures, pages and directory are there to be named.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvrc.h"
#include "test_paths.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    try {
        qvrc::Module m = qvrc::parse(text, "fuzz.qvrc", kQvrcFuzzFiles);
        check(!qvrc::emit(m, "fuzz.qvrc").empty());
    } catch (const qvrc::SourceError& e) {
        check(e.line >= 1 && e.line <= lines);
        check(std::string(e.what()).rfind("fuzz.qvrc:" + std::to_string(e.line) + ": error: ", 0) == 0);
    }
    return 0;
}
