# Inside the emulated Pentium II with two processors, writes allowed: the
# write-combining range for the display's framebuffer is made, kept and
# removed through the kernel (/proc/mtrr), once for both processors, without
# the msr driver's complaint about writes behind the kernel's back.
export KELVANE_ALLOW_WRITES=1
vga=$(grep -l 0x030000 /sys/bus/pci/devices/*/class | head -1)
lfb=$(printf '%x' "$(head -1 "${vga%/class}/resource" | cut -d' ' -f1)")
wc_entries() { grep -c "base=0x0*$lfb .*write-combining" /proc/mtrr; }
tainted=$(cat /proc/sys/kernel/tainted)

kv2 --machine linux --set intel2.p2-wclfb=Enabled --apply >apply1.out 2>&1
check "Enabled: --apply exits 0" [ $? -eq 0 ]
check "Enabled: one write-combining entry at 0x$lfb" [ "$(wc_entries)" -eq 1 ]
check "Enabled: the log found a free range" grep -q "Msg:found free MTRR" kvnlog.txt
check "Enabled: both processors programmed" grep -q "Msg:programming processor 1" kvnlog.txt

kv2 --machine linux --set intel2.p2-wclfb=Enabled --apply >apply2.out 2>&1
check "again: --apply exits 0" [ $? -eq 0 ]
check "again: the log says already programmed" grep -q "Msg:Optimization already programmed: leaving" kvnlog.txt
check "again: still one entry, used once" grep -q "base=0x0*$lfb .*count=1: write-combining" /proc/mtrr
check "the window's Current column sees it" sh -c 'kv2 --machine linux --report | grep -q "Write Combining for VGA Framebuffer *Enabled *Enabled"'

kv2 --machine linux --set intel2.p2-wclfb=Disabled --apply >apply3.out 2>&1
check "Disabled: --apply exits 0" [ $? -eq 0 ]
check "Disabled: the entry is gone" [ "$(wc_entries)" -eq 0 ]
check "Disabled: the log says so" grep -q "Msg:invalidating memory optimization" kvnlog.txt

check "no complaint from the msr driver" sh -c '! dmesg | grep -q "msr:"'
check "the kernel is not tainted by the writes" [ "$(cat /proc/sys/kernel/tainted)" = "$tainted" ]
if [ "$failures" -ne 0 ]; then
  cat /proc/mtrr apply1.out apply2.out apply3.out kvnlog.txt; dmesg | tail -20
fi
finish
