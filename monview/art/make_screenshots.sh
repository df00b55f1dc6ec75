#!/bin/sh
# Makes the README's pictures of monview with "monview --screenshot": its
# window with the first start's monitors and the temperature monitor's
# settings, on the default simulated machine, into docs/ of this source tree.
#
#   monview/art/make_screenshots.sh [PROGRAM_DIR]
#
# PROGRAM_DIR defaults to build/bin. The registry store and the machine state
# live in a temporary directory; no display is needed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
program_dir=$(cd "${1:-$source_dir/build/bin}" && pwd) || exit 2
monview="$program_dir/monview"
[ -x "$monview" ] || { echo "make_screenshots: no monview in $program_dir" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/monviewshots.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export KELVANE_REGISTRY="$work/kelvane.reg"
export KELVANE_STATE_DIR="$work/state"
# The toolkit wants a private runtime folder; without one it says so on every run.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset KELVANE_MACHINE
mkdir -p "$source_dir/docs"
cd "$work"

"$monview" --machine p2-440bx --screenshot "$source_dir/docs/monview-p2-440bx.png"
echo "docs/monview-p2-440bx.png: the window"
"$monview" --machine p2-440bx --screenshot "$source_dir/docs/monview-temperature-settings.png" --settings 2
echo "docs/monview-temperature-settings.png: the temperature monitor's settings"
