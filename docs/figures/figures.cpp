// SPDX-License-Identifier: Apache-2.0
// Runs the library's blocks through the situations that the documentation shows and writes one
// CSV file per picture (plot.py draws them). Every number in a picture comes from a real run.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <zelvo/host_runtime.h>
#include <zelvo/zelvo.h>

namespace {

// Each figure function sets a scenario up, advances one or more blocks call by call against a
// simulated signal or process, and writes inputs and outputs as rows through Csv. This directory
// is shared by all of them: main fills it before the first figure, and the Csv constructor reads
// it. The other shared state is the host's cycle time, which every figure sets through SetCycle
// before it calls a block. The time column is the loop index times the same step, so the two must
// agree.
std::string g_dir;

// A CSV file with a header line; every row is written with the same columns.
class Csv {
public:
    // A file that can't be opened ends the program with status 1, so Row and the destructor can
    // rely on file_ being non-null.
    Csv(const std::string& name, const std::vector<std::string>& columns) {
        const std::string path = g_dir + "/" + name + ".csv";
        file_ = std::fopen(path.c_str(), "w");
        if (file_ == nullptr) {
            std::perror(path.c_str());
            std::exit(1);
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            std::string column = columns[i];
            for (char& c : column) {
                c = c == ',' ? ';' : c; // a name is one CSV field
            }
            std::fprintf(file_, "%s%s", i ? "," : "", column.c_str());
        }
        std::fputc('\n', file_);
    }
    ~Csv() { std::fclose(file_); }
    // A copy would hold the same FILE pointer and close it a second time.
    Csv(const Csv&) = delete;
    Csv& operator=(const Csv&) = delete;
    // Values must come in the order and number of the constructor's columns; nothing here checks
    // it. 17 significant digits bring a double back exactly, so a float of 0.1 appears as
    // 0.10000000149011612.
    void Row(const std::vector<double>& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            std::fprintf(file_, "%s%.17g", i ? "," : "", values[i]);
        }
        std::fputc('\n', file_);
    }

private:
    std::FILE* file_;
};

// The host takes whole microseconds. Rounding, not truncating, keeps a product just below an
// integer from losing one: 0.05 s becomes 50000.
void SetCycle(double seconds) {
    ZelvoHostSetCycleTime(static_cast<ZelvoUDINT>(std::lround(seconds * 1e6)));
}

// ---- the shared protocol, shown on a PT1 ----

struct ProtocolStep {
    // The inputs of one call. held is no input of the block: it plays the consumer that keeps the
    // published record in use.
    bool enable, update, held;
    float time_constant;
};

// Makes one block call per step on a block that lives through the whole sequence, so each step
// builds on the state the earlier ones left. A row pairs the inputs of a call with the outputs of
// that same call.
void Protocol(const char* name, const std::vector<ProtocolStep>& steps) {
    SetCycle(0.1);
    struct ZelvoPT1 b {};
    b.Gain = 1.0f;
    b.In = 1.0f;
    Csv csv(name, {"call", "Enable", "Update", "InUse", "TimeConstant", "UpdateDone", "Active",
                   "Error", "Busy", "StatusID", "Out"});
    int call = 0;
    for (const ProtocolStep& s : steps) {
        b.Enable = s.enable;
        b.Update = s.update;
        b.TimeConstant = s.time_constant;
        // While the reference is 0 there is no record to mark, and held only shows up in the CSV.
        // The mark is set before the call so that this call already meets it.
        if (b.SystemReference != 0) { // a consumer holding the published record, or not
            auto* rec = reinterpret_cast<SysRefPara*>(b.SystemReference);
            // InUse is a plain field of the record; atomic_ref makes this one store atomic without
            // changing the field's type.
            std::atomic_ref<ZelvoDINT>(rec->InUse).store(s.held ? 1 : 0);
        }
        ZelvoPT1(&b);
        // Integers need the explicit double() because a braced list rejects narrowing; floats
        // widen without it. Going through uint32_t keeps a status with its top bit set from being
        // written as a negative number.
        csv.Row({double(call++), double(b.Enable), double(b.Update), double(s.held),
                 double(b.TimeConstant), double(b.UpdateDone), double(b.Active), double(b.Error),
                 double(b.Busy), double(static_cast<std::uint32_t>(b.StatusID)), double(b.Out)});
    }
}

// Expands run lengths into single calls: {2, a}, {6, b} gives eight steps, a twice and then b six
// times. A count must not be negative, since the cast would turn it into a huge size.
std::vector<ProtocolStep> Sequence(std::initializer_list<std::pair<int, ProtocolStep>> parts) {
    std::vector<ProtocolStep> out;
    for (const auto& [count, step] : parts) {
        out.insert(out.end(), static_cast<size_t>(count), step);
    }
    return out;
}

