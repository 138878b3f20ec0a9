// SPDX-License-Identifier: Apache-2.0
// The compiled part of the zelvo package: the blocks, the numeric routines, the simulation
// engine, the host runtime's controls and the status table.
#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <zelvo/host_runtime.h>
#include <zelvo/runtime.h>
#include <zelvo/zelvo.h>

#include "binding.hpp"
#include "cycle_time.hpp"

namespace zelvo::python {

// Turns a Python exception type and text into a C++ throw: the error is set in the interpreter
// first, because error_already_set picks up the pending one when it is constructed. The calling
// thread must therefore hold the GIL, and control never comes back to the caller.
void Raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

} // namespace zelvo::python

PYBIND11_MODULE(_zelvo, m) {
    using namespace zelvo::python;
    m.doc() = "Zelvo's blocks, numeric routines and simulation engine (compiled part)";
    m.attr("__version__") = ZELVO_PYTHON_VERSION; // the library's, from its CMake project

    BindCycleTime(m);
    m.def("heap_fail_next", &ZelvoHostHeapFailNext, py::arg("count"),
          "The next count heap acquisitions, in any thread, fail; 0 cancels.");
    m.def("heap_fail_after", &ZelvoHostHeapFailAfter, py::arg("succeed"), py::arg("count"),
          "After the next succeed acquisitions, the following count fail.");
    m.def(
        "heap_stats",
        [] {
            // The record is filled once per call and its numbers become Python objects in a new
            // dict, so a dict already handed out does not follow later heap activity.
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
            std::size_t count = 0;
            const ZelvoStatusText* table = ZelvoStatusTable(&count);
            py::list rows;
            // The unsigned cast matters because Python integers have no width: 0xC0F00006 arrives
            // as 3236954118, where a signed 32-bit reading would show -1058013178.
            for (std::size_t i = 0; i < count; ++i) {
                // Unsigned, as the header writes the codes (0xC0F00006).
                rows.append(py::make_tuple(static_cast<std::uint32_t>(table[i].Code), table[i].Name,
                                           table[i].Meaning));
            }
            return rows;
        },
        "Every status code of the library as (code, name, meaning), in the header's order.");

    BindBlocks(m);
    // def_submodule also sets the new module as an attribute of _zelvo, so the routines are
    // reached as _zelvo.numeric and do not share names with the blocks bound directly on m.
    py::module_ numeric = m.def_submodule("numeric", "The free numerical routines");
    BindNumeric(numeric);
    py::module_ sim = m.def_submodule("sim", "The simulation engine of zelvo-sim");
    BindSimulation(sim);
}
