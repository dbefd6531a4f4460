// The help file's path from a module's place.
#include <vector>

#include "common/qvhelp.h"
#include "win32/modules.h"

namespace {

std::string_view::size_type QvLastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

}  // namespace

// For "C:\App\bin\qv.dll", the module directory is "C:\App\bin" and its parent is "C:\App", giving
// "C:\App/Help/qvmotion.chm". For "bin\qv.dll" the parent is empty, giving "/Help/qvmotion.chm".
std::string HelpFilePathFor(std::string_view module_path) {
    auto module_end = QvLastSeparator(module_path);
    if (module_end == std::string_view::npos) return {};
    std::string_view module_dir = module_path.substr(0, module_end);
    auto parent_end = QvLastSeparator(module_dir);
    std::string path(parent_end == std::string_view::npos ? std::string_view{} : module_dir.substr(0, parent_end));
    path += '/';
    for (char c : std::string_view(HelpTopics::HelpFile)) path += c == '\\' ? '/' : c;
    return path;
}

std::string HelpFilePath(HMODULE module) {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        // Clearing the error first keeps a stale ERROR_INSUFFICIENT_BUFFER from making a path that
        // fits look cut.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size() - 1 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return HelpFilePathFor({buffer.data(), n});
        // The buffer doubles from MAX_PATH, and once it reaches 65536 bytes a path that is still
        // cut gives an empty result.
        if (buffer.size() >= 65536) return {};
        buffer.resize(buffer.size() * 2);
    }
}
