// The pseudo-inverse of the identification's 190 x 7 regression matrix and the roots of
// a ninth-degree polynomial, each timed against LAPACK on the same input in the same run.
// After the runs the program prints the ratio of each pair (ours / LAPACK).
//
// The LAPACK side times LAPACK alone: its workspace is queried and allocated, and its input
// laid out column-major, before the timed loop; each iteration only restores the input the
// routine overwrites and calls it. The pseudo-inverse is compared both ways: with LAPACK's
// SVD alone (the least any pseudo-inverse built on it costs), and with the whole
// pseudo-inverse built on it (the SVD, the scaling by the reciprocal singular values and
// BLAS's product), which is what ours computes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tuning/tuning_math.h"

extern "C" {
// LAPACK (Fortran calling convention, 32-bit INTEGER, hidden lengths of the CHARACTER arguments).
void dgesvd_(const char* jobu, const char* jobvt, const int32_t* m, const int32_t* n, double* a, const int32_t* lda,
             double* s, double* u, const int32_t* ldu, double* vt, const int32_t* ldvt, double* work,
             const int32_t* lwork, int32_t* info, std::size_t, std::size_t);
void dgemm_(const char* transa, const char* transb, const int32_t* m, const int32_t* n, const int32_t* k,
            const double* alpha, const double* a, const int32_t* lda, const double* b, const int32_t* ldb,
            const double* beta, double* c, const int32_t* ldc, std::size_t, std::size_t);
void dgeev_(const char* jobvl, const char* jobvr, const int32_t* n, double* a, const int32_t* lda, double* wr,
            double* wi, double* vl, const int32_t* ldvl, double* vr, const int32_t* ldvr, double* work,
            const int32_t* lwork, int32_t* info, std::size_t, std::size_t);
}

