/* A small program on the motion library: asks each board named on the command line for
   its type and its status register and prints "board N: type T, status register: S", one
   line each (S is the call's result when it fails), then exits with 0. */
#include <stdio.h>
#include <stdlib.h>

#include "DrevMotion32.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        int32_t board = (int32_t)atoi(argv[i]);
        uint32_t type = 0;
        uint16_t csr = 0;
        drev_get_motion_board_info(board, 1120, &type);
        int32_t status = drev_read_csr_rtn(board, &csr);
        printf("board %d: type %u, status register: %d\n", (int)board, (unsigned)type, status == 0 ? (int)csr : (int)status);
    }
    return 0;
}
