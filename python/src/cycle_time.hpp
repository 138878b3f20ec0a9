// SPDX-License-Identifier: Apache-2.0
// The time base of the Python blocks. Every block object holds its own cycle time in whole
// microseconds, as the runtime reports it; an object built without the cycle_time= keyword takes
// the calling thread's `with zelvo.cycle_time(...)`, else the process-wide default of
// zelvo.set_cycle_time(), else 10 ms (with a warning, once per process).
#pragma once

#include <pybind11/pybind11.h>

#include <zelvo/zelvo.h>

namespace zelvo::python {

namespace py = pybind11;

// Seconds as whole microseconds: a ValueError names the accepted range for a value the runtime
// cannot report; a value above 60 s gives a UserWarning (milliseconds meant as seconds, mostly).
ZelvoUDINT CycleTimeMicroseconds(py::handle seconds);

// Microseconds as seconds, the nearest double (100000 us gives 0.1).
inline double Seconds(ZelvoUDINT microseconds) {
    return static_cast<double>(microseconds) / 1e6;
}

// The cycle time of a block built now in the calling thread, warning once per process when no
// cycle time was given anywhere.
ZelvoUDINT CycleTimeForNewBlock();

// The calling thread runs as a task of this cycle time from here on (the blocks' TaskCycleQuery).
void RunAsTask(ZelvoUDINT microseconds);

void BindCycleTime(py::module_& m);

} // namespace zelvo::python
