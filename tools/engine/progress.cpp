// SPDX-License-Identifier: Apache-2.0
#include "progress.hpp"

#include <algorithm>

#include <unistd.h>

namespace zelvo::sim {

// Shows how far a run has come, as a bar on stderr and as a fraction for an optional observer.
// Each phase goes through BeginPhase, Update and EndPhase, which all feed the share of total_ that
// Draw computes. A total of zero or less becomes 1, so that the division holds.
Progress::Progress(bool enabled, double total_seconds)
    : enabled_(enabled), total_(total_seconds > 0.0 ? total_seconds : 1.0) {}

Progress::~Progress() {
    Finish();
}

bool Progress::IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

void Progress::BeginPhase(const std::string& name, double phase_seconds) {
    phase_ = name;
    phase_seconds_ = phase_seconds;
    phase_done_ = 0.0;
    Draw(true);
}

void Progress::Update(double phase_done) {
    phase_done_ = phase_done;
    Draw(false);
}

void Progress::EndPhase() {
    // Adds the planned seconds rather than those done, so a phase that ends early still moves the
    // bar by its full share.
    done_before_ += phase_seconds_;
    phase_done_ = 0.0;
    phase_seconds_ = 0.0;
}

void Progress::Finish() {
    if (enabled_ && drawn_) {
        // Clear the bar's line so that the summary starts on a clean line.
        std::fputs("\r\033[2K", stderr);
        std::fflush(stderr);
    }
    drawn_ = false;
    enabled_ = false;
}

void Progress::Draw(bool force) {
    if (!enabled_ && !observer_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // At most one drawing per 50 ms, observer included, unless forced by a new phase.
    if (!force && now - last_draw_ < std::chrono::milliseconds(50)) {
        return;
    }
    last_draw_ = now;
    const double fraction = std::clamp((done_before_ + phase_done_) / total_, 0.0, 1.0);
    if (observer_) {
        observer_(fraction);
    }
    if (!enabled_) {
        return;
    }
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r\033[2K[%s] %3d%%  %s %.0f/%.0f s", bar,
                 static_cast<int>(fraction * 100.0), phase_.c_str(), phase_done_, phase_seconds_);
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace zelvo::sim
