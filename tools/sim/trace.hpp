// SPDX-License-Identifier: Apache-2.0
// Every signal of every cycle, kept in memory while the simulation runs and written as one CSV
// table afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::sim {

class Trace {
public:
    // A stretch of simulated time with its own signals: an experiment, a closed-loop run.
    struct Phase {
        std::string name;
        std::vector<std::string> columns;
        std::vector<double> time;  // s from the start of the phase
        std::vector<float> values; // row after row, one value per column; NaN = no value

        std::size_t rows() const { return time.size(); }
        std::optional<std::size_t> Column(const std::string& name) const;
        // One column as a series; empty when the phase has no such column.
        std::vector<float> Series(const std::string& name) const;
        float At(std::size_t row, std::size_t column) const {
            return values[row * columns.size() + column];
        }
    };

    // Starts a phase; its rows then carry one value per column, in this order.
    void BeginPhase(std::string name, std::vector<std::string> columns, std::size_t rows_expected);

    // Appends a row at time t and returns where its values go (all NaN until written).
    float* AddRow(double time);

    const std::vector<Phase>& phases() const { return phases_; }
    const Phase* Find(const std::string& name) const;

    // The table with a header line: phase, time, then every column of every phase in the order
    // first seen; a phase leaves the other phases' columns empty. Times are written with the
    // given number of decimals (enough for the cycle time).
    void WriteCsv(std::ostream& out, int time_decimals) const;

private:
    std::vector<Phase> phases_;
};

// Decimals that write every multiple of the cycle time exactly (0.1 -> 1, 0.0025 -> 4).
int DecimalsFor(double cycle_time);

} // namespace zelvo::sim
