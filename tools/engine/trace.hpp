// SPDX-License-Identifier: Apache-2.0
// Where the signals of every cycle go: kept in memory (Trace), written as a CSV table while the
// simulation runs (CsvTraceWriter), thinned to every n-th row (ThinnedTrace), or nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::sim {

class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Starts a phase; its rows then carry one value per column, in this order.
    virtual void BeginPhase(std::string name, std::vector<std::string> columns,
                            std::size_t rows_expected) = 0;
    // Appends a row at time t and returns where its values go (all NaN until written).
    virtual float* AddRow(double time) = 0;
};

// Takes every row and keeps nothing.
class NullTrace : public TraceSink {
public:
    void BeginPhase(std::string name, std::vector<std::string> columns,
                    std::size_t rows_expected) override;
    float* AddRow(double time) override;

private:
    std::vector<float> scratch_;
};

// Passes the first row of every phase and every n-th row after it on to another sink.
class ThinnedTrace : public TraceSink {
public:
    ThinnedTrace(TraceSink& target, std::uint64_t every) : target_(target), every_(every) {}
    void BeginPhase(std::string name, std::vector<std::string> columns,
                    std::size_t rows_expected) override;
    float* AddRow(double time) override;

private:
    TraceSink& target_;
    std::uint64_t every_;
    std::uint64_t row_ = 0;
    std::vector<float> scratch_;
};

// Writes the rows as they come: a header line with phase, time and the given columns (every
// column of every phase, in the order of the phases), then one line per row, a phase leaving
// the other phases' columns empty. Memory does not grow with the run.
class CsvTraceWriter : public TraceSink {
public:
    CsvTraceWriter(std::ostream& out, std::vector<std::string> all_columns, int time_decimals);
    ~CsvTraceWriter() override;
    void BeginPhase(std::string name, std::vector<std::string> columns,
                    std::size_t rows_expected) override;
    float* AddRow(double time) override;
    // Writes the last row; call before closing the stream.
    void Flush();
    std::uint64_t rows() const { return rows_; }

private:
    std::ostream& out_;
    std::vector<std::string> all_;
    int decimals_;
    std::string phase_;
    std::vector<std::ptrdiff_t> source_; // column of the phase for each column of the table
    std::vector<float> row_;
    double time_ = 0.0;
    bool pending_ = false;
    std::uint64_t rows_ = 0;
    std::string line_;
};

// Every row in memory, for callers that want the signals as arrays.
class Trace : public TraceSink {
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

    void BeginPhase(std::string name, std::vector<std::string> columns,
                    std::size_t rows_expected) override;
    float* AddRow(double time) override;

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
