#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Plots of a zelvo-sim run: reads trace.csv and summary.json from a directory and writes PNGs.

    /usr/bin/python3 plot.py OUTPUT_DIR

Loop scenarios give <name>_loop.png (set value, actual value and manipulated variable of every
run) and, with tuning, <name>_tuning.png (the experiments); zones scenarios give <name>_zones.png
(outputs on at once, zone temperatures) and <name>_pattern.png (the switching pattern).
"""

import io
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"]
SET_COLOUR = "#222222"
TARGET_COLOUR = "#999999"

plt.rcParams.update({
    "figure.dpi": 110,
    "font.size": 10.5,
    "axes.titlesize": 12,
    "axes.titleweight": "bold",
    "axes.grid": True,
    "grid.alpha": 0.3,
    "axes.spines.top": False,
    "axes.spines.right": False,
    "legend.framealpha": 0.9,
    "legend.fontsize": 9.5,
})


def read_trace(path):
    """Phases of trace.csv: {phase: {"time": array, column: array, ...}} with only the columns
    that the phase fills. numpy's C parser reads the numbers; empty cells become NaN first."""
    with open(path, "rb") as f:
        header = f.readline().decode("utf-8").rstrip("\n").split(",")
        groups = {}
        order = []
        for line in f:
            phase, _, rest = line.partition(b",")
            if phase not in groups:
                groups[phase] = []
                order.append(phase)
            groups[phase].append(rest)
    phases = {}
    for phase in order:
        text = b"".join(groups.pop(phase))
        # Twice: the first pass leaves every second of a run of empty cells.
        text = text.replace(b",,", b",nan,").replace(b",,", b",nan,").replace(b",\n", b",nan\n")
        table = np.loadtxt(io.BytesIO(text), delimiter=",", ndmin=2, dtype=np.float64)
        columns = {}
        for i, column in enumerate(header[1:]):
            values = table[:, i]
            if column != "time" and np.isnan(values).all():
                continue
            columns[column] = values
        phases[phase.decode("utf-8")] = columns
    return phases


def parse_rows(header, lines):
    """Columns of rows that fill every cell (the zones' phase) as {name: array}."""
    if not lines:
        return {name: np.zeros(0) for name in header[1:]}
    table = np.loadtxt(io.BytesIO(b"".join(lines)), delimiter=",", ndmin=2, dtype=np.float64)
    return {name: table[:, i] for i, name in enumerate(header[1:])}


def read_zones_trace(path, every, window):
    """The zones' trace at three resolutions, so that hundreds of zones plot in moments: the last
    three columns (outputs on at once, sum of demands) and the time of every row; every column of
    every `every`-th row (enough for the temperature band); every column of the rows whose time
    lies in window = (start, end) (the switching pattern)."""
    with open(path, "rb") as f:
        header = f.readline().decode("utf-8").rstrip("\n").split(",")
        times, tails, coarse, pattern = [], [], [], []
        for k, line in enumerate(f):
            _, time, _ = line.split(b",", 2)
            t = float(time)
            times.append(t)
            tails.append(line.rsplit(b",", 3)[1:])
            rest = line.partition(b",")[2]
            if k % every == 0:
                coarse.append(rest)
            if window[0] <= t < window[1]:
                pattern.append(rest)
    full = {"time": np.array(times)}
    for i, name in enumerate(header[-3:]):
        full[name] = np.array([float(tail[i]) for tail in tails])
    return full, parse_rows(header, coarse), parse_rows(header, pattern)


def row_interval(seconds):
    """Seconds between two rows of the trace (the cycle time, times --trace-every)."""
    return float(seconds[1] - seconds[0]) if len(seconds) > 1 else 1.0


def time_axis(seconds):
    """Time in minutes for long runs, else seconds."""
    if seconds[-1] > 1200:
        return seconds / 60.0, "time [min]", 60.0
    return seconds, "time [s]", 1.0


def with_unit(label, unit):
    return f"{label} [{unit}]" if unit else label