// The fields of a step are enable, update, held and time constant, in that order. In the first
// sequence calls 0 and 1 are disabled, 2 to 7 run with 1 s, 8 to 11 request -1 s, and 15 to 18
// request 2 s. Every sequence ends with Enable false, and the last one also releases the record,
// so that the shutdown is part of the picture.
void ProtocolFigures() {
    // Running with T = 1 s, then an Update with T = -1 s: refused with a warning, the block runs
    // on with the parameters in force; then an accepted Update with T = 2 s.
    Protocol("protocol_refused_update", Sequence({{2, {false, false, false, 1.0f}},
                                                  {6, {true, false, false, 1.0f}},
                                                  {4, {true, true, false, -1.0f}},
                                                  {3, {true, false, false, -1.0f}},
                                                  {4, {true, true, false, 2.0f}},
                                                  {3, {true, false, false, 2.0f}},
                                                  {3, {false, false, false, 2.0f}}}));
    // Enabled with T = -1 s: an error, nothing in force; corrected and enabled again.
    Protocol("protocol_enable_error", Sequence({{2, {false, false, false, -1.0f}},
                                                {6, {true, false, false, -1.0f}},
                                                {3, {false, false, false, 1.0f}},
                                                {8, {true, false, false, 1.0f}},
                                                {3, {false, false, false, 1.0f}}}));
    // A consumer holds the published record: an Update is deferred, and Enable falling leaves
    // the block Busy until the record is given back.
    Protocol("protocol_held_record", Sequence({{2, {false, false, false, 1.0f}},
                                               {4, {true, false, false, 1.0f}},
                                               {4, {true, true, true, 2.0f}},
                                               {4, {true, true, false, 2.0f}},
                                               {3, {true, false, false, 2.0f}},
                                               {4, {false, false, true, 2.0f}},
                                               {4, {false, false, false, 2.0f}}}));
}

// ---- linear elements: step and ramp responses ----

template <class Block, class Setup, class Run>
std::vector<double> Response(Setup setup, Run run, const std::vector<double>& input) {
    // A fresh zeroed block for each curve, so no state carries over from one response to the next.
    Block b{};
    // The parameters must be in place before the first call sees Enable, because that call takes
    // them into force.
    setup(b);
    b.Enable = ZELVO_TRUE;
    std::vector<double> out;
    for (double in : input) {
        b.In = static_cast<float>(in);
        run(&b);
        // Read after the call, so output k belongs to input k and the result is as long as the
        // input, which WriteSeries depends on.
        out.push_back(b.Out);
    }
    return out;
}

// One curve: the name becomes a column header, the values hold one sample per input sample.
struct Series {
    std::string name;
    std::vector<double> values;
};

// Puts curves that share one input side by side. Each series needs at least as many values as the
// input, since they are indexed without a check.
void WriteSeries(const char* name, double dt, const std::vector<double>& input,
                 const std::vector<Series>& series) {
    std::vector<std::string> columns{"t", "In"};
    for (const Series& s : series) {
        columns.push_back(s.name);
    }
    Csv csv(name, columns);
    for (size_t k = 0; k < input.size(); ++k) {
        // Time is computed from the index, not summed up, so rounding doesn't build up over the
        // rows.
        std::vector<double> row{double(k) * dt, input[k]};
        for (const Series& s : series) {
            row.push_back(s.values[k]);
        }
        csv.Row(row);
    }
}

// Calls f once for each index from 0 to n - 1, in order.
std::vector<double> Signal(int n, const std::function<double(int)>& f) {
    std::vector<double> v;
    for (int k = 0; k < n; ++k) {
        v.push_back(f(k));
    }
    return v;
}

