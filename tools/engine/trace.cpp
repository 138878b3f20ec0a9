// SPDX-License-Identifier: Apache-2.0
#include "trace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "text.hpp"

namespace zelvo::sim {

// Takes rows of float signals phase by phase and keeps them in memory, writes them as CSV, thins
// them or drops them. A caller opens a phase with BeginPhase, then calls AddRow for a row and
// fills in its values through the returned pointer once that call is over. CsvTraceWriter
// therefore holds a row back and writes it at the next AddRow, BeginPhase or Flush, or in its
// destructor. Cells of a kept row start as NaN, and one that is still NaN at writing becomes an
// empty CSV field.
std::optional<std::size_t> Trace::Phase::Column(const std::string& column) const {
    const auto it = std::find(columns.begin(), columns.end(), column);
    if (it == columns.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - columns.begin());
}

std::vector<float> Trace::Phase::Series(const std::string& column) const {
    std::vector<float> series;
    const auto index = Column(column);
    if (!index) {
        return series;
    }
    series.reserve(rows());
    for (std::size_t row = 0; row < rows(); ++row) {
        series.push_back(At(row, *index));
    }
    return series;
}

void Trace::BeginPhase(std::string name, std::vector<std::string> columns,
                       std::size_t rows_expected) {
    Phase phase;
    phase.name = std::move(name);
    phase.columns = std::move(columns);
    // A long run grows its vectors as it goes rather than claiming everything at once.
    const std::size_t reserved = std::min<std::size_t>(rows_expected, std::size_t{1} << 20);
    phase.time.reserve(reserved);
    phase.values.reserve(reserved * phase.columns.size());
    phases_.push_back(std::move(phase));
}

// A phase must have been started, since back() on an empty list is undefined. The resize may move
// the values in memory, so the returned pointer holds only until the next AddRow.
float* Trace::AddRow(double time) {
    Phase& phase = phases_.back();
    phase.time.push_back(time);
    const std::size_t start = phase.values.size();
    phase.values.resize(start + phase.columns.size(), std::numeric_limits<float>::quiet_NaN());
    return phase.values.data() + start;
}

const Trace::Phase* Trace::Find(const std::string& name) const {
    for (const Phase& phase : phases_) {
        if (phase.name == name) {
            return &phase;
        }
    }
    return nullptr;
}

void Trace::WriteCsv(std::ostream& out, int time_decimals) const {
    std::vector<std::string> all;
    for (const Phase& phase : phases_) {
        for (const std::string& column : phase.columns) {
            if (std::find(all.begin(), all.end(), column) == all.end()) {
                all.push_back(column);
            }
        }
    }
    out << "phase,time";
    for (const std::string& column : all) {
        out << ',' << column;
    }
    out << '\n';
    std::string line;
    std::array<char, 48> buffer{};
    for (const Phase& phase : phases_) {
        // Where each column of the table is found in this phase's rows.
        std::vector<std::ptrdiff_t> source(all.size(), -1);
        // An entry stays -1 where the phase lacks that column. With the table a, b, c and a phase
        // of c, a, source becomes 1, -1, 0.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (const auto index = phase.Column(all[i])) {
                source[i] = static_cast<std::ptrdiff_t>(*index);
            }
        }
        for (std::size_t row = 0; row < phase.rows(); ++row) {
            line.clear();
            line += phase.name;
            line += ',';
            char* written = WriteFixed(buffer.data(), buffer.data() + buffer.size(),
                                       phase.time[row], time_decimals);
            line.append(buffer.data(), written);
            for (std::size_t i = 0; i < all.size(); ++i) {
                // The comma goes out before the value is looked at, so a missing or NaN cell still
                // takes up its field and later columns stay aligned.
                line += ',';
                if (source[i] < 0) {
                    continue;
                }
                const float value = phase.At(row, static_cast<std::size_t>(source[i]));
                if (std::isnan(value)) {
                    continue;
                }
                written = WriteShortest(buffer.data(), buffer.data() + buffer.size(), value);
                line.append(buffer.data(), written);
            }
            line += '\n';
            out << line;
        }
    }
}

