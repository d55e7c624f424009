#!/usr/bin/env bash
# Builds the three Debian packages (libkeslet1, libkeslet-dev, keslet) and the
# debug symbols of the two with binaries (libkeslet1-dbgsym, keslet-dbgsym)
# into build/package and has lintian check them. Then installs them on this
# machine with dpkg, checks the installed units with systemd-analyze verify
# and the debug symbols against the installed binaries, builds a small
# outside program against the installed CMake package and pkg-config file,
# runs it, has the installed keslet quarantine, verify and restore a file, and
# removes the packages again, checking that dpkg leaves none of their files
# behind. As root on Debian 12 it installs the Debian packages it needs;
# installing the built packages needs root.
#
#   scripts/package.sh              build, check, install, use, remove
#   scripts/package.sh --build-only build the packages and run lintian only
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_only=0
case "${1:-}" in
  --build-only) build_only=1 ;;
  "") ;;
  *) echo "unknown option: $1" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
dir="$top/build/package"

# What the library and the command build with (those of scripts/check.sh that
# the tests alone need are left out), what CPack and the checks below use.
source "$top/scripts/debian-packages.sh"
ensure_debian_packages cmake ninja-build g++ pkg-config dpkg-dev file binutils \
  libtinyxml-dev libacl1-dev libcap-dev libsystemd-dev libcli11-dev nlohmann-json3-dev help2man \
  lintian systemd man-db
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch

echo "== package: build"
# With the flags Debian builds its packages with, as dpkg-buildflags gives
# them, the hardening all on: stack protector, fortified functions, format
# checks, read-only relocations bound at start (bindnow, which is not on by
# default) and position-independent executables (the compiler's default).
# -g is among them: CPack moves the debug symbols into the -dbgsym packages.
# dpkg-buildflags maps the folder it runs in out of the debug information.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
buildflag() { (cd "$top" && dpkg-buildflags --get "$1"); }
cflags="$(buildflag CPPFLAGS) $(buildflag CFLAGS)"
cxxflags="$(buildflag CPPFLAGS) $(buildflag CXXFLAGS)"
ldflags=$(buildflag LDFLAGS)
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
      -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
      -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
      -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
      -DKESLET_TESTS=OFF -DKESLET_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$dir" -j "$jobs"
