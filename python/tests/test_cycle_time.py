# SPDX-License-Identifier: Apache-2.0
"""Every block object owns its time base: the cycle_time= keyword, the thread's with-block, the
process-wide default, the 10 ms fallback with its warning, the accepted range; the same numbers
in a thread pool and a spawn process pool."""
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import zelvo

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "python"


@pytest.fixture
def default_kept():
    """The process-wide default is put back after the test."""
    before = zelvo._zelvo._default_cycle_time_us()
    yield
    zelvo._zelvo._restore_default_cycle_time_us(before)


def step_end(block):
    """PT1's answer to a unit step after 100 cycles: it depends on the cycle time alone."""
    return float(block.run(In=np.ones(100, np.float32), Enable=True)["Out"][-1])


def test_the_object_keeps_its_cycle_time_in_any_thread(default_kept):
    zelvo.set_cycle_time(0.1)
    own = [zelvo.PT1(Gain=1, TimeConstant=1, cycle_time=0.1) for _ in range(8)]
    expected = step_end(zelvo.PT1(Gain=1, TimeConstant=1, cycle_time=0.1))
    assert expected == pytest.approx(1 - np.exp(-10), abs=1e-4)  # 10 s of a 1 s lag

    def task(i):
        # Built here: the process-wide default, whatever this thread had before.
        built = zelvo.PT1(Gain=1, TimeConstant=1)
        with zelvo.cycle_time(0.003):  # a thread's with-block changes no object's time base
            return built.cycle_time, step_end(built), step_end(own[i])

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(task, range(8)))
    assert results == [(0.1, expected, expected)] * 8
    # The keyword wins over the with-block, and the with-block over the default.
    with zelvo.cycle_time(0.002):
        assert zelvo.PT1(cycle_time=0.05).cycle_time == 0.05
        assert zelvo.PT1().cycle_time == 0.002 == zelvo.get_cycle_time()
        pt1 = zelvo.PT1(Gain=1, TimeConstant=1, Enable=True)
    pt1()
    assert pt1.CycleTime == np.float32(0.002)  # what the block itself was told
    pt1.cycle_time = 0.1
    assert pt1.cycle_time == 0.1 and step_end(pt1) != expected  # goes on from where it was
    zelvo.set_cycle_time(0.1)
    assert zelvo.get_cycle_time() == 0.01  # this test's with-block (conftest) comes first


def test_thread_runs_release_the_gil_and_refuse_the_object_meanwhile():
    pid = zelvo.PID(PIDParameters=dict(Gain=2, IntegrationTime=3), MaxOut=100, Enable=True)
    inputs = dict(SetValue=np.float32(50), ActValue=np.linspace(0, 60, 3_000_000, dtype=np.float32))
    expected = zelvo.PID(PIDParameters=dict(Gain=2, IntegrationTime=3), MaxOut=100,
                         Enable=True).run(**inputs, outputs="Out")["Out"]
    result = {}
    thread = threading.Thread(target=lambda: result.update(pid.run(**inputs, outputs="Out")))
    refused = []
    thread.start()
    while thread.is_alive() and not refused:
        try:
            pid.SetValue = 1.0
        except RuntimeError as e:
            refused.append(str(e))
    thread.join()
    assert refused and "inside run() in another thread" in refused[0]
    np.testing.assert_array_equal(result["Out"], expected)
    assert pid.SetValue == 50.0  # nothing written while it ran


@pytest.mark.parametrize("seconds", [-0.001, 4e-7, 1.5e-7, 0.0000015, 4294.967296, float("nan"),
                                     float("inf")])
def test_cycle_times_the_runtime_cannot_report_raise_with_the_range(seconds):
    for give in (zelvo.set_cycle_time, zelvo.cycle_time, lambda s: zelvo.PT1(cycle_time=s)):
        with pytest.raises(ValueError, match=r"from 0\.000001 s \(1 us\) to 4294\.967295 s"):
            give(seconds)
    with pytest.raises(TypeError):
        zelvo.PT1(cycle_time="0.1")


def test_whole_microseconds_come_back_as_given(default_kept):
    for seconds in (0.1, 0.001, 1e-6, 0.0123, 4294.967295, 0):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            zelvo.set_cycle_time(seconds)
            with zelvo.cycle_time(seconds):
                assert zelvo.get_cycle_time() == seconds == zelvo.PT1().cycle_time
    with pytest.warns(UserWarning, match="above a minute"):
        zelvo.PT1(cycle_time=100)  # 100 ms meant, most likely
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zelvo.PT1(cycle_time=60)


def test_no_cycle_time_anywhere_warns_once_naming_the_default():
    program = (
        "import warnings, zelvo\n"
        "with warnings.catch_warnings(record=True) as seen:\n"
        "    warnings.simplefilter('always')\n"
        "    blocks = [zelvo.PT1(), zelvo.PID(), zelvo.PT1()]\n"
        "print(len(seen), seen[0].category.__name__, [b.cycle_time for b in blocks])\n"
        "print(seen[0].message)\n"
        "zelvo.set_cycle_time(0.25)\n"
        "print(zelvo.PT1().cycle_time)\n")
    out = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                         check=True, env=os.environ).stdout.splitlines()
    assert out[0] == "1 UserWarning [0.01, 0.01, 0.01]"
    assert "10 ms" in out[1] and "cycle_time=" in out[1]
    assert out[2] == "0.25"


@pytest.fixture
def pool_sweep(monkeypatch):
    """The documentation's pool example, importable here and in the workers it starts."""
    monkeypatch.syspath_prepend(str(EXAMPLES))
    import pool_sweep
    return pool_sweep


def test_a_spawn_pool_tunes_as_this_process_does(pool_sweep):
    results = pool_sweep.sweep(count=50, processes=4)
    assert len(results) == 50 and all(isinstance(p, zelvo.PIDParameters) for p in results)
    # The same plants here, in a thread whose own cycle time differs: the same bits.
    with zelvo.cycle_time(0.01):
        local = [pool_sweep.tune(plant) for plant in pool_sweep.plants(50)[::7]]
    assert results[::7] == local
    assert all(p.Gain > 0 and p.IntegrationTime > 0 for p in results)
