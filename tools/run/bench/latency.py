#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Wake-up latency of a zelvo-run task beside Debian's cyclictest, at the same period and
SCHED_FIFO priority on the same machine, one after the other in one run.

usage: latency.py ZELVO_RUN ZELVO_SIM [SECONDS] [PERIOD_US] [PRIORITY]

zelvo-run runs the heater loop 100 times faster than its 0.1 s cycle (a 1 ms period) against
`zelvo-sim --serve --speed 100` on loopback; cyclictest runs one thread at the same period."""
import json
import os
import re
import subprocess
import sys
import tempfile


def percentile(hist, fraction):
    total = sum(hist.values())
    want = fraction * total
    seen = 0
    for us in sorted(hist):
        seen += hist[us]
        if seen >= want:
            return us + 1  # the bin's upper edge, as zelvo-run reports it
    return max(hist) + 1


def cyclictest(seconds, period_us, priority):
    loops = int(seconds * 1e6 / period_us)
    out = subprocess.run(["cyclictest", "-q", "-m", "-p", str(priority), "-i", str(period_us),
                          "-l", str(loops), "-h", "10000"],
                         capture_output=True, text=True, timeout=seconds + 30, check=True).stdout
    hist = {}
    for line in out.splitlines():
        m = re.match(r"^(\d+)\s+(\d+)\s*$", line)
        if m and int(m.group(2)):
            hist[int(m.group(1))] = int(m.group(2))
    maximum = int(re.search(r"# Max Latencies:\s+(\d+)", out).group(1))
    return percentile(hist, 0.99), maximum


def zelvo_run(run, sim, seconds, period_us, priority):
    scale = 100000.0 / period_us  # the heater's 0.1 s cycle
    with tempfile.TemporaryDirectory() as tmp:
        plant = subprocess.Popen([sim, "--serve", "127.0.0.1:0", "heater", "--speed", str(scale)],
                                 stdout=subprocess.PIPE, text=True)
        try:
            port = re.search(r":(\d+)", plant.stdout.readline()).group(1)
            here = os.path.dirname(os.path.abspath(__file__))
            with open(os.path.join(here, "..", "configs", "heater.toml")) as f:
                config = f.read().replace("127.0.0.1:5020", "127.0.0.1:" + port)
            config = config.replace("priority = 80", "priority = %d" % priority)
            path = os.path.join(tmp, "heater.toml")
            with open(path, "w") as f:
                f.write(config)
            subprocess.run([run, path, "--time-scale", str(scale), "--duration",
                            str(seconds * scale), "--no-hmi", "--quiet", "--out", tmp],
                           timeout=seconds + 30, check=True)
            with open(os.path.join(tmp, "summary.json")) as f:
                task = json.load(f)["tasks"][0]
        finally:
            plant.terminate()
            plant.wait(timeout=10)
    lat = task["wake_latency"]
    return lat["p99_us"], lat["max_us"], task["sched_fifo"], task["missed_deadlines"]


def main():
    run, sim = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    period = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    priority = int(sys.argv[5]) if len(sys.argv) > 5 else 80
    c99, cmax = cyclictest(seconds, period, priority)
    z99, zmax, fifo, missed = zelvo_run(run, sim, seconds, period, priority)
    print("wake-up latency, period %d us, SCHED_FIFO priority %d, %g s each%s" %
          (period, priority, seconds, "" if fifo else " (zelvo-run without SCHED_FIFO)"))
    print("  %-12s %10s %10s" % ("", "p99 us", "max us"))
    print("  %-12s %10d %10d" % ("cyclictest", c99, cmax))
    print("  %-12s %10g %10g   (missed deadlines %d)" % ("zelvo-run", z99, zmax, missed))
    print("  %-12s %10.2f %10.2f" % ("ratio", z99 / max(c99, 1), zmax / max(cmax, 1)))


if __name__ == "__main__":
    main()
