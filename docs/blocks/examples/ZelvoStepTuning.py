# SPDX-License-Identifier: Apache-2.0
# ZelvoStepTuning on the process of the C example; the identified process gain and sum time
# constant beside the PID parameters of the T-sum rule.
import zelvo

zelvo.set_cycle_time(0.1)  # s
tuner = zelvo.StepTuning(SettlingTime=10.0, StepHeight=30.0, Enable=True, Update=True)
lag = zelvo.PT2(Gain=1.5, TimeConstant1=10.0, TimeConstant2=3.0, Enable=True)
delay = zelvo.TimeDelay(DelayTime=2.0, Enable=True)
cycle = 0
while not tuner.TuningDone and not tuner.Error:
    tuner(ActValue=delay.Out, Start=cycle >= 5)
    lag(In=tuner.Out)
    delay(In=lag.Out)
    cycle += 1
print(f"process gain {tuner.ProcessGain:.3f} (true 1.5), sum time constant "
      f"{tuner.SumTimeConstant:.2f} s (true 10 + 3 + 2 = 15 s)")
print(f"Quality {tuner.Quality:.0f} %: {tuner.PIDParameters}")
