// SPDX-License-Identifier: Apache-2.0
// The summary of a simulation: as text for a person at a terminal, and as JSON for programs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "simulate.hpp"

namespace zelvo::sim {

// Files written for a run, as shown in the summary and listed in the JSON.
struct OutputFiles {
    std::string directory;
    std::vector<std::string> names; // inside directory
    std::size_t trace_rows = 0;
    std::uint64_t trace_every = 1; // the trace holds every n-th cycle of each phase
};

// Simulated seconds per wall-clock second.
double RealTimeFactor(const SimulationResult& result);

void WriteSummaryText(std::ostream& out, const SimulationResult& result, const OutputFiles& files);

void WriteSummaryJson(std::ostream& out, const SimulationResult& result, const OutputFiles& files);

// True when any block reported an error (severity 3) during the simulation, or a tuning
// experiment gave no result, or a block kept heap memory after it was switched off.
bool HasBlockErrors(const SimulationResult& result);

// True when a run or a tuning result carries a warning: an oscillation or a growing error, a
// margin that shows an unstable loop, a dropped derivative action, a rule used outside its range.
bool HasLoopWarnings(const SimulationResult& result);

} // namespace zelvo::sim
