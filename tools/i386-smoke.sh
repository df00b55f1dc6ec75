#!/usr/bin/env bash
# Runs the i386 build on an emulated Pentium II processor (qemu-i386, user
# mode): kv2 --report and kv2 -auto on every shipped machine, so an
# instruction that processor lacks (SSE, for one) fails the run.
#   tools/i386-smoke.sh [PROGRAM_DIR]     (default: build-i386/bin)
# Exit 77 (skipped) when the i386 build or qemu-i386 is missing. The
# programs keep their registry store, state and log in a temporary folder:
# the program directory is left as it was.
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
programs="${1:-$src/build-i386/bin}"
cpu=pentium2

if [ ! -x "$programs/kv2" ] || [ ! -x "$programs/kvhw" ]; then
  echo "skipped: no i386 build in $programs (tools/build-i386.sh makes it)"
  exit 77
fi
if ! command -v qemu-i386 >/dev/null; then
  echo "skipped: qemu-i386 is missing (tools/install-deps.sh --i386 installs it)"
  exit 77
fi
programs="$(cd "$programs" && pwd)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cp "$programs/kelvane.reg" "$tmp/kelvane.reg"
export KELVANE_REGISTRY="$tmp/kelvane.reg" KELVANE_STATE_DIR="$tmp/state"
unset KELVANE_MACHINE DISPLAY WAYLAND_DISPLAY
cd "$tmp"   # kv2 logs to kvnlog.txt in the current folder

snapshot() { (cd "$programs" && find . -printf '%p %s %m %T@\n' | sort); }
before="$(snapshot)"
failures=0
# Runs one command on the emulated processor; its output goes to out.txt.
run() {
  local status=0
  qemu-i386 -cpu "$cpu" "$@" >out.txt 2>&1 || status=$?
  if ((status != 0)); then
    echo "FAIL (exit $status): ${*#$programs/}"
    sed 's/^/  | /' out.txt | tail -n 20
    failures=$((failures + 1))
    return 1
  fi
}

run "$programs/kvhw" machines || exit 1
machines=($(awk '$1 != "linux" { print $1 }' out.txt))
((${#machines[@]})) || { echo "FAIL: kvhw machines lists no machine"; exit 1; }
for machine in "${machines[@]}"; do
  if run "$programs/kv2" --machine "$machine" --report; then
    grep -q "Processor(s)" out.txt || { echo "FAIL: kv2 --machine $machine --report lists no processor"; failures=$((failures + 1)); }
  fi
  run "$programs/kv2" --machine "$machine" -auto
done

after="$(snapshot)"
if [ "$before" != "$after" ]; then
  echo "FAIL: the runs wrote into $programs:"
  diff <(echo "$before") <(echo "$after")
  failures=$((failures + 1))
fi
if ((failures)); then
  echo "$failures failure(s) on the emulated $cpu"
  exit 1
fi
echo "passed: kv2 --report and -auto on ${#machines[@]} machines (${machines[*]}) on the emulated $cpu"
