# SPDX-License-Identifier: Apache-2.0
# Sixteen heaters at 20 to 35 % on ZelvoPWMSchedule: how many are on at once, against sixteen
# independent ZelvoPWM blocks that all start their pulse at the period start.
import numpy as np

import zelvo

zelvo.set_cycle_time(0.01)  # s
duty = np.arange(20.0, 36.0, dtype=np.float32)
n = 1000
schedule = zelvo.PWMSchedule(Period=1.0, ChannelCount=16, Enable=True)
together = schedule.run(DutyCycleArray=np.tile(duty, (n, 1)))["OutArray"].sum(axis=1)
independent = sum(zelvo.PWM(Period=1.0).run(Enable=True, DutyCycle=np.full(n, d))["Out"].astype(int)
                  for d in duty)
print(f"on at once, schedule: at most {together.max()}; independent: at most {independent.max()}")
