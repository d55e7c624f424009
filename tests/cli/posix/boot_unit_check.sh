#!/bin/sh
# The boot unit as systemd judges it: a unit systemd-analyze verify accepts,
# and a sandbox that systemd-analyze security rates below 4.0 (OK).
#
#   tests/cli/posix/boot_unit_check.sh UNIT PROGRAM
#
# UNIT is the configured keslet-pending.service, PROGRAM the keslet program
# built in the tree, which stands in for the installed one that verify looks
# for. Exit 77 (skipped) without systemd-analyze (Debian's systemd package).
set -eu
unit=$1 program=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (apt-get install systemd)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed -e "s|^ExecStart=[^ ]*|ExecStart=$program|" -e "s|^ExecPaths=.*|ExecPaths=$program|" "$unit" \
  >"$scratch/keslet-pending.service"
# The manual page is installed with the package, not in the build tree.
systemd-analyze verify --man=no "$scratch/keslet-pending.service"
# The threshold is in tenths: 39 is an exposure of 3.9.
if ! systemd-analyze security --offline=true --threshold=39 "$scratch/keslet-pending.service" >"$scratch/report"; then
  cat "$scratch/report"
  echo "boot_unit_check.sh: the unit's exposure is 4.0 or more" >&2
  exit 1
fi
grep "Overall exposure" "$scratch/report"
