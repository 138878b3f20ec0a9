// SPDX-License-Identifier: Apache-2.0
// ZelvoPWMSchedule against the plain step-by-step form of its period start: first every channel's
// pulse, then the free share set to 100 %, then every channel's place, then every channel's
// output, each as a separate loop over all channels with routines that work on channel
// ChannelTable.Index. The block does all of it in one pass over the channels; this test holds the
// two side by side, call by call and bit for bit, over random parameter sets, demands, cycle
// times, update edges, a missing duty-cycle array and re-enabling.
//
// The step-by-step form keeps its own copy of every record, table and timer; it shares nothing
// with the block but the application's duty-cycle array and the cycle time the host reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zelvo/host_runtime.h"
#include "zelvo/zelvo.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint32_t Bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}
std::int32_t Code(std::uint32_t code) {
    return std::bit_cast<std::int32_t>(code);
}

// ---- The step-by-step form ----

// How often the branches of the steps were taken, so that the test can tell that its random sets
// reach all of them.
struct Paths {
    long takeOvers = 0;
    long refusals = 0;
    long newPeriods = 0;
    long nanDemands = 0;
    long limitedDemands = 0; // cut to the upper or raised to the lower duty limit
    long exactFits = 0;      // needed == FreePercent, which counts as not fitting
    long movedToEnd = 0;
    long split = 0;
    long splitStartTooShort = 0;
    long splitEndTooShort = 0;
    long pauseBeforeTooShort = 0;
    long pauseAfterTooShort = 0;
    long wrappedPartOn = 0; // an output TRUE from the part of a split pulse at the period end
    long onToPeriodEnd = 0; // an output TRUE behind the pulse, which runs to the period end
    long negativeStart = 0; // a pulse moved to the end that starts before the period start
    long missingArray = 0;
};
Paths g_paths;

struct LitChannelRecord { // six REALs, in the block's order
    float DutyCycleOld;
    float OnTime;
    float WrappedOnTime;
    float StartTime;
    float OffTime;
    float RemainingOnTime;
};
static_assert(sizeof(LitChannelRecord) == sizeof(ChannelRecord));

struct LitChannelTable {
    std::uint16_t Index = 0;
    std::uint16_t Count = 0;
    std::uint16_t Capacity = 0;
    std::vector<LitChannelRecord> Records; // "heap": Capacity entries while held
    std::vector<std::uint8_t> Outputs;
};

void CalculateOnOffTimes(const float* dutyCycles, float periodUsed, float minPulseWidthUsed,
                         float minPauseWidthUsed, LitChannelTable* table) {
    LitChannelRecord& r = table->Records[table->Index];
    const float d = dutyCycles[table->Index];
    if (d != r.DutyCycleOld) {
        r.RemainingOnTime = 0.0f;
    }
    if (d >= 100.0f) {
        r.DutyCycleOld = 100.0f;
    } else if (d <= 0.0f || std::isnan(d)) {
        // The block's one deliberate departure from the plain steps: a NaN demand counts as 0 %
        // (the plain steps would let it through the limits and into the placement of every
        // channel behind it). Only NaN is treated so; the carry above is dropped as for any
        // demand that differs from DutyCycleOld.
        if (std::isnan(d)) {
            ++g_paths.nanDemands;
        }
        r.DutyCycleOld = 0.0f;
    } else {
        float x = d;
        const float upper = minPauseWidthUsed * -100.0f / periodUsed + 100.0f;
        if (x > upper) {
            x = upper;
            ++g_paths.limitedDemands;
        }
        const float lower = minPulseWidthUsed * 100.0f / periodUsed;
        if (x < lower) {
            x = lower;
            ++g_paths.limitedDemands;
        }
        r.DutyCycleOld = x;
    }
    const float pulse = periodUsed * r.DutyCycleOld / 100.0f;
    const float remainingBefore = r.RemainingOnTime;
    r.OnTime = pulse + r.RemainingOnTime;
    r.OffTime = (periodUsed - pulse) - remainingBefore;
    r.RemainingOnTime = r.OnTime;
    r.WrappedOnTime = 0.0f;
    r.StartTime = 0.0f;
}

