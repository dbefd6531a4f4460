// Dense linear algebra of the numeric core: singular value decomposition,
// pseudo-inverse, the general weighted linear least-squares fit with its six solution
// methods, the polynomial fit, LU and Cholesky factorisations and the matrix inverse.
#include <algorithm>
#include <cmath>
#include <limits>

#include "scratch.h"
#include "tuning_math.h"

using tuning_detail::AllFinite;
using tuning_detail::Allocate;
using tuning_detail::Elements;
using tuning_detail::Holds;

namespace {

// Hypotenuse with the larger magnitude outside the root, so that nothing overflows.
double Hypot(double a, double b) {
    // For (3, 4), aa is 3 and not above 4, so the result is 4 * sqrt(1 + 0.5625) = 5. The zero
    // test runs only when aa is not larger, so two zeros return 0 instead of dividing 0 by 0.
    const double aa = std::fabs(a);
    const double ab = std::fabs(b);
    if (aa > ab) return aa * std::sqrt(1.0 + (ab / aa) * (ab / aa));
    if (ab == 0.0) return 0.0;
    return ab * std::sqrt(1.0 + (aa / ab) * (aa / ab));
}

// Returns |magnitude| with the sign of sign. A sign of +0.0 or -0.0 passes the >= test and gives
// the positive magnitude. Reflections and shifts use it to add magnitudes instead of cancelling
// them.
double WithSignOf(double magnitude, double sign) { return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude); }

// Golub-Reinsch decomposition of a (m x n, m >= n): Householder reduction to
// bidiagonal form, accumulation of the right- and left-hand transformations, then
// implicit-shift QR sweeps until every superdiagonal element is negligible.
class Svd {
public:
    // Holds the caller's buffers without owning them, so they must outlive Run. a is row-major m x
    // n and is overwritten with U. w receives the n singular values and v the row-major n x n
    // matrix V. e is n elements of scratch for the superdiagonal.
    Svd(double* a, int32_t m, int32_t n, double* w, double* v, double* e, SvdVariant variant)
        : a_(a), v_(v), w_(w), e_(e), m_(m), n_(n), variant_(variant) {}

    // The stages must run in this order. The accumulations read the reflection vectors that
    // Bidiagonalise left in a and e, and the QR sweeps rotate the U and V they build. Returns
    // TM_OK, or the no-convergence status chosen by Diagonalise.
    int32_t Run() {
        Bidiagonalise();
        AccumulateRight();
        AccumulateLeft();
        return Diagonalise();
    }

private:
    double& A(int32_t i, int32_t j) { return a_[static_cast<std::size_t>(i) * n_ + j]; }
    double& V(int32_t i, int32_t j) { return v_[static_cast<std::size_t>(i) * n_ + j]; }

    bool Negligible(double x) const {
        // Relative to anorm, so that a matrix of small entries is decomposed as accurately as
        // the same matrix scaled up (for anorm of 1 or more this is the plain 1e-16 test).
        if (variant_ == SvdVariant::PseudoInverse) return (std::fabs(x) + anorm_) - anorm_ <= 1e-16 * anorm_;
        // The Fit variant counts x as negligible when adding it to anorm_ leaves anorm_ unchanged
        // in double precision.
        return std::fabs(x) + anorm_ == anorm_;
    }

    // Each column i gets two Householder reflections. One from the left zeroes column i below the
    // diagonal, and its new diagonal goes to w_[i]. One from the right zeroes row i beyond the
    // superdiagonal, and its value reaches e_[i + 1] on the next pass. Each vector is first
    // divided by the sum of its magnitudes, so its squares neither overflow nor underflow. The
    // reflection vectors stay in a for the accumulation stages.
    void Bidiagonalise() {
        double g = 0.0;
        double scale = 0.0;
        anorm_ = 0.0;
        for (int32_t i = 0; i < n_; ++i) {
            const int32_t l = i + 1;
            // scale * g is the superdiagonal from the previous row reflection. On the first pass
            // both are 0, so e_[0] is 0, which Diagonalise relies on.
            e_[i] = scale * g;
            g = 0.0;
            scale = 0.0;
            double s = 0.0;
            if (i < m_) {
                for (int32_t k = i; k < m_; ++k) scale += std::fabs(A(k, i));
                if (scale != 0.0) {
                    for (int32_t k = i; k < m_; ++k) {
                        A(k, i) /= scale;
                        s += A(k, i) * A(k, i);
                    }
                    const double f = A(i, i);
                    // g takes the sign opposite to f, so f - g adds magnitudes. Because s = g * g,
                    // h = f * g - s equals g * (f - g), which is nonzero whenever scale is.
                    g = -WithSignOf(std::sqrt(s), f);
                    const double h = f * g - s;
                    A(i, i) = f - g;
                    for (int32_t j = l; j < n_; ++j) {
                        double sum = 0.0;
                        for (int32_t k = i; k < m_; ++k) sum += A(k, i) * A(k, j);
                        const double factor = sum / h;
                        for (int32_t k = i; k < m_; ++k) A(k, j) += factor * A(k, i);
                    }
                    for (int32_t k = i; k < m_; ++k) A(k, i) *= scale;
                }
            }
            w_[i] = scale * g;
            g = 0.0;
            scale = 0.0;
            s = 0.0;
            if (i < m_ && i != n_ - 1) {
                for (int32_t k = l; k < n_; ++k) scale += std::fabs(A(i, k));
                if (scale != 0.0) {
                    for (int32_t k = l; k < n_; ++k) {
                        A(i, k) /= scale;
                        s += A(i, k) * A(i, k);
                    }
                    const double f = A(i, l);
                    g = -WithSignOf(std::sqrt(s), f);
                    const double h = f * g - s;
                    A(i, l) = f - g;
                    // e_ briefly holds the scaled reflection vector A(i, k) / h as scratch for
                    // updating the rows below. Slot k is rewritten with a superdiagonal at the
                    // start of pass k.
                    for (int32_t k = l; k < n_; ++k) e_[k] = A(i, k) / h;
                    for (int32_t j = l; j < m_; ++j) {
                        double sum = 0.0;
                        for (int32_t k = l; k < n_; ++k) sum += A(j, k) * A(i, k);
                        for (int32_t k = l; k < n_; ++k) A(j, k) += sum * e_[k];
                    }
                    for (int32_t k = l; k < n_; ++k) A(i, k) *= scale;
                }
            }
            // anorm_ bounds the size of the bidiagonal and is the yardstick of every Negligible
            // test.
            anorm_ = std::max(anorm_, std::fabs(w_[i]) + std::fabs(e_[i]));
        }
        // g is 0 here: the row block is skipped on the last column after g was reset.
        // AccumulateRight starts from this value.
        last_g_ = g;
    }