def fmt_seconds(value):
    """Three significant digits, plain decimals: "0.063 s", "0.53 s", "352 s", "1234 s"."""
    if value >= 100:
        return f"{value:.0f} s"
    return f"{float(f'{value:.3g}'):g} s"


def settled_text(value):
    return "not settled" if value is None else f"settled after {fmt_seconds(value)}"


def save(fig, out_dir, name):
    path = os.path.join(out_dir, name)
    fig.savefig(path, bbox_inches="tight")
    plt.close(fig)
    print(f"wrote {path}")


def period_mean(values, rows):
    """Mean of every whole period of the given number of rows, as a stepped series; a last,
    partial period has the mean of its own rows."""
    if rows <= 1:
        return values
    n = len(values) // rows * rows
    means = values[:n].reshape(-1, rows).mean(axis=1)
    out = np.repeat(means, rows)
    rest = values[n:]
    return np.concatenate([out, np.full(len(rest), rest.mean() if len(rest) else 0.0)])


def actuator_period(actuator):
    """The actuator's switching period in seconds; 0 for a continuous actuator."""
    if actuator["type"] == "pwm":
        return actuator["period"]
    if actuator["type"] == "pfm":
        return actuator["pulse_width"] + actuator["min_pause_width"]
    return 0.0


def scenario_ramp(summary):
    return summary["scenario"].get("ramp_rate", 0.0) > 0.0


def moving_mean(values, cycles):
    """Trailing moving mean over the given number of cycles: each point is the mean of itself and
    the cycles before it (fewer at the start), so that nothing shows before it happens."""
    if cycles <= 1:
        return values
    sums = np.cumsum(np.concatenate([[0.0], np.asarray(values, dtype=float)]))
    ends = np.arange(1, len(values) + 1)
    begins = np.maximum(0, ends - cycles)
    return (sums[ends] - sums[begins]) / (ends - begins)


def percent_text(value):
    """A share in percent as the summary prints it: three significant digits ("12.6 %")."""
    return f"{float(f'{value:.3g}'):g} %"


def holding_phase(summary, loop, run_end):
    """The stretch in which the loop holds its set value: from the settling (or the last quarter
    of the run) to the first disturbance after it, or the end of the run."""
    begin = run_end * 0.75
    if loop.get("settling_time") is not None:
        begin = loop["start_time"] + loop["settling_time"]
    end = run_end
    for d in summary["disturbances"]:
        if begin < d["start"] < end:
            end = d["start"]
    if end - begin <= 0:
        begin, end = run_end * 0.75, run_end
    return begin, end


