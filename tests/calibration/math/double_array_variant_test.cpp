/*
 * Tests CDoubleArrayVariant, a VARIANT tagged VT_ARRAY | VT_R8 whose SAFEARRAY of doubles is built
 * and copied from a source pointer or span, with up to three sizes. The PlotArray fixture reads
 * the task-memory block count in SetUp and requires TearDown to find it unchanged, so every test
 * also checks that no array memory is left behind. The tests cover shapes and memory order,
 * impossible sizes and failed allocations (CMemoryException), and a null or short source, bad
 * indices and locked arrays (COleException carrying the call's SCODE).
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "com/testing.h"
#include "math/double_array_variant.h"
#include "mfc/afx.h"

namespace {

// Values start at 0.5 and step by 1, so they are distinct and nonzero and each copied element
// shows its source position.
std::vector<double> Ramp(std::size_t n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 0.5);
    return v;
}

class PlotArray : public testing::Test {
protected:
    void SetUp() override { blocks_ = plat::com::counters().task_blocks; }
    // Any array that is neither cleared nor destroyed keeps its blocks counted, and the test fails
    // here.
    void TearDown() override { EXPECT_EQ(plat::com::counters().task_blocks, blocks_) << "task memory left behind"; }
    int64_t blocks_ = 0;
};

// counts holds the dimension counts expected from size1 to size3, for example sizes 3, 2, 0 give
// {3, 2}.
struct ShapeCase {
    std::string name;
    int32_t size1, size2, size3;
    std::vector<int64_t> counts;
};

class PlotArrayShapes : public PlotArray, public testing::WithParamInterface<ShapeCase> {};

TEST_P(PlotArrayShapes, MakesTheDimensionsFromTheLeadingSizesAndCopiesTheSource) {
    const ShapeCase& c = GetParam();
    uint64_t total = 1;
    // The product of the expected counts, for example 2 * 3 * 4 = 24 for three dimensions.
    for (int64_t n : c.counts) total *= static_cast<uint64_t>(n);
    const std::vector<double> source = Ramp(total + 3);  // more than needed: only the array's share is copied
    CDoubleArrayVariant array(source.data(), c.size1, c.size2, c.size3);

    EXPECT_EQ(array.Variant()->vt, VT_ARRAY | VT_R8);
    // The numeric value of the tag that the line above builds from the named flags.
    EXPECT_EQ(array.Variant()->vt, 0x2005);
    EXPECT_EQ(array.Variant()->parray, array.Array());
    EXPECT_EQ(reinterpret_cast<VARIANT*>(&array), array.Variant());  // passes where a VARIANT is expected
    ASSERT_EQ(array.GetDimensionCount(), c.counts.size());
    EXPECT_EQ(array.GetElementSize(), 8u);
    EXPECT_EQ(array.GetTotalElementCount(), total);
    // SAFEARRAY dimensions are numbered from 1, and each must start at index 0.
    for (UINT d = 1; d <= c.counts.size(); ++d) {
        LONG lower = -1;
        ASSERT_EQ(SafeArrayGetLBound(array.Array(), d, &lower), S_OK);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(array.GetElementCount(d), c.counts[d - 1]) << d;
    }
    // Memory order: the first index varies fastest.
    void* data = nullptr;
    array.AccessData(&data);
    EXPECT_EQ(std::vector<double>(static_cast<double*>(data), static_cast<double*>(data) + total),
              std::vector<double>(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(total)));
    // The lock is released so that the array can be freed later; the locked case is tested below.
    array.UnaccessData();
    // For {3, 2}, index[0] = 2 lies in the 3-long dimension that varies fastest, so the element is
    // source[2 + 3 * 1] = source[5] = 5.5.
    if (c.counts.size() == 2) {
        LONG index[] = {2, 1};
        double element = 0.0;
        ASSERT_EQ(SafeArrayGetElement(array.Array(), index, &element), S_OK);
        EXPECT_EQ(element, source[2 + 3 * 1]);
    }
}

// A size below 1 ends the list, and later sizes are ignored, so 5, -1, 7 gives one dimension. The
// case name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Cases, PlotArrayShapes,
                         testing::Values(ShapeCase{"samples_1000", 1000, -1, -1, {1000}},
                                         ShapeCase{"three_by_two_third_size_0_stops", 3, 2, 0, {3, 2}},
                                         ShapeCase{"three_dimensions", 2, 3, 4, {2, 3, 4}},
                                         ShapeCase{"a_size_below_1_ends_the_list", 5, -1, 7, {5}},
                                         ShapeCase{"single_element", 1, 1, 1, {1, 1, 1}}),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// 65536 cubed is 2^48 elements, and at 8 bytes each that is 2^51 bytes, as the case name says.
TEST_F(PlotArray, RaisesTheMemoryExceptionBeforeAnyCopyWhenTheArrayCannotBeMade) {
    const double one = 1.0;
    struct {
        const char* name;
        int32_t size1, size2, size3;
    } const cases[] = {
        {"no_dimension", 0, 5, 5},
        {"negative_first_size", -1, 5, 5},
        {"2_to_the_51_bytes", 65536, 65536, 65536},
        {"product_overflows_64_bits", 2147483647, 2147483647, 2147483647},
        {"just_above_the_limit", 268435457, -1, -1},
    };
    // The source holds one double: a copy of the requested size would read far past it.
    for (const auto& c : cases) EXPECT_THROW(CDoubleArrayVariant(&one, c.size1, c.size2, c.size3), CMemoryException) << c.name;
}

TEST_F(PlotArray, RefusesAMissingOrShortSourceWithAnOleException) {
    const std::vector<double> source = Ramp(5);
    struct {
        const char* name;
        bool null;
        std::size_t available;
        SCODE code;
    } const cases[] = {
        {"null_source", true, 0, E_POINTER},
        {"span_shorter_than_the_array", false, 5, E_INVALIDARG},
    };
    // Each array lives only inside the try, so if nothing is raised it is destroyed before
    // ADD_FAILURE reports the case.
    for (const auto& c : cases) {
        try {
            if (c.null) {
                CDoubleArrayVariant array(static_cast<const double*>(nullptr), 6, -1, -1);
            } else {
                CDoubleArrayVariant array(std::span<const double>(source.data(), c.available), 3, 2, -1);
            }
            ADD_FAILURE() << c.name << ": nothing raised";
        } catch (const COleException& e) {
            EXPECT_EQ(e.m_sc, c.code) << c.name;
        }
    }
    // A span of exactly as many values as the single size asks for is accepted.
    CDoubleArrayVariant fits(std::span<const double>(source), 5);
    EXPECT_EQ(fits.GetTotalElementCount(), 5u);
}

TEST_F(PlotArray, AFailedAllocationRaisesTheMemoryExceptionAndLeavesNothing) {
    const std::vector<double> source = Ramp(10);
    // fail_allocation(0) fails the first allocation and fail_allocation(1) fails the second.
    // TearDown then shows that the header is not left behind when the data allocation fails.
    for (unsigned skip : {0u, 1u}) {  // the array's header, then its data
        plat::com::fail_allocation(skip);
        EXPECT_THROW(CDoubleArrayVariant(source.data(), 10), CMemoryException) << skip;
        // Cleared each round so that the next round, and later tests, can allocate normally.
        plat::com::clear_allocation_failure();
    }
}

TEST_F(PlotArray, ClearFreesTheArrayAndASecondClearLeavesAnEmptyVariant) {
    const std::vector<double> source = Ramp(1000);
    CDoubleArrayVariant array(source.data(), 1000, -1, -1);
    // The counter rises with the live array, which shows it measures this array's memory.
    EXPECT_GT(plat::com::counters().task_blocks, blocks_);
    array.Clear();
    EXPECT_EQ(plat::com::counters().task_blocks, blocks_);
    EXPECT_EQ(array.Variant()->vt, VT_EMPTY);
    EXPECT_EQ(array.Array(), nullptr);
    // Clearing an empty variant raises nothing and leaves it empty.
    array.Clear();
    EXPECT_EQ(array.Variant()->vt, VT_EMPTY);
    EXPECT_EQ(array.GetTotalElementCount(), 0u);
    EXPECT_EQ(array.GetDimensionCount(), 0u);
    try {
        // With no array, asking for any dimension's count raises E_INVALIDARG.
        array.GetElementCount(1);
        ADD_FAILURE() << "no array, yet a count";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, E_INVALIDARG);
    }
}

TEST_F(PlotArray, FailingCallsRaiseTheOleExceptionWithTheirResult) {
    const std::vector<double> source = Ramp(6);
    CDoubleArrayVariant array(source.data(), 3, 2);
    try {
        // A two-dimensional array has no third dimension, which gives DISP_E_BADINDEX.
        array.GetElementCount(3);
        ADD_FAILURE() << "a third dimension answered";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_BADINDEX);
    }
    // A locked array cannot be cleared: the OLE exception, and the VARIANT keeps the array
    // until it is released.
    void* data = nullptr;
    array.AccessData(&data);
    try {
        array.Clear();
        ADD_FAILURE() << "a locked array was cleared";
    } catch (const COleException& e) {
        EXPECT_EQ(e.m_sc, DISP_E_ARRAYISLOCKED);
    }
    EXPECT_EQ(array.Variant()->vt, VT_ARRAY | VT_R8);
    // The lock is released through the raw SAFEARRAY, which the variant still holds after the
    // failed Clear.
    ASSERT_EQ(SafeArrayUnaccessData(array.Variant()->parray), S_OK);
    array.Clear();
    EXPECT_EQ(array.Variant()->vt, VT_EMPTY);
}

TEST_F(PlotArray, TheDestructorFreesAnArrayNeverCleared) {
    const std::vector<double> source = Ramp(64);
    { CDoubleArrayVariant array(source.data(), 8, 8); }
    // TearDown finds the task memory back where it was.
}

}  // namespace
