// SPDX-License-Identifier: Apache-2.0
#include "cli.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>
#include <spawn.h>
#include <sys/wait.h>

#include "background_writer.hpp"
#include "report.hpp"
#include "scenario.hpp"
#include "simulate.hpp"
#include "text.hpp"

// Runs the command line from arguments to exit code. Main parses the options into one Options
// value, refuses bad ones before any file is touched, then resolves a scenario, applies the
// overrides, simulates it and writes the trace and summaries. Wrong scenarios and override values
// travel as ScenarioError up to Main, while output errors are collected in a list and reported
// after the text summary. Plotting comes last, as a child process that is given the output
// directory, so the trace must be closed and complete by then.
extern char** environ;

namespace zelvo::sim {
namespace {

#ifndef ZELVO_SIM_VERSION
// Used only when the build does not define the version itself.
#define ZELVO_SIM_VERSION "unknown"
#endif
// The plotting script relative to the program: beside it in the build tree, in
// <prefix>/share/zelvo when installed (<prefix>/bin/zelvo-sim).
#ifndef ZELVO_SIM_PLOT_SCRIPT_FROM_PROGRAM
#define ZELVO_SIM_PLOT_SCRIPT_FROM_PROGRAM "../share/zelvo/plot.py"
#endif

// The parsed command line. The initial values are the defaults, and an empty string or an unset
// optional means that the option was not given, so the scenario or Main supplies the value.
struct Options {
    std::string scenario = "heater";
    // Empty means out/ followed by the scenario's name, which is known only once the scenario is
    // loaded.
    std::string out_dir;
    bool plot = false;
    // A full path, because RunPlotScript starts it with posix_spawn, which does not search PATH.
    std::string python = "/usr/bin/python3";
    std::string plot_script; // empty: found relative to the program
    // Read as text and converted here, so that a value that is not accepted is named with
    // what is, like the values of a scenario file.
    std::optional<std::string> duration;
    // Left unset, the scenario keeps its own seed; an explicit 0 is a valid seed, so no number
    // could stand for "not given".
    std::optional<std::string> seed;
    std::optional<std::string> trace_every;
    bool no_trace = false;
    bool no_progress = false;
    bool version = false;
    bool list = false;
    std::string show;
};

// Joins the names with ", " for the help and error texts; the separator goes in front of each name
// but the first, so none trails at the end.
std::string BuiltinNames() {
    std::string names;
    for (const BuiltinScenario& b : BuiltinScenarios()) {
        names += (names.empty() ? "" : ", ") + std::string(b.name);
    }
    return names;
}

// A name without a slash or a .toml ending is a built-in scenario; anything else a file.
bool LooksLikeFile(const std::string& name) {
    // The size test comes first so that the subtraction cannot wrap below zero. "my.toml" counts
    // as a file, while a bare ".toml" of five characters does not.
    return name.find('/') != std::string::npos ||
           (name.size() > 5 && name.compare(name.size() - 5, 5, ".toml") == 0);
}

// Picks the scenario in a fixed order: a name with a slash or .toml ending goes straight to the
// file loader, another name is tried as a built-in first. A built-in therefore wins over a file of
// the same name in the working directory; write ./heater to get the file.
Scenario Resolve(const Options& options) {
    if (!LooksLikeFile(options.scenario)) {
        if (auto builtin = LoadBuiltinScenario(options.scenario)) {
            return *builtin;
        }
        // A plain name that is no built-in may still be an existing file without the .toml ending;
        // only when there is none either is the name called unknown.
        if (!std::filesystem::exists(options.scenario)) {
            throw ScenarioError("unknown scenario \"" + options.scenario + "\"; accepted: " +
                                BuiltinNames() + ", or the path of a .toml file");
        }
    }
    return LoadScenarioFile(options.scenario);
}

// The whole text as a decimal or exponent number; nothing else (no hex, no trailing text).
std::optional<double> ParseNumber(const std::string& text) {
    // strtod would skip leading blanks and read hex such as 0x10, so both are refused beforehand.
    // The empty test must stay first, as front() needs a character.
    if (text.empty() || text.find_first_of("xXpP") != std::string::npos ||
        std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "10s" leaves end before the s and is
    // refused.
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value; // out of range comes back as +-inf or 0 and fails the range test
}

// Changes the loaded scenario in place and throws ScenarioError with the accepted values on bad
// input. The seed is checked after the duration, so a bad duration is the one reported when both
// are wrong.
void ApplyOverrides(const Options& options, Scenario& s) {
    if (options.duration) {
        const double longest = LongestDuration(s);
        // Built before parsing because both errors below end with it. The cycle count is rounded
        // since a quotient can land just beside the whole number: 0.3 / 0.1 gives
        // 2.9999999999999996, shown as 3.
        const std::string accepted =
            "accepted: a time from the cycle time " + Shortest(s.cycle_time) + " s to " +
            Shortest(std::round(longest / s.cycle_time)) + " cycles (" + Shortest(longest) + " s)";
        const std::optional<double> parsed = ParseNumber(*options.duration);
        if (!parsed) {
            throw ScenarioError("--duration: \"" + *options.duration + "\" is not a number; " +
                                accepted);
        }
        const double d = *parsed;
        // Written as a negated "in range" so that NaN, which strtod accepts as "nan" and which
        // fails every comparison, is refused too.
        if (!(d >= s.cycle_time && d <= longest)) {
            throw ScenarioError("--duration: " + Shortest(d) + " is out of range; " + accepted);
        }
        s.duration = d;
        // A shortened zones run must still reach its hold phase. With hold_from at 600 and a
        // duration of 400, the hold moves to 200; one that already starts before the end is left
        // alone.
        if (s.kind == ScenarioKind::Zones && s.zones.hold_from >= d) {
            s.zones.hold_from = d * 0.5;
        }
    }
    if (options.seed) {
        // The range of the scenario file's seed; from_chars takes no sign, so -3 is refused
        // rather than wrapped around.
        const std::string& text = *options.seed;
        std::uint64_t seed = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
        // The end test refuses trailing text such as "12x", and ec reports a number too large for
        // 64 bits. The last test narrows the range to that of a signed 64-bit integer.
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
            seed > static_cast<std::uint64_t>(INT64_MAX)) {
            throw ScenarioError("--seed: \"" + text +
                                "\" is not accepted; accepted: a whole number from 0 to " +
                                std::to_string(INT64_MAX));
        }
        s.noise.seed = seed;
    }
}

// The plotting script: beside the program (a build tree), or where the installation puts it.
std::string FindPlotScript() {
    // The error_code overloads keep a failed lookup from throwing; without the program's own path
    // the name is left relative to the working directory.
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return "plot.py";
    }
    const std::filesystem::path dir = program.parent_path();
    for (const std::filesystem::path& candidate :
         {dir / "plot.py", dir / ZELVO_SIM_PLOT_SCRIPT_FROM_PROGRAM}) {
        if (std::filesystem::exists(candidate, ec)) {
            return candidate.lexically_normal().string();
        }
    }
    // Neither candidate exists, so the installed location is returned anyway and the later failure
    // message names a concrete path. Normalizing turns /usr/bin/../share/zelvo/plot.py into
    // /usr/share/zelvo/plot.py.
    return (dir / ZELVO_SIM_PLOT_SCRIPT_FROM_PROGRAM).lexically_normal().string();
}

// Runs the plotting script on the output directory, without a shell.
int RunPlotScript(const Options& options, const std::string& dir, std::ostream& err) {
    // These strings own the characters that argv points to, so the vector must not change or go
    // away before posix_spawn returns. Passing the arguments as an array keeps spaces and quotes
    // in a path intact.
    std::vector<std::string> args{options.python, options.plot_script, dir};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    // The child shares standard output; text still buffered here would otherwise appear after the
    // child's own.
    std::cout.flush();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, options.python.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns the error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        err << "zelvo-sim: cannot run " << options.python << ": " << std::strerror(spawned)
            << "; accepted: --python naming a Python 3 with matplotlib\n";
        return kExitOutput;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR only repeats it; any
    // other error means that the exit status cannot be had.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            err << "zelvo-sim: lost the plotting script: " << std::strerror(errno) << "\n";
            return kExitOutput;
        }
    }
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a script
    // killed by a signal counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        err << "zelvo-sim: the plotting script failed (" << options.python << " "
            << options.plot_script << " " << dir << ")\n";
        return kExitOutput;
    }
    return kExitOk;
}

} // namespace

