#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs every test under them, headless with a throw-away home folder.
# Extra arguments go to ctest. Findings in the code of Qt, Chromium and the other libraries the
# app loads are suppressed by name in scripts/sanitize.supp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-sanitize"
"$root/scripts/setup.sh"
"$root/scripts/setup.sh" packages-test.txt
# The npm library setup.sh installed for the normal build serves this one too.
cmake -S "$root" -B "$build" -G Ninja -DTOMELIO_SANITIZE=ON -DTOMELIO_DEPS_DIR="$root/build/deps" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

. "$root/scripts/test-env.sh"
# Each sanitizer reads only its own kinds of suppression, so the one file is split by kind.
grep -E '^leak:' "$root/scripts/sanitize.supp" >"$home/lsan.supp" || true
grep -E '^(interceptor_via_fun|interceptor_via_lib|odr_violation):' "$root/scripts/sanitize.supp" >"$home/asan.supp" || true
grep -E '^(vptr|alignment|function|[a-z-]+-overflow|null|bool|enum|shift[a-z-]*|float-[a-z-]+|nonnull-attribute|returns-nonnull-attribute|object-size|pointer-overflow|unreachable|return|vla-bound|undefined|bounds):' \
  "$root/scripts/sanitize.supp" >"$home/ubsan.supp" || true
# This ASan cannot suppress a new-delete-type-mismatch by library, and Chromium inside
# libQt6WebEngineCore (which every program linking the screens loads) deletes objects with sizes
# other than their allocations'; that check is off. Our own code is held to
# -Wdelete-non-virtual-dtor (-Wall, an error in CI), the usual cause of such a mismatch.
# Mesa unloads its software renderer when the app closes its X display, before the leak check at
# exit, so the block the renderer keeps would be reported from an unknown module that no
# suppression can name. Loaded into every process up front, it stays loaded; ASan then no longer
# comes first in the library list, which it accepts when told.
swrast="/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so"
link_order=""
if [ -e "$swrast" ]; then
  export LD_PRELOAD="$swrast"
  link_order=":verify_asan_link_order=0"
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:new_delete_type_mismatch=0:suppressions=$home/asan.supp$link_order"
export LSAN_OPTIONS="suppressions=$home/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$home/ubsan.supp"

cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 1800 "$@"
