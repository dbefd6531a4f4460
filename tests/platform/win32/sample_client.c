/* A plain C program's use of the sample module: its generated header and dlopen. */
#include <dlfcn.h>
#include <string.h>

#include "QvSample.h"

typedef int32_t (*add_fn)(int32_t, int32_t);
typedef double (*scale_fn)(double, int32_t);

/* Returns 0 when the module's plain and underscore symbols both work, else a step number. */
int sample_client_run(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) return 1;
    int result = 0;
    add_fn add = (add_fn)dlsym(module, "sample_add");
    add_fn underscore_add = (add_fn)dlsym(module, "_sample_add");
    scale_fn underscore_scale = (scale_fn)dlsym(module, "_sample_scale");
    if (!add || !underscore_add || !underscore_scale) result = 2;
    else if (add(2, 3) != 5 || underscore_add(-7, 4) != -3) result = 3;
    else if (underscore_scale(2.5, 3) != 7.5) result = 4;
    else if (dlsym(module, "_sample_add@8") != NULL) result = 5;
    dlclose(module);
    return result;
}
