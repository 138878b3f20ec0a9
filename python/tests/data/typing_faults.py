# SPDX-License-Identifier: Apache-2.0
# Faults that the package's stubs let a type checker find (python.typecheck_finds_faults).
import zelvo

pid = zelvo.PID(Gian=1.0)
pid.Out = 3.0
text: str = pid(ActValue=1.0)
numerator, denominator = zelvo.numeric.BiLin([1.0], [1.0, 2.0])
settings = zelvo.numeric.T_Sum_Settings(2.0, 10.0)
label: str = settings["Gain"]
