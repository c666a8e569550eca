#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless with a throw-away home folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" packages-test.txt
"$root/scripts/build.sh"
. "$root/scripts/test-env.sh"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
