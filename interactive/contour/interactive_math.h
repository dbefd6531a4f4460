// The small numeric toolkit of the contoured two-axis move: evenly spaced values, the
// natural cubic spline through clicked points, and lookups in ascending tables (a forward
// scanning fractional index and linear interpolation at a fractional index).
//
// Arrays are caller-owned spans with an explicit count; a span shorter than its count is
// refused with kMathShortArray before anything is written.
#pragma once

#include <cstdint>
#include <span>

// Status codes of CInteractiveMath, declared once.
#define INTERACTIVE_MATH_STATUS_LIST(X)                                                     \
    X(kMathOk, 0, "success")                                                                \
    X(kMathTooFewValues, 1, "fewer than two values to space")                               \
    X(kMathNoPoints, 2, "no points")                                                        \
    X(kMathNoMemory, 3, "work memory cannot be allocated")                                  \
    X(kMathZeroWidth, 4, "two neighbouring abscissae are equal")                            \
    X(kMathShortArray, 5, "an array is shorter than its count")                             \
    X(kMathNotFound, 6, "the value lies in no interval of the table")                       \
    X(kMathBadIndex, 7, "index negative or not a number, or a table of fewer than two entries")

enum InteractiveMathStatus : int32_t {
#define INTERACTIVE_MATH_STATUS_ENUM(name, value, text) name = value,
    INTERACTIVE_MATH_STATUS_LIST(INTERACTIVE_MATH_STATUS_ENUM)
#undef INTERACTIVE_MATH_STATUS_ENUM
};

const char* InteractiveMathStatusText(int32_t status);

class CInteractiveMath {
public:
    // A slope above this marks a natural spline end (second derivative 0).
    static constexpr double kNaturalSlope = 9.9e29;
    // Tolerance of the table lookups.
    static constexpr double kLookupTolerance = 1e-6;

    virtual ~CInteractiveMath() = default;

    // n equally spaced values from a to b, both included, each the previous plus the step.
    // kMathTooFewValues (nothing written) when n < 2.
    int32_t FillRange(uint32_t n, double a, double b, std::span<double> out);

    // Second derivatives y2 of the cubic spline through (x[i], y[i]), i < n, with the given
    // end slopes (above kNaturalSlope: natural end). kMathNoPoints when n < 1, kMathNoMemory
    // when the work array cannot be had, kMathZeroWidth when two neighbouring abscissae (or
    // x[i - 1] and x[i + 1]) are equal.
    int32_t SplineSecondDerivatives(std::span<const double> x, std::span<const double> y, uint32_t n,
                                    double slopeStart, double slopeEnd, std::span<double> y2);

    // The spline's value at xv; the table may be ascending or descending. kMathNoPoints when
    // n < 1, kMathZeroWidth when the bracketing interval has zero width (always for n = 1).
    int32_t SplineValue(std::span<const double> x, std::span<const double> y, std::span<const double> y2, uint32_t n,
                        double xv, double& out);

    // Fractional index of x in the ascending table, scanning forward from the cursor (the
    // last interval is always scanned): x is meant to grow from call to call. A value past
    // the scanned entries answers the index of the largest (or smallest) entry seen when x
    // lies beyond it or within 10 of it; otherwise kMathNotFound, out and the cursor left as
    // they were. An interval of zero width answers its first index.
    int32_t LocateIndex(std::span<const double> table, uint32_t n, double x, double& out);

    // The table's value at the fractional index x by linear interpolation; the last entry
    // for x >= n - 1. kMathBadIndex for n < 2 or x negative or not a number.
    int32_t ValueAtIndex(std::span<const double> table, uint32_t n, double x, double& out);

    // Where the next scan of LocateIndex starts; 0 starts afresh.
    uint32_t Cursor() const { return cursor_; }
    void SetCursor(uint32_t cursor) { cursor_ = cursor; }

private:
    double minimum_ = 0.0;
    double maximum_ = 0.0;
    uint32_t minimumIndex_ = 0;
    uint32_t maximumIndex_ = 0;
    uint32_t cursor_ = 0;
};
