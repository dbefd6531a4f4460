// Numeric core of the tuning mathematics: complex numbers, real and complex
// polynomials, the polynomial root finder, and the dense linear algebra behind the
// least-squares fits (singular value decomposition, pseudo-inverse, general weighted
// linear fit, polynomial fit, LU and Cholesky factorisations, matrix inverse).
//
// Every operation works on caller-owned arrays, allocates only scratch memory that it
// releases before returning, keeps no state and reports through a status code.
// Caller arrays are passed as spans: an array shorter than the counts given for it is
// refused with TM_BAD_COUNT before anything is written. Matrices are dense and
// row-major: element (i, j) of an r x c matrix is at index i * c + j. Polynomials hold
// their coefficients in ascending powers, the constant term first.
#pragma once

#include <cstdint>
#include <span>

// Status codes, declared once. The first block is the numeric core's; the second
// block belongs to the identification and the gain search (system_model.h, servo_loop.h).
#define TUNING_STATUS_LIST(X)                                                                  \
    X(TM_OK, 0, "success")                                                                     \
    X(TM_BAD_COUNT, 2, "count below its minimum, array too small, or no convergence of the fit's decomposition") \
    X(TM_NO_MEMORY, 3, "scratch memory cannot be allocated")                                   \
    X(TM_NO_CONVERGENCE, 6, "no convergence")                                                  \
    X(TM_BAD_METHOD, 7, "unsupported solution method")                                         \
    X(TM_BAD_POLYNOMIAL, 8, "invalid polynomial")                                              \
    X(TM_NEGATIVE_ORDER, 9, "negative polynomial order")                                       \
    X(TM_TOO_FEW_POINTS, 10, "more parameters than data points")                               \
    X(TM_BAD_PARAMETER_COUNT, 11, "number of parameters outside 1 to 90")                      \
    X(TM_SINGULAR, 12, "singular matrix or unusable data")                                     \
    X(TM_NO_CROSSING, 13, "the closed loop stayed stable until the search ended")              \
    X(TM_CANCELLED, 14, "cancelled")                                                           \
    X(TM_BAD_PROPOSAL, 15, "the proposed gains are not finite or all zero")                     \
    X(TM_UNSTABLE_PROPOSAL, 16, "the proposed gains leave the closed loop of the axis unstable") \
    X(TM_NO_STEP, 17, "the recording shows no step: the axis did not move")                   \
    X(TM_NO_FIT, 18, "the recording does not follow the board's loop around a motor")           \
    X(TM_NO_GAINS, 19, "no gains keep the loop stable with its safe margins")

enum TuningStatus : int32_t {
#define TUNING_STATUS_ENUM(name, value, text) name = value,
    TUNING_STATUS_LIST(TUNING_STATUS_ENUM)
#undef TUNING_STATUS_ENUM
};

// A short English description of a status code; "unknown status" for others.
const char* TuningStatusText(int32_t status);

// Number of coefficients a transfer function record holds for each polynomial.
inline constexpr int32_t kTransferFunctionCapacity = 10;

// A continuous-time transfer function G(s) = numerator(s) / denominator(s), both in
// ascending powers of s. A plain value record: copied whole, no pointers inside.
// A denominatorCount of 0 means that there is no model.
struct TransferFunction {
    double numerator[kTransferFunctionCapacity];
    double denominator[kTransferFunctionCapacity];
    int32_t denominatorCount;
    int32_t numeratorCount;
};

// Solution methods of CTuningMath::GeneralLinearFit.
enum FitMethod : int32_t {
    FIT_SVD = 0,
    FIT_GIVENS = 1,
    FIT_GIVENS_ROOT_FREE = 2,
    FIT_HOUSEHOLDER = 3,
    FIT_LU = 4,
    FIT_CHOLESKY = 5,
};

// The two members of the singular value decomposition differ in how they decide that
// an element of the bidiagonal is negligible, and in the status of no convergence.
enum class SvdVariant : int32_t {
    PseudoInverse,  // (|x| + anorm) - anorm <= 1e-16 anorm; no convergence gives TM_NO_CONVERGENCE
    Fit,            // |x| + anorm == anorm;          no convergence gives TM_BAD_COUNT
};

