# Sourced by the window benchmarks (kv2/ui/bench, monview/bench). The caller
# sets $work (an existing temporary folder) and kills $xvfb_pid, when set, in
# its cleanup.

# need_display NAME: starts a private Xvfb when there is no $DISPLAY.
need_display() {
    [ -z "${DISPLAY:-}" ] || return 0
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "$1: no DISPLAY and no Xvfb to make one" >&2
        exit 2
    fi
    # The first free display number from :90 up.
    number=90
    while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$number"
    i=0
    while [ ! -e "/tmp/.X11-unix/X$number" ]; do
        i=$((i + 1))
        if [ "$i" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "$1: Xvfb did not start:" >&2
            cat "$work/xvfb.log" >&2
            exit 2
        fi
        sleep 0.05
    done
}

# time_first_paint PROGRAM RUNS BUDGET_MS WHAT: starts PROGRAM RUNS times
# (after one start that warms the file cache) and prints the median, fastest
# and slowest time from launch to the end of the first paint, which the
# program prints itself on stderr as "NAME: first paint at NS ns" when asked
# to by its *_EXIT_AFTER_FIRST_PAINT variable. Fails when the median is over
# BUDGET_MS.
time_first_paint() {
    program=$1 runs=$2 budget_ms=$3 what=$4
    name=$(basename "$program")
    run_once() {
        start=$(date +%s%N)
        "$program" 2>"$work/err" >/dev/null || true
        painted=$(sed -n "s/^$name: first paint at \\([0-9]*\\) ns\$/\\1/p" "$work/err")
        if [ -z "$painted" ]; then
            echo "startup: $name showed no window:" >&2
            cat "$work/err" >&2
            exit 1
        fi
        echo $(( (painted - start) / 1000 ))
    }
    run_once >/dev/null
    i=0
    : >"$work/times"
    while [ "$i" -lt "$runs" ]; do
        run_once >>"$work/times"
        i=$((i + 1))
    done
    sort -n "$work/times" >"$work/sorted"
    min=$(head -n 1 "$work/sorted")
    max=$(tail -n 1 "$work/sorted")
    median=$(sed -n "$(( (runs + 1) / 2 ))p" "$work/sorted")
    ms() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
    echo "$what, $runs runs: median $(ms "$median") ms," \
         "min $(ms "$min") ms, max $(ms "$max") ms (budget $budget_ms ms)"
    [ "$median" -le $((budget_ms * 1000)) ]
}
