#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Draws the documentation's pictures from the CSV files that the figures program wrote.

    plot.py DATA_DIR STATUS_JSON OUTPUT_DIR

STATUS_JSON is the status table (scripts/status-table --json), for the codes' names.
"""
import csv
import json
import os
import sys
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

DATA, STATUS, OUT = sys.argv[1:4]
# For a text column of about 800 pixels: 8.2 in at 90 dpi plus the labels' margin, and every label
# at 15 pt = 18.75 px, so that even a picture scaled down to the column shows them no smaller than
# the pages' body text (17 px).
DPI = 90
WIDTH = 8.2
FONT = 15
matplotlib.rcParams.update({
    "font.size": FONT, "axes.titlesize": FONT, "axes.labelsize": FONT, "legend.fontsize": FONT,
    "xtick.labelsize": FONT, "ytick.labelsize": FONT, "lines.linewidth": 2.0,
    "legend.framealpha": 0.9})
# A controller's two signals (actual value, output) in the dark and the light shade of one hue.
PAIRS = [("#1f77b4", "#7fb4df"), ("#d62728", "#f09a9b"), ("#2ca02c", "#98df8a")]
TIME = "time (s)"
with open(STATUS, encoding="utf-8") as f:
    NAMES = {e["code"]: e["name"] for e in json.load(f)}
WRITTEN = []


def read(name):
    with open(os.path.join(DATA, name + ".csv"), encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    return {h: [float(r[i]) for r in body] for i, h in enumerate(header)}


def save(fig, name):
    path = os.path.join(OUT, name + ".png")
    fig.savefig(path, dpi=DPI, bbox_inches="tight")
    plt.close(fig)
    WRITTEN.append(path)


def timing(name, title, signals):
    d = read(name)
    calls = d["call"]
    fig, axes = plt.subplots(len(signals) + 1, 1, figsize=(WIDTH, 0.6 * (len(signals) + 1) + 1.4),
                             sharex=True)
    for ax, s in zip(axes, signals):
        ax.step(calls, d[s], where="post", color="tab:blue")
        ax.fill_between(calls, d[s], step="post", alpha=0.25)
        ax.set_ylim(-0.2, 1.3)
        ax.set_yticks([])
        ax.set_ylabel(s, rotation=0, ha="right", va="center")
        for side in ("top", "right", "left"):
            ax.spines[side].set_visible(False)
    ax = axes[-1]
    ax.set_ylim(0, 1)
    ax.set_yticks([])
    ax.set_ylabel("StatusID", rotation=0, ha="right", va="center")
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    codes = [int(c) for c in d["StatusID"]]
    start = 0
    for i in range(1, len(codes) + 1):
        if i == len(codes) or codes[i] != codes[start]:
            code = codes[start]
            if code:
                label = NAMES.get(code, f"0x{code:08X}")
                ax.axvspan(calls[start], calls[i - 1] + 1, color="tab:orange", alpha=0.3)
                ax.text((calls[start] + calls[i - 1] + 1) / 2, 0.5, label, ha="center",
                        va="center", fontsize=FONT)
            start = i
    ax.set_xlabel("task cycle")
    fig.suptitle(textwrap.fill(title, 60), fontsize=FONT)
    save(fig, name)


def lines(name, title, columns, ylabel, xlabel=TIME, steps=False, extra=None):
    d = read(name)
    fig, ax = plt.subplots(figsize=(WIDTH, 4.6))
    for c in columns:
        if steps:
            ax.step(d["t"], d[c], where="post", label=c)
        else:
            ax.plot(d["t"], d[c], label=c)
    if extra:
        extra(ax, d)
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    ax.grid(alpha=0.3)
    ax.legend(loc="best")
    save(fig, name)


def panels(title, top_label, bottom_label, ratios=(3, 2)):
    """A picture of two panels over one time axis: the process above, the output below."""
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(WIDTH, 6.4), sharex=True,
                                      gridspec_kw={"height_ratios": list(ratios)})
    top.set_title(title)
    top.set_ylabel(top_label)
    bottom.set_ylabel(bottom_label)
    bottom.set_xlabel(TIME)
    return fig, top, bottom


def finish(fig, axes, name):
    for ax in axes:
        ax.grid(alpha=0.3)
        ax.legend(loc="best")
    save(fig, name)


def loops(name, title, runs, process_label, output_label, limit=None):
    """Two panels: the set value and each run's actual value above, each run's output below;
    a run's two signals share a hue (dark: actual value, light: output)."""
    d = read(name)
    fig, top, bottom = panels(title, process_label, output_label)
    top.plot(d["t"], d["SetValue"], color="black", lw=1.5, ls="--", label="SetValue")
    for (run, label), (dark, light) in zip(runs, PAIRS):
        top.plot(d["t"], d["ActValue " + run], color=dark, label=f"ActValue, {label}")
        bottom.plot(d["t"], d["Out " + run], color=light, lw=2.5, label=f"Out, {label}")
    if limit is not None:
        bottom.axhline(limit, color="grey", lw=1, ls=":")
    finish(fig, (top, bottom), name)


