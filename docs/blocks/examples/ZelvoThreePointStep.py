# SPDX-License-Identifier: Apache-2.0
# ZelvoThreePointStep on a valve of 30 s travel time and a first-order process (see the C
# example); counts the pulses in each direction.
import zelvo

zelvo.set_cycle_time(0.1)  # s
c = zelvo.ThreePointStep(Gain=4.0, IntegrationTime=20.0, MotorTravelTime=30.0,
                         MinPulseWidth=0.3, ReversalPause=1.0, DeadBand=0.3, Enable=True)
process = zelvo.PT1(Gain=0.5, TimeConstant=15.0, Enable=True)
valve, pulses, before = 0.0, {"Open": 0, "Close": 0}, (False, False)
for cycle in range(1801):
    c(SetValue=0.0 if cycle < 100 else 20.0, ActValue=process.Out)
    assert not (c.Open and c.Close)  # the interlock
    if c.Open and not before[0]:
        pulses["Open"] += 1
    if c.Close and not before[1]:
        pulses["Close"] += 1
    before = (c.Open, c.Close)
    valve = min(100.0, max(0.0, valve + (c.Open - c.Close) * 100.0 * 0.1 / 30.0))
    process(In=valve)
print(f"ActValue {process.Out:.2f}, valve {valve:.1f} %, estimate {c.EstimatedPosition:.1f} %")
print(f"pulses: {pulses}")