void NullTrace::BeginPhase(std::string, std::vector<std::string> columns, std::size_t) {
    // One row as wide as the phase is enough: AddRow hands out this same buffer again and again,
    // and nothing reads it.
    scratch_.assign(columns.size(), std::numeric_limits<float>::quiet_NaN());
}

float* NullTrace::AddRow(double) {
    return scratch_.data();
}

void ThinnedTrace::BeginPhase(std::string name, std::vector<std::string> columns,
                              std::size_t rows_expected) {
    // Counting restarts so that row 0 of the new phase is kept, wherever the last phase stopped.
    row_ = 0;
    // The size has to be read before the call below moves the columns away.
    scratch_.assign(columns.size(), std::numeric_limits<float>::quiet_NaN());
    target_.BeginPhase(std::move(name), std::move(columns),
                       every_ > 1 ? rows_expected / every_ + 1 : rows_expected);
}

float* ThinnedTrace::AddRow(double time) {
    // An every_ of 0 or 1 keeps all rows; testing that first also keeps the modulo from dividing
    // by 0. With 4, rows 0, 4 and 8 pass.
    const bool kept = every_ <= 1 || row_ % every_ == 0;
    ++row_;
    if (kept) {
        return target_.AddRow(time);
    }
    return scratch_.data();
}

CsvTraceWriter::CsvTraceWriter(std::ostream& out, std::vector<std::string> all_columns,
                               int time_decimals)
    : out_(out), all_(std::move(all_columns)), decimals_(time_decimals) {
    out_ << "phase,time";
    for (const std::string& column : all_) {
        out_ << ',' << column;
    }
    out_ << '\n';
}

CsvTraceWriter::~CsvTraceWriter() {
    Flush();
}

void CsvTraceWriter::BeginPhase(std::string name, std::vector<std::string> columns, std::size_t) {
    // The pending row belongs to the old phase, so it must go out before phase_, source_ and row_
    // change.
    Flush();
    phase_ = std::move(name);
    source_.assign(all_.size(), -1);
    for (std::size_t i = 0; i < all_.size(); ++i) {
        const auto it = std::find(columns.begin(), columns.end(), all_[i]);
        if (it != columns.end()) {
            source_[i] = it - columns.begin();
        }
    }
    row_.assign(columns.size(), std::numeric_limits<float>::quiet_NaN());
}

float* CsvTraceWriter::AddRow(double time) {
    Flush();
    time_ = time;
    pending_ = true;
    // The buffer is shared by the rows of a phase; without the reset, a signal not set this time
    // would repeat its last value.
    std::fill(row_.begin(), row_.end(), std::numeric_limits<float>::quiet_NaN());
    return row_.data();
}

void CsvTraceWriter::Flush() {
    if (!pending_) {
        return;
    }
    // Clearing the flag makes a second Flush do nothing, so an explicit Flush followed by the
    // destructor writes the last row once.
    pending_ = false;
    ++rows_;
    std::array<char, 48> buffer{};
    line_.clear();
    line_ += phase_;
    line_ += ',';
    char* written = WriteFixed(buffer.data(), buffer.data() + buffer.size(), time_, decimals_);
    line_.append(buffer.data(), written);
    for (const std::ptrdiff_t source : source_) {
        line_ += ',';
        if (source < 0) {
            continue;
        }
        const float value = row_[static_cast<std::size_t>(source)];
        if (std::isnan(value)) {
            continue;
        }
        written = WriteShortest(buffer.data(), buffer.data() + buffer.size(), value);
        line_.append(buffer.data(), written);
    }
    line_ += '\n';
    out_ << line_;
}

int DecimalsFor(double cycle_time) {
    for (int decimals = 0; decimals < 6; ++decimals) {
        // The tolerance absorbs binary rounding in the product. For 0.0025 the scaled values are
        // 0.0025, 0.025, 0.25, 2.5 and 25, so the fourth decimal is the first to give a whole
        // number.
        const double scaled = cycle_time * std::pow(10.0, decimals);
        if (std::fabs(scaled - std::round(scaled)) < 1e-9) {
            return decimals;
        }
    }
    return 6;
}

} // namespace zelvo::sim
