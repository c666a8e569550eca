#!/usr/bin/env bash
# Installs every Debian package in scripts/packages.txt (or the list named) that is not installed yet,
# then the pinned npm library the neural voices load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/${1:-packages.txt}")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm installs the neural synthesiser's library below; Debian's packages serve when no node is present.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The sherpa-onnx C library, pinned by scripts/sherpa-onnx/package-lock.json (npm checks its
# integrity), into the build's dependency folder. Skipped when that exact install is in place.
deps="${TOMELIO_DEPS_DIR:-$here/../build/deps}"
mkdir -p "$deps"
if ! cmp -s "$here/sherpa-onnx/package-lock.json" "$deps/package-lock.json" \
   || [ ! -f "$deps/node_modules/sherpa-onnx-linux-x64/libsherpa-onnx-c-api.so" ]; then
  cp "$here/sherpa-onnx/package.json" "$here/sherpa-onnx/package-lock.json" "$deps/"
  (cd "$deps" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
