#!/usr/bin/python3
"""Regenerates reference_values.h beside this script with numpy and scipy.

The tests use the committed header; they never run this script. Run it after changing
an input below:  /usr/bin/python3 tests/tuning/reference/make_reference.py
(Debian packages python3-numpy and python3-scipy.)
"""
import os

import numpy as np
import scipy
from scipy import signal

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference_values.h")
lines = []


def emit(name, values, comment):
    values = np.asarray(values, dtype=float).ravel()
    lines.append(f"// {comment}")
    body = ",\n    ".join(", ".join(repr(float(v)) for v in values[i:i + 4]) for i in range(0, len(values), 4))
    lines.append(f"inline constexpr double {name}[{len(values)}] = {{\n    {body}}};")
    lines.append("")


def emit_complex(name, values, comment):
    values = np.asarray(values, dtype=complex).ravel()
    lines.append(f"// {comment}")
    body = ",\n    ".join(f"{{{float(v.real)!r}, {float(v.imag)!r}}}" for v in values)
    lines.append(f"inline constexpr ReferenceComplex {name}[{len(values)}] = {{\n    {body}}};")
    lines.append("")


# ---- Pseudo-inverses ----
tall = np.array([[2.0, -1.0, 0.5], [1.0, 3.0, -2.0], [0.0, 1.5, 4.0], [-1.0, 0.25, 1.0], [3.0, -2.0, 0.0]])
emit("kPinvTallInput", tall, "5 x 3 matrix of full rank")
emit("kPinvTall", np.linalg.pinv(tall), "its pseudo-inverse (3 x 5)")

wide = np.array([[1.0, 2.0, 0.0, -1.0, 3.0], [0.5, -1.0, 2.0, 4.0, 1.0], [2.0, 0.0, 1.0, 1.0, -2.0]])
emit("kPinvWideInput", wide, "3 x 5 matrix of full rank")
emit("kPinvWide", np.linalg.pinv(wide), "its pseudo-inverse (5 x 3)")

deficient = np.array([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0], [1.0, 0.0, 1.0], [0.0, 1.0, 1.0]])
tol = 1e-10
u, s, vt = np.linalg.svd(deficient, full_matrices=False)
s_inv = np.array([1.0 / x if x > tol else 0.0 for x in s])
emit("kPinvDeficientInput", deficient, "4 x 3 matrix of rank 2 (third column = first + second)")
emit("kPinvDeficient", vt.T @ np.diag(s_inv) @ u.T, "its pseudo-inverse with singular values below 1e-10 dropped")

# ---- Weighted linear least-squares fit ----
x = np.linspace(-1.0, 2.0, 8)
h = np.column_stack([np.ones_like(x), np.sin(x), x * x])
y = 0.3 + 1.7 * np.sin(x) - 0.4 * x * x + np.array([0.05, -0.02, 0.03, -0.04, 0.01, 0.06, -0.03, 0.02])
sigma = np.array([0.5, 1.0, 1.0, 2.0, 0.5, 1.0, 0.25, 1.0])
coef, *_ = np.linalg.lstsq(h / sigma[:, None], y / sigma, rcond=None)
fitted = h @ coef
emit("kFitH", h, "8 x 3 basis matrix: 1, sin x, x^2 at 8 points")
emit("kFitY", y, "the data")
emit("kFitSigma", sigma, "standard deviations of the data")
emit("kFitCoef", coef, "weighted least-squares coefficients")
emit("kFitCovariance", np.linalg.inv(h.T @ np.diag(1.0 / sigma**2) @ h), "(h^T W h)^-1")
emit("kFitMse", [np.mean((y - fitted) ** 2)], "mean squared residual of the weighted fit")
coef_plain, *_ = np.linalg.lstsq(h, y, rcond=None)
emit("kFitCoefUnweighted", coef_plain, "unweighted least-squares coefficients")

# ---- Polynomial fit ----
px = np.linspace(0.0, 3.0, 12)
py = np.cos(px) * 2.0 + 0.1 * px
pcoef = np.polynomial.polynomial.polyfit(px, py, 3)
emit("kPolyFitX", px, "12 points in [0, 3]")
emit("kPolyFitY", py, "2 cos x + 0.1 x")
emit("kPolyFitCoef", pcoef, "least-squares cubic, ascending powers")
emit("kPolyFitMse", [np.mean((py - np.polynomial.polynomial.polyval(px, pcoef)) ** 2)], "its mean squared residual")

# ---- Roots ----
c5 = np.array([6.0, -5.0, 3.0, 2.0, -1.0, 0.5])
emit("kRoots5Coef", c5, "a fifth-degree polynomial, ascending powers")
emit_complex("kRoots5", np.sort_complex(np.roots(c5[::-1])), "its roots")
c9 = np.array([1.0, -2.0, 0.5, 3.0, -1.5, 0.25, 2.0, -0.75, 1.0, 0.5])
emit("kRoots9Coef", c9, "a ninth-degree polynomial, ascending powers")
emit_complex("kRoots9", np.sort_complex(np.roots(c9[::-1])), "its roots")

# ---- Identification: a third-order discrete model and its bilinear counterpart ----
T = 0.005
poles = [0.9, 0.8 + 0.1j, 0.8 - 0.1j]
a = np.real(np.poly(poles))  # 1, -theta0, -theta1, -theta2 (descending in z)
theta = np.array([-a[1], -a[2], -a[3], 0.01, 0.02, -0.005, 0.001])
emit("kArxTheta", theta, "theta0 .. theta6 of y[k] = sum theta y[k-1..3] + sum theta u[k-0..3]")

den_z = np.array([1.0, -theta[0], -theta[1], -theta[2]])  # descending powers of z
num_z = theta[3:7]


def to_continuous(p_desc):
    """(1 - sT/2)^3 p((1 + sT/2)/(1 - sT/2)), ascending powers of s."""
    p_asc = p_desc[::-1]
    plus = np.polynomial.Polynomial([1.0, T / 2])
    minus = np.polynomial.Polynomial([1.0, -T / 2])
    total = np.polynomial.Polynomial([0.0])
    for k, c in enumerate(p_asc):
        total = total + c * plus**k * minus ** (len(p_asc) - 1 - k)
    return np.pad(total.coef, (0, len(p_asc) - len(total.coef)))


num_s = to_continuous(num_z)
den_s = to_continuous(den_z)
# The bilinear transform of the continuous model gives the discrete one back.
numd, dend, _ = signal.cont2discrete((num_s[::-1], den_s[::-1]), T, method="bilinear")
numd = np.ravel(numd) / dend[0]
dend = dend / dend[0]
assert np.allclose(dend, den_z, rtol=1e-12, atol=1e-14), (dend, den_z)
assert np.allclose(numd, num_z, rtol=1e-10, atol=1e-14), (numd, num_z)
emit("kArxContinuousNumerator", num_s, "continuous numerator, ascending powers of s (T = 5 ms)")
emit("kArxContinuousDenominator", den_s, "continuous denominator, ascending powers of s")

header = [
    "// Reference values computed with numpy " + np.__version__ + " and scipy " + scipy.__version__ + ".",
    "// Generated by make_reference.py beside this file; do not edit by hand.",
    "#pragma once",
    "",
    "namespace reference {",
    "",
    "struct ReferenceComplex {",
    "    double re;",
    "    double im;",
    "};",
    "",
]
with open(OUT, "w") as f:
    f.write("\n".join(header + lines + ["}  // namespace reference", ""]))
print("wrote", OUT)
