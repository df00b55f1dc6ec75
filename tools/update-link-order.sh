#!/bin/sh
# Writes kv2/link-order.txt: the functions of kv2 that "kv2 -auto" runs. The
# linker puts them together at the front of kv2's code (cmake/KvLinkOrder.cmake),
# so that a logon run faults in a few 64 KiB stretches of the program instead
# of most of them. Run it after changes to the start, the simulated machine,
# the stores or the apply step; a stale list costs speed only, never
# correctness.
#
# Usage: tools/update-link-order.sh [build directory]
# Needs valgrind (callgrind records every function that runs).
set -eu

build=$(cd "${1:-build}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
kv2="$build/bin/kv2"
out="$source_dir/kv2/link-order.txt"

[ -x "$kv2" ] || { echo "no $kv2: build the kv2 target first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed (Debian: apt-get install valgrind)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The default simulated machine in a state folder of its own, prepared by one
# run as any earlier logon would have left it; the log goes there too.
cp "$build/bin/kelvane.reg" "$work/kelvane.reg"
export KELVANE_STATE_DIR="$work" KELVANE_REGISTRY="$work/kelvane.reg"
unset KELVANE_MACHINE DISPLAY WAYLAND_DISPLAY
cd "$work"
"$kv2" -auto >/dev/null
valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$work/calls" \
    "$kv2" -auto >/dev/null 2>"$work/valgrind.txt" || { cat "$work/valgrind.txt" >&2; exit 1; }

# Callgrind names each object once ("ob=(N) path") and each function once
# ("fn=(N) name"), later by number alone; the functions that ran inside kv2
# are those listed while kv2 is the current object. Unnamed code (addresses,
# "(below main)") is left out.
{
    echo "# Functions that \"kv2 -auto\" runs, sorted by name (a stable list to compare);"
    echo "# the linker puts them first in kv2's code."
    echo "# Written by tools/update-link-order.sh."
    awk -v program="$kv2" '
        /^ob=/ {
            id = $1; sub(/^ob=/, "", id)
            if (NF > 1) { name = $0; sub(/^ob=\([0-9]+\) /, "", name); objects[id] = name }
            current = objects[id]
            next
        }
        /^cob=/ {
            if (NF > 1) { id = $1; sub(/^cob=/, "", id); name = $0; sub(/^cob=\([0-9]+\) /, "", name); objects[id] = name }
            next
        }
        /^c?fn=/ {
            key = $1; calling = key ~ /^cfn=/; sub(/^c?fn=/, "", key)
            if (NF > 1) { name = $0; sub(/^c?fn=\([0-9]+\) /, "", name); functions[key] = name }
            if (!calling && current == program) {
                name = functions[key]
                if (name ~ /^[A-Za-z_][A-Za-z0-9_.$]*$/ && !(name in seen)) { seen[name] = 1; print name }
            }
        }
    ' "$work/calls" | LC_ALL=C sort
} >"$out.new"
mv "$out.new" "$out"
echo "$(grep -vc '^#' "$out") functions in $out"
