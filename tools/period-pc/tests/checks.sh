# Shared by the checks that run inside the emulated PC (busybox sh): each
# check prints one line, and the script's status says whether all held.
failures=0
pass() { echo "ok - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }
# check DESCRIPTION COMMAND...: passes when COMMAND succeeds.
check() {
  what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# as_user COMMAND...: runs COMMAND as the ordinary user, in the user's home.
as_user() {
  words=""
  for word; do words="$words '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"; done
  su -s /bin/sh kelvane -c "cd /home/kelvane && PATH=/opt/kelvane:/bin:/sbin exec $words"
}
finish() {
  echo "$failures failed"
  [ "$failures" -eq 0 ]
}
