// SPDX-License-Identifier: Apache-2.0
// ZelvoPWMSchedule: pulse-width modulation of up to 500 channels that share one period. At every
// period start each channel's pulse is computed from its demand and placed right behind the
// pulses of the channels before it, so that the channels switch on in turn and the load on the
// supply stays flat. All arithmetic in REAL; times in ticks of 100 us.
#include <cstring>

#include "frame/frame.hpp"
#include "modulation/pulse_checks.hpp"
#include "zelvo/runtime.h"

namespace zelvo {
namespace {

using Schedule = struct ::ZelvoPWMSchedule;
using Channel = ::ChannelRecord;
using Table = ::ChannelTable;

constexpr UINT kMaxChannels = 500;
constexpr UDINT kRecordBytes = sizeof(Channel);

Channel* Records(const Table& t) {
    return reinterpret_cast<Channel*>(t.Records);
}
BOOL* Outputs(const Table& t) {
    return reinterpret_cast<BOOL*>(t.Outputs);
}

// ---- Enabling: the channel count and the channels' memory ----

// Both blocks or none: when one acquisition fails, the block that the other one got is given
// back at once, so that Capacity 0 always means that nothing is held. The sizes cannot overflow:
// a UINT count of 24-byte records stays far below the range of UDINT.
UINT ZelvoPWMSchedule_EnableParameters(UINT count, UINT* countUsed, Table* table) {
    *countUsed = count;
    table->Count = count;
    if (table->Capacity == count) {
        return 0;
    }
    const UDINT outputBytes = count;
    const UDINT recordBytes = static_cast<UDINT>(count) * kRecordBytes;
    const UINT outputStatus = AcquireHeap(outputBytes, &table->Outputs);
    const UINT recordStatus = AcquireHeap(recordBytes, &table->Records);
    if (outputStatus == 0 && recordStatus == 0) {
        table->Capacity = count;
        return 0;
    }
    if (outputStatus == 0) {
        HeapRelease(outputBytes, table->Outputs);
        table->Outputs = 0;
    }
    if (recordStatus == 0) {
        HeapRelease(recordBytes, table->Records);
        table->Records = 0;
    }
    return static_cast<UINT>(outputStatus | recordStatus);
}

bool ZelvoPWMSchedule_CheckEnableParameters(Schedule* b) {
    if (b->ChannelCount == 0 || b->ChannelCount > kMaxChannels) {
        frame::SetError(b, ZELVO_E_SCHEDULE_CHANNELS);
        return false;
    }
    if (ZelvoPWMSchedule_EnableParameters(b->ChannelCount, &b->ChannelCountUsed,
                                          &b->ChannelTable) != 0) {
        frame::SetError(b, ZELVO_E_MEMORY);
        return false;
    }
    return true;
}

// ---- Parameters ----

// Tests in order; each is written so that a NaN parameter fails it.
frame::Verdict ZelvoPWMSchedule_CheckUpdateParameters(const Schedule* b) {
    if (const frame::Verdict v = CheckPulseTiming(b->Period, b->MinPulseWidth, b->CycleTime);
        !v.accepted) {
        return v;
    }
    if (!(b->Period > b->MinPauseWidth)) {
        return frame::Reject(ZELVO_E_SCHEDULE_PERIOD_PAUSE, ZELVO_W_SCHEDULE_PERIOD_PAUSE);
    }
    if (const frame::Verdict v = CheckMinPauseAgainstCycle(b->MinPauseWidth, b->CycleTime);
        !v.accepted) {
        return v;
    }
    return CheckTwoValuedMode(b->Mode);
}

// Every take-over restarts all channels: no carry, outputs off, and a new period at once.
void ZelvoPWMSchedule_UpdateParameters(Schedule* b) {
    b->PeriodUsed = b->Period * kTicksPerSecond;
    b->MinPulseWidthUsed = b->MinPulseWidth == 0.0f ? b->CycleTime * kTicksPerSecond
                                                    : b->MinPulseWidth * kTicksPerSecond;
    b->MinPauseWidthUsed = b->MinPauseWidth * kTicksPerSecond;
    b->ModeUsed = b->Mode;
    b->PeriodTimer = b->PeriodUsed;
    const Table& t = b->ChannelTable;
    std::memset(Records(t), 0, static_cast<size_t>(t.Count) * kRecordBytes);
    std::memset(Outputs(t), 0, t.Count);
}

// ---- One channel at a period start ----

// What a new period needs besides the channel itself. The duty limits depend only on the
// parameters in force; they are computed once per period, not once per channel.
struct PeriodFrame {
    REAL period;     // ticks
    REAL minPulse;   // ticks
    REAL minPause;   // ticks
    REAL upperDuty;  // percent: above it the pause would be shorter than the minimum
    REAL lowerDuty;  // percent: below it the pulse would be shorter than the minimum
    bool wrapAround; // a pulse that does not fit is split rather than moved to the end
};

// The channel's effective duty cycle and its pulse and pause for the new period, carry included.
// A NaN demand is taken as 0: that channel stays off instead of spreading NaN into the placement
// of every channel behind it.
void ZelvoPWMSchedule_CalculateOnOffTimes(REAL demand, const PeriodFrame& p, Channel& c) {
    if (demand != c.DutyCycleOld) {
        c.RemainingOnTime = 0.0f; // a new demand starts without carry
    }
    if (demand >= 100.0f) {
        c.DutyCycleOld = 100.0f;
    } else if (!(demand > 0.0f)) {
        c.DutyCycleOld = 0.0f;
    } else {
        REAL duty = demand;
        if (duty > p.upperDuty) {
            duty = p.upperDuty;
        }
        if (duty < p.lowerDuty) {
            duty = p.lowerDuty; // where the limits cross, the minimum pulse wins
        }
        c.DutyCycleOld = duty;
    }
    const REAL pulse = p.period * c.DutyCycleOld / 100.0f;
    c.OnTime = pulse + c.RemainingOnTime;
    c.OffTime = (p.period - pulse) - c.RemainingOnTime;
    c.RemainingOnTime = c.OnTime;
    c.WrappedOnTime = 0.0f;
    c.StartTime = 0.0f;
}

// A pulse that does not fit into the free rest of the period.
void ZelvoPWMSchedule_PulseMode(const PeriodFrame& p, REAL& freePercent, Channel& c) {
    if (!p.wrapAround) {
        // Moved to end with the period; the next channel is placed from the period start again.
        c.StartTime = c.OffTime;
        c.OffTime = 0.0f;
        freePercent = 100.0f;
        return;
    }
    // Split: the free rest at the end of the period, the remainder at its start, and the next
    // channel follows the remainder.
    const REAL room = p.period * freePercent / 100.0f;
    c.WrappedOnTime = room;
    c.OnTime = c.OnTime - room;
    c.StartTime = 0.0f;
    freePercent = c.OnTime * -100.0f / p.period + 100.0f;
    if (0.0f < c.OnTime && c.OnTime < p.minPulse) {
        // The part at the start would be too short: lengthen it at the cost of the end part.
        c.WrappedOnTime = c.WrappedOnTime + c.OnTime - p.minPulse;
        c.OnTime = p.minPulse;
        freePercent = p.minPulse * -100.0f / p.period + 100.0f;
    }
    if (0.0f < c.WrappedOnTime && c.WrappedOnTime < p.minPulse) {
        // The part at the end would be too short: give it all to the start.
        c.OnTime = c.OnTime + c.WrappedOnTime;
        c.WrappedOnTime = 0.0f;
        freePercent = c.OnTime * -100.0f / p.period + 100.0f;
    }
}

// The minimum pause before and after a pulse just placed behind the others.
void ZelvoPWMSchedule_CheckOffTimes(const PeriodFrame& p, REAL& freePercent, Channel& c) {
    if (!(p.minPause > 0.0f)) {
        return; // no minimum pause: neither test below can hold
    }
    if (0.0f < c.StartTime && c.StartTime < p.minPause) {
        // Too short a pause before the pulse: start it later.
        c.OffTime = c.OffTime + c.StartTime - p.minPause;
        c.StartTime = p.minPause;
        freePercent = c.OffTime * 100.0f / p.period;
        if (c.OffTime <= 0.0f) {
            return;
        }
    } else if (c.OffTime <= 0.0f) {
        return;
    }
    if (0.0f < c.OffTime && c.OffTime < p.minPause) {
        // Too short a pause after the pulse: end it with the period instead, and place the next
        // channel from the period start again.
        c.StartTime = c.StartTime + c.OffTime;
        c.OffTime = 0.0f;
        freePercent = 100.0f;
    }
}

// Channels at 0 % or 100 % keep their pulse at the period start and take no room.
void ZelvoPWMSchedule_ArrangePulse(const PeriodFrame& p, REAL& freePercent, Channel& c) {
    if (c.DutyCycleOld <= 0.0f || c.DutyCycleOld >= 100.0f) {
        return;
    }
    const REAL needed = (c.OnTime + c.WrappedOnTime) * 100.0f / p.period;
    if (needed >= freePercent) { // an exact fit counts as not fitting
        ZelvoPWMSchedule_PulseMode(p, freePercent, c);
        return;
    }
    const REAL used = p.period * (100.0f - freePercent) / 100.0f;
    freePercent = (used + c.OnTime) * -100.0f / p.period + 100.0f;
    c.OffTime = (p.period - used) - c.OnTime;
    c.StartTime = used;
    ZelvoPWMSchedule_CheckOffTimes(p, freePercent, c);
}

// ---- One channel in every call ----

// Whether the channel is on at timer t, the timer at the start of the call. The channel is off
// before its pulse (StartTime > 0 and t < StartTime), on during it (OnTime > 0 and
// t < StartTime + OnTime), and after it on when its pulse runs to the period end (OffTime <= 0)
// or the wrapped part at the end of the period has begun (t >= PeriodUsed - WrappedOnTime).
// This loop runs for every channel in every call, so the tests are ordered for the common cases
// and use that the timer lies in [0, period) and is finite:
// - t < StartTime already implies StartTime > 0;
// - past the start, t < StartTime + OnTime can only hold for OnTime > 0;
// - WrappedOnTime <= 0 (or NaN) puts period - WrappedOnTime at or above the period, beyond t,
//   so that the test of the wrapped part needs no test of WrappedOnTime > 0 of its own (a tiny
//   positive one that leaves period - WrappedOnTime at the period is beyond t as well).
bool IsOn(REAL t, REAL period, const Channel& c) {
    if (t < c.StartTime) {
        return false;
    }
    if (t < c.StartTime + c.OnTime) {
        return true;
    }
    if (c.OffTime <= 0.0f) {
        return true;
    }
    return t >= period - c.WrappedOnTime;
}

// In every call in which the channel is on, its pulse still owed shrinks by one cycle.
BOOL ZelvoPWMSchedule_SetOutput(REAL t, REAL period, REAL tick, Channel& c) {
    if (IsOn(t, period, c)) {
        c.RemainingOnTime -= tick;
        return kTrue;
    }
    return kFalse;
}

void ZelvoPWMSchedule_CyclicCode(Schedule* b) {
    if (b->DutyCycleArray == 0) {
        // Outputs, timer and channels stay as they are until the address is set again.
        frame::SetError(b, ZELVO_E_SCHEDULE_NO_DUTY_ARRAY);
        return;
    }
    b->StatusID = b->CheckStatus;
    b->Active = kTrue;
    b->Error = kFalse;

    Table& table = b->ChannelTable;
    Channel* const channels = Records(table);
    BOOL* const outputs = Outputs(table);
    const UINT count = table.Count;
    const REAL period = b->PeriodUsed;
    const REAL tick = b->CycleTime * kTicksPerSecond;

    if (b->PeriodTimer >= period) {
        // A new period: every channel's pulse is computed and placed behind the pulses of the
        // channels before it. A channel's steps depend only on its own record and on the free
        // share that the channels before it left, so one pass over the channels does all of
        // them, the output of this first call included.
        b->PeriodTimer = 0.0f; // what the timer ran past the period is dropped
        const PeriodFrame p{
            .period = period,
            .minPulse = b->MinPulseWidthUsed,
            .minPause = b->MinPauseWidthUsed,
            .upperDuty = b->MinPauseWidthUsed * -100.0f / period + 100.0f,
            .lowerDuty = b->MinPulseWidthUsed * 100.0f / period,
            .wrapAround = b->ModeUsed == ZelvoPWMSchedule_WrapAround,
        };
        // The demands are the application's array; read without assuming its alignment.
        const auto* demands = reinterpret_cast<const unsigned char*>(b->DutyCycleArray);
        REAL freePercent = 100.0f;
        for (UINT i = 0; i < count; ++i) {
            REAL demand;
            std::memcpy(&demand, demands + static_cast<size_t>(i) * sizeof(REAL), sizeof demand);
            ZelvoPWMSchedule_CalculateOnOffTimes(demand, p, channels[i]);
            ZelvoPWMSchedule_ArrangePulse(p, freePercent, channels[i]);
            outputs[i] = ZelvoPWMSchedule_SetOutput(0.0f, period, tick, channels[i]);
        }
        b->FreePercent = freePercent;
    } else {
        // The steady-state path: a few tests per channel; unrolled so that the loop itself
        // costs next to nothing per channel.
        const REAL t = b->PeriodTimer;
#pragma GCC unroll 4
        for (UINT i = 0; i < count; ++i) {
            Channel& c = channels[i];
            // Each outcome stores its own constant: no register to set up for the store.
            if (IsOn(t, period, c)) {
                c.RemainingOnTime -= tick;
                outputs[i] = kTrue;
            } else {
                outputs[i] = kFalse;
            }
        }
    }
    table.Index = count; // where the channel loops leave it
    b->OutArray = table.Outputs;
    b->PeriodTimer = b->PeriodTimer + tick;
}

void ZelvoPWMSchedule_ResetOutputs(Schedule* b) {
    b->OutArray = 0;
}

// Gives the channels' memory back, with the sizes it was acquired with, and clears the rest.
void ZelvoPWMSchedule_ResetInternalData(Schedule* b) {
    Table& t = b->ChannelTable;
    if (t.Capacity != 0) {
        HeapRelease(static_cast<UDINT>(t.Capacity) * kRecordBytes, t.Records);
        HeapRelease(t.Capacity, t.Outputs);
    }
    t = Table{};
    b->CycleTime = 0.0f;
    b->ChannelCountUsed = 0;
    b->ModeUsed = ZelvoPWMSchedule_MoveToEnd;
    b->MinPulseWidthUsed = 0.0f;
    b->MinPauseWidthUsed = 0.0f;
    b->PeriodUsed = 0.0f;
    b->FreePercent = 0.0f;
    b->PeriodTimer = 0.0f;
    b->CheckStatus = ZELVO_STATUS_OK;
}

constexpr frame::Steps<Schedule> kSteps{
    .CheckUpdateParameters = ZelvoPWMSchedule_CheckUpdateParameters,
    .UpdateParameters = ZelvoPWMSchedule_UpdateParameters,
    .CyclicCode = ZelvoPWMSchedule_CyclicCode,
    .ResetOutputs = ZelvoPWMSchedule_ResetOutputs,
    .ResetInternalData = ZelvoPWMSchedule_ResetInternalData,
    .CheckEnableParameters = ZelvoPWMSchedule_CheckEnableParameters,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoPWMSchedule(struct ZelvoPWMSchedule* inst) {
    zelvo::frame::RunWithEnableCheck<zelvo::kSteps>(inst);
}
