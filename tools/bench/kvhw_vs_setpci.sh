#!/bin/sh
# One register read as a whole process: `kvhw rdpci` on the default simulated
# machine and on this machine (--machine linux) against `setpci` reading the
# same register of this machine, with the system calls each makes; and
# `kv2 -auto` (start, plug-ins, every component's apply step) against the
# same setpci read, which it should not be slower than. The commands run side
# by side, one run of each per round in a shuffled order (bench/side_by_side
# of the build), so a machine whose speed drifts slows them alike and no
# command always runs after the same one; prints the median, the tenth
# percentile and the mean of each. Without side_by_side: hyperfine's
# batches when installed, else a timed loop.
#
# Usage: tools/bench/kvhw_vs_setpci.sh [build directory] [runs]
set -eu

build=$(cd "${1:-build}" && pwd)
runs=${2:-500}
kvhw="$build/bin/kvhw"
read_kvhw="$kvhw rdpci 0 0 0 0"
read_linux="$kvhw --machine linux rdpci 0 0 0 0"
read_setpci="setpci -s 00:00.0 0.l"
auto_kv2="$build/bin/kv2 -auto"

[ -x "$kvhw" ] || { echo "no $kvhw: build the kvhw target first" >&2; exit 1; }
command -v setpci >/dev/null || { echo "no setpci (Debian: apt-get install pciutils)" >&2; exit 1; }

# Start-up dominates one read: say which shared libraries kvhw asks for.
if command -v readelf >/dev/null; then
    echo "kvhw loads: $(readelf -d "$kvhw" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
fi

# A state directory of its own, prepared by one run as any earlier use of
# the machine would have left it.
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export KELVANE_STATE_DIR="$state"
unset KELVANE_MACHINE DISPLAY WAYLAND_DISPLAY
$read_kvhw >/dev/null
# kv2 on a copy of the registry store, its log in the state directory.
cp "$build/bin/kelvane.reg" "$state/kelvane.reg"
export KELVANE_REGISTRY="$state/kelvane.reg"
cd "$state"
$auto_kv2 >/dev/null || { echo "kv2 -auto failed" >&2; exit 1; }

# System calls of one read, start-up included (strace -c -f when installed).
if command -v strace >/dev/null; then
    for cmd in "$read_linux" "$read_setpci"; do
        calls=$(strace -f -c -o "$state/strace.txt" $cmd >/dev/null 2>&1 &&
            awk '$NF == "total" { print $(NF - 2) }' "$state/strace.txt")
        printf "%-40s %6s system calls\n" "$cmd" "${calls:-?}"
    done
fi

if [ -x "$build/bench/side_by_side" ]; then
    # shellcheck disable=SC2086  # each command is split into its words
    "$build/bench/side_by_side" -n "$runs" $read_kvhw -- $read_linux -- $read_setpci -- $auto_kv2
    exit 0
fi

if command -v hyperfine >/dev/null; then
    if ! hyperfine -N --style none --warmup 5 --runs "$runs" --export-csv "$state/times.csv" \
        "$read_kvhw" "$read_linux" "$read_setpci" "$auto_kv2" >/dev/null 2>"$state/hyperfine.err"; then
        cat "$state/hyperfine.err" >&2
        exit 1
    fi
    # command,mean,stddev,median,user,system,min,max (seconds)
    awk -F, 'NR > 1 { printf "%-40s %6.2f ms  (median %.2f ms, min %.2f ms)\n", $1, $2 * 1000, $4 * 1000, $7 * 1000 }' \
        "$state/times.csv"
    exit 0
fi

# Mean milliseconds of one run of the command, shell start-up included alike.
mean_ms() {
    i=0
    while [ $i -lt 5 ]; do $1 >/dev/null; i=$((i + 1)); done
    start=$(date +%s%N)
    i=0
    while [ $i -lt "$runs" ]; do $1 >/dev/null; i=$((i + 1)); done
    end=$(date +%s%N)
    echo "$start $end $runs" | awk '{ printf "%.2f", ($2 - $1) / 1e6 / $3 }'
}
printf "%-40s %6s ms  (timed loop, no hyperfine)\n" "$read_kvhw" "$(mean_ms "$read_kvhw")"
printf "%-40s %6s ms  (timed loop, no hyperfine)\n" "$read_linux" "$(mean_ms "$read_linux")"
printf "%-40s %6s ms  (timed loop, no hyperfine)\n" "$read_setpci" "$(mean_ms "$read_setpci")"
printf "%-40s %6s ms  (timed loop, no hyperfine)\n" "$auto_kv2" "$(mean_ms "$auto_kv2")"
