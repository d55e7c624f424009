#!/usr/bin/env bash
# Fetches Debian's patched TinyXML sources into .deps/tinyxml for the Windows build,
# the same sources that Debian's libtinyxml-dev is built from. apt-get source needs
# a deb-src entry: one is made from the machine's existing Debian sources entry.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest="$top/.deps/tinyxml"
[ -f "$dest/tinyxml.cpp" ] && exit 0

need_src_entry() { ! apt-get source --print-uris tinyxml >/dev/null 2>&1; }
if need_src_entry; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "apt-get source tinyxml needs a deb-src entry; as root run:" >&2
    echo "  sed 's/^Types: deb\$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > /etc/apt/sources.list.d/keslet-src.sources && apt-get update" >&2
    exit 1
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/keslet-src.sources
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      > /etc/apt/sources.list.d/keslet-src.list
  fi
  apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq tinyxml >/dev/null 2>&1)
src=$(find "$work" -maxdepth 1 -type d -name 'tinyxml-*' | head -n 1)
[ -f "$src/tinyxml.cpp" ] || { echo "apt-get source tinyxml gave no sources" >&2; exit 1; }
mkdir -p "$top/.deps"
rm -rf "$dest"
cp -r "$src" "$dest"