    // Builds V in v_ from the last column back to the first by applying the stored row reflections
    // to the identity. Each step touches only rows and columns l .. n-1, then makes row and column
    // i a unit vector.
    void AccumulateRight() {
        double g = last_g_;
        int32_t l = n_;
        for (int32_t i = n_ - 1; i >= 0; --i) {
            if (i < n_ - 1) {
                // g is the superdiagonal that row reflection i produced, scale * g of that pass.
                // A(i, l) holds its rescaled f - g. Together they supply the reflection's h = g *
                // (f - g).
                if (g != 0.0) {
                    // Double division avoids a possible underflow.
                    for (int32_t j = l; j < n_; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
                    for (int32_t j = l; j < n_; ++j) {
                        double s = 0.0;
                        for (int32_t k = l; k < n_; ++k) s += A(i, k) * V(k, j);
                        for (int32_t k = l; k < n_; ++k) V(k, j) += s * V(k, i);
                    }
                }
                for (int32_t j = l; j < n_; ++j) V(i, j) = V(j, i) = 0.0;
            }
            V(i, i) = 1.0;
            // The next, smaller i uses e_[i] as its g, the superdiagonal its own row reflection
            // produced.
            g = e_[i];
            l = i;
        }
    }

    // Overwrites a with U (m x n) in place, from the last column back, applying the column
    // reflections to identity columns. The loop bound is n - 1 because m >= n.
    void AccumulateLeft() {
        for (int32_t i = std::min(m_, n_) - 1; i >= 0; --i) {
            const int32_t l = i + 1;
            double g = w_[i];
            for (int32_t j = l; j < n_; ++j) A(i, j) = 0.0;
            if (g != 0.0) {
                g = 1.0 / g;
                for (int32_t j = l; j < n_; ++j) {
                    double s = 0.0;
                    for (int32_t k = l; k < m_; ++k) s += A(k, i) * A(k, j);
                    const double f = (s / A(i, i)) * g;
                    for (int32_t k = i; k < m_; ++k) A(k, j) += f * A(k, i);
                }
                // g is 1 / w_[i] here, so column i of U is scaled by the inverse singular value. A
                // zero w_[i] instead leaves a zero column, and adding 1 to A(i, i) completes the
                // identity part.
                for (int32_t j = i; j < m_; ++j) A(j, i) *= g;
            } else {
                for (int32_t j = i; j < m_; ++j) A(j, i) = 0.0;
            }
            A(i, i) += 1.0;
        }
    }

    // Converges the singular values from the last one down. Each test finds the largest l at which
    // e_[l] is negligible (a split) or w_[l - 1] is (a cancellation). When l reaches k, w_[k] is
    // final; otherwise one QR sweep runs over l .. k. After kTests sweeps without convergence, the
    // variant decides the returned status.
    int32_t Diagonalise() {
        constexpr int32_t kTests = 30;
        for (int32_t k = n_ - 1; k >= 0; --k) {
            for (int32_t test = 1; test <= kTests; ++test) {
                bool cancel = true;
                int32_t l = k;
                int32_t nm = 0;
                for (; l >= 0; --l) {
                    nm = l - 1;
                    if (l == 0 || Negligible(e_[l])) {  // e_[0] is always 0
                        cancel = false;
                        break;
                    }
                    if (Negligible(w_[nm])) break;
                }
                if (cancel) {
                    // w_[nm] is negligible: chase e_[l] out of the bidiagonal.
                    double c = 0.0;
                    double s = 1.0;
                    // Rotations of rows nm and i drive e_[l] .. e_[k] toward zero and feed the
                    // change into columns nm and i of U. A negligible f ends the chase early.
                    for (int32_t i = l; i <= k; ++i) {
                        const double f = s * e_[i];
                        e_[i] = c * e_[i];
                        if (Negligible(f)) break;
                        const double g = w_[i];
                        double h = Hypot(f, g);
                        w_[i] = h;
                        h = 1.0 / h;
                        c = g * h;
                        s = -f * h;
                        for (int32_t j = 0; j < m_; ++j) {
                            const double y = A(j, nm);
                            const double z = A(j, i);
                            A(j, nm) = y * c + z * s;
                            A(j, i) = z * c - y * s;
                        }
                    }
                }
                double z = w_[k];
                if (l == k) {
                    // A negative value is made positive by negating column k of V, which keeps a =
                    // U diag(w) V^T.
                    if (z < 0.0) {
                        w_[k] = -z;
                        for (int32_t j = 0; j < n_; ++j) V(j, k) = -V(j, k);
                    }
                    break;
                }
                if (test == kTests) return variant_ == SvdVariant::PseudoInverse ? TM_NO_CONVERGENCE : TM_BAD_COUNT;
                Sweep(l, k);
            }
        }
        return TM_OK;
    }

    // One implicit-shift QR sweep over rows l .. k, the shift from the trailing 2 x 2 minor.
    void Sweep(int32_t l, int32_t k) {
        double x = w_[l];
        const int32_t nm = k - 1;
        double y = w_[nm];
        double g = e_[nm];
        double h = e_[k];
        double z = w_[k];
        // The shift taken from the trailing minor is folded into f, the first element of the
        // implicit rotation. The sweep then runs without ever forming the shifted matrix.
        double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
        g = Hypot(f, 1.0);
        f = ((x - z) * (x + z) + h * ((y / (f + WithSignOf(g, f))) - h)) / x;
        double c = 1.0;
        double s = 1.0;
        // Each step chases the bulge one position down. First a rotation of columns j and i is
        // applied to V, then a rotation is applied to U. When the new w_[j] is 0, the previous c
        // and s are kept.
        for (int32_t j = l; j <= nm; ++j) {
            const int32_t i = j + 1;
            g = e_[i];
            y = w_[i];
            h = s * g;
            g = c * g;
            z = Hypot(f, h);
            e_[j] = z;
            c = f / z;
            s = h / z;
            f = x * c + g * s;
            g = g * c - x * s;
            h = y * s;
            y *= c;
            for (int32_t jj = 0; jj < n_; ++jj) {
                x = V(jj, j);
                z = V(jj, i);
                V(jj, j) = x * c + z * s;
                V(jj, i) = z * c - x * s;
            }
            z = Hypot(f, h);
            w_[j] = z;
            if (z != 0.0) {
                z = 1.0 / z;
                c = f * z;
                s = h * z;
            }
            f = c * g + s * y;
            x = c * y - s * g;
            for (int32_t jj = 0; jj < m_; ++jj) {
                y = A(jj, j);
                z = A(jj, i);
                A(jj, j) = y * c + z * s;
                A(jj, i) = z * c - y * s;
            }
        }
        // e_[l] stays 0 as the split point, and the remaining f and x become e_[k] and w_[k].
        e_[l] = 0.0;
        e_[k] = f;
        w_[k] = x;
    }

    // Row-major m x n input that holds U after Run.
    double* a_;
    double* v_;
    double* w_;
    // Superdiagonal of the bidiagonal form; e_[0] is kept at 0.
    double* e_;
    const int32_t m_;
    const int32_t n_;
    const SvdVariant variant_;
    // Largest |w| + |e| of the bidiagonal. Bidiagonalise sets it before any Negligible call.
    double anorm_ = 0.0;
    double last_g_ = 0.0;
};

// Singular values (or triangular diagonal elements) up to max(m, n) * eps times the largest
// singular value are rounding noise of an m x n matrix: the matrix is rank deficient there.
double RelativeRankTolerance(int32_t m, int32_t n, double largest) {
    // For a 10 x 3 matrix whose largest value is 2, this is 10 * 2.22e-16 * 2, about 4.4e-15.
    return std::max(m, n) * std::numeric_limits<double>::epsilon() * largest;
}

// Frobenius norm, accumulated scaled by the largest magnitude so far so that no square
// overflows or vanishes; it bounds the largest singular value from above.
double FrobeniusNorm(const std::vector<double>& a) {
    // The sum is kept relative to scale. For 3 then 4: 3 sets scale 3 and sum 1; 4 rescales the
    // sum to 1 + 0.5625 with scale 4, giving 4 * 1.25 = 5. An empty or all-zero input returns 0.
    double scale = 0.0;
    double sum = 1.0;
    for (const double x : a) {
        const double ax = std::fabs(x);
        if (ax == 0.0) continue;
        if (ax > scale) {
            sum = 1.0 + sum * (scale / ax) * (scale / ax);
            scale = ax;
        } else {
            sum += (ax / scale) * (ax / scale);
        }
    }
    return scale * std::sqrt(sum);
}

// True when a diagonal element of the upper triangle r (n x n) is not above the tolerance:
// the triangle of a rank-deficient matrix, whose division would only amplify rounding.
bool TriangleRankDeficient(const std::vector<double>& r, int32_t n, double tolerance) {
    // The negated comparison also reports a NaN diagonal as deficient.
    for (int32_t i = 0; i < n; ++i)
        if (!(std::fabs(r[static_cast<std::size_t>(i) * n + i]) > tolerance)) return true;
    return false;
}

int32_t NoConvergence(SvdVariant variant) {
    // Maps a rejected input to the same status that exhausted sweeps give for that variant, so
    // callers see one failure code per variant.
    return variant == SvdVariant::PseudoInverse ? TM_NO_CONVERGENCE : TM_BAD_COUNT;
}

// Back substitution of the upper triangle of r (n x n, row stride `stride`).
int32_t SolveUpper(const double* r, int32_t n, int32_t stride, const double* b, double* x, bool unit_diagonal) {
    // b and x may be the same array: b[i] is read before x[i] is written, and only x[k] for k > i
    // is used. With unit_diagonal the stored diagonal is never read. Otherwise a zero diagonal
    // returns TM_SINGULAR with x partly written.
    for (int32_t i = n - 1; i >= 0; --i) {
        double sum = b[i];
        for (int32_t k = i + 1; k < n; ++k) sum -= r[static_cast<std::size_t>(i) * stride + k] * x[k];
        if (unit_diagonal) {
            x[i] = sum;
        } else {
            const double d = r[static_cast<std::size_t>(i) * stride + i];
            if (d == 0.0) return TM_SINGULAR;
            x[i] = sum / d;
        }
    }
    return TM_OK;
}

// Plane rotations zero a (m x n) below its diagonal, column by column; b follows.
int32_t SolveGivens(std::vector<double>& a, std::vector<double>& b, int32_t m, int32_t n, double tolerance,
                    double* coef) {
    // Row-major a is overwritten so that its top n rows become R. b is overwritten so that its
    // first n entries become the rotated right-hand side.
    auto A = [&](int32_t i, int32_t j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = j + 1; i < m; ++i) {
            // A zero entry needs no rotation, and skipping it also keeps r away from 0 in the
            // divisions below.
            if (A(i, j) == 0.0) continue;
            const double r = Hypot(A(j, j), A(i, j));
            // With these c and s, the new A(i, j) = c * A(i, j) - s * A(j, j) is zero in exact
            // arithmetic, and r goes on the diagonal.
            const double c = A(j, j) / r;
            const double s = A(i, j) / r;
            for (int32_t k = j; k < n; ++k) {
                const double top = A(j, k);
                const double bottom = A(i, k);
                A(j, k) = c * top + s * bottom;
                A(i, k) = c * bottom - s * top;
            }
            const double top = b[j];
            const double bottom = b[i];
            b[j] = c * top + s * bottom;
            b[i] = c * bottom - s * top;
        }
    }
    // The rotations leave the residual in b[n .. m-1], which the back substitution ignores.
    if (TriangleRankDeficient(a, n, tolerance)) return TM_SINGULAR;
    return SolveUpper(a.data(), n, n, b.data(), coef, false);
}

