// SPDX-License-Identifier: Apache-2.0
#include "background_writer.hpp"

#include <algorithm>
#include <limits>

namespace zelvo::sim {
namespace {

// Values per block: about 4 MB, so that two blocks in the queue bound the memory.
constexpr std::size_t kBlockValues = std::size_t{1} << 20;
constexpr std::size_t kQueued = 2;

} // namespace

// The thread starts last, after the mutex, queue and flag it uses, because worker_ is the last
// member declared.
BackgroundCsvWriter::BackgroundCsvWriter(std::ostream& out, std::vector<std::string> all_columns,
                                         int time_decimals)
    : writer_(out, std::move(all_columns), time_decimals), worker_([this] { Work(); }) {}

BackgroundCsvWriter::~BackgroundCsvWriter() {
    Finish();
}

void BackgroundCsvWriter::BeginPhase(std::string name, std::vector<std::string> columns,
                                     std::size_t) {
    // Rows still held have the previous phase's width, so they must leave before it changes.
    HandOver();
    block_.begins_phase = true;
    block_.phase = std::move(name);
    block_.width = columns.size();
    block_.columns = std::move(columns);
    // Four columns give 1048576 / 4 = 262144 rows per block; the inner max avoids division by
    // zero, the outer keeps at least one row.
    capacity_ = std::max<std::size_t>(1, kBlockValues / std::max<std::size_t>(1, block_.width));
    block_.times.reserve(capacity_);
    block_.values.reserve(capacity_ * block_.width);
}

float* BackgroundCsvWriter::AddRow(double time) {
    if (block_.times.size() >= capacity_) {
        const std::size_t width = block_.width;
        HandOver();
        // The fresh block has begins_phase false, so its rows continue the current phase without a
        // new header.
        block_.width = width;
        block_.times.reserve(capacity_);
        block_.values.reserve(capacity_ * width);
    }
    ++rows_;
    block_.times.push_back(time);
    const std::size_t start = block_.values.size();
    block_.values.resize(start + block_.width, std::numeric_limits<float>::quiet_NaN());
    // Fill the row before the next call here, to BeginPhase or to Finish, since each may pass the
    // block to the worker. Cells left unset stay NaN.
    return block_.values.data() + start;
}

void BackgroundCsvWriter::HandOver() {
    if (!block_.begins_phase && block_.times.empty()) {
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(block_));
    // Moving leaves begins_phase and width unchanged, so they are reset explicitly.
    block_ = Block{};
    changed_.notify_all();
}

void BackgroundCsvWriter::Work() {
    for (;;) {
        Block block;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || finished_; });
            // Testing the queue rather than finished_ drains the remaining blocks before the
            // thread ends.
            if (queue_.empty()) {
                return;
            }
            block = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
        }
        if (block.begins_phase) {
            // The row count covers this first block only, not the whole phase.
            writer_.BeginPhase(block.phase, block.columns, block.times.size());
        }
        for (std::size_t r = 0; r < block.times.size(); ++r) {
            float* row = writer_.AddRow(block.times[r]);
            std::copy_n(block.values.data() + r * block.width, block.width, row);
        }
    }
}

void BackgroundCsvWriter::Finish() {
    // A repeated call, such as the destructor's after an explicit Finish, stops here.
    if (!worker_.joinable()) {
        return;
    }
    HandOver();
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the worker cannot miss the wake-up between testing its condition
        // and sleeping.
        finished_ = true;
    }
    changed_.notify_all();
    worker_.join();
    writer_.Flush();
}

} // namespace zelvo::sim