void PulseMode(std::int32_t modeUsed, float periodUsed, float minPulseWidthUsed, float* freePercent,
               LitChannelTable* table) {
    LitChannelRecord& r = table->Records[table->Index];
    if (modeUsed == 0) {
        ++g_paths.movedToEnd;
        r.StartTime = r.OffTime;
        r.OffTime = 0.0f;
        *freePercent = 100.0f;
    } else if (modeUsed == 1) {
        ++g_paths.split;
        const float room = periodUsed * *freePercent / 100.0f;
        r.WrappedOnTime = room;
        r.OnTime = r.OnTime - room;
        r.StartTime = 0.0f;
        *freePercent = r.OnTime * -100.0f / periodUsed + 100.0f;
        if (0.0f < r.OnTime && r.OnTime < minPulseWidthUsed) {
            ++g_paths.splitStartTooShort;
            r.WrappedOnTime = r.WrappedOnTime + r.OnTime - minPulseWidthUsed;
            r.OnTime = minPulseWidthUsed;
            *freePercent = minPulseWidthUsed * -100.0f / periodUsed + 100.0f;
        }
        if (0.0f < r.WrappedOnTime && r.WrappedOnTime < minPulseWidthUsed) {
            ++g_paths.splitEndTooShort;
            r.OnTime = r.OnTime + r.WrappedOnTime;
            r.WrappedOnTime = 0.0f;
            *freePercent = r.OnTime * -100.0f / periodUsed + 100.0f;
        }
    }
}

void CheckOffTimes(float periodUsed, float minPauseWidthUsed, float* freePercent,
                   LitChannelTable* table) {
    LitChannelRecord& r = table->Records[table->Index];
    if (0.0f < r.StartTime && r.StartTime < minPauseWidthUsed) {
        ++g_paths.pauseBeforeTooShort;
        r.OffTime = r.OffTime + r.StartTime - minPauseWidthUsed;
        r.StartTime = minPauseWidthUsed;
        *freePercent = r.OffTime * 100.0f / periodUsed;
        if (r.OffTime <= 0.0f) {
            return;
        }
    } else if (r.OffTime <= 0.0f) {
        return;
    }
    if (0.0f < r.OffTime && r.OffTime < minPauseWidthUsed) {
        ++g_paths.pauseAfterTooShort;
        r.StartTime = r.StartTime + r.OffTime;
        r.OffTime = 0.0f;
        *freePercent = 100.0f;
    }
}

void ArrangePulse(std::int32_t modeUsed, float periodUsed, float minPulseWidthUsed,
                  float minPauseWidthUsed, float* freePercent, LitChannelTable* table) {
    LitChannelRecord& r = table->Records[table->Index];
    if (r.DutyCycleOld <= 0.0f || r.DutyCycleOld >= 100.0f) {
        return;
    }
    const float needed = (r.OnTime + r.WrappedOnTime) * 100.0f / periodUsed;
    if (needed >= *freePercent) {
        if (needed == *freePercent) {
            ++g_paths.exactFits;
        }
        PulseMode(modeUsed, periodUsed, minPulseWidthUsed, freePercent, table);
        return;
    }
    const float used = periodUsed * (100.0f - *freePercent) / 100.0f;
    *freePercent = (used + r.OnTime) * -100.0f / periodUsed + 100.0f;
    r.OffTime = (periodUsed - used) - r.OnTime;
    r.StartTime = used;
    CheckOffTimes(periodUsed, minPauseWidthUsed, freePercent, table);
}

void SetOutput(float timer, float periodUsed, float cycleTime, LitChannelTable* table) {
    LitChannelRecord& r = table->Records[table->Index];
    if (r.StartTime < 0.0f) {
        ++g_paths.negativeStart;
    }
    bool out;
    if (r.StartTime > 0.0f && timer < r.StartTime) {
        out = false;
    } else if (r.OnTime > 0.0f && timer < r.StartTime + r.OnTime) {
        out = true;
    } else if (r.OffTime <= 0.0f) {
        out = true;
        ++g_paths.onToPeriodEnd;
    } else if (timer >= periodUsed - r.WrappedOnTime) {
        out = true;
        if (r.WrappedOnTime > 0.0f) {
            ++g_paths.wrappedPartOn;
        }
    } else {
        out = false;
    }
    if (out) {
        r.RemainingOnTime = r.RemainingOnTime - cycleTime * 10000.0f;
    }
    table->Outputs[table->Index] = out ? 1 : 0;
}

