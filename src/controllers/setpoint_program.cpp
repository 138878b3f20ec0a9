// SPDX-License-Identifier: Apache-2.0
// ZelvoSetpointProgram: a ramp/soak programmer of up to 16 segments held in the record, with
// hold, resume, skip, reset and a holdback that stops the program time while the process lags.
#include <cmath>

#include "frame/frame.hpp"

namespace zelvo {
namespace {

using Program = struct ::ZelvoSetpointProgram;
using Segment = ZelvoProgramSegment;

constexpr UINT kSegments = ZELVO_PROGRAM_SEGMENTS;
static_assert(sizeof(Program::Segments) / sizeof(Segment) == kSegments);

constexpr USINT kIdle = 0;
constexpr USINT kRunning = 1;
constexpr USINT kHeld = 2;
constexpr USINT kDone = 3;

constexpr bool Finite(REAL x) {
    return std::fabs(x) <= kLargestReal;
}
constexpr bool Time(REAL x) {
    return x >= 0.0f && x <= kLargestReal;
}

bool SegmentUsable(const Segment& s) {
    if (!Finite(s.Target) || !Time(s.SoakTime)) {
        return false;
    }
    switch (s.Type) {
    case ZELVO_SEGMENT_RATE:
        return s.RampRate > 0.0f && s.RampRate <= kLargestReal;
    case ZELVO_SEGMENT_TIME:
        return Time(s.RampTime);
    default:
        return false; // ZELVO_SEGMENT_NONE below the count is a gap
    }
}

// Tests in order: the count, every segment below it (the first refused one is named), the
// holdback mode and band.
frame::Verdict CheckUpdateParameters(const Program* b) {
    if (b->SegmentCount == 0 || b->SegmentCount > kSegments) {
        return frame::Reject(ZELVO_E_PROGRAM_COUNT, ZELVO_W_PROGRAM_COUNT);
    }
    for (UINT i = 0; i < b->SegmentCount; ++i) {
        if (!SegmentUsable(b->Segments[i])) {
            const auto n = static_cast<DINT>(i);
            return frame::Reject(ZELVO_E_PROGRAM_SEGMENT_1 + n, ZELVO_W_PROGRAM_SEGMENT_1 + n);
        }
    }
    if (b->HoldbackMode > ZELVO_HOLDBACK_BOTH) {
        return frame::Reject(ZELVO_E_PROGRAM_HOLDBACK_MODE, ZELVO_W_PROGRAM_HOLDBACK_MODE);
    }
    if (!Time(b->HoldbackBand)) {
        return frame::Reject(ZELVO_E_PROGRAM_HOLDBACK_BAND, ZELVO_W_PROGRAM_HOLDBACK_BAND);
    }
    return frame::Accept();
}

// The ramp of segment i starting at `from`, s.
LREAL RampDuration(const Segment& s, LREAL from) {
    if (s.Type == ZELVO_SEGMENT_RATE) {
        return std::fabs(static_cast<LREAL>(s.Target) - from) / static_cast<LREAL>(s.RampRate);
    }
    return static_cast<LREAL>(s.RampTime);
}

// The segments after i, each starting at the target of the one before.
LREAL LaterTime(const Program* b, UINT i) {
    LREAL sum = 0.0;
    for (UINT k = i + 1; k < b->SegmentCountUsed; ++k) {
        const Segment& s = b->SegmentsUsed[k];
        sum += RampDuration(s, static_cast<LREAL>(b->SegmentsUsed[k - 1].Target)) +
               static_cast<LREAL>(s.SoakTime);
    }
    return sum;
}

UINT Index(const Program* b) {
    return static_cast<UINT>(b->Segment - 1u);
}

// Segment i (from 0) begins at `from` with no time run.
void EnterSegment(Program* b, UINT i, LREAL from) {
    if (i >= b->SegmentCountUsed) {
        b->State = kDone;
        return;
    }
    b->Segment = static_cast<UINT>(i + 1u);
    b->SegmentStart = from;
    b->Elapsed = 0.0;
    b->RampDuration = RampDuration(b->SegmentsUsed[i], from);
    b->LaterTime = LaterTime(b, i);
}

// The present segment's ramp and soak times again from its start, for a program taken over while
// it runs; a program shorter than the present segment is done.
void FollowNewProgram(Program* b) {
    if (b->State != kRunning && b->State != kHeld) {
        return;
    }
    const UINT i = Index(b);
    if (i >= b->SegmentCountUsed) {
        b->State = kDone;
        return;
    }
    b->RampDuration = RampDuration(b->SegmentsUsed[i], b->SegmentStart);
    b->LaterTime = LaterTime(b, i);
}

void UpdateParameters(Program* b) {
    for (UINT i = 0; i < kSegments; ++i) {
        b->SegmentsUsed[i] = b->Segments[i];
    }
    b->SegmentCountUsed = b->SegmentCount;
    b->HoldbackModeUsed = b->HoldbackMode;
    b->HoldbackBandUsed = b->HoldbackBand;
    FollowNewProgram(b);
}

// Program time passes: segments whose ramp and soak are over end, the time beyond them carried
// into the next. At most one pass per segment.
void Advance(Program* b, LREAL dt) {
    b->Elapsed += dt;
    for (UINT guard = 0; guard <= kSegments && b->State == kRunning; ++guard) {
        const Segment& s = b->SegmentsUsed[Index(b)];
        const LREAL length = b->RampDuration + static_cast<LREAL>(s.SoakTime);
        if (b->Elapsed < length) {
            return;
        }
        const LREAL beyond = b->Elapsed - length;
        EnterSegment(b, static_cast<UINT>(Index(b) + 1u), static_cast<LREAL>(s.Target));
        b->Elapsed = beyond;
    }
}

// Where the present segment has brought the set value: on its ramp, or at its target.
LREAL Position(const Program* b) {
    const auto target = static_cast<LREAL>(b->SegmentsUsed[Index(b)].Target);
    if (b->Elapsed < b->RampDuration) {
        return b->SegmentStart + (target - b->SegmentStart) * (b->Elapsed / b->RampDuration);
    }
    return target;
}

// The process is farther than the band from the program's set value, as the program stands at
// the start of this call, on a watched side; or it is unknown.
bool Holdback(const Program* b) {
    const USINT mode = b->HoldbackModeUsed;
    if (mode == ZELVO_HOLDBACK_OFF) {
        return false;
    }
    const REAL deviation = b->ActValue - static_cast<REAL>(Position(b));
    if (std::isnan(deviation)) {
        return true;
    }
    const bool below = (mode & ZELVO_HOLDBACK_BELOW) != 0 && deviation < -b->HoldbackBandUsed;
    const bool above = (mode & ZELVO_HOLDBACK_ABOVE) != 0 && deviation > b->HoldbackBandUsed;
    return below || above;
}

bool Edge(BOOL now, BOOL old) {
    return IsTrue(now) && !IsTrue(old);
}

void FollowEdges(Program* b) {
    if (Edge(b->Reset, b->ResetOld)) {
        b->State = kIdle;
        b->Segment = 0;
    }
    if (Edge(b->Start, b->StartOld) && b->State != kRunning && b->State != kHeld) {
        const REAL act = b->ActValue;
        const REAL from = IsTrue(b->StartFromActual) && Finite(act) ? act : b->SetValue;
        b->State = kRunning;
        EnterSegment(b, 0, static_cast<LREAL>(from));
    }
    if (Edge(b->Hold, b->HoldOld) && b->State == kRunning) {
        b->State = kHeld;
    }
    if (Edge(b->Resume, b->ResumeOld) && b->State == kHeld) {
        b->State = kRunning;
    }
    if (Edge(b->Next, b->NextOld) && (b->State == kRunning || b->State == kHeld)) {
        const LREAL from = static_cast<LREAL>(b->SetValue);
        const USINT state = b->State;
        EnterSegment(b, static_cast<UINT>(Index(b) + 1u), from);
        if (b->State != kDone) {
            b->State = state;
        }
    }
    b->StartOld = b->Start; // tested for non-zero only
    b->HoldOld = b->Hold;
    b->ResumeOld = b->Resume;
    b->ResetOld = b->Reset;
    b->NextOld = b->Next;
}

void WriteOutputs(Program* b) {
    b->Running = AsBool(b->State == kRunning || b->State == kHeld);
    b->Held = AsBool(b->State == kHeld);
    b->Done = AsBool(b->State == kDone);
    if (b->State == kDone) {
        b->Segment = b->SegmentCountUsed;
        b->SetValue = b->SegmentsUsed[b->SegmentCountUsed - 1u].Target;
        b->SegmentTimeLeft = 0.0f;
        b->ProgramTimeLeft = 0.0f;
        return;
    }
    if (b->State == kIdle) {
        b->SegmentTimeLeft = 0.0f;
        b->ProgramTimeLeft = 0.0f;
        return;
    }
    const Segment& s = b->SegmentsUsed[Index(b)];
    b->SetValue = static_cast<REAL>(Position(b));
    // Held by Hold, an edited program may have made the segment shorter than its time run.
    const LREAL left =
        std::fmax(0.0, b->RampDuration + static_cast<LREAL>(s.SoakTime) - b->Elapsed);
    b->SegmentTimeLeft = static_cast<REAL>(left);
    b->ProgramTimeLeft = static_cast<REAL>(left + b->LaterTime);
}

void CyclicCode(Program* b) {
    FollowEdges(b);
    const bool hold = b->State == kRunning && Holdback(b);
    b->InHoldback = AsBool(hold);
    if (b->State == kRunning) {
        // Held back, no time passes; a segment that an edited program has made shorter than the
        // time it has run still ends.
        Advance(b, hold ? 0.0 : static_cast<LREAL>(b->CycleTime));
    }
    WriteOutputs(b);
}

void ResetOutputs(Program* b) {
    b->SetValue = 0.0f;
    b->Segment = 0;
    b->SegmentTimeLeft = 0.0f;
    b->ProgramTimeLeft = 0.0f;
    b->Running = kFalse;
    b->Held = kFalse;
    b->InHoldback = kFalse;
    b->Done = kFalse;
}

void ResetInternalData(Program* b) {
    for (Segment& s : b->SegmentsUsed) {
        s = Segment{};
    }
    b->SegmentCountUsed = 0;
    b->HoldbackModeUsed = 0;
    b->HoldbackBandUsed = 0.0f;
    b->SegmentStart = 0.0;
    b->Elapsed = 0.0;
    b->RampDuration = 0.0;
    b->LaterTime = 0.0;
    b->State = kIdle;
    b->StartOld = kFalse;
    b->HoldOld = kFalse;
    b->ResumeOld = kFalse;
    b->ResetOld = kFalse;
    b->NextOld = kFalse;
}

constexpr frame::Steps<Program> kSteps{
    .CheckUpdateParameters = CheckUpdateParameters,
    .UpdateParameters = UpdateParameters,
    .CyclicCode = CyclicCode,
    .ResetOutputs = ResetOutputs,
    .ResetInternalData = ResetInternalData,
};

} // namespace
} // namespace zelvo

extern "C" void ZelvoSetpointProgram(struct ZelvoSetpointProgram* inst) {
    zelvo::frame::RunWithUpdate<zelvo::kSteps>(inst);
}
