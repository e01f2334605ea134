#!/usr/bin/python3
"""Reference vectors for the autoregressive model tests.

Makes an AR(1) and an AR(4) process (NumPy, fixed seeds, float32 samples),
forms the autocorrelation with the short sums the model uses
(R[m] = sum of x[i]*x[i+m] for i = 0 .. L-m-3, 0-based lag m), solves the
Yule-Walker equations with scipy.linalg.solve_toeplitz in double precision,
derives the reflection coefficients by the step-down recursion and the
prediction-error power R[0] + sum a_i R[i].  Writes fft_ar_reference.inc
beside this script.

Run: /usr/bin/python3 tests/reference/fft_ar_reference.py
"""
import os

import numpy as np
from scipy.linalg import solve_toeplitz
from scipy.signal import lfilter


def process(seed, poles_poly, length):
    rng = np.random.default_rng(seed)
    e = rng.standard_normal(length + 500) * 1000.0
    x = lfilter([1.0], poles_poly, e)[500:]
    return x.astype(np.float32)


def short_autocorrelation(x, p):
    x = x.astype(np.float64)
    L = len(x)
    return np.array([np.dot(x[: L - m - 2], x[m : L - 2]) for m in range(p + 1)])


def step_down(a):
    """AR coefficients a_1..a_p of A(z) = 1 + sum a_i z^-i -> reflection k_1..k_p."""
    a = list(a)
    p = len(a)
    k = [0.0] * p
    for m in range(p, 0, -1):
        km = a[m - 1]
        k[m - 1] = km
        if m > 1:
            a = [(a[i] - km * a[m - 2 - i]) / (1.0 - km * km) for i in range(m - 1)]
    return k


def case(name, seed, poles_poly, length):
    x = process(seed, poles_poly, length)
    p = len(poles_poly) - 1
    r = short_autocorrelation(x, p)
    a = solve_toeplitz(r[:p], -r[1 : p + 1])
    k = step_down(a)
    sigma2 = r[0] + np.dot(a, r[1 : p + 1])
    out = []
    out.append("// %s: A(z) = %s, L = %d" % (name, " ".join("%g" % c for c in poles_poly), length))
    out.append("static const int k%sOrder = %d;" % (name, p))
    out.append("static const float k%sSamples[%d] = {" % (name, length))
    for i in range(0, length, 6):
        out.append("    " + ", ".join("%.9gf" % v for v in x[i : i + 6]) + ",")
    out.append("};")
    out.append("static const double k%sA[%d] = {%s};" % (name, p, ", ".join("%.17g" % v for v in a)))
    out.append("static const double k%sK[%d] = {%s};" % (name, p, ", ".join("%.17g" % v for v in k)))
    out.append("static const double k%sSigma2 = %.17g;" % (name, sigma2))
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    text = "// Made by fft_ar_reference.py; do not edit.\n"
    text += case("Ar1", 11, [1.0, -0.9], 256)
    # Poles at radius 0.9 (angle 0.3) and 0.8 (angle 1.2).
    poly = np.poly([0.9 * np.exp(0.3j), 0.9 * np.exp(-0.3j), 0.8 * np.exp(1.2j), 0.8 * np.exp(-1.2j)]).real
    text += case("Ar4", 12, list(poly), 512)
    with open(os.path.join(here, "fft_ar_reference.inc"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
