# SPDX-License-Identifier: Apache-2.0
# ZelvoPID on a first-order process (a ZelvoPT1: gain 2, time constant 5 s) in a 100 ms task.
import zelvo

zelvo.set_cycle_time(0.1)  # s
pid = zelvo.PID(PIDParameters=dict(Gain=1.5, IntegrationTime=4.0), MinOut=0.0, MaxOut=100.0,
                SetValue=50.0, Enable=True)
process = zelvo.PT1(Gain=2.0, TimeConstant=5.0, Enable=True)

for cycle in range(301):
    pid(ActValue=process.Out)  # one task cycle with these inputs
    process(In=pid.Out)
    if cycle % 50 == 0:
        print(f"t = {cycle * 0.1:4.1f} s  ActValue = {pid.ActValue:6.2f}  Out = {pid.Out:6.2f}"
              f"  StatusID = {pid.StatusID}")