// Feeds the same step and the same ramp to each element, giving three files per input: lags,
// derivatives, and integrator with dead time. 300 calls of 50 ms cover 15 s.
void LinearFigures() {
    const double dt = 0.05;
    SetCycle(dt);
    const int n = 300;
    // The step comes at index 20, that is at 1 s, which leaves a stretch of rest before it.
    const auto step = Signal(n, [](int k) { return k >= 20 ? 1.0 : 0.0; });
    // Rises by 0.2 per second from 1 s on: the last sample, index 299, is 279 * 0.05 * 0.2 = 2.79.
    const auto ramp = Signal(n, [&](int k) { return k >= 20 ? (k - 20) * dt * 0.2 : 0.0; });
    for (const auto& [suffix, input] : {std::pair{"step", step}, std::pair{"ramp", ramp}}) {
        std::vector<Series> lags, derivatives;
        for (float t : {0.5f, 1.0f, 2.0f}) {
            // to_string writes six decimals, so 0.5 becomes "0.500000" and the first three
            // characters give "0.5". This fits only values below 10 with one decimal.
            lags.push_back(
                {"PT1 T=" + std::to_string(t).substr(0, 3) + " s", Response<struct ZelvoPT1>(
                                                                       [&](struct ZelvoPT1& b) {
                                                                           b.Gain = 1.0f;
                                                                           b.TimeConstant = t;
                                                                       },
                                                                       ZelvoPT1, input)});
            derivatives.push_back(
                {"DT1 T=" + std::to_string(t).substr(0, 3) + " s", Response<struct ZelvoDT1>(
                                                                       [&](struct ZelvoDT1& b) {
                                                                           b.Gain = 1.0f;
                                                                           b.TimeConstant = t;
                                                                       },
                                                                       ZelvoDT1, input)});
        }
        // One pair with distinct time constants and one with equal ones, where both poles
        // coincide. The comma in the label turns into a semicolon in the CSV header.
        for (const auto& [t1, t2] : {std::pair{1.0f, 0.5f}, std::pair{1.0f, 1.0f}}) {
            const std::string label = "T1=" + std::to_string(t1).substr(0, 3) +
                                      " s, T2=" + std::to_string(t2).substr(0, 3) + " s";
            lags.push_back({"PT2 " + label, Response<struct ZelvoPT2>(
                                                [&](struct ZelvoPT2& b) {
                                                    b.Gain = 1.0f;
                                                    b.TimeConstant1 = t1;
                                                    b.TimeConstant2 = t2;
                                                },
                                                ZelvoPT2, input)});
            derivatives.push_back({"DT2 " + label, Response<struct ZelvoDT2>(
                                                       [&](struct ZelvoDT2& b) {
                                                           b.Gain = 1.0f;
                                                           b.TimeConstant1 = t1;
                                                           b.TimeConstant2 = t2;
                                                       },
                                                       ZelvoDT2, input)});
        }
        // The temporary string lives until the call returns, so the pointer from c_str() stays
        // valid throughout WriteSeries.
        WriteSeries((std::string("lags_") + suffix).c_str(), dt, input, lags);
        WriteSeries((std::string("derivatives_") + suffix).c_str(), dt, input, derivatives);
        std::vector<Series> others;
        others.push_back(
            {"Integrator K=0.5/s",
             Response<struct ZelvoIntegrator>([](struct ZelvoIntegrator& b) { b.Gain = 0.5f; },
                                              ZelvoIntegrator, input)});
        // At 50 ms per call, 2 s are 40 calls, so the step at index 20 is due at the output around
        // index 60.
        others.push_back({"TimeDelay 2 s", Response<struct ZelvoTimeDelay>(
                                               [](struct ZelvoTimeDelay& b) { b.DelayTime = 2.0f; },
                                               ZelvoTimeDelay, input)});
        WriteSeries((std::string("integrator_delay_") + suffix).c_str(), dt, input, others);
    }
}

// ---- the limiter's ramps ----

void LimiterFigure() {
    const double dt = 0.05;
    SetCycle(dt);
    const int n = 400;
    // The targets 120 and -30 lie outside the limits on either side, so both clamps show. The 80
    // lasts 140 calls, or 7 s: a rise of 20/s needs 4 s and gets there, while 10/s gets only to
    // about 70 before the target drops.
    const auto input = Signal(n, [](int k) {
        return k < 20 ? 0.0 : k < 160 ? 80.0 : k < 260 ? 20.0 : k < 330 ? 120.0 : -30.0;
    });
    std::vector<Series> series;
    for (const auto& [rise, fall] : {std::pair{20.0f, 40.0f}, std::pair{10.0f, 10.0f}}) {
        series.push_back({"rise " + std::to_string(int(rise)) + "/s, fall " +
                              std::to_string(int(fall)) + "/s, limits 0..100",
                          Response<struct ZelvoLimiter>(
                              [&](struct ZelvoLimiter& b) {
                                  b.LowerLimit = 0.0f;
                                  b.UpperLimit = 100.0f;
                                  b.MaxRiseRate = rise;
                                  b.MaxFallRate = fall;
                              },
                              ZelvoLimiter, input)});
    }
    WriteSeries("limiter", dt, input, series);
}

// ---- a process made of library blocks: PT2 and a dead time ----

struct Process {
    // Both blocks take their step width from the host's cycle time, so SetCycle must come before
    // the first Step.
    struct ZelvoPT2 lag {};
    struct ZelvoTimeDelay delay {};
    Process(float gain, float t1, float t2, float dead) {
        lag.Gain = gain;
        lag.TimeConstant1 = t1;
        lag.TimeConstant2 = t2;
        lag.Enable = ZELVO_TRUE;
        delay.DelayTime = dead;
        delay.Enable = ZELVO_TRUE;
    }
    // Clearing Enable alone does nothing; the block acts on it only in the call that follows.
    ~Process() {
        delay.Enable = ZELVO_FALSE; // gives the dead time's memory back
        ZelvoTimeDelay(&delay);
    }
    // The delay block holds memory that is given back on disabling, so a copied Process would try
    // to give the same memory back twice.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Advances the process by one cycle, so it must run exactly once per cycle. The lag goes first
    // so that the delay stores this cycle's value. Closed loops feed the result to the controller
    // in the next call.
    float Step(float input) {
        lag.In = input;
        ZelvoPT2(&lag);
        delay.In = lag.Out;
        ZelvoTimeDelay(&delay);
        return delay.Out;
    }
};