// Square-root-free rotations: the rows are taken in one at a time into a unit upper
// triangle whose rows carry weights d; each incoming row is divided by the diagonal
// element it meets, and the squared weights accumulate.
int32_t SolveGivensRootFree(const std::vector<double>& a, const std::vector<double>& b, int32_t m, int32_t n,
                            double tolerance, double* coef) {
    // r is a unit upper triangle whose diagonal is set to 1 and never rewritten. d holds the
    // weights and rhs the transformed right-hand side. row is a copy of the current row, so a is
    // not modified.
    std::vector<double> r, d, rhs, row;
    if (!Allocate(r, static_cast<std::size_t>(n) * n) || !Allocate(d, n) || !Allocate(rhs, n) || !Allocate(row, n))
        return TM_NO_MEMORY;
    auto R = [&](int32_t i, int32_t j) -> double& { return r[static_cast<std::size_t>(i) * n + j]; };
    for (int32_t i = 0; i < n; ++i) R(i, i) = 1.0;
    for (int32_t p = 0; p < m; ++p) {
        std::copy(a.begin() + static_cast<std::ptrdiff_t>(p) * n, a.begin() + static_cast<std::ptrdiff_t>(p + 1) * n,
                  row.begin());
        double y = b[p];
        double weight = 1.0;
        // A row is used up once its weight reaches 0. A column whose weight d[i] is still 0 gives
        // cbar = 0, so the row fills that slot entirely and nothing is left for later columns.
        for (int32_t i = 0; i < n && weight != 0.0; ++i) {
            const double xi = row[i];
            if (xi == 0.0) continue;
            const double di = d[i];
            // Example: d[i] = 4, weight 1 and xi = 2 give dnew = 8, cbar = 0.5 and sbar = 0.25,
            // leaving the row a weight of 0.5.
            const double dnew = di + weight * xi * xi;
            const double cbar = di / dnew;
            const double sbar = weight * xi / dnew;
            weight = cbar * weight;
            d[i] = dnew;
            for (int32_t k = i + 1; k < n; ++k) {
                const double xk = row[k];
                // row[k] must use R(i, k) before the next line overwrites it, and the same order
                // holds for y and rhs[i] below.
                row[k] = xk - xi * R(i, k);
                R(i, k) = cbar * R(i, k) + sbar * xk;
            }
            const double yk = y;
            y = yk - xi * rhs[i];
            rhs[i] = cbar * rhs[i] + sbar * yk;
        }
    }
    // The weights are the squared diagonal of the triangle: a column that no row reached,
    // or one whose weight is rounding noise, leaves the system rank deficient.
    for (int32_t i = 0; i < n; ++i)
        if (!(std::sqrt(d[i]) > tolerance)) return TM_SINGULAR;
    // The unit diagonal is passed, so the back substitution never reads the diagonal slots.
    return SolveUpper(r.data(), n, n, rhs.data(), coef, true);
}

