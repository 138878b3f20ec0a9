// SPDX-License-Identifier: Apache-2.0
#include "margins.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "frame/portable.hpp"

namespace zelvo::sim {
namespace {

// Copies a controller's published polynomials and finds the worst gain and phase margins of its
// loop with a plant. ComputeMargins builds a Loop and sweeps it upward in frequency, handing each
// Point to the next so that the phase stays continuous over many turns. Where two neighbouring
// points lie on either side of a crossover, Bisect narrows it down. The signs of the gains are
// kept out of the phase and checked once, before the sweep.
constexpr double kPi = std::numbers::pi;

// The angle of z on the branch nearest to reference.
double NearestBranch(std::complex<double> z, double reference) {
    // std::arg lies within [-pi, pi], so whole turns are added until the angle is within pi of
    // reference. With a = -3.1 and reference = 3.1 the quotient rounds to 1 and the result is
    // 3.18, not a jump back by a turn.
    const double a = std::arg(z);
    return a + 2.0 * kPi * std::round((reference - a) / (2.0 * kPi));
}

// Sums c[i] * s^i at s = j omega with a running power, lowest order first: coefficients 1, 2, 0,
// 0, 0, 0 at omega = 3 give 1 + 6j.
std::complex<double> Polynomial(const double (&c)[6], double omega) {
    std::complex<double> sum = 0.0;
    std::complex<double> power = 1.0;
    const std::complex<double> s(0.0, omega);
    for (double coefficient : c) {
        sum += coefficient * power;
        power *= s;
    }
    return sum;
}

// The sign of the lowest coefficient other than 0: the sign of the polynomial's low-frequency
// asymptote.
double LowSign(const double (&c)[6]) {
    for (double coefficient : c) {
        if (coefficient != 0.0) {
            return coefficient > 0.0 ? 1.0 : -1.0;
        }
    }
    // All coefficients are 0. ComputeMargins turns such a controller away before it builds a Loop.
    return 0.0;
}

// Magnitude and unwrapped phase of the loop at omega; the controller's phase continues from
// the reference given (the previous frequency's).
struct Point {
    double omega = 0.0;
    double magnitude = 0.0;
    double phase = 0.0;
    // Kept apart because Next unwraps each polynomial against its own previous angle, not against
    // their difference.
    double numerator_phase = 0.0;
    double denominator_phase = 0.0;
};

// Keeps references to the controller and the plant, so both must outlive it. Magnitudes use
// absolute gains; a negative gain would otherwise look like half a turn of phase.
class Loop {
public:
    Loop(const TransferFunction& c, const PlantConfig& plant, double actuator_gain)
        : c_(c), plant_(plant), actuator_gain_(std::fabs(actuator_gain)),
          numerator_sign_(LowSign(c.numerator)), denominator_sign_(LowSign(c.denominator)) {}

    // Product of the signs left out of At. The actuator's sign is not in it, as the constructor
    // takes its absolute value; the caller multiplies that in.
    double sign() const {
        double sign = numerator_sign_ * denominator_sign_;
        for (const PlantElement& e : plant_.elements) {
            if (e.type != ElementType::Delay && e.gain < 0.0) {
                sign = -sign;
            }
        }
        return sign;
    }

    // The phase at the first frequency: the principal angles with the signs taken out.
    Point First(double omega) const { return At(omega, 0.0, 0.0); }
    // The two frequencies must be close enough that neither polynomial turns by half a turn or
    // more between them, or NearestBranch picks the wrong branch.
    Point Next(double omega, const Point& near) const {
        return At(omega, near.numerator_phase, near.denominator_phase);
    }

private:
    Point At(double omega, double numerator_reference, double denominator_reference) const {
        Point p;
        p.omega = omega;
        const std::complex<double> n = numerator_sign_ * Polynomial(c_.numerator, omega);
        const std::complex<double> d = denominator_sign_ * Polynomial(c_.denominator, omega);
        p.numerator_phase = NearestBranch(n, numerator_reference);
        p.denominator_phase = NearestBranch(d, denominator_reference);
        double magnitude = std::abs(n) / std::abs(d) * actuator_gain_;
        double phase = p.numerator_phase - p.denominator_phase;
        // Subtracting each element's own angle keeps the sum unwrapped; the argument of the
        // product would fold back into one turn.
        for (const PlantElement& e : plant_.elements) {
            switch (e.type) {
            case ElementType::PT1:
                magnitude *= std::fabs(e.gain) / std::hypot(1.0, omega * e.time_constant1);
                phase -= std::atan(omega * e.time_constant1);
                break;
            case ElementType::PT2:
                magnitude *= std::fabs(e.gain) / (std::hypot(1.0, omega * e.time_constant1) *
                                                  std::hypot(1.0, omega * e.time_constant2));
                phase -= std::atan(omega * e.time_constant1) + std::atan(omega * e.time_constant2);
                break;
            case ElementType::Delay:
                // A delay leaves the magnitude alone and turns the phase in proportion to omega:
                // 0.5 s at 10 rad/s takes off 5 rad.
                phase -= omega * e.delay_time;
                break;
            case ElementType::Integrator:
                magnitude *= std::fabs(e.gain) / omega;
                phase -= 0.5 * kPi;
                break;
            case ElementType::Resonance: {
                // The phase turns from 0 through -90 degrees at w0 to -180: atan2 stays on it.
                const double w0 = 2.0 * kPi * e.frequency;
                // At omega = w0 the real part is 0 and the magnitude becomes |gain| / (2 damping),
                // so a damping of 0.1 gives five times the gain.
                const double re = w0 * w0 - omega * omega;
                const double im = 2.0 * e.damping * w0 * omega;
                magnitude *= std::fabs(e.gain) * w0 * w0 / std::hypot(re, im);
                phase -= std::atan2(im, re);
                break;
            }
            }
        }
        p.magnitude = magnitude;
        p.phase = phase;
        return p;
    }

