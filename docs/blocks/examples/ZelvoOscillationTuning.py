# SPDX-License-Identifier: Apache-2.0
# ZelvoOscillationTuning on the process of the C example, then a ZelvoPID with the result.
import zelvo

zelvo.set_cycle_time(0.1)  # s
tuner = zelvo.OscillationTuning(SetValue=40.0, MinOut=0.0, MaxOut=60.0, Enable=True)
lag = zelvo.PT2(Gain=1.5, TimeConstant1=10.0, TimeConstant2=3.0, Enable=True)
delay = zelvo.TimeDelay(DelayTime=2.0, Enable=True)
cycle = 0
while not tuner.TuningDone and not tuner.Error:
    tuner(ActValue=delay.Out, Start=cycle >= 5)
    lag(In=tuner.Out)
    delay(In=lag.Out)
    cycle += 1
print(f"done after {cycle * 0.1:.1f} s, Quality {tuner.Quality:.0f} %: {tuner.PIDParameters}")
pid = zelvo.PID(PIDParameters=tuner.PIDParameters, MinOut=0.0, MaxOut=60.0, SetValue=40.0,
                Enable=True)
for _ in range(1200):  # two minutes of the loop under the tuned controller
    pid(ActValue=delay.Out)
    lag(In=pid.Out)
    delay(In=lag.Out)
print(f"under ZelvoPID with the result, ActValue after 120 s: {delay.Out:.2f} (set value 40)")
