/* Names board 1 and reads its type through the motion library; exits with 0 when the
   board answers as a PCI-H594 (type 28), the board of the built-in machine. */
#include <stdio.h>

#include "DrevMotion32.h"

int main(void) {
    uint32_t type = 0;
    int32_t status = drev_get_motion_board_info(1, BOARDINFO_TYPE_CODE, &type);
    if (status != 0) {
        fprintf(stderr, "board 1: error %d\n", (int)status);
        return 1;
    }
    char name[64];
    uint32_t size = sizeof name;
    status = drev_get_motion_board_name(1, name, &size);
    if (status != 0) {
        fprintf(stderr, "board 1 name: error %d\n", (int)status);
        return 1;
    }
    printf("board 1: %s, type %u\n", name, (unsigned)type);
    return type == 28 ? 0 : 1;
}