def columns_except(name, skip):
    with open(os.path.join(DATA, name + ".csv"), encoding="utf-8") as f:
        header = next(csv.reader(f))
    return [h for h in header if h not in skip]


def pulses(name, title):
    d = read(name)
    cols = columns_except(name, {"t"})
    fig, ax = plt.subplots(figsize=(WIDTH, 0.75 * len(cols) + 1.6))
    for i, c in enumerate(cols):
        y = [i * 1.5 + v for v in d[c]]
        ax.step(d["t"], y, where="post", lw=1.5)
    ax.set_yticks([i * 1.5 + 0.5 for i in range(len(cols))], cols)
    ax.tick_params(axis="y", length=0)
    ax.set_xlabel(TIME)
    ax.set_title(title)
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    save(fig, name)


def three_point_step():
    d = read("three_point_step")
    fig, top, bottom = panels("ZelvoThreePointStep on a valve of 30 s travel and a 15 s lag",
                              "process value (units)", "valve (% of stroke)", ratios=(1, 1))
    top.plot(d["t"], d["SetValue"], color="black", lw=1.5, ls="--", label="SetValue")
    top.plot(d["t"], d["ActValue"], color=PAIRS[0][0], label="ActValue")
    bottom.plot(d["t"], d["valve position"], color=PAIRS[1][1], lw=6, label="valve position")
    bottom.plot(d["t"], d["EstimatedPosition"], color=PAIRS[1][0], lw=2, ls="--",
                label="EstimatedPosition")
    finish(fig, (top, bottom), "three_point_step")


def tuning(name, title, marks=None):
    d = read(name)
    fig, top, bottom = panels(title, "process value (units)", "Out (%)")
    if "SetValue" in d:
        top.plot(d["t"], d["SetValue"], color="black", lw=1.5, ls="--", label="SetValue")
    top.plot(d["t"], d["ActValue"], color=PAIRS[0][0], label="ActValue")
    bottom.plot(d["t"], d["Out"], color=PAIRS[0][1], lw=2.5, label="Out")
    if marks:
        marks(top, d)
    finish(fig, (top, bottom), name)


def step_marks(ax, d):
    """The identified process gain (as the final value it predicts) and the sum time constant
    (from the step to the response's centre of area) on the response."""
    result = read("step_result")
    gain, tsum, height = (result[k][0] for k in ("ProcessGain", "SumTimeConstant", "StepHeight"))
    start = next(i for i, u in enumerate(d["Out"]) if u != 0.0)
    t0, y0 = d["t"][start], d["ActValue"][start]
    final = y0 + gain * height
    ax.axhline(final, color=PAIRS[1][0], lw=1.5, ls=":")
    ax.annotate(f"$K_p$ = {gain:.2f}: $\\Delta y$ = {gain * height:.1f} for $\\Delta u$ = "
                f"{height:.0f} %", (d["t"][-1], final), xytext=(0, -30),
                textcoords="offset points", ha="right", va="top", color=PAIRS[1][0])
    ax.axvline(t0, color="grey", lw=1, ls=":")
    ax.axvline(t0 + tsum, color=PAIRS[2][0], lw=1.5, ls=":")
    # Above the response's rise, where the curve is still to come.
    ax.annotate("", (t0 + tsum, y0 + 0.85 * gain * height), (t0, y0 + 0.85 * gain * height),
                arrowprops=dict(arrowstyle="<->", color=PAIRS[2][0]))
    ax.text(t0 + tsum / 2, y0 + 0.87 * gain * height, f"$T_\\Sigma$ = {tsum:.1f} s",
            ha="center", va="bottom", color=PAIRS[2][0])


