#!/usr/bin/python3
"""Reference of the least-squares AR interpolation of the declicker's repair.

Written from the method's description (not from the C++ code). The signal is
ArSignal(1200, 11, 3000) of tests/declick/DeclickFixtures.h (made here as
declick_reference.py makes it); samples 600..607 and 630..633 are unknown.

1. AR(16) by the covariance method: least squares of x[t] on x[t-1..t-16]
   over the rows t whose 17 samples are all known, with 1e-3·trace/16 added
   to the diagonal of the normal equations (numpy.linalg.solve of the normal
   equations formed by matrix products).
2. The unknowns minimising the sum of squared prediction errors of the whole
   block, by dense least squares (numpy.linalg.lstsq) on the prediction-error
   matrix's unknown columns against its known part, both gaps in one solve.

Writes lsar_reference.inc: the coefficients, then {index, value} for every
filled sample.

Run: /usr/bin/python3 tests/reference/lsar_reference.py
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from declick_reference import ar_signal  # noqa: E402

N, P = 1200, 16
UNKNOWN = list(range(600, 608)) + list(range(630, 634))


def main():
    x = np.array(ar_signal(N, 11, 3000.0), dtype=np.float64)
    unknown = np.zeros(N, dtype=bool)
    unknown[UNKNOWN] = True
    rows = [t for t in range(P, N) if not unknown[t - P:t + 1].any()]
    X = np.array([[x[t - 1 - i] for i in range(P)] for t in rows])
    y = np.array([x[t] for t in rows])
    R = X.T @ X
    R += np.eye(P) * (1e-3 * np.trace(R) / P + 1e-9)
    a = np.linalg.solve(R, X.T @ y)

    # e = A·x, row t: x[t] - Σ a_i x[t-1-i], t = P .. N-1.
    A = np.zeros((N - P, N))
    for r, t in enumerate(range(P, N)):
        A[r, t] = 1.0
        A[r, t - 1 - np.arange(P)] = -a
    U = np.nonzero(unknown)[0]
    K = np.nonzero(~unknown)[0]
    fill, *_ = np.linalg.lstsq(A[:, U], -A[:, K] @ x[K], rcond=None)

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsar_reference.inc")
    with open(path, "w") as f:
        f.write("// Made by lsar_reference.py: AR(16) of ArSignal(1200, 11, 3000) without\n")
        f.write("// samples 600..607 and 630..633, and those samples filled by least squares.\n")
        f.write("constexpr double kLsarCoefficients[] = {\n")
        f.write(",\n".join("    %.10g" % v for v in a) + "};\n")
        f.write("constexpr struct {\n  int index;\n  double value;\n} kLsarFill[] = {\n")
        f.write(",\n".join("    {%d, %.6f}" % (u, v) for u, v in zip(U, fill)) + "};\n")
    print("coefficients", np.round(a[:4], 4), "fill", np.round(fill, 1))


if __name__ == "__main__":
    main()
