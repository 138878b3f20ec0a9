# SPDX-License-Identifier: Apache-2.0
"""zelvo-sim's simulation engine: the library's blocks around a plant model, in simulated time.

    result = zelvo.sim.run("heater", gain=3.0, integration_time=120.0)
    result.summary["loops"][0]["step"]["overshoot_percent"]
    result.trace["manual"]["time"], result.trace["manual"]["x"]
"""
from dataclasses import dataclass
import json

from . import _zelvo

__all__ = ["run", "Run", "builtin_scenarios", "OVERRIDES"]

# The keyword overrides and the scenario keys they set.
OVERRIDES = {
    "duration": "scenario.duration",
    "cycle_time": "scenario.cycle_time",
    "seed": "noise.seed",
    "noise": "noise.std_dev",
    "gain": "controller.gain",
    "integration_time": "controller.integration_time",
    "derivative_time": "controller.derivative_time",
    "filter_time": "controller.filter_time",
    "min_out": "controller.min_out",
    "max_out": "controller.max_out",
    "runs": "controller.runs",
}
_CONTROLLER = ("gain", "integration_time", "derivative_time", "filter_time")


@dataclass
class Run:
    """The outcome of a simulation: summary as zelvo-sim's summary.json, trace per phase."""

    summary: dict
    trace: dict  # phase name -> {"time": seconds, column name: values}, NumPy arrays


def builtin_scenarios():
    """The built-in scenarios, name -> TOML text."""
    return dict(_zelvo.sim.builtin_scenarios())


def run(scenario="heater", *, plant_gain=None, set=None, **overrides):
    """Simulates a scenario as zelvo-sim does and returns a Run.

    scenario: a built-in name ({builtin}), the path of a .toml file, or TOML text.
    Keyword overrides (checked as the scenario file's keys are): duration, cycle_time, seed,
    noise (standard deviation), min_out, max_out, runs; the hand-set PID parameters gain,
    integration_time, derivative_time, filter_time (given without runs, the loop runs with them
    alone: runs = ["manual"]); plant_gain, the gain of the plant's first element that has one;
    set, a dict of any scenario keys by path, e.g. {"plant.element[1].delay_time": 5.0}.
    ValueError names a key or value that the scenario does not accept.
    """
    pairs = []
    for name, value in overrides.items():
        if name not in OVERRIDES:
            raise TypeError(f"run() got an unexpected keyword argument '{name}'; accepted: "
                            + ", ".join(sorted([*OVERRIDES, "plant_gain", "set"])))
        pairs.append((OVERRIDES[name], value))
    if any(k in overrides for k in _CONTROLLER) and "runs" not in overrides:
        pairs.append(("controller.runs", ["manual"]))
    if plant_gain is not None:
        pairs.append(("plant.first_gain", plant_gain))
    for path, value in (set or {}).items():
        pairs.append((path, value))
    text, trace = _zelvo.sim.run(str(scenario), pairs)
    return Run(summary=json.loads(text), trace=trace)


run.__doc__ = (run.__doc__ or "").replace(
    "{builtin}", ", ".join(f'"{name}"' for name in _zelvo.sim.builtin_scenarios()))
