# SPDX-License-Identifier: Apache-2.0
# ZelvoIntegrator against NumPy: the forward rectangle rule, the input of a call in the next
# call's Out.
import numpy as np

import zelvo

zelvo.set_cycle_time(0.1)  # s
flow = np.sin(np.arange(100) * 0.1)
out = zelvo.Integrator(Gain=1.0).run(Enable=True, In=flow)["Out"]
expected = np.concatenate(([0.0], np.cumsum(flow[:-1] * 0.1)))
print(f"Out after 10 s {out[-1]:.4f}, NumPy's sum {expected[-1]:.4f}")
