// SPDX-License-Identifier: Apache-2.0
// Library blocks as the simulation holds them: each record on the heap at a fixed address, with
// every status code it reports written into the run's status log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zelvo/zelvo.h>

namespace zelvo::sim {

// A status code that a block reported, first seen at time (simulated seconds of its phase).
struct StatusEvent {
    std::string phase;
    std::string block;
    double time = 0.0;
    std::int32_t code = 0;
    std::uint64_t count = 1; // calls in a row in which the block went on reporting it
};

class StatusLog {
public:
    void SetPhase(std::string phase) { phase_ = std::move(phase); }
    const std::string& phase() const { return phase_; }

    static constexpr std::size_t kDropped = static_cast<std::size_t>(-1);

    // Called when a block's StatusID changes to a non-zero code; returns the event's index, or
    // kDropped once the log is full.
    std::size_t Record(double time, const std::string& block, std::int32_t code);
    // Called in every further call in which the code stays.
    void Repeat(std::size_t index) { ++events_[index].count; }

    const std::vector<StatusEvent>& events() const { return events_; }
    std::size_t dropped() const { return dropped_; }
    bool HasError() const;

    std::uint64_t calls = 0; // block calls made, all phases

private:
    static constexpr std::size_t kMaxEvents = 200;
    std::string phase_;
    std::vector<StatusEvent> events_;
    std::size_t dropped_ = 0;
};

template <class Record>
class Watched {
public:
    using Entry = void (*)(Record*);

    Watched(std::string label, Entry entry, StatusLog* log)
        : record_(std::make_unique<Record>()), label_(std::move(label)), entry_(entry), log_(log) {}

    Record* operator->() { return record_.get(); }
    const Record* operator->() const { return record_.get(); }
    Record& operator*() { return *record_; }
    const std::string& label() const { return label_; }

    // One call of the block's entry routine at simulated time t.
    void Call(double time) {
        entry_(record_.get());
        ++log_->calls;
        const std::int32_t code = record_->StatusID;
        if (code != last_) {
            last_ = code;
            if (code != 0) {
                event_ = log_->Record(time, label_, code);
            } else {
                event_ = StatusLog::kDropped;
            }
        } else if (event_ != StatusLog::kDropped) {
            log_->Repeat(event_);
        }
    }

    // Switches the block off: Enable FALSE for one call, which resets it and gives back its heap.
    void Disable(double time) {
        record_->Enable = ZELVO_FALSE;
        Call(time);
    }

private:
    std::unique_ptr<Record> record_;
    std::string label_;
    Entry entry_;
    StatusLog* log_;
    std::int32_t last_ = 0;
    std::size_t event_ = StatusLog::kDropped;
};

} // namespace zelvo::sim
