#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Plots of a zelvo-sim run: reads trace.csv and summary.json from a directory and writes PNGs.

    /usr/bin/python3 plot.py OUTPUT_DIR

Loop scenarios give <name>_loop.png (set value, actual value and manipulated variable of every
run) and, with tuning, <name>_tuning.png (the experiments); zones scenarios give <name>_zones.png
(outputs on at once, zone temperatures) and <name>_pattern.png (the switching pattern).
"""

import csv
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
    that the phase fills."""
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        header = next(reader)
        rows = {}
        for row in reader:
            rows.setdefault(row[0], []).append(row[1:])
    phases = {}
    for name, lines in rows.items():
        columns = {}
        for i, column in enumerate(header[1:]):
            cells = [line[i] for line in lines]
            if all(c == "" for c in cells):
                continue
            columns[column] = np.array([float(c) if c else math.nan for c in cells])
        phases[name] = columns
    return phases


def time_axis(seconds):
    """Time in minutes for long runs, else seconds."""
    if seconds[-1] > 1200:
        return seconds / 60.0, "time [min]", 60.0
    return seconds, "time [s]", 1.0


def with_unit(label, unit):
    return f"{label} [{unit}]" if unit else label


def fmt_time(value):
    return "not settled" if value is None else f"{value:.0f} s"


def save(fig, out_dir, name):
    path = os.path.join(out_dir, name)
    fig.savefig(path, bbox_inches="tight")
    plt.close(fig)
    print(f"wrote {path}")


def period_mean(on, cycles):
    """Share of every PWM period in which the output was on, as a stepped series in percent."""
    if cycles <= 1:
        return on * 100.0
    n = len(on) // cycles * cycles
    means = on[:n].reshape(-1, cycles).mean(axis=1) * 100.0
    out = np.repeat(means, cycles)
    return np.concatenate([out, np.full(len(on) - n, means[-1] if len(means) else 0.0)])


def scenario_ramp(summary):
    return summary["scenario"].get("ramp_rate", 0.0) > 0.0


