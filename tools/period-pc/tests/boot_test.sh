#!/usr/bin/env bash
# Runs one check script inside the emulated PC.
# Usage: boot_test.sh [--smp N] [--windows] PROGRAM_DIR CPU SCRIPT [ARG...]
# Exit 77 (skipped) where this machine cannot run QEMU, or where the i386
# build has not been made.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
smp=1
options=()
if [ "${1:-}" = --smp ]; then smp=$2; shift 2; fi
if [ "${1:-}" = --windows ]; then options+=(--windows); shift; fi
programs=$1 cpu=$2 script=$3
shift 3
if [ ! -x "$programs/kvhw" ]; then
  echo "skipped: no i386 build in $programs (tools/build-i386.sh makes it)"
  exit 77
fi
if ((${#options[@]})) && [ ! -e "$programs/libkv2ui.so" ]; then
  echo "skipped: the i386 build in $programs has no windows (Qt 5 missing when it was built)"
  exit 77
fi
"$here/../run.sh" --cpu "$cpu" --smp "$smp" "${options[@]}" --programs "$programs" -- \
  sh -c "$(cat "$here/checks.sh" "$here/$script")" "$script" "$@"
