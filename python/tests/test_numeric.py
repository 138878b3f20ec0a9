# SPDX-License-Identifier: Apache-2.0
"""The numeric routines from Python, against scipy and closed forms."""
import numpy as np
import pytest
import scipy.signal

import zelvo
from zelvo import numeric


@pytest.mark.parametrize("num,den,T", [
    ([2.0], [1.0, 0.5], 0.01),
    ([0.0, 1.5], [1.0, 0.3, 0.02], 0.001),
    ([1.0, 0.2, 0.01], [0.5, 1.0, 0.1, 0.004], 0.05),
])
def test_bilin_is_the_tustin_transform(num, den, T):
    nz, dz = numeric.BiLin(num, den, T)
    T = float(np.float32(T))  # the sample time is a REAL
    # scipy takes the highest power first and scales the result to a monic denominator.
    b, a = scipy.signal.bilinear(num[::-1], den[::-1], fs=1.0 / T)
    np.testing.assert_allclose(nz[::-1] / dz[-1], b, rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(dz[::-1] / dz[-1], a, rtol=1e-12, atol=1e-15)


def test_state_space_filter_equals_lfilter():
    nz, dz = numeric.BiLin([1.0], [1.0, 0.7, 0.1], 0.01)
    n, d, inverse, ok = numeric.NormCoeffS(nz, dz, 1.0, 1.0)
    assert ok and inverse == 1.0 and d[-1] == 1.0
    u = np.random.default_rng(3).standard_normal(2000)
    y, state = numeric.StateSpace(u, n, d)
    np.testing.assert_allclose(y, scipy.signal.lfilter(nz[::-1], dz[::-1], u), rtol=1e-9,
                               atol=1e-12)
    # Preset: the steady state for output 2 at the input 2 / static gain stays put.
    x = numeric.StateSpacePreset(2.0, inverse, n, d)
    y2, x2 = numeric.StateSpace(np.full(5, 2.0), n, d, state=x)
    np.testing.assert_allclose(y2, 2.0, rtol=1e-12)
    assert numeric.nCk(10, 3) == 120.0 and numeric.nCk(3, 4) == 0.0


def test_pid_law_equals_the_pid_block():
    zelvo.set_cycle_time(0.01)
    parameters = zelvo.PIDParameters(Gain=1.5, IntegrationTime=2.0, DerivativeTime=0.3,
                                     FilterTime=0.05)
    act = np.random.default_rng(4).uniform(0, 100, 3000).astype(np.float32)
    block = zelvo.PID(PIDParameters=parameters, MaxOut=100.0, SetValue=50.0, Enable=True)
    ran = block.run(ActValue=act)
    law = numeric.PID(parameters, 50.0 - act, 0.01, 0.0, 100.0)
    for part in ("Out", "IntegrationPart", "DerivativePart", "LimitState"):
        np.testing.assert_array_equal(law[part], ran[part], err_msg=part)
    with pytest.raises(ValueError, match="-2"):
        numeric.PID(dict(Gain=-1, IntegrationTime=0, DerivativeTime=0, FilterTime=0), [1.0],
                    0.01, 0, 1)


def test_time_delay_shifts_by_whole_cycles_and_gives_its_memory_back():
    before = zelvo.heap_stats()["BlocksInUse"]
    u = np.arange(100, dtype=np.float32)
    y = numeric.TimeDelay(u, 0.01, 0.055, -1.0)  # 5.5 cycles round half up to 6
    np.testing.assert_array_equal(y, np.r_[np.full(6, -1.0), u[:-6]])
    assert zelvo.heap_stats()["BlocksInUse"] == before
    with pytest.raises(ValueError):
        numeric.TimeDelay(u, 0.01, -1.0)
    zelvo.heap_fail_next(1)
    with pytest.raises(MemoryError):
        numeric.TimeDelay(u, 0.01, 0.05)


def test_identification_routines():
    x = np.arange(200, dtype=np.float32)
    fit = numeric.RecLQIdentPoly(x, 0.25 * x + 3.0, [0.0, 0.0], [1e6, 0.0, 1e6])
    np.testing.assert_allclose(fit["Theta"][-1], [0.25, 3.0], rtol=1e-3)
    # A first-order step response K (1 - exp(-t/T)): the sum time constant is T.
    t = np.arange(1, 20001) * 0.01
    tsum, area = numeric.Calc_T_sum(2.0 * (1 - np.exp(-t / 8.0)), 0.0, 0.01)
    assert tsum[-1] == pytest.approx(8.0, rel=2e-3)
    s = numeric.T_Sum_Settings(2.0, 10.0)
    assert s["Gain"] == 1.0 and s["IntegrationTime"] == pytest.approx(8.0)
    assert s["DerivativeTime"] == pytest.approx(1.94) and s["FilterTime"] == pytest.approx(0.194)
