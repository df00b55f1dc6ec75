#!/usr/bin/env bash
# The i386 build's window programs (Qt 5) on an emulated Pentium II processor
# (qemu-i386, user mode, offscreen platform) beside the amd64 build's (Qt 6):
# kv2's main window, monview's window and each of its three settings pages
# drawn by both and compared pixel by pixel; then kvctrl started without a
# notification area, reached by --toggle-cooler and --quit.
#   tools/i386-windows.sh AMD64_PROGRAM_DIR I386_PROGRAM_DIR COMPARE_PICTURES [OUT_DIR]
# The pictures and their differences (red) stay in OUT_DIR (default: a
# temporary folder). Exit 77 (skipped) when the i386 build, its windows or
# qemu-i386 are missing.
#
# Where the pictures may differ: Qt 5 rounds the ascent of the 9-point type
# up (12 pixels, Qt 6: 11), so each line of text sits a pixel lower and
# each text-sized control or list row is a pixel taller; the glyphs themselves differ by
# a few levels of grey. Every picture drawn without text (skin, icons,
# charts, page backgrounds) is the same. The limits below hold those
# differences and little more: a wrong picture, colour or layout breaks them.
set -uo pipefail
amd64=$(cd "$1" && pwd) i386=$(cd "$2" && pwd) compare=$(realpath "$3")
out=${4:-}
cpu=pentium2

for program in kv2 monview kvctrl libkv2ui.so; do
  if [ ! -e "$i386/$program" ]; then
    echo "skipped: no $program in the i386 build $i386 (tools/build-i386.sh makes it where Qt 5 is installed)"
    exit 77
  fi
done
if ! command -v qemu-i386 >/dev/null; then
  echo "skipped: qemu-i386 is missing (tools/install-deps.sh --i386 installs it)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "$out" ] || out=$tmp/pictures
mkdir -p "$out" && out=$(cd "$out" && pwd)
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY KELVANE_MACHINE
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run ARCH DIR PROGRAM ARGS...: one program of the build in DIR, with a
# fresh registry store and machine state of its own (the simulated machine's
# values move on with each run), on the emulated Pentium II for i386.
run() {
  local arch=$1 dir=$2 program=$3
  shift 3
  local home=$tmp/$arch-home
  rm -rf "$home" && mkdir -p "$home" && cp "$dir/kelvane.reg" "$home/"
  local emulator=()
  [ "$arch" = i386 ] && emulator=(qemu-i386 -cpu "$cpu")
  (cd "$home" && KELVANE_REGISTRY=$home/kelvane.reg KELVANE_STATE_DIR=$home/state \
    "${emulator[@]}" "$dir/$program" "$@") >"$tmp/$arch.out" 2>&1
}

# picture NAME MAX_HEIGHT_DIFF MAX_PER_MILLE PROGRAM ARGS...
picture() {
  local name=$1 height_slack=$2 per_mille=$3
  shift 3
  for arch in amd64 i386; do
    local dir=$amd64
    [ "$arch" = i386 ] && dir=$i386
    if ! run "$arch" "$dir" "$@" --screenshot "$out/$name-$arch.png"; then
      fail "$name: $arch $* --screenshot"
      sed 's/^/  | /' "$tmp/$arch.out"
      return
    fi
  done
  local result
  result=$("$compare" "$out/$name-amd64.png" "$out/$name-i386.png" "$out/$name-diff.png")
  local status=$?
  echo "$name: $(head -n1 <<<"$result")"
  if ((status == 0)); then return; fi
  if [[ $result =~ ^sizes\ differ:\ ([0-9]+)x([0-9]+)\ and\ ([0-9]+)x([0-9]+) ]]; then
    local w1=${BASH_REMATCH[1]} h1=${BASH_REMATCH[2]} w2=${BASH_REMATCH[3]} h2=${BASH_REMATCH[4]}
    local dh=$((h2 - h1))
    if ((w1 != w2 || dh < 0 || dh > height_slack)); then
      fail "$name: the i386 picture is ${w2}x${h2}, the amd64 one ${w1}x${h1}"
    fi
    return
  fi
  if [[ $result =~ ^([0-9]+)\ of\ ([0-9]+)\ pixels ]]; then
    local differing=${BASH_REMATCH[1]} all=${BASH_REMATCH[2]}
    if ((differing * 1000 > all * per_mille)); then
      fail "$name: $differing of $all pixels differ, more than $per_mille per mille"
      sed 's/^/  | /' <<<"$result"
    fi
    return
  fi
  fail "$name: $result"
}

# name | text rows that may grow a pixel | per mille of pixels that may differ | program and arguments
picture kv2 0 12 kv2
# Nine rows of options: each row a pixel taller, so the rows below move.
picture kv2-configuration 0 120 kv2 --select "Processor(s)/(0) Intel Pentium II/Configuration"
picture monview 0 60 monview
picture monview-settings-0 2 80 monview --settings 0
picture monview-settings-1 2 80 monview --settings 1
picture monview-settings-2 2 80 monview --settings 2

# kvctrl without a notification area: it runs hidden; the commands reach it.
home=$tmp/kvctrl
mkdir -p "$home"
cp "$i386/kelvane.reg" "$home/"
kvctrl() {
  (cd "$home" && KELVANE_REGISTRY=$home/kelvane.reg KELVANE_STATE_DIR=$home/state \
    KELVANE_WINDOW_DIR=$home/windows qemu-i386 -cpu "$cpu" "$i386/kvctrl" "$@")
}
kvctrl >"$tmp/kvctrl.out" 2>&1 &
controller=$!
reached=0
for _ in $(seq 1 120); do
  if kvctrl --toggle-cooler >/dev/null 2>&1; then reached=1; break; fi
  kill -0 "$controller" 2>/dev/null || break
  sleep 0.5
done
if ((reached)); then
  echo "kvctrl: --toggle-cooler reached the hidden controller"
  kvctrl --quit || fail "kvctrl --quit"
  status=0
  for _ in $(seq 1 120); do kill -0 "$controller" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$controller" 2>/dev/null; then
    fail "kvctrl still runs after --quit"
    kill "$controller"
  else
    wait "$controller" || status=$?
    ((status == 0)) || fail "kvctrl ended with status $status after --quit"
  fi
  # The Pentium II machine starts with the cooler on; the toggle turned it off
  # and --quit saved that.
  grep -q '"Cooler"=dword:00000000' "$home/kelvane.reg" ||
    fail "kvctrl did not save the toggled cooler: $(grep Cooler "$home/kelvane.reg")"
else
  fail "kvctrl --toggle-cooler never reached the controller"
  kill "$controller" 2>/dev/null
fi
sed 's/^/  kvctrl | /' "$tmp/kvctrl.out"

if ((failures)); then
  echo "$failures failure(s); the pictures are in $out"
  [ "$out" = "$tmp/pictures" ] && trap - EXIT
  exit 1
fi
echo "passed: the i386 windows on the emulated $cpu match the amd64 ones"
