// A module without a directory of its own that links the sample module.
#include "QvSample.h"

extern "C" __attribute__((visibility("default"))) int32_t user_twice(int32_t v) { return sample_add(v, v); }
