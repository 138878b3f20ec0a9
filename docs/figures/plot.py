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

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

DATA, STATUS, OUT = sys.argv[1:4]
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
    fig.savefig(path, dpi=90, bbox_inches="tight")
    plt.close(fig)
    WRITTEN.append(path)


def timing(name, title, signals):
    d = read(name)
    calls = d["call"]
    fig, axes = plt.subplots(len(signals) + 1, 1, figsize=(9, 0.55 * (len(signals) + 1) + 1.2),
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
                        va="center", fontsize=7)
            start = i
    ax.set_xlabel("task cycle")
    fig.suptitle(title, fontsize=10)
    save(fig, name)


def lines(name, title, columns, ylabel, xlabel="t (s)", steps=False, extra=None):
    d = read(name)
    fig, ax = plt.subplots(figsize=(8, 3.6))
    for c in columns:
        if steps:
            ax.step(d["t"], d[c], where="post", label=c)
        else:
            ax.plot(d["t"], d[c], label=c)
    if extra:
        extra(ax, d)
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title, fontsize=10)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=7, loc="best")
    save(fig, name)


def columns_except(name, skip):
    with open(os.path.join(DATA, name + ".csv"), encoding="utf-8") as f:
        header = next(csv.reader(f))
    return [h for h in header if h not in skip]


def pulses(name, title):
    d = read(name)
    cols = columns_except(name, {"t"})
    fig, ax = plt.subplots(figsize=(8, 0.6 * len(cols) + 1.2))
    for i, c in enumerate(cols):
        y = [i * 1.5 + v for v in d[c]]
        ax.step(d["t"], y, where="post")
        ax.text(-0.02 * d["t"][-1], i * 1.5 + 0.5, c, ha="right", va="center", fontsize=8)
    ax.set_yticks([])
    ax.set_xlabel("t (s)")
    ax.set_title(title, fontsize=10)
    save(fig, name)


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
              columns_except("lags_" + kind, {"t"}), "Out")
        lines("derivatives_" + kind, f"DT1 and DT2 (gain 1 s): {kind} response",
              columns_except("derivatives_" + kind, {"t"}), "Out")
        lines("integrator_delay_" + kind, f"Integrator and dead time: {kind} response",
              columns_except("integrator_delay_" + kind, {"t"}), "Out")
    lines("limiter", "ZelvoLimiter: rate and value limits", columns_except("limiter", {"t"}),
          "value")

    def pid_extra(ax, d):
        ax.axhline(60, color="grey", lw=0.8, ls=":")
    lines("pid_antiwindup",
          "ZelvoPID at the output limit 60: with its anti-windup, and cut outside the block",
          columns_except("pid_antiwindup", {"t"}), "value", extra=pid_extra)
    lines("pid2dof_kick",
          "A set-point step under ZelvoPID and ZelvoPID2DOF (b = 0.5, c = 0), same tuning",
          columns_except("pid2dof_kick", {"t"}), "value")
    pulses("pwm", "ZelvoPWM: period 1 s, minimum pulse 0.05 s, at four duty cycles")
    pulses("pfm", "ZelvoPFM: pulse 0.05 s, minimum pause 0.02 s, at four demands")
    lines("schedule", "16 channels at 20 to 35 %: outputs on at once",
          ["on at once; schedule", "on at once; independent"], "outputs on", steps=True)

    def level_extra(ax, d):
        for k in ("UpperEntry", "UpperExit", "LowerExit", "LowerEntry"):
            ax.axhline(d[k][0], color="grey", lw=0.7, ls=":")
    lines("level", "ZelvoLevelController on a tank: level and output",
          ["ActValue", "Out"], "value", extra=level_extra)
    lines("three_point_step", "ZelvoThreePointStep on a valve of 30 s travel and a 15 s lag",
          ["SetValue", "ActValue", "valve position", "EstimatedPosition"], "value")
    pulses("three_point_step_pulses", "ZelvoThreePointStep: the motor outputs of the same run")
    lines("relay", "ZelvoOscillationTuning on PT2 (10 s, 3 s) with a 2 s dead time",
          ["ActValue", "Out", "SetValue"], "value")
    lines("step", "ZelvoStepTuning on the same process", ["ActValue", "Out"], "value")
    lines("lead_lag", "ZelvoLeadLag (gain 1): a lead and a lag on a step",
          columns_except("lead_lag", {"t"}), "Out")
    lines("notch", "ZelvoNotch at 50 Hz (width 10 Hz, depth 0.05) on a sweep from 20 to 80 Hz",
          ["In", "Out"], "value")
    lines("two_point", "ZelvoTwoPoint cooling a cold room to 4 °C +- 1 K, on 120 s, off 180 s "
          "at least", ["ActValue", "SetValue"], "°C")
    pulses("two_point_pulses", "ZelvoTwoPoint: the compressor output of the same run")
    lines("split_range", "ZelvoSplitRange: dead band 5, heat gain 1 (min 10), cool gain 3 "
          "(min 20)", ["Heat", "Cool"], "output (%)", xlabel="In (%)")
    lines("setpoint_program", "ZelvoSetpointProgram: a furnace program with holdback (band 20 K)",
          ["SetValue", "ActValue", "InHoldback x 100"], "°C")
    print(f"{len(WRITTEN)} pictures in {OUT}")


main()