rm -f "$dir"/*.deb "$dir"/*.ddeb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/libkeslet1_*.deb "$dir"/libkeslet-dev_*.deb "$dir"/keslet_*.deb
      "$dir"/libkeslet1-dbgsym_*.ddeb "$dir"/keslet-dbgsym_*.ddeb)
packages=(keslet-dbgsym libkeslet1-dbgsym keslet libkeslet-dev libkeslet1)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "package.sh: missing $deb" >&2; exit 1; }
  echo "   $(basename "$deb")"
done

echo "== package: lintian"
# No error and no warning; lintian tells of a missing hardening flag only as
# information, which fails here all the same.
lintian_status=0
lintian --fail-on error,warning --display-info "${debs[@]}" >"$dir/lintian.txt" || lintian_status=$?
cat "$dir/lintian.txt"
if [ $lintian_status -ne 0 ] || grep -q '^[EW]: \|: hardening-' "$dir/lintian.txt"; then
  echo "package.sh: lintian finds faults in the packages (exit status $lintian_status)" >&2
  exit 1
fi
[ $build_only -eq 1 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "package.sh: installing the packages needs root" >&2
  exit 1
fi
scratch=$(mktemp -d)
removed=0
cleanup() {
  [ $removed -eq 1 ] || dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== package: install"
dpkg -i "${debs[@]}" >/dev/null
files=$(dpkg -L "${packages[@]}" | sort -u)
for expected in "$libdir/libkeslet.so.1" /usr/include/keslet.h \
                "$libdir/cmake/keslet/kesletConfig.cmake" "$libdir/pkgconfig/keslet.pc" /usr/bin/keslet \
                /usr/share/man/man1/keslet.1.gz /usr/share/bash-completion/completions/keslet \
                /usr/lib/systemd/system/keslet-pending.service; do
  grep -qx "$expected" <<<"$files" || { echo "package.sh: $expected is not installed" >&2; exit 1; }
done
[ "$(readlink "$libdir/libkeslet.so")" = libkeslet.so.1 ] ||
  { echo "package.sh: libkeslet.so does not name libkeslet.so.1" >&2; exit 1; }
for package in libkeslet1 libkeslet-dev keslet; do
  for doc in copyright changelog.Debian.gz; do
    [ -f "/usr/share/doc/$package/$doc" ] ||
      { echo "package.sh: /usr/share/doc/$package/$doc is not installed" >&2; exit 1; }
  done
done

echo "== package: the installed units, by systemd-analyze verify"
# It reports a fault in a unit without failing, so anything it says fails.
units=$(grep -E '^/usr/lib/systemd/system/[^/]+\.(service|socket|timer|path|mount|target)$' <<<"$files")
# shellcheck disable=SC2086
verify=$(systemd-analyze verify $units 2>&1) ||
  { echo "$verify"; echo "package.sh: systemd-analyze verify fails on the units" >&2; exit 1; }
[ -z "$verify" ] || { echo "$verify"; echo "package.sh: systemd-analyze verify finds faults in the units" >&2; exit 1; }

echo "== package: the installed binaries are stripped, their debug symbols installed beside"
has_debug_info() { # ELF file (readelf complains of the interpreter a .debug file lacks)
  local sections
  sections=$(readelf -W -S "$1" 2>/dev/null)
  grep -q ' \.debug_info ' <<<"$sections"
}
for binary in /usr/bin/keslet "$libdir/libkeslet.so.1"; do
  build_id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: *//p')
  debug=/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
  ! has_debug_info "$binary" || { echo "package.sh: $binary is not stripped" >&2; exit 1; }
  if [ -z "$build_id" ] || [ ! -f "$debug" ] || ! has_debug_info "$debug"; then
    echo "package.sh: no debug symbols of $binary (build id ${build_id:-none})" >&2
    exit 1
  fi
done

echo "== package: an outside program against the installed files"
prefix="$scratch/prefix"
mkdir -p "$prefix/quarantine"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Corvane Quarantine]\r\n"QuarantineFolder"="Z:%s"\r\n' \
  "$(sed 's|/|\\\\|g' <<<"$prefix/quarantine")" >"$prefix/registry.reg"
cmake -S "$top/packaging/example" -B "$scratch/example" -G Ninja >/dev/null
cmake --build "$scratch/example" >/dev/null
KESLET_PREFIX="$prefix" "$scratch/example/keslet_example"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$scratch/example-pc" "$top/packaging/example/main.cpp" $(pkg-config --cflags --libs keslet)
KESLET_PREFIX="$prefix" "$scratch/example-pc"

echo "== package: the installed keslet quarantines, verifies and restores a file"
printf 'suspicious contents\n' >"$scratch/file.txt"
KESLET_PREFIX="$prefix" keslet quarantine --virus Package.Test "$scratch/file.txt" >"$scratch/quarantined"
[ ! -e "$scratch/file.txt" ] || { echo "package.sh: the quarantined file is still there" >&2; exit 1; }
id=$(cut -d' ' -f1 "$scratch/quarantined")
KESLET_PREFIX="$prefix" keslet list | grep -q "^$id .*Package.Test" ||
  { echo "package.sh: keslet list does not show $id" >&2; exit 1; }
KESLET_PREFIX="$prefix" keslet verify "$id" >/dev/null
KESLET_PREFIX="$prefix" keslet restore "$id" >/dev/null
[ "$(cat "$scratch/file.txt")" = "suspicious contents" ] ||
  { echo "package.sh: the restored file differs" >&2; exit 1; }

echo "== package: remove"
dpkg -r "${packages[@]}" >/dev/null
removed=1
# Remove leaves the maintainer scripts' state of the packages that have
# them; purge takes that too. A package that remove took entirely is no
# longer known to dpkg, which would warn about purging it.
for package in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = config-files ]; then
    dpkg -P "$package" >/dev/null
  fi
done
for file in $files; do
  if [ -f "$file" ] || [ -L "$file" ]; then
    echo "package.sh: $file is left after dpkg -r" >&2
    exit 1
  fi
done
echo "== package: done"
