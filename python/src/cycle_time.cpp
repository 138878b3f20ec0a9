// SPDX-License-Identifier: Apache-2.0
// The process-wide default and the calling thread's cycle time, for the blocks built from Python.
#include "cycle_time.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include <zelvo/host_runtime.h>

#include "binding.hpp"

namespace zelvo::python {
namespace {

constexpr std::int64_t kUnset = -1;
constexpr ZelvoUDINT kFallbackUs = 10000;
constexpr double kMaxUs = 4294967295.0;
constexpr double kWarnAboveUs = 60e6;

// zelvo.set_cycle_time(): seen by every thread.
std::atomic<std::int64_t> g_default_us{kUnset};
// `with zelvo.cycle_time(...)`: the calling thread's, over the default.
thread_local std::int64_t t_thread_us = kUnset;
std::atomic<bool> g_warned_fallback{false};

void Warn(const std::string& message) {
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) {
        throw py::error_already_set(); // warnings turned into errors
    }
}

double EffectiveSeconds() {
    const std::int64_t thread = t_thread_us;
    const std::int64_t fallback = g_default_us.load(std::memory_order_relaxed);
    const std::int64_t us = thread != kUnset ? thread : fallback != kUnset ? fallback : kFallbackUs;
    return Seconds(static_cast<ZelvoUDINT>(us));
}

} // namespace

ZelvoUDINT CycleTimeMicroseconds(py::handle seconds) {
    const std::string shown = py::repr(seconds);
    if (PyBool_Check(seconds.ptr()) != 0 || PyNumber_Check(seconds.ptr()) == 0 ||
        PyComplex_Check(seconds.ptr()) != 0) {
        Raise(PyExc_TypeError, "the cycle time is a number of seconds, not " + shown);
    }
    const double s = PyFloat_AsDouble(seconds.ptr());
    if (s == -1.0 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    const double us = s * 1e6;
    const double whole = std::round(us);
    // Whole microseconds, as the runtime reports them; a thousandth of one is rounding.
    if (!std::isfinite(us) || whole < 0.0 || whole > kMaxUs || (whole == 0.0 && us != 0.0) ||
        std::fabs(us - whole) > 1e-3) {
        Raise(PyExc_ValueError,
              "cycle time " + shown +
                  " s: the runtime reports whole microseconds, from 0.000001 s (1 us) to "
                  "4294.967295 s (about 71.6 min), or 0 for none");
    }
    if (whole > kWarnAboveUs) {
        Warn("cycle time " + shown +
             " s: above a minute, which is more often milliseconds meant as seconds "
             "(the cycle time is in seconds: 100 ms is 0.1)");
    }
    return static_cast<ZelvoUDINT>(whole);
}

ZelvoUDINT CycleTimeForNewBlock() {
    if (t_thread_us != kUnset) {
        return static_cast<ZelvoUDINT>(t_thread_us);
    }
    const std::int64_t fallback = g_default_us.load(std::memory_order_relaxed);
    if (fallback != kUnset) {
        return static_cast<ZelvoUDINT>(fallback);
    }
    if (!g_warned_fallback.exchange(true)) {
        Warn("no cycle time given, so the block runs at the 10 ms default (0.01 s); give "
             "cycle_time= in seconds when building it, call zelvo.set_cycle_time() once for the "
             "process or use `with zelvo.cycle_time(...)`");
    }
    return kFallbackUs;
}

void RunAsTask(ZelvoUDINT microseconds) {
    // Each thread is one task of the host runtime; the blocks ask it on every call.
    ZelvoHostSetCycleTime(microseconds);
}

void BindCycleTime(py::module_& m) {
    m.def(
        "set_cycle_time",
        [](py::handle seconds) { g_default_us.store(CycleTimeMicroseconds(seconds)); },
        py::arg("seconds"),
        "Sets the process-wide default cycle time, in seconds (whole microseconds), that blocks "
        "built afterwards in any thread take unless given cycle_time= or built inside "
        "`with zelvo.cycle_time(...)`. 0 makes blocks wait at their enable edge.");
    m.def("get_cycle_time", &EffectiveSeconds,
          "The cycle time, in seconds, that a block built now in this thread takes: the "
          "thread's `with zelvo.cycle_time(...)`, else the process-wide default, else 0.01.");
    // The process-wide default as microseconds (-1 for none), for a test to put it back.
    m.def("_default_cycle_time_us", [] { return g_default_us.load(); });
    m.def("_restore_default_cycle_time_us", [](std::int64_t us) {
        g_default_us.store(us < 0 ? kUnset
                                  : static_cast<std::int64_t>(static_cast<ZelvoUDINT>(us)));
    });
    // The calling thread's own value, for `with zelvo.cycle_time(...)`: -1 for none.
    m.def("_thread_cycle_time_us", [] { return t_thread_us; });
    m.def("_cycle_time_us", [](py::handle seconds) { return CycleTimeMicroseconds(seconds); });
    m.def("_set_thread_cycle_time_us", [](std::int64_t us) {
        t_thread_us = us < 0 ? kUnset : static_cast<std::int64_t>(static_cast<ZelvoUDINT>(us));
    });
}

} // namespace zelvo::python
