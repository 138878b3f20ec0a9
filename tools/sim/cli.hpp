// SPDX-License-Identifier: Apache-2.0
// The zelvo-sim command line.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::sim {

// Exit codes of zelvo-sim.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,      // a bad option, an unknown scenario, a scenario file that cannot be used
    kExitBlockError = 2, // the simulation ran; a block reported an error or an experiment failed
    kExitOutput = 3,     // the output files or the plots could not be written
};

// What to say before plotting a large trace (reading it takes a while): its size and the
// --trace-every that keeps the plots quick; empty for a trace that plots in a few seconds.
// every: the --trace-every the trace was written with.
std::string LargeTraceNote(std::uint64_t rows, std::uintmax_t bytes, std::uint64_t every);

// Runs zelvo-sim with these arguments (args[0] is the program name). The summary goes to out,
// messages and the progress bar to err; the bar is drawn only when err_is_terminal.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         bool err_is_terminal);

} // namespace zelvo::sim
