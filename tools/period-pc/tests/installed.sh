# Inside the emulated Pentium II with an installed copy (installed.ini in
# the program directory): the settings of this computer are the machine's,
# in /etc/kelvane; root changes them there, an ordinary user's change is
# refused naming that file and changes nothing.
unset KELVANE_ALLOW_WRITES
settings=/etc/kelvane/kelvan2.ini
check "the program directory is an installed copy" [ -f /opt/kelvane/installed.ini ]

kv2 --machine linux --set intel2.p2-wclfb=Enabled >root.out 2>&1
check "root: --set exits 0" [ $? -eq 0 ]
check "root: the choice is in $settings" grep -q "^p2-wclfb=1" "$settings"
check "root: $settings is readable by everyone" sh -c "ls -l $settings | grep -q '^-rw-r--r--'"
check "root: nothing written into the program directory" [ ! -e /opt/kelvane/kelvan2.ini ]
check "root: its registry store is its own" [ -f /root/.config/kelvane/kelvane.reg ]

cp "$settings" before.ini
as_user kv2 --machine linux --set intel2.p2-wclfb=Disabled >user.out 2>&1
check "user: --set exits non-zero" [ $? -ne 0 ]
check "user: the message names $settings" grep -q "kept in $settings and only root can change them" user.out
check "user: $settings is unchanged" cmp -s before.ini "$settings"
as_user kv2 --machine linux --report >report.out 2>&1
check "user: the report shows root's choice" grep -q "Write Combining for VGA Framebuffer *Enabled" report.out
if [ "$failures" -ne 0 ]; then
  echo "---- root ----"; cat root.out; echo "---- user ----"; cat user.out
  echo "---- $settings ----"; cat "$settings"; echo "---- user's report ----"; cat report.out
fi
finish
