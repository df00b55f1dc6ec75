# Sourced by monview/bench/cpu_vs_gkrellm.sh and sent along with
# tools/period-pc/bench-guest.sh (busybox sh), so that both measure monview
# with the same five monitors.

# five_monitors: the first start's memory, disk and temperature, and one
# more memory and disk, as the REGEDIT4 lines of monview's list (after a
# blank line, to follow a store's other keys).
five_monitors() {
    cat <<'REG'

[HKEY_LOCAL_MACHINE\Software\Kelvane 2.0\Monitor\Shown]
"0"=dword:00000000
"1"=dword:00000001
"2"=dword:00000002
"3"=dword:00000000
"4"=dword:00000001
REG
}

# ticks PID: clock ticks of user and system time of a process so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