// One Householder reflection per column: the column is scaled by the sum of its
// magnitudes, reflected onto its first element, and the reflection applied to the
// remaining columns and to b.
int32_t SolveHouseholder(std::vector<double>& a, std::vector<double>& b, int32_t m, int32_t n, double tolerance,
                         double* coef) {
    // a is overwritten with the triangle R in its top n rows, with the entries below cleared. b is
    // overwritten with the reflected right-hand side.
    auto A = [&](int32_t i, int32_t j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
    std::vector<double> v;
    if (!Allocate(v, m)) return TM_NO_MEMORY;
    for (int32_t j = 0; j < n; ++j) {
        double scale = 0.0;
        for (int32_t i = j; i < m; ++i) scale += std::fabs(A(i, j));
        if (scale == 0.0) continue;  // a zero column leaves a zero diagonal: singular
        double norm2 = 0.0;
        for (int32_t i = j; i < m; ++i) {
            v[i] = A(i, j) / scale;
            norm2 += v[i] * v[i];
        }
        // alpha takes v[j]'s sign so that v[j] + alpha adds magnitudes. The reflection I - 2 v v^T
        // / vtv then maps the scaled column onto -alpha times the first unit vector.
        const double alpha = WithSignOf(std::sqrt(norm2), v[j]);
        v[j] += alpha;
        double vtv = 0.0;
        for (int32_t i = j; i < m; ++i) vtv += v[i] * v[i];
        for (int32_t k = j + 1; k < n; ++k) {
            double s = 0.0;
            for (int32_t i = j; i < m; ++i) s += v[i] * A(i, k);
            const double f = 2.0 * s / vtv;
            for (int32_t i = j; i < m; ++i) A(i, k) -= f * v[i];
        }
        double s = 0.0;
        for (int32_t i = j; i < m; ++i) s += v[i] * b[i];
        const double f = 2.0 * s / vtv;
        for (int32_t i = j; i < m; ++i) b[i] -= f * v[i];
        // The removed scale is restored on the diagonal. The entries below are zero by
        // construction and are set explicitly.
        A(j, j) = -alpha * scale;
        for (int32_t i = j + 1; i < m; ++i) A(i, j) = 0.0;
    }
    if (TriangleRankDeficient(a, n, tolerance)) return TM_SINGULAR;
    return SolveUpper(a.data(), n, n, b.data(), coef, false);
}

// coef = V diag(1/w) U^T b; a singular value not above the relative rank tolerance makes
// the system rank deficient.
int32_t SolveSvd(std::vector<double>& a, const std::vector<double>& b, int32_t m, int32_t n, double* coef) {
    // a becomes U, w the singular values and v the matrix V. t holds U^T b divided element by
    // element by w.
    std::vector<double> w, v, e, t;
    if (!Allocate(w, n) || !Allocate(v, static_cast<std::size_t>(n) * n) || !Allocate(e, n) || !Allocate(t, n))
        return TM_NO_MEMORY;
    const int32_t status = Svd(a.data(), m, n, w.data(), v.data(), e.data(), SvdVariant::Fit).Run();
    if (status != TM_OK) return status;
    // The tolerance is derived here from the largest singular value, so this method needs none
    // from the caller. An all-zero w gives tolerance 0 and fails the test.
    const double tolerance = RelativeRankTolerance(m, n, *std::max_element(w.begin(), w.end()));
    for (const double x : w)
        if (!(x > tolerance)) return TM_SINGULAR;
    for (int32_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (int32_t i = 0; i < m; ++i) s += a[static_cast<std::size_t>(i) * n + j] * b[i];
        t[j] = s / w[j];
    }
    for (int32_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int32_t j = 0; j < n; ++j) s += v[static_cast<std::size_t>(i) * n + j] * t[j];
        coef[i] = s;
    }
    return TM_OK;
}

}  // namespace

