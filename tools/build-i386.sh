#!/usr/bin/env bash
# Builds Kelvane for 32-bit x86 PCs of the i686 generation (Pentium Pro and
# later, no SSE) into DIR (default: build-i386 beside the sources), the
# window programs with Qt 5.15 (Debian's i386 Qt 6 needs SSE2):
#   tools/build-i386.sh [DIR] [-- extra cmake options]
# DIR/bin is then a program directory like build/bin: kv2, kvhw, monview,
# kvctrl, the libraries, kv2def.ini, kelvane.reg and machines/. `cpack -G DEB` in DIR
# makes the i386 package. Needs `tools/install-deps.sh --i386` once.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$src/build-i386}"
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
if ! command -v i686-linux-gnu-g++ >/dev/null; then
  echo "build-i386.sh: the i686 cross compiler is missing: run tools/install-deps.sh --i386" >&2
  exit 1
fi
# The pictures drawn at build time come from this machine's own picture
# tools (Qt 6), so the i386 windows show the very pictures of the amd64
# ones; without this machine's Qt they are drawn by the i386 tools.
host="$dir/host-tools"
host_tools=""
mkdir -p "$dir"
if cmake -S "$src" -B "$host" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF >"$host.log" 2>&1 &&
   cmake --build "$host" -j2 --target make_pictures kvctrl_pictures >>"$host.log" 2>&1; then
  host_tools="$host/picture-tools"
else
  echo "build-i386.sh: the picture tools cannot be built for this machine (see $host.log): the i386 ones draw" >&2
fi
cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_QT=5 -DKV_HOST_PICTURE_TOOLS="$host_tools" "$@"
cmake --build "$dir" -j2
