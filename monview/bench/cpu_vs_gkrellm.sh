#!/bin/sh
# Compares the processor time of monview with five monitors updating every
# second against GKrellM with its default monitors, both running side by side
# on the same X display for the same 30 seconds. Prints each program's time
# in user and system mode and its share of one core; exits 1 when monview
# used more than GKrellM.
#
#   monview/bench/cpu_vs_gkrellm.sh [PROGRAM_DIR] [SECONDS]
#
# PROGRAM_DIR defaults to build/bin of this source tree, SECONDS to 30.
# GKrellM (the Debian package gkrellm) is needed; with --install-gkrellm as
# the first argument the script installs it with apt-get (as root or through
# sudo). It is never installed otherwise, and never in CI. Without $DISPLAY
# a private Xvfb is started. monview runs on the default simulated machine
# with a private registry store, state and window folder; GKrellM with a
# private home, so its default monitors are the ones measured.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = "--install-gkrellm" ]; then
    shift
    if ! command -v gkrellm >/dev/null 2>&1; then
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get install -y -qq --no-install-recommends gkrellm
    fi
fi
program_dir=$(cd "${1:-$here/../../build/bin}" && pwd) || exit 2
seconds=${2:-30}
monview="$program_dir/monview"
[ -x "$monview" ] || { echo "cpu_vs_gkrellm: no monview in $program_dir" >&2; exit 2; }
command -v gkrellm >/dev/null 2>&1 || {
    echo "cpu_vs_gkrellm: gkrellm is not installed (apt-get install gkrellm, or run with --install-gkrellm)" >&2
    exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/monviewcpu.XXXXXX")
xvfb_pid=
monview_pid=
gkrellm_pid=
cleanup() {
    for pid in $monview_pid $gkrellm_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
export KELVANE_REGISTRY="$work/kelvane.reg"
export KELVANE_STATE_DIR="$work/state"
export KELVANE_WINDOW_DIR="$work/windows"
unset KELVANE_MACHINE WAYLAND_DISPLAY QT_QPA_PLATFORM MONVIEW_EXIT_AFTER_FIRST_PAINT
cd "$work"
. "$here/../../tools/bench/window_bench.sh"
. "$here/five_monitors.sh"
need_display cpu_vs_gkrellm

{ echo REGEDIT4; five_monitors; } >"$KELVANE_REGISTRY"
hz=$(getconf CLK_TCK)

"$monview" >"$work/monview.out" 2>&1 &
monview_pid=$!
mkdir -p "$work/home"
HOME="$work/home" gkrellm >"$work/gkrellm.out" 2>&1 &
gkrellm_pid=$!
sleep 3  # both past their start
for pid in $monview_pid $gkrellm_pid; do
    kill -0 "$pid" 2>/dev/null || { echo "cpu_vs_gkrellm: a program ended early:" >&2; cat "$work"/*.out >&2; exit 2; }
done
m0=$(ticks $monview_pid)
g0=$(ticks $gkrellm_pid)
sleep "$seconds"
m1=$(ticks $monview_pid)
g1=$(ticks $gkrellm_pid)

report() {
    # name ticks: seconds of processor time and the share of one core
    awk -v name="$1" -v t="$2" -v hz="$hz" -v s="$seconds" \
        'BEGIN { printf "%-8s %6.2f s processor time in %d s = %5.2f %% of one core\n", name, t / hz, s, 100 * t / hz / s }'
}
echo "Processor time over the same $seconds s under one X display (monview: five monitors, one update a second):"
report monview $((m1 - m0))
report gkrellm $((g1 - g0))
[ $((m1 - m0)) -le $((g1 - g0)) ]
