#!/usr/bin/env bash
# The work of quarantine_small_files done through the keslet program, as a
# whole process for bench/compare.sh against it:
#
#   bench/keslet_small_files.sh KESLET DIR [COUNT [SIZE [JOBS]]]
#
# makes COUNT sources of SIZE bytes (10,000 of 4 KiB) in DIR/sources, has the
# program KESLET quarantine them with deletion, JOBS at once (16), into a
# prefix of its own in DIR/prefix (set up on first use, as a person's would
# be), and removes that prefix again, as quarantine_small_files removes its
# quarantine folder. Give DIR on the disk to be measured (not a tmpfs).
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
keslet=$1 dir=$2 count=${3:-10000} size=${4:-4096} jobs=${5:-16}
rm -rf "$dir/sources" "$dir/prefix"
mkdir -p "$dir/sources"
head -c $((count * size)) /dev/zero | tr '\0' k | split -b "$size" -a 6 -d - "$dir/sources/s"
"$keslet" --prefix "$dir/prefix" quarantine --jobs "$jobs" "$dir"/sources/s* >/dev/null
rm -rf "$dir/prefix"
