#!/usr/bin/env bash
# The whole product on an emulated Pentium II at about 350 MHz with 256 MB,
# timed by the guest's own clock:
#   tools/period-pc/bench.sh [--programs DIR] [--shift N] [--runs N]
# boots the period PC (run.sh --windows) with QEMU counting instructions and
# prints kv2 -auto, kv2 --report, kv2's and monview's launch to first paint
# (offscreen platform), monview's share of the processor while it updates
# five monitors for 30 s, and the peak resident memory (VmHWM) of kv2,
# monview and kvctrl running together, each beside its goal, and what the
# three take together with each shared page counted once.
#
# Why the clock means something: with -icount every guest instruction
# advances the guest's clock by 2^N ns, however busy this machine is, so the
# figures measure work done. N=2 is 4 ns an instruction, 250 million a
# second: a Pentium II at 350 MHz retires about 0.7 instructions a clock on
# such code (branches, calls, cache misses), about 245 million a second.
# QEMU does not model caches or memory latency: work that is slow on the
# period PC because of memory (large copies, page faults) comes out a little
# fast, pure computation a little slow.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
programs=${KV_PERIOD_PC_PROGRAMS:-$here/../../build-i386/bin}
shift_n=2
runs=5
while (($#)); do
  case $1 in
    --programs) programs=${2:?}; shift 2 ;;
    --shift) shift_n=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown option '$1'" >&2; exit 2 ;;
  esac
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/run.sh" --windows --icount "$shift_n" --timeout 1800 --programs "$programs" -- \
  sh -c "$(cat "$here/../../monview/bench/five_monitors.sh" "$here/bench-guest.sh")" bench "$runs" >"$out" 2>&1 || {
  cat "$out" >&2
  exit 1
}
value() { awk -v n="$1" '$1 == n { print $2 }' "$out"; }
for name in auto report kv2_paint monview_paint monview_cpu monview_hwm kv2_hwm kvctrl_hwm together_pss; do
  [ -n "$(value $name)" ] || { echo "bench: no figure '$name':" >&2; cat "$out" >&2; exit 1; }
done

mhz=$(awk -v s="$shift_n" 'BEGIN { printf "%.0f", 1000 / 2 ^ s }')
together=$(($(value kv2_hwm) + $(value monview_hwm) + $(value kvctrl_hwm)))
# row WHAT VALUE UNIT GOAL_TEXT HOLDS(0/1)
row() { printf '| %s | %s %s | %s | %s |\n' "$1" "$2" "$3" "$4" "$(((${5})) && echo yes || echo NO)"; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }' && echo 1 || echo 0; }
echo "Emulated Pentium II, 256 MB, -icount shift=$shift_n ($mhz million instructions a second of guest time); medians of $runs runs"
echo
echo "| what | guest time / size | goal | met |"
echo "|---|---|---|---|"
row '`kv2 --machine linux -auto`' "$(value auto)" ms "< 100 ms" "$(lt "$(value auto)" 100)"
row '`kv2 --machine linux --report`' "$(value report)" ms "-" 1
row "kv2: launch to the window's first paint" "$(value kv2_paint)" ms "< 1500 ms" "$(lt "$(value kv2_paint)" 1500)"
row "monview: launch to the window's first paint" "$(value monview_paint)" ms "< 1000 ms" "$(lt "$(value monview_paint)" 1000)"
row "monview with five monitors, share of the processor over 30 s" "$(value monview_cpu)" % "< 2 %" "$(lt "$(value monview_cpu)" 2)"
row "peak resident memory: kv2 (window open)" "$(mb "$(value kv2_hwm)")" MB "-" 1
row "peak resident memory: monview (five monitors)" "$(mb "$(value monview_hwm)")" MB "-" 1
row "peak resident memory: kvctrl (hidden)" "$(mb "$(value kvctrl_hwm)")" MB "-" 1
row "the three together (sum of their peaks; shared libraries counted in each)" "$(mb "$together")" MB "< 64 MB" "$(lt "$together" 65536)"
row "the three together, running (sum of their proportional sets: each shared page counted once)" "$(mb "$(value together_pss)")" MB "-" 1
