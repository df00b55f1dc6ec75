#!/usr/bin/env bash
# Boots an emulated period PC (qemu-system-i386: Intel 440FX, PIIX3, a VGA
# card with a linear framebuffer) with Debian's i386 686 kernel and a busybox
# initramfs, runs one command inside with our i386 programs on its PATH,
# prints the command's output and exit status, and powers off.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/period-pc/run.sh [OPTIONS] -- COMMAND [ARG...]

Boots an emulated period PC with a real i386 Linux kernel and runs COMMAND
inside it as root (or as an ordinary user), with the i386 build's programs
on its PATH. COMMAND's output is printed, then "period-pc: exit status N";
the script exits with COMMAND's status.

Options:
  --cpu NAME       pentium2 (default), pentium3 or athlon
  --smp N          number of processors (default 1)
  --user           run COMMAND as the ordinary user "kelvane" (uid 1000)
  --programs DIR   the i386 program directory (kv2, kvhw, libraries, machine
                   profiles); default $KV_PERIOD_PC_PROGRAMS, else
                   build-i386/bin of this checkout
  --cache DIR      where packages and images are kept between runs; default
                   $KV_PERIOD_PC_CACHE, else ~/.cache/kelvane/period-pc
  --timeout S      give up after S seconds (default 300)
  --keep-console   print the kernel console of the boot as well
  --icount SHIFT   count instructions: each takes 2^SHIFT ns of the guest's
                   time, whatever this machine's load (for benchmarks)
  --windows        put the Qt 5 libraries, the offscreen platform and the
                   fonts the window programs need into the image (from this
                   machine's i386 packages: tools/install-deps.sh --i386), so
                   that kv2 and monview can draw --screenshot pictures
  -h, --help       this text

Exit status: COMMAND's, or 77 when this machine cannot run QEMU (and it
cannot be installed here), or 125 when the emulated PC could not be made or
booted.
EOF
}

die() { echo "period-pc: $*" >&2; exit 125; }
cannot_run() { echo "period-pc: cannot run QEMU here: $*" >&2; exit 77; }

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
cpu=pentium2
smp=1
as_user=0
programs=${KV_PERIOD_PC_PROGRAMS:-$checkout/build-i386/bin}
cache=${KV_PERIOD_PC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/period-pc}
timeout_s=300
keep_console=0
windows=0
icount=()

while (($#)); do
  case $1 in
    --cpu) cpu=${2:?--cpu needs a name}; shift 2 ;;
    --smp) smp=${2:?--smp needs a number}; shift 2 ;;
    --user) as_user=1; shift ;;
    --programs) programs=${2:?--programs needs a directory}; shift 2 ;;
    --cache) cache=${2:?--cache needs a directory}; shift 2 ;;
    --timeout) timeout_s=${2:?--timeout needs seconds}; shift 2 ;;
    --keep-console) keep_console=1; shift ;;
    --windows) windows=1; shift ;;
    --icount) [[ ${2:-} =~ ^[0-9]+$ ]] || { echo "period-pc: --icount takes a shift (0 to 10)" >&2; exit 2; }
      icount=(-icount "shift=$2"); shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    *) echo "period-pc: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
(($#)) || { echo "period-pc: no command given" >&2; usage >&2; exit 2; }
case $cpu in
  pentium2|pentium3|athlon) ;;
  *) echo "period-pc: unknown processor '$cpu' (pentium2, pentium3 or athlon)" >&2; exit 2 ;;
esac
[[ $smp =~ ^[1-4]$ ]] || { echo "period-pc: --smp takes 1 to 4" >&2; exit 2; }
[[ $timeout_s =~ ^[0-9]+$ ]] || { echo "period-pc: --timeout takes whole seconds" >&2; exit 2; }
[ -x "$programs/kv2" ] && [ -x "$programs/kvhw" ] ||
  die "no i386 programs in '$programs' (kv2 and kvhw); build them for i386 first or name them with --programs"

