#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each of them for SECONDS
# seconds, two at a time: scripts/fuzz.sh SECONDS [TARGET...]
#
# Each target starts from a working copy of its seeds (fuzz/corpus/<target>)
# in the build directory, which keeps what earlier runs found; the committed
# seeds are never written. Fails on any finding: the input that caused it is
# left in <build>/findings/ and the target's log is shown. The build directory
# is build-fuzz unless VEXLOAD_FUZZ_DIR names another; VEXLOAD_FUZZ_JOBS sets
# how many targets run at a time (2).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
dir=${VEXLOAD_FUZZ_DIR:-$here/build-fuzz}
parallel=${VEXLOAD_FUZZ_JOBS:-2}

# The longest input each target is given: enough for its format's structure,
# short enough to keep the executions fast.
declare -A max_len=(
  [ihex]=16384 [uf2]=8192 [infouf2]=4096 [manifest]=4096 [catalogue]=8192
  [envelope]=1024 [hdlc]=4096 [summarize]=16384 [sysfs]=1024 [values]=1024 [cli]=1024
)
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(ihex uf2 infouf2 manifest catalogue envelope hdlc summarize sysfs values cli); fi
for t in "${targets[@]}"; do
  [[ -n ${max_len[$t]:-} ]] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
done

. "$here/scripts/ccache.sh"
# A tree already configured for fuzzing (scripts/test.sh's sanitizer tree,
# which also holds the tests) is built as it is; otherwise the fuzz targets get
# a RelWithDebInfo tree of their own.
if ! grep -qx 'VEXLOAD_FUZZ:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXLOAD_FUZZ=ON -DVEXLOAD_TESTS=OFF -DVEXLOAD_PERF=OFF "${launcher[@]}" >/dev/null
fi
ninja -C "$dir" -j "$(nproc)" "${targets[@]/#/fuzz_}"

# Files the targets write go to a tmpfs when there is one.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

mkdir -p "$dir/findings" "$dir/fuzz-logs"
run() {
  local t=$1 corpus="$dir/fuzz-corpus/$1"
  mkdir -p "$corpus"
  cp -n "$here/fuzz/corpus/$t/"* "$corpus/" 2>/dev/null || true
  local dict=()
  if [[ -f $here/fuzz/$t.dict ]]; then dict=(-dict="$here/fuzz/$t.dict"); fi
  "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 -max_len="${max_len[$t]}" \
    -print_final_stats=1 -artifact_prefix="$dir/findings/$t-" "${dict[@]}" "$corpus" \
    >"$dir/fuzz-logs/$t.log" 2>&1
}

failed=()
declare -A pids=()
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run "$t" &
  pids[$t]=$!
done
for t in "${targets[@]}"; do
  if ! wait "${pids[$t]}"; then failed+=("$t"); fi
done

printf '%-10s %10s %12s %8s\n' target seconds executions cov
for t in "${targets[@]}"; do
  log="$dir/fuzz-logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -n1)
  # A target that stopped on a finding has no "Done" line.
  time=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -n1 | awk '{print $5}' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | awk '{print $2}' || true)
  printf '%-10s %10s %12s %8s\n' "$t" "${time:--}" "${runs:--}" "${cov:--}"
done

if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "--- fuzz_$t found a problem; the end of its log ($dir/fuzz-logs/$t.log):" >&2
    tail -n 40 "$dir/fuzz-logs/$t.log" >&2
  done
  echo "fuzzing failed: ${failed[*]} (inputs in $dir/findings/)" >&2
  exit 1
fi
echo "fuzzing found nothing in ${seconds}s per target"
