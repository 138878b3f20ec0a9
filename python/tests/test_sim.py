# SPDX-License-Identifier: Apache-2.0
"""zelvo.sim.run: the engine of zelvo-sim, with the same summary."""
import json
import os
import subprocess

import numpy as np
import pytest

import zelvo

# Wall-clock figures and the files written differ from run to run.
VARYING = {("performance", "wall_seconds"), ("performance", "real_time_factor")}


def strip(summary):
    summary = dict(summary)
    summary.pop("files", None)
    summary["performance"] = {k: v for k, v in summary["performance"].items()
                              if ("performance", k) not in VARYING}
    return summary


def test_heater_reproduces_zelvo_sims_summary(tmp_path):
    subprocess.run([os.environ["ZELVO_SIM_PROGRAM"], "heater", "--no-progress", "--out",
                    str(tmp_path)], check=True, capture_output=True)
    expected = json.loads((tmp_path / "summary.json").read_text())
    result = zelvo.sim.run("heater")
    assert strip(result.summary) == strip(expected)
    loop = result.summary["loops"][0]
    trace = result.trace[loop["phase"]]
    assert len(trace["time"]) == len(next(v for k, v in trace.items() if k != "time"))
    rows = sum(len(p["time"]) for p in result.trace.values())
    assert rows == expected["files"]["trace_rows"]


def test_overrides_change_the_scenario_and_are_checked():
    result = zelvo.sim.run("heater", gain=3.0, integration_time=150.0, duration=600.0)
    assert [l["name"] for l in result.summary["loops"]] == ["manual"]
    assert result.summary["loops"][0]["parameters"]["gain"] == 3.0
    stiffer = zelvo.sim.run("heater", plant_gain=2.4, gain=3.0, integration_time=150.0,
                            duration=600.0)
    assert stiffer.summary["loops"][0] != result.summary["loops"][0]
    with pytest.raises(ValueError, match="time_constant"):
        zelvo.sim.run("heater", set={"plant.element[0].time_constant1": -5.0})
    with pytest.raises(TypeError):
        zelvo.sim.run("heater", gian=1.0)
    with pytest.raises(ValueError):
        zelvo.sim.run("no-such-scenario")


def test_toml_text_and_the_threads_cycle_time():
    text = zelvo.sim.builtin_scenarios()["tank"]
    with zelvo.cycle_time(0.002):
        result = zelvo.sim.run(text, duration=300.0)
        assert zelvo.get_cycle_time() == pytest.approx(0.002)
    assert result.summary["scenario"]["name"] == "tank"
    assert result.trace and all(np.isfinite(p["time"]).all() and len(p["time"]) > 0
                                for p in result.trace.values())
