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

# Each PCI function's BARs, expansion ROM BAR and command word, read from
# the kernel's copy of its configuration space.
pci_bars() {
  for dev in /sys/bus/pci/devices/*; do
    echo "${dev##*/}" $(od -An -tx4 -j16 -N24 "$dev/config") $(od -An -tx4 -j48 -N4 "$dev/config") \
      $(od -An -tx2 -j4 -N2 "$dev/config")
  done
}

# The ranges of every PCI function as the kernel has them (sysfs resource),
# one "N|KIND|STARTh-ENDh" line each, N counting the functions in bus order.
kernel_ranges() {
  n=0
  for dev in /sys/bus/pci/devices/*; do
    n=$((n + 1))
    i=0
    head -7 "$dev/resource" | while read -r start end flags; do
      i=$((i + 1))
      [ "$((end))" -ne 0 ] || continue
      if [ $((flags & 0x10)) -ne 0 ]; then
        # Placed by the kernel, not held in a BAR: the legacy ports of an IDE
        # channel in compatibility mode (its BAR reads 0 and is not shown),
        # or the copy of the video ROM at 0xC0000 (the report shows the ROM
        # BAR, with the kernel's size).
        [ "$i" -eq 7 ] || continue
        rom=$((0x$(od -An -tx4 -j48 -N4 "$dev/config" | tr -d ' ') & 0xFFFFF800))
        [ "$rom" -ne 0 ] || continue
        end=$((rom + end - start))
        start=$rom
      fi
      if [ "$i" -eq 7 ]; then kind="ROM location"
      elif [ $((flags & 0x100)) -ne 0 ]; then kind="I/O Space"
      else kind="Memory Range"
      fi
      printf '%d|%s|%Xh-%Xh\n' "$n" "$kind" "$start" "$end"
    done
  done
}

# The same from kv2's report: the ranges under each function's information.
report_ranges() {
  awk '/^  PCI\/AGP devices/ { pci = 1; next }
       pci && /^      Information/ { n++ }
       pci && /^ +(I\/O Space|Memory Range|ROM location) / { sub(/^ +/, ""); gsub(/  +/, "|"); print n "|" $0 }' "$1"
}
