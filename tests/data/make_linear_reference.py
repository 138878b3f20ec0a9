#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Reference data for the bilinear transform and the lag and derivative filter blocks.

Run with Debian's python3 (python3-scipy, python3-numpy) from this directory:

    /usr/bin/python3 make_linear_reference.py

It writes, next to itself:

bilinear_reference.txt
    The bilinear transform of random polynomials of orders 0 to 24 at several sampling periods,
    composed exactly in rational arithmetic: T^n (z + 1)^n c((2/T)(z - 1)/(z + 1)) multiplied out
    by polynomial products, not by the binomial sums of the library. For each element the sum of
    the magnitudes of its terms is given too, the scale against which rounding is judged.

lead_lag_notch_reference.txt
    Responses of the lead-lag element K (1 + Td s) / (1 + Tl s) and of the notch filter, whose
    continuous prototype has w0 pre-warped to (2/T) tan(w0 T / 2) before scipy.signal.bilinear.
    For every notch the script asserts with scipy.signal.freqz that the discrete filter's gain
    at the asked frequency equals Depth and is the smallest on a fine grid, and that a full notch
    has the zeros of scipy.signal.iirnotch at that frequency.

linear_filter_reference.txt
    Step, ramp and noise responses of K/(1+Ts), K/((1+T1 s)(1+T2 s)), K s/(1+Ts) and
    K s/((1+T1 s)(1+T2 s)) from scipy.signal.cont2discrete(method="bilinear") and lfilter, for a
    spread of gains, time constants and cycle times. Parameters and inputs are REAL values, the
    cycle time is formed in REAL as the runtime adapter does (microseconds / 1e6), and the sum and
    product of two time constants are formed in REAL, as the blocks form them.

