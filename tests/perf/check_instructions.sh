#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per call of a block's entry routine in steady state, counted by callgrind, against
# a budget: check_instructions.sh PROBE BLOCK BUDGET [CALLS [UNITS]]. CALLS is the number of calls
# per round of the block's workload (16 instances unless given); with UNITS (the schedule's
# channels) the count and the budget are per unit of work. Exit 0 within budget, 1 over it, and
# the CTest skip code 77 where valgrind is missing.
set -euo pipefail
probe=$1 block=$2 budget=$3 calls=${4:-16} units=${5:-1}
if ! command -v valgrind >/dev/null 2>&1; then
    echo "SKIPPED: valgrind is not installed (Debian package valgrind); instruction counts not checked"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
