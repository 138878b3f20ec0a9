#!/usr/bin/env bash
# Instructions per call of a block's entry routine in steady state, counted by callgrind, against
# a budget: check_instructions.sh PROBE BLOCK BUDGET. Exit 0 within budget, 1 over it, and the
# CTest skip code 77 where valgrind is missing.
set -euo pipefail
probe=$1 block=$2 budget=$3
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
calls=$(( (high - low) * 16 ))
per_call=$(awk -v a="$a" -v b="$b" -v n="$calls" 'BEGIN { printf "%.1f", (b - a) / n }')
echo "$block: $per_call instructions per call in steady state (budget $budget)"
awk -v x="$per_call" -v max="$budget" 'BEGIN { exit !(x <= max) }'
