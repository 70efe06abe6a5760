#!/usr/bin/env bash
# Installs what is missing, builds the Release tree the Debian package is made
# from (with the tests and benchmarks), checks the package, and runs every
# test: the unit and in-process tests and the end-to-end bench, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (with the end-to-end flash
# sessions left to the first pass: they wait on the session's real 15 s and
# 20 s limits, and a sanitized Debug binary on two busy cores can miss a
# simulated board's short reset gap often enough to make them flaky), and last
# every fuzz target for 10 s (eleven targets, two at a time).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
scripts/install-deps.sh

# The package, its file list, maintainer scripts, packaged binary and lintian;
# then the tests, on the binary it packs.
scripts/package.sh build -DVEXLOAD_TESTS=ON -DVEXLOAD_BENCH=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/build.sh build-sanitize -DVEXLOAD_SANITIZE=ON -DVEXLOAD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" -E EndToEndFlash

# A short run of every libFuzzer target (clang, its own build in build-fuzz).
scripts/fuzz.sh 10
echo "all tests passed"
