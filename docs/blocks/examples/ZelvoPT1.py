# SPDX-License-Identifier: Apache-2.0
# A noisy measurement filtered by ZelvoPT1 (time constant 0.5 s) over 10 s at once with run():
# the NumPy arrays in, one array per field out.
import numpy as np

import zelvo

zelvo.set_cycle_time(0.01)  # s
rng = np.random.default_rng(1)
measurement = 20.0 + rng.normal(0.0, 1.0, 1000)
out = zelvo.PT1(Gain=1.0, TimeConstant=0.5).run(Enable=True, In=measurement)
print(f"noise before {measurement[500:].std():.3f}, after {out['Out'][500:].std():.3f}")
print(f"mean after {out['Out'][500:].mean():.2f}; StatusID {set(out['StatusID'].tolist())}")
