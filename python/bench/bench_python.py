#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Python module's speed, measured side by side in one run (a benchmark, not a test):

- run() over 10^6 cycles of PT2 and of PID against a C++ loop that writes the input, calls the
  entry routine and stores the output (python_bench_loop), with the same input and parameters;
- the cost of one cycle from Python, blk(In=x) and reading Out, next to a pure-Python PID of the
  simple-pid kind doing the same;
- run() and zelvo.sim.run() in 1, 2 and 4 threads at once, each on its own object: both release
  the GIL, so the wall time stays near one thread's while free cores are there.

    PYTHONPATH=build/default/python bench_python.py build/default/python/python_bench_loop
"""
import concurrent.futures
import os
import subprocess
import sys
import time

import numpy as np

import zelvo

N = 1_000_000


def best(fn, rounds=5):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def signal(n):
    t = np.arange(n) * 0.001
    return (50.0 + 40.0 * np.sin(0.5 * t) + 0.5 * np.sin(37.0 * t)).astype(np.float32)


class SimplePID:
    """A PID in pure Python as simple-pid and its kind write it: parallel form, clamped output,
    integral clamped for anti-windup, derivative on the measurement."""

    def __init__(self, kp, ki, kd, setpoint, sample_time, output_limits):
        self.kp, self.ki, self.kd = kp, ki, kd
        self.setpoint, self.dt = setpoint, sample_time
        self.low, self.high = output_limits
        self.integral = 0.0
        self.last_input = None

    def __call__(self, measurement):
        error = self.setpoint - measurement
        d_input = 0.0 if self.last_input is None else measurement - self.last_input
        self.integral = min(max(self.integral + self.ki * error * self.dt, self.low), self.high)
        output = self.kp * error + self.integral - self.kd * d_input / self.dt
        self.last_input = measurement
        return min(max(output, self.low), self.high)


def main(loop_program):
    zelvo.set_cycle_time(0.001)
    u = signal(N)
    rows = []
    for name, make, field in [
        ("PT2", lambda: zelvo.PT2(Gain=1.5, TimeConstant1=2.0, TimeConstant2=0.5, Enable=True),
         "In"),
        ("PID", lambda: zelvo.PID(PIDParameters=dict(Gain=2.0, IntegrationTime=5.0,
                                                     DerivativeTime=0.5, FilterTime=0.05),
                                  MinOut=0.0, MaxOut=100.0, SetValue=50.0, Enable=True),
         "ActValue"),
    ]:
        cxx_ns, cxx_sum = subprocess.run([loop_program, name, str(N)], check=True,
                                         capture_output=True, text=True).stdout.split()
        for label, extra in [("every output", {}), ("outputs=('Out',)", {"outputs": ("Out",)})]:
            out = {}
            seconds = best(lambda: out.update(make().run(**{field: u}, **extra)))
            same = int(out["Out"].view(np.uint32).astype(np.uint64).sum()) == int(cxx_sum)
            rows.append((name, label, len(out), seconds / N * 1e9, float(cxx_ns), same))
    print(f"run() over {N} cycles against a C++ loop over the entry routine that stores Out "
          "(best of 5):")
    print(f"{'block':6} {'recorded':17} {'arrays':>6} {'run() ns':>9} {'C++ ns':>7} {'ratio':>6}"
          "  same Out")
    for name, label, arrays, py_ns, cxx_ns, same in rows:
        print(f"{name:6} {label:17} {arrays:6} {py_ns:9.2f} {cxx_ns:7.2f} {py_ns / cxx_ns:6.2f}"
              f"  {same}")

    calls = 200_000
    values = [float(v) for v in u[:calls]]
    pid = zelvo.PID(PIDParameters=dict(Gain=2.0, IntegrationTime=5.0, DerivativeTime=0.5,
                                       FilterTime=0.05), MinOut=0.0, MaxOut=100.0, SetValue=50.0,
                    Enable=True)

    def zelvo_calls():
        for v in values:
            pid(ActValue=v)
            pid.Out

    def zelvo_attributes():
        for v in values:
            pid.ActValue = v
            pid()
            pid.Out

    simple = SimplePID(2.0, 0.4, 1.0, 50.0, 0.001, (0.0, 100.0))

    def simple_calls():
        for v in values:
            simple(v)

    def empty_loop():
        for v in values:
            pass

    base = best(empty_loop)
    print(f"\nOne cycle from Python, {calls} cycles (best of 5, the bare loop's "
          f"{base / calls * 1e9:.0f} ns taken off):")
    for label, fn in [("zelvo.PID: pid(ActValue=v); pid.Out", zelvo_calls),
                      ("zelvo.PID: pid.ActValue = v; pid(); pid.Out", zelvo_attributes),
                      ("pure-Python PID (simple-pid kind): pid(v)", simple_calls)]:
        print(f"  {label:46} {(best(fn) - base) / calls * 1e9:7.0f} ns")

    threads(u)


def threads(u):
    def pid_run():
        zelvo.PID(PIDParameters=dict(Gain=2.0, IntegrationTime=5.0), MaxOut=100.0, SetValue=50.0,
                  Enable=True, cycle_time=0.001).run(ActValue=u, outputs="Out")

    def sim_run():
        zelvo.sim.run("heater", duration=2000.0)

    print(f"\nThreads at once, each on its own object ({os.cpu_count()} cores here; "
          "speed-up = work done per wall second against one thread):")
    for label, work in [("PID.run(), 10^6 cycles", pid_run), ("zelvo.sim.run('heater')", sim_run)]:
        one = best(work, rounds=3)
        cells = []
        for n in (1, 2, 4):
            with concurrent.futures.ThreadPoolExecutor(n) as pool:
                wall = best(lambda: list(pool.map(lambda _: work(), range(n))), rounds=3)
            cells.append(f"{n} threads {wall * 1e3:6.0f} ms ({n * one / wall:3.1f}x)")
        print(f"  {label:26} " + "  ".join(cells))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
