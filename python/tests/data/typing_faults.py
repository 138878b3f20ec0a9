# SPDX-License-Identifier: Apache-2.0
# Faults that the package's stubs let a type checker find (python.typecheck_finds_faults).
import zelvo

pid = zelvo.PID(Gian=1.0)
pid.Out = 3.0
text: str = pid(ActValue=1.0)
