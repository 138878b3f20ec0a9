# SPDX-License-Identifier: Apache-2.0
# ZelvoTimeDelay delays a signal by 1.234 s, that is 12 cycles of 100 ms (rounded half up).
import numpy as np

import zelvo

zelvo.set_cycle_time(0.1)  # s
signal = np.arange(30, dtype=np.float32)
out = zelvo.TimeDelay(DelayTime=1.234, InitialOut=-1.0).run(Enable=True, In=signal)["Out"]
print("In: ", signal[:16].astype(int).tolist())
print("Out:", out[:16].astype(int).tolist())