namespace {

constexpr int32_t kRows = 190;
constexpr int32_t kCols = 7;

// The regression matrix of a step response of a third-order discrete model: columns are
// y delayed by 1, 2, 3 and u delayed by 0 .. 3.
std::vector<double> RegressionMatrix() {
    const double theta[] = {2.5, -2.09, 0.585, 0.01, 0.02, -0.005, 0.001};
    std::vector<double> u(kRows, 1000.0), y(kRows, 0.0);
    auto at = [](const std::vector<double>& s, int32_t k) { return k >= 0 ? s[k] : 0.0; };
    for (int32_t k = 0; k < kRows; ++k)
        y[k] = theta[0] * at(y, k - 1) + theta[1] * at(y, k - 2) + theta[2] * at(y, k - 3) + theta[3] * at(u, k) +
               theta[4] * at(u, k - 1) + theta[5] * at(u, k - 2) + theta[6] * at(u, k - 3);
    std::vector<double> phi(static_cast<std::size_t>(kRows) * kCols);
    for (int32_t k = 0; k < kRows; ++k) {
        const double row[kCols] = {at(y, k - 1), at(y, k - 2), at(y, k - 3), at(u, k),
                                   at(u, k - 1), at(u, k - 2), at(u, k - 3)};
        for (int32_t j = 0; j < kCols; ++j) phi[static_cast<std::size_t>(k) * kCols + j] = row[j];
    }
    return phi;
}

const std::vector<double>& Phi() {
    static const std::vector<double> phi = RegressionMatrix();
    return phi;
}

const std::vector<double> kPoly9 = {1.0, -2.0, 0.5, 3.0, -1.5, 0.25, 2.0, -0.75, 1.0, 0.5};

void BM_PseudoInverse(benchmark::State& state) {
    std::vector<double> out(static_cast<std::size_t>(kRows) * kCols);
    for (auto _ : state) {
        const int32_t status = CTuningMath::PseudoInverse(Phi(), kRows, kCols, -1.0, out);
        if (status != TM_OK) state.SkipWithError("pseudo-inverse failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// LAPACK's thin SVD (dgesvd) of the regression matrix, laid out column-major, with its
// workspace; Run() restores the input dgesvd destroys and calls it.
class LapackSvd {
public:
    static constexpr int32_t m = kRows, n = kCols;
    LapackSvd() : input(static_cast<std::size_t>(m) * n), a(input.size()), s(n), u(input.size()), vt(n * n) {
        for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < n; ++j) input[i + static_cast<std::size_t>(j) * m] = Phi()[i * n + j];
        int32_t lwork = -1;
        double query = 0;
        dgesvd_("S", "S", &m, &n, a.data(), &m, s.data(), u.data(), &m, vt.data(), &n, &query, &lwork, &info_, 1, 1);
        work.resize(static_cast<std::size_t>(query));
    }
    bool Run() {
        std::copy(input.begin(), input.end(), a.begin());
        const auto lwork = static_cast<int32_t>(work.size());
        dgesvd_("S", "S", &m, &n, a.data(), &m, s.data(), u.data(), &m, vt.data(), &n, work.data(), &lwork, &info_, 1,
                1);
        return info_ == 0;
    }
    std::vector<double> input, a, s, u, vt, work;

private:
    int32_t info_ = 0;
};

// LAPACK alone: the SVD every pseudo-inverse built on LAPACK starts from.
void BM_PseudoInverseLapackSvd(benchmark::State& state) {
    LapackSvd svd;
    for (auto _ : state) {
        if (!svd.Run()) state.SkipWithError("dgesvd failed");
        benchmark::DoNotOptimize(svd.s.data());
    }
}

// The whole pseudo-inverse on LAPACK's SVD: U diag(1/s) V^T by one BLAS product, with the
// same default tolerance as ours (singular values up to max(m, n) * eps times the largest
// count as zero).
void BM_PseudoInverseLapack(benchmark::State& state) {
    LapackSvd svd;
    const int32_t m = LapackSvd::m, n = LapackSvd::n;
    std::vector<double> out(static_cast<std::size_t>(n) * m);
    const double one = 1.0, zero = 0.0;
    for (auto _ : state) {
        if (!svd.Run()) state.SkipWithError("dgesvd failed");
        // U diag(1/s), then out (n x m row-major, that is m x n column-major) = U diag(1/s) V^T.
        const double tolerance = std::max(m, n) * std::ldexp(1.0, -52) * svd.s[0];
        for (int32_t j = 0; j < n; ++j) {
            const double r = svd.s[j] > tolerance ? 1.0 / svd.s[j] : 0.0;
            double* column = svd.u.data() + static_cast<std::size_t>(j) * m;
            for (int32_t k = 0; k < m; ++k) column[k] *= r;
        }
        dgemm_("N", "N", &m, &n, &n, &one, svd.u.data(), &m, svd.vt.data(), &n, &zero, out.data(), &m, 1, 1);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_PolyRoots9(benchmark::State& state) {
    std::vector<CTuningMath::Complex> roots(kPoly9.size());
    for (auto _ : state) {
        if (CTuningMath::PolyRoots(kPoly9, roots) != TM_OK) state.SkipWithError("root finder failed");
        benchmark::DoNotOptimize(roots.data());
    }
}

// The same roots as eigenvalues of the companion matrix (dgeev), as numerical tools do.
void BM_PolyRoots9Lapack(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(kPoly9.size()) - 1;
    std::vector<double> companion(static_cast<std::size_t>(n) * n, 0.0), c(companion.size()), wr(n), wi(n);
    for (int32_t i = 1; i < n; ++i) companion[i + static_cast<std::size_t>(i - 1) * n] = 1.0;  // subdiagonal
    for (int32_t i = 0; i < n; ++i) companion[i + static_cast<std::size_t>(n - 1) * n] = -kPoly9[i] / kPoly9[n];
    const int32_t one = 1;
    double dummy = 0;
    int32_t info = 0, lwork = -1;
    double query = 0;
    dgeev_("N", "N", &n, c.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, &query, &lwork, &info, 1, 1);
    lwork = static_cast<int32_t>(query);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    for (auto _ : state) {
        std::copy(companion.begin(), companion.end(), c.begin());  // dgeev destroys its input
        dgeev_("N", "N", &n, c.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, work.data(), &lwork,
               &info, 1, 1);
        if (info != 0) state.SkipWithError("dgeev failed");
        benchmark::DoNotOptimize(wr.data());
    }
}

BENCHMARK(BM_PseudoInverse);
BENCHMARK(BM_PseudoInverseLapackSvd);
BENCHMARK(BM_PseudoInverseLapack);
BENCHMARK(BM_PolyRoots9);
BENCHMARK(BM_PolyRoots9Lapack);

// Console output as usual, and the CPU time per iteration of each run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const std::string& ours, const std::string& floor) const {
        const auto a = times_.find(ours), b = times_.find(floor);
        if (a == times_.end() || b == times_.end() || b->second <= 0) return;
        std::printf("ratio %s / %s = %.2f (CPU time)\n", ours.c_str(), floor.c_str(), a->second / b->second);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("BM_PseudoInverse", "BM_PseudoInverseLapackSvd");
    reporter.PrintRatio("BM_PseudoInverse", "BM_PseudoInverseLapack");
    reporter.PrintRatio("BM_PolyRoots9", "BM_PolyRoots9Lapack");
    benchmark::Shutdown();
    return 0;
}