// The instance with the frame with enable check around the steps above; the heap is a vector
// that never fails.
struct LiteralSchedule {
    // inputs
    float Period = 0.0f;
    float MinPulseWidth = 0.0f;
    float MinPauseWidth = 0.0f;
    std::int32_t Mode = 0;
    std::uint16_t ChannelCount = 0;
    std::uintptr_t DutyCycleArray = 0;
    bool Enable = false;
    bool Update = false;
    // outputs
    std::int32_t StatusID = 0;
    bool OutArrayPublished = false;
    bool Active = false;
    bool Error = false;
    bool UpdateDone = false;
    // internal
    float CycleTime = 0.0f;
    bool ParametersValid = false;
    std::uint16_t ChannelCountUsed = 0;
    std::int32_t ModeUsed = 0;
    float MinPulseWidthUsed = 0.0f;
    float MinPauseWidthUsed = 0.0f;
    float PeriodUsed = 0.0f;
    float FreePercent = 0.0f;
    float PeriodTimer = 0.0f;
    LitChannelTable ChannelTable;
    bool UpdateOld = false;
    bool EnableOld = false;
    bool EnableCheckFailed = false;
    bool CheckPending = false;
    std::int32_t CheckStatus = 0;

    std::uint32_t hostCycleUs = 0; // what the host's task reports

    float GetCycleTime() const { return static_cast<float>(hostCycleUs) / 1000000.0f; }

    void SetError(std::uint32_t code) {
        StatusID = Code(code);
        Active = false;
        Error = true;
    }
    void SetWarning(std::uint32_t code) {
        StatusID = Code(code);
        Active = true;
        Error = false;
    }
    void SetUpdateStatus(std::uint32_t error, std::uint32_t warning) {
        if (ParametersValid) {
            SetWarning(warning);
        } else {
            SetError(error);
        }
    }

    std::uint16_t EnableParameters(std::uint16_t count, std::uint16_t* countUsed,
                                   LitChannelTable* table) {
        *countUsed = count;
        table->Count = count;
        if (table->Capacity == count) {
            return 0;
        }
        // Fresh heap memory holds anything: the take-over has to clear it.
        table->Outputs.assign(count, 0xA5);
        table->Records.assign(count, LitChannelRecord{kNaN, -1.0f, 2.0f, -3.0f, 4.0f, kInf});
        table->Capacity = count;
        return 0;
    }

    bool CheckEnableParameters() {
        if (ChannelCount == 0 || ChannelCount > 500) {
            SetError(0xC0F00427);
            return false;
        }
        if (EnableParameters(ChannelCount, &ChannelCountUsed, &ChannelTable) != 0) {
            SetError(0xC0F00003);
            return false;
        }
        return true;
    }

    void UpdateParameters() {
        PeriodUsed = Period * 10000.0f;
        if (MinPulseWidth == 0.0f) {
            MinPulseWidthUsed = CycleTime * 10000.0f;
        } else {
            MinPulseWidthUsed = MinPulseWidth * 10000.0f;
        }
        MinPauseWidthUsed = MinPauseWidth * 10000.0f;
        ModeUsed = Mode;
        PeriodTimer = PeriodUsed;
        for (std::uint16_t i = 0; i < ChannelTable.Count; ++i) {
            ChannelTable.Records[i] = LitChannelRecord{};
            ChannelTable.Outputs[i] = 0;
        }
    }

    void CheckUpdateParameters() {
        // Beyond the table's first row, the block refuses a period whose count of ticks is no
        // finite REAL: such a period would never end.
        if (Period <= CycleTime || !(Period * 10000.0f <= std::numeric_limits<float>::max())) {
            SetUpdateStatus(0xC0F00426, 0x80F00428);
        } else if (Period <= MinPulseWidth) {
            SetUpdateStatus(0xC0F00424, 0x80F00426);
        } else if (MinPulseWidth > 0.0f && CycleTime > MinPulseWidth) {
            SetUpdateStatus(0xC0F00425, 0x80F00427);
        } else if (Period <= MinPauseWidth) {
            SetUpdateStatus(0xC0F00430, 0x80F0042F);
        } else if (MinPauseWidth > 0.0f && CycleTime > MinPauseWidth) {
            SetUpdateStatus(0xC0F0041E, 0x80F0041E);
        } else if (static_cast<std::uint32_t>(Mode) != 0 && static_cast<std::uint32_t>(Mode) != 1) {
            SetUpdateStatus(0xC0F00431, 0x80F00430);
        } else {
            ++g_paths.takeOvers;
            StatusID = 0;
            Active = true;
            Error = false;
            UpdateParameters();
            ParametersValid = true;
            UpdateDone = true;
        }
        if (StatusID != 0) {
            ++g_paths.refusals;
        }
        CheckStatus = StatusID;
    }

