// SPDX-License-Identifier: Apache-2.0
// The zelvo-sim command line.
#pragma once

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

// Runs zelvo-sim with these arguments (args[0] is the program name). The summary goes to out,
// messages and the progress bar to err; the bar is drawn only when err_is_terminal.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         bool err_is_terminal);

} // namespace zelvo::sim
