// A second module that registers window messages, to show that a name gives the same
// number in every module of the process.
#include "win32/winuser.h"

extern "C" __attribute__((visibility("default"))) UINT sample_register_message(const char* name) {
    return RegisterWindowMessageA(name);
}
