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

. "$here/../../tools/bench/window_bench.sh"
need_display startup
# The first start also stores the monitor list.
time_first_paint "$monview" "$runs" "$budget_ms" "monview start to first paint of its window"