// Maps row-major rows x cols to row-major cols x rows, moving element (i, j) to (j, i). a and out
// each need at least rows * cols elements.
int32_t CTuningMath::Transpose(std::span<const double> a, int32_t rows, int32_t cols, std::span<double> out) {
    if (rows < 1 || cols < 1) return TM_BAD_COUNT;
    const int64_t count = Elements(rows, cols);
    if (!Holds(a, count) || !Holds(out, count)) return TM_BAD_COUNT;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            out[static_cast<std::size_t>(j) * rows + i] = a[static_cast<std::size_t>(i) * cols + j];
    return TM_OK;
}

int32_t CTuningMath::MatrixMultiply(std::span<const double> a, std::span<const double> b, int32_t rows,
                                    int32_t inner, int32_t cols, std::span<double> out) {
    // a is rows x inner, b is inner x cols and out is rows x cols, all row-major.
    if (rows < 1 || inner < 1 || cols < 1) return TM_BAD_COUNT;
    if (!Holds(a, Elements(rows, inner)) || !Holds(b, Elements(inner, cols)) || !Holds(out, Elements(rows, cols)))
        return TM_BAD_COUNT;
    std::vector<double> product;  // out may share storage with an operand
    if (!Allocate(product, static_cast<std::size_t>(Elements(rows, cols)))) return TM_NO_MEMORY;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            double s = 0.0;
            for (int32_t k = 0; k < inner; ++k)
                s += a[static_cast<std::size_t>(i) * inner + k] * b[static_cast<std::size_t>(k) * cols + j];
            product[static_cast<std::size_t>(i) * cols + j] = s;
        }
    std::copy(product.begin(), product.end(), out.begin());
    return TM_OK;
}

// Decomposes a = U diag(w) V^T for m >= n. a is overwritten with U, w gets n non-negative singular
// values in the unsorted order the sweeps leave, and v gets V as row-major n x n.
int32_t CTuningMath::SingularValueDecomposition(std::span<double> a, int32_t m, int32_t n, std::span<double> w,
                                                std::span<double> v, SvdVariant variant) {
    if (m < 1 || n < 1 || m < n) return TM_BAD_COUNT;
    if (!Holds(a, Elements(m, n)) || !Holds(w, n) || !Holds(v, Elements(n, n))) return TM_BAD_COUNT;
    // A matrix with a non-finite entry never passes the convergence tests.
    if (!AllFinite(a.first(static_cast<std::size_t>(Elements(m, n))))) return NoConvergence(variant);
    std::vector<double> e;
    if (!Allocate(e, n)) return TM_NO_MEMORY;
    return Svd(a.data(), m, n, w.data(), v.data(), e.data(), variant).Run();
}

