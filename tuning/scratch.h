// Scratch memory for the numeric core: allocation failure becomes TM_NO_MEMORY
// instead of an exception, and the memory goes with the owner on every return path.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

namespace tuning_detail {

template <class T>
bool Allocate(std::vector<T>& v, std::size_t n) {
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Number of elements of a rows x cols matrix, or -1 when a dimension is negative.
inline std::int64_t Elements(std::int32_t rows, std::int32_t cols) {
    if (rows < 0 || cols < 0) return -1;
    return static_cast<std::int64_t>(rows) * cols;
}

template <class T>
bool Holds(std::span<T> s, std::int64_t count) {
    return count >= 0 && static_cast<std::uint64_t>(count) <= s.size();
}

inline bool AllFinite(std::span<const double> s) {
    for (double x : s)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace tuning_detail
