/* A plain C program that loads libDrevMotion32.so by path and calls it through the public
   header's types. Exits 0 when every check holds, else the number of the failed check. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "DrevMotion32.h"

typedef int32_t (*board_info_fn)(int32_t, int32_t, uint32_t*);
typedef int32_t (*board_name_fn)(int32_t, char*, uint32_t*);
typedef int32_t (*axis_status_fn)(int32_t, int32_t, uint16_t*);

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    board_info_fn info = (board_info_fn)dlsym(library, "drev_get_motion_board_info");
    board_info_fn info_underscore = (board_info_fn)dlsym(library, "_drev_get_motion_board_info");
    board_name_fn name = (board_name_fn)dlsym(library, "drev_get_motion_board_name");
    axis_status_fn status = (axis_status_fn)dlsym(library, "drev_read_axis_status_rtn");
    if (!info || !info_underscore || !name || !status) return 2;

    uint32_t v = 0;
    if (info(5, 2060, &v) != 0 || v != 0x06133002u) return 3;
    v = 0;
    if (info_underscore(5, 2060, &v) != 0 || v != 0x06133002u) return 4;

    /* Board 20 is not in the machine: type 2989 has no name and is not served. */
    char text[32];
    uint32_t size = sizeof text;
    if (name(20, text, &size) != QVMC_internalSoftwareError) return 5;
    uint16_t s = 0;
    if (status(20, 1, &s) != QVMC_badBoardIDError) return 6;
    if (dlsym(library, "_drev_get_motion_board_info@12") != NULL) return 7;
    if (dlsym(library, "qv_export_directory") == NULL) return 8;

    dlclose(library);
    return 0;
}
