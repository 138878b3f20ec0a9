#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per call of every block's entry and of its floor in steady state, and of every
# call that does more, counted by callgrind as the CTest checks count them:
# count_instructions.sh PROBE (the instruction_probe of a default build). Prints two tables; the
# schedule's steady call is per channel.
set -euo pipefail
probe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# block, floor function, calls per round, units per call
rows=(
    "ZelvoPID *PIDFloor* 16 1"
    "ZelvoPID2DOF *PID2DOFFloor* 16 1"
    "ZelvoLevelController *LevelFloor* 16 1"
    "ZelvoThreePointStep *ThreePointStepFloor* 16 1"
    "ZelvoOscillationTuning *RelayFloor* 16 1"
    "ZelvoStepTuning *StepFloor* 16 1"
    "ZelvoPT1 *FilterFloor<1u>* 16 1"
    "ZelvoPT2 *FilterFloor<2u>* 16 1"
    "ZelvoDT1 *FilterFloor<1u>* 16 1"
    "ZelvoDT2 *FilterFloor<2u>* 16 1"
    "ZelvoIntegrator *IntegratorFloor* 16 1"
    "ZelvoTimeDelay *DelayFloor* 16 1"
    "ZelvoLimiter *LimiterFloor* 16 1"
    "ZelvoPWM *PWMFloor* 16 1"
    "ZelvoPFM *PFMFloor* 16 1"
    "ZelvoPWMSchedule *ScheduleFloor* 1 500"
    "ZelvoLeadLag *FilterFloor<1u>* 16 1"
    "ZelvoNotch *FilterFloor<2u>* 16 1"
    "ZelvoTwoPoint *TwoPointFloor* 16 1"
    "ZelvoSplitRange *SplitFloor* 16 1"
    "ZelvoSetpointProgram *ProgramFloor* 16 1"
)

count() { # toggle block rounds [floor] -> instructions collected inside the toggled function
    local out="$work/out.$RANDOM"
    valgrind --tool=callgrind --toggle-collect="$1" --callgrind-out-file="$out" \
        "$probe" "$2" "$3" ${4:-} >/dev/null 2>&1
    awk '/^(summary|totals):/ { print $2; exit }' "$out"
}
per_unit() { # toggle block calls units [floor]
    local a b
    a=$(count "$1" "$2" 100 ${5:-})
    b=$(count "$1" "$2" 400 ${5:-})
    awk -v a="$a" -v b="$b" -v n="$((300 * $3 * $4))" 'BEGIN { printf "%.1f", (b - a) / n }'
}
printf "%-22s %12s %12s\n" block instructions floor
for row in "${rows[@]}"; do
    read -r block floor calls units <<<"$row"
    printf "%-22s %12s %12s\n" "$block" "$(per_unit "$block" "$block" "$calls" "$units")" \
        "$(per_unit "$floor" "$block" "$calls" "$units" floor)"
done
echo
printf "%-22s %-12s %12s\n" block call instructions
for row in "${rows[@]}"; do
    read -r block _ <<<"$row"
    "$(dirname "$0")/../tests/perf/check_instructions.sh" "$probe" "$block" worst - |
        while read -r kind n; do
            printf "%-22s %-12s %12s\n" "$block" "$kind" "$n"
        done
done
