#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, ASan and UBSan
# (build/fuzz) and runs them, each on a copy of its seed corpus:
#
#   scripts/fuzz.sh                      every target for 10 seconds
#   scripts/fuzz.sh --time 600           every target for 10 minutes
#   scripts/fuzz.sh --runs 10000000      every target for ten million inputs
#   scripts/fuzz.sh --jobs 4 TARGET...   these targets, four at a time
#   scripts/fuzz.sh --seed 1             the same inputs on every run (CI)
#   scripts/fuzz.sh --build-only
#
# A crash, a leak, a timeout or a broken property stops that target; its
# input is kept in build/fuzz/artifacts/ and the script fails. Make such an
# input a regression case: add it to fuzz/corpus/TARGET/ (CTest replays every
# seed in the ordinary builds) and write the unit test that shows the fault.
# As root it installs clang and the packages configuring the tree needs when
# the machine lacks them, so that it runs on a fresh machine by itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

seconds=10 runs="" jobs=1 seed="" build_only=0 targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build-only) build_only=1; shift ;;
    -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

source "$top/scripts/debian-packages.sh"
ensure_debian_packages clang cmake ninja-build libtinyxml-dev libacl1-dev libcap-dev dpkg-dev \
                       libcli11-dev nlohmann-json3-dev

# TinyXML is compiled in, so that the fuzzer sees inside the parser.
"$top/scripts/fetch-tinyxml.sh"
build="$top/build/fuzz"
echo "== fuzz: configure"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESLET_FUZZ=ON -DKESLET_TESTS=OFF >/dev/null
echo "== fuzz: build"
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target keslet_fuzz_targets
[ $build_only -eq 1 ] && exit 0

if [ ${#targets[@]} -eq 0 ]; then
  for source in "$top"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
limit=(-max_total_time="$seconds")
[ -n "$runs" ] && limit=(-runs="$runs")
[ -n "$seed" ] && limit+=(-seed="$seed")

mkdir -p "$build/artifacts" "$build/logs"
run_target() { # name
  local name=$1 corpus="$build/corpus/$1"
  mkdir -p "$corpus"
  cp -n "$top/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  local start=$SECONDS
  if "$build/fuzz/$name" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$name-" "$corpus" >"$build/logs/$name.log" 2>&1; then
    local execs
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log" | tail -1)
    echo "== $name: ${execs:-?} inputs in $((SECONDS - start)) s, no crash"
  else
    echo "== $name: FAILED after $((SECONDS - start)) s; the input is in $build/artifacts/, the log:" >&2
    tail -40 "$build/logs/$name.log" >&2
    return 1
  fi
}

failed=0 running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ $failed -eq 0 ] && echo "== fuzz: all done" || { echo "== fuzz: a target failed" >&2; exit 1; }
