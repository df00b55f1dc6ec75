#!/usr/bin/env bash
# Installs the Debian packages that building and testing Kelvane needs.
#   tools/install-deps.sh [--i386]
# --i386 adds what the build for 32-bit period PCs needs (tools/build-i386.sh):
# the i686 cross compiler, the i386 libraries beside the system's own
# (multiarch), Qt 5 for its windows (Debian's i386 Qt 6 needs SSE2), and what
# the tests run it on: qemu-i386 (an emulated Pentium II processor) and
# qemu-system-i386 with cpio (whole emulated period PCs, tools/period-pc).
# strace lets a test see that monview asks for no port a driver holds.
# The i386 build makes no test programs, so it needs no GoogleTest.
set -euo pipefail
packages=(
  build-essential cmake pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libpci-dev pci.ids zlib1g-dev
  qt6-base-dev fonts-dejavu-core
  dpkg-dev file strace
)
i386=0
for arg in "$@"; do
  case "$arg" in
    --i386) i386=1 ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ((i386)); then
  packages+=(g++-i686-linux-gnu qemu-user qemu-system-x86 cpio libpci-dev:i386 zlib1g-dev:i386 qtbase5-dev:i386)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