Every number is stored as the hex bit pattern of its IEEE value (8 digits for REAL, 16 for
LREAL), followed by a decimal comment for the reader, so that values round-trip exactly.
"""

import os
import struct
import warnings
from fractions import Fraction

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
FLUSH_BOUND = np.float32(2.0**-23)


def hex32(x):
    return struct.pack(">f", np.float32(x)).hex()


def hex64(x):
    return struct.pack(">d", float(x)).hex()


def f32(x):
    return float(np.float32(x))


# ---- bilinear transform, exactly ----


def poly_mul(p, q):
    out = [Fraction(0)] * (len(p) + len(q) - 1)
    for i, a in enumerate(p):
        for j, b in enumerate(q):
            out[i + j] += a * b
    return out


def poly_pow(p, k):
    out = [Fraction(1)]
    for _ in range(k):
        out = poly_mul(out, p)
    return out


def bilinear_exact(c, t):
    """Coefficients (ascending z) of sum_j c[j] 2^j t^(n-j) (z-1)^j (z+1)^(n-j), and the sums of
    the magnitudes of the terms of each coefficient."""
    n = len(c) - 1
    t = Fraction(t)
    value = [Fraction(0)] * (n + 1)
    scale = [Fraction(0)] * (n + 1)
    for j, cj in enumerate(c):
        factor = Fraction(cj) * 2**j * t ** (n - j)
        poly = poly_mul(poly_pow([Fraction(-1), Fraction(1)], j),
                        poly_pow([Fraction(1), Fraction(1)], n - j))
        for m, w in enumerate(poly):
            value[m] += factor * w
            scale[m] += abs(factor * w)
    return value, scale


def write_bilinear(path, rng):
    periods_us = [1000, 10000, 125000, 500000, 1000000, 2000000]
    lines = [
        "# Bilinear transform reference, written by make_linear_reference.py; do not edit.",
        "# case <order> <SampleTime REAL hex>",
        "# s <NumeratorS[j]> <DenominatorS[j]>                      j = 0..order, LREAL hex",
        "# z <NumeratorZ[m]> <DenominatorZ[m]> <num scale> <den scale>  m = 0..order, LREAL hex",
    ]
    count = 0
    for order in range(0, 25):
        for us in (periods_us if order <= 12 else periods_us[::2]):
            t = f32(np.float32(us) / np.float32(1e6))
            num = [float(x) for x in rng.uniform(-3.0, 3.0, order + 1)]
            den = [float(x) for x in rng.uniform(0.1, 4.0, order + 1)]
            if order >= 2:
                num[order] = 0.0  # a lower-degree numerator padded with zeros
            nz, ns = bilinear_exact(num, t)
            dz, ds = bilinear_exact(den, t)
            lines.append(f"case {order} {hex32(t)}  # T = {t!r}")
            for j in range(order + 1):
                lines.append(f"s {hex64(num[j])} {hex64(den[j])}  # {num[j]!r} {den[j]!r}")
            for m in range(order + 1):
                lines.append(
                    f"z {hex64(float(nz[m]))} {hex64(float(dz[m]))} "
                    f"{hex64(float(ns[m]))} {hex64(float(ds[m]))}"
                    f"  # {float(nz[m]):.17g} {float(dz[m]):.17g}")
            count += 1
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return count


# ---- filter responses ----

STEPS = 300


def inputs(kind, rng):
    if kind == "step":
        return [f32(1.0)] * STEPS
    if kind == "step3":
        return [f32(-3.0)] * STEPS
    if kind == "ramp":
        return [f32(np.float32(0.01) * np.float32(k)) for k in range(STEPS)]
    if kind == "noise":
        return [f32(x) for x in rng.uniform(-1.0, 1.0, STEPS).astype(np.float32)]
    raise ValueError(kind)


# block, gain, T1 (T), T2, cycle in microseconds, input
CASES = [
    ("PT1", 1.0, 1.0, 0.0, 1000000, "step"),
    ("PT1", 2.5, 0.05, 0.0, 1000, "noise"),
    ("PT1", -0.7, 0.37, 0.0, 10000, "ramp"),
    ("PT1", 3.0, 0.125, 0.0, 125000, "step3"),
    ("PT1", 1.0, 100.0, 0.0, 1000, "step"),
    ("PT2", 1.0, 1.0, 1.0, 1000000, "step"),
    ("PT2", 2.0, 0.02, 0.5, 1000, "noise"),
    ("PT2", 0.5, 0.3, 0.0, 10000, "step"),
    ("PT2", 1.5, 0.0, 0.3, 10000, "ramp"),
    ("PT2", 1.0, 0.125, 0.125, 125000, "noise"),
    ("PT2", -4.0, 7.5, 0.01, 10000, "step3"),
    ("DT1", 1.0, 1.0, 0.0, 1000000, "step"),
    ("DT1", 0.2, 0.05, 0.0, 1000, "noise"),
    ("DT1", -2.0, 0.5, 0.0, 10000, "ramp"),
    ("DT1", 1.0, 0.01, 0.0, 10000, "step3"),
    ("DT2", 1.0, 1.0, 1.0, 1000000, "step"),
    ("DT2", 0.1, 0.02, 0.3, 1000, "noise"),
    ("DT2", 1.0, 0.3, 0.0, 10000, "ramp"),
    ("DT2", 2.0, 0.0, 0.05, 10000, "step"),
    ("DT2", 0.5, 0.04, 0.04, 10000, "noise"),
]


def continuous(block, k, t1, t2):
    """Numerator and denominator in descending powers of s, as the block forms them."""
    k, t1, t2 = np.float32(k), np.float32(t1), np.float32(t2)
    if block in ("PT1", "DT1"):
        den = [float(t1), 1.0]
    else:
        den = [float(t1 * t2), float(t1 + t2), 1.0]  # both in REAL
    num = [float(k)] if block.startswith("PT") else [float(k), 0.0]
    return num, den


def respond(block, k, t1, t2, us, u):
    dt = f32(np.float32(us) / np.float32(1e6))
    num, den = continuous(block, k, t1, t2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", signal.BadCoefficients)  # leading zeros of T1 T2 = 0
        numd, dend, _ = signal.cont2discrete((num, den), dt, method="bilinear")
        # The transfer-function route of scipy agrees: a check of the reference itself.
        nb, db = signal.bilinear(num, den, fs=1.0 / dt)
    numd = np.atleast_1d(np.squeeze(numd))
    y = signal.lfilter(numd, dend, np.array(u, dtype=np.float64))
    y2 = signal.lfilter(nb, db, np.array(u, dtype=np.float64))
    assert np.allclose(y, y2, rtol=1e-9, atol=1e-12 * max(1.0, np.max(np.abs(y)))), block
    return y


def expected_out(y):
    out = np.float32(y)
    if -FLUSH_BOUND < out < FLUSH_BOUND:
        out = np.float32(0.0)
    return out


def write_filters(path, rng):
    lines = [
        "# Filter response reference, written by make_linear_reference.py; do not edit.",
        "# case <block> <Gain> <T1 or T> <T2> <cycle us> <samples>   (REAL hex; T2 0 for order 1)",
        "# <In REAL hex> <filter output LREAL hex> <expected Out REAL hex>",
    ]
    for block, k, t1, t2, us, kind in CASES:
        u = inputs(kind, rng)
        y = respond(block, k, t1, t2, us, u)
        lines.append(f"case {block} {hex32(k)} {hex32(t1)} {hex32(t2)} {us} {len(u)}"
                     f"  # K = {k}, T1 = {t1}, T2 = {t2}, {us} us, {kind}")
        for ui, yi in zip(u, y):
            lines.append(f"{hex32(ui)} {hex64(yi)} {hex32(expected_out(yi))}  # {ui!r} {yi:.17g}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(CASES)


# ---- lead-lag and notch ----

# gain, lead time, lag time, cycle in microseconds, input
LEAD_LAG_CASES = [
    (1.0, 2.0, 0.5, 10000, "step"),
    (2.5, 0.1, 1.0, 1000, "noise"),
    (-0.7, 0.37, 0.05, 10000, "ramp"),
    (3.0, 0.0, 0.125, 125000, "step3"),
    (1.0, 5.0, 5.0, 1000, "noise"),
]

# frequency Hz, width Hz, depth, cycle in microseconds, input
NOTCH_CASES = [
    (50.0, 10.0, 0.0, 1000, "noise"),
    (120.0, 30.0, 0.1, 1000, "step"),
    (3.0, 0.5, 0.5, 10000, "noise"),
    (490.0, 20.0, 0.0, 1000, "noise"),
    (0.2, 0.4, 0.05, 100000, "step3"),
]


def lead_lag(k, td, tl, dt):
    k, td, tl = np.float32(k), np.float32(td), np.float32(tl)
    num = [float(k) * float(td), float(k)]
    den = [float(tl), 1.0]
    return signal.bilinear(num, den, fs=1.0 / dt)


def notch(f, w, depth, dt):
    f, w, depth = float(np.float32(f)), float(np.float32(w)), float(np.float32(depth))
    wa = 2.0 / dt * np.tan(np.pi * f * dt)
    damping = w / f * wa
    num = [1.0, depth * damping, wa * wa]
    den = [1.0, damping, wa * wa]
    nb, db = signal.bilinear(num, den, fs=1.0 / dt)
    # The gain at f is depth and the smallest of all.
    fs = 1.0 / dt
    _, h = signal.freqz(nb, db, worN=[f], fs=fs)
    assert abs(abs(h[0]) - depth) < 1e-9, (f, abs(h[0]), depth)
    grid = np.linspace(f * 0.5, min(f * 1.5, fs / 2), 20001)
    _, hg = signal.freqz(nb, db, worN=grid, fs=fs)
    assert abs(grid[np.argmin(np.abs(hg))] - f) <= (grid[1] - grid[0]), f
    if depth == 0.0:
        ib, _ = signal.iirnotch(f, f / w, fs=fs)
        assert np.allclose(np.sort_complex(np.roots(nb)), np.sort_complex(np.roots(ib)),
                           atol=1e-9), f
    return nb, db


def write_lead_lag_notch(path, rng):
    lines = [
        "# Lead-lag and notch reference, written by make_linear_reference.py; do not edit.",
        "# case LeadLag <Gain> <LeadTime> <LagTime> <cycle us> <samples>   (REAL hex)",
        "# case Notch <Frequency> <Width> <Depth> <cycle us> <samples>     (REAL hex)",
        "# <In REAL hex> <filter output LREAL hex> <expected Out REAL hex>",
    ]
    for block, cases in (("LeadLag", LEAD_LAG_CASES), ("Notch", NOTCH_CASES)):
        for a, b, c, us, kind in cases:
            dt = f32(np.float32(us) / np.float32(1e6))
            nb, db = lead_lag(a, b, c, dt) if block == "LeadLag" else notch(a, b, c, dt)
            u = inputs(kind, rng)
            y = signal.lfilter(nb, db, np.array(u, dtype=np.float64))
            lines.append(f"case {block} {hex32(a)} {hex32(b)} {hex32(c)} {us} {len(u)}"
                         f"  # {a}, {b}, {c}, {us} us, {kind}")
            for ui, yi in zip(u, y):
                lines.append(f"{hex32(ui)} {hex64(yi)} {hex32(expected_out(yi))}"
                             f"  # {ui!r} {yi:.17g}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(LEAD_LAG_CASES) + len(NOTCH_CASES)


def main():
    rng = np.random.default_rng(20240611)
    n = write_bilinear(os.path.join(HERE, "bilinear_reference.txt"), rng)
    m = write_filters(os.path.join(HERE, "linear_filter_reference.txt"), rng)
    o = write_lead_lag_notch(os.path.join(HERE, "lead_lag_notch_reference.txt"),
                             np.random.default_rng(20270101))
    print(f"{n} bilinear cases, {m} filter cases, {o} lead-lag and notch cases")


if __name__ == "__main__":
    main()
