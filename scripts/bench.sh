#!/usr/bin/env bash
# Builds the benchmarks in Release, writes their inputs, runs every benchmark
# beside its reference in the same run and prints a table of ratios.
#
#   scripts/bench.sh [build-dir]        (default: build-release)
#
# WATCH_BYTES sets the size of the watch file (default 1 GiB), REPS how many
# times each benchmark runs, interleaved with its reference (default 5); the
# table takes the median. The flash rows need root and a private mount
# namespace (the end-to-end bench); elsewhere they are reported as skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build-release}
watch_bytes=${WATCH_BYTES:-1073741824}
reps=${REPS:-5}

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# The tests' library is needed by the flash benchmark (the end-to-end bench);
# only the targets below are built.
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLOAD_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" >/dev/null
benches=(summarize_bench startup_bench deframer_bench uf2_bench sysfs_bench flash_bench)
work=$(mktemp -d "${TMPDIR:-/tmp}/vexload-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "building in $dir..." >&2
ninja -C "$dir" -j "$(nproc)" vexload gen_watch_log "${benches[@]}" >"$work/build.log" || {
  cat "$work/build.log" >&2
  exit 1
}

echo "writing a watch file of $watch_bytes bytes..." >&2
"$dir/bench/gen_watch_log" "$work/watch.log" "$watch_bytes"
"$dir/bench/gen_watch_log" "$work/small.log" 1048576
cat "$work/watch.log" "$work/small.log" >/dev/null  # into the page cache
export VEXLOAD_BENCH_WATCH_FILE=$work/watch.log VEXLOAD_BENCH_SMALL_WATCH_FILE=$work/small.log

for bench in "${benches[@]}"; do
  echo "running $bench..." >&2
  flags=(--benchmark_out="$work/$bench.json" --benchmark_out_format=json)
  if [[ $bench != flash_bench ]]; then
    flags+=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true)
  fi
  "$dir/bench/$bench" "${flags[@]}" >/dev/null 2>"$work/$bench.err" || {
    cat "$work/$bench.err" >&2
    exit 1
  }
done

python3 - "$work" <<'PY'
import json, os, statistics, sys

work = sys.argv[1]
runs = {}
for name in os.listdir(work):
    if name.endswith(".json"):
        for b in json.load(open(os.path.join(work, name)))["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration":
                runs.setdefault(b["run_name"], []).append(b)

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def get(name):
    got = runs.get(name)
    if not got or any(r.get("error_occurred") for r in got):
        return None
    return got

def seconds(name):
    got = get(name)
    return None if got is None else statistics.median(r["real_time"] * SCALE[r["time_unit"]] for r in got)

def rate(name):
    got = get(name)
    return None if got is None else statistics.median(r["bytes_per_second"] for r in got)

def counter(name, key, pick=max):
    got = get(name)
    return None if got is None else pick(r[key] for r in got)

def why(name):
    got = runs.get(name)
    if not got:
        return "not run"
    return next((r.get("error_message", "") for r in got if r.get("error_occurred")), "")

def t(s):
    return "—" if s is None else (f"{s:.2f} s" if s >= 1 else f"{s * 1e3:.2f} ms" if s >= 1e-3 else f"{s * 1e6:.0f} µs")

def mb(kib):
    return f"{kib * 1024 / 1e6:.1f} MB"

rows = []

def row(what, measured, reference, ratio, goal, ok):
    rows.append((what, measured, reference, ratio, goal, "skipped" if ok is None else "pass" if ok else "FAIL"))

s, g = seconds("BM_Summarize/large"), seconds("BM_GrepCountReceptions/large")
size = counter("BM_Summarize/large", "file_bytes")
what = f"--summarize of a {size / 2**30:.2f} GiB watch file" if size else "--summarize of a watch file"
row(what, t(s), f"{t(g)} grep -cF", f"{s / g:.2f}×" if s and g else "—", "≤ 1.5×", None if not (s and g) else s / g <= 1.5)

big, small = counter("BM_Summarize/large", "max_rss_kib"), counter("BM_Summarize/small", "max_rss_kib")
if big and small:
    row("peak RSS of --summarize", f"{mb(big)} (large), {mb(small)} (1 MiB file)", "—", "—", "≤ 16 MB", max(big, small) * 1024 <= 16e6)
else:
    row("peak RSS of --summarize", "—", "—", "—", "≤ 16 MB", None)

d, m = rate("BM_DeframeMixedStream"), rate("BM_MemcpyMixedStream")
row("deframer, mixed stream", f"{d / 1e9:.2f} GB/s" if d else "—", f"{m / 1e9:.2f} GB/s memcpy" if m else "—",
    f"{d / m:.3f}×" if d and m else "—", "≥ 1 GB/s", None if not d else d >= 1e9)

c = seconds("BM_Process/cat_version")
for flag, bench in (("-V", "vexload_version"), ("--help", "vexload_help"), ("-h", "vexload_short_help")):
    v = seconds(f"BM_Process/{bench}")
    row(f"start-up: vexload {flag}", t(v), f"{t(c)} cat --version", f"{v / c:.2f}×" if v and c else "—", "≤ 1.5×",
        None if not (v and c) else v / c <= 1.5)

h, r = seconds("BM_HexToUf2FullWindow"), seconds("BM_ReadHexFile")
hr = rate("BM_HexToUf2FullWindow")
row("HEX→UF2, full window", f"{t(h)}, {hr / 1e9:.2f} GB/s" if h else "—", f"{t(r)} reading the file" if r else "—",
    f"{h / r:.1f}×" if h and r else "—", "≤ 1 ms, ≥ 2.5 GB/s", None if not h else h <= 1e-3 and hr >= 2.5e9)

p = seconds("BM_SysfsDevices64")
row("Sysfs::devices, 64 devices", t(p), "—", "—", "≤ 1 ms", None if p is None else p <= 1e-3)

for boards in (1, 3):
    name = next((n for n in runs if n.startswith(f"BM_FlashFullWindow/{boards}/")), f"BM_FlashFullWindow/{boards}")
    rss, host = counter(name, "max_rss_kib"), counter(name, "host_s_per_board")
    skipped = None if rss else why(name)
    row(f"peak RSS of a flash run, {boards} board(s), full window", mb(rss) if rss else f"— ({skipped})", "—", "—",
        "≤ 16 MB", None if not rss else rss * 1024 <= 16e6)
    row(f"host time of a simulated flash, {boards} board(s)", f"{host:.3f} s/board" if rss else "—", "—", "—",
        "≤ 0.3 s/board", None if not rss else host <= 0.3)

cols = list(zip(*([("what", "measured", "reference", "ratio", "goal", "result")] + rows)))
widths = [max(len(x) for x in col) for col in cols]
for i, r in enumerate([("what", "measured", "reference", "ratio", "goal", "result")] + rows):
    print("| " + " | ".join(x.ljust(w) for x, w in zip(r, widths)) + " |")
    if i == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
PY
