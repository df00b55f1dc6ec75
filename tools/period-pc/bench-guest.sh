# The measurements of tools/period-pc/bench.sh, inside the emulated period PC
# (busybox sh, as root, the i386 programs on PATH). Every time is the
# guest's own clock; each figure is one line "NAME VALUE UNIT". bench.sh
# sends monview/bench/five_monitors.sh (five_monitors, ticks) ahead of it.
runs=${1:-5}
export KELVANE_REGISTRY=/tmp/bench/kelvane.reg KELVANE_STATE_DIR=/tmp/bench/state KELVANE_WINDOW_DIR=/tmp/bench/windows
# No display: the windows run on the offscreen platform (set for them only:
# kv2 -auto would take it for a screen for its message boxes).
export XDG_RUNTIME_DIR=/tmp/bench/runtime
unset QT_QPA_PLATFORM DISPLAY
mkdir -p /tmp/bench/runtime && chmod 700 /tmp/bench/runtime
# The store as installed: without it kv2 finds no plug-in and says so in a
# box, which nobody closes on the offscreen platform.
cp /opt/kelvane/kelvane.reg "$KELVANE_REGISTRY"
cd /tmp/bench

# The wall clock in microseconds: busybox's date has no finer unit than the
# second, the kernel's timer list has the monotonic clock in nanoseconds and
# the wall clock's offset from it. Reading it takes a while: that time is
# measured once ($overhead) and taken off.
now_us() {
  awk '/^now at/ { now = $3 } /ktime_get_real$/ { real = 1; next }
       real && /\.offset/ { offset = $2; real = 0 } END { printf "%.0f\n", (now + offset) / 1000 }' /proc/timer_list
}
[ -r /proc/timer_list ] || { echo "bench: no /proc/timer_list" >&2; exit 2; }

# median of the numbers on standard input
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

overhead=$(i=0; while [ "$i" -lt 9 ]; do a=$(now_us); b=$(now_us); echo $((b - a)); i=$((i + 1)); done | median)
echo "clock_overhead $overhead us"

# time_command NAME COMMAND...: the median of $runs runs after one warm-up.
time_command() {
  name=$1; shift
  "$@" >/dev/null 2>&1
  i=0
  while [ "$i" -lt "$runs" ]; do
    start=$(now_us); "$@" >/dev/null 2>&1; end=$(now_us)
    echo $((end - start - overhead))
    i=$((i + 1))
  done | median | awk -v n="$name" '{ printf "%s %.1f ms\n", n, $1 / 1000 }'
}
time_command auto kv2 --machine linux -auto
time_command report kv2 --machine linux --report

# first_paint NAME PROGRAM VARIABLE: launch to the end of the first paint
# (the window prints the clock then and closes), median of $runs. On the
# simulated Pentium II, as the desktop's start-up benchmarks.
first_paint() {
  name=$1 program=$2 variable=$3
  i=0
  while [ "$i" -le "$runs" ]; do
    start=$(now_us)
    env "$variable=1" QT_QPA_PLATFORM=offscreen timeout 600 "$program" 2>err >/dev/null
    painted=$(sed -n "s/^$program: first paint at \([0-9]*\) ns\$/\1/p" err)
    [ -n "$painted" ] || { echo "bench: $program showed no window:" >&2; cat err >&2; return; }
    # The first run fills the page cache.
    # (the clock was read before the launch: its overhead is not the program's)
    [ "$i" -gt 0 ] && echo $((painted / 1000 - start - overhead))
    i=$((i + 1))
  done | median | awk -v n="$name" '{ printf "%s %.0f ms\n", n, $1 / 1000 }'
}
first_paint kv2_paint kv2 KV2_EXIT_AFTER_FIRST_PAINT
first_paint monview_paint monview MONVIEW_EXIT_AFTER_FIRST_PAINT

# Peak resident memory of a running program, then it is ended.
vmhwm() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

five_monitors >>"$KELVANE_REGISTRY"
QT_QPA_PLATFORM=offscreen monview --machine linux >monview.out 2>&1 &
monview=$!
sleep 5
t0=$(ticks $monview); s0=$(now_us)
sleep 30
t1=$(ticks $monview); s1=$(now_us)
hz=100
awk -v t=$((t1 - t0)) -v us=$((s1 - s0)) -v hz=$hz 'BEGIN { printf "monview_cpu %.2f %%\n", 100 * t / hz / (us / 1e6) }'
echo "monview_hwm $(vmhwm $monview) kB"

QT_QPA_PLATFORM=offscreen kv2 >kv2.out 2>&1 &
kv2=$!
QT_QPA_PLATFORM=offscreen kvctrl --machine linux >kvctrl.out 2>&1 &
kvctrl=$!
sleep 15
echo "kv2_hwm $(vmhwm $kv2) kB"
echo "kvctrl_hwm $(vmhwm $kvctrl) kB"
# What the three take together now: each page they share (the libraries)
# counted once, split among those that map it.
echo "together_pss $(cat /proc/$monview/smaps_rollup /proc/$kv2/smaps_rollup /proc/$kvctrl/smaps_rollup |
  awk '/^Pss:/ { sum += $2 } END { print sum }') kB"
kill $monview $kv2 $kvctrl 2>/dev/null
wait 2>/dev/null
echo "memory_total $(awk '/^MemTotal/ { print $2 }' /proc/meminfo) kB"
