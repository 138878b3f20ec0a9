// SPDX-License-Identifier: Apache-2.0
// A progress bar on stderr while the simulation runs, shown only when stderr is a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace zelvo::sim {

class Progress {
public:
    // total: simulated seconds that all phases together may take at most.
    Progress(bool enabled, double total_seconds);
    ~Progress();

    void BeginPhase(const std::string& name, double phase_seconds);
    // Simulated seconds done in the present phase; cheap enough to call every few cycles.
    void Update(double phase_done);
    void EndPhase();
    void Finish();

    // Also tells `observer` the share of the planned time done (0 to 1), as often as the bar
    // would be drawn: for a front end that draws its own (the web workbench).
    void SetObserver(std::function<void(double)> observer) { observer_ = std::move(observer); }

    // Whether a bar is worth drawing on this stream.
    static bool IsTerminal(std::FILE* stream);

private:
    void Draw(bool force);

    bool enabled_;
    bool drawn_ = false;
    double total_;
    double done_before_ = 0.0; // seconds of the phases already finished
    double phase_seconds_ = 0.0;
    double phase_done_ = 0.0;
    std::string phase_;
    std::function<void(double)> observer_;
    std::chrono::steady_clock::time_point last_draw_{};
};

} // namespace zelvo::sim
