#!/usr/bin/env bash
# Runs one check script inside the emulated PC.
# Usage: boot_test.sh [--smp N] PROGRAM_DIR CPU SCRIPT [ARG...]
# Exit 77 (skipped) where this machine cannot run QEMU, or where the i386
# build has not been made.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smp=1
if [ "${1:-}" = --smp ]; then smp=$2; shift 2; fi
programs=$1 cpu=$2 script=$3
shift 3
if [ ! -x "$programs/kvhw" ]; then
  echo "skipped: no i386 build in $programs (tools/build-i386.sh makes it)"
  exit 77
fi
"$here/../run.sh" --cpu "$cpu" --smp "$smp" --programs "$programs" -- \
  sh -c "$(cat "$here/checks.sh" "$here/$script")" "$script" "$@"