// Stateless work object: no fields; callers create one on the stack for the duration of
// a computation, or call the operations directly.
class CTuningMath {
public:
    struct Complex {
        double re = 0.0;
        double im = 0.0;
        friend bool operator==(const Complex&, const Complex&) = default;
    };

    // Largest number of parameters of the general fit.
    static constexpr int32_t kMaxFitParameters = 90;
    // Failure limit of the root finder as the real-polynomial root finder uses it.
    static constexpr int32_t kRootFailureLimit = 100;

    virtual ~CTuningMath() = default;

    // ---- Complex numbers ----
    static Complex ComplexAdd(Complex a, Complex b);
    static Complex ComplexMultiply(Complex a, Complex b);
    // a * conj(b) / |b|^2; a zero divisor is not guarded (gives infinities or NaN).
    static Complex ComplexDivide(Complex a, Complex b);
    // Magnitude and phase in (-pi, pi]; (0, 0) gives 0 and 0. Always TM_OK.
    static int32_t ToPolar(double re, double im, double& magnitude, double& phase);

    // ---- Real polynomials ----
    // out[i] = a[i] + b[i] over the longer of the two, a missing coefficient counting 0.
    static int32_t AddPoly(std::span<const double> a, std::span<const double> b, std::span<double> out);
    // Multiplies every coefficient by x in place.
    static void ScalePoly(std::span<double> a, double x);
    // out (|a| + |b| - 1 coefficients) = a * b.
    static int32_t PolyMultiply(std::span<const double> a, std::span<const double> b, std::span<double> out);
    static int32_t CopyPoly(std::span<const double> src, std::span<double> dst);
    // dst[j] = src[n - 1 - j]: a polynomial in the delay operator becomes ascending powers of z.
    static int32_t ReversePoly(std::span<const double> src, std::span<double> dst);
    // Copies coefficients 0 .. k to dst, k the highest index whose coefficient is not exactly
    // 0, and sets count to k + 1 (0 when all are zero). Entries of dst above count are untouched.
    static int32_t TrimPoly(std::span<const double> src, std::span<double> dst, int32_t& count);
    // values[j] = sum c[k] * x[j]^k, the powers formed by repeated multiplication.
    static int32_t EvalPolyReal(std::span<const double> c, std::span<const double> x, std::span<double> values);
    // out[i] = a[i] * b[i] below the longer count, a missing element counting 0.
    static int32_t MultiplyElements(std::span<const double> a, std::span<const double> b, std::span<double> out);

    // ---- Complex polynomials and roots ----
    // Horner's rule from the highest coefficient down; an empty polynomial is 0.
    static Complex EvalPolyComplex(std::span<const Complex> c, Complex z);
    // Roots of the real polynomial c (failure limit kRootFailureLimit). roots must hold the
    // degree (c.size() - 1) many; found (when given) receives the number written.
    static int32_t PolyRoots(std::span<const double> c, std::span<Complex> roots, int32_t* found = nullptr);
    // All roots of the complex polynomial c, in the order found (Newton's method with
    // Madsen's step control, each root divided out). roots may share storage with c. Before
    // each search the coefficients are scaled by a power of two, which leaves the roots
    // alone, and moduli are formed without overflow: polynomials whose coefficients lie
    // near either end of the double range are solved as well. A value that overflowed is
    // never taken for a root.
    static int32_t FindRoots(std::span<const Complex> c, int32_t limit, std::span<Complex> roots,
                             int32_t* found = nullptr);

