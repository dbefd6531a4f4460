/* The public error header compiles as C and gives the codes their values. */
#include "drev_errors.h"

int drev_errors_c_bad_board_id(void) { return QVMC_badBoardIDError; }
int drev_errors_c_last_code(void) { return QVMC_invalidMasterEnabledError; }
int drev_errors_c_combined(void) { return DESCRIPTION_COMBINED; }
