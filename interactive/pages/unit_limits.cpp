// Reads in a temporary unit, with the unit written back on every way out.
#include "unit_limits.h"

#include "settings/binding.h"

namespace {

// Writes the unit a resource held back when the reads are over, however they end.
class UnitWriteBack {
public:
    UnitWriteBack(std::int32_t board, std::uint32_t resource, std::uint32_t attribute, std::uint32_t unit)
        : board_(board), resource_(resource), attribute_(attribute), unit_(unit) {}
    ~UnitWriteBack() {
        if (!done_) Finish();
    }
    UnitWriteBack(const UnitWriteBack&) = delete;
    UnitWriteBack& operator=(const UnitWriteBack&) = delete;

    std::int32_t Finish() {
        done_ = true;
        return qvmcinit::set_u32(board_, resource_, attribute_, unit_);
    }

private:
    std::int32_t board_;
    std::uint32_t resource_;
    std::uint32_t attribute_;
    std::uint32_t unit_;
    bool done_ = false;
};

}  // namespace

std::int32_t ReadInUnit(std::int32_t board, std::uint32_t resource, std::uint32_t unit_attribute,
                        std::uint32_t unit, const std::function<void()>& reads, bool* ran) {
    if (ran) *ran = false;
    std::uint32_t held = 0;
    if (std::int32_t st = qvmcinit::get_u32(board, resource, unit_attribute, &held)) return st;
    UnitWriteBack write_back(board, resource, unit_attribute, held);
    // A refused write may still have changed the store's view: the write-back runs anyway.
    std::int32_t status = qvmcinit::set_u32(board, resource, unit_attribute, unit);
    if (status == 0 && reads) {
        if (ran) *ran = true;
        reads();
    }
    const std::int32_t back = write_back.Finish();
    return status ? status : back;
}
