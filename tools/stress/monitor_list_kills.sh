#!/bin/sh
# The monitor list under kill -9: ROUNDS times a first start of a fresh store
# and ROUNDS times a run that adds and removes monitors, each killed at a
# random moment; after every kill the stored list must be one that a whole
# save leaves (or none yet), never a part of one or an empty one.
#
#   tools/stress/monitor_list_kills.sh build/tests/monview_list_stress [ROUNDS]
#
# KELVANE_MACHINES_DIR must name the machine profiles (build/bin/machines).
set -u
helper=${1:?usage: monitor_list_kills.sh HELPER [ROUNDS]}
rounds=${2:-200}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
export KELVANE_REGISTRY="$work/kelvane.reg" KELVANE_STATE_DIR="$work/state" KELVANE_MACHINE=p2-440bx

# A random pause of 0 to $1 milliseconds.
pause() { sleep "$(awk -v max="$1" -v seed="$$$round$2" 'BEGIN { srand(seed); printf "%.3f", rand() * max / 1000 }')"; }

failures=0
kill_at_random() {  # mode, longest pause in ms
    "$helper" "$1" & pid=$!
    pause "$2" "$1"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if ! "$helper" check; then failures=$((failures + 1)); fi
}

round=0
while [ "$round" -lt "$rounds" ]; do
    round=$((round + 1))
    rm -f "$KELVANE_REGISTRY"
    kill_at_random first-start 40
    kill_at_random churn 60
done
echo "monitor_list_kills: $rounds rounds of each, $failures lists left broken"
[ "$failures" -eq 0 ]
