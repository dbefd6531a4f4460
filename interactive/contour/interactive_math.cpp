// Evenly spaced values, the cubic spline and the table lookups of the contoured move.
#include "interactive_math.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

// Each entry of INTERACTIVE_MATH_STATUS_LIST becomes one case, so the texts follow that list; a
// value not in it gets "unknown status".
const char* InteractiveMathStatusText(int32_t status) {
    switch (status) {
#define INTERACTIVE_MATH_STATUS_TEXT(name, value, text) \
    case value:                                          \
        return text;
        INTERACTIVE_MATH_STATUS_LIST(INTERACTIVE_MATH_STATUS_TEXT)
#undef INTERACTIVE_MATH_STATUS_TEXT
    }
    return "unknown status";
}

// Each value is the previous one plus the step, so the last can differ from b by rounding.
// Example: n = 5 over 0 to 1 gives 0, 0.25, 0.5, 0.75, 1. Only the first n entries are written.
int32_t CInteractiveMath::FillRange(uint32_t n, double a, double b, std::span<double> out) {
    if (n < 2) return kMathTooFewValues;
    if (out.size() < n) return kMathShortArray;
    const double step = (b - a) / (n - 1);
    out[0] = a;
    for (uint32_t k = 1; k < n; ++k) out[k] = out[k - 1] + step;
    return kMathOk;
}

int32_t CInteractiveMath::SplineSecondDerivatives(std::span<const double> x, std::span<const double> y, uint32_t n,
                                                  double slopeStart, double slopeEnd, std::span<double> y2) {
    if (n < 1) return kMathNoPoints;
    if (x.size() < n || y.size() < n || y2.size() < n) return kMathShortArray;
    if (n == 1) {
        y2[0] = 0.0;
        return kMathOk;
    }
    // The ends divide by their own interval, which the inner checks below do not cover.
    if (x[1] == x[0] || x[n - 1] == x[n - 2]) return kMathZeroWidth;
    std::vector<double> u;
    try {
        u.resize(n);
    } catch (const std::bad_alloc&) {
        return kMathNoMemory;
    }
    // An end slope above kNaturalSlope gives a natural end (zero second derivative); otherwise the
    // first derivative at that end is fixed to the given slope.
    if (slopeStart > kNaturalSlope) {
        y2[0] = u[0] = 0.0;
    } else {
        y2[0] = -0.5;
        u[0] = (3.0 / (x[1] - x[0])) * ((y[1] - y[0]) / (x[1] - x[0]) - slopeStart);
    }
    // Forward sweep of the tridiagonal system: y2 temporarily holds the elimination factors and u
    // the right-hand sides.
    for (uint32_t i = 1; i + 1 < n; ++i) {
        // Every adjacent interval must have nonzero width; the abscissae are not required to rise.
        if (x[i + 1] == x[i - 1] || x[i] == x[i - 1] || x[i + 1] == x[i]) return kMathZeroWidth;
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6.0 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    double qn = 0.0;
    double un = 0.0;
    if (!(slopeEnd > kNaturalSlope)) {
        const double h = x[n - 1] - x[n - 2];
        qn = 0.5;
        un = (3.0 / h) * (slopeEnd - (y[n - 1] - y[n - 2]) / h);
    }
    // For a natural end qn = un = 0, so the last second derivative is 0.
    y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0);
    // Back-substitution from n - 2 down to 0; the post-decrement test stops there without wrapping
    // the unsigned k.
    for (uint32_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
    return kMathOk;
}

int32_t CInteractiveMath::SplineValue(std::span<const double> x, std::span<const double> y,
                                      std::span<const double> y2, uint32_t n, double xv, double& out) {
    if (n < 1) return kMathNoPoints;
    if (x.size() < n || y.size() < n || y2.size() < n) return kMathShortArray;
    uint32_t lo = 0;
    uint32_t hi = n - 1;
    // The bisection works for rising or falling abscissae. A value outside the range lands in the
    // first or last interval and is extrapolated by that cubic.
    const bool ascending = x[n - 1] > x[0];
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (ascending ? xv < x[mid] : !(xv <= x[mid])) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    const double h = x[hi] - x[lo];
    // With a single point lo = hi = 0, so h is 0 and the answer is kMathZeroWidth.
    if (h == 0.0) return kMathZeroWidth;
    const double a = (x[hi] - xv) / h;
    const double b = (xv - x[lo]) / h;
    out = a * y[lo] + b * y[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6.0;
    return kMathOk;
}

int32_t CInteractiveMath::LocateIndex(std::span<const double> table, uint32_t n, double x, double& out) {
    if (table.size() < n) return kMathShortArray;
    if (cursor_ == 0) {
        minimum_ = maximum_ = 0.0;
        minimumIndex_ = maximumIndex_ = 0;
    }
    const double e = kLookupTolerance;
    // A value still inside the last interval, where the previous one was found, is found
    // there again rather than snapping back to the largest entry seen.
    const uint32_t start = n >= 2 ? std::min(cursor_, n - 2) : cursor_;
    // Only entries from the cursor on are scanned, and only they feed the minimum and maximum; the
    // last entry is never included in them.
    for (uint32_t i = start; i + 1 < n; ++i) {
        if (table[i] < minimum_) {
            minimum_ = table[i];
            minimumIndex_ = i;
        }
        if (table[i] > maximum_) {
            maximum_ = table[i];
            maximumIndex_ = i;
        }
        if (x < table[i] + e || x < table[i + 1] + e) {
            const double width = table[i + 1] - table[i];
            // Example: a table of 0, 10, 25, x = 15 and cursor 0. Interval 0 fails, interval 1
            // matches, so the index is 1 + 5 / 15, about 1.333, and the cursor becomes 2.
            double index = width != 0.0 ? i + (x - table[i]) / width : static_cast<double>(i);
            // A negative index only arises for x below the table's first entry; it is clamped to
            // 0.
            if (index < 0.0) index = 0.0;
            out = index;
            cursor_ = i + 1;
            return kMathOk;
        }
    }
    uint32_t found;
    if (x > maximum_ - e) {
        found = maximumIndex_;
    } else if (x < minimum_ + e) {
        found = minimumIndex_;
    } else if (std::fabs(x - maximum_) < 10.0) {
        found = maximumIndex_;
    } else if (std::fabs(x - minimum_) < 10.0) {
        found = minimumIndex_;
    } else {
        // On kMathNotFound neither out nor the cursor changes.
        return kMathNotFound;
    }
    out = found;
    cursor_ = found;
    return kMathOk;
}

int32_t CInteractiveMath::ValueAtIndex(std::span<const double> table, uint32_t n, double x, double& out) {
    if (table.size() < n) return kMathShortArray;
    // The negated test rejects NaN as well as negative indices.
    if (n < 2 || !(x >= 0.0)) return kMathBadIndex;
    // The first whole index above x among 0 .. n - 2, else n - 1.
    const uint32_t i = x < n - 2 ? static_cast<uint32_t>(std::floor(x)) + 1 : n - 1;
    const double at = x < i ? x : static_cast<double>(i);
    out = table[i - 1] + (at - i + 1) * (table[i] - table[i - 1]);
    return kMathOk;
}
