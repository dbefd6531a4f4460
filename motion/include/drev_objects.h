/* Records of the board objects (onboard programs and buffers) that the library hands
   to its callers. */
#ifndef DREV_OBJECTS_H
#define DREV_OBJECTS_H

#include <stdint.h>

/* One entry of a board's object registry (drev_read_registry_rtn). The two 32-bit
   values are the board's own record of the object. */
typedef struct DREV_REGISTRY_ENTRY {
    uint16_t object; /* object number */
    uint16_t type;   /* 1 onboard program, 2 buffer */
    uint32_t start;
    uint32_t size;
} DREV_REGISTRY_ENTRY;

#endif
