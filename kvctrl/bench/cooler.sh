#!/bin/sh
# What the cooler costs. Starts kvctrl (hidden, on a simulated Windows 98
# machine, where the cooler starts on) with private settings and measures:
#   1. kvctrl's processor time over 30 s with the cooler on, as a share of
#      one core (goal: under 1 % on an idle machine);
#   2. a processor-bound command's run time with the cooler on and off, the
#      runs interleaved so both see the same machine (goal: within 2 %).
#
#   kvctrl/bench/cooler.sh [PROGRAM_DIR] [RUNS]
#
# PROGRAM_DIR defaults to build/bin, RUNS (per cooler state) to 5. The
# command is $COOLER_BENCH_COMMAND, by default one busy loop per core.
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
runs=${2:-5}
idle_seconds=30
cores=$(getconf _NPROCESSORS_ONLN)
command=${COOLER_BENCH_COMMAND:-"for i in \$(seq $cores); do awk 'BEGIN { for (i = 0; i < 20000000; i++) s += i }' & done; wait"}

work=$(mktemp -d)
controller=
cleanup() {
    if [ -n "$controller" ] && kill -0 "$controller" 2>/dev/null; then
        "$bin/kvctrl" --quit 2>/dev/null || kill "$controller"
        wait "$controller" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

export KELVANE_REGISTRY="$work/kelvane.reg" KELVANE_STATE_DIR="$work/state" KELVANE_WINDOW_DIR="$work/windows"
export KELVANE_MACHINE=p2-440bx QT_QPA_PLATFORM=offscreen

"$bin/kvctrl" 2>"$work/kvctrl.err" &
controller=$!
# Up once its socket is in the window directory (after the splash, if any).
tries=0
until [ -S "$work/windows/Kelvane Control" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ] || ! kill -0 $controller 2>/dev/null; then
        echo "kvctrl did not start:" >&2
        cat "$work/kvctrl.err" >&2
        exit 1
    fi
    sleep 0.1
done
sleep 1

# Processor time of every thread of the process, in nanoseconds.
cpu_ns() {
    cat /proc/"$controller"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d\n", sum }'
}
now_ns() { date +%s%N; }

echo "kvctrl with the cooler on, machine otherwise as it is, ${idle_seconds} s:"
cpu0=$(cpu_ns)
t0=$(now_ns)
sleep $idle_seconds
cpu1=$(cpu_ns)
t1=$(now_ns)
awk -v cpu=$((cpu1 - cpu0)) -v wall=$((t1 - t0)) 'BEGIN {
    share = 100 * cpu / wall
    printf "  processor time %.1f ms = %.3f %% of one core (goal: under 1 %%) %s\n", cpu / 1e6, share,
           share < 1 ? "ok" : "OVER"
}'

# One timed run of the command, in seconds.
run_once() {
    start=$(now_ns)
    sh -c "$command" >/dev/null 2>&1
    end=$(now_ns)
    echo $((end - start))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "the command with the cooler on and off, $runs runs each, in the order on off off on on off ...:"
echo "  $command"
# The order cancels slow drifts of the machine; a first run, not counted,
# warms the caches.
run_once >/dev/null
cooler=on
: >"$work/on"
: >"$work/off"
cooler_cpu=0
j=0
while [ $j -lt $((2 * runs)) ]; do
    case $((j % 4)) in 0 | 3) want=on ;; *) want=off ;; esac
    if [ $want != $cooler ]; then
        "$bin/kvctrl" --toggle-cooler
        cooler=$want
    fi
    before=$(cpu_ns)
    run_once >>"$work/$cooler"
    [ $cooler = on ] && cooler_cpu=$((cooler_cpu + $(cpu_ns) - before))
    j=$((j + 1))
done
on=$(median <"$work/on")
off=$(median <"$work/off")
awk -v on="$on" -v off="$off" 'BEGIN {
    diff = 100 * (on - off) / off
    printf "  median run time: cooler off %.3f s, cooler on %.3f s, difference %+.2f %% (goal: within 2 %%) %s\n",
           off / 1e9, on / 1e9, diff, (diff < 2 && diff > -2) ? "ok" : "OUT"
}'
# What the cooler itself took while the command ran: on a busy machine the
# run times above also carry the other programs' noise.
total_on=$(awk '{ sum += $1 } END { printf "%d\n", sum }' "$work/on")
awk -v cpu="$cooler_cpu" -v wall="$total_on" 'BEGIN {
    printf "  kvctrl itself during the cooler-on runs: %.1f ms = %.3f %% of their run time\n", cpu / 1e6,
           100 * cpu / wall
}'