def plot_loops(summary, phases, out_dir):
    scenario = summary["scenario"]
    unit, input_unit = scenario["unit"], scenario["input_unit"]
    loops = [l for l in summary["loops"] if l["ran"]]
    if not loops:
        return
    level = summary["controller"]["type"] == "level"
    actuator = summary["actuator"]
    valve = actuator["type"] == "valve_motor"
    two_point = summary["controller"]["type"] == "two_point"
    cycle = scenario["cycle_time"]

    fig, axes = plt.subplots(3, 1, figsize=(11, 9.5), sharex=False,
                             gridspec_kw={"height_ratios": [3, 2, 1.6]})
    ax_pv, ax_mv, ax_zoom = axes
    first = phases[loops[0]["phase"]]
    t, t_label, t_scale = time_axis(first["time"])

    ramped = scenario_ramp(summary)
    if ramped:
        ax_pv.plot(t, first["target"], color=TARGET_COLOUR, lw=1.0, ls="--", label="target")
    ax_pv.plot(t, first["set_value"], color=SET_COLOUR, lw=1.4,
               label="set value (ramp)" if ramped else "set value")
    for i, loop in enumerate(loops):
        data = phases[loop["phase"]]
        colour = COLOURS[i % len(COLOURS)]
        ax_pv.plot(t, data["act_value"], color=colour, lw=0.5, alpha=0.25)
        label = (f"{loop['name']}: overshoot {percent_text(loop['overshoot_percent'])}, "
                 f"{settled_text(loop['settling_time'])}")
        if loop.get("warnings"):
            label += " (WARNING: see the summary)"
        ax_pv.plot(t, data["process_value"], color=colour, lw=1.6, label=label)
    if level:
        c = summary["controller"]
        sp = first["set_value"]
        ax_pv.fill_between(t, sp + c["lower_entry"], sp + c["upper_entry"], color="#2ca02c",
                           alpha=0.08, label="switching thresholds")
        for key in ("upper_entry", "upper_exit", "lower_exit", "lower_entry"):
            ax_pv.plot(t, sp + c[key], color="#2ca02c", lw=0.6, alpha=0.6)
    for d in summary["disturbances"]:
        if d["start"] > 0:
            ax_pv.axvline(d["start"] / t_scale, color="#555555", lw=0.8, ls=":")
            sign = "+" if d["value"] >= 0 else ""
            # A load at the input or at an element is in the plant input's unit.
            where = unit if d["at"] == "output" else input_unit
            at = f" at {d['at']}" if d["at"].startswith("element") else ""
            # Half-way up: the legend takes the lower right corner, the loops the top.
            ax_pv.annotate(f"load {sign}{d['value']:g} {where}{at}",
                           (d["start"] / t_scale, 0.5), xycoords=("data", "axes fraction"),
                           xytext=(4, 0), textcoords="offset points", fontsize=9,
                           color="#555555")
    ax_pv.set_ylabel(with_unit("actual value", unit))
    ax_pv.set_title(f"{scenario['name']}: set value and actual value"
                    + ("" if level else " with each parameter set"))
    ax_pv.legend(loc="lower right")
    ax_pv.set_xlabel(t_label)

    row = row_interval(first["time"])
    period = actuator_period(actuator)
    period_rows = max(1, int(round(period / row))) if period > 0 else 1
    for i, loop in enumerate(loops):
        data = phases[loop["phase"]]
        colour = COLOURS[i % len(COLOURS)]
        # With a notch the plant gets the notch's output (the run without it, the PID's).
        notched = ("notch_frequency" in summary["controller"]
                   and not loop["name"].endswith("without notch"))
        what = ("level controller output" if level
                else "ZelvoTwoPoint Out" if two_point
                else "ZelvoNotch output" if notched else "PID output")
        if valve:
            ax_mv.plot(t, data["manipulated"], color=colour, lw=1.4,
                       label=f"{loop['name']}: valve position")
            ax_mv.plot(t, data["estimated_position"], color=colour, lw=1.0, ls="--",
                       label=f"{loop['name']}: EstimatedPosition of the block")
            continue
        if level:
            ax_mv.step(t, data["manipulated"], where="post", color=colour, lw=1.2,
                       label=f"{loop['name']}: {what}")
            continue
        if period_rows > 1:
            # The demand's mean over each whole period, and beside it what the switching
            # actuator delivered: whole cycles on, so a demand that moves is delivered high.
            ax_mv.plot(t, data["manipulated"], color=colour, lw=0.5, alpha=0.18)
            ax_mv.step(t, period_mean(data["manipulated"], period_rows), where="post",
                       color=colour, lw=1.5,
                       label=f"{loop['name']}: {what}, demand (mean of each "
                             f"{fmt_seconds(period)} actuator period; raw output pale)")
            if "actuator_on" in data:
                delivered = loop.get("delivered_mean")
                # A period's share of on cycles moves in whole cycles: ten periods read better.
                ax_mv.plot(t, moving_mean(data["actuator_on"] * 100.0, 10 * period_rows),
                           color=colour, lw=1.0, ls="--",
                           label=f"{loop['name']}: delivered by the actuator (mean of the last "
                                 "10 periods" + (f"; {percent_text(delivered)} over the run, "
                                                 f"demand {percent_text(loop['mean_output'])})"
                                                 if delivered is not None else ")"))
        else:
            ax_mv.plot(t, data["manipulated"], color=colour, lw=1.2,
                       label=f"{loop['name']}: {what}")
    ax_mv.set_ylabel(with_unit("manipulated variable", "%"))
    ax_mv.set_xlabel(t_label)
    ax_mv.legend(loc="lower right")
    ax_mv.set_ylim(-5, 108)
    ax_mv.set_title("manipulated variable")

    # A close look at the switching output of the first run, where the loop holds.
    data = phases[loops[0]["phase"]]
    seconds = data["time"]
    begin, end = holding_phase(summary, loops[0], seconds[-1] + row)
    # Twenty periods (at least twenty rows), inside the holding phase, just before it ends.
    window = min(max(20.0 * period, 20.0 * row), end - begin)
    mask = (seconds >= end - window) & (seconds < end)
    if valve:
        # The motor rests while the loop holds: show its pulses as it answers the load instead.
        holds = [d["start"] for d in summary["disturbances"] if d["start"] > 0]
        window = 120.0
        centre = (holds[0] + window / 2) if holds else seconds[-1] * 0.75
        mask = (seconds >= centre - window / 2) & (seconds <= centre + window / 2)
    if actuator["type"] in ("pwm", "pfm"):
        name = "PWM" if actuator["type"] == "pwm" else "PFM"
        ax_zoom.fill_between(seconds[mask], 0, data["actuator_on"][mask] * 100.0, step="post",
                             color=COLOURS[0], alpha=0.35, label=f"{name} output (on = 100 %)")
        demand_mean = float(np.mean(data["manipulated"][mask])) if mask.any() else 0.0
        delivered_mean = float(np.mean(data["actuator_on"][mask])) * 100.0 if mask.any() else 0.0
        ax_zoom.step(seconds[mask], data["manipulated"][mask], where="post", color=SET_COLOUR,
                     lw=1.2, label=f"demand (mean {percent_text(demand_mean)})")
        ax_zoom.axhline(delivered_mean, color=COLOURS[0], lw=1.0, ls="--",
                        label=f"delivered mean {percent_text(delivered_mean)}")
        # Room above the pulses for the legend, which would otherwise hide some of them.
        ax_zoom.set_ylim(-5, 135)
        ax_zoom.set_yticks([0, 25, 50, 75, 100])
        ax_zoom.set_title(f"{name} output of {loops[0]['name']}, {fmt_seconds(window)} while "
                          "holding")
        ax_zoom.legend(loc="upper right", ncol=2)
    elif valve:
        # The motor's pulses: +1 opening, -1 closing.
        ax_zoom.fill_between(seconds[mask], 0, data["motor"][mask], step="post",
                             color=COLOURS[0], alpha=0.5, label="motor: +1 open, -1 close")
        ax_zoom.set_ylim(-1.4, 1.4)
        ax_zoom.set_yticks([-1, 0, 1])
        ax_zoom.set_title(f"valve motor of {loops[0]['name']}, {window:.0f} s"
                          + (" after the load step" if holds else ""))
        ax_zoom.legend(loc="upper right")
    elif two_point:
        # How long each on and off run lasted: the block's StateTime before each switch.
        ax_zoom.plot(t, data["state_time"], color=COLOURS[0], lw=1.0,
                     label="StateTime: time in the present state [s]")
        ax_zoom.set_title(f"on and off runs of {loops[0]['name']} (minimum on "
                          f"{fmt_seconds(summary['controller']['min_on_time'])}, off "
                          f"{fmt_seconds(summary['controller']['min_off_time'])})")
        ax_zoom.set_xlabel(t_label)
    elif "heat" in data:
        # The split range's two outputs: never both non-zero.
        ax_zoom.plot(t, data["heat"], color=COLOURS[3], lw=1.0, label="Heat")
        ax_zoom.plot(t, data["cool"], color=COLOURS[0], lw=1.0, label="Cool")
        ax_zoom.set_title(f"heating and cooling of {loops[0]['name']} (ZelvoSplitRange)")
        ax_zoom.set_xlabel(t_label)
    elif "p_part" in data:
        # A continuous actuator follows the output as it is: show what the output is made of.
        # The D part carries the measurement noise: its mean over a hundredth of the run.
        smooth = max(1, int(round(seconds[-1] / 100.0 / row)))
        d_label = f"D part ({fmt_seconds(smooth * row)} mean)" if smooth > 1 else "D part"
        for key, label, colour in (("p_part", "P part", COLOURS[0]), ("i_part", "I part", COLOURS[2]),
                                   ("d_part", d_label, COLOURS[3])):
            values = data[key]
            if key == "d_part":
                values = moving_mean(values, smooth)
            ax_zoom.plot(t, values, color=colour, lw=1.2, label=label)
        ax_zoom.set_title(f"parts of the PID output of {loops[0]['name']}")
        ax_zoom.set_xlabel(t_label)
    ax_zoom.set_ylabel("motor" if valve else "s" if two_point else "%")
    if actuator["type"] in ("pwm", "pfm", "valve_motor"):
        ax_zoom.set_xlabel("time [s]")
    else:
        ax_zoom.legend(loc="center right", bbox_to_anchor=(1.0, 0.4), ncol=3)
    fig.tight_layout()
    save(fig, out_dir, f"{scenario['name']}_loop.png")


