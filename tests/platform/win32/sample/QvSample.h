/* Public C header of the sample module, generated from its export list. */
#ifndef QVSAMPLE_H
#define QVSAMPLE_H

#include <stdint.h>

#ifdef __cplusplus
#define SAMPLE_API extern "C" __attribute__((visibility("default")))
#else
#define SAMPLE_API __attribute__((visibility("default")))
#endif

#define SAMPLE_EXPORT(ret, name, params, ordinal) SAMPLE_API ret name params;
#include "sample_exports.inc"
#undef SAMPLE_EXPORT

#endif
