// SPDX-License-Identifier: Apache-2.0
// The parts of the module, each registered from its own source file.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

namespace zelvo::python {

namespace py = pybind11;

void BindBlocks(py::module_& m);
void BindNumeric(py::module_& m);
void BindSimulation(py::module_& m);

// Raises the Python exception type with the message.
[[noreturn]] void Raise(PyObject* type, const std::string& message);

} // namespace zelvo::python
