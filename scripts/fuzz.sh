#!/usr/bin/env bash
# Fuzzes one target with libFuzzer for a number of seconds: ./scripts/fuzz.sh TARGET SECONDS
# (JOBS sets how many compile jobs the build runs, all cores unless given).
# Targets: zip epub faithful article state docx catalog voice. Builds with clang into build-fuzz/,
# starts from the seeds written from the test fixtures and the regressions in
# tests/fuzz/regressions/TARGET, keeps what it learns in build-fuzz/fuzz/corpus/TARGET and writes
# any crashing input to build-fuzz/fuzz/findings/TARGET.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target=$1 seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
"$root/scripts/setup.sh" packages-fuzz.txt
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DTOMELIO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_seeds "fuzz_$target"
# Fresh seeds for this target only, so that runs of other targets are left alone.
seeds="$build/fuzz/seeds"
written=$(mktemp -d)
"$build/tests/fuzz/fuzz_seeds" "$written/all"
mkdir -p "$seeds"
rm -rf "${seeds:?}/$target"
mv "$written/all/$target" "$seeds/$target"
rm -rf "$written"
corpus="$build/fuzz/corpus/$target"
findings="$build/fuzz/findings/$target"
mkdir -p "$corpus" "$findings"
inputs=("$corpus" "$seeds/$target")
[ -d "$root/tests/fuzz/regressions/$target" ] && inputs+=("$root/tests/fuzz/regressions/$target")
# Books and chapters need room: inputs may grow to 16 KiB, and faster than libFuzzer's default.
options=()
case $target in
  zip | epub | docx | faithful) options=(-max_len=16384 -len_control=20) ;;
  # Pages of repeated markup cost the parser most at a few hundred KiB.
  article) options=(-max_len=262144 -len_control=20) ;;
esac
# An input is slow only past the product's own bounds, on processor time: every parse ends within
# its own (0.2 s and 2 s a megabyte, times the build's slow-down for its sanitizers), and the
# targets that parse HTML check their own time against that. libFuzzer's limit runs on the wall
# clock, which a busy machine stretches: it only catches an input that never ends.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=600 -rss_limit_mb=2048 \
  -print_final_stats=1 "${options[@]}" -artifact_prefix="$findings/" "${inputs[@]}"
