#!/usr/bin/env bash
# No program or library of the program directory asks the loader to look in
# the current directory: an empty entry in its library search path (leading,
# trailing or doubled ':') means just that, so a library planted where a
# user starts the program would be loaded in place of the real one.
#   search_path_test.sh PROGRAM_DIR
set -euo pipefail
dir="$1"
command -v readelf >/dev/null || { echo "skipped: readelf is not installed"; exit 77; }
bad=0 checked=0
for f in "$dir"/*; do
  [ -f "$f" ] && head -c 4 "$f" | grep -q $'\x7fELF' || continue
  checked=$((checked + 1))
  path=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]$/\2/p')
  [ -n "$path" ] || continue
  case ":$path:" in
    *::*) echo "FAIL: $(basename "$f") searches the current directory: [$path]"; bad=1 ;;
  esac
done
[ "$checked" -gt 0 ] || { echo "FAIL: no program in $dir"; exit 1; }
exit "$bad"