    const TransferFunction& c_;
    const PlantConfig& plant_;
    double actuator_gain_;
    double numerator_sign_;
    double denominator_sign_;
};

// Bisection on log omega between a and b for f(point) changing sign.
template <class F>
Point Bisect(const Loop& loop, Point a, Point b, F f) {
    // The sign at a is taken once. Since a moves only to points of that same sign, the crossing
    // stays between a and b, which must bracket it on entry.
    const double fa = f(a);
    for (int i = 0; i < 80; ++i) {
        // The geometric mean is the midpoint on the log scale; a serves as the phase reference.
        const Point m = loop.Next(std::sqrt(a.omega * b.omega), a);
        if ((f(m) > 0.0) == (fa > 0.0)) {
            a = m;
        } else {
            b = m;
        }
        // The width is relative, so the precision does not depend on the frequency.
        if (b.omega / a.omega - 1.0 < 1e-13) {
            break;
        }
    }
    return a;
}

} // namespace

std::optional<TransferFunction> ReadPublished(ZelvoADDRESS* system_reference) {
    // Loaded once, so that the check for 0 and the reads below concern the same address.
    const ZelvoADDRESS address =
        AtomicRef<ZelvoADDRESS>(*system_reference).load(std::memory_order_relaxed);
    if (address == 0) {
        return std::nullopt;
    }
    auto* record = reinterpret_cast<SysRefPara*>(address);
    AtomicRef<ZelvoDINT> in_use(record->InUse);
    // InUse must be raised before Valid is read. With both sequentially consistent, a publisher
    // that clears Valid and then reads InUse in the same order cannot miss a reader that still saw
    // Valid set.
    in_use.store(1, std::memory_order_seq_cst);
    std::optional<TransferFunction> tf;
    if (AtomicRef<ZelvoBOOL>(record->Valid).load(std::memory_order_seq_cst) != ZELVO_FALSE) {
        TransferFunction t;
        for (int i = 0; i < 6; ++i) {
            t.numerator[i] = static_cast<double>(record->Numerator[i]);
            t.denominator[i] = static_cast<double>(record->Denominator[i]);
        }
        tf = t;
    }
    // Cleared on both paths. Release order keeps the coefficient reads above from moving past this
    // store.
    in_use.store(0, std::memory_order_release);
    return tf;
}

// An on_value of 50 and an off_value of 0 give 0.5; on_value below off_value gives a negative
// gain, which ComputeMargins counts in the loop's sign.
double ActuatorGain(const ActuatorConfig& a) {
    if (a.type == ActuatorType::Continuous) {
        return 1.0;
    }
    // On for DutyCycle percent of the time: the mean input moves by (on - off) / 100 per %.
    return (a.on_value - a.off_value) / 100.0;
}

// Multiplies complex responses, so negative gains stay in the result and its argument is known
// only up to whole turns, unlike the phase in Loop. With an integrator in the chain, omega must
// not be 0.
std::complex<double> PlantResponse(const PlantConfig& plant, double actuator_gain, double omega) {
    std::complex<double> g = actuator_gain;
    const std::complex<double> s(0.0, omega);
    for (const PlantElement& e : plant.elements) {
        switch (e.type) {
        case ElementType::PT1:
            g *= e.gain / (1.0 + s * e.time_constant1);
            break;
        case ElementType::PT2:
            g *= e.gain / ((1.0 + s * e.time_constant1) * (1.0 + s * e.time_constant2));
            break;
        case ElementType::Delay:
            g *= std::exp(-s * e.delay_time);
            break;
        case ElementType::Integrator:
            g *= e.gain / s;
            break;
        case ElementType::Resonance: {
            const double w0 = 2.0 * kPi * e.frequency;
            g *= e.gain * w0 * w0 / (s * s + 2.0 * e.damping * w0 * s + w0 * w0);
            break;
        }
        }
    }
    return g;
}

LoopMargins ComputeMargins(const TransferFunction& controller, const PlantConfig& plant,
                           double actuator_gain, bool invert, double omega_max) {
    LoopMargins m;
    if (LowSign(controller.numerator) == 0.0 || LowSign(controller.denominator) == 0.0) {
        m.note = "no controller transfer function (gain 0)";
        return m;
    }
    if (actuator_gain == 0.0) {
        m.note = "the actuator has no gain (on_value = off_value)";
        return m;
    }
    const Loop loop(controller, plant, actuator_gain);
    // Reversals cancel in pairs: a negative plant gain with invert set gives +1, either one alone
    // gives -1.
    const double sign = loop.sign() * (invert ? -1.0 : 1.0) * (actuator_gain < 0.0 ? -1.0 : 1.0);
    if (sign < 0.0) {
        m.note = "positive feedback: the controller's direction (invert) does not match the "
                 "sign of the plant's gain";
        return m;
    }
    m.computed = true;
    // The dead time sets how fast the phase turns; steps keep it below 0.2 rad per step.
    double delay = 0.0;
    for (const PlantElement& e : plant.elements) {
        delay += e.type == ElementType::Delay ? e.delay_time : 0.0;
    }
    // Nine decades below the limit; at 0.5 % per step the sweep takes about 4200 steps when there
    // is no dead time.
    const double omega_min = omega_max * 1e-9;
    Point previous = loop.First(omega_min);
    std::optional<double> worst_gain_margin;
    std::optional<double> worst_phase_margin;
    while (previous.omega < omega_max) {
        double step = previous.omega * 0.005;
        if (delay > 0.0) {
            // A total dead time of 2 s caps the step at 0.1 rad/s, which takes over from the 0.5 %
            // rule above 20 rad/s.
            step = std::min(step, 0.2 / delay);
        }
        // Clamping puts the last point on omega_max itself, which ends the loop.
        const Point next = loop.Next(std::min(previous.omega + step, omega_max), previous);
        // Gain crossover: |L| passes 1.
        if ((previous.magnitude >= 1.0) != (next.magnitude >= 1.0)) {
            const Point c =
                Bisect(loop, previous, next, [](const Point& p) { return p.magnitude - 1.0; });
            // On the branch (-180, 180] degrees: the dead time's turns of the phase do not count.
            double pm = 180.0 + c.phase * 180.0 / kPi;
            // A phase of -500 degrees gives pm = -320; the ceiling is -1, so one turn is added and
            // the margin is 40.
            pm -= 360.0 * std::ceil((pm - 180.0) / 360.0);
            if (!worst_phase_margin || pm < *worst_phase_margin) {
                worst_phase_margin = pm;
                m.gain_crossover = c.omega;
            }
        }
        // Phase crossovers: the phase passes -180 degrees (or -540, ...).
        const double k0 = std::floor((previous.phase + kPi) / (2.0 * kPi));
        const double k1 = std::floor((next.phase + kPi) / (2.0 * kPi));
        if (k0 != k1) {
            // The larger index names the boundary between the two points whether the phase falls
            // or rises; 0 and -1 give -180 degrees.
            const double target = 2.0 * kPi * std::max(k0, k1) - kPi;
            const Point c =
                Bisect(loop, previous, next, [target](const Point& p) { return p.phase - target; });
            const double gm = 1.0 / c.magnitude;
            // The smallest factor wins, including those below 1, and its frequency is stored along
            // with it.
            if (!worst_gain_margin || gm < *worst_gain_margin) {
                worst_gain_margin = gm;
                m.phase_crossover = c.omega;
            }
        }
        previous = next;
    }
    m.gain_margin = worst_gain_margin;
    m.phase_margin = worst_phase_margin;
    if (!m.phase_margin) {
        // previous is now the point at omega_max, so its magnitude tells on which side of 1 the
        // loop gain ended.
        m.note = previous.magnitude >= 1.0
                     ? "the loop gain stays above 1 up to the sampling's limit pi / cycle time"
                     : "the loop gain stays below 1: no gain crossover";
    } else if (!m.gain_margin) {
        m.note = "the phase does not reach -180 degrees below the sampling's limit pi / cycle time";
    }
    return m;
}

} // namespace zelvo::sim
