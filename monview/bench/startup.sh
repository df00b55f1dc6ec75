#!/bin/sh
# Times the start of monview up to its window: from launching the program to
# the end of the window's first paint, on the default simulated machine with
# the first start's monitors. The window reports that moment itself
# ($MONVIEW_EXIT_AFTER_FIRST_PAINT makes it print the clock and close); the
# budget is 300 ms.
#
#   monview/bench/startup.sh [PROGRAM_DIR] [RUNS]
#
# PROGRAM_DIR defaults to build/bin of this source tree, RUNS to 30. It needs
# an X display: without $DISPLAY it starts a private Xvfb for the runs. The
# registry store, machine state and window sockets live in a temporary
# directory, so the user's files and windows are never touched. Exits 1 when
# the median run is over budget.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
program_dir=$(cd "${1:-$here/../../build/bin}" && pwd) || exit 2
runs=${2:-30}
budget_ms=300
monview="$program_dir/monview"
[ -x "$monview" ] || { echo "startup: no monview in $program_dir (build the monview target with Qt 6)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/monviewstartup.XXXXXX")
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
export KELVANE_REGISTRY="$work/kelvane.reg"
export KELVANE_STATE_DIR="$work/state"
export KELVANE_WINDOW_DIR="$work/windows"
export MONVIEW_EXIT_AFTER_FIRST_PAINT=1
unset KELVANE_MACHINE WAYLAND_DISPLAY QT_QPA_PLATFORM
cd "$work"

. "$here/xvfb.sh"
need_display startup

run_once() {
    start=$(date +%s%N)
    "$monview" 2>"$work/err" >/dev/null || true
    painted=$(sed -n 's/^monview: first paint at \([0-9]*\) ns$/\1/p' "$work/err")
    if [ -z "$painted" ]; then
        echo "startup: monview showed no window:" >&2
        cat "$work/err" >&2
        exit 1
    fi
    echo $(( (painted - start) / 1000 ))
}

run_once >/dev/null  # warm the file cache; this first start also stores the monitor list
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
echo "monview start to first paint of its window, $runs runs: median $(ms "$median") ms," \
     "min $(ms "$min") ms, max $(ms "$max") ms (budget $budget_ms ms)"
[ "$median" -le $((budget_ms * 1000)) ]
