// SPDX-License-Identifier: Apache-2.0
// The free numerical routines of zelvo/numeric.hpp on NumPy arrays. The routines that work one
// sample per call run over a whole input array here, carrying their state from sample to sample
// as a block would.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <zelvo/numeric.hpp>
#include <zelvo/runtime.h>

#include "binding.hpp"

namespace zelvo::python {
namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Reals = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Copies the array into a vector the wrapper owns, so a routine that writes its coefficients or
// state in place cannot alter the caller's array. The c_style flag of Doubles makes the elements
// contiguous, which the pointer range below needs.
std::vector<double> Vector(const Doubles& a, const char* what) {
    // A scalar has 0 dimensions and a matrix 2, so both are refused; an empty 1-D array passes and
    // gives an empty vector.
    if (a.ndim() != 1) {
        Raise(PyExc_ValueError, std::string(what) + " takes a 1-D array");
    }
    return std::vector<double>(a.data(), a.data() + a.size());
}

// With no base object given, the array copies the elements, so v may be a local that dies on
// return.
py::array_t<double> Array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Numerator and denominator of one order: the numerator padded with zeros to the denominator's
// length, as the library's coefficient arrays are.
ZelvoUSINT Pair(std::vector<double>& num, std::vector<double>& den, const char* what) {
    // The order is the length less one and has to fit a USINT: 256 coefficients give 255, the
    // largest. The empty case is refused here because its length less one would wrap around.
    if (den.empty() || den.size() > 256 || num.size() > den.size()) {
        Raise(PyExc_ValueError, std::string(what) + ": the denominator has 1 to 256 "
                                                    "coefficients, the numerator no more");
    }
    // A numerator [1] with a denominator [1, 2, 3] becomes [1, 0, 0], order 2. An empty numerator
    // is accepted and becomes all zeros. The library gets one order for both arrays, so both must
    // have order + 1 elements.
    num.resize(den.size(), 0.0);
    return static_cast<ZelvoUSINT>(den.size() - 1);
}

// Takes an int so that a value out of range is still visible here and can be reported under its
// argument's name; narrowed first, 256 would arrive as 0.
ZelvoUSINT Small(int value, const char* what) {
    if (value < 0 || value > 255) {
        Raise(PyExc_ValueError, std::string(what) + " is a USINT: 0 to 255");
    }
    return static_cast<ZelvoUSINT>(value);
}

// Reads one parameter by key from a dict, or as an attribute from another object. A missing name
// surfaces as Python's own KeyError or AttributeError, and a value that does not convert to float
// fails in the cast.
float Field(py::handle record, const char* name) {
    if (PyDict_Check(record.ptr()) != 0) {
        return py::reinterpret_borrow<py::dict>(record)[name].cast<float>();
    }
    return record.attr(name).cast<float>();
}

py::tuple BiLinPy(const Doubles& numerator, const Doubles& denominator, float sample_time) {
    std::vector<double> num = Vector(numerator, "BiLin");
    std::vector<double> den = Vector(denominator, "BiLin");
    const ZelvoUSINT order = Pair(num, den, "BiLin");
    // Input and output are the same vectors, so the transformed coefficients replace the
    // originals. These are the copies made by Vector.
    zelvo::BiLin(order, sample_time, num.data(), den.data(), num.data(), den.data());
    return py::make_tuple(Array(num), Array(den));
}

py::tuple NormCoeffSPy(const Doubles& numerator, const Doubles& denominator,
                       double static_numerator, double static_denominator) {
    std::vector<double> num = Vector(numerator, "NormCoeffS");
    std::vector<double> den = Vector(denominator, "NormCoeffS");
    const ZelvoUSINT order = Pair(num, den, "NormCoeffS");
    // Starts at 0.0 so that the returned tuple holds a defined number even if the routine does not
    // set it.
    double inverse = 0.0;
    const ZelvoBOOL ok = zelvo::NormCoeffS(order, num.data(), den.data(), num.data(), den.data(),
                                           static_numerator, static_denominator, &inverse);
    // A failed normalisation is not raised as an exception: it shows only in the last element,
    // which the Python caller has to test before using the coefficients.
    return py::make_tuple(Array(num), Array(den), inverse, ok != 0);
}

py::tuple StateSpacePy(const Doubles& inputs, const Doubles& numerator, const Doubles& denominator,
                       py::object state) {
    std::vector<double> num = Vector(numerator, "StateSpace");
    std::vector<double> den = Vector(denominator, "StateSpace");
    const ZelvoUSINT order = Pair(num, den, "StateSpace");
    // Without a given state the filter starts from zeros. A single denominator coefficient means
    // order 0 and an empty state.
    std::vector<double> x(order, 0.0);
    if (!state.is_none()) {
        x = Vector(Doubles::ensure(state), "StateSpace state");
        // The routine receives a bare pointer and the order, so it cannot notice a short state; a
        // wrong length has to be stopped here.
        if (x.size() != order) {
            Raise(PyExc_ValueError, "StateSpace: the state has one element per order");
        }
    }
    const std::vector<double> u = Vector(inputs, "StateSpace");
    py::array_t<double> y(static_cast<py::ssize_t>(u.size()));
    double* out = y.mutable_data();
    for (std::size_t i = 0; i < u.size(); ++i) {
        // x is passed as the running state of the filter, so the samples must be taken in order.
        // The state returned after the last one can be given to the next call, which lets a long
        // signal be run in pieces.
        out[i] = zelvo::StateSpace(u[i], order, num.data(), den.data(), x.data());
    }
    return py::make_tuple(y, Array(x));
}

// Gives a state that StateSpace accepts as its starting state. The inverse static gain and the
// coefficients are those NormCoeffS returns for the same transfer function.
py::array_t<double> StateSpacePresetPy(double preset_output, double inverse_static_gain,
                                       const Doubles& numerator, const Doubles& denominator) {
    std::vector<double> num = Vector(numerator, "StateSpacePreset");
    std::vector<double> den = Vector(denominator, "StateSpacePreset");
    const ZelvoUSINT order = Pair(num, den, "StateSpacePreset");
    // One element per order, the same length that StateSpacePy demands of a given state.
    std::vector<double> x(order, 0.0);
    zelvo::StateSpacePreset(preset_output, inverse_static_gain, order, num.data(), den.data(),
                            x.data());
    return Array(x);
}

// Turns the law's result code into text for the exception. Codes outside -1 to -6 share the
// default text, so a new code needs its own case to be readable.
const char* PidProblem(ZelvoDINT result) {
    switch (result) {
    case -1:
        return "-1: CycleTime <= 0";
    case -2:
        return "-2: Gain < 0";
    case -3:
        return "-3: IntegrationTime < 0";
    case -4:
        return "-4: DerivativeTime < 0";
    case -5:
        return "-5: FilterTime < 0";
    case -6:
        return "-6: MaxOut <= MinOut";
    default:
        return "an unknown result";
    }
}

// The old error, the two parts and the limit state arrive by value and then serve as the loop's
// running state, so the caller's own values stay as they were.
py::dict PidPy(py::handle parameters, const Reals& control_error, float cycle_time, float min_out,
               float max_out, ZelvoDINT external_limit_state, float control_error_old,
               float integration_part, float derivative_part, ZelvoDINT limit_state) {
    // The initialiser is positional: the four reads have to follow the order of the struct's
    // fields.
    PIDParameters p{Field(parameters, "Gain"), Field(parameters, "IntegrationTime"),
                    Field(parameters, "DerivativeTime"), Field(parameters, "FilterTime")};
    if (control_error.ndim() != 1) {
        Raise(PyExc_ValueError, "PID: control_error takes a 1-D array");
    }
    const auto n = control_error.shape(0);
    py::array_t<float> out(n), proportional(n), integral(n), derivative(n);
    py::array_t<ZelvoDINT> limits(n);
    const float* e = control_error.data();
    float old = control_error_old;
    for (py::ssize_t i = 0; i < n; ++i) {
        // The output and the proportional part start afresh for each sample, while the integral
        // part, derivative part and limit state passed below keep their values from the sample
        // before.
        float y = 0.0f, pp = 0.0f;
        const ZelvoDINT result =
            zelvo::PID(&p, e[i], old, cycle_time, min_out, max_out, external_limit_state, &y, &pp,
                       &integration_part, &derivative_part, &limit_state);
        // A refusal at any sample ends the whole run and no partial arrays are returned. An empty
        // input never calls the law, so it returns empty arrays without the arguments having been
        // tested.
        if (result != 0) {
            Raise(PyExc_ValueError,
                  std::string("PID law refused its arguments: ") + PidProblem(result));
        }
        // The carried values are stored after the call, so element i holds the state at the end of
        // cycle i, not at its start.
        out.mutable_data()[i] = y;
        proportional.mutable_data()[i] = pp;
        integral.mutable_data()[i] = integration_part;
        derivative.mutable_data()[i] = derivative_part;
        limits.mutable_data()[i] = limit_state;
        // With errors 1 and 3, the first cycle sees control_error_old as its previous error and
        // the second sees 1.
        old = e[i];
    }
    py::dict d;
    d["Out"] = out;
    d["ProportionalPart"] = proportional;
    d["IntegrationPart"] = integral;
    d["DerivativePart"] = derivative;
    d["LimitState"] = limits;
    return d;
}

py::array_t<float> TimeDelayPy(const Reals& samples, float cycle_time, float delay_time,
                               float fill_value) {
    if (samples.ndim() != 1) {
        Raise(PyExc_ValueError, "TimeDelay: samples takes a 1-D array");
    }
    // Zeroed, so the first call meets a line that holds no memory yet. The same buffer has to
    // serve the whole loop, because it carries the delayed samples from one call to the next.
    DelayBuffer buffer{};
    const auto n = samples.shape(0);
    py::array_t<float> out(n);
    // Starting from the done result lets the loop run its first pass, and makes an empty input
    // return an empty array.
    ZelvoDINT result = zelvo::kTimeDelayDone;
    // Stops at the first result that is not done. The elements after that stay unset, but the
    // array is then dropped, as the switch below raises.
    for (py::ssize_t i = 0; i < n && result == zelvo::kTimeDelayDone; ++i) {
        result = zelvo::TimeDelay(&buffer, cycle_time, delay_time, fill_value,
                                  out.mutable_data() + i, samples.data()[i]);
    }
    // The line's memory goes back as its owner gives it back.
    HeapRelease(buffer.Capacity * 4u, buffer.Samples);
    // Comes after the release, so the exceptions below do not leak the line. The cases need no
    // break because Raise does not return.
    switch (result) {
    case zelvo::kTimeDelayDone:
        return out;
    case zelvo::kTimeDelayNoCycleTime:
        Raise(PyExc_ValueError, "TimeDelay: cycle time not > 0");
    case zelvo::kTimeDelayNegative:
        Raise(PyExc_ValueError, "TimeDelay: delay time negative");
    case zelvo::kTimeDelayTooLong:
        Raise(PyExc_ValueError, "TimeDelay: delay above 10000 cycle times");
    case zelvo::kTimeDelayBelowOneCycle:
        Raise(PyExc_ValueError, "TimeDelay: the delay rounds to 0 cycles");
    default:
        Raise(PyExc_MemoryError, "TimeDelay: the delay line's memory was refused");
    }
}

// The fixed-size arrays make the conversion from Python accept exactly 2 and 3 elements. They are
// copies, so the caller's starting values are not changed by the recursion.
py::dict RecLQIdentPolyPy(const Reals& x, const Reals& y, std::array<float, 2> theta,
                          std::array<float, 3> covariance, float forgetting) {
    if (x.ndim() != 1 || y.ndim() != 1 || x.shape(0) != y.shape(0)) {
        Raise(PyExc_ValueError, "RecLQIdentPoly: x and y take 1-D arrays of one length");
    }
    if (forgetting == 0.0f) {
        Raise(PyExc_ValueError, "RecLQIdentPoly: the forgetting factor must not be 0");
    }
    const auto n = x.shape(0);
    // Both 2-D arrays are laid out row by row in contiguous memory, which the pointer arithmetic
    // in the loop depends on.
    py::array_t<float> thetas({n, py::ssize_t{2}}), residuals(n), covariances({n, py::ssize_t{3}});
    for (py::ssize_t i = 0; i < n; ++i) {
        float residual = 0.0f;
        // Updates theta and covariance in place; each step starts from the fit of the step before,
        // so the order of the samples matters.
        zelvo::RecLQIdentPoly(x.data()[i], y.data()[i], theta.data(), covariance.data(), forgetting,
                              &residual);
        residuals.mutable_data()[i] = residual;
        // Copies a snapshot, since the next step overwrites theta. Row 3 fills elements 6 and 7
        // here, and elements 9 to 11 of the covariances below.
        std::copy(theta.begin(), theta.end(), thetas.mutable_data() + 2 * i);
        std::copy(covariance.begin(), covariance.end(), covariances.mutable_data() + 3 * i);
    }
    py::dict d;
    d["Theta"] = thetas;
    d["Residual"] = residuals;
    d["Covariance"] = covariances;
    return d;
}

// Keeps two running values over the samples, the area and the step time. The area is returned
// once, as it stands after the last sample, while there is one estimate per sample.
py::tuple CalcTSumPy(const Reals& act_values, float initial_value, float cycle_time) {
    if (act_values.ndim() != 1) {
        Raise(PyExc_ValueError, "Calc_T_sum: act_values takes a 1-D array");
    }
    const auto n = act_values.shape(0);
    py::array_t<float> estimates(n);
    float area = 0.0f;
    // Raised before the first call, so the first sample is taken at one cycle time, not at 0: a
    // cycle of 0.5 s gives 0.5, 1.0, 1.5. The float sum gathers rounding that i times cycle_time
    // would not show.
    float step_time = 0.0f;
    for (py::ssize_t i = 0; i < n; ++i) {
        step_time = step_time + cycle_time; // as the step tuning counts it, in REAL
        estimates.mutable_data()[i] =
            zelvo::Calc_T_sum(act_values.data()[i], initial_value, step_time, cycle_time, &area);
    }
    return py::make_tuple(estimates, area);
}

py::dict TSumSettingsPy(float process_gain, float sum_time_constant) {
    float gain = 0.0f, ti = 0.0f, td = 0.0f, tf = 0.0f;
    zelvo::T_Sum_Settings(process_gain, sum_time_constant, &gain, &ti, &td, &tf);
    // The keys are the names PidPy reads from its parameters, so this dict can be passed to PID
    // unchanged.
    py::dict d;
    d["Gain"] = gain;
    d["IntegrationTime"] = ti;
    d["DerivativeTime"] = td;
    d["FilterTime"] = tf;
    return d;
}

} // namespace

