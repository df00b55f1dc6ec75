#!/bin/sh
# Another user's links raced against root's saves. The user nobody keeps
# putting links to a file of root's (and to a file that does not exist) at
# the names root's kv2 writes in a shared folder (sticky, as /tmp): the
# settings file, its lock and the log.
# Meanwhile root runs kv2 --set and kv2 -auto ROUNDS times. Root's file must
# stay as it was, and the file that did not exist must never be made.
#
#   tools/stress/planted_links.sh build/bin [ROUNDS]
#
# Needs root and the user nobody; exits 77 (skipped) otherwise.
set -u
bin=${1:?usage: planted_links.sh PROGRAM_DIR [ROUNDS]}
rounds=${2:-500}
bin=$(cd "$bin" && pwd)
if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
    echo "planted_links: needs root, the user nobody and setpriv; skipped"
    exit 77
fi
work=$(mktemp -d) || exit 1
attacker=
cleanup() {
    [ -n "$attacker" ] && kill "$attacker" 2>/dev/null && wait "$attacker" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
shared="$work/shared"
mkdir -p "$shared/p2-440bx" "$work/root"
chmod 1777 "$shared" "$shared/p2-440bx"
victim="$work/root/victim"
printf 'root only\n' > "$victim"
chmod 600 "$victim"
cp "$bin/kelvane.reg" "$work/root/kelvane.reg"
settings="$shared/p2-440bx/kelvan2.ini"

# The other user: links at every name root makes there, again and again.
setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '
    while :; do
        for name in "$1" "$1.lock" "$3/kvnlog.txt"; do
            ln -s "$2" "$name" 2>/dev/null || ln -sfn "$4" "$name" 2>/dev/null
        done
        rm -f "$1" "$1.lock" "$3/kvnlog.txt" 2>/dev/null
    done' attacker "$settings" "$victim" "$shared" "$work/root/made" &
attacker=$!

export KELVANE_REGISTRY="$work/root/kelvane.reg" KELVANE_STATE_DIR="$shared" KELVANE_MACHINE=p2-440bx
failures=0
refused=0
round=0
while [ "$round" -lt "$rounds" ]; do
    round=$((round + 1))
    (cd "$shared" && "$bin/kv2" --set i440.wp=Enabled >/dev/null 2>&1) || refused=$((refused + 1))
    (cd "$shared" && "$bin/kv2" -auto >/dev/null 2>&1)
    if [ "$(cat "$victim")" != "root only" ] || [ -e "$work/root/made" ]; then
        echo "planted_links: round $round wrote through another user's link" >&2
        failures=$((failures + 1))
        printf 'root only\n' > "$victim"
        rm -f "$work/root/made"
    fi
done
echo "planted_links: $rounds rounds ($refused saves refused), $failures writes through another user's link"
[ "$failures" -eq 0 ]
