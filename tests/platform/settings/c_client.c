/* The public headers are C: a C caller sees the attribute names, codes and test interface. */
#include "settings/qvmcinit.h"
#include "settings/test_api.h"

int settings_c_client_attribute(void) {
    return SETTING_STICTION_REVERSE_VOLTAGE + SETTING_NUM_AXES + QVMCINIT_E_UNBOUND + (int)QUERY_CURRENT;
}

unsigned settings_c_client_test_api_size(void) { return (unsigned)sizeof(QvmcInitTestApi); }
