// The test driver as a driver module of its own, built into a directory of its own that
// only QV_MODULE_PATH names.
#include "test_driver.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driver,
                                                                       PUNICODE_STRING registry_path) {
    return kt::DriverEntry(driver, registry_path);
}