// The PID at an output limit, with the block's anti-windup, against the same PID whose output
// is cut only outside the block (its integral part winds up).
void PidFigure() {
    const double dt = 0.1;
    SetCycle(dt);
    Csv csv("pid_antiwindup", {"t", "SetValue", "ActValue anti-windup", "Out anti-windup",
                               "ActValue cut outside", "Out cut outside"});
    // Two identical processes, one for each controller, so that any difference between the curves
    // comes from the controllers.
    Process a(2.0f, 8.0f, 2.0f, 1.0f), b(2.0f, 8.0f, 2.0f, 1.0f);
    struct ZelvoPID with {
    }, without{};
    for (struct ZelvoPID* p : {&with, &without}) {
        p->PIDParameters.Gain = 1.5f;
        p->PIDParameters.IntegrationTime = 6.0f;
        p->PIDParameters.DerivativeTime = 0.0f;
        p->PIDParameters.FilterTime = 0.0f;
        p->Enable = ZELVO_TRUE;
    }
    // The process gain is 2, so 60 can hold a process value of 120 and the set value of 100
    // settles at an output of 50, inside the limits.
    with.MinOut = 0.0f;
    with.MaxOut = 60.0f;
    // Limits this wide stay out of play, so the block never learns of the cut at 0 to 60.
    without.MinOut = -1e6f;
    without.MaxOut = 1e6f;
    float ya = 0.0f, yb = 0.0f;
    for (int k = 0; k < 900; ++k) {
        // The step to 100 at 1 s asks for 1.5 * 100 = 150 from the proportional part alone, far
        // above 60. The drop to 60 at 45 s shows how each controller leaves the limit.
        const float w = k < 10 ? 0.0f : k < 450 ? 100.0f : 60.0f;
        with.SetValue = w;
        with.ActValue = ya;
        ZelvoPID(&with);
        without.SetValue = w;
        without.ActValue = yb;
        ZelvoPID(&without);
        // The cut value goes to the process and the CSV but not back to the PID, whose integral
        // part therefore keeps growing while the process sees 60.
        const float ub = std::fmin(std::fmax(without.Out, 0.0f), 60.0f);
        ya = a.Step(with.Out);
        yb = b.Step(ub);
        csv.Row({k * dt, w, ya, with.Out, yb, ub});
    }
}

// A set-point step on the same process under ZelvoPID and under ZelvoPID2DOF with the same
// tuning: the weights (b = 0.5, c = 0) take the kick out of the output and the overshoot out of
// the process value; the load step at the end is answered alike.
void Pid2DofFigure() {
    const double dt = 0.1;
    SetCycle(dt);
    Csv csv("pid2dof_kick", {"t", "SetValue", "ActValue ZelvoPID", "Out ZelvoPID",
                             "ActValue ZelvoPID2DOF", "Out ZelvoPID2DOF"});
    Process a(2.0f, 8.0f, 2.0f, 1.0f), b(2.0f, 8.0f, 2.0f, 1.0f);
    struct ZelvoPID one {};
    struct ZelvoPID2DOF two {};
    // Filled by position, so the values follow the field order of PIDParameters. One constant for
    // both blocks keeps the tunings equal.
    const PIDParameters tuning = {2.0f, 8.0f, 2.0f, 0.5f};
    one.PIDParameters = tuning;
    two.PIDParameters = tuning;
    // MinOut stays 0 from the zero initialization, so both outputs range from 0 to 100.
    one.MaxOut = two.MaxOut = 100.0f;
    // At the step to 40 the proportional part is 2 * 40 = 80 without the weight and 2 * 0.5 * 40 =
    // 40 with it.
    two.SetpointWeightP = 0.5f;
    two.SetpointWeightD = 0.0f;
    one.Enable = two.Enable = ZELVO_TRUE;
    float ya = 0.0f, yb = 0.0f;
    for (int k = 0; k < 900; ++k) {
        const float w = k < 10 ? 0.0f : 40.0f;
        // The load acts from 60 s on at the process input, behind the controller. Holding 40 takes
        // an input of 20, so the output must settle at 30 to make up for -10.
        const float load = k < 600 ? 0.0f : -10.0f;
        one.SetValue = two.SetValue = w;
        one.ActValue = ya;
        two.ActValue = yb;
        ZelvoPID(&one);
        ZelvoPID2DOF(&two);
        ya = a.Step(one.Out + load);
        yb = b.Step(two.Out + load);
        csv.Row({k * dt, w, ya, one.Out, yb, two.Out});
    }
}