    void CyclicCode() {
        if (DutyCycleArray == 0) {
            ++g_paths.missingArray;
            SetError(0xC0F00432);
            return;
        }
        StatusID = CheckStatus;
        Active = true;
        Error = false;
        LitChannelTable& t = ChannelTable;
        if (PeriodTimer >= PeriodUsed) {
            ++g_paths.newPeriods;
            PeriodTimer = 0.0f;
            const auto* dutyCycles = reinterpret_cast<const float*>(DutyCycleArray);
            for (t.Index = 0; t.Index < t.Count; ++t.Index) {
                CalculateOnOffTimes(dutyCycles, PeriodUsed, MinPulseWidthUsed, MinPauseWidthUsed,
                                    &t);
            }
            FreePercent = 100.0f;
            for (t.Index = 0; t.Index < t.Count; ++t.Index) {
                ArrangePulse(ModeUsed, PeriodUsed, MinPulseWidthUsed, MinPauseWidthUsed,
                             &FreePercent, &t);
            }
        }
        for (t.Index = 0; t.Index < t.Count; ++t.Index) {
            SetOutput(PeriodTimer, PeriodUsed, CycleTime, &t);
        }
        OutArrayPublished = true;
        PeriodTimer = PeriodTimer + CycleTime * 10000.0f;
    }

    void ResetOutputs() {
        OutArrayPublished = false;
        Active = false;
        Error = false;
        UpdateDone = false;
        StatusID = 0;
    }

    void ResetInternalData() {
        ChannelTable = LitChannelTable{}; // releases the memory
        CycleTime = 0.0f;
        ParametersValid = false;
        ChannelCountUsed = 0;
        ModeUsed = 0;
        MinPulseWidthUsed = 0.0f;
        MinPauseWidthUsed = 0.0f;
        PeriodUsed = 0.0f;
        FreePercent = 0.0f;
        PeriodTimer = 0.0f;
        UpdateOld = false;
        EnableOld = false;
        EnableCheckFailed = false;
        CheckPending = false;
        CheckStatus = 0;
    }

    void Call() {
        if (!Enable) {
            if (EnableOld) {
                ResetInternalData();
            }
            ResetOutputs();
            return;
        }
        if (!EnableOld) {
            CycleTime = GetCycleTime();
            if (CycleTime <= 0.0f) {
                return;
            }
            ParametersValid = false;
            const bool passed = CheckEnableParameters();
            EnableCheckFailed = !passed;
            CheckPending = passed;
        }
        if (Update && !UpdateOld) {
            CheckPending = !EnableCheckFailed;
        }
        if (CheckPending) {
            CheckUpdateParameters();
            CheckPending = false;
        }
        UpdateDone = UpdateDone && Update;
        if (ParametersValid) {
            CyclicCode();
        }
        UpdateOld = Update;
        EnableOld = Enable;
    }
};

// ---- Comparison ----

