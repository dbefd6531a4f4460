// Registration of the panes' classes when the library loads.
#include "explorer/window/explorer_panes_internal.h"

namespace plat::explorer {
namespace {
struct PaneClassesAtLoad {
    PaneClassesAtLoad() {
        register_tree_class();
        register_tabs_class();
        register_bar_class();
    }
} g_pane_classes_at_load;
}  // namespace

}  // namespace plat::explorer