// ---- pulse modulation ----

void PulseFigures() {
    const double dt = 0.01;
    SetCycle(dt);
    {
        Csv csv("pwm", {"t", "10 %", "35 %", "50 %", "90 %"});
        std::vector<struct ZelvoPWM> pwm(4);
        const float demand[] = {10.0f, 35.0f, 50.0f, 90.0f};
        for (size_t i = 0; i < pwm.size(); ++i) {
            // A period is 100 calls, so the 300 rows show three periods and 35 % means 35 calls
            // on. The shortest pulse (10 %) and the shortest pause (90 %) last 0.1 s, above the
            // minimum of 0.05 s.
            pwm[i].Period = 1.0f;
            pwm[i].MinPulseWidth = 0.05f;
            pwm[i].DutyCycle = demand[i];
            pwm[i].Enable = ZELVO_TRUE;
        }
        for (int k = 0; k < 300; ++k) {
            std::vector<double> row{k * dt};
            for (auto& p : pwm) {
                ZelvoPWM(&p);
                row.push_back(p.Out);
            }
            csv.Row(row);
        }
    }
    {
        Csv csv("pfm", {"t", "5 %", "20 %", "50 %", "80 %"});
        std::vector<struct ZelvoPFM> pfm(4);
        const float demand[] = {5.0f, 20.0f, 50.0f, 80.0f};
        for (size_t i = 0; i < pfm.size(); ++i) {
            // The pulse width is fixed and the demand sets the spacing: 5 % means one pulse of
            // 0.05 s per second, 20 % one every 0.25 s. At 80 % the pause would be 0.0125 s, less
            // than MinPauseWidth, so this curve reaches that limit.
            pfm[i].PulseWidth = 0.05f;
            pfm[i].MinPauseWidth = 0.02f;
            pfm[i].Demand = demand[i];
            pfm[i].Enable = ZELVO_TRUE;
        }
        for (int k = 0; k < 300; ++k) {
            std::vector<double> row{k * dt};
            for (auto& p : pfm) {
                ZelvoPFM(&p);
                row.push_back(p.Out);
            }
            csv.Row(row);
        }
    }
    // Sixteen heaters at 20 to 35 %: on one schedule their pulses follow each other, on
    // independent PWMs they all start together.
    {
        const int channels = 16;
        std::vector<float> duty(channels);
        for (int i = 0; i < channels; ++i) {
            // The demands 20, 21, up to 35 % add up to 440 %, so 4.4 heaters are on in the mean,
            // however the pulses are placed.
            duty[static_cast<size_t>(i)] = 20.0f + static_cast<float>(i);
        }
        struct ZelvoPWMSchedule schedule {};
        schedule.Period = 1.0f;
        schedule.ChannelCount = channels;
        // The schedule gets the address of the vector's buffer, so duty must not be resized or
        // destroyed while the schedule runs.
        schedule.DutyCycleArray = reinterpret_cast<ZelvoADDRESS>(duty.data());
        schedule.Enable = ZELVO_TRUE;
        std::vector<struct ZelvoPWM> pwm(channels);
        for (int i = 0; i < channels; ++i) {
            pwm[static_cast<size_t>(i)].Period = 1.0f;
            pwm[static_cast<size_t>(i)].DutyCycle = duty[static_cast<size_t>(i)];
            pwm[static_cast<size_t>(i)].Enable = ZELVO_TRUE;
        }
        std::vector<std::string> columns{"t", "on at once; schedule", "on at once; independent"};
        for (int i = 0; i < channels; ++i) {
            columns.push_back("schedule " + std::to_string(i));
        }
        Csv csv("schedule", columns);
        for (int k = 0; k < 300; ++k) {
            ZelvoPWMSchedule(&schedule);
            int on_schedule = 0, on_independent = 0;
            std::vector<double> bits;
            // Fetched again after every call, because the array belongs to the block; until it
            // exists the channels count as off.
            const auto* out = reinterpret_cast<const ZelvoBOOL*>(schedule.OutArray);
            for (int i = 0; i < channels; ++i) {
                ZelvoPWM(&pwm[static_cast<size_t>(i)]);
                on_independent += pwm[static_cast<size_t>(i)].Out;
                const int bit = out != nullptr ? out[i] : 0;
                on_schedule += bit;
                bits.push_back(bit);
            }
            std::vector<double> row{k * dt, double(on_schedule), double(on_independent)};
            // The channel bits follow the two counts, matching the order in which the columns were
            // built.
            row.insert(row.end(), bits.begin(), bits.end());
            csv.Row(row);
        }
        // The call with Enable false hands the output array back, so OutArray must not be read
        // after it.
        schedule.Enable = ZELVO_FALSE;
        ZelvoPWMSchedule(&schedule);
    }
}