# ---- What the host needs -------------------------------------------------

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo "$@"
  else return 1
  fi
}

# QEMU and cpio, as tools/install-deps.sh installs them.
missing=()
command -v qemu-system-i386 >/dev/null || missing+=(qemu-system-x86)
command -v cpio >/dev/null || missing+=(cpio)
if ((${#missing[@]})); then
  echo "period-pc: installing ${missing[*]}" >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 ||
    cannot_run "${missing[*]} missing and not installable (needs root and Debian's package tool)"
  command -v qemu-system-i386 >/dev/null || cannot_run "qemu-system-i386 still missing after installing qemu-system-x86"
fi

# ---- Debian's i386 packages, kept in the cache -----------------------------

mkdir -p "$cache/debs"
exec 9>"$cache/lock"
flock 9   # one run at a time prepares the cache; the boots themselves run side by side

# The i386 package lists: the architecture added once, the lists fetched
# when apt knows no i386 candidate yet.
candidate() { apt-cache policy "$1:i386" 2>/dev/null | awk '/Candidate:/ { print $2 }'; }
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "period-pc: adding the i386 architecture to the package tool" >&2
  as_root dpkg --add-architecture i386 || die "cannot add the i386 architecture (needs root)"
fi
if [ -z "$(candidate busybox-static)" ] || [ "$(candidate busybox-static)" = "(none)" ]; then
  echo "period-pc: fetching the i386 package lists" >&2
  as_root apt-get update -qq >&2 || die "cannot fetch the package lists (apt-get update failed)"
fi

# The kernel image package that linux-image-686 stands for today.
kernel_pkg=$(apt-cache depends linux-image-686:i386 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { sub(":i386", "", $2); print $2; exit }')
[ -n "$kernel_pkg" ] || die "the package tool knows no i386 linux-image-686"
guest_pkgs=("$kernel_pkg" busybox-static libc6 libgcc-s1 libstdc++6 libpci3 libudev1 zlib1g)

# The current version of each, one apt-cache call for all of them.
declare -A version
while read -r pkg ver; do version[$pkg]=$ver; done < <(
  apt-cache policy "${guest_pkgs[@]/%/:i386}" 2>/dev/null |
    awk '/^[^ ].*:$/ { sub(/:i386:$/, ""); pkg = $0 } /Candidate:/ { print pkg, $2 }')
debs=()
wanted=()
for pkg in "${guest_pkgs[@]}"; do
  ver=${version[$pkg]:-}
  [ -n "$ver" ] && [ "$ver" != "(none)" ] || die "no i386 package '$pkg' in the package lists"
  deb="$cache/debs/${pkg}_${ver//:/%3a}_i386.deb"
  debs+=("$deb")
  [ -s "$deb" ] || wanted+=("$pkg:i386=$ver")
done
if ((${#wanted[@]})); then
  echo "period-pc: downloading ${wanted[*]}" >&2
  download=$(mktemp -d "$cache/download.XXXXXX")
  # apt's own download user may not write to the cache: download as we are.
  (cd "$download" && apt-get download -q=2 -o APT::Sandbox::User="$(id -un)" "${wanted[@]}" >&2) ||
    { rm -rf "$download"; die "cannot download ${wanted[*]}"; }
  mv "$download"/*.deb "$cache/debs/"
  rm -rf "$download"
fi
for deb in "${debs[@]}"; do [ -s "$deb" ] || die "the download gave no ${deb##*/}"; done

# ---- The window libraries (--windows) ---------------------------------------

# What the window programs and Qt's offscreen platform load, library by
# library (their DT_NEEDED entries, followed), as this machine's i386
# packages have them; the guest's own packages above provide the rest.
qt_plugins=/usr/lib/i386-linux-gnu/qt5/plugins
window_libs=()
window_files=()
if ((windows)); then
  [ -f "$qt_plugins/platforms/libqoffscreen.so" ] ||
    die "--windows: no i386 Qt 5 here ($qt_plugins/platforms/libqoffscreen.so); run tools/install-deps.sh --i386"
  for program in kv2 monview kvctrl libkv2ui.so; do
    [ -e "$programs/$program" ] || die "--windows: no $program in '$programs' (the i386 build without Qt 5?)"
  done
  declare -A seen=()
  queue=("$programs"/kv2 "$programs"/monview "$programs"/kvctrl "$programs"/*.so "$qt_plugins/platforms/libqoffscreen.so")
  while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for needed in $(objdump -p "$file" | awk '/NEEDED/ { print $2 }'); do
      [ -z "${seen[$needed]:-}" ] || continue
      seen[$needed]=1
      [ -e "$programs/$needed" ] && continue   # ours
      found=""
      for dir in /lib/i386-linux-gnu /usr/lib/i386-linux-gnu; do
        [ -e "$dir/$needed" ] && { found=$(readlink -f "$dir/$needed"); break; }
      done
      [ -n "$found" ] || die "--windows: the i386 library $needed is not installed here"
      window_libs+=("$found:$needed")
      queue+=("$found")
    done
  done
  window_files+=("$qt_plugins/platforms/libqoffscreen.so")
  for lib in "${window_libs[@]}"; do window_files+=("${lib%%:*}"); done
  # The fonts of the windows, found through fontconfig as on this machine.
  window_files+=(/etc/fonts /usr/share/fontconfig/conf.avail /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
    /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
  for file in "${window_files[@]}"; do [ -e "$file" ] || die "--windows: $file is missing here"; done
fi

# ---- The system image (kernel, busybox, msr module, C and C++ libraries) ---

# Named after what went into it: new packages, window libraries or a new
# script make a new one.
key=$( (printf '%s\n' "${debs[@]##*/}"; cat "$0"; if ((windows)); then find -L "${window_files[@]}" -printf '%p %s %T@\n'; fi) |
  sha256sum | cut -c1-16)
system="$cache/system-$key"
if [ ! -s "$system/initrd.gz" ]; then
  echo "period-pc: building the system image" >&2
  rm -rf "$system.tmp"
  mkdir -p "$system.tmp/debs" "$system.tmp/root"
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$system.tmp/debs"; done
  src="$system.tmp/debs"
  root="$system.tmp/root"
  release=${kernel_pkg#linux-image-}
  cp "$src/boot/vmlinuz-$release" "$system.tmp/vmlinuz"
  mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,root,home/kelvane,lib/modules,opt}
  chmod 1777 "$root/tmp"
  chmod 700 "$root/root"
  cp "$src/bin/busybox" "$root/bin/busybox"
  cp "$src/lib/modules/$release/kernel/arch/x86/kernel/msr.ko" "$root/lib/modules/msr.ko"
  # The shared libraries only, as the i386 system has them.
  for dir in lib/i386-linux-gnu usr/lib/i386-linux-gnu; do
    [ -d "$src/$dir" ] || continue
    mkdir -p "$root/$dir"
    (cd "$src/$dir" && find . -maxdepth 1 \( -name '*.so*' -o -name 'ld-linux*' \) -print0 |
      xargs -0 cp -a -t "$root/$dir")
  done
  mkdir -p "$root/lib"
  # The program loader where the programs look for it.
  [ -e "$root/lib/ld-linux.so.2" ] || ln -s i386-linux-gnu/ld-linux.so.2 "$root/lib/ld-linux.so.2"
  printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'kelvane:x:1000:1000:Kelvane user:/home/kelvane:/bin/sh' \
    >"$root/etc/passwd"
  printf '%s\n' 'root:x:0:' 'kelvane:x:1000:' >"$root/etc/group"
  # The window libraries over the guest's own packages: the C and C++
  # libraries there stay the guest's.
  for lib in "${window_libs[@]}"; do
    name=${lib#*:}
    [ -e "$root/lib/i386-linux-gnu/$name" ] || [ -e "$root/usr/lib/i386-linux-gnu/$name" ] ||
      cp -L "${lib%%:*}" "$root/usr/lib/i386-linux-gnu/$name"
  done
  for file in "${window_files[@]}"; do
    case $file in *.so*) [ "$file" = "$qt_plugins/platforms/libqoffscreen.so" ] || continue ;; esac
    mkdir -p "$root$(dirname "$file")"
    cp -rL "$file" "$root$(dirname "$file")/"
  done
  cp "$here/init" "$root/init"
  chmod 755 "$root/init"
  (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc -R +0:+0 --quiet | gzip -1 >"$system.tmp/initrd.gz")
  rm -rf "$system.tmp/debs" "$root"
  rm -rf "$system"
  mv "$system.tmp" "$system"
fi
flock -u 9

# ---- This run: our programs and the command --------------------------------

run=$(mktemp -d "${TMPDIR:-/tmp}/period-pc.XXXXXX")
trap 'rm -rf "$run"' EXIT
mkdir -p "$run/root/opt/kelvane"
cp -a "$programs/." "$run/root/opt/kelvane/"
# Debug information only makes the image bigger.
find "$run/root/opt/kelvane" -type f \( -name '*.so' -o -perm -u+x \) -print0 |
  xargs -0 -r strip --strip-debug 2>/dev/null || true

# COMMAND as a shell script: each word single-quoted, so nothing in it is
# interpreted twice.
quote() { local s=${1//\'/\'\\\'\'}; printf "'%s'" "$s"; }
{
  printf 'as_user=%d\n' "$as_user"
  printf 'set --'
  for word in "$@"; do printf ' %s' "$(quote "$word")"; done
  printf '\n'
} >"$run/root/command"
(cd "$run/root" && find . | LC_ALL=C sort | cpio -o -H newc -R +0:+0 --quiet >"$run/programs.cpio")
# The kernel unpacks the archives one after the other into the same root;
# the uncompressed one goes first, as it cannot follow a compressed one.
cat "$run/programs.cpio" "$system/initrd.gz" >"$run/initrd"

qemu_status=0
timeout --foreground -k 5 "$timeout_s" \
  qemu-system-i386 -M pc -cpu "$cpu" -smp "$smp" -m 256 -accel tcg "${icount[@]}" \
    -nodefaults -vga std -display none -no-reboot \
    -kernel "$system/vmlinuz" -initrd "$run/initrd" \
    -append "console=ttyS0 loglevel=4 panic=-1 no_timer_check rdinit=/init" \
    -serial "file:$run/console.log" \
    -chardev "file,id=out,path=$run/output.log" -serial chardev:out \
    -chardev "file,id=status,path=$run/status" -serial chardev:status \
    </dev/null >"$run/qemu.log" 2>&1 || qemu_status=$?

if [ -s "$run/output.log" ]; then
  cat "$run/output.log"
  # The status line starts a line of its own.
  [ "$(tail -c1 "$run/output.log" | wc -l)" -eq 1 ] || echo
fi
if ((keep_console)) && [ -f "$run/console.log" ]; then
  echo "---- kernel console ----"
  tr -d '\r' <"$run/console.log"
fi
status=$(tr -cd '0-9' <"$run/status" 2>/dev/null || true)
if [ -z "$status" ]; then
  if ((qemu_status == 124)); then echo "period-pc: the emulated PC did not finish within $timeout_s s" >&2
  else echo "period-pc: the emulated PC stopped without running the command (qemu exit $qemu_status)" >&2
  fi
  echo "---- last lines of the kernel console ----" >&2
  tr -d '\r' <"$run/console.log" 2>/dev/null | tail -n 30 >&2 || true
  cat "$run/qemu.log" >&2
  exit 125
fi
echo "period-pc: exit status $status"
exit "$status"