def main():
    os.makedirs(OUT, exist_ok=True)
    sig = ["Enable", "Update", "UpdateDone", "Active", "Error", "Busy"]
    timing("protocol_refused_update",
           "ZelvoPT1: an Update with TimeConstant -1 s is refused while running, "
           "then one with 2 s is accepted", sig)
    timing("protocol_enable_error",
           "ZelvoPT1 enabled with TimeConstant -1 s: an error, nothing in force", sig)
    timing("protocol_held_record",
           "ZelvoPT1 while a consumer holds its published record (InUse)",
           ["Enable", "Update", "InUse", "UpdateDone", "Active", "Busy"])
    for kind in ("step", "ramp"):
        lines("lags_" + kind, f"PT1 and PT2 (gain 1): {kind} response",
              columns_except("lags_" + kind, {"t"}), "In, Out (units of In)")
        lines("derivatives_" + kind, f"DT1 and DT2 (gain 1 s): {kind} response",
              columns_except("derivatives_" + kind, {"t"}), "In, Out (units of In)")
        lines("integrator_delay_" + kind, f"Integrator and dead time: {kind} response",
              columns_except("integrator_delay_" + kind, {"t"}), "In, Out (units of In)")
    lines("limiter", "ZelvoLimiter: rate and value limits", columns_except("limiter", {"t"}),
          "In, Out (units)")
    loops("pid_antiwindup", "ZelvoPID at the output limit 60: anti-windup, and cut outside",
          [("anti-windup", "anti-windup"), ("cut outside", "cut outside")],
          "process value (units)", "Out (%)", limit=60)
    loops("pid2dof_kick", "A set-value step, same tuning: ZelvoPID and ZelvoPID2DOF (b = 0.5, c = 0)",
          [("ZelvoPID", "ZelvoPID"), ("ZelvoPID2DOF", "ZelvoPID2DOF")],
          "process value (units)", "Out (%)")
    pulses("pwm", "ZelvoPWM: period 1 s, minimum pulse 0.05 s, at four duty cycles")
    pulses("pfm", "ZelvoPFM: pulse 0.05 s, minimum pause 0.02 s, at four demands")
    lines("schedule", "16 channels at 20 to 35 %: outputs on at once",
          ["on at once; schedule", "on at once; independent"], "outputs on (number)",
          steps=True)

    def level_extra(ax, d):
        for k in ("UpperEntry", "UpperExit", "LowerExit", "LowerEntry"):
            ax.axhline(d[k][0], color="grey", lw=1, ls=":")
    lines("level", "ZelvoLevelController on a tank: level and output",
          ["ActValue", "Out"], "level (units), Out (flow units)", extra=level_extra)
    three_point_step()
    pulses("three_point_step_pulses", "ZelvoThreePointStep: the motor outputs of the same run")
    tuning("relay", "ZelvoOscillationTuning on PT2 (10 s, 3 s) with a 2 s dead time")
    tuning("step", "ZelvoStepTuning on the same process", marks=step_marks)
    lines("lead_lag", "ZelvoLeadLag (gain 1): a lead and a lag on a step",
          columns_except("lead_lag", {"t"}), "Out (units of In)")
    lines("notch", "ZelvoNotch at 50 Hz (width 10 Hz, depth 0.05) on a sweep from 20 to 80 Hz",
          ["In", "Out"], "signal (units of In)")
    lines("two_point", "ZelvoTwoPoint cooling a cold room to 4 °C +- 1 K, on 120 s, off 180 s "
          "at least", ["ActValue", "SetValue"], "room temperature (°C)")
    pulses("two_point_pulses", "ZelvoTwoPoint: the compressor output of the same run")
    lines("split_range", "ZelvoSplitRange: dead band 5, heat gain 1 (min 10), cool gain 3 "
          "(min 20)", ["Heat", "Cool"], "output (%)", xlabel="In (%)")
    lines("setpoint_program", "ZelvoSetpointProgram: a furnace program with holdback (band 20 K)",
          ["SetValue", "ActValue", "InHoldback x 100"], "furnace temperature (°C)")
    print(f"{len(WRITTEN)} pictures in {OUT}")


main()
