#!/usr/bin/env bash
# Times two commands as whole processes, run in turn, and prints how long the
# first takes against the second:
#
#   bench/compare.sh [--runs N] [--warmup N] [--setup 'CMD'] -- COMMAND_A ... --vs COMMAND_B ...
#
#   --runs N      timed pairs (default 7)
#   --warmup N    pairs run first and not counted (default 1), so that both
#                 start with the same files in the page cache
#   --setup 'CMD' a shell command run before every run of either command, not
#                 timed (to put back a file that COMMAND_A deletes, say)
#
# The commands are run as given, without a shell: one that needs a pipe or a
# redirection is written as sh -c '...'. Their output is kept aside and shown
# only when one of them fails, which ends the comparison with status 1.
#
# The runs alternate, A B A B ..., and the ratio A/B is taken pair by pair, so
# that the figure stays true when the machine's speed drifts during the call.
# It prints each pair's wall-clock seconds and ratio, then the median of the
# ratios (the figure to quote) with their minimum and maximum.
set -euo pipefail

usage() { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; }
fail() { echo "compare.sh: $*" >&2; exit 2; }

if [ -z "${EPOCHREALTIME:-}" ]; then
  fail "needs bash 5 or later (EPOCHREALTIME)"
fi

runs=7 warmup=1 setup=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || fail "--runs needs a number"; runs=$2; shift 2 ;;
    --warmup) [ $# -ge 2 ] || fail "--warmup needs a number"; warmup=$2; shift 2 ;;
    --setup) [ $# -ge 2 ] || fail "--setup needs a command"; setup=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    *) fail "unknown option: $1 (the commands follow --)" ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]{0,2}$ ]] || fail "--runs must be 1 to 999, not '$runs'"
[[ "$warmup" =~ ^[0-9]{1,2}$ ]] || fail "--warmup must be 0 to 99, not '$warmup'"

command_a=() command_b=()
while [ $# -gt 0 ] && [ "$1" != "--vs" ]; do command_a+=("$1"); shift; done
[ $# -gt 0 ] && shift
command_b=("$@")
if [ ${#command_a[@]} -eq 0 ] || [ ${#command_b[@]} -eq 0 ]; then
  usage >&2
  exit 2
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT

# Prints the command's wall-clock time in microseconds.
time_one() { # name, command...
  local name=$1; shift
  if [ -n "$setup" ] && ! sh -c "$setup" >"$output" 2>&1; then
    echo "compare.sh: the setup command failed before $name:" >&2
    cat "$output" >&2
    exit 1
  fi
  local start=${EPOCHREALTIME//[.,]/} status=0
  "$@" </dev/null >"$output" 2>&1 || status=$?
  local end=${EPOCHREALTIME//[.,]/}
  if [ $status -ne 0 ]; then
    echo "compare.sh: $name ($*) ended with status $status:" >&2
    cat "$output" >&2
    exit 1
  fi
  echo $((end - start))
}

for ((i = 0; i < warmup; i++)); do
  time_one A "${command_a[@]}" >/dev/null
  time_one B "${command_b[@]}" >/dev/null
done

ratios=()
printf '%4s %12s %12s %8s\n' run 'A seconds' 'B seconds' A/B
for ((i = 1; i <= runs; i++)); do
  a=$(time_one A "${command_a[@]}")
  b=$(time_one B "${command_b[@]}")
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  ratios+=("$ratio")
  awk -v i="$i" -v a="$a" -v b="$b" -v r="$ratio" \
    'BEGIN { printf "%4d %12.3f %12.3f %8s\n", i, a / 1e6, b / 1e6, r }'
done

printf '%s\n' "${ratios[@]}" | sort -g | awk '
  { r[NR] = $1 }
  END {
    median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "A/B median %.3f  min %.3f  max %.3f  (%d pairs)\n", median, r[1], r[NR], NR
  }'
