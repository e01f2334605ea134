#!/usr/bin/python3
"""Reference of the declicker's detection and interpolation recursion.

Written from the algorithm's description (not from the C++ code): a fourth-
order AR model tracked by a UD (Bierman) RLS, a Kalman filter on a shift-
register state with a circularly addressed covariance (stored here as a full
symmetric matrix), outliers treated as missing and every closed alarm re-run
as fully missing, with the detector's mends: the covariance prediction runs
before the alarm-start snapshot when its schedule skipped it, and samples
not flagged come out as the observed integer. Settings: music mode, split
off, smoothing, postfilter and pre-emphasis off, threshold 3.5, alarms of at
most 50 samples. All arithmetic is float32, in the order the formulas give.

The input is made exactly as tests/declick/DeclickFixtures.h makes it:
ArSignal(88200, 3, 3000) with AddClicks(spacing 2205, seed 7, from 3000, at
most 12 samples). The script writes declick_reference.inc: every sample the
recursion changed, as {index, value}.

Run: /usr/bin/python3 tests/reference/declick_reference.py
"""
import math
import os

import numpy as np

F = np.float32
FRAMES = 88200


class Lcg:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8

    def uniform(self):
        return self.next() / 16777216.0


def lround(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def ar_signal(frames, seed, deviation):
    r1, w1, r2, w2 = 0.98, 0.03 * math.pi, 0.9, 0.25 * math.pi
    p1 = [1.0, -2.0 * r1 * math.cos(w1), r1 * r1]
    p2 = [1.0, -2.0 * r2 * math.cos(w2), r2 * r2]
    a = [0.0] * 5
    for i in range(3):
        for j in range(3):
            a[i + j] += p1[i] * p2[j]
    y = [0.0] * (frames + 4)
    r = Lcg(seed)
    power = 0.0
    for i in range(4, frames + 4):
        e = 0.0
        for _ in range(4):
            e += r.uniform() - 0.5
        v = e
        for k in range(1, 5):
            v -= a[k] * y[i - k]
        y[i] = v
        power += v * v
    scale = deviation / math.sqrt(power / frames)
    return [lround(min(max(y[i + 4] * scale, -32767.0), 32767.0)) for i in range(frames)]


def add_clicks(x, spacing, seed, start, max_length):
    r = Lcg(seed)
    at = start
    while at + 64 < len(x):
        length = 1 + r.next() % max_length
        amp = (2000.0 + 12000.0 * r.uniform()) * (1 if (r.next() & 1) else -1)
        w = 2 * math.pi * (2000.0 + 6000.0 * r.uniform()) / 44100.0
        for k in range(length):
            v = x[at + k] + amp * math.exp(-3.0 * k / length) * math.cos(w * k)
            x[at + k] = int(min(max(v, -32768.0), 32767.0))  # truncation, as the C++ cast
        at += spacing // 2 + r.next() % spacing
    return x


def lattice_ar(x):
    """Initial AR(4) coefficients: the normalised lattice, then step-up."""
    f = [F(v) for v in x]
    b = list(f)
    k = [F(0)] * 4
    n = len(x)
    for st in range(4):
        num = ef = eb = 0.0
        for i in range(st + 1, n):
            num += float(f[i]) * float(b[i - 1])
            ef += float(f[i]) * float(f[i])
            eb += float(b[i - 1]) * float(b[i - 1])
        root = math.sqrt(ef * eb)
        k[st] = F(-num / root) if root > 1e-6 else F(0)
        f2, b2 = list(f), list(b)
        for i in range(st + 1, n):
            f2[i] = F(f[i] + k[st] * b[i - 1])
            b2[i] = F(b[i - 1] + k[st] * f[i])
        f, b = f2, b2
    a, prev = [F(0)] * 4, [F(0)] * 4
    for mo in range(1, 5):
        for i in range(1, mo):
            a[i - 1] = F(prev[i - 1] + k[mo - 1] * prev[mo - i - 1])
        a[mo - 1] = k[mo - 1]
        prev = list(a)
    return [F(-v) for v in a]


def stable(theta):
    """Step-down of A(z) = 1 - sum theta_i z^-i: all |k| < 0.999."""
    cur = [F(-t) for t in theta]
    for mo in range(4, 0, -1):
        kk = cur[mo - 1]
        if not (F(-0.999) < kk < F(0.999)):
            return False
        den = F(F(1) - kk * kk)
        cur = [F((cur[i - 1] - kk * cur[mo - i - 1]) / den) for i in range(1, mo)]
    return True


class Detector:
    def __init__(self, x):
        self.x = x
        self.T = F(3.5)
        self.max_alarm = 50
        self.out = list(x)

    def P(self, i, j):
        return self.S[(self.t + i) & 127, (self.t + j) & 127]

    def setP(self, i, j, v):
        self.S[(self.t + i) & 127, (self.t + j) & 127] = v
        self.S[(self.t + j) & 127, (self.t + i) & 127] = v

    def prd(self, y0):
        yhat = F(0)
        for i in range(4):
            yhat = F(yhat + self.theta[i] * self.s[i])
        self.yhat = yhat
        self.e = F(y0 - yhat)

    def phiprd(self, d):
        self.sm = [self.yhat] + self.s[:d]

    def phicovpr(self, d):
        self.t = (self.t - 1) & 127
        scr = []
        for i in range(d):
            acc = F(0)
            for j in range(4):
                acc = F(acc + self.P(i + 1, j + 1) * self.theta[j])
            scr.append(acc)
        var = F(1)
        for j in range(4):
            var = F(var + self.theta[j] * scr[j])
        self.setP(0, 0, var)
        for i in range(d):
            self.setP(0, i + 1, scr[i])
        self.D = F(var + F(0))

    def phicovfl(self, d):
        row = [self.P(0, i) for i in range(d)]
        self.k = [F(v / self.D) for v in row] + [F(0)] * (128 - d)
        for j in range(d):
            for i in range(j, d):
                self.setP(i, j, F(self.P(i, j) - self.k[j] * row[i]))

    def phiflt(self, d):
        if not self.missing:
            self.s = [F(self.sm[i] + self.k[i] * self.e) for i in range(d)] + self.s[d:]
            self.c = F(self.s[0] - self.sm[0])
        else:
            self.s = list(self.sm[:d]) + self.s[d:]
            self.c = F(0)
        self.s = (self.s + [F(0)] * 128)[:128]

    def rls(self):
        ud, U = self.ud, self.U
        self.lam = F(1.0) if ud[0] >= F(0.01) else F(0.98)
        phi = self.s[:4]
        f, v = [], []
        for j in range(4):
            acc = phi[j]
            for i in range(j):
                acc = F(acc + U[i][j] * phi[i])
            f.append(acc)
            v.append(F(ud[j] * acc))
        alpha = self.lam
        b = [F(0)] * 4
        for j in range(4):
            prev = alpha
            alpha = F(prev + f[j] * v[j])
            ud[j] = F(F(ud[j] * prev) / F(alpha * self.lam))
            pj = F(-f[j] / prev)
            for i in range(j):
                tmp = U[i][j]
                U[i][j] = F(tmp + b[i] * pj)
                b[i] = F(b[i] + tmp * v[j])
            b[j] = v[j]
        self.g, self.beta = b, alpha

    def emit(self, j):
        q = self.p - j
        if q >= len(self.x):
            return
        if self.F[q & 255] & 1:
            w1 = min(max(F(self.M[q & 2047] + self.s[j]), F(-32767)), F(32767))
            self.out[q] = int(w1)  # toward zero
        # else the observed sample stays

    def close_alarm(self):
        d, p = self.d, self.p
        G = d - 10
        already = 0
        for k in range(5, d - 5):
            if self.F[(p - k) & 255] & 1:
                already += 1
            else:
                self.F[(p - k) & 255] |= 1
        self.gaps.append((p - (d - 6), G))
        if already != G:
            dd = d
            self.d = 6
            self.sm = list(self.snap_s)
            self.t = 0
            for i in range(6):
                for j in range(6):
                    self.S[i, j] = self.snap_P[i][j]
            self.missing = 1
            self.phiflt(6)
            first_after = p - (dd - 7)
            for k in range(G + 4):
                q = first_after + k
                self.missing = self.F[q & 255] & 1
                y0 = F(0) if self.missing else F(self.O[q & 255] - self.m)
                self.prd(y0)
                self.phiprd(self.d)
                self.phicovpr(self.d)
                self.d += 1
                if not self.missing:
                    self.phicovfl(self.d)
                self.phiflt(self.d)
            self.missing = 0
        for j in range(self.d - 2, 4, -1):
            self.emit(j)
        self.d = 5

    def run(self, total):
        x = self.x
        sample = lambda i: x[i] if i < len(x) else 0
        L = [F(sample(i)) for i in range(2047)] + [F(0)]
        self.thetaS = lattice_ar(L[:100])
        self.theta = [F(0)] * 4
        self.ud = [F(1000)] * 4
        self.U = [[F(0)] * 4 for _ in range(4)]
        self.s, self.sm, self.k = [F(0)] * 128, [F(0)] * 129, [F(0)] * 128
        self.S = np.zeros((128, 128), dtype=np.float32)
        self.t = 1
        self.W = [0] * 6
        self.trig, self.period, self.hold = 1, 0, 0
        self.m = self.sigma2 = self.v = F(0)
        self.lam = F(0.98)
        self.D = F(1)
        self.e = self.c = self.yhat = F(0)
        self.g, self.beta = [F(0)] * 4, F(1)
        self.d = 5
        self.O, self.M, self.F = [F(0)] * 256, [F(0)] * 2048, [0] * 256
        self.gaps = []
        head = 2046
        n_start = 2047
        self.p = 0
        for n in range(n_start, total):
            head = (head + 1) & 2047
            L[head] = F(sample(n))
            y = L[(head + 1) & 2047]
            p = self.p
            self.O[p & 255] = y
            self.M[p & 2047] = self.m
            y0 = F(y - self.m)
            self.prd(y0)
            self.phiprd(self.d)
            w = sum(self.W)
            cov = n <= n_start + 19 or w != 0
            if cov:
                self.phicovpr(self.d)
            S2 = F(self.sigma2 * self.D)
            lim = F(self.T * F(math.sqrt(S2)))
            outlier = 1 if F(lim * lim) < F(self.e * self.e) else 0
            self.missing = outlier if n > 2347 else 0
            d_prev = self.d
            if self.missing or self.d > 5:
                self.d += 1
            if self.d > self.max_alarm + 5:
                self.missing = 0
            self.W = [self.missing] + self.W[:5]
            if self.d == 6 and d_prev == 5:
                if not cov:
                    self.phicovpr(5)
                self.snap_s = list(self.sm[:6])
                self.snap_P = [[self.P(i, j) for j in range(6)] for i in range(6)]
            if n > 2347:
                self.trig = 0
                if self.d > 5:
                    self.hold = 10
                if self.period == 0:
                    self.period = 5
                if self.period > 0:
                    self.period -= 1
                if self.hold > 0:
                    self.hold -= 1
                self.trig = 0 if (self.period != 0 and self.hold == 0) else 1
            if not self.missing:
                r = F(F(self.e * self.e) / self.D)
                self.sigma2 = F(F(F(0.98) * self.sigma2) + F(F(0.02) * r))
            do_rls = self.d == 5 and self.trig
            if do_rls:
                self.rls()
            if not self.missing and cov:
                self.phicovfl(self.d)
            self.phiflt(self.d)
            if self.d == 5:
                self.m = F(F(self.lam * self.m) + F(F(F(1) - self.lam) * y))
            if do_rls:
                for i in range(4):
                    self.theta[i] = F(self.theta[i] + F(F(self.g[i] * self.c) / self.beta))
                if stable(self.theta):
                    self.thetaS = list(self.theta)
                elif n > n_start + 100:
                    self.theta = list(self.thetaS)
            self.F[p & 255] = self.missing
            if self.d > 5:
                flagged = sum(self.F[(p - k) & 255] & 1 for k in range(5))
                if flagged == 0 or self.d >= 126:
                    self.close_alarm()
            if (self.d == 5 or n + 1 == total) and n >= n_start + 4:
                self.emit(4)
            self.p += 1
        return self.out, self.gaps


def main():
    x = add_clicks(ar_signal(FRAMES, 3, 3000.0), 2205, 7, 3000, 12)
    out, gaps = Detector(x).run(FRAMES + 49152)
    changed = [(i, v) for i, (u, v) in enumerate(zip(x, out)) if u != v]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "declick_reference.inc")
    with open(path, "w") as f:
        f.write("// Made by declick_reference.py: the samples its recursion changed in\n")
        f.write("// ArSignal(88200, 3, 3000) + AddClicks(2205, 7, 3000, 12), as {index, value};\n")
        f.write("// %d alarms closed.\n" % len(gaps))
        for i in range(0, len(changed), 6):
            f.write(" ".join("{%d, %d}," % c for c in changed[i:i + 6]) + "\n")
    print("%d samples changed, %d alarms" % (len(changed), len(gaps)))


if __name__ == "__main__":
    main()
