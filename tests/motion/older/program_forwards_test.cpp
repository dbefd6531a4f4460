// Earlier names of the onboard-program exports: each sends what its current export sends.
#include "older_fixture.h"

namespace motion::testing {
namespace {

using ProgramForwards = OlderTest;

// Save, delete and free become operations 0, 1 and 2 of the object call, with an empty reply to
// 481 queued each time. Jump maps keep their low 8 bits, so 0x1A5 becomes 0xA5 and 0x25A becomes
// 0x5A.
TEST_F(ProgramForwards, EachEarlierNameSendsWhatItsCurrentExportSends) {
    Same({
        {"save", [] { return drev_save_object(H594, 3); }, [] { return drev_object_mem_manage(H594, 3, 0); }, 481, {}},
        {"delete", [] { return drev_delete_object(H594, 3); }, [] { return drev_object_mem_manage(H594, 3, 1); }, 481,
         {}},
        {"free", [] { return drev_free_object(H594, 8); }, [] { return drev_object_mem_manage(H594, 8, 2); }, 481, {}},
        {"label", [] { return drev_insert_label(H594, 77, 5); }, [] { return drev_insert_program_label(H594, 5); }},
        {"jump, maps cut to 8 bits", [] { return drev_jump_label_on_condition(H594, 0x23, 9, 0x1A5, 0x25A, 1, 7); },
         [] { return drev_jump_on_event(H594, 0x23, 9, 0xA5, 0x5A, 1, 7); }},
    });
    // Object 9 is one past the 8 objects the fixture gives each board. These rows need only match
    // each other's status and log, without reaching the board.
    Same({
        {"object 9", [] { return drev_save_object(H594, 9); }, [] { return drev_object_mem_manage(H594, 9, 0); }},
        {"label 0", [] { return drev_insert_label(H594, 77, 0); }, [] { return drev_insert_program_label(H594, 0); }},
        {"jump, absent board", [] { return drev_jump_label_on_condition(ABSENT, 1, 9, 0, 0, 1, 7); },
         [] { return drev_jump_on_event(ABSENT, 1, 9, 0, 0, 1, 7); }},
    }, false);
}

}  // namespace
}  // namespace motion::testing