// ---- the level controller on a tank ----

void LevelFigure() {
    const double dt = 0.1;
    SetCycle(dt);
    struct ZelvoLevelController c {};
    c.OutUpper = -1.0f;
    c.OutMiddle = 0.0f;
    c.OutLower = 1.0f;
    // Entry and exit levels lie apart to form a hysteresis: the output turns to -1 when the level
    // climbs past 0.6 and returns to 0 only once it has fallen below 0.2. The lower side mirrors
    // this.
    c.UpperEntry = 0.6f;
    c.UpperExit = 0.2f;
    c.LowerExit = -0.2f;
    c.LowerEntry = -0.6f;
    c.Enable = ZELVO_TRUE;
    Csv csv("level",
            {"t", "ActValue", "Out", "UpperEntry", "UpperExit", "LowerExit", "LowerEntry"});
    double level = 0.0;
    for (int k = 0; k < 600; ++k) {
        // Two sines of different speed, together never beyond 0.6 in size, which is just the flow
        // that the controller's output of 1 or -1 can set against them.
        const double inflow = 0.5 * std::sin(k * dt / 6.0) + 0.1 * std::sin(k * dt * 1.3);
        c.ActValue = static_cast<float>(level);
        ZelvoLevelController(&c);
        // An Euler step of the tank. The row below logs the level after this step, which the block
        // sees in the next call.
        level += dt * (inflow + 0.6 * double(c.Out)) * 0.5;
        csv.Row({k * dt, level, c.Out, c.UpperEntry, c.UpperExit, c.LowerExit, c.LowerEntry});
    }
}

// ---- the three-point step controller on a valve and a first-order process ----

void ThreePointStepFigure() {
    const double dt = 0.1;
    SetCycle(dt);
    struct ZelvoThreePointStep c {};
    c.Gain = 4.0f;
    c.IntegrationTime = 20.0f;
    c.MotorTravelTime = 30.0f;
    c.MinPulseWidth = 0.3f;
    c.ReversalPause = 1.0f;
    c.DeadBand = 0.3f;
    c.Enable = ZELVO_TRUE;
    Csv csv("three_point_step",
            {"t", "SetValue", "ActValue", "valve position", "EstimatedPosition"});
    Csv pulses("three_point_step_pulses", {"t", "Open", "Close"});
    double valve = 0.0;
    double process = 0.0;
    for (int k = 0; k < 1800; ++k) {
        // The process settles at half the valve position, so 20 needs the valve at 40 % and 12
        // needs it at 24 %.
        c.SetValue = k < 100 ? 0.0f : (k < 1000 ? 20.0f : 12.0f);
        c.ActValue = static_cast<float>(process);
        ZelvoThreePointStep(&c);
        // The valve runs its full stroke in 30 s, so each call with Open or Close set moves it by
        // 100 * 0.1 / 30, about 0.33 %. The shortest pulse of 0.3 s thus moves it by 1 %.
        valve += (c.Open ? 1.0 : (c.Close ? -1.0 : 0.0)) * 100.0 * dt / 30.0;
        // The end stops of the valve. The block isn't told the real position, so the CSV can set
        // it against the block's own estimate.
        valve = std::fmin(100.0, std::fmax(0.0, valve));
        process += dt / 15.0 * (0.5 * valve - process);
        csv.Row({k * dt, c.SetValue, process, valve, c.EstimatedPosition});
        pulses.Row({k * dt, double(c.Open), double(c.Close)});
    }
}

// ---- the two tuning experiments on the same process ----

