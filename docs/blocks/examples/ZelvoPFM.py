# SPDX-License-Identifier: Apache-2.0
# ZelvoPFM over 100 s: Out is on for Demand x PulseWidth / (PulseWidth + MinPauseWidth) of the
# time.
import numpy as np

import zelvo

zelvo.set_cycle_time(0.01)  # s
width, pause = 0.05, 0.02
for demand in (5.0, 20.0, 50.0, 80.0):
    out = zelvo.PFM(PulseWidth=width, MinPauseWidth=pause).run(
        Enable=True, Demand=np.full(10000, demand))["Out"]
    print(f"Demand {demand:4.0f} %: on {100.0 * out.mean():5.2f} % "
          f"(expected {demand * width / (width + pause):5.2f} %)")