def plot_tuning(summary, phases, out_dir):
    scenario = summary["scenario"]
    unit = scenario["unit"]
    tunings = summary["tuning"]
    if not tunings:
        return
    fig, axes = plt.subplots(len(tunings), 1, figsize=(11, 4.2 * len(tunings)), squeeze=False)
    for ax, tuning in zip(axes[:, 0], tunings):
        data = phases.get(tuning["phase"])
        if data is None:
            continue
        t = data["time"]
        pv = ax.plot(t, data["process_value"], color=COLOURS[0], lw=1.6, label="actual value")
        ax.plot(t, data["act_value"], color=COLOURS[0], lw=0.5, alpha=0.25)
        ax.set_ylabel(with_unit("actual value", unit), color=COLOURS[0])
        ax.set_xlabel("time [s]")
        handles = pv
        if tuning["method"] == "oscillation" and "set_value" in data:
            sv = data["set_value"][0]
            h = tuning.get("hysteresis", 0.0)
            handles += ax.plot(t, data["set_value"], color=SET_COLOUR, lw=1.0, ls="--",
                               label="set value")
            ax.axhspan(sv - h, sv + h, color=SET_COLOUR, alpha=0.1)
        ax2 = ax.twinx()
        ax2.spines["right"].set_visible(True)
        handles += ax2.plot(t, data["manipulated"], color=COLOURS[1], lw=1.0, alpha=0.8,
                            label="tuning block output (manipulated variable)")
        ax2.set_ylabel("output [%]", color=COLOURS[1])
        ax2.set_ylim(-5, 115)
        ax2.grid(False)
        p = tuning["parameters"]
        if tuning["ok"]:
            result = (f"Gain {p['gain']:.3g}, Ti {p['integration_time']:.3g} s, "
                      f"Td {p['derivative_time']:.3g} s, Tf {p['filter_time']:.3g} s, "
                      f"quality {tuning['quality']:.0f} %")
        else:
            result = "FAILED: " + (tuning["status"] or tuning["problem"] or "no result")
            if tuning["status_id"] != 0:
                result += f" ({tuning['status_hex']})"
            if tuning["status"] and tuning["problem"]:
                result += "\n" + tuning["problem"]
        if tuning["method"] == "step":
            title = "Step-response experiment (ZelvoStepTuning)"
            if tuning["ok"]:
                result += (f"\nprocess gain {tuning['process_gain']:.3g}, sum time constant "
                           f"{tuning['sum_time_constant']:.3g} s")
            state = data.get("tuning_state")
            if state is not None:
                step_rows = np.nonzero(state >= 3)[0]
                if len(step_rows):
                    t_step = t[step_rows[0]]
                    ax.axvspan(t[0], t_step, color="#2ca02c", alpha=0.08)
                    ax.annotate("settling window", (t[0], 1.0), xycoords=("data", "axes fraction"),
                                xytext=(4, -14), textcoords="offset points", fontsize=9,
                                color="#2ca02c")
                    ax.axvline(t_step, color="#555555", lw=0.8, ls=":")
        else:
            title = "Relay experiment (ZelvoOscillationTuning)"
            if tuning["ok"]:
                result += (f"\nultimate gain {tuning['ultimate_gain']:.3g}, ultimate period "
                           f"{tuning['ultimate_period']:.3g} s, {tuning['attempts']} "
                           + ("measurement" if tuning["attempts"] == 1 else "measurements"))
        ax.set_title(title, pad=24)
        ax.text(0.99, 0.04, result, transform=ax.transAxes, ha="right", va="bottom",
                fontsize=9.5, bbox={"boxstyle": "round", "fc": "white", "ec": "#cccccc"})
        ax.legend(handles=handles, loc="lower left", bbox_to_anchor=(0.0, 1.0), ncol=3,
                  frameon=False, borderaxespad=0.2)
    fig.tight_layout()
    save(fig, out_dir, f"{scenario['name']}_tuning.png")


