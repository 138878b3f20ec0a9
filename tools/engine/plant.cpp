// SPDX-License-Identifier: Apache-2.0
#include "plant.hpp"

#include <algorithm>
#include <numbers>
#include <utility>

#include <zelvo/runtime.h>

namespace zelvo::sim {

// Simulates a process and its actuator, one task cycle per call. A Plant builds its chain of
// elements once from the configuration; Step then passes the signal through them in order, each
// element taking what its predecessor put out in the same cycle, before the offset and the output
// disturbance are added. An Actuator turns a demand into a plant input, by pulses or by passing it
// through, and the free functions sum the disturbances acting at a given time. A Resonance has its
// discrete coefficients computed once, on construction, for a fixed cycle time.
Resonance::Resonance(double gain, double frequency, double damping, double cycle_time,
                     float preset) {
    const double w0 = 2.0 * std::numbers::pi * frequency;
    // Both polynomials stand in ascending powers of s: index 0 is the constant term, so the gain
    // at rest is numerator_s[0] / denominator_s[0] = gain.
    const double numerator_s[3] = {gain * w0 * w0, 0.0, 0.0};
    const double denominator_s[3] = {w0 * w0, 2.0 * damping * w0, 1.0};
    double numerator_z[3];
    double denominator_z[3];
    BiLin(2, static_cast<float>(cycle_time), numerator_s, denominator_s, numerator_z,
          denominator_z);
    double inverse_gain = 0.0;
    NormCoeffS(2, numerator_z, denominator_z, numerator_, denominator_, numerator_s[0],
               denominator_s[0], &inverse_gain);
    // state_ and Out start at zero, which already suits a preset of 0. Otherwise the state and Out
    // are set together, so that the output and the filter's memory agree from the first cycle.
    if (preset != 0.0f) {
        StateSpacePreset(static_cast<double>(preset), inverse_gain, 2, numerator_, denominator_,
                         state_);
        Out = preset;
    }
}

// With a start given, start->outputs needs an entry for each element, as it is indexed by
// position. value_ is set here as well, so value() holds the starting value, or the offset at
// rest, before the first Step.
Plant::Plant(const PlantConfig& config, double time_scale, const std::string& label, StatusLog* log,
             const OperatingPoint* start)
    : offset_(static_cast<float>(config.offset)),
      value_(static_cast<float>(start != nullptr ? start->value : config.offset)) {
    elements_.reserve(config.elements.size());
    int index = 0;
    for (const PlantElement& e : config.elements) {
        // The element's output at the start and its input there (the previous one's output).
        const std::size_t i = static_cast<std::size_t>(index);
        const float out0 = start != nullptr ? static_cast<float>(start->outputs[i]) : 0.0f;
        // An element's input is the output of the one before it; only the first takes the plant
        // input. With outputs {5, 8}, element 1 gets in0 = 5 and out0 = 8.
        const float in0 = start == nullptr ? 0.0f
                          : i == 0         ? static_cast<float>(start->plant_input)
                                           : static_cast<float>(start->outputs[i - 1]);
        const ZelvoBOOL preset = start != nullptr ? ZELVO_TRUE : ZELVO_FALSE;
        // index goes up only after i was taken from it, so name and preset values belong to the
        // same element. The number keeps two elements of one type apart.
        const std::string name = label + "." + ToString(e.type) + std::to_string(index++);
        switch (e.type) {
        case ElementType::PT1: {
            Watched<struct ZelvoPT1> b(name, &ZelvoPT1, log);
            b->Gain = static_cast<float>(e.gain);
            b->TimeConstant = static_cast<float>(e.time_constant1 * time_scale);
            b->PresetValue = out0;
            b->Preset = preset;
            b->Enable = ZELVO_TRUE;
            elements_.emplace_back(std::move(b));
            break;
        }
        case ElementType::PT2: {
            Watched<struct ZelvoPT2> b(name, &ZelvoPT2, log);
            b->Gain = static_cast<float>(e.gain);
            b->TimeConstant1 = static_cast<float>(e.time_constant1 * time_scale);
            b->TimeConstant2 = static_cast<float>(e.time_constant2 * time_scale);
            b->PresetValue = out0;
            b->Preset = preset;
            b->Enable = ZELVO_TRUE;
            elements_.emplace_back(std::move(b));
            break;
        }
        case ElementType::Delay: {
            Watched<struct ZelvoTimeDelay> b(name, &ZelvoTimeDelay, log);
            b->DelayTime = static_cast<float>(e.delay_time * time_scale);
            b->InitialOut = in0; // the line holds its input from the start
            b->Enable = ZELVO_TRUE;
            elements_.emplace_back(std::move(b));
            break;
        }
        case ElementType::Resonance: {
            // The task's cycle time, as the blocks fetch it.
            struct TaskCycleQuery query {};
            query.Enable = ZELVO_TRUE;
            ::TaskCycleQuery(&query);
            // Dividing the frequency by time_scale slows the resonance as longer time constants
            // slow the other elements: 2 Hz at a scale of 2 becomes 1 Hz. CycleTime is turned from
            // microseconds into seconds: 10000 becomes 0.01.
            elements_.emplace_back(std::in_place_type<Resonance>, e.gain, e.frequency / time_scale,
                                   e.damping, static_cast<double>(query.CycleTime) * 1e-6, out0);
            break;
        }
        case ElementType::Integrator: {
            Watched<struct ZelvoIntegrator> b(name, &ZelvoIntegrator, log);
            b->Gain = static_cast<float>(e.gain);
            b->PresetValue = out0;
            b->Preset = preset;
            b->Enable = ZELVO_TRUE;
            elements_.emplace_back(std::move(b));
            break;
        }
        }
    }
}

void Plant::Step(double time, float input, float output_disturbance,
                 const std::vector<Disturbance>* disturbances) {
    float signal = input;
    std::size_t index = 0;
    for (Element& element : elements_) {
        // Index 0 is left out because the first element's input is the plant input itself, whose
        // loads come in through the input argument.
        if (disturbances != nullptr && index > 0) {
            // A load at this element's input: added in LREAL like the loads at the plant input,
            // and only where one is given (an untouched chain keeps its bits).
            double load = 0.0;
            bool acting = false;
            for (const Disturbance& d : *disturbances) {
                // The interval is half-open: of two loads over 10 to 20 and 20 to 30, only the
                // second acts at time 20.
                if (d.at == DisturbanceTarget::Element && d.element == index && time >= d.start &&
                    time < d.end) {
                    load += d.value;
                    acting = true;
                }
            }
            if (acting) {
                signal = static_cast<float>(static_cast<double>(signal) + load);
            }
        }
        ++index;
        std::visit(
            [&](auto& block) {
                block->In = signal;
                block.Call(time);
                signal = block->Out;
            },
            element);
    }
    // With an empty chain signal is still the input, so the value is offset plus input plus
    // disturbance.
    value_ = offset_ + signal + output_disturbance;
}

void Plant::Disable(double time) {
    for (Element& element : elements_) {
        std::visit([&](auto& block) { block.Disable(time); }, element);
    }
}

// For the continuous and valve motor types block_ keeps its std::monostate, and Drive then hands
// the demand through.
Actuator::Actuator(const ActuatorConfig& config, const std::string& label, StatusLog* log)
    : config_(config) {
    switch (config.type) {
    case ActuatorType::Continuous:
        break;
    case ActuatorType::PWM: {
        Watched<struct ZelvoPWM> b(label + ".pwm", &ZelvoPWM, log);
        b->Period = static_cast<float>(config.period);
        b->MinPulseWidth = static_cast<float>(config.min_pulse_width);
        b->Mode = config.pwm_mode == 0 ? ZelvoPWM_PulseAtStart : ZelvoPWM_PulseInMiddle;
        b->Enable = ZELVO_TRUE;
        block_ = std::move(b);
        break;
    }
    case ActuatorType::PFM: {
        Watched<struct ZelvoPFM> b(label + ".pfm", &ZelvoPFM, log);
        b->PulseWidth = static_cast<float>(config.pulse_width);
        b->MinPauseWidth = static_cast<float>(config.min_pause_width);
        b->Enable = ZELVO_TRUE;
        block_ = std::move(b);
        break;
    }
    case ActuatorType::ValveMotor:
        break; // the three-point step controller's loop drives its ValveMotor itself
    }
}

// The block held in block_ decides the path, not config_.type. A pulsed output returns on_value or
// off_value from the configuration; without a block the demand comes back unchanged and on_ only
// tells whether it is above zero.
float Actuator::Drive(double time, float demand) {
    if (auto* pwm = std::get_if<Watched<struct ZelvoPWM>>(&block_)) {
        (*pwm)->DutyCycle = demand;
        pwm->Call(time);
        on_ = (*pwm)->Out != ZELVO_FALSE;
    } else if (auto* pfm = std::get_if<Watched<struct ZelvoPFM>>(&block_)) {
        (*pfm)->Demand = demand;
        pfm->Call(time);
        on_ = (*pfm)->Out != ZELVO_FALSE;
    } else {
        on_ = demand > 0.0f;
        return demand;
    }
    return static_cast<float>(on_ ? config_.on_value : config_.off_value);
}

void Actuator::Disable(double time) {
    if (auto* pwm = std::get_if<Watched<struct ZelvoPWM>>(&block_)) {
        pwm->Disable(time);
    } else if (auto* pfm = std::get_if<Watched<struct ZelvoPFM>>(&block_)) {
        pfm->Disable(time);
    }
    on_ = false;
}

// Adds up in double and rounds to float once at the end. Overlapping disturbances add, and an
// empty list gives 0.
float DisturbanceAt(const std::vector<Disturbance>& disturbances, DisturbanceTarget at,
                    double time) {
    double sum = 0.0;
    for (const Disturbance& d : disturbances) {
        if (d.at == at && time >= d.start && time < d.end) {
            sum += d.value;
        }
    }
    return static_cast<float>(sum);
}

float MeasuredLoadAt(const std::vector<Disturbance>& disturbances, double time) {
    double sum = 0.0;
    for (const Disturbance& d : disturbances) {
        if (d.at != DisturbanceTarget::Output && time >= d.start && time < d.end) {
            sum += d.value;
        }
    }
    return static_cast<float>(sum);
}

// Looks at the target alone, not at the times, so one call before a run answers for its whole
// length.
bool HasElementLoads(const std::vector<Disturbance>& disturbances) {
    return std::any_of(disturbances.begin(), disturbances.end(),
                       [](const Disturbance& d) { return d.at == DisturbanceTarget::Element; });
}

} // namespace zelvo::sim