// Builds the row-major n x m pseudo-inverse from one SVD. A negative tolerance selects the
// relative rank tolerance. Singular values not above the tolerance contribute nothing.
int32_t CTuningMath::PseudoInverse(std::span<const double> a, int32_t m, int32_t n, double tolerance,
                                   std::span<double> out) {
    if (m < 1 || n < 1) return TM_BAD_COUNT;
    const int64_t count = Elements(m, n);
    if (!Holds(a, count) || !Holds(out, count)) return TM_BAD_COUNT;

    // Decompose a, or a^T when a is wide, so that the decomposed matrix is tall.
    const bool tall = m >= n;
    const int32_t rows = tall ? m : n;
    const int32_t cols = tall ? n : m;
    std::vector<double> u, w, v;
    if (!Allocate(u, static_cast<std::size_t>(count)) || !Allocate(w, cols) ||
        !Allocate(v, static_cast<std::size_t>(cols) * cols))
        return TM_NO_MEMORY;
    if (tall)
        std::copy(a.begin(), a.begin() + count, u.begin());
    else
        Transpose(a, m, n, u);
    const int32_t status = SingularValueDecomposition(u, rows, cols, w, v, SvdVariant::PseudoInverse);
    if (status != TM_OK) return status;
    // The default tolerance uses max(m, n) whichever orientation was decomposed.
    if (tolerance < 0.0) tolerance = RelativeRankTolerance(m, n, *std::max_element(w.begin(), w.end()));

    // Divide the columns of V (tall) or U (wide) by their singular values, clearing those
    // of the values not above the tolerance; then out = divided * other^T.
    std::vector<double>& divided = tall ? v : u;
    const std::vector<double>& other = tall ? u : v;
    const int32_t divided_rows = tall ? cols : rows;  // n either way
    const int32_t other_rows = tall ? rows : cols;    // m either way
    // For a 2 x 3 input, rows is 3 and cols is 2: u holds a^T (3 x 2), v is 2 x 2, and divided is
    // u. out is then 3 x 2 with row stride m = 2.
    for (int32_t j = 0; j < cols; ++j) {
        const bool zero = w[j] <= tolerance;
        for (int32_t i = 0; i < divided_rows; ++i) {
            double& x = divided[static_cast<std::size_t>(i) * cols + j];
            x = zero ? 0.0 : x / w[j];
        }
    }
    for (int32_t i = 0; i < divided_rows; ++i)
        for (int32_t k = 0; k < other_rows; ++k) {
            double s = 0.0;
            for (int32_t j = 0; j < cols; ++j)
                s += divided[static_cast<std::size_t>(i) * cols + j] * other[static_cast<std::size_t>(k) * cols + j];
            out[static_cast<std::size_t>(i) * m + k] = s;
        }
    return TM_OK;
}

// Fits y to h * coef by least squares, weighted by 1 / sigma^2 when sigma is non-empty. fitted
// receives h * coef and mse the mean squared unweighted residual over the m points. A non-empty
// covariance receives the inverse of h^T W h. coef, fitted and mse are written only after the
// chosen method succeeds.
int32_t CTuningMath::GeneralLinearFit(std::span<const double> h, int32_t m, int32_t n, std::span<const double> y,
                                      std::span<const double> sigma, int32_t method, std::span<double> fitted,
                                      std::span<double> coef, std::span<double> covariance, double& mse) {
    if (m < 1) return TM_BAD_COUNT;
    if (m < n) return TM_TOO_FEW_POINTS;
    if (n < 1 || n > kMaxFitParameters) return TM_BAD_PARAMETER_COUNT;
    if (method < FIT_SVD || method > FIT_CHOLESKY) return TM_BAD_METHOD;
    const int64_t count = Elements(m, n);
    const bool weighted = !sigma.empty();
    const bool want_covariance = !covariance.empty();
    if (!Holds(h, count) || !Holds(y, m) || (weighted && !Holds(sigma, m)) || !Holds(fitted, m) || !Holds(coef, n) ||
        (want_covariance && !Holds(covariance, Elements(n, n))))
        return TM_BAD_COUNT;
    const auto hm = h.first(static_cast<std::size_t>(count));
    const auto ym = y.first(static_cast<std::size_t>(m));
    // Non-finite data, or a standard deviation of 0 (an infinite weight), leaves no usable
    // system to solve.
    if (!AllFinite(hm) || !AllFinite(ym)) return TM_SINGULAR;
    if (weighted) {
        const auto sm = sigma.first(static_cast<std::size_t>(m));
        if (!AllFinite(sm) || std::any_of(sm.begin(), sm.end(), [](double s) { return s == 0.0; }))
            return TM_SINGULAR;
    }
    // weight(i) is 1 / sigma^2, matching the 1 / sigma row scaling used by the other methods.
    auto weight = [&](int32_t i) { return weighted ? 1.0 / (sigma[i] * sigma[i]) : 1.0; };

    std::vector<double> solution;
    if (!Allocate(solution, n)) return TM_NO_MEMORY;
    int32_t status = TM_OK;

    // Normal equations N = h^T W h, r = h^T W y, needed by methods 4 and 5 and by a covariance.
    std::vector<double> normal, rhs;
    const bool need_normal = method == FIT_LU || method == FIT_CHOLESKY || want_covariance;
    if (need_normal) {
        if (!Allocate(normal, static_cast<std::size_t>(n) * n) || !Allocate(rhs, n)) return TM_NO_MEMORY;
        // normal and rhs are summed into with +=, one data point at a time.
        for (int32_t k = 0; k < m; ++k) {
            const double wk = weight(k);
            const double* row = &h[static_cast<std::size_t>(k) * n];
            for (int32_t i = 0; i < n; ++i) {
                const double hi = row[i] * wk;
                for (int32_t j = 0; j < n; ++j) normal[static_cast<std::size_t>(i) * n + j] += hi * row[j];
                rhs[i] += hi * y[k];
            }
        }
        // The inverse is taken before the LU or Cholesky branch overwrites normal and rhs.
        // MatrixInverse works on its own copy, so normal is still intact for them. A singular
        // normal matrix fails the fit for every method once a covariance is requested.
        if (want_covariance) {
            status = MatrixInverse(normal, n, covariance);
            if (status != TM_OK) return status;
        }
    }

    if (method == FIT_LU) {
        std::vector<int32_t> permutation;
        if (!Allocate(permutation, n)) return TM_NO_MEMORY;
        double parity = 1.0;
        // Solves N x = r in place in rhs: forward substitution applies the recorded row swaps,
        // then back substitution uses the upper factor.
        status = LuDecompose(normal, n, permutation, parity);
        if (status == TM_OK) status = LuForwardSubstitution(normal, n, permutation, rhs);
        if (status == TM_OK) status = LuBackSubstitution(normal, n, rhs);
        if (status == TM_OK) std::copy(rhs.begin(), rhs.end(), solution.begin());
    } else if (method == FIT_CHOLESKY) {
        // The Cholesky factor replaces the upper triangle of normal, and the solve overwrites rhs
        // with the solution.
        status = CholeskyDecompose(normal, n);
        if (status == TM_OK) status = CholeskySolve(normal, n, rhs);
        if (status == TM_OK) std::copy(rhs.begin(), rhs.end(), solution.begin());
    } else {
        // The scaled system: every row of h and its y divided by the point's sigma.
        std::vector<double> a, b;
        if (!Allocate(a, static_cast<std::size_t>(count)) || !Allocate(b, m)) return TM_NO_MEMORY;
        for (int32_t i = 0; i < m; ++i) {
            const double scale = weighted ? 1.0 / sigma[i] : 1.0;
            for (int32_t j = 0; j < n; ++j)
                a[static_cast<std::size_t>(i) * n + j] = h[static_cast<std::size_t>(i) * n + j] * scale;
            b[i] = y[i] * scale;
        }
        // The triangular methods measure their diagonal against the norm of the scaled system.
        const double tolerance = method == FIT_SVD ? 0.0 : RelativeRankTolerance(m, n, FrobeniusNorm(a));
        // SolveSvd derives its own tolerance, so 0 is passed for it.
        switch (method) {
        case FIT_SVD: status = SolveSvd(a, b, m, n, solution.data()); break;
        case FIT_GIVENS: status = SolveGivens(a, b, m, n, tolerance, solution.data()); break;
        case FIT_GIVENS_ROOT_FREE: status = SolveGivensRootFree(a, b, m, n, tolerance, solution.data()); break;
        // Any other method in range reaches the Householder solver.
        default: status = SolveHouseholder(a, b, m, n, tolerance, solution.data()); break;
        }
    }
    if (status != TM_OK) return status;

    // fitted and the residuals use the unscaled h and y, so mse is unweighted even for a weighted
    // fit.
    std::copy(solution.begin(), solution.end(), coef.begin());
    double sum = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        double f = 0.0;
        for (int32_t j = 0; j < n; ++j) f += h[static_cast<std::size_t>(i) * n + j] * solution[j];
        fitted[i] = f;
        sum += (y[i] - f) * (y[i] - f);
    }
    mse = sum / m;
    return TM_OK;
}

