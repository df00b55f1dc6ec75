#!/usr/bin/env bash
# Installs the build into a temporary stage (DESTDIR, prefix /usr) and runs
# the installed kv2 and kvhw as a user would: the choices persist in the
# user's own folders and nothing is written under the prefix.
#   install_test.sh BUILD_DIR self|other
# self: as the user running the test; other: as an ordinary other user
# (nobody), which needs root; skipped otherwise (exit 77). The settings of
# this computer (--machine linux, on stand-in kernel files) are changed by
# root when the test runs as root; the other user's change is refused.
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
clean=(env -u KELVANE_REGISTRY -u KELVANE_STATE_DIR -u KELVANE_MACHINE -u XDG_CONFIG_HOME -u XDG_STATE_HOME
       -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR)
run=("${clean[@]}" HOME="$home" KELVANE_WINDOW_DIR="$home/windows")
# Root, when the test runs as root, in a home of its own.
as_root=("${clean[@]}" HOME="$tmp/root" KELVANE_WINDOW_DIR="$tmp/root/windows")
if [ "$who" = other ]; then
  chown 65534:65534 "$home"
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
fi
cd "$home"
snapshot() { (cd "$tmp/stage/usr" && find . -printf '%p %s %m %T@\n' | sort); }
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

# This computer (--machine linux) through stand-in kernel files with an Intel
# 440BX host bridge, so that its chipset component has options whatever
# computer runs the test. Its settings are the system's: the stage's
# etc/kelvane (the installation names it relative to the program directory).
kernel="$tmp/kernel"
bridge="$kernel/sys/bus/pci/devices/0000:00:00.0"
mkdir -p "$bridge" "$kernel/sys/kernel/security"
{ printf '\x86\x80\x90\x71\x06\x00\x00\x00\x02\x00\x00\x06'; head -c 244 /dev/zero; } > "$bridge/config"
for bar in 1 2 3 4 5 6 7; do echo "0x0000000000000000 0x0000000000000000 0x0000000000000000"; done > "$bridge/resource"
echo "[none] integrity confidentiality" > "$kernel/sys/kernel/security/lockdown"
chmod -R a+rX "$kernel"
linux=(KELVANE_LINUX_ROOT="$kernel" "$bin/kv2" --machine linux)
settings="$tmp/stage/etc/kelvane/kelvan2.ini"

# Reading this computer's report makes nothing there.
"${run[@]}" "${linux[@]}" --report > linux.txt || fail "kv2 --machine linux --report: $(cat linux.txt)"
grep -q "USWC Write Post" linux.txt || fail "the stand-in host bridge has no options: $(cat linux.txt)"
[ ! -e "$tmp/stage/etc" ] || fail "kv2 --machine linux --report made $(find "$tmp/stage/etc")"
if [ "$(id -u)" -eq 0 ]; then
  # Root changes them (as the boot unit then applies them).
  "${as_root[@]}" "${linux[@]}" --set i440.wp=Enabled > linux-set.txt 2>&1 || fail "root's kv2 --machine linux --set: $(cat linux-set.txt)"
  grep -q "^wp=1" "$settings" || fail "root's choice is not in etc/kelvane/kelvan2.ini"
  [ "$(stat -c %a "$settings")" = 644 ] || fail "etc/kelvane/kelvan2.ini is not readable by everyone"
fi
if [ "$who" = other ]; then
  # An ordinary user may not: told which file, nothing changed.
  cp -p "$settings" "$tmp/settings.before"
  status=0
  "${run[@]}" "${linux[@]}" --set i440.wp=Disabled > linux-user.txt 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "an ordinary user's --set on this computer exited 0: $(cat linux-user.txt)"
  grep -q "kept in $settings and only root can change them" linux-user.txt ||
    fail "the refusal does not name $settings: $(cat linux-user.txt)"
  cmp -s "$tmp/settings.before" "$settings" || fail "an ordinary user changed $settings"
  "${run[@]}" "${linux[@]}" --report > linux2.txt || fail "kv2 --machine linux --report after the refusal"
  grep -q "USWC Write Post *Enabled" linux2.txt || fail "the user's report does not show root's choice"
fi

[ "$before" = "$(snapshot)" ] || fail "something was written under the prefix: $(diff <(echo "$before") <(snapshot))"
echo "passed: installed copy used as $(${run[@]} id -un)"
