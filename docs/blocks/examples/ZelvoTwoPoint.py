# SPDX-License-Identifier: Apache-2.0
# ZelvoTwoPoint cooling a cold room (see the C example): no run or rest of the
# compressor is shorter than its minimum time.
import zelvo

c = zelvo.TwoPoint(SetValue=4.0, Hysteresis=2.0, MinOnTime=120.0,
                   MinOffTime=180.0, Invert=True, Enable=True, cycle_time=1.0)
room, runs, length, before = 6.0, {True: [], False: []}, 0, False
for t in range(3 * 3600):
    c(ActValue=room)
    if c.Out != before and t > 0:
        runs[before].append(length)
        length = 0
    length, before = length + 1, c.Out
    room += (20.0 - room) / 2000.0 + ((-20.0 - room) / 1000.0 if c.Out else 0.0)
print(f"starts in 3 h: {len(runs[True])}")
print(f"shortest run {min(runs[True])} s, "
      f"shortest rest after the first {min(runs[False][1:])} s")