// The names and defaults given here are the Python interface. The argument names are matched to
// the C++ parameters by position, so changing a signature above means changing its list here too.
void BindNumeric(py::module_& m) {
    using py::arg;
    m.def("BiLin", &BiLinPy, arg("numerator"), arg("denominator"), arg("sample_time"),
          "Tustin transform of numerator(s)/denominator(s) (ascending powers of s) at "
          "sample_time (a REAL): (numerator_z, denominator_z), ascending powers of z.");
    m.def(
        "BiLinS",
        [](int z_power, const Doubles& coefficients, float sample_time) {
            std::vector<double> c = Vector(coefficients, "BiLinS");
            // The same limits as in Pair, tested separately because there is only one coefficient
            // array here: 1 to 256 elements give an order of 0 to 255.
            if (c.empty() || c.size() > 256) {
                Raise(PyExc_ValueError, "BiLinS: 1 to 256 coefficients");
            }
            // Small checks z_power against the USINT range only, not against the order.
            return zelvo::BiLinS(Small(z_power, "z_power"), static_cast<ZelvoUSINT>(c.size() - 1),
                                 sample_time, c.data());
        },
        arg("z_power"), arg("coefficients"), arg("sample_time"),
        "One coefficient of the Tustin transform: that of z**z_power.");
    // Both arguments go through Small, so a negative number or one above 255 raises ValueError
    // before the routine is called.
    m.def(
        "nCk", [](int n, int k) { return zelvo::nCk(Small(n, "n"), Small(k, "k")); }, arg("n"),
        arg("k"), "Binomial coefficient C(n, k) in LREAL; 0.0 when k > n.");
    m.def("NormCoeffS", &NormCoeffSPy, arg("numerator"), arg("denominator"),
          arg("static_numerator"), arg("static_denominator"),
          "Normalises a discrete transfer function: (numerator, denominator, "
          "inverse_static_gain, ok), the denominator monic, the numerator's last element the "
          "feed-through.");
    m.def("StateSpace", &StateSpacePy, arg("inputs"), arg("numerator"), arg("denominator"),
          arg("state") = py::none(),
          "Runs the normalised filter over inputs, one step per sample: (outputs, state).");
    m.def("StateSpacePreset", &StateSpacePresetPy, arg("preset_output"), arg("inverse_static_gain"),
          arg("numerator"), arg("denominator"),
          "The steady state of the normalised filter whose output is preset_output.");
    // The defaults start the law with no history. To continue an earlier run, pass its last
    // control error and the last elements of IntegrationPart, DerivativePart and LimitState.
    m.def("PID", &PidPy, arg("parameters"), arg("control_error"), arg("cycle_time"), arg("min_out"),
          arg("max_out"), arg("external_limit_state") = 0, arg("control_error_old") = 0.0f,
          arg("integration_part") = 0.0f, arg("derivative_part") = 0.0f, arg("limit_state") = 0,
          "Runs the PID law over an array of control errors, one cycle per sample, carrying "
          "the parts and the limit state: a dict of arrays Out, ProportionalPart, "
          "IntegrationPart, DerivativePart, LimitState. parameters: a PIDParameters or a dict. "
          "ValueError when the law refuses its arguments.");
    m.def("TimeDelay", &TimeDelayPy, arg("samples"), arg("cycle_time"), arg("delay_time"),
          arg("fill_value") = 0.0f,
          "Runs a dead-time line over samples (its memory released at the end).");
    // theta and covariance have no default, so the caller must choose the starting estimate and
    // its covariance.
    m.def("RecLQIdentPoly", &RecLQIdentPolyPy, arg("x"), arg("y"), arg("theta"), arg("covariance"),
          arg("forgetting") = 1.0f,
          "Recursive least-squares fit of y = Theta[0] x + Theta[1], one sample per step, from "
          "theta and covariance (elements 00, 01, 11): a dict of arrays Theta, Residual, "
          "Covariance, one row per sample.");
    m.def("Calc_T_sum", &CalcTSumPy, arg("act_values"), arg("initial_value"), arg("cycle_time"),
          "The sum-time-constant estimate after each sample of a step response (the step time "
          "counted up in REAL by cycle_time per sample): (estimates, area).");
    m.def("T_Sum_Settings", &TSumSettingsPy, arg("process_gain"), arg("sum_time_constant"),
          "The T-sum rule: a dict of the PID parameters.");
}

} // namespace zelvo::python