def named_zones(n):
    """A few zones drawn by name over the band: the first, the middle and the last."""
    return sorted({0, (n - 1) // 2, n - 1})


def pattern_window(summary):
    """Three PWM periods while holding, ten periods into the holding phase if the run has them."""
    period = summary["actuator"]["period"]
    start = summary["zones"]["hold_from"] + 10 * period
    end_of_run = summary["scenario"]["duration"]
    if start + 3 * period > end_of_run:
        start = max(0.0, end_of_run - 3 * period)
    return start, start + 3 * period


def plot_zones(summary, full, coarse, window_data, out_dir):
    scenario = summary["scenario"]
    unit = scenario["unit"]
    zones = summary["zones"]
    n = zones["count"]
    data = full
    seconds = data["time"]
    t, t_label, t_scale = time_axis(seconds)
    tc = coarse["time"] / t_scale
    period = summary["actuator"]["period"]
    row = row_interval(seconds)
    rows = max(1, int(round(period / row)))
    variants = [("schedule", "ZelvoPWMSchedule", COLOURS[0]),
                ("independent", f"{n} independent ZelvoPWM", COLOURS[1])]

    fig, (ax_count, ax_temp) = plt.subplots(2, 1, figsize=(11, 8.5),
                                            gridspec_kw={"height_ratios": [2, 2]})
    for key, label, colour in variants:
        counts = data[f"{key}.on_count"]
        usable = len(counts) // rows * rows
        peaks = counts[:usable].reshape(-1, rows).max(axis=1)
        ax_count.step(t[:usable:rows], peaks, where="post", color=colour, lw=1.4,
                      label=f"{label}: peak {zones[key]['peak_concurrent_hold']} while holding, "
                            f"{zones[key]['peak_concurrent']} overall")
    ax_count.plot(t, data["demand_sum"] / 100.0, color=SET_COLOUR, lw=1.0, ls="--",
                  label="sum of demands / 100 % (the least possible peak)")
    ax_count.axvline(zones["hold_from"] / t_scale, color="#555555", lw=0.8, ls=":")
    ax_count.annotate("holding", (zones["hold_from"] / t_scale, 0.96),
                      xycoords=("data", "axes fraction"), xytext=(4, 0),
                      textcoords="offset points", fontsize=9, color="#555555")
    ax_count.set_ylim(0, n + 1)
    ax_count.set_ylabel("heaters on at once\n(most in each PWM period)")
    ax_count.set_xlabel(t_label)
    ax_count.set_title(f"{scenario['name']}: peak supply load, {n} zones")
    ax_count.legend(loc="upper right")

    # Every zone's temperature as a band (lowest, median, highest zone at each time) for each
    # variant, and a few zones by name; the set values likewise.
    def stack(source, suffix):
        return np.stack([source[f"zone{i}.{suffix}"] for i in range(n)])

    set_values = stack(coarse, "set_value")
    t = tc
    for key, label, colour in variants:
        pv = stack(coarse, f"{key}.process_value")
        lo, mid, hi = np.min(pv, axis=0), np.median(pv, axis=0), np.max(pv, axis=0)
        ax_temp.fill_between(t, lo, hi, color=colour, alpha=0.18, lw=0,
                             label=f"{label}: lowest to highest zone" if n > 1 else None)
        ax_temp.plot(t, mid, color=colour, lw=1.4, ls="-" if key == "schedule" else "--",
                     label=f"{label}: median zone" if n > 1 else label)
    for i in named_zones(n) if n > 3 else []:
        ax_temp.plot(t, coarse[f"zone{i}.schedule.process_value"], color=COLOURS[0], lw=0.7,
                     alpha=0.8)
        ax_temp.annotate(f"zone {i}", (t[-1], coarse[f"zone{i}.schedule.process_value"][-1]),
                         xytext=(3, 0), textcoords="offset points", fontsize=8,
                         color=COLOURS[0], va="center")
    ax_temp.plot(t, np.min(set_values, axis=0), color=SET_COLOUR, lw=0.8, alpha=0.7,
                 label="set values (lowest and highest)")
    if n > 1:
        ax_temp.plot(t, np.max(set_values, axis=0), color=SET_COLOUR, lw=0.8, alpha=0.7)
    ax_temp.set_ylabel(with_unit("zone temperature", unit))
    ax_temp.set_xlabel(t_label)
    ax_temp.set_title("zone temperatures: the control is the same either way")
    ax_temp.legend(loc="lower right", fontsize=8.5)
    fig.tight_layout()
    save(fig, out_dir, f"{scenario['name']}_zones.png")

    # Switching pattern: three periods while holding, as an image of zones x time (on dark).
    start, _ = pattern_window(summary)
    ts = window_data["time"] - start
    fig, axes = plt.subplots(2, 2, figsize=(12, 7.5), sharex=True,
                             gridspec_kw={"height_ratios": [4, 1.3]})
    extent_end = ts[-1] + row if len(ts) else 3 * period
    for col, (key, label, colour) in enumerate(variants):
        ax, ax_n = axes[0, col], axes[1, col]
        pattern = stack(window_data, f"{key}.on")
        cmap = matplotlib.colors.ListedColormap(["#f4f4f4", colour])
        ax.imshow(pattern, aspect="auto", interpolation="nearest", origin="lower", cmap=cmap,
                  vmin=0, vmax=1, extent=(0.0, extent_end, -0.5, n - 0.5))
        for p in range(4):
            ax.axvline(p * period, color="#555555", lw=0.8, ls=":")
            ax_n.axvline(p * period, color="#555555", lw=0.8, ls=":")
        # At most about 16 labels, whatever the number of zones.
        step = max(1, int(math.ceil(n / 16)))
        ticks = np.arange(0, n, step)
        ax.set_yticks(ticks)
        ax.set_yticklabels([str(i) for i in ticks], fontsize=8)
        ax.set_ylabel("zone")
        ax.grid(False)
        ax.set_title(label)
        ax_n.step(ts, window_data[f"{key}.on_count"], where="post", color=colour, lw=1.4)
        ax_n.set_ylim(0, n + 1)
        ax_n.set_ylabel("on at once")
        ax_n.set_xlabel(f"time in three PWM periods of {period:g} s [s]")
    fig.suptitle(f"{scenario['name']}: switching pattern while holding (on = coloured)",
                 fontweight="bold")
    fig.tight_layout()
    save(fig, out_dir, f"{scenario['name']}_pattern.png")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    out_dir = argv[1]
    with open(os.path.join(out_dir, "summary.json"), encoding="utf-8") as f:
        summary = json.load(f)
    trace = os.path.join(out_dir, "trace.csv")
    if summary["scenario"]["kind"] == "zones":
        # About 2000 points across the temperature panel are as many as it can show.
        rows = summary["files"]["trace_rows"]
        full, coarse, window = read_zones_trace(trace, max(1, rows // 2000),
                                                pattern_window(summary))
        plot_zones(summary, full, coarse, window, out_dir)
    else:
        phases = read_trace(trace)
        plot_loops(summary, phases, out_dir)
        plot_tuning(summary, phases, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
