// SPDX-License-Identifier: Apache-2.0
// zelvo-sim: simulate, tune and plot control loops built from Zelvo blocks.
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "progress.hpp"
#ifdef ZELVO_SIM_SERVE
#include "serve.hpp"
#endif

// Passes the arguments to one of two entry points and returns its result as the exit code. Where
// ZELVO_SIM_SERVE is defined, --serve is recognised only as the first argument. An escaping
// std::exception is printed and gives 1.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    try {
#ifdef ZELVO_SIM_SERVE
        if (args.size() > 1 && args[1] == "--serve") {
            return zelvo::sim::ServeMain(args);
        }
#endif
        return zelvo::sim::Main(args, std::cout, std::cerr,
                                zelvo::sim::Progress::IsTerminal(stderr));
    } catch (const std::exception& e) {
        std::cerr << "zelvo-sim: " << e.what() << "\n";
        return 1;
    }
}
