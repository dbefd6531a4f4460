// Reference-search parameters of an axis, kept by the driver interface.
#include "DrevMotion32.h"
#include "core/args.h"
#include "core/driver_interface.h"
#include "lowlevel/driver_route.h"

using namespace motion;

// The parameter set `selector` of the axis; no board-type check.
int32_t drev_load_reference_parameter(int32_t board, int32_t axis, int32_t selector, int32_t attribute, double value) {
    EnsureDriverRoute();
    return WithDriverInterface<IQvmcReference>(Byte(board), IID_IQvmcReference, [&](IQvmcReference& reference) {
        DREV_CHECK(reference.SelectAxis(Byte(axis)));
        DREV_CHECK(reference.SelectSet(Byte(selector)));
        return reference.SetAttribute(Word(attribute), value);
    });
}

int32_t drev_get_reference_parameter(int32_t board, int32_t axis, int32_t, int32_t attribute, double* value) {
    EnsureDriverRoute();
    return WithDriverInterface<IQvmcReference>(Byte(board), IID_IQvmcReference, [&](IQvmcReference& reference) {
        DREV_CHECK(reference.SelectAxis(Byte(axis)));
        return reference.GetAttribute(Word(attribute), value);
    });
}
