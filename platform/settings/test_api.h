/* Test interface of QVMCInit: provisioning, an in-memory or scratch database, the call journal,
 * fault injection and stored values put in place. Only tests reach it, by the name "qvmcInitTestInterface"; no ordinal leads here
 * and the binding helper never binds it.
 */
#pragma once

#include <stdint.h>

#include "qvmcinit.h"

/* Operation codes of faults: the ordinals of the operations. */
#define QVMCINIT_TEST_ANY_BOARD (-1)
#define QVMCINIT_TEST_ANY 0xFFFFFFFFu

typedef struct QvmcInitTestBoard {
    uint32_t type_code;  /* board type code of the motion library, e.g. 28 for a PCI-H594 */
    /* Resource counts; a count of 0xFFFFFFFF keeps the usual count of the type. */
    uint32_t axes, io_lines, adcs, encoders, dacs, steppers, pwms;
} QvmcInitTestBoard;

typedef struct QvmcInitTestApi {
    /* Closes the store's database and uses `path` from the next call on: a file, a SQLite "file:"
     * URI, or ":memory:" for a private database in memory. Cached and unsaved data are dropped. */
    int32_t (*use_database)(const char* path);
    /* Records the type and resources of a board; a change of type drops its stored settings. */
    int32_t (*provision)(int32_t board, const QvmcInitTestBoard* board_info);
    /* The journal of every Set, SetArray, Save and Release, as lines such as "SetU32(1,2,8,1)=0". */
    uint32_t (*journal_size)(void);
    /* Copies line `index` (terminated, cut to `size`); QVMCINIT_E_RANGE past the end. */
    int32_t (*journal_line)(uint32_t index, char* text, uint32_t size);
    void (*journal_clear)(void);
    /* The next `times` calls (-1: all) of operation `ordinal` that match board, resource and
     * attribute (QVMCINIT_TEST_ANY... for any) return `code`; HasAttribute then answers 0. */
    int32_t (*inject_fault)(int32_t ordinal, int32_t board, uint32_t resource, uint32_t attribute, int32_t code,
                            int32_t times);
    void (*clear_faults)(void);
    /* The next `times` reads (-1: all) of the attribute (QVMCINIT_TEST_ANY... for any) answer
     * this value as if the store held it, whatever the attribute's limits or length allow:
     * GetU32, GetF64 and GetU32Array (`count` values; more than the caller's capacity gives
     * QVMCINIT_E_CAPACITY). clear_faults drops them too. */
    int32_t (*inject_u32)(int32_t board, uint32_t resource, uint32_t attribute, uint32_t value, int32_t times);
    int32_t (*inject_f64)(int32_t board, uint32_t resource, uint32_t attribute, double value, int32_t times);
    int32_t (*inject_u32_array)(int32_t board, uint32_t resource, uint32_t attribute, const uint32_t* values,
                                uint32_t count, int32_t times);
    /* The same for GetString: `text` (terminated) answers, cut to the caller's size as a
     * stored text is. */
    int32_t (*inject_string)(int32_t board, uint32_t resource, uint32_t attribute, const char* text, int32_t times);
} QvmcInitTestApi;

QVMCINIT_API const QvmcInitTestApi* qvmcInitTestInterface(void);
