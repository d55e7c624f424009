#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds keslet for Linux and Windows and runs both
# test suites. Run from anywhere inside the tree:
#
#   scripts/check.sh              both targets (Windows tests run under Wine)
#   scripts/check.sh --linux      the Linux library and its tests only
#   scripts/check.sh --windows    keslet.dll and its tests under Wine only
#   scripts/check.sh --sanitize   the Linux tests built with ASan and UBSan
#   scripts/check.sh --tsan       the Linux tests built with ThreadSanitizer
#   scripts/check.sh --no-test    build only
#
# As root it installs the Debian packages the machine lacks; otherwise it prints
# the apt-get line to run and stops.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

linux=0 windows=0 sanitize=0 tsan=0 run_tests=1
for arg in "$@"; do
  case "$arg" in
    --linux) linux=1 ;;
    --windows) windows=1 ;;
    --sanitize) sanitize=1 ;;
    --tsan) tsan=1 ;;
    --no-test) run_tests=0 ;;
    -h|--help) sed -n '2,/^[^#]/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
if [ $linux -eq 0 ] && [ $windows -eq 0 ] && [ $sanitize -eq 0 ] && [ $tsan -eq 0 ]; then
  linux=1 windows=1
fi
jobs=$(nproc 2>/dev/null || echo 2)

packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libtinyxml-dev libacl1-dev libcap-dev acl attr libcap2-bin e2fsprogs dpkg-dev
          libcli11-dev nlohmann-json3-dev help2man bash-completion libsystemd-dev
          # The file systems of USB sticks, which the Linux tests mount through
          # their FUSE drivers on small images (tests/support/test_volumes.h).
          exfat-fuse exfatprogs fusefat dosfstools ntfs-3g)
if [ $windows -eq 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi
source "$top/scripts/debian-packages.sh"
ensure_debian_packages "${packages[@]}"

test_runner=()
build_and_test() { # name, extra cmake args...
  local name=$1; shift
  local dir="$top/build/$name"
  echo "== $name: configure"
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESLET_WERROR=ON "$@" >/dev/null
  echo "== $name: build"
  cmake --build "$dir" -j "$jobs"
  if [ $run_tests -eq 1 ]; then
    echo "== $name: test"
    "${test_runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  fi
}

if [ $linux -eq 1 ]; then
  build_and_test linux
fi
if [ $sanitize -eq 1 ]; then
  "$top/scripts/fetch-tinyxml.sh"  # compiled in, so that the sanitizers see inside the parser
  build_and_test linux-sanitize -DKESLET_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
fi
if [ $tsan -eq 1 ]; then
  # Optimised like the Linux build: ThreadSanitizer is slow enough as it is.
  # Debian 12's ThreadSanitizer cannot map its shadow memory under the wider
  # address randomisation of newer kernels, so its tests run without it.
  test_runner=(setarch "$(uname -m)" --addr-no-randomize)
  "$top/scripts/fetch-tinyxml.sh"  # compiled in, as for the sanitizers above
  build_and_test linux-tsan -DKESLET_SANITIZE=thread
  test_runner=()
fi
if [ $windows -eq 1 ]; then
  "$top/scripts/fetch-tinyxml.sh"
  # Create the Wine prefix once, before tests start Wine in parallel.
  mkdir -p "$top/build/windows"
  WINEDEBUG=-all WINEPREFIX="$top/build/windows/wineprefix" wineboot -i >/dev/null 2>&1 || true
  build_and_test windows -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake"
fi
echo "== all done"
