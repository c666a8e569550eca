#!/usr/bin/env bash
# Installs what is missing, builds, installs Tomelio for the user (~/.local: the program, its entry
# in the desktop's application menu and its icon) and starts the installed copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
if [ ! -x "$root/build/src/app/tomelio" ]; then
  echo "Everything is built; the Tomelio app itself is not there yet."
  exit 0
fi
prefix="$HOME/.local"
cmake --install "$root/build" --prefix "$prefix" >/dev/null
# A Tomelio that runs already shows its window, and this start ends.
exec "$prefix/bin/tomelio" "$@"
