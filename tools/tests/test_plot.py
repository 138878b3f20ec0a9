# SPDX-License-Identifier: Apache-2.0
"""The plotting script's windows and figures against cases whose answer is known."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sim"))
import plot  # noqa: E402


@pytest.mark.parametrize("seconds, text", [
    (0.063, "0.063 s"), (0.53, "0.53 s"), (1.0, "1 s"), (12.34, "12.3 s"), (352.4, "352 s"),
    (1234.0, "1234 s")])
def test_times_below_a_second_read_right(seconds, text):
    assert plot.fmt_seconds(seconds) == text
    assert plot.settled_text(seconds) == "settled after " + text
    assert plot.settled_text(None) == "not settled"


def test_period_mean_shows_the_real_output_of_a_short_run():
    # A 2 s run at 1 ms with a PWM period of 0.1 s: 0 -> 100 -> 50 -> 70 %, each for 0.5 s. The
    # mean over whole periods keeps every level; a 10 s mean would be one ramp.
    levels = np.repeat([0.0, 100.0, 50.0, 70.0], 500)
    mean = plot.period_mean(levels, 100)
    assert len(mean) == len(levels)
    assert set(np.unique(mean)) == {0.0, 100.0, 50.0, 70.0}
    # A last, partial period is the mean of its own rows.
    tail = plot.period_mean(np.array([1.0, 1.0, 1.0, 3.0, 5.0]), 3)
    assert tail.tolist() == [1.0, 1.0, 1.0, 4.0, 4.0]


def test_the_d_parts_mean_trails_and_shows_nothing_before_it_happens():
    # A D part that starts at row 100: a trailing mean over 90 rows is 0 before it, reaches the
    # full value 89 rows after it, and is the plain mean of the rows so far at the start.
    values = np.concatenate([np.zeros(100), np.ones(200)])
    mean = plot.moving_mean(values, 90)
    assert len(mean) == len(values)
    assert np.all(mean[:100] == 0.0)
    assert mean[100] == pytest.approx(1.0 / 90.0)
    assert np.all(mean[189:] == pytest.approx(1.0))
    assert plot.moving_mean(np.array([2.0, 4.0, 6.0]), 2).tolist() == [2.0, 3.0, 5.0]


@pytest.mark.parametrize("value, text", [(12.6237, "12.6 %"), (4.7312, "4.73 %"), (0.0, "0 %"),
                                         (100.4, "100 %")])
def test_percentages_read_as_in_the_summary(value, text):
    # Three significant digits, as the summary's table prints the overshoot.
    assert plot.percent_text(value) == text


def test_the_zoom_window_lies_inside_the_holding_phase():
    # Settled at 5 + 3 s in a 30 s run, a load at 20 s: the window is inside [8, 20), not 40 s
    # before the load.
    summary = {"disturbances": [{"start": 20.0}]}
    loop = {"start_time": 5.0, "settling_time": 3.0}
    assert plot.holding_phase(summary, loop, 30.0) == (8.0, 20.0)
    # Not settled: the last quarter of the run; a load before the settling does not end it.
    assert plot.holding_phase(summary, {"settling_time": None}, 30.0) == (22.5, 30.0)
    assert plot.holding_phase({"disturbances": [{"start": 2.0}]}, loop, 30.0) == (8.0, 30.0)


def test_read_trace_keeps_each_phases_own_columns(tmp_path):
    path = tmp_path / "trace.csv"
    path.write_text("phase,time,a,b,c\n"
                    "one,0.0,1,,\n"
                    "one,0.5,2,,\n"
                    "two,0.0,,,7\n"
                    "two,0.5,,8,9\n")
    phases = plot.read_trace(str(path))
    assert set(phases) == {"one", "two"}
    assert set(phases["one"]) == {"time", "a"}
    assert phases["one"]["a"].tolist() == [1.0, 2.0]
    assert set(phases["two"]) == {"time", "b", "c"}
    assert np.isnan(phases["two"]["b"][0]) and phases["two"]["b"][1] == 8.0
    assert plot.row_interval(phases["two"]["time"]) == 0.5


@pytest.mark.parametrize("n, named", [(1, [0]), (16, [0, 7, 15]), (500, [0, 249, 499])])
def test_a_few_zones_are_named(n, named):
    assert plot.named_zones(n) == named


def test_many_zones_plot_from_a_real_run(tmp_path):
    # 200 zones for 60 s: the program writes the files, the script draws both zone plots.
    program = os.environ["ZELVO_SIM"]  # the zelvo-sim program, named by CTest
    text = subprocess.run([program, "--show", "zones"], check=True, capture_output=True,
                          text=True).stdout
    scenario = tmp_path / "z200.toml"
    scenario.write_text(text.replace("count = 16", "count = 200"))
    out = tmp_path / "out"
    subprocess.run([program, str(scenario), "--duration", "60", "--no-progress", "--out",
                    str(out)], check=True, capture_output=True)
    assert plot.main(["plot.py", str(out)]) == 0
    for name in ("zones_zones.png", "zones_pattern.png"):
        assert (out / name).stat().st_size > 10000
    with open(out / "summary.json", encoding="utf-8") as f:
        assert json.load(f)["zones"]["count"] == 200