    // ---- Matrices ----
    static int32_t Transpose(std::span<const double> a, int32_t rows, int32_t cols, std::span<double> out);
    // out (rows x cols) = a (rows x inner) * b (inner x cols).
    static int32_t MatrixMultiply(std::span<const double> a, std::span<const double> b, int32_t rows, int32_t inner,
                                  int32_t cols, std::span<double> out);
    // a (m x n, m >= n) is replaced by U; w receives the n singular values (non-negative,
    // not sorted); v receives V (n x n); a = U * diag(w) * V^T.
    static int32_t SingularValueDecomposition(std::span<double> a, int32_t m, int32_t n, std::span<double> w,
                                              std::span<double> v, SvdVariant variant = SvdVariant::PseudoInverse);
    // out (n x m) = Moore-Penrose pseudo-inverse of a (m x n). Singular values not above the
    // tolerance count as zero. A negative tolerance selects the default, relative to the
    // matrix: max(m, n) * 2^-52 * the largest singular value, which drops the rounding noise
    // of a rank-deficient matrix at any scale and so gives the minimum-norm solution. A
    // tolerance of 0 or more is used as given.
    static int32_t PseudoInverse(std::span<const double> a, int32_t m, int32_t n, double tolerance,
                                 std::span<double> out);
    // Fits y ~ h * coef for m points and n parameters. sigma (m standard deviations) weights
    // the points by 1/sigma^2; empty for no weights. covariance (n x n) is optional: empty for
    // none. fitted receives h * coef, mse the mean squared residual. A rank-deficient system
    // (a column repeated, scaled, or a combination of others) gives TM_SINGULAR and leaves
    // coef, fitted and mse alone: FIT_SVD when a singular value of the weighted h is not above
    // max(m, n) * 2^-52 * the largest; FIT_GIVENS, FIT_GIVENS_ROOT_FREE and FIT_HOUSEHOLDER when
    // a diagonal element of their triangle is not above max(m, n) * 2^-52 * the Frobenius
    // norm of the weighted h; FIT_LU by its pivot bound of 1e-12 and FIT_CHOLESKY on a pivot
    // that is not positive, both on the normal equations.
    static int32_t GeneralLinearFit(std::span<const double> h, int32_t m, int32_t n, std::span<const double> y,
                                    std::span<const double> sigma, int32_t method, std::span<double> fitted,
                                    std::span<double> coef, std::span<double> covariance, double& mse);
    // Least-squares polynomial of the given order (order + 1 coefficients) through m points,
    // by the SVD method of the general fit: fewer distinct abscissae than coefficients (or a
    // Vandermonde matrix as ill-conditioned) gives TM_SINGULAR.
    static int32_t PolyFit(std::span<const double> x, std::span<const double> y, int32_t m, int32_t order,
                           std::span<double> fitted, std::span<double> coef, double& mse);

    // LU decomposition in place (Crout, partial pivoting). permutation (n entries) records the
    // row taken as pivot for each column; parity is +1 or -1 by the number of swaps.
    static int32_t LuDecompose(std::span<double> a, int32_t n, std::span<int32_t> permutation, double& parity);
    // Applies the permutation and the unit lower triangle to b in place.
    static int32_t LuForwardSubstitution(std::span<const double> lu, int32_t n, std::span<const int32_t> permutation,
                                         std::span<double> b);
    // Solves the upper triangle in place; a zero diagonal element gives TM_SINGULAR.
    static int32_t LuBackSubstitution(std::span<const double> lu, int32_t n, std::span<double> b);
    // a = R^T R with R upper triangular, written over the upper triangle of a.
    static int32_t CholeskyDecompose(std::span<double> a, int32_t n);
    // Solves R^T R x = b in place, R from CholeskyDecompose.
    static int32_t CholeskySolve(std::span<const double> r, int32_t n, std::span<double> b);
    static int32_t MatrixInverse(std::span<const double> a, int32_t n, std::span<double> out);
    // Mean of (a[i] - b[i])^2 over the common length.
    static int32_t MeanSquaredError(std::span<const double> a, std::span<const double> b, double& mse);

    // ---- Identification (system_model.cpp) ----
    // Least-squares fit of the third-order ARX model
    //   y[k] = t0 y[k-1] + t1 y[k-2] + t2 y[k-3] + t3 u[k] + t4 u[k-1] + t5 u[k-2] + t6 u[k-3]
    // to the first n samples (earlier samples taken as 0), through the pseudo-inverse of the
    // n x 7 regression matrix with the default (relative) tolerance: a recording whose
    // columns repeat one another gets the minimum-norm parameters. den receives (1, -t0, -t1, -t2) and
    // num (t3, t4, t5, t6), both in ascending powers of the delay operator.
    static int32_t FitArx(std::span<const double> u, std::span<const double> y, int32_t n, std::span<double> den,
                          std::span<double> num);
    // Bilinear (Tustin) mapping of p (ascending powers of z) to out (ascending powers of s):
    // out(s) = (1 - sT/2)^(n-1) p((1 + sT/2) / (1 - sT/2)), found by interpolation through
    // s = 0, -1, ..., -(n-1) with the polynomial fit.
    static int32_t DiscreteToContinuous(std::span<const double> p, double samplePeriodMs, std::span<double> out);
};
