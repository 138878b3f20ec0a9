// SPDX-License-Identifier: Apache-2.0
// zelvo-run: the library's blocks controlling a real process over Modbus TCP, on Linux.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <unistd.h>
#include <zelvo/host_runtime.h>

#include "config.hpp"
#include "hmi.hpp"
#include "metrics.hpp"
#include "runtime.hpp"
#include "text.hpp"
#include "trace.hpp"

namespace zelvo::run {
namespace {

// Runs the configured control loops from the command line: options and configuration are read, the
// Runtime is built, and its tasks then cycle until the duration ends or a signal arrives. Task
// rows pass through per-task rings to the TraceWriter thread, which writes trace.csv and keeps the
// set and actual values of each loop. After shutdown those series, together with the runtime's
// counters, become summary.json. The order matters: signals are masked before the threads start,
// the trace consumer runs before the tasks do, and the tasks are joined before the trace is
// finished and the summary computed.
struct Options {
    std::string config;
    std::string out_dir = ".";
    bool check = false;
    bool register_map = false;
    bool csv = false;
    bool lockstep = false;
    bool no_realtime = false;
    bool no_hmi = false;
    bool quiet = false;
    // Divides the wall-clock period only: a nominal cycle of 0.1 s at scale 10 is reported with a
    // period of 0.01 s, while the error integral and the step figures stay in nominal seconds.
    double time_scale = 1.0;
    double duration = 0.0;
    std::string hmi;
    // 1u << 20 is 1048576 bytes, which lies within the 1024 to 1 << 30 that the option accepts.
    std::uint32_t heap_bytes = 1u << 20;
};

// Per loop, what the trace writer keeps for the figures.
struct LoopSeries {
    // The vectors here grow together, one element per trace row, so one index means the same cycle
    // in all of them.
    std::vector<double> time;
    std::vector<float> set_value, act_value;
};

// Takes the rows out of the tasks' rings and writes trace.csv on its own thread.
class TraceWriter {
public:
    // Builds the columns twice: per task for the phase headers, and joined over all tasks for the
    // file. Both follow the order of task->loops, and a name is the loop's name, a dot and the
    // controller's column.
    TraceWriter(Runtime& rt, std::ostream& out) : rt_(rt) {
        std::vector<std::string> all;
        for (auto& task : rt.tasks()) {
            std::vector<std::string> columns;
            for (Loop* l : task->loops) {
                for (const std::string& c : LoopColumns(l->cfg.controller)) {
                    columns.push_back(l->cfg.name + "." + c);
                }
            }
            all.insert(all.end(), columns.begin(), columns.end());
            columns_.push_back(columns);
        }
        // The shortest cycle sets the decimals of the time column, so that rows of the fastest
        // task stay distinguishable. Tasks of 0.1 s and 0.01 s give 0.01; 3600 is the upper bound
        // of the search.
        double finest = 3600.0;
        for (auto& task : rt.tasks()) {
            finest = std::min(finest, task->cfg.cycle_time);
        }
        csv_ = std::make_unique<sim::CsvTraceWriter>(out, all, sim::DecimalsFor(finest));
        series_.resize(rt.loops().size());
        // Started last, because Work at once uses columns_, csv_ and series_, which must be
        // complete by then.
        thread_ = std::thread([this] { Work(); });
    }
    // Call once, after the tasks have been joined: a row pushed after the last drain would stay in
    // its ring. The flush comes after the join because until then the thread owns csv_.
    void Finish() {
        done_.store(true);
        thread_.join();
        csv_->Flush();
    }
    // Filled by the writer thread without a lock, so read this and rows() only after Finish.
    const std::vector<LoopSeries>& series() const { return series_; }
    std::uint64_t rows() const { return csv_->rows(); }

private:
    // Empties one ring after the other, so rows are in time order within a task but not across
    // tasks. Returns whether any row was found, which Work uses to decide whether to sleep.
    bool Drain() {
        bool any = false;
        double time = 0.0;
        for (std::size_t t = 0; t < rt_.tasks().size(); ++t) {
            Task& task = *rt_.tasks()[t];
            while (task.ring->Pop(time, row_)) {
                any = true;
                // A new phase begins only when the task differs from that of the previous row.
                // Since phase_ starts at -1, the first row always opens one; later rows of the
                // same task continue it, even over several calls of Drain.
                if (phase_ != static_cast<int>(t)) {
                    csv_->BeginPhase(task.cfg.name, columns_[t], 0);
                    phase_ = static_cast<int>(t);
                }
                float* out = csv_->AddRow(time);
                std::copy(row_.begin(), row_.end(), out);
                for (const Loop* l : task.loops) {
                    LoopSeries& s = series_[l->index];
                    // l->column is where the loop's values start in the task's row; the set value
                    // is one place after it and the actual value two. A change to the order of the
                    // loop columns must be carried over here.
                    s.time.push_back(time);
                    s.set_value.push_back(row_[l->column + 1]);
                    s.act_value.push_back(row_[l->column + 2]);
                }
            }
        }
        return any;
    }
    void Work() {
        while (!done_.load()) {
            if (!Drain()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // Rows may have arrived between the last empty pass and the setting of done_; this pass
        // collects them.
        Drain();
    }
    Runtime& rt_;
    std::vector<std::vector<std::string>> columns_;
    std::unique_ptr<sim::CsvTraceWriter> csv_;
    std::vector<LoopSeries> series_;
    std::vector<float> row_;
    int phase_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// JSON has no notation for NaN or infinity, so such a value is written as null and the file stays
// parseable.
std::string Num(double v) {
    return std::isfinite(v) ? sim::Shortest(v) : std::string("null");
}

// Writes one JSON object; the histogram is a list of [edge, count] pairs in which an edge that is
// not finite appears as null.
void TimingJson(std::ostream& o, const TimingFigure& f) {
    const TimingFigure::Summary s = f.Summarise();
    o << "{\"count\": " << s.count << ", \"min_us\": " << Num(s.min_us)
      << ", \"mean_us\": " << Num(s.mean_us) << ", \"p99_us\": " << Num(s.p99_us)
      << ", \"p999_us\": " << Num(s.p999_us) << ", \"max_us\": " << Num(s.max_us)
      << ", \"histogram\": [";
    bool first = true;
    for (auto [edge, n] : f.Histogram()) {
        o << (first ? "" : ", ") << "[" << (std::isfinite(edge) ? Num(edge) : "null") << ", " << n
          << "]";
        first = false;
    }
    o << "]}";
}

// Expects a finished trace and joined tasks, since it reads the series without a lock and reports
// counters as final values.
void WriteSummary(std::ostream& o, Runtime& rt, const TraceWriter& trace, const Options& opt,
                  const std::string& ended_by) {
    const Config& c = rt.config();
    o << "{\n  \"program\": \"zelvo-run\",\n  \"config\": \"" << c.source << "\",\n"
      << "  \"time_scale\": " << Num(opt.time_scale)
      << ",\n  \"lockstep\": " << (opt.lockstep ? "true" : "false") << ",\n  \"ended_by\": \""
      << ended_by << "\",\n"
      << "  \"trace_rows\": " << trace.rows() << ",\n  \"tasks\": [";
    for (std::size_t t = 0; t < rt.tasks().size(); ++t) {
        Task& task = *rt.tasks()[t];
        std::uint64_t dropped = task.ring->dropped();
        o << (t ? "," : "") << "\n    {\"name\": \"" << task.cfg.name
          << "\", \"cycle_time\": " << Num(task.cfg.cycle_time)
          << ", \"period_s\": " << Num(task.cfg.cycle_time / opt.time_scale)
          << ", \"sched_fifo\": " << (task.fifo ? "true" : "false")
          << ", \"priority\": " << task.cfg.priority << ", \"cycles\": " << task.cycles.load()
          << ", \"missed_deadlines\": " << task.missed.load()
          << ", \"trace_rows_dropped\": " << dropped << ",\n     \"wake_latency\": ";
        TimingJson(o, task.latency);
        o << ",\n     \"execution\": ";
        TimingJson(o, task.execution);
        o << "}";
    }
    o << "\n  ],\n  \"loops\": [";
    for (std::size_t i = 0; i < rt.loops().size(); ++i) {
        Loop& l = *rt.loops()[i];
        const LoopSeries& s = trace.series()[i];
        LoopState st;
        l.state.Read(st);
        double iae = 0.0;
        for (std::size_t k = 0; k < s.time.size(); ++k) {
            // One NaN would turn the whole sum into NaN, so a row with a non-finite value adds
            // nothing to the integral.
            if (std::isfinite(s.set_value[k]) && std::isfinite(s.act_value[k])) {
                iae += std::fabs(static_cast<double>(s.set_value[k]) -
                                 static_cast<double>(s.act_value[k]));
            }
        }
        // The sum of absolute errors becomes an integral by multiplying with the nominal cycle:
        // errors of 1, 0.5 and 0.25 at 0.1 s give 0.175.
        iae *= rt.tasks()[l.cfg.task_index]->cfg.cycle_time;
        o << (i ? "," : "") << "\n    {\"name\": \"" << l.cfg.name << "\", \"task\": \""
          << l.cfg.task << "\", \"iae\": " << Num(iae) << ", \"fault_reactions\": " << st.reactions
          << ", \"status_id\": " << st.status;
        const auto& steps = l.cfg.setpoint.steps;
        if (!steps.empty() && !s.time.empty()) {
            const double cycle = rt.tasks()[l.cfg.task_index]->cfg.cycle_time;
            // Turns a nominal time into a row index, counting one row per cycle and limiting it to
            // the rows present: 5 s at a cycle of 0.1 s is row 50. Rounding keeps a quotient such
            // as 49.9999 from landing one row early.
            auto row_of = [&](double t) {
                return std::min(s.time.size(), static_cast<std::size_t>(std::llround(t / cycle)));
            };
            const std::size_t begin = row_of(steps[0].time);
            // Only the first setpoint step is measured, and its window ends where the second
            // begins. Steps at 5 s and 20 s with a 0.1 s cycle give rows 50 up to 200; a single
            // step runs to the end of the trace.
            const std::size_t end = steps.size() > 1 ? row_of(steps[1].time) : s.time.size();
            // At least two rows are needed; a run that ended before or right at the step gets no
            // "step" entry.
            if (begin + 1 < end) {
                const sim::StepMetrics m =
                    sim::MeasureStep(s.time, s.act_value, begin, end, steps[0].value);
                o << ", \"step\": {\"overshoot_percent\": " << Num(m.overshoot_percent)
                  << ", \"rise_time\": " << (m.rise_time ? Num(*m.rise_time) : "null")
                  << ", \"settling_time\": " << (m.settling_time ? Num(*m.settling_time) : "null")
                  << "}";
            }
        }
        o << "}";
    }
    o << "\n  ],\n  \"devices\": [";
    for (std::size_t d = 0; d < c.devices.size(); ++d) {
        const auto& f = *rt.device_figures()[d];
        o << (d ? "," : "") << "\n    {\"name\": \"" << c.devices[d].name << "\", \"address\": \""
          << c.devices[d].host << ":" << c.devices[d].port
          << "\", \"requests\": " << f.requests.load() << ", \"failures\": " << f.failures.load()
          << ", \"timeouts\": " << f.timeouts.load() << ", \"exceptions\": " << f.exceptions.load()
          << ", \"last_exception\": " << f.last_exception.load()
          << ", \"refused_writes\": " << f.refused_writes.load()
          << ", \"reconnects\": " << f.reconnects.load() << "}";
    }
    ZelvoHostHeapStats heap{};
    ZelvoHostHeapGetStats(&heap);
    o << "\n  ],\n  \"heap\": {\"reserved_bytes\": " << opt.heap_bytes
      << ", \"blocks_in_use\": " << heap.BlocksInUse << ", \"bytes_in_use\": " << heap.BytesInUse
      << ", \"failed_acquires\": " << heap.FailedAcquires << "}\n}\n";
}

// Also called while the tasks run, so it takes each loop's values from one read of its state; the
// same text serves as the closing line.
std::string LiveLine(Runtime& rt) {
    std::ostringstream s;
    for (auto& task : rt.tasks()) {
        const TimingFigure::Summary lat = task->latency.Summarise();
        s << task->cfg.name << " " << task->cycles.load() << " cycles, latency p99 "
          << sim::Sig(lat.p99_us) << " us max " << sim::Sig(lat.max_us) << " us, missed "
          << task->missed.load() << "  ";
    }
    for (auto& l : rt.loops()) {
        LoopState st;
        l->state.Read(st);
        s << l->cfg.name << ": w " << sim::Sig(static_cast<double>(st.set_value)) << " x "
          << sim::Sig(static_cast<double>(st.act_value)) << " y "
          << sim::Sig(static_cast<double>(st.output)) << (st.input_bad ? " BAD" : "")
          << (st.reaction ? " REACTION" : "") << (st.manual ? " MANUAL" : "") << "  ";
    }
    return s.str();
}

int Run(int argc, char** argv) {
    Options opt;
    CLI::App app{"zelvo-run: the Zelvo blocks controlling a process over Modbus TCP"};
    app.add_option("config", opt.config, "Configuration file (TOML)")->required();
    app.add_flag("--check", opt.check, "Validate the configuration and exit, connecting nothing");
    app.add_flag("--register-map", opt.register_map,
                 "Print the device and HMI register maps and exit");
    app.add_flag("--csv", opt.csv, "With --register-map: as CSV");
    app.add_option("-o,--out", opt.out_dir, "Directory for trace.csv and summary.json");
    app.add_option("--duration", opt.duration, "Nominal seconds to run; 0: until SIGINT/SIGTERM")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--time-scale", opt.time_scale,
                   "Run the tasks N times faster; the blocks still see the nominal cycle time")
        ->check(CLI::Range(0.001, 100000.0));
    app.add_flag("--lockstep", opt.lockstep,
                 "Each cycle waits for the devices' answer to the last outputs (with zelvo-sim "
                 "--serve --lockstep: a deterministic closed loop)");
    app.add_flag("--no-realtime", opt.no_realtime, "Do not ask for SCHED_FIFO and mlockall");
    app.add_flag("--no-hmi", opt.no_hmi, "Serve no HMI access");
    app.add_option("--hmi", opt.hmi, "HMI address HOST:PORT (port 0: a free one)");
    app.add_flag("-q,--quiet", opt.quiet, "No live line");
    app.add_option("--heap", opt.heap_bytes,
                   "Bytes reserved at start for the blocks' memory (all they acquire comes from "
                   "there)")
        ->check(CLI::Range(1024u, 1u << 30));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError, but with exit code 0; every real parse
        // error is mapped to 1.
        return app.exit(e) == 0 ? 0 : 1;
    }
    Config config;
    try {
        config = LoadConfigFile(opt.config);
        if (!opt.hmi.empty()) {
            // The last colon separates the port, so a host may itself contain colons: "::1:502"
            // gives host "::1" and port 502.
            const auto colon = opt.hmi.rfind(':');
            const std::string port = colon == std::string::npos ? "" : opt.hmi.substr(colon + 1);
            // The order of these tests protects std::stoi: it sees only one to five digits, so it
            // can neither throw nor overflow. "99999" gets that far and fails the range test.
            if (colon == std::string::npos || port.empty() || port.size() > 5 ||
                port.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(port) > 65535) {
                throw ConfigError("--hmi: \"" + opt.hmi +
                                  "\" is no address; accepted: HOST:PORT, PORT 0 to 65535");
            }
            config.hmi.host = opt.hmi.substr(0, colon);
            config.hmi.port = std::stoi(port);
        }
        // Applied after --hmi, so --no-hmi wins when both are given, though a malformed address is
        // still rejected.
        if (opt.no_hmi) {
            config.hmi.enabled = false;
        }
        RunOptions ro;
        ro.time_scale = opt.time_scale;
        ro.lockstep = opt.lockstep;
        ro.duration = opt.duration;
        ro.realtime = !opt.no_realtime;
        // Returns before the Runtime is built, so the map is printed without the checks its
        // constructor makes.
        if (opt.register_map) {
            PrintRegisterMap(config, std::cout, opt.csv);
            return 0;
        }
        auto rt = std::make_unique<Runtime>(config, ro); // checks the spans
        // Comes before the memory is reserved and the output directory created, so a check leaves
        // no files behind.
        if (opt.check) {
            std::cout << opt.config << ": ok: " << config.tasks.size() << " task(s), "
                      << config.loops.size() << " loop(s), " << config.devices.size()
                      << " device(s), " << config.io.size() << " mapped signal(s)\n";
            return 0;
        }
        // The blocks' memory: reserved now, so that no task takes any from the system.
        if (ZelvoHostHeapReserve(opt.heap_bytes, 1024) == 0) {
            std::cerr << "zelvo-run: cannot reserve " << opt.heap_bytes << " bytes of memory\n";
            return 3;
        }
        std::filesystem::create_directories(opt.out_dir);
        std::ofstream trace_file(opt.out_dir + "/trace.csv");
        if (!trace_file) {
            std::cerr << "zelvo-run: cannot write " << opt.out_dir << "/trace.csv\n";
            return 3;
        }
        // SIGINT and SIGTERM are taken by this thread only; every thread started below
        // inherits the mask.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // sigtimedwait below needs the signals blocked: they then stay pending until the loop
        // collects them, instead of ending the process before the outputs are made safe.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        // Declared after rt and therefore destroyed before it, as the server keeps a reference to
        // the runtime.
        std::unique_ptr<HmiServer> hmi;
        if (config.hmi.enabled) {
            hmi = std::make_unique<HmiServer>(*rt, config.hmi.host, config.hmi.port);
            // A failed bind throws here, before the trace thread or any task has started, and the
            // program ends with 1.
            hmi->Start();
        }
        // The consumer is running before the first task cycle, so the rings are emptied from the
        // beginning.
        TraceWriter trace(*rt, trace_file);
        rt->Start();
        const bool live = !opt.quiet && isatty(STDERR_FILENO) != 0;
        std::string ended_by = "duration";
        int ticks = 0;
        while (!rt->Finished()) {
            timespec wait{0, 100'000'000};
            // Doubles as the loop's pause: it returns after 100 ms without a signal, or at once
            // with one. A finished duration is therefore noticed within about 100 ms.
            const int sig = sigtimedwait(&signals, nullptr, &wait);
            if (sig == SIGINT || sig == SIGTERM) {
                ended_by = sig == SIGINT ? "SIGINT" : "SIGTERM";
                rt->Stop();
                break;
            }
            // Every fifth pass, about twice a second, the line is redrawn in place: the carriage
            // return goes to its start and the escape sequence clears the old text.
            if (live && ++ticks % 5 == 0) {
                std::cerr << "\r\033[K" << LiveLine(*rt).substr(0, 200) << std::flush;
            }
        }
        rt->Join(); // the tasks ended; the device threads wrote the safe outputs
        if (live) {
            std::cerr << "\r\033[K";
        }
        // The server is stopped after the join, so the HMI can still be served while the tasks
        // wind down.
        if (hmi) {
            hmi->Stop();
        }
        // With no producer left, the final drain gets every row still in the rings, and the row
        // count and series are fixed before WriteSummary reads them.
        trace.Finish();
        trace_file.close();
        std::ofstream summary(opt.out_dir + "/summary.json");
        WriteSummary(summary, *rt, trace, opt, ended_by);
        if (!opt.quiet) {
            std::cout << "zelvo-run: ended by " << ended_by << "; " << LiveLine(*rt) << "\n"
                      << "trace: " << opt.out_dir << "/trace.csv, summary: " << opt.out_dir
                      << "/summary.json\n";
        }
        return 0;
    } catch (const ConfigError& e) {
        // Configuration messages are printed as they stand, other errors with the program's name
        // in front; both end with 1, while 3 is kept for memory that cannot be reserved and a
        // trace file that cannot be opened.
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "zelvo-run: " << e.what() << "\n";
        return 1;
    }
}

} // namespace
} // namespace zelvo::run

int main(int argc, char** argv) {
    return zelvo::run::Run(argc, argv);
}
