// Earlier names of the onboard-program exports.
#include <cstdint>

#include "DrevMotion32.h"
#include "core/args.h"

// All three object forms go through one memory-manage call: save sends 0, delete 1 and free 2.
int32_t drev_save_object(int32_t board, int32_t object) { return drev_object_mem_manage(board, object, 0); }
int32_t drev_delete_object(int32_t board, int32_t object) { return drev_object_mem_manage(board, object, 1); }
int32_t drev_free_object(int32_t board, int32_t object) { return drev_object_mem_manage(board, object, 2); }
// The second argument is ignored.
int32_t drev_insert_label(int32_t board, int32_t, int32_t label) { return drev_insert_program_label(board, label); }
int32_t drev_jump_label_on_condition(int32_t board, int32_t resource, int32_t condition, int32_t mustOn,
                                     int32_t mustOff, int32_t matchType, int32_t label) {
    // Only the two masks are narrowed through motion::Byte; the resource, condition, match type
    // and label are sent as given.
    return drev_jump_on_event(board, resource, condition, motion::Byte(mustOn), motion::Byte(mustOff), matchType,
                              label);
}