// About a million rows read in some seconds; four million took more than half a minute.
std::string LargeTraceNote(std::uint64_t rows, std::uintmax_t bytes, std::uint64_t every) {
    constexpr std::uint64_t kQuickRows = 500000;
    if (rows <= kQuickRows) {
        return "";
    }
    // Rounds rows / kQuickRows up and multiplies by the thinning already in force, since the rows
    // were counted after it. 1200000 rows written with every = 2 give a factor of 3 and the advice
    // --trace-every 6.
    const std::uint64_t thinner = every * ((rows + kQuickRows - 1) / kQuickRows);
    return "plotting a large trace (" + std::to_string(rows) + " rows, " +
           std::to_string((bytes + 500000) / 1000000) + " MB): this takes a while; --trace-every " +
           std::to_string(thinner) + " keeps the plots quick (the figures do not depend on it)";
}

// Returns the process exit code. Results, help and listings go to out, errors and notes to err;
// err_is_terminal decides whether a progress bar may be drawn.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         bool err_is_terminal) {
    Options options;
    CLI::App app{"zelvo-sim: simulate, tune and plot control loops built from Zelvo blocks.\n"
                 "Exit codes: 0 done, 1 bad option or scenario, 2 a block reported an error or a "
                 "tuning experiment gave no result (see the summary), 3 output not written.",
                 "zelvo-sim"};
    app.add_option("scenario", options.scenario,
                   "A built-in scenario (" + BuiltinNames() + ") or a scenario .toml file")
        ->capture_default_str();
    app.add_option("-o,--out", options.out_dir,
                   "Output directory for trace.csv, summary.json and the plots "
                   "(default: out/<scenario name>)");
    app.add_flag("--plot", options.plot, "Render the PNG plots with the plotting script");
    app.add_option("--python", options.python, "Python 3 with matplotlib for --plot")
        ->capture_default_str();
    app.add_option("--plot-script", options.plot_script,
                   "The plotting script (default: plot.py beside the program, or "
                   "../share/zelvo/plot.py from it once installed)");
    app.add_option("--duration", options.duration,
                   "Length of each closed-loop run in seconds, instead of the scenario's");
    app.add_option("--seed", options.seed, "Seed of the measurement noise");
    app.add_option("--trace-every", options.trace_every,
                   "Write every N-th cycle to trace.csv (the figures are measured on every "
                   "cycle all the same)");
    app.add_flag("--no-trace", options.no_trace, "Write no trace.csv (and no plots)");
    app.add_flag("--no-progress", options.no_progress, "No progress bar on stderr");
    app.add_flag("--version", options.version, "Print the version and exit");
    app.add_flag("--list", options.list, "List the built-in scenarios and exit");
    app.add_option("--show", options.show,
                   "Print a built-in scenario's TOML file (a start for your own) and exit");

    // CLI11's parse on a vector takes the arguments from the back, so they are handed over
    // reversed, which puts the program name last, where pop_back removes it.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    if (!reversed.empty()) {
        reversed.pop_back(); // the program name
    }
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        err << "zelvo-sim: " << e.what() << "; see zelvo-sim --help\n";
        return kExitUsage;
    }

    // An option that takes a value must not take the next option for it: "--out --no-progress"
    // is a missing value, not a folder named "--no-progress".
    for (const auto& value : {std::pair<const char*, const std::string*>{"--out", &options.out_dir},
                              {"--python", &options.python},
                              {"--plot-script", &options.plot_script},
                              {"--show", &options.show}}) {
        // A lone "-" passes, as it has no option name after it.
        if (value.second->size() > 1 && value.second->front() == '-') {
            err << "zelvo-sim: " << value.first << ": \"" << *value.second
                << "\" looks like an option, not a value; accepted: " << value.first
                << " VALUE (write ./" << *value.second << " for a name that starts with -)\n";
            return kExitUsage;
        }
    }
    for (const auto& value : {std::pair<const char*, const std::optional<std::string>*>{
                                  "--duration", &options.duration},
                              {"--seed", &options.seed},
                              {"--trace-every", &options.trace_every}}) {
        const std::optional<std::string>& text = *value.second;
        // These options take numbers, so a minus followed by a digit or a point, as in -5 or -.5,
        // is let through here and refused later by the option's own check, whose message gives the
        // accepted values.
        if (text && text->size() > 1 && text->front() == '-' &&
            std::isdigit(static_cast<unsigned char>((*text)[1])) == 0 && (*text)[1] != '.') {
            err << "zelvo-sim: " << value.first << ": \"" << *text
                << "\" looks like an option, not a value; see zelvo-sim --help\n";
            return kExitUsage;
        }
    }
    // Answered before the value of --trace-every is checked, whereas --list and --show come after
    // that check and the one on --plot.
    if (options.version) {
        out << "zelvo-sim " << ZELVO_SIM_VERSION << " (Zelvo library " << ZELVO_SIM_VERSION
            << ")\n";
        return kExitOk;
    }
    std::uint64_t trace_every = 1;
    if (options.trace_every) {
        const std::string& text = *options.trace_every;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), trace_every);
        // A step of 0 would select no cycle, so counting starts at 1; a minus sign, trailing text
        // and overflow are refused as for the seed.
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
            trace_every == 0) {
            err << "zelvo-sim: --trace-every: \"" << text
                << "\" is not accepted; accepted: a whole number of cycles from 1\n";
            return kExitUsage;
        }
    }
    if (options.no_trace && options.plot) {
        err << "zelvo-sim: --plot needs the trace; accepted: --plot without --no-trace (thin it "
               "with --trace-every)\n";
        return kExitUsage;
    }
    // Filled in before any run so that RunPlotScript gets a path.
    if (options.plot_script.empty()) {
        options.plot_script = FindPlotScript();
    }

    if (options.list) {
        for (const BuiltinScenario& b : BuiltinScenarios()) {
            const auto s = LoadBuiltinScenario(b.name);
            out << b.name << (std::string(b.name) == "heater" ? " (default)" : "") << ": "
                << s->description << "\n";
        }
        return kExitOk;
    }
    if (!options.show.empty()) {
        for (const BuiltinScenario& b : BuiltinScenarios()) {
            if (options.show == b.name) {
                out << b.text;
                return kExitOk;
            }
        }
        err << "zelvo-sim: --show: unknown scenario \"" << options.show
            << "\"; accepted: " << BuiltinNames() << "\n";
        return kExitUsage;
    }

    // Declared outside the try block because the rest of Main uses it; a ScenarioError from
    // loading or from the overrides ends here, before any directory is created.
    Scenario scenario;
    try {
        scenario = Resolve(options);
        ApplyOverrides(options, scenario);
    } catch (const ScenarioError& e) {
        err << "zelvo-sim: " << e.what() << "\n";
        return kExitUsage;
    }

    OutputFiles files;
    files.directory = options.out_dir.empty() ? "out/" + scenario.name : options.out_dir;
    // "runs//" becomes "runs", while a lone "/" stays, as the size test keeps the last character.
    while (files.directory.size() > 1 && files.directory.back() == '/') {
        files.directory.pop_back();
    }
    const std::filesystem::path dir(files.directory);
    // A file that cannot be written is reported with the system's reason, after the summary:
    // the simulation's figures are still worth seeing.
    std::vector<std::string> write_errors;
    std::error_code ec;
    // A directory that already exists is no error, so a second run writes into the same place.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        write_errors.push_back("--out: cannot create " + files.directory + ": " + ec.message());
    }
    const std::string trace_path = (dir / "trace.csv").string();
    std::ofstream csv;
    // Without a directory there is nothing to open; the simulation still runs, with its trace
    // going to the sink below.
    if (!options.no_trace && write_errors.empty()) {
        // Opening truncates an earlier trace of the same name.
        csv.open(trace_path, std::ios::binary);
        if (!csv) {
            write_errors.push_back("cannot write " + trace_path + ": " + std::strerror(errno));
        }
    }
    // Written on a thread of its own while the simulation runs.
    std::optional<BackgroundCsvWriter> writer;
    NullTrace nowhere;
    SimulateOptions simulate_options;
    simulate_options.trace_every = trace_every;
    files.trace_every = trace_every;
    // The default sink, so that the trace pointer is set even with --no-trace or when the file
    // could not be opened. Sink and writer both outlive the Simulate call.
    simulate_options.trace = &nowhere;
    if (csv.is_open()) {
        writer.emplace(csv, TraceColumns(scenario), DecimalsFor(scenario.cycle_time));
        simulate_options.trace = &*writer;
    }

    Progress progress(err_is_terminal && !options.no_progress, PlannedSeconds(scenario));
    const SimulationResult result = Simulate(scenario, progress, simulate_options);

    if (writer) {
        // The writer works on its own thread, so it has to finish before the rows are read and the
        // stream is closed.
        writer->Finish();
        files.trace_rows = writer->rows();
        csv.close();
        // Stream errors stick, so this one test after close covers a failed write during the run
        // as well as a failed final flush. Only a trace that passes is listed among the files.
        if (!csv) {
            write_errors.push_back("cannot write " + trace_path + ": " + std::strerror(errno));
        } else {
            files.names.push_back("trace.csv");
        }
    }
    // Also skipped when the trace failed, so summary.json is not written beside a missing or
    // broken trace.
    if (write_errors.empty()) {
        // Added before writing because WriteSummaryJson receives this list and the summary should
        // name itself; it is taken out again below if the write fails.
        files.names.push_back("summary.json");
        const std::string json_path = (dir / "summary.json").string();
        std::ofstream json(json_path, std::ios::binary);
        if (json) {
            WriteSummaryJson(json, result, files);
            json.close();
        }
        // Catches both a failed open and a failed write or close, since either leaves the stream
        // in a failed state.
        if (!json) {
            files.names.pop_back();
            write_errors.push_back("cannot write " + json_path + ": " + std::strerror(errno));
        }
    }
    WriteSummaryText(out, result, files);
    // Pushes the summary out before the error lines and before the plotting script prints
    // anything.
    out.flush();
    // Output errors outrank block errors: a run with both returns kExitOutput, and the plots are
    // not attempted.
    if (!write_errors.empty()) {
        for (const std::string& e : write_errors) {
            err << "zelvo-sim: " << e << "\n";
        }
        return kExitOutput;
    }

    // The trace exists at this point: --plot with --no-trace was refused earlier, and a failed
    // trace has already returned above.
    if (options.plot) {
        std::error_code size_error;
        const std::uintmax_t bytes = std::filesystem::file_size(trace_path, size_error);
        // If the size cannot be read, 0 is passed; whether the note appears depends on the row
        // count alone.
        const std::string note =
            LargeTraceNote(files.trace_rows, size_error ? 0 : bytes, trace_every);
        if (!note.empty()) {
            err << "zelvo-sim: " << note << "\n";
            err.flush();
        }
        const int plotted = RunPlotScript(options, files.directory, err);
        // A failed plot decides the exit code even when blocks reported errors, which count only
        // once everything was written.
        if (plotted != kExitOk) {
            return plotted;
        }
    }
    return HasBlockErrors(result) ? kExitBlockError : kExitOk;
}

} // namespace zelvo::sim
