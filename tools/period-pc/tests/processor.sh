# Inside the emulated PC, on one processor:
# - writes off, as root and as an ordinary user: kvhw gives the processor's
#   type code and name, and kv2's report lists the processor with its
#   component and every PCI function with the ranges the kernel reports (the
#   user's says that the MSRs were refused);
# - the report never writes a BAR, with writes off or allowed;
# - writes allowed, every option of the processor component chosen: -auto
#   goes through every step and exits 3 with one summary line naming what
#   was refused, also when the msr driver refuses every write, and as an
#   ordinary user, who may read no MSR.
# Arguments: the expected type code, the start of the expected name, a text
# the summary must hold while the msr driver refuses writes, and the
# settings (NAME.KEY=VALUE) for -auto.
code=$1
name=$2
refused_by_msr_driver=$3
shift 3
unset KELVANE_ALLOW_WRITES

bars_before=$(pci_bars)
for who in root user; do
  run=""
  [ "$who" = user ] && run=as_user
  $run kvhw --machine linux cputype >cputype.out 2>cputype.err
  check "$who: kvhw cputype exits 0" [ $? -eq 0 ]
  check "$who: type code $code" [ "$(cat cputype.out)" = "$code" ]
  $run kvhw --machine linux cpuname >cpuname.out 2>&1
  check "$who: processor name starts with '$name' ($(cat cpuname.out))" \
    sh -c 'case "$(cat cpuname.out)" in "$0"*) exit 0 ;; *) exit 1 ;; esac' "$name"

  $run kv2 --machine linux --report >report.out 2>report.err
  check "$who: kv2 --report exits 0" [ $? -eq 0 ]
  if [ "$who" = user ]; then
    # The MSRs need root: the report shows what it could read, and says so.
    check "user: one summary line, on the MSRs" \
      sh -c '[ "$(wc -l <report.err)" -eq 1 ] && grep -q "refused [0-9]* reads: MSR access needs root" report.err'
  else
    check "root: nothing refused" [ ! -s report.err ]
  fi
  check "$who: the processor with its information list" grep -q "Processor Type *$name" report.out
  check "$who: the processor component's options" grep -q "Write Combining for VGA Framebuffer" report.out
  functions=$(ls /sys/bus/pci/devices | wc -l)
  check "$who: all $functions PCI functions listed" [ "$(grep -c 'Device Class' report.out)" -eq "$functions" ]
  kernel_ranges >ranges.kernel
  report_ranges report.out >ranges.report
  check "$who: each function's ranges are the kernel's" sh -c '[ -s ranges.kernel ] && cmp -s ranges.kernel ranges.report' 
  # With writes off, any write the report tried would be refused and told.
  check "$who: the report tried no write" sh -c '! grep -q "writes to the real machine are off" report.err'
  if [ "$failures" -ne 0 ]; then
    echo "---- $who: kv2 --report ----"; cat report.out; echo "---- standard error ----"; cat report.err
    echo "---- ranges: the kernel's, then the report's ----"; cat ranges.kernel; echo; cat ranges.report
  fi
done
check "no BAR written by the reports" [ "$(pci_bars)" = "$bars_before" ]
KELVANE_ALLOW_WRITES=1 kv2 --machine linux --report >/dev/null 2>&1
check "no BAR written by the report with writes allowed" [ "$(pci_bars)" = "$bars_before" ]

# Every option of the processor component, then -auto. The banked VGA
# memory is a fixed range, which the kernel's interface cannot change: that
# write is refused whatever else happens.
export KELVANE_ALLOW_WRITES=1
kv2 --machine linux --set "$@" >set.out 2>&1
check "the component's options are stored" [ $? -eq 0 ]
# auto WHAT REASON: one -auto run, refused writes expected. Besides the one
# summary line, standard error tells that the kernel tainted itself exactly
# when it did (writes to MSRs the kernel does not know), and nothing else;
# the log records each refusal as such.
auto() {
  rm -f kvnlog.txt
  taint_before=$(printf '0x%x' "$(cat /proc/sys/kernel/tainted)")
  kv2 --machine linux -auto >auto.out 2>auto.err
  status=$?
  taint_after=$(printf '0x%x' "$(cat /proc/sys/kernel/tainted)")
  check "$1: -auto exits 3 ($status)" [ "$status" -eq 3 ]
  check "$1: one summary line" sh -c '[ "$(grep -c "^kv2: the machine refused [0-9]* write" auto.err)" -eq 1 ]'
  check "$1: it says '$2'" grep -qF "$2" auto.err
  if [ "$taint_after" != "$taint_before" ]; then
    check "$1: the new taint ($taint_before -> $taint_after) is told" \
      grep -qF "kv2: the kernel marked itself tainted (taint flags $taint_before -> $taint_after)" auto.err
  else
    check "$1: no taint told, as none came" sh -c '! grep -q "tainted" auto.err'
  fi
  check "$1: nothing else on standard error" \
    sh -c '! grep -v -e "^kv2: the machine refused" -e "^kv2: the kernel marked itself tainted" auto.err'
  check "$1: the log records the refusal" grep -q -- "-Refused: " kvnlog.txt
  # The last step of every processor component.
  check "$1: every step ran" grep -q "In:Configuring VGA Bancked Memory" kvnlog.txt
  [ "$failures" -eq 0 ] || { cat set.out auto.out auto.err kvnlog.txt; }
}
# An ordinary user's -auto reads no MSR, so it applies nothing and says so.
mtrr_before=$(cat /proc/mtrr)
as_user kv2 --machine linux -auto >auto.out 2>auto.err
status=$?
check "user: -auto exits 3 ($status)" [ "$status" -eq 3 ]
check "user: one summary line, on the MSRs" \
  sh -c '[ "$(wc -l <auto.err)" -eq 1 ] && grep -q "refused [0-9]* reads: MSR access needs root" auto.err'
check "user: the memory-type ranges are unchanged" [ "$(cat /proc/mtrr)" = "$mtrr_before" ]
auto "writes allowed" "the fixed ranges and the default type stay as the kernel set them"
check "the framebuffer is write-combining" grep -q "count=1: write-combining" /proc/mtrr
echo off >/sys/module/msr/parameters/allow_writes
auto "the msr driver refusing writes" "$refused_by_msr_driver"
echo default >/sys/module/msr/parameters/allow_writes
check "the kernel saw no fault" sh -c '! dmesg | grep -E -q "general protection|Oops|BUG:|unchecked MSR access"'
finish
