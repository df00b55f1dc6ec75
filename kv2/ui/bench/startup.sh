#!/bin/sh
# Times the start of kv2 up to its main window: from launching the program to
# the end of the window's first paint, on the default simulated machine. The
# window reports that moment itself ($KV2_EXIT_AFTER_FIRST_PAINT makes it
# print the clock and close as Cancel does); the budget is 300 ms.
#
#   kv2/ui/bench/startup.sh [PROGRAM_DIR] [RUNS]
#
# PROGRAM_DIR defaults to build/bin of this source tree, RUNS to 30. It needs
# an X display: without $DISPLAY it starts a private Xvfb for the runs. The
# registry store is copied and the machine state, settings, log and window
# sockets live in a temporary directory, so the user's files and windows are
# never touched. Exits 1 when the median run is over budget.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
program_dir=$(cd "${1:-$here/../../../build/bin}" && pwd) || exit 2
runs=${2:-30}
budget_ms=300
kv2="$program_dir/kv2"
if [ ! -x "$kv2" ] || [ ! -f "$program_dir/libkv2ui.so" ]; then
    echo "startup: no kv2 with its window library in $program_dir (build the kv2 target with Qt 6)" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kv2startup.XXXXXX")
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
cp "$program_dir/kelvane.reg" "$work/kelvane.reg" 2>/dev/null || true
export KELVANE_REGISTRY="$work/kelvane.reg"
export KELVANE_STATE_DIR="$work/state"
export KELVANE_WINDOW_DIR="$work/windows"
export KV2_EXIT_AFTER_FIRST_PAINT=1
unset KELVANE_MACHINE WAYLAND_DISPLAY QT_QPA_PLATFORM
cd "$work"

. "$here/../../../tools/bench/window_bench.sh"
need_display startup
time_first_paint "$kv2" "$runs" "$budget_ms" "kv2 start to first paint of the main window"