// Everything the block keeps against the step-by-step form: frame, values in force, free share,
// timer, table, and while parameters are in force every channel record and output byte.
::testing::AssertionResult Same(const struct ZelvoPWMSchedule& b, const LiteralSchedule& m) {
    std::ostringstream diff;
    auto real = [&](const char* name, float block, float literal) {
        if (Bits(block) != Bits(literal)) {
            diff << name << ": block " << block << " (0x" << std::hex << Bits(block) << "), steps "
                 << literal << " (0x" << Bits(literal) << std::dec << ")\n";
        }
    };
    auto whole = [&](const char* name, long long block, long long literal) {
        if (block != literal) {
            diff << name << ": block " << block << ", steps " << literal << "\n";
        }
    };
    whole("StatusID", b.StatusID, m.StatusID);
    whole("Active", b.Active, m.Active);
    whole("Error", b.Error, m.Error);
    whole("UpdateDone", b.UpdateDone, m.UpdateDone);
    whole("ParametersValid", b.ParametersValid, m.ParametersValid);
    whole("EnableOld", b.EnableOld, m.EnableOld);
    whole("UpdateOld", b.UpdateOld, m.UpdateOld);
    whole("EnableCheckFailed", b.EnableCheckFailed, m.EnableCheckFailed);
    whole("CheckPending", b.CheckPending, m.CheckPending);
    whole("CheckStatus", b.CheckStatus, m.CheckStatus);
    whole("ChannelCountUsed", b.ChannelCountUsed, m.ChannelCountUsed);
    whole("ModeUsed", b.ModeUsed, m.ModeUsed);
    real("CycleTime", b.CycleTime, m.CycleTime);
    real("PeriodUsed", b.PeriodUsed, m.PeriodUsed);
    real("MinPulseWidthUsed", b.MinPulseWidthUsed, m.MinPulseWidthUsed);
    real("MinPauseWidthUsed", b.MinPauseWidthUsed, m.MinPauseWidthUsed);
    real("FreePercent", b.FreePercent, m.FreePercent);
    real("PeriodTimer", b.PeriodTimer, m.PeriodTimer);
    const ChannelTable& t = b.ChannelTable;
    whole("ChannelTable.Index", t.Index, m.ChannelTable.Index);
    whole("ChannelTable.Count", t.Count, m.ChannelTable.Count);
    whole("ChannelTable.Capacity", t.Capacity, m.ChannelTable.Capacity);
    whole("OutArray published", b.OutArray != 0, m.OutArrayPublished);
    if (b.OutArray != 0 && b.OutArray != t.Outputs) {
        diff << "OutArray is not the table's outputs\n";
    }
    if (m.ParametersValid && t.Capacity == m.ChannelTable.Capacity) {
        // Before the first take-over of an enable phase the block's memory is as acquired.
        const auto* records = reinterpret_cast<const ChannelRecord*>(t.Records);
        const auto* outputs = reinterpret_cast<const ZelvoBOOL*>(t.Outputs);
        const size_t n = m.ChannelTable.Count;
        if (std::memcmp(records, m.ChannelTable.Records.data(), n * sizeof(ChannelRecord)) != 0) {
            for (size_t i = 0; i < n && static_cast<long long>(diff.tellp()) < 2000; ++i) {
                const ChannelRecord& c = records[i];
                const LitChannelRecord& l = m.ChannelTable.Records[i];
                const std::string at = "channel " + std::to_string(i) + " ";
                real((at + "DutyCycleOld").c_str(), c.DutyCycleOld, l.DutyCycleOld);
                real((at + "OnTime").c_str(), c.OnTime, l.OnTime);
                real((at + "WrappedOnTime").c_str(), c.WrappedOnTime, l.WrappedOnTime);
                real((at + "StartTime").c_str(), c.StartTime, l.StartTime);
                real((at + "OffTime").c_str(), c.OffTime, l.OffTime);
                real((at + "RemainingOnTime").c_str(), c.RemainingOnTime, l.RemainingOnTime);
            }
        }
        if (std::memcmp(outputs, m.ChannelTable.Outputs.data(), n) != 0) {
            for (size_t i = 0; i < n; ++i) {
                if (outputs[i] != m.ChannelTable.Outputs[i]) {
                    diff << "output " << i << ": block " << int{outputs[i]} << ", steps "
                         << int{m.ChannelTable.Outputs[i]} << "\n";
                }
            }
        }
    }
    const std::string text = diff.str();
    if (text.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << text;
}

// ---- Random runs ----

class Runs {
public:
    explicit Runs(unsigned seed) : rng_(seed) {}

    std::mt19937 rng_;
    struct ZelvoPWMSchedule b {};
    LiteralSchedule m;
    std::vector<float> demands; // the application's array, exactly ChannelCount long
    long calls = 0;
    long channelSteps = 0;
    long runningSets = 0; // sets in which the channels ran at all

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool Chance(int n) { return Pick(n) == 0; }
    float Uniform(float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(rng_);
    }

    void SetHostCycle(std::uint32_t us) {
        ZelvoHostSetCycleTime(us);
        m.hostCycleUs = us;
    }
    std::uint32_t RandomCycleUs() {
        constexpr std::uint32_t kCycles[] = {1000,  2500,  10000,  20000,
                                             33333, 50000, 100000, 123457};
        if (Chance(4)) {
            return static_cast<std::uint32_t>(std::uniform_int_distribution<int>(7, 250000)(rng_));
        }
        return kCycles[Pick(8)];
    }

    // Mostly accepted parameters: periods of just over one to 64 cycles, whole and not, minimum
    // pulse and pause of 0, negative, one or a few cycles or a fraction of the period; now and
    // then a period of ticks near the top of REAL or beyond it, and a set that the check
    // refuses.
    void RandomParameters(float c) {
        constexpr float kRatios[] = {1.0001f, 1.25f, 1.5f,  2.0f,   2.5f,  3.0f,  4.0f,  5.0f,
                                     7.0f,    9.99f, 10.0f, 10.01f, 16.0f, 20.0f, 33.3f, 64.0f};
        const float ratio = Chance(4) ? Uniform(1.0f, 40.0f) : kRatios[Pick(16)];
        float period = c * ratio;
        if (Chance(2)) {
            const float nice = std::round(period * 1000.0f) / 1000.0f; // decimal seconds
            if (nice > c) {
                period = nice;
            }
        }
        if (Chance(200)) {
            period = c; // refused
        } else if (Chance(200)) {
            period = Chance(2) ? 1e30f : 4e34f; // ticks near the top of REAL, and beyond it
        }
        auto width = [&](int zeroShare) {
            constexpr float kFractions[] = {0.05f, 0.1f,  0.2f, 0.25f, 0.3f,  1.0f / 3.0f,
                                            0.5f,  0.75f, 0.9f, 0.99f, 0.999f};
            const int r = Pick(100);
            if (r < zeroShare) {
                return 0.0f;
            }
            if (r < zeroShare + 3) {
                return -0.0f;
            }
            if (r < zeroShare + 10) {
                return Chance(2) ? -c : -1e6f;
            }
            if (r < zeroShare + 22) {
                return c * static_cast<float>(1 + Pick(3));
            }
            if (r < 97) {
                const float w = period * kFractions[Pick(11)];
                return w < c ? c : w;
            }
            return Chance(2) ? period : c * 0.5f; // refused
        };
        m.Period = b.Period = period;
        m.MinPulseWidth = b.MinPulseWidth = width(25);
        m.MinPauseWidth = b.MinPauseWidth = width(40);
        std::int32_t mode = Pick(2);
        if (Chance(40)) {
            constexpr std::int32_t kBad[] = {2, -1, 0x7FFFFFFF};
            mode = kBad[Pick(3)];
        }
        m.Mode = mode;
        b.Mode = static_cast<ZelvoPWMScheduleMode>(mode);
    }

    // One demand, from a mix that reaches every branch: the limits and their neighbours, exact
    // fractions and whole calls, 0, 100 and beyond, negative, tiny, infinite and NaN.
    float RandomDemand(size_t channel) {
        const float period = m.PeriodUsed > 0.0f ? m.PeriodUsed : m.Period * 10000.0f;
        const float minPulse = m.MinPulseWidthUsed;
        const float minPause = m.MinPauseWidthUsed;
        const float tick = m.CycleTime * 10000.0f;
        const float callsPerPeriod = tick > 0.0f ? period / tick : 10.0f;
        const int r = Pick(100);
        if (r < 25) {
            return Uniform(0.0f, 100.0f);
        }
        if (r < 33) {
            return static_cast<float>(Pick(101));
        }
        if (r < 43) { // a whole number of calls
            const bool usable = callsPerPeriod >= 1.0f && callsPerPeriod < 200.0f;
            const int n = usable ? static_cast<int>(callsPerPeriod) : 10;
            return static_cast<float>(Pick(n + 1)) * 100.0f / (usable ? callsPerPeriod : 10.0f);
        }
        if (r < 51) {
            return 100.0f / static_cast<float>(1 + Pick(10));
        }
        if (r < 61) { // the duty limits and their neighbours
            float x = Chance(2) ? minPause * -100.0f / period + 100.0f : minPulse * 100.0f / period;
            const int side = Pick(3);
            if (side == 1) {
                x = std::nextafter(x, kInf);
            } else if (side == 2) {
                x = std::nextafter(x, -kInf);
            }
            return x;
        }
        if (r < 66) {
            return channel > 0 && channel <= demands.size() ? demands[channel - 1] : 50.0f;
        }
        const float kSpecial[] = {0.0f,
                                  -0.0f,
                                  100.0f,
                                  100.0f,
                                  std::nextafter(100.0f, kInf),
                                  std::nextafter(100.0f, 0.0f),
                                  99.9f,
                                  120.0f,
                                  1e30f,
                                  kInf,
                                  -5.0f,
                                  -100.0f,
                                  -1e-30f,
                                  -kInf,
                                  1e-40f,
                                  std::numeric_limits<float>::denorm_min(),
                                  1e-30f,
                                  1e-7f,
                                  1e-3f,
                                  kNaN};
        constexpr int kCount = static_cast<int>(std::size(kSpecial));
        const int k = Pick(kCount);
        if (k == kCount - 1 && !Chance(3)) {
            return 0.5f; // keep NaN rare
        }
        return kSpecial[k];
    }

    // A whole array: single demands, one value for all (exact fits), or pairs that add up to 100.
    void RandomDemands() {
        const int pattern = Pick(10);
        if (pattern == 0) {
            const float v = RandomDemand(0);
            std::fill(demands.begin(), demands.end(), v);
        } else if (pattern == 1) {
            for (size_t i = 0; i < demands.size(); ++i) {
                demands[i] = i % 2 == 0 ? RandomDemand(i) : 100.0f - demands[i - 1];
            }
        } else {
            for (size_t i = 0; i < demands.size(); ++i) {
                demands[i] = RandomDemand(i);
            }
        }
    }

    std::uint16_t RandomCount() {
        const int r = Pick(100);
        if (r < 1) {
            return Chance(2) ? 0 : 501; // refused at enabling
        }
        if (r < 3) {
            return 500;
        }
        if (r < 8) {
            return static_cast<std::uint16_t>(61 + Pick(439));
        }
        if (r < 30) {
            return static_cast<std::uint16_t>(7 + Pick(54));
        }
        return static_cast<std::uint16_t>(1 + Pick(6));
    }

    // A new enable phase: the count, the application's array and its address.
    void NewCount() {
        const std::uint16_t count = RandomCount();
        m.ChannelCount = b.ChannelCount = count;
        demands.assign(count, 0.0f);
        RandomDemands();
        SetArray(true);
    }
    void SetArray(bool present) {
        const auto address = present && !demands.empty()
                                 ? reinterpret_cast<std::uintptr_t>(demands.data())
                                 : std::uintptr_t{0};
        m.DutyCycleArray = address;
        b.DutyCycleArray = static_cast<ZelvoADDRESS>(address);
    }

    ::testing::AssertionResult Call(bool enable, bool update) {
        m.Enable = enable;
        m.Update = update;
        b.Enable = enable ? ZELVO_TRUE : ZELVO_FALSE;
        b.Update = update ? ZELVO_TRUE : ZELVO_FALSE;
        ZelvoPWMSchedule(&b);
        m.Call();
        ++calls;
        channelSteps += m.ParametersValid ? m.ChannelTable.Count : 0;
        return Same(b, m);
    }

    // One parameter set: an enable phase with update edges, demand changes, a missing array
    // now and then, and re-enabling under another cycle time or count.
    ::testing::AssertionResult Set(int set) {
        b = {};
        m = LiteralSchedule{};
        const long stepsBefore = channelSteps;
        std::uint32_t cycleUs = RandomCycleUs();
        RandomParameters(static_cast<float>(cycleUs) / 1000000.0f);
        // Now and then the block waits at its enable edge for a cycle time.
        SetHostCycle(Chance(20) ? 0 : cycleUs);
        NewCount();
        const int length = m.ChannelCount > 60 ? 60 : (m.ChannelCount > 6 ? 160 : 320);
        bool update = Chance(5); // held while Enable rises
        int updateLeft = update ? 1 + Pick(3) : 0;
        int missingLeft = 0;
        int disabledLeft = 0;
        for (int k = 0; k < length; ++k) {
            if (m.hostCycleUs == 0 && k >= 2) {
                SetHostCycle(cycleUs);
            }
            bool enable = true;
            if (disabledLeft > 0 || Chance(250)) {
                if (disabledLeft == 0) {
                    disabledLeft = 1 + Pick(2);
                }
                enable = false;
                if (--disabledLeft == 0) { // enabled again in the next call
                    if (Chance(2)) {
                        cycleUs = RandomCycleUs();
                        SetHostCycle(cycleUs);
                    }
                    if (Chance(2)) {
                        NewCount();
                    }
                    if (Chance(2)) {
                        RandomParameters(static_cast<float>(cycleUs) / 1000000.0f);
                    }
                }
            }
            if (updateLeft > 0) {
                --updateLeft;
            } else if (update) {
                update = false;
            } else if (Chance(m.ParametersValid ? 120 : 8)) {
                const int what = Pick(5);
                if (what < 3) {
                    RandomParameters(m.CycleTime);
                } else if (what == 3) {
                    m.Period = b.Period = -1.0f; // refused: a warning while running
                } // else the same parameters: a restart of all channels
                if (Chance(10)) {
                    cycleUs = RandomCycleUs();
                    SetHostCycle(cycleUs); // not fetched at an Update edge
                }
                update = true;
                updateLeft = Pick(3);
            }
            if (missingLeft > 0) {
                if (--missingLeft == 0) {
                    SetArray(true);
                }
            } else if (Chance(150)) {
                missingLeft = 1 + Pick(6);
                SetArray(false);
            }
            if (!demands.empty()) {
                if (Chance(25)) {
                    const size_t i = static_cast<size_t>(Pick(static_cast<int>(demands.size())));
                    demands[i] = Chance(3) ? RandomDemand(i) : demands[i] + Uniform(-5.0f, 5.0f);
                } else if (Chance(100)) {
                    RandomDemands();
                } else if (Chance(60) && m.ParametersValid) {
                    // back to the effective duty in force: the carry is kept
                    const size_t i = static_cast<size_t>(Pick(static_cast<int>(demands.size())));
                    if (i < m.ChannelTable.Records.size()) {
                        demands[i] = m.ChannelTable.Records[i].DutyCycleOld;
                    }
                }
            }
            if (::testing::AssertionResult same = Call(enable, update); !same) {
                return ::testing::AssertionFailure()
                       << "set " << set << ", call " << k << " (enable " << enable << ", update "
                       << update << ", count " << m.ChannelCount << ", period " << m.Period
                       << " s, min pulse " << m.MinPulseWidth << " s, min pause " << m.MinPauseWidth
                       << " s, mode " << m.Mode << ", cycle " << m.CycleTime << " s):\n"
                       << same.message();
            }
        }
        runningSets += stepsBefore < channelSteps ? 1 : 0;
        return Call(false, false);
    }
};

TEST(PWMScheduleLiteral, OnePassOverTheChannelsGivesTheSeparateLoopsBitForBit) {
    ZelvoHostHeapFailNext(0);
    ZelvoHostHeapStats before{};
    ZelvoHostHeapGetStats(&before);
    g_paths = Paths{};
    Runs runs(20240611);
    constexpr int kSets = 1500;
    for (int set = 0; set < kSets; ++set) {
        ASSERT_TRUE(runs.Set(set));
    }
    ZelvoHostSetCycleTime(10000);
    ZelvoHostHeapStats after{};
    ZelvoHostHeapGetStats(&after);
    EXPECT_EQ(after.BlocksInUse, before.BlocksInUse);
    EXPECT_EQ(after.BadReleases, before.BadReleases);

    // The random sets must reach every branch of the placement, and not only now and then.
    const Paths& p = g_paths;
    EXPECT_GT(runs.runningSets, kSets * 3 / 4);
    EXPECT_GT(runs.channelSteps, 1000000);
    EXPECT_GT(p.takeOvers, 3000);
    EXPECT_GT(p.refusals, 500);
    EXPECT_GT(p.newPeriods, 20000);
    EXPECT_GT(p.nanDemands, 100);
    EXPECT_GT(p.limitedDemands, 1000);
    EXPECT_GT(p.exactFits, 100);
    EXPECT_GT(p.movedToEnd, 1000);
    EXPECT_GT(p.split, 1000);
    EXPECT_GT(p.splitStartTooShort, 100);
    EXPECT_GT(p.splitEndTooShort, 100);
    EXPECT_GT(p.pauseBeforeTooShort, 100);
    EXPECT_GT(p.pauseAfterTooShort, 100);
    EXPECT_GT(p.wrappedPartOn, 1000);
    EXPECT_GT(p.onToPeriodEnd, 1000);
    EXPECT_GT(p.negativeStart, 100);
    EXPECT_GT(p.missingArray, 100);
    std::printf("sets %d (%ld running), calls %ld, channel steps %ld, take-overs %ld, refused %ld, "
                "periods %ld, NaN %ld, "
                "limited %ld, exact fits %ld, "
                "moved %ld, split %ld (start short %ld, end short %ld), pause before %ld, after "
                "%ld, wrapped on %ld, on to the end %ld, negative start %ld, missing array %ld\n",
                kSets, runs.runningSets, runs.calls, runs.channelSteps, p.takeOvers, p.refusals,
                p.newPeriods, p.nanDemands, p.limitedDemands, p.exactFits, p.movedToEnd, p.split,
                p.splitStartTooShort, p.splitEndTooShort, p.pauseBeforeTooShort,
                p.pauseAfterTooShort, p.wrappedPartOn, p.onToPeriodEnd, p.negativeStart,
                p.missingArray);
}

} // namespace
