# SPDX-License-Identifier: Apache-2.0
# ZelvoPT2 (gain 2, 3 s and 1 s) and the transfer function it publishes, compared with the step
# response of the same transfer function from SciPy.
import numpy as np
import scipy.signal

import zelvo

zelvo.set_cycle_time(0.01)  # s
lag = zelvo.PT2(Gain=2.0, TimeConstant1=3.0, TimeConstant2=1.0)
out = lag.run(Enable=True, In=np.ones(2000))["Out"]
num, den = lag.transfer_function()
print(f"published: numerator {num}, denominator {den}")
t = np.arange(1, 2001) * 0.01
_, expected = scipy.signal.step((num, den), T=t)
print(f"largest difference to SciPy's step response: {np.abs(out - expected).max():.1e}")
