#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tomelio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
app="$root/build/src/app/tomelio"
if [ ! -x "$app" ]; then
  echo "Everything is built; the Tomelio app itself is not there yet."
  exit 0
fi
exec "$app" "$@"
