// SPDX-License-Identifier: Apache-2.0
// The compiled part of the zelvo package: the blocks, the numeric routines, the simulation
// engine, the host runtime's controls and the status table.
#include <cmath>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <zelvo/host_runtime.h>
#include <zelvo/runtime.h>
#include <zelvo/zelvo.h>

#include "binding.hpp"

namespace zelvo::python {

// Sets the Python error and then throws, so control never comes back to the caller. The checks in
// the other functions rely on this: the code after a failed test runs only with values that passed
// it.
void Raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

namespace {

// Switches on a fresh, zeroed query and calls the runtime once. The result belongs to the calling
// thread.
ZelvoUDINT CycleTimeMicroseconds() {
    // The struct keyword is needed because a function has the same name as the type.
    struct TaskCycleQuery query {};
    query.Enable = ZELVO_TRUE;
    TaskCycleQuery(&query);
    return query.CycleTime;
}

void SetCycleTime(double seconds) {
    // Range and finiteness are tested before the cast below, since converting a NaN or an
    // out-of-range double to an integer is undefined. 0.01 s gives 10000 and passes; 0.0000015 s
    // gives 1.5, half a microsecond from a whole one, and is refused.
    const double us = seconds * 1e6;
    // Whole microseconds, as the runtime reports them; a thousandth of one is rounding.
    if (!std::isfinite(us) || us < 0.0 || us > 4294967295.0 ||
        std::fabs(us - std::round(us)) > 1e-3) {
        Raise(PyExc_ValueError, "the cycle time is 0 or more seconds in whole microseconds, up "
                                "to 4294.967295 s; not " +
                                    std::to_string(seconds));
    }
    // Rounds because the product may fall just under the whole number: 2.9999999 would be cut to
    // 2.
    ZelvoHostSetCycleTime(static_cast<ZelvoUDINT>(std::round(us)));
}

} // namespace
} // namespace zelvo::python

PYBIND11_MODULE(_zelvo, m) {
    using namespace zelvo::python;
    m.doc() = "Zelvo's blocks, numeric routines and simulation engine (compiled part)";

    m.def("set_cycle_time", &SetCycleTime, py::arg("seconds"),
          "Sets the cycle time that blocks called from this thread see (each thread is one "
          "task), in seconds, whole microseconds; 0 makes blocks wait at their enable edge.");
    m.def(
        "get_cycle_time", [] { return static_cast<double>(CycleTimeMicroseconds()) * 1e-6; },
        "The cycle time that blocks called from this thread see, in seconds (0.01 until set).");
    m.def("_cycle_time_us", &CycleTimeMicroseconds);
    // Takes the count as it is, so no scaling or rounding test is needed.
    m.def("_set_cycle_time_us", [](ZelvoUDINT us) { ZelvoHostSetCycleTime(us); });
    m.def("heap_fail_next", &ZelvoHostHeapFailNext, py::arg("count"),
          "The next count heap acquisitions, in any thread, fail; 0 cancels.");
    m.def("heap_fail_after", &ZelvoHostHeapFailAfter, py::arg("succeed"), py::arg("count"),
          "After the next succeed acquisitions, the following count fail.");
    m.def(
        "heap_stats",
        [] {
            // Zeroed before the call; the dict made from it is a snapshot that later heap calls do
            // not change.
            ZelvoHostHeapStats s{};
            ZelvoHostHeapGetStats(&s);
            py::dict d;
            d["Acquires"] = s.Acquires;
            d["Releases"] = s.Releases;
            d["FailedAcquires"] = s.FailedAcquires;
            d["BadReleases"] = s.BadReleases;
            d["BlocksInUse"] = s.BlocksInUse;
            d["BytesInUse"] = s.BytesInUse;
            return d;
        },
        "The host heap's counters as a dict (Acquires, Releases, FailedAcquires, BadReleases, "
        "BlocksInUse, BytesInUse).");
    m.def("heap_reset_stats", &ZelvoHostHeapResetStats,
          "Sets the heap counters to 0; the blocks held are kept.");
    m.def(
        "status_table",
        [] {
            // The table comes back as a borrowed pointer with its length in count; the rows are
            // built as Python tuples, so the list can be changed without touching it.
            std::size_t count = 0;
            const ZelvoStatusText* table = ZelvoStatusTable(&count);
            py::list rows;
            for (std::size_t i = 0; i < count; ++i) {
                rows.append(py::make_tuple(table[i].Code, table[i].Name, table[i].Meaning));
            }
            return rows;
        },
        "Every status code of the library as (code, name, meaning), in the header's order.");

    BindBlocks(m);
    py::module_ numeric = m.def_submodule("numeric", "The free numerical routines");
    BindNumeric(numeric);
    py::module_ sim = m.def_submodule("sim", "The simulation engine of zelvo-sim");
    BindSimulation(sim);
}