// Builds the m x (order + 1) Vandermonde matrix with column k holding x^k, then solves it
// unweighted with the SVD method. coef[k] multiplies x^k, and at least order + 1 points are
// needed.
int32_t CTuningMath::PolyFit(std::span<const double> x, std::span<const double> y, int32_t m, int32_t order,
                             std::span<double> fitted, std::span<double> coef, double& mse) {
    if (m < 1) return TM_BAD_COUNT;
    if (order < 0) return TM_NEGATIVE_ORDER;
    if (m <= order) return TM_TOO_FEW_POINTS;
    const int32_t n = order + 1;
    if (n > kMaxFitParameters) return TM_BAD_PARAMETER_COUNT;  // before building a large matrix
    if (!Holds(x, m) || !Holds(y, m) || !Holds(fitted, m) || !Holds(coef, n)) return TM_BAD_COUNT;
    std::vector<double> vandermonde;
    if (!Allocate(vandermonde, static_cast<std::size_t>(Elements(m, n)))) return TM_NO_MEMORY;
    // Example: order 2 and x[i] = 3 give the row 1, 3, 9.
    for (int32_t i = 0; i < m; ++i)
        for (int32_t k = 0; k < n; ++k)
            vandermonde[static_cast<std::size_t>(i) * n + k] = k == 0 ? 1.0 : std::pow(x[i], k);
    return GeneralLinearFit(vandermonde, m, n, y, {}, FIT_SVD, fitted, coef, {}, mse);
}

// Crout-style LU with partial pivoting, done in place: the unit lower factor L sits below the
// diagonal and U on and above it. permutation[j] records the row swapped into row j, and parity
// flips with each swap, giving the determinant's sign. A column whose candidate pivots are all at
// most 1e-12 in magnitude returns TM_SINGULAR.
int32_t CTuningMath::LuDecompose(std::span<double> a, int32_t n, std::span<int32_t> permutation, double& parity) {
    if (n < 1) return TM_BAD_COUNT;
    if (!Holds(a, Elements(n, n)) || !Holds(permutation, n)) return TM_BAD_COUNT;
    auto A = [&](int32_t i, int32_t j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
    parity = 1.0;
    for (int32_t j = 0; j < n; ++j) {
        // Entries above the diagonal of column j are finished from the rows above, which are
        // already final.
        for (int32_t i = 0; i < j; ++i) {
            double s = A(i, j);
            for (int32_t k = 0; k < i; ++k) s -= A(i, k) * A(k, j);
            A(i, j) = s;
        }
        double big = 1e-12;
        int32_t pivot = -1;
        for (int32_t i = j; i < n; ++i) {
            double s = A(i, j);
            for (int32_t k = 0; k < j; ++k) s -= A(i, k) * A(k, j);
            A(i, j) = s;
            if (std::fabs(s) > big) {
                big = std::fabs(s);
                pivot = i;
            }
        }
        if (pivot < 0) return TM_SINGULAR;
        // Whole rows swap, including the L entries already computed, so L stays consistent with
        // the permuted matrix.
        if (pivot != j) {
            for (int32_t k = 0; k < n; ++k) std::swap(A(pivot, k), A(j, k));
            parity = -parity;
        }
        permutation[j] = pivot;
        // Dividing by the chosen pivot turns the entries below it into L's multipliers for column
        // j.
        for (int32_t i = j + 1; i < n; ++i) A(i, j) /= A(j, j);
    }
    return TM_OK;
}

// Applies the swaps of LuDecompose to b in recorded order, then solves L z = b with L's unit
// diagonal, in place. Row i and row permutation[i] exchange as the loop passes, so the entries
// before i are already final.
int32_t CTuningMath::LuForwardSubstitution(std::span<const double> lu, int32_t n, std::span<const int32_t> permutation,
                                           std::span<double> b) {
    if (n < 1) return TM_BAD_COUNT;
    if (!Holds(lu, Elements(n, n)) || !Holds(permutation, n) || !Holds(b, n)) return TM_BAD_COUNT;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = permutation[i];
        if (p < 0 || p >= n) return TM_BAD_COUNT;
        double s = b[p];
        b[p] = b[i];
        for (int32_t k = 0; k < i; ++k) s -= lu[static_cast<std::size_t>(i) * n + k] * b[k];
        b[i] = s;
    }
    return TM_OK;
}

