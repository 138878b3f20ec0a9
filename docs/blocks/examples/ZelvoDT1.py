# SPDX-License-Identifier: Apache-2.0
# The rate of change of a level measurement from ZelvoDT1: the level rises by 0.3 per second.
import numpy as np

import zelvo

zelvo.set_cycle_time(0.1)  # s
level = 0.3 * np.arange(200) * 0.1  # rises by 0.3 per second
out = zelvo.DT1(Gain=1.0, TimeConstant=1.0).run(Enable=True, In=level)["Out"]
print(f"rate after 2 s {out[20]:.3f}, after 10 s {out[100]:.3f}, after 20 s {out[-1]:.3f}")
