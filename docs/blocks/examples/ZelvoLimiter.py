# SPDX-License-Identifier: Apache-2.0
# ZelvoLimiter on a random signal: Out stays in 0 to 100 and moves at most 20 per second.
import numpy as np

import zelvo

zelvo.set_cycle_time(0.01)  # s
signal = np.random.default_rng(3).uniform(-50.0, 150.0, 2000)
out = zelvo.Limiter(LowerLimit=0.0, UpperLimit=100.0, MaxRiseRate=20.0, MaxFallRate=20.0).run(
    Enable=True, In=signal)["Out"]
print(f"Out from {out.min():.2f} to {out.max():.2f}; "
      f"largest step {np.abs(np.diff(out)).max():.4f} per cycle (20 per second x 0.01 s)")