void TuningFigures() {
    const double dt = 0.1;
    SetCycle(dt);
    {
        Process p(1.5f, 10.0f, 3.0f, 2.0f);
        struct ZelvoOscillationTuning t {};
        // With a process gain of 1.5, holding 40 takes an output of about 26.7. It lies between
        // MinOut and MaxOut, so switching between them can drive the process to both sides of the
        // set value.
        t.SetValue = 40.0f;
        t.MinOut = 0.0f;
        t.MaxOut = 60.0f;
        t.Enable = ZELVO_TRUE;
        Csv csv("relay", {"t", "ActValue", "Out", "SetValue", "TuningState"});
        float y = 0.0f;
        int k = 0;
        // Ends on a result or an error; the bound of 6000 calls, or 600 s, stops an experiment
        // that yields neither.
        for (; k < 6000 && !t.TuningDone && !t.Error; ++k) {
            t.ActValue = y;
            // Five calls with Start false let the block run enabled first, so that Start then
            // rises in front of it.
            t.Start = k >= 5 ? ZELVO_TRUE : ZELVO_FALSE;
            ZelvoOscillationTuning(&t);
            y = p.Step(t.Out);
            csv.Row({k * dt, y, t.Out, t.SetValue, double(t.TuningState)});
        }
        // Covers both an error and a run out of calls. Exiting with 1 keeps a caller from taking
        // the unfinished curve for a result.
        if (!t.TuningDone) {
            std::fprintf(stderr, "the relay experiment gave no result (0x%08X)\n",
                         static_cast<unsigned>(t.StatusID));
            std::exit(1);
        }
    }
    {
        Process p(1.5f, 10.0f, 3.0f, 2.0f);
        struct ZelvoStepTuning t {};
        t.SettlingTime = 10.0f;
        // With the process gain of 1.5 this step moves the process value by 45 in the end.
        t.StepHeight = 30.0f;
        t.Enable = ZELVO_TRUE;
        t.Update = ZELVO_TRUE;
        Csv csv("step", {"t", "ActValue", "Out", "TuningState"});
        float y = 0.0f;
        for (int k = 0; k < 6000 && !t.TuningDone && !t.Error; ++k) {
            t.ActValue = y;
            t.Start = k >= 5 ? ZELVO_TRUE : ZELVO_FALSE;
            ZelvoStepTuning(&t);
            y = p.Step(t.Out);
            csv.Row({k * dt, y, t.Out, double(t.TuningState)});
        }
        if (!t.TuningDone) {
            std::fprintf(stderr, "the step experiment gave no result (0x%08X)\n",
                         static_cast<unsigned>(t.StatusID));
            std::exit(1);
        }
        // What the block identified, for the marks on the picture.
        Csv result("step_result", {"ProcessGain", "SumTimeConstant", "StepHeight"});
        // For comparison, the simulated process has a gain of 1.5, and its lags and dead time add
        // up to 10 + 3 + 2 = 15 s.
        result.Row({t.ProcessGain, t.SumTimeConstant, t.StepHeight});
    }
}

// ---- the blocks added beside the controllers: lead-lag, notch, two-point, split, program ----

// A lead-lag feed-forward of a load step, and the notch on a sine sweep with and without it.
void LeadLagNotchFigures() {
    const double dt = 0.01;
    SetCycle(dt);
    struct ZelvoLeadLag lead {
    }, lag{};
    lead.Gain = lag.Gain = 1.0f;
    // An ideal lead-lag answers a unit step with a first jump of LeadTime over LagTime: 4 for the
    // lead, 0.25 for the lag. Both then settle at the gain of 1.
    lead.LeadTime = 2.0f;
    lead.LagTime = 0.5f;
    lag.LeadTime = 0.5f;
    lag.LagTime = 2.0f;
    lead.Enable = lag.Enable = ZELVO_TRUE;
    Csv steps("lead_lag", {"t", "In", "lead (2 s over 0.5 s)", "lag (0.5 s over 2 s)"});
    for (int k = 0; k < 800; ++k) {
        const float in = k * dt >= 1.0 ? 1.0f : 0.0f;
        lead.In = lag.In = in;
        ZelvoLeadLag(&lead);
        ZelvoLeadLag(&lag);
        steps.Row({k * dt, in, lead.Out, lag.Out});
    }
    const double t = 0.001;
    // The sweep needs a shorter cycle: at 10 ms a 50 Hz sine would get just two samples per
    // period, at 1 ms it gets 20. The lead and lag blocks are finished by now, so the change
    // doesn't touch them.
    SetCycle(t);
    struct ZelvoNotch n {};
    n.Frequency = 50.0f;
    n.Width = 10.0f;
    n.Depth = 0.05f;
    n.Enable = ZELVO_TRUE;
    Csv sweep("notch", {"t", "In", "Out", "frequency (Hz)"});
    double phase = 0.0;
    for (int k = 0; k < 4000; ++k) {
        const double f = 20.0 + 60.0 * k / 4000.0; // 20 to 80 Hz in 4 s
        // The phase is summed up because the frequency changes. With sin(2 * pi * f * t) the rate
        // of the phase would reach 140 Hz at the end of the sweep instead of 80.
        phase += 2.0 * 3.141592653589793 * f * t;
        n.In = static_cast<float>(std::sin(phase));
        ZelvoNotch(&n);
        sweep.Row({k * t, n.In, n.Out, f});
    }
}

