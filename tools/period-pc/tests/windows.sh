# Inside the emulated Pentium II with the window libraries (run.sh
# --windows): kv2 and monview draw their windows off screen from the real
# machine. With the argument "show" the pictures follow as base64 between
# "picture NAME" and "end" lines.
show=${1:-}
png_size() {  # the width and height in a PNG file's header
  set -- $(od -An -tu1 -j16 -N8 "$1")
  echo "$(($1 * 16777216 + $2 * 65536 + $3 * 256 + $4))x$(($5 * 16777216 + $6 * 65536 + $7 * 256 + $8))"
}
for program in kv2 monview; do
  picture=/root/$program.png
  $program --machine linux --screenshot "$picture" >"$program.out" 2>&1
  status=$?
  check "$program --machine linux --screenshot exits 0" [ "$status" -eq 0 ]
  check "$program's picture is a PNG file" sh -c "head -c 4 '$picture' | grep -q PNG"
  [ -f "$picture" ] && echo "$program: $(png_size "$picture")"
  grep -v XDG_RUNTIME_DIR "$program.out"
  if [ "$show" = show ] && [ -f "$picture" ]; then
    echo "picture $program"
    base64 "$picture"
    echo "end"
  fi
done
# The main window has the skin's height and is wider than the skin's 666
# pixels as the image's dialog font (DejaVu Sans) is wider than the period's,
# as on any Debian desktop.
check "kv2's picture is 777x343" [ "$(png_size /root/kv2.png)" = 777x343 ]
finish
