# SPDX-License-Identifier: Apache-2.0
# ZelvoDT2 on a noisy ramp: the second lag takes more of the noise off the rate than ZelvoDT1.
import numpy as np

import zelvo

zelvo.set_cycle_time(0.01)  # s
rng = np.random.default_rng(2)
signal = 2.0 * np.arange(3000) * 0.01 + rng.normal(0.0, 0.01, 3000)
one = zelvo.DT1(Gain=1.0, TimeConstant=0.5).run(Enable=True, In=signal)["Out"][1000:]
two = zelvo.DT2(Gain=1.0, TimeConstant1=0.5, TimeConstant2=0.2).run(Enable=True, In=signal)["Out"][1000:]
print(f"DT1: mean {one.mean():.3f}, noise {one.std():.4f}")
print(f"DT2: mean {two.mean():.3f}, noise {two.std():.4f}")
