#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Reference sample for the library's exponential, zelvo::Exp.

Run with Debian's python3 (python3-mpmath) from this directory:

    /usr/bin/python3 make_exp_reference.py

It writes exp_reference.txt next to itself: for a fixed sample of LREAL arguments (a seeded
generator, so the file is the same on every run) the correctly rounded double nearest e^x, and
where the exact value lies from it, in units of the last place of that double (between -0.5
and 0.5). A result r of the library is then |ulps(r - nearest) - offset| ULP from the exact
value, with no arithmetic beyond integers and one decimal. The sample covers the whole finite
range, the derivative poles of the PID (arguments in [-1, 0)), small arguments, the edges of the
reduction intervals (multiples of ln2 / 2), and results in the subnormal range.
"""

import math
import os
import random
import struct

import mpmath

HERE = os.path.dirname(os.path.abspath(__file__))
mpmath.mp.prec = 300


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def reference(x):
    exact = mpmath.exp(mpmath.mpf(x))
    nearest = float(exact)  # mpmath rounds to nearest
    if nearest == 0.0 or math.isinf(nearest):
        return nearest, mpmath.mpf(0)
    # Spacing of the doubles on the side where the exact value lies.
    step = math.nextafter(nearest, math.inf) - nearest if exact >= nearest else \
        nearest - math.nextafter(nearest, -math.inf)
    return nearest, (exact - mpmath.mpf(nearest)) / mpmath.mpf(step)


def sample():
    rng = random.Random(20261224)
    xs = []
    xs += [rng.uniform(-745.13, 709.78) for _ in range(1500)]
    xs += [-rng.random() for _ in range(1000)]  # the PID's poles
    xs += [rng.choice((-1, 1)) * 2.0 ** rng.uniform(-60, 0) for _ in range(500)]
    ln2 = math.log(2.0)
    for m in range(-2150, 2050, 7):  # reduction edges: k ln2 / 2, each side
        x = m * ln2 / 2
        if -745.13 < x < 709.78:
            xs += [x, math.nextafter(x, math.inf), math.nextafter(x, -math.inf)]
    xs += [rng.uniform(-745.13, -708.4) for _ in range(300)]  # subnormal results
    xs += [0.0, -0.0, 1.0, -1.0, 0.5, 2.0 ** -28, -(2.0 ** -28), 709.78, -745.13, 1e-300]
    return xs


def main():
    lines = ["# e^x reference, written by make_exp_reference.py; do not edit.",
             "# <x LREAL hex> <nearest double to e^x, hex> <exact - nearest in ULP>  # x"]
    for x in sample():
        nearest, offset = reference(x)
        lines.append("%016x %016x %s  # %r" % (bits(x), bits(nearest),
                                               mpmath.nstr(offset, 6, min_fixed=-9, max_fixed=9), x))
    with open(os.path.join(HERE, "exp_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
