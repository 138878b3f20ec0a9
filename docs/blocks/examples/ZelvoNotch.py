# SPDX-License-Identifier: Apache-2.0
# ZelvoNotch at 50 Hz (width 10 Hz, depth 0.05) at 1 kHz: a 50 Hz resonance on
# top of a slow 2 Hz signal is taken out, the slow signal passes.
import numpy as np

import zelvo

t = np.arange(4000) * 0.001
slow = np.sin(2 * np.pi * 2.0 * t)
resonance = 0.5 * np.sin(2 * np.pi * 50.0 * t)
notch = zelvo.Notch(Frequency=50.0, Width=10.0, Depth=0.05, cycle_time=0.001)
out = notch.run(Enable=True, In=(slow + resonance).astype(np.float32))
left = out["Out"][2000:] - slow[2000:]
print(f"50 Hz amplitude before {np.abs(resonance).max():.3f}, "
      f"after about {np.abs(left).max():.3f}")
print(f"StatusID {set(out['StatusID'].tolist())}")
