# SPDX-License-Identifier: Apache-2.0
"""Relay tuning of 50 plants in a process pool started with ``spawn``.

Each worker builds its blocks with their own cycle time, runs the relay experiment on its plant
and returns the PIDParameters it found; PIDParameters pickle, so they come back to the parent as
records of their own. ``spawn`` is the default start method on macOS and Windows: a worker imports
this module afresh and sees nothing that the parent set at run time, which is why the blocks get
``cycle_time=`` rather than relying on ``zelvo.set_cycle_time()`` in the parent.

    PYTHONPATH=$PWD/build/default/python /usr/bin/python3 examples/python/pool_sweep.py
"""
import multiprocessing

import zelvo

CYCLE_TIME = 0.1  # s, the controller's task cycle


def tune(plant: tuple[float, float, float]) -> zelvo.PIDParameters:
    """The relay experiment on a second-order lag (gain, time constants in s)."""
    gain, t1, t2 = plant
    lag = zelvo.PT2(Gain=gain, TimeConstant1=t1, TimeConstant2=t2, Enable=True,
                    cycle_time=CYCLE_TIME)
    tuner = zelvo.OscillationTuning(SetValue=30.0, MinOut=0.0, MaxOut=100.0, Enable=True,
                                    Start=True, cycle_time=CYCLE_TIME)
    y = 0.0
    for _ in range(20000):
        tuner(ActValue=y)
        y = lag(In=tuner.Out)
        if tuner.TuningDone or tuner.Error:
            break
    if not tuner.TuningDone:
        raise RuntimeError(f"plant {plant}: {tuner.status} ({tuner.status.meaning})")
    return tuner.PIDParameters


def plants(count: int = 50) -> list[tuple[float, float, float]]:
    return [(0.8 + 0.02 * i, 20.0 + 0.5 * i, 2.0 + 0.1 * i) for i in range(count)]


def sweep(count: int = 50, processes: int = 4) -> list[zelvo.PIDParameters]:
    with multiprocessing.get_context("spawn").Pool(processes) as pool:
        return pool.map(tune, plants(count))


if __name__ == "__main__":
    for plant, parameters in zip(plants(), sweep()):
        print(plant, parameters)
