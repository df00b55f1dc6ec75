# Sourced by the benchmark scripts: need_display NAME starts a private Xvfb
# when there is no $DISPLAY ($work must exist; $xvfb_pid is killed by the
# caller's cleanup).
need_display() {
    [ -z "${DISPLAY:-}" ] || return 0
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "$1: no DISPLAY and no Xvfb to make one" >&2
        exit 2
    fi
    # The first free display number from :90 up.
    number=90
    while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$number"
    i=0
    while [ ! -e "/tmp/.X11-unix/X$number" ]; do
        i=$((i + 1))
        if [ "$i" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "$1: Xvfb did not start:" >&2
            cat "$work/xvfb.log" >&2
            exit 2
        fi
        sleep 0.05
    done
}
