# SPDX-License-Identifier: Apache-2.0
# ZelvoPWM's mean output follows the duty cycle, also where a pulse is no whole number of calls.
import numpy as np

import zelvo

zelvo.set_cycle_time(0.01)  # s
for duty in (12.5, 33.3, 50.0, 87.5):
    out = zelvo.PWM(Period=0.37, MinPulseWidth=0.02).run(
        Enable=True, DutyCycle=np.full(37000, duty))["Out"]
    print(f"DutyCycle {duty:5.1f} %: on {100.0 * out.mean():6.2f} % of the time")
