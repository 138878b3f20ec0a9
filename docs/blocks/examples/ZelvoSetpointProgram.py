# SPDX-License-Identifier: Apache-2.0
# The furnace program of the C example; the segments are given as dicts and
# read back as views of the record's elements.
import zelvo

prog = zelvo.SetpointProgram(
    SegmentCount=2, HoldbackMode=1, HoldbackBand=20.0, StartFromActual=True,
    Enable=True,
    Segments=[dict(Target=600.0, RampRate=2.0, SoakTime=60.0, Type=1),
              dict(Target=100.0, RampTime=120.0, Type=2)],
    cycle_time=1.0)
furnace, held, t = 20.0, 0, 0
while not prog.Done and t < 2000:
    prog(ActValue=furnace, Start=True)
    held += prog.InHoldback
    furnace += min(1.0, prog.SetValue - furnace)
    t += 1
first = prog.Segments[0]
print(f"segment 1: to {first.Target:.0f} at {first.RampRate:.0f} K/s")
print(f"done after {t} s, {held} s in holdback; SetValue {prog.SetValue:.1f}")
