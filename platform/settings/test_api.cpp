/*
 * Gives tests a table of hooks into this process's settings store, reached only through
 * qvmcInitTestInterface. Each hook checks its pointers and ranges, answers QVMCINIT_E_POINTER or
 * QVMCINIT_E_RANGE on bad input, and otherwise forwards to qvs::process_store(). The hooks switch
 * the database, provision boards, read and clear the call journal, and inject faults or stored
 * values that later store calls match against.
 */
#include "test_api.h"

#include <cstring>

#include "store.h"

namespace {

int32_t use_database(const char* path) {
    if (!path || !*path) return QVMCINIT_E_POINTER;
    qvs::process_store().reopen(path);
    return QVMCINIT_OK;
}

int32_t provision(int32_t board, const QvmcInitTestBoard* info) {
    if (!info) return QVMCINIT_E_POINTER;
    // An unknown type code gives no facts, so nothing is provisioned and the caller gets
    // QVMCINIT_E_RANGE.
    auto facts = qvs::facts_for_type(info->type_code);
    if (!facts) return QVMCINIT_E_RANGE;
    // 0xFFFFFFFF keeps the type's count. For example, axes = 0xFFFFFFFF leaves facts->axes as
    // facts_for_type set it, while axes = 2 overrides it.
    auto take = [](uint32_t given, uint32_t& count) {
        if (given != 0xFFFFFFFFu) count = given;
    };
    take(info->axes, facts->axes);
    take(info->io_lines, facts->io_lines);
    take(info->adcs, facts->adcs);
    take(info->encoders, facts->encoders);
    take(info->dacs, facts->dacs);
    take(info->steppers, facts->steppers);
    take(info->pwms, facts->pwms);
    return qvs::process_store().provision(board, *facts);
}

uint32_t journal_size() { return static_cast<uint32_t>(qvs::process_store().journal().size()); }

int32_t journal_line(uint32_t index, char* text, uint32_t size) {
    if (!text || size == 0) return QVMCINIT_E_POINTER;
    // Taking one copy of the journal keeps the bounds check and the copied text on the same lines.
    auto lines = qvs::process_store().journal();
    if (index >= lines.size()) return QVMCINIT_E_RANGE;
    // At most size - 1 bytes are copied so the terminator always fits. For example,
    // "SetU32(1,2,8,1)=0" (17 chars) into size 8 gives "SetU32(" and QVMCINIT_E_CAPACITY.
    std::size_t n = std::min<std::size_t>(lines[index].size(), size - 1);
    std::memcpy(text, lines[index].data(), n);
    text[n] = '\0';
    return n < lines[index].size() ? QVMCINIT_E_CAPACITY : QVMCINIT_OK;
}

void journal_clear() { qvs::process_store().clear_journal(); }

int32_t inject_fault(int32_t ordinal, int32_t board, uint32_t resource, uint32_t attribute, int32_t code,
                     int32_t times) {
    // These are the values of the qvs::Op enumerators. Any other ordinal, or times 0, is refused
    // before the cast to qvs::Op.
    static const int32_t kOrdinals[] = {3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 19, 22, 23, 24, 31, 32, 33, 34};
    bool known = false;
    for (int32_t o : kOrdinals) known = known || o == ordinal;
    if (!known || times == 0) return QVMCINIT_E_RANGE;
    qvs::process_store().inject_fault(
        qvs::Fault{static_cast<qvs::Op>(ordinal), board, resource, attribute, code, times, std::nullopt});
    return QVMCINIT_OK;
}

void clear_faults() { qvs::process_store().clear_faults(); }

int32_t inject_stored(qvs::Op op, int32_t board, uint32_t resource, uint32_t attribute, qvs::InjectedValue value,
                      int32_t times) {
    if (times == 0) return QVMCINIT_E_RANGE;
    // A stored-value fault carries QVMCINIT_OK as its code; the value is what the matching read
    // answers.
    qvs::process_store().inject_fault(qvs::Fault{op, board, resource, attribute, QVMCINIT_OK, times, std::move(value)});
    return QVMCINIT_OK;
}

int32_t inject_u32(int32_t board, uint32_t resource, uint32_t attribute, uint32_t value, int32_t times) {
    return inject_stored(qvs::Op::GetU32, board, resource, attribute, value, times);
}

int32_t inject_f64(int32_t board, uint32_t resource, uint32_t attribute, double value, int32_t times) {
    return inject_stored(qvs::Op::GetF64, board, resource, attribute, value, times);
}

int32_t inject_u32_array(int32_t board, uint32_t resource, uint32_t attribute, const uint32_t* values, uint32_t count,
                         int32_t times) {
    // A null pointer is accepted only with count 0, which yields an empty array.
    if (!values && count > 0) return QVMCINIT_E_POINTER;
    return inject_stored(qvs::Op::GetU32Array, board, resource, attribute,
                         std::vector<uint32_t>(values, values + count), times);
}

int32_t inject_string(int32_t board, uint32_t resource, uint32_t attribute, const char* text, int32_t times) {
    if (!text) return QVMCINIT_E_POINTER;
    return inject_stored(qvs::Op::GetString, board, resource, attribute, std::string(text), times);
}

// Initializers are positional, so this order must match the fields of QvmcInitTestApi.
const QvmcInitTestApi kApi = {use_database,  provision,    journal_size, journal_line, journal_clear,
                              inject_fault,  clear_faults, inject_u32,   inject_f64,   inject_u32_array,
                              inject_string};

}  // namespace

QVMCINIT_API const QvmcInitTestApi* qvmcInitTestInterface(void) { return &kApi; }
