# SPDX-License-Identifier: Apache-2.0
# ZelvoSplitRange over the whole range of In at once with run(): never both
# outputs on.
import numpy as np

import zelvo

split = zelvo.SplitRange(DeadBand=5.0, HeatGain=1.0, CoolGain=2.0,
                         HeatMin=10.0, CoolMin=20.0, cycle_time=0.1)
u = np.linspace(-100.0, 100.0, 2001, dtype=np.float32)
out = split.run(Enable=True, In=u)
heat, cool = out["Heat"], out["Cool"]
print(f"both on: {int(np.count_nonzero((heat > 0) & (cool > 0)))} times")
first_heat, first_cool = np.flatnonzero(heat)[0], np.flatnonzero(cool)[-1]
print(f"Heat starts at In = {u[first_heat]:.1f} with {heat[first_heat]:.1f} %")
print(f"Cool starts at In = {u[first_cool]:.1f} with {cool[first_cool]:.1f} %")