def moving_mean(values, cycles):
    """Centred moving mean over the given number of cycles."""
    if cycles <= 1:
        return values
    kernel = np.ones(cycles) / cycles
    padded = np.pad(values, (cycles // 2, cycles - 1 - cycles // 2), mode="edge")
    return np.convolve(padded, kernel, mode="valid")


def plot_loops(summary, phases, out_dir):
    scenario = summary["scenario"]
    unit, input_unit = scenario["unit"], scenario["input_unit"]
    loops = [l for l in summary["loops"] if l["ran"]]
    if not loops:
        return
    level = summary["controller"]["type"] == "level"
    actuator = summary["actuator"]
    valve = actuator["type"] == "valve_motor"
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
        label = (f"{loop['name']}: overshoot {loop['overshoot_percent']:.1f} %, "
                 f"settled after {fmt_time(loop['settling_time'])}")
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
            where = input_unit if d["at"] == "input" else unit
            # Half-way up: the legend takes the lower right corner, the loops the top.
            ax_pv.annotate(f"load {sign}{d['value']:g} {where}",
                           (d["start"] / t_scale, 0.5), xycoords=("data", "axes fraction"),
                           xytext=(4, 0), textcoords="offset points", fontsize=9,
                           color="#555555")
    ax_pv.set_ylabel(with_unit("actual value", unit))
    ax_pv.set_title(f"{scenario['name']}: set value and actual value"
                    + ("" if level else " with each parameter set"))
    ax_pv.legend(loc="lower right")
    ax_pv.set_xlabel(t_label)

    smooth_cycles = max(1, int(round(10.0 / cycle)))
    for i, loop in enumerate(loops):
        data = phases[loop["phase"]]
        colour = COLOURS[i % len(COLOURS)]
        what = "level controller output" if level else "PID output"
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
        # The raw output carries the measurement noise through the derivative part; its 10 s
        # mean shows what the heater delivers on average.
        ax_mv.plot(t, data["manipulated"], color=colour, lw=0.5, alpha=0.18)
        ax_mv.plot(t, moving_mean(data["manipulated"], smooth_cycles), color=colour, lw=1.5,
                   label=f"{loop['name']}: {what} (10 s mean; raw output pale)")
    ax_mv.set_ylabel(with_unit("manipulated variable", "%"))
    ax_mv.set_xlabel(t_label)
    ax_mv.legend(loc="lower right")
    ax_mv.set_ylim(-5, 108)
    ax_mv.set_title("manipulated variable")

    # A close look at the switching output of the first run, where the loop holds.
    data = phases[loops[0]["phase"]]
    seconds = data["time"]
    window = 40.0 if actuator["type"] == "pwm" else 60.0
    holds = [d["start"] for d in summary["disturbances"] if d["start"] > 0]
    centre = (holds[0] - window) if holds else seconds[-1] * 0.75
    if valve:
        # The motor rests while the loop holds: show its pulses as it answers the load instead.
        window = 120.0
        centre = (holds[0] + window / 2) if holds else seconds[-1] * 0.75
    mask = (seconds >= centre - window / 2) & (seconds <= centre + window / 2)
    if actuator["type"] in ("pwm", "pfm"):
        name = "PWM" if actuator["type"] == "pwm" else "PFM"
        ax_zoom.fill_between(seconds[mask], 0, data["actuator_on"][mask] * 100.0, step="post",
                             color=COLOURS[0], alpha=0.35, label=f"{name} output (on = 100 %)")
        ax_zoom.step(seconds[mask], data["manipulated"][mask], where="post", color=SET_COLOUR,
                     lw=1.2, label="demand")
        # Room above the pulses for the legend, which would otherwise hide some of them.
        ax_zoom.set_ylim(-5, 135)
        ax_zoom.set_yticks([0, 25, 50, 75, 100])
        ax_zoom.set_title(f"{name} output of {loops[0]['name']}, {window:.0f} s while holding")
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
    elif "p_part" in data:
        # A continuous actuator follows the output as it is: show what the output is made of.
        for key, label, colour in (("p_part", "P part", COLOURS[0]), ("i_part", "I part", COLOURS[2]),
                                   ("d_part", "D part (10 s mean)", COLOURS[3])):
            values = data[key]
            if key == "d_part":
                values = moving_mean(values, smooth_cycles)
            ax_zoom.plot(t, values, color=colour, lw=1.2, label=label)
        ax_zoom.set_title(f"parts of the PID output of {loops[0]['name']}")
        ax_zoom.set_xlabel(t_label)
    ax_zoom.set_ylabel("motor" if valve else "%")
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
            result = f"FAILED: {tuning['status'] or tuning['problem']} ({tuning['status_hex']})"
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


def plot_zones(summary, phases, out_dir):
    scenario = summary["scenario"]
    unit = scenario["unit"]
    zones = summary["zones"]
    n = zones["count"]
    data = phases["zones"]
    seconds = data["time"]
    t, t_label, t_scale = time_axis(seconds)
    period = summary["actuator"]["period"]
    cycle = scenario["cycle_time"]
    cycles = max(1, int(round(period / cycle)))
    variants = [("schedule", "ZelvoPWMSchedule", COLOURS[0]),
                ("independent", f"{n} independent ZelvoPWM", COLOURS[1])]

    fig, (ax_count, ax_temp) = plt.subplots(2, 1, figsize=(11, 8.5),
                                            gridspec_kw={"height_ratios": [2, 2]})
    for key, label, colour in variants:
        counts = data[f"{key}.on_count"]
        usable = len(counts) // cycles * cycles
        peaks = counts[:usable].reshape(-1, cycles).max(axis=1)
        ax_count.step(t[:usable:cycles], peaks, where="post", color=colour, lw=1.4,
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

    for i in range(n):
        ax_temp.plot(t, data[f"zone{i}.schedule.process_value"], color=COLOURS[0], lw=0.8,
                     alpha=0.7, label="ZelvoPWMSchedule" if i == 0 else None)
        ax_temp.plot(t, data[f"zone{i}.independent.process_value"], color=COLOURS[1], lw=0.8,
                     alpha=0.7, ls="--", label="independent ZelvoPWM" if i == 0 else None)
        ax_temp.plot(t, data[f"zone{i}.set_value"], color=SET_COLOUR, lw=0.6, alpha=0.5,
                     label="set values" if i == 0 else None)
    ax_temp.set_ylabel(with_unit("zone temperature", unit))
    ax_temp.set_xlabel(t_label)
    ax_temp.set_title("zone temperatures: the control is the same either way")
    ax_temp.legend(loc="lower right")
    fig.tight_layout()
    save(fig, out_dir, f"{scenario['name']}_zones.png")

    # Switching pattern: three periods while holding, every zone one row.
    start = zones["hold_from"] + 10 * period
    mask = (seconds >= start) & (seconds < start + 3 * period)
    fig, axes = plt.subplots(2, 2, figsize=(12, 7.5), sharex=True,
                             gridspec_kw={"height_ratios": [4, 1.3]})
    for col, (key, label, colour) in enumerate(variants):
        ax, ax_n = axes[0, col], axes[1, col]
        ts = seconds[mask] - start
        for i in range(n):
            on = data[f"zone{i}.{key}.on"][mask]
            ax.fill_between(ts, i + 0.1, i + 0.1 + 0.8 * on, step="post", color=colour, lw=0)
        for p in range(4):
            ax.axvline(p * period, color="#555555", lw=0.8, ls=":")
            ax_n.axvline(p * period, color="#555555", lw=0.8, ls=":")
        ax.set_yticks(np.arange(n) + 0.5)
        ax.set_yticklabels([str(i) for i in range(n)], fontsize=8)
        ax.set_ylim(0, n)
        ax.set_ylabel("zone")
        ax.grid(False)
        ax.set_title(label)
        ax_n.step(ts, data[f"{key}.on_count"][mask], where="post", color=colour, lw=1.4)
        ax_n.set_ylim(0, n + 1)
        ax_n.set_ylabel("on at once")
        ax_n.set_xlabel(f"time in three PWM periods of {period:g} s [s]")
    fig.suptitle(f"{scenario['name']}: switching pattern while holding", fontweight="bold")
    fig.tight_layout()
    save(fig, out_dir, f"{scenario['name']}_pattern.png")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    out_dir = argv[1]
    with open(os.path.join(out_dir, "summary.json"), encoding="utf-8") as f:
        summary = json.load(f)
    phases = read_trace(os.path.join(out_dir, "trace.csv"))
    if summary["scenario"]["kind"] == "zones":
        plot_zones(summary, phases, out_dir)
    else:
        plot_loops(summary, phases, out_dir)
        plot_tuning(summary, phases, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
