// Driver modules are looked for beside the kernel layer, then in the directories of
// QV_MODULE_PATH.
#include <cstdlib>
#include <string>

#include "fixture.h"
#include "test_paths.h"

namespace kt {
namespace {

class ModulePath : public KernelTest {};

TEST_F(ModulePath, ADriverModuleIsFoundOnlyThroughTheModulePath) {
    // Without the module's directory first: once loaded, the module would be found by name.
    const struct {
        std::string path;
        bool found;
    } cases[] = {
        {"/nonexistent", false},
        {std::string("/nonexistent::") + kPathModuleDir, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        setenv("QV_MODULE_PATH", c.path.c_str(), 1);
        plat::kernel::MachineDescription m;
        m.boards.push_back(test_board(1));
        m.boards[0].service = "KtPathDriver";
        plat::kernel::start(m);
        unsetenv("QV_MODULE_PATH");
        EXPECT_EQ(plat::kernel::pnp::started(1), c.found);
        plat::kernel::io::File f = 0;
        NTSTATUS s = plat::kernel::io::open(u"\\\\.\\KtDev1", GENERIC_READ, &f);
        EXPECT_EQ(s == STATUS_SUCCESS, c.found) << std::hex << s;
        if (s == STATUS_SUCCESS) plat::kernel::io::close(f);
        plat::kernel::stop();
    }
}

}  // namespace
}  // namespace kt
