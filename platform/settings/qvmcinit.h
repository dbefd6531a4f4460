/* QVMCInit: the settings store of the motion boards.
 *
 * A setting is addressed by board (1 to 32), resource (0 = the board; else the 1-based index of an
 * axis, encoder, ADC channel, PWM output or digital I/O port) and attribute number. Every operation
 * but qvmcInitHasAttribute and qvmcInitRelease returns 0 or a negative QVMCINIT_E_ code.
 * Callers bind the library lazily by ordinal (settings/binding.h).
 *
 * A saved value outside its attribute's limits reads as the attribute's default (a write of one is
 * refused with QVMCINIT_E_RANGE). A damaged database is kept under the name PATH.damaged (or
 * PATH.damaged-N) and a new one with the default settings takes its place; the store says so once
 * on standard error, and qvmcInitGetNotice (text, size in and out, as qvmcInitGetString) answers
 * what it said, "" when nothing.
 *
 * Writes stay in the writing process until qvmcInitSave (board) stores all of the board's
 * writes in one transaction; qvmcInitDiscard (board) drops the board's writes that are not
 * saved, so that a commit refused half-way leaves nothing behind for a later save. A save
 * stores each value written, whatever the process read before. qvmcInitIsWritten (board,
 * resource, attribute, *written) tells whether the process holds an unsaved write of a setting,
 * and qvmcInitDiscardSetting (board, resource, attribute) drops it, so that a caller that
 * switches a setting for a while can leave it as saved.
 * A process reads a board's saved settings once; qvmcInitRefresh (board) reads them again, so
 * that what other programs saved since shows, its unsaved writes kept.
 *
 * A database file replaced at its path (renamed over, deleted, moved away) is followed: the next
 * call reads the file now at the path, the process's unsaved writes kept, and a save goes there.
 * A database, or its journal, that is no regular file (a named pipe, a directory) is never
 * opened: calls answer QVMCINIT_E_DATABASE until it is gone, and the store says so once.
 */
#pragma once

#include <stdint.h>

#if defined(__cplusplus)
#define QVMCINIT_API extern "C" __attribute__((visibility("default")))
#else
#define QVMCINIT_API __attribute__((visibility("default")))
#endif

/* Selectors of the query operations. */
#define QUERY_MINIMUM 0u
#define QUERY_MAXIMUM 1u
#define QUERY_DEFAULT 2u
#define QUERY_DISPLAY_FORMAT 3u
#define QUERY_CURRENT 5u

/* Display format codes (QUERY_DISPLAY_FORMAT): eight decimals, one decimal, anything else none. */
#define QVMCINIT_FORMAT_NONE 0u
#define QVMCINIT_FORMAT_EIGHT_DECIMALS 6u
#define QVMCINIT_FORMAT_ONE_DECIMAL 7u

/* Boards the store knows: 1 to 32. */
#define QVMCINIT_FIRST_BOARD 1
#define QVMCINIT_LAST_BOARD 32

/* Status codes. */
#define QVMCINIT_OK 0
#define QVMCINIT_E_BOARD (-1)          /* board number outside 1 to 32 */
#define QVMCINIT_E_NO_BOARD (-2)       /* the store has no type for this board */
#define QVMCINIT_E_RESOURCE (-3)       /* resource not of the attribute's kind or beyond the board's count */
#define QVMCINIT_E_ATTRIBUTE (-4)      /* unknown attribute number */
#define QVMCINIT_E_NOT_APPLICABLE (-5) /* the attribute does not apply to this board type */
#define QVMCINIT_E_TYPE (-6)           /* operation of the wrong type for the attribute */
#define QVMCINIT_E_RANGE (-7)          /* value outside the attribute's limits */
#define QVMCINIT_E_SELECTOR (-8)       /* unknown query selector */
#define QVMCINIT_E_POINTER (-9)        /* a required pointer is null */
#define QVMCINIT_E_CAPACITY (-10)      /* the caller's buffer is too small, or an array too long */
#define QVMCINIT_E_READ_ONLY (-11)     /* a fact of the board, not a setting */
#define QVMCINIT_E_NAME (-12)          /* settings-set name empty, too long or with control characters */
#define QVMCINIT_E_BUSY (-13)          /* another process held the database longer than the wait limit */
#define QVMCINIT_E_DATABASE (-14)      /* the database could not be opened, read or written */
#define QVMCINIT_E_UNBOUND (-15)       /* the caller could not bind the store (binding helper only) */
#define QVMCINIT_E_FULL (-16)          /* no room on the file system to write the database */
#define QVMCINIT_E_NOT_WRITABLE (-17)  /* the database or its directory is read-only (file system or permissions), or may not be read */

/* Longest settings-set name in bytes, without the terminator. */
#define QVMCINIT_MAX_SET_NAME 63u

/* Attribute numbers. */
enum QvmcInitAttribute {
#define QV_ATTR(number, name, type, scope, boards, minimum, maximum, deflt, format, unit, rule, length, view) \
    name = number,
#define QV_ALIAS(name, number) name = number,
#include "attributes.inc"
};

#define QVMCINIT_EXPORT(ordinal, ret, name, member, unbound, params, args) QVMCINIT_API ret name params;
#include "qvmcinit_exports.inc"
