#!/usr/bin/env bash
# Installs what is missing and runs every check: the format of every source
# (clang-format-19 against .clang-format, failing on any drift), then two
# build trees:
#
# 1. build/: the Release tree the Debian package is made from, with the tests
#    and benchmarks. The package is made and checked (file list, maintainer
#    scripts, the packaged binary, lintian), then every test runs on the binary
#    it packs: unit and in-process tests and the end-to-end bench.
# 2. build-sanitize/: clang with AddressSanitizer, UndefinedBehaviorSanitizer
#    and libFuzzer's coverage. clang-tidy-19 checks every source of the
#    product with the checks of .clang-tidy and fails on any finding. The
#    tests run again under the sanitizers, each
#    test program once, split in two halves side by side, the end-to-end runs
#    of the sanitized binary included (whole flash sessions: mounts, writes,
#    signals and unmounts); then every fuzz target of the same tree runs for
#    10 s.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh

if ! git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-19 --dry-run --Werror; then
  echo "the sources drift from .clang-format: git ls-files '*.cpp' '*.hpp' | xargs clang-format-19 -i" >&2
  exit 1
fi

scripts/package.sh build -DVEXLOAD_TESTS=ON -DVEXLOAD_PERF=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"

san=build-sanitize
scripts/build.sh "$san" -DCMAKE_CXX_COMPILER=clang++-19 -DVEXLOAD_FUZZ=ON -DVEXLOAD_PERF=OFF \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only"
# (libstdc++ 12's stable_sort uses what clang reports as deprecated.)
run-clang-tidy-19 -p "$san" -j "$(nproc)" -quiet -warnings-as-errors='*' -extra-arg=-Wno-deprecated-declarations \
  "$here/vexload/src/.*\.cpp\$" "$here/quillomer-core/src/.*\.cpp\$" >"$san/tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$san/tidy.log" >&2 || cat "$san/tidy.log" >&2
  echo "clang-tidy found the above" >&2
  exit 1
}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$san/quillomer-core/quillomer_core_tests" --gtest_brief=1
"$san/packaging/tests/packaging_tests" --gtest_brief=1
pids=()
for shard in 0 1; do
  GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard "$san/vexload/vexload_tests" --gtest_brief=1 \
    >"$san/tests-$shard.log" 2>&1 &
  pids+=($!)
done
failed=0
for shard in 0 1; do
  if ! wait "${pids[$shard]}"; then failed=1; fi
  cat "$san/tests-$shard.log"
done
if ((failed)); then
  echo "tests failed under the sanitizers" >&2
  exit 1
fi

VEXLOAD_FUZZ_DIR=$here/$san scripts/fuzz.sh 10
echo "all tests passed"
