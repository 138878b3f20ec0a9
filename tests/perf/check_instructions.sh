#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per call of a block's entry routine, counted by callgrind, against a budget.
#
#   check_instructions.sh PROBE BLOCK BUDGET [CALLS [UNITS]]
#     the steady state. CALLS is the number of calls per round of the block's workload (16
#     instances unless given); with UNITS (the schedule's channels) the count and the budget are
#     per unit of work.
#   check_instructions.sh PROBE BLOCK worst BUDGET
#     every kind of call that does more than a steady one (the enable call, an accepted Update,
#     the disable call and the block's own: the schedule's period start, the tuning blocks'
#     evaluation, a steady call on an input long idle), each per call against BUDGET; a BUDGET
#     of - only prints the counts, one line "KIND INSTRUCTIONS" each.
#
# Exit 0 within budget, 1 over it, and the CTest skip code 77 where valgrind is missing.
set -euo pipefail
probe=$1 block=$2
if ! command -v valgrind >/dev/null 2>&1; then
    echo "SKIPPED: valgrind is not installed (Debian package valgrind); instruction counts not checked"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$3" = worst ]; then
    budget=$4
    # The probe sends each measured call through Measured<Kind>; the inclusive cost of its calls
    # of the entry is that kind's cost. Uncompressed names and positions keep the file readable
    # line by line.
    valgrind --tool=callgrind --toggle-collect='*Measured<*' --compress-strings=no \
        --compress-pos=no --callgrind-out-file="$work/out" "$probe" "$block" 4 worst \
        >/dev/null 2>&1
    counts=$(awk '
        /^fn=/ {
            kind = ""
            if (index($0, "Measured<zelvo::bench::rare::") > 0) {
                kind = $0
                sub(/.*Measured<zelvo::bench::rare::/, "", kind)
                sub(/,.*/, "", kind)
            }
            next
        }
        /^calls=/ && kind != "" {
            split($1, c, "=")
            calls[kind] += c[2]
            getline
            cost[kind] += $2
        }
        END {
            n = split("Enable Update Disable PeriodStart Evaluation Idle", order, " ")
            for (i = 1; i <= n; ++i) {
                if (order[i] in calls) {
                    printf "%s %.1f\n", order[i], cost[order[i]] / calls[order[i]]
                }
            }
        }' "$work/out")
    if [ -z "$counts" ]; then
        echo "$block: no measured calls found in callgrind's output" >&2
        exit 1
    fi
    if [ "$budget" = - ]; then
        echo "$counts"
        exit 0
    fi
    echo "$block: instructions per call (budget $budget each):"
    echo "$counts" | sed 's/^/  /'
    echo "$counts" | awk -v max="$budget" '$2 > max { over = 1 } END { exit over }'
    exit
fi

budget=$3 calls=${4:-16} units=${5:-1}
count() { # rounds -> instructions collected inside the entry routine
    valgrind --tool=callgrind --toggle-collect="$block" --callgrind-out-file="$work/out.$1" \
        "$probe" "$block" "$1" >/dev/null 2>&1
    awk '/^(summary|totals):/ { print $2; exit }' "$work/out.$1"
}
low=100 high=400
a=$(count $low)
b=$(count $high)
per_call=$(awk -v a="$a" -v b="$b" -v n="$(( (high - low) * calls * units ))" \
    'BEGIN { printf "%.1f", (b - a) / n }')
what="call"
[ "$units" -gt 1 ] && what="channel"
echo "$block: $per_call instructions per $what in steady state (budget $budget)"
awk -v x="$per_call" -v max="$budget" 'BEGIN { exit !(x <= max) }'
