# SPDX-License-Identifier: Apache-2.0
# A set-value step under ZelvoPID2DOF with b = 0 and c = 0, beside ZelvoPID with the same tuning,
# each on its own first-order process (gain 2, time constant 5 s), 100 ms task.
import zelvo

zelvo.set_cycle_time(0.1)  # s
tuning = dict(PIDParameters=dict(Gain=1.5, IntegrationTime=4.0), MinOut=0.0, MaxOut=100.0)
loops = {"PID": (zelvo.PID(Enable=True, **tuning), zelvo.PT1(Gain=2.0, TimeConstant=5.0, Enable=True)),
         "PID2DOF": (zelvo.PID2DOF(SetpointWeightP=0.0, SetpointWeightD=0.0, Enable=True, **tuning),
                     zelvo.PT1(Gain=2.0, TimeConstant=5.0, Enable=True))}
peak = {name: 0.0 for name in loops}
for cycle in range(301):
    for name, (pid, process) in loops.items():
        pid(SetValue=50.0 if cycle >= 10 else 0.0, ActValue=process.Out)
        process(In=pid.Out)
        peak[name] = max(peak[name], process.Out)
for name, (pid, process) in loops.items():
    print(f"{name:8s} highest ActValue {peak[name]:6.2f}, at 30 s {process.Out:6.2f}")
