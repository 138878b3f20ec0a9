# SPDX-License-Identifier: Apache-2.0
# A load disturbance fed forward through ZelvoLeadLag: a lead (2 s over 0.5 s)
# and a lag (0.5 s over 2 s) on the same step, over 5 s at once with run().
import numpy as np

import zelvo

step = np.ones(500, np.float32)
for name, lead, lag in (("lead", 2.0, 0.5), ("lag", 0.5, 2.0)):
    block = zelvo.LeadLag(Gain=1.0, LeadTime=lead, LagTime=lag, cycle_time=0.01)
    out = block.run(Enable=True, In=step)["Out"]
    print(f"{name}: Out {out[0]:.3f} at once, {out[99]:.3f} after 1 s, "
          f"{out[-1]:.3f} after 5 s")
