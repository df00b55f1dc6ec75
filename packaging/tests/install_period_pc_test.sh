#!/usr/bin/env bash
# Installs the i386 build into a temporary stage (DESTDIR, prefix /usr) and
# boots the emulated Pentium II with the installed program directory, which
# then keeps the settings of this computer in the guest's /etc/kelvane.
#   install_period_pc_test.sh I386_PROGRAM_DIR
# Exit 77 (skipped) without the i386 build or where QEMU cannot run.
set -euo pipefail
programs="$1"
build="$(dirname "$programs")"
src="$(cd "$(dirname "$0")/../.." && pwd)"
if [ ! -x "$programs/kv2" ] || [ ! -f "$build/cmake_install.cmake" ]; then
  echo "skipped: no i386 build in $build (tools/build-i386.sh makes it)"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr >/dev/null
"$src/tools/period-pc/tests/boot_test.sh" "$tmp/stage/usr/lib/kelvane" pentium2 installed.sh
