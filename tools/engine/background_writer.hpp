// SPDX-License-Identifier: Apache-2.0
// The CSV trace formatted and written on a thread of its own, so that writing a long trace
// overlaps the simulation instead of following it. The table is the one CsvTraceWriter writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "trace.hpp"

namespace zelvo::sim {

class BackgroundCsvWriter : public TraceSink {
public:
    BackgroundCsvWriter(std::ostream& out, std::vector<std::string> all_columns, int time_decimals);
    ~BackgroundCsvWriter() override;
    BackgroundCsvWriter(const BackgroundCsvWriter&) = delete;
    BackgroundCsvWriter& operator=(const BackgroundCsvWriter&) = delete;

    void BeginPhase(std::string name, std::vector<std::string> columns,
                    std::size_t rows_expected) override;
    float* AddRow(double time) override;
    // Waits until every row is written; call before closing the stream.
    void Finish();
    std::uint64_t rows() const { return rows_; }

private:
    // Rows handed over together; a block that begins a phase carries its name and columns.
    struct Block {
        bool begins_phase = false;
        std::string phase;
        std::vector<std::string> columns;
        std::size_t width = 0;
        std::vector<double> times;
        std::vector<float> values;
    };

    void HandOver();
    void Work();

    CsvTraceWriter writer_; // used by the worker thread only
    Block block_;           // filled by the simulation's thread
    std::size_t capacity_ = 0;
    std::uint64_t rows_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queue_;
    bool finished_ = false;
    std::thread worker_;
};

} // namespace zelvo::sim