// Solves U x = z in place, with U the upper triangle of the LU result; a zero diagonal gives
// TM_SINGULAR.
int32_t CTuningMath::LuBackSubstitution(std::span<const double> lu, int32_t n, std::span<double> b) {
    if (n < 1) return TM_BAD_COUNT;
    if (!Holds(lu, Elements(n, n)) || !Holds(b, n)) return TM_BAD_COUNT;
    return SolveUpper(lu.data(), n, n, b.data(), b.data(), false);
}

// Factors a symmetric positive definite a as R^T R in place, with R upper triangular in the upper
// triangle of a. Only the upper triangle is read, and the lower one is left as it was. Example: 4,
// 2 / 2, 3 gives R00 = 2, R01 = 1 and R11 = sqrt(3 - 1) = sqrt(2).
int32_t CTuningMath::CholeskyDecompose(std::span<double> a, int32_t n) {
    if (n < 1) return TM_BAD_COUNT;
    if (!Holds(a, Elements(n, n))) return TM_BAD_COUNT;
    auto A = [&](int32_t i, int32_t j) -> double& { return a[static_cast<std::size_t>(i) * n + j]; };
    for (int32_t i = 0; i < n; ++i) {
        double d = A(i, i);
        for (int32_t k = 0; k < i; ++k) d -= A(k, i) * A(k, i);
        // A matrix that is not positive definite (zero, negative or NaN pivot) has no factor.
        if (!(d > 0.0)) return TM_SINGULAR;
        d = std::sqrt(d);
        A(i, i) = d;
        for (int32_t j = i + 1; j < n; ++j) {
            double s = A(i, j);
            for (int32_t k = 0; k < i; ++k) s -= A(k, i) * A(k, j);
            A(i, j) = s / d;
        }
    }
    return TM_OK;
}

// Solves (R^T R) x = b in place from the factor of CholeskyDecompose. The forward pass uses R^T,
// read down the columns of the stored upper triangle, then back substitution uses R.
int32_t CTuningMath::CholeskySolve(std::span<const double> r, int32_t n, std::span<double> b) {
    if (n < 1) return TM_BAD_COUNT;
    if (!Holds(r, Elements(n, n)) || !Holds(b, n)) return TM_BAD_COUNT;
    auto R = [&](int32_t i, int32_t j) { return r[static_cast<std::size_t>(i) * n + j]; };
    for (int32_t i = 0; i < n; ++i) {  // R^T z = b
        double s = b[i];
        for (int32_t k = 0; k < i; ++k) s -= R(k, i) * b[k];
        if (R(i, i) == 0.0) return TM_SINGULAR;
        b[i] = s / R(i, i);
    }
    return SolveUpper(r.data(), n, n, b.data(), b.data(), false);  // R x = z
}

// Inverts a through one LU factorisation and n solves against unit vectors. a is copied first and
// never modified. A failing factorisation or solve returns its status before out is written.
int32_t CTuningMath::MatrixInverse(std::span<const double> a, int32_t n, std::span<double> out) {
    if (n < 1) return TM_BAD_COUNT;
    const int64_t count = Elements(n, n);
    if (!Holds(a, count) || !Holds(out, count)) return TM_BAD_COUNT;
    std::vector<double> lu, columns, unit;
    std::vector<int32_t> permutation;
    if (!Allocate(lu, static_cast<std::size_t>(count)) || !Allocate(columns, static_cast<std::size_t>(count)) ||
        !Allocate(unit, n) || !Allocate(permutation, n))
        return TM_NO_MEMORY;
    std::copy(a.begin(), a.begin() + count, lu.begin());
    double parity = 1.0;
    int32_t status = LuDecompose(lu, n, permutation, parity);
    if (status != TM_OK) return status;
    for (int32_t j = 0; j < n; ++j) {
        std::fill(unit.begin(), unit.end(), 0.0);
        unit[j] = 1.0;
        status = LuForwardSubstitution(lu, n, permutation, unit);
        if (status == TM_OK) status = LuBackSubstitution(lu, n, unit);
        if (status != TM_OK) return status;
        std::copy(unit.begin(), unit.end(), columns.begin() + static_cast<std::ptrdiff_t>(j) * n);
    }
    return Transpose(columns, n, n, out);  // column j of the inverse was solved as row j
}

// Compares only the first min(a.size(), b.size()) elements. Example: 1, 2, 3 against 1, 4 uses two
// pairs and gives (0 + 4) / 2 = 2.
int32_t CTuningMath::MeanSquaredError(std::span<const double> a, std::span<const double> b, double& mse) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n == 0) return TM_BAD_COUNT;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    mse = sum / static_cast<double>(n);
    return TM_OK;
}
