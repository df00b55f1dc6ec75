# Inside the emulated PC, writes off: the processor's type and name, and
# kv2's report of the processor with its component and of every PCI function.
# Arguments: the expected type code and the start of the expected name.
code=$1
name=$2
unset KELVANE_ALLOW_WRITES

# The ordinary user joins once the real machine reads without root.
for who in root; do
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
  check "$who: the processor with its information list" grep -q "Processor Type *$name" report.out
  check "$who: the processor component's options" grep -q "Write Combining for VGA Framebuffer" report.out
  functions=$(ls /sys/bus/pci/devices | wc -l)
  check "$who: all $functions PCI functions listed" [ "$(grep -c 'Device Class' report.out)" -eq "$functions" ]
  if [ "$failures" -ne 0 ]; then
    echo "---- $who: kv2 --report ----"; cat report.out; echo "---- standard error ----"; cat report.err
  fi
done
finish
