#!/usr/bin/env bash
# Installs the build into a temporary stage (DESTDIR, prefix /usr) and runs
# the installed kv2 and kvhw as a user would: the choices persist in the
# user's own folders and nothing is written under the prefix.
#   install_test.sh BUILD_DIR self|other
# self: as the user running the test; other: as an ordinary other user
# (nobody), which needs root; skipped otherwise (exit 77).
set -euo pipefail
build="$1" who="$2"
if [ "$who" = other ] && [ "$(id -u)" -ne 0 ]; then
  echo "skipped: running as another user needs root"
  exit 77
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr >/dev/null
home="$tmp/home"
mkdir -p "$home"
# A window directory of its own: a kv2 window of another test or program of
# this user would otherwise take the report's start as a second copy.
run=(env -u KELVANE_REGISTRY -u KELVANE_STATE_DIR -u KELVANE_MACHINE -u XDG_CONFIG_HOME -u XDG_STATE_HOME
     -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR HOME="$home" KELVANE_WINDOW_DIR="$home/windows")
if [ "$who" = other ]; then
  chown 65534:65534 "$home"
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
fi
cd "$home"
snapshot() { (cd "$tmp/stage" && find . -printf '%p %s %m %T@\n' | sort); }
before="$(snapshot)"
fail() { echo "FAIL: $*"; exit 1; }

bin="$tmp/stage/usr/bin"
"${run[@]}" "$bin/kv2" --report > report.txt || fail "kv2 --report"
grep -q "Intel Pentium II" report.txt || fail "the report shows no processor"
"${run[@]}" "$bin/kv2" --set i440.wp=1 --apply > set.txt || fail "kv2 --set --apply"
grep -qx "i440.wp = 1 (Enabled)" set.txt || fail "kv2 --set said: $(cat set.txt)"
grep -qi "^wp=1" "$home/.local/state/kelvane/p2-440bx/kelvan2.ini" || fail "the choice is not in the user's settings"
[ -f "$home/.config/kelvane/kelvane.reg" ] || fail "the registry store is not the user's own"
# Through a file: with pipefail, grep -q ending the pipe early would fail kv2.
"${run[@]}" "$bin/kv2" --report > report2.txt || fail "kv2 --report after --set"
grep -q "USWC Write Post *Enabled" report2.txt || fail "the choice did not persist"
[ "$("${run[@]}" "$bin/kvhw" rdpci 0 0 0 0)" = 0x71908086 ] || fail "kvhw rdpci"
"${run[@]}" "$bin/kvhw" cpuid 0 > /dev/null || fail "kvhw cpuid"
# This computer's report reads its settings from the system configuration
# folder (the stage's etc/kelvane) and, being a read, makes nothing there.
"${run[@]}" "$bin/kv2" --machine linux --report > linux.txt || fail "kv2 --machine linux --report"
[ ! -e "$tmp/stage/etc" ] || fail "kv2 --machine linux --report made $(find "$tmp/stage/etc")"

[ "$before" = "$(snapshot)" ] || fail "something was written under the stage: $(diff <(echo "$before") <(snapshot))"
echo "passed: installed copy used as $(${run[@]} id -un)"
