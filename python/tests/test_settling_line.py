# SPDX-License-Identifier: Apache-2.0
"""ZelvoStepTuning's settling line against numpy.polyfit: the least-squares line of the window's
samples (x = 1 ... N, y = ActValue), recorded in REAL, on noisy, drifting and constant windows."""
import numpy as np
import pytest

import zelvo

CYCLE = 0.001
SAMPLES = 1000  # a settling window of 1 s


def settle(values):
    """Runs one settling window on the values; the block and the REAL values it saw."""
    block = zelvo.StepTuning(SettlingTime=SAMPLES * CYCLE, StepHeight=1.0, ActValue=values[0],
                             Enable=True)
    block(Start=True)  # the start; the window's samples follow
    assert block.TuningState == 2
    # 1 s / 0.001 s in REAL is just below 1000, truncated to a window of 999 samples.
    y = np.asarray(values[1:block.SettlingSamples + 1], np.float32)
    for v in y:
        block(Start=True, ActValue=float(v))
    return block, y.astype(np.float64)


def within_one_real_step(got, expected, scale):
    """got (a REAL) is expected rounded to REAL, give or take the rounding of a boundary case and
    polyfit's own rounding, some 1e-13 of the scale of the values it fits (it gives a slope of
    -3.7e-17 for a constant window, where the line is flat exactly)."""
    nearest = np.float32(expected)
    tolerance = max(np.spacing(np.abs(nearest)), 1e-12 * scale)
    return abs(np.float64(got) - np.float64(nearest)) <= tolerance


def windows():
    rng = np.random.default_rng(20270101)
    n = np.arange(SAMPLES + 1, dtype=np.float64)
    cases = []
    for seed in range(10):
        cases.append((f"flat noise {seed}", rng.standard_normal(SAMPLES + 1)))
    cases.append(("noise on a large offset", 1000.0 + rng.standard_normal(SAMPLES + 1)))
    cases.append(("slow drift with noise", 20.0 + 0.3 * CYCLE * n
                  + 0.5 * rng.standard_normal(SAMPLES + 1)))
    cases.append(("fast drift with noise", -4.0 - 2.0 * CYCLE * n
                  + 0.1 * rng.standard_normal(SAMPLES + 1)))
    cases.append(("exact ramp", 3.0 + 0.25 * CYCLE * n))
    cases.append(("constant", np.full(SAMPLES + 1, 42.5)))
    return cases


@pytest.mark.parametrize("name,values", windows(), ids=[c[0] for c in windows()])
def test_settling_line_is_the_least_squares_line(name, values):
    with zelvo.cycle_time(CYCLE):
        block, y = settle(values)
    x = np.arange(1, len(y) + 1, dtype=np.float64)
    slope, offset = np.polyfit(x, y, 1)
    scale = np.abs(y).max()
    assert within_one_real_step(block.DriftSlope, slope, scale / len(y)), (block.DriftSlope, slope)
    assert within_one_real_step(block.DriftOffset, offset, scale), (block.DriftOffset, offset)
    rate = np.float64(np.float32(slope)) / np.float64(np.float32(CYCLE))
    assert block.DriftRate == pytest.approx(rate, rel=1e-6, abs=1e-9)
    # The drift test keeps its limit of 0.6 units per second.
    if abs(rate) < 0.6:
        assert block.TuningState == 3 and block.StatusID == 0, block.StatusID
        # The initial value of the step phase: the line at the window's newest sample.
        assert within_one_real_step(block.InitialValue, offset + slope * len(y), scale)
    else:
        assert block.status is zelvo.Status["ZELVO_E_STEP_DRIFT"] and block.TuningState == 0


def test_constant_window_has_no_drift_and_no_noise():
    with zelvo.cycle_time(CYCLE):
        block, _ = settle(np.full(SAMPLES + 1, 42.5))
    assert (block.DriftSlope, block.DriftRate, block.MaxResidual) == (0.0, 0.0, 0.0)
    assert block.InitialValue == 42.5 and block.TuningState == 3
