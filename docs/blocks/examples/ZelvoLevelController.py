# SPDX-License-Identifier: Apache-2.0
# ZelvoLevelController empties a tank with a pump of two speeds (see the C example).
import zelvo

zelvo.set_cycle_time(0.1)  # s
c = zelvo.LevelController(OutUpper=2.0, OutMiddle=1.0, OutLower=0.0, UpperEntry=80.0,
                          UpperExit=70.0, LowerExit=30.0, LowerEntry=20.0, Enable=True)
level, last = 50.0, None
for cycle in range(3000):
    c(ActValue=level)
    if c.Out != last:
        print(f"t = {cycle * 0.1:6.1f} s  level = {level:5.1f}  pump = {c.Out:.0f}")
        last = c.Out
    level += 0.1 * (1.5 - c.Out)
