#!/bin/sh
# Makes the README's pictures of the main window with "kv2 --screenshot", on
# two of the shipped simulated machines, into docs/ of this source tree.
#
#   kv2/ui/art/make_screenshots.sh [PROGRAM_DIR]
#
# PROGRAM_DIR defaults to build/bin. The registry store is copied and the
# machine state lives in a temporary directory; no display is needed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
program_dir=${1:-$source_dir/build/bin}
kv2="$program_dir/kv2"
[ -x "$kv2" ] || { echo "make_screenshots: no kv2 in $program_dir" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kv2shots.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cp "$program_dir/kelvane.reg" "$work/kelvane.reg"
export KELVANE_REGISTRY="$work/kelvane.reg"
export KELVANE_STATE_DIR="$work/state"
# The toolkit wants a private runtime folder; without one it says so on every run.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset KELVANE_MACHINE
mkdir -p "$source_dir/docs"
cd "$work"

shot() {
    "$kv2" --machine "$1" --screenshot "$source_dir/docs/kv2-$1.png" --select "$2"
    echo "docs/kv2-$1.png: $2"
}
shot p2-440bx "Processor(s)/(0) Intel Pentium II/Configuration"
shot k6-2-mvp3 "PCI/AGP devices/VIA Apollo MVP3 Host Bridge/Configuration"