// A cold room: the compressor switched by ZelvoTwoPoint (cooling) with minimum times.
void TwoPointFigure() {
    const double dt = 1.0;
    SetCycle(dt);
    struct ZelvoTwoPoint c {};
    c.SetValue = 4.0f;
    // Half the hysteresis lies on each side of the set value: with Invert the compressor starts
    // above 5 °C and stops below 3 °C, as far as the minimum times allow.
    c.Hysteresis = 2.0f;
    c.MinOnTime = 120.0f;
    c.MinOffTime = 180.0f;
    c.Invert = ZELVO_TRUE;
    c.Enable = ZELVO_TRUE;
    Csv csv("two_point", {"t", "ActValue", "SetValue"});
    Csv pulses("two_point_pulses", {"t", "Out"});
    double room = 8.0;
    for (int k = 0; k < 3600; ++k) {
        c.ActValue = static_cast<float>(room);
        ZelvoTwoPoint(&c);
        // Near 4 °C the room warms by about 0.0053 K/s and cools by about 0.0147 K/s with the
        // compressor on. The 2 K band then takes about 375 s up and 136 s down, both longer than
        // the minimum times.
        room += dt * ((20.0 - room) / 3000.0 - (c.Out ? 0.02 : 0.0));
        csv.Row({k * dt, room, c.SetValue});
        pulses.Row({k * dt, c.Out ? 1.0 : 0.0});
    }
}

// ZelvoSplitRange over its input range.
void SplitRangeFigure() {
    SetCycle(0.01);
    struct ZelvoSplitRange c {};
    c.DeadBand = 5.0f;
    c.HeatGain = 1.0f;
    c.CoolGain = 3.0f;
    c.HeatMin = 10.0f;
    c.CoolMin = 20.0f;
    c.Enable = ZELVO_TRUE;
    // The column t carries the input In here, not a time, so the plot's horizontal axis is the
    // input.
    Csv csv("split_range", {"t", "Heat", "Cool"});
    for (int k = -1000; k <= 1000; ++k) {
        // Dividing an integer counter gives steps of 0.1 from -100 to 100 without a summed
        // rounding error, and hits 0 exactly.
        c.In = static_cast<float>(k) / 10.0f;
        ZelvoSplitRange(&c);
        csv.Row({c.In, c.Heat, c.Cool});
    }
}

// A furnace program with holdback: the program time waits while the furnace lags.
void SetpointProgramFigure() {
    const double dt = 1.0;
    SetCycle(dt);
    struct ZelvoSetpointProgram c {};
    // Filled by position. The first ramp at 1 K/s is faster than the furnace can heat, so holdback
    // comes in; the second, 300 K in 600 s, asks for 0.5 K/s, which it can follow.
    c.Segments[0] = ZelvoProgramSegment{600.0f, 1.0f, 0.0f, 600.0f, ZELVO_SEGMENT_RATE, {}};
    c.Segments[1] = ZelvoProgramSegment{900.0f, 0.0f, 600.0f, 900.0f, ZELVO_SEGMENT_TIME, {}};
    c.Segments[2] = ZelvoProgramSegment{100.0f, 0.5f, 0.0f, 0.0f, ZELVO_SEGMENT_RATE, {}};
    c.SegmentCount = 3;
    // Both directions are needed: the last ramp falls at 0.5 K/s but the furnace cools at 0.3 K/s
    // at most, so there it lags above the set value.
    c.HoldbackMode = ZELVO_HOLDBACK_BOTH;
    c.HoldbackBand = 20.0f;
    c.StartFromActual = ZELVO_TRUE;
    c.Start = ZELVO_TRUE;
    c.Enable = ZELVO_TRUE;
    Csv csv("setpoint_program", {"t", "SetValue", "ActValue", "InHoldback x 100"});
    double furnace = 20.0;
    for (int k = 0; k < 5400; ++k) {
        c.ActValue = static_cast<float>(furnace);
        ZelvoSetpointProgram(&c);
        // A furnace that heats at most 0.6 K/s and cools at most 0.3 K/s towards the set value.
        const double step =
            std::fmax(-0.3, std::fmin(0.6, (static_cast<double>(c.SetValue) - furnace) / 20.0));
        // The rate is a twentieth of the gap within its bounds, so full heating needs a gap of 12
        // K. Following 0.5 K/s takes a gap of 10 K, inside the holdback band of 20 K.
        furnace += step * dt;
        // The flag is scaled to 100 so that it stays visible beside temperatures of up to 900.
        csv.Row({k * dt, c.SetValue, furnace, c.InHoldback ? 100.0 : 0.0});
    }
}

} // namespace

int main(int argc, char** argv) {
    // Wrong usage returns 2, while a file that can't be opened or a failed tuning run exits with
    // 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    // The directory must already exist, since opening a file doesn't create it.
    g_dir = argv[1];
    // The figures share no blocks and may run in any order, as long as each sets its own cycle
    // time: LeadLagNotchFigures, for one, leaves 1 ms behind.
    ProtocolFigures();
    LinearFigures();
    LimiterFigure();
    PidFigure();
    Pid2DofFigure();
    PulseFigures();
    LevelFigure();
    ThreePointStepFigure();
    TuningFigures();
    LeadLagNotchFigures();
    TwoPointFigure();
    SplitRangeFigure();
    SetpointProgramFigure();
    return 0;
}
