#!/usr/bin/env bash
# Builds the benchmarks in Release, writes their inputs, runs every benchmark
# beside its reference in the same run and prints a table of ratios.
#
#   scripts/perf.sh [build-dir]        (default: build-release)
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

. "$here/scripts/ccache.sh"
# The tests' library is needed by the flash benchmark (the end-to-end bench);
# only the targets below are built.
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLOAD_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" >/dev/null
# BENCHES="summarize_perf startup_perf" runs only those; the rows of the others say skipped.
read -r -a benches <<<"${BENCHES:-summarize_perf startup_perf deframer_perf uf2_perf sysfs_perf flash_perf}"
work=$(mktemp -d "${TMPDIR:-/tmp}/vexload-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "building in $dir..." >&2
ninja -C "$dir" -j "$(nproc)" vexload gen_watch_log "${benches[@]}" >"$work/build.log" || {
  cat "$work/build.log" >&2
  exit 1
}

echo "writing two watch files of $watch_bytes bytes..." >&2
"$dir/perf/gen_watch_log" "$work/watch.log" "$watch_bytes"
"$dir/perf/gen_watch_log" "$work/receptions.log" "$watch_bytes" receptions
"$dir/perf/gen_watch_log" "$work/small.log" 1048576
cat "$work/watch.log" "$work/receptions.log" "$work/small.log" >/dev/null  # into the page cache
export VEXLOAD_PERF_WATCH_FILE=$work/watch.log VEXLOAD_PERF_SMALL_WATCH_FILE=$work/small.log \
  VEXLOAD_PERF_RECEPTIONS_FILE=$work/receptions.log

for bench in "${benches[@]}"; do
  echo "running $bench..." >&2
  flags=(--benchmark_out="$work/$bench.json" --benchmark_out_format=json)
  if [[ $bench != flash_perf ]]; then
    flags+=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true)
  fi
  "$dir/perf/$bench" "${flags[@]}" >/dev/null 2>"$work/$bench.err" || {
    cat "$work/$bench.err" >&2
    exit 1
  }
done

python3 - "$work" <<'PY'
import json, os, statistics, sys

work = sys.argv[1]
runs = {}
for name in sorted(os.listdir(work)):
    if name.endswith(".json"):
        for b in json.load(open(os.path.join(work, name)))["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration":
                runs.setdefault(b["run_name"], []).append(b)

SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def find(name):
    """The repetitions of benchmark `name` (its run name may go on with /manual_time and the like)."""
    key = next((n for n in runs if n == name or n.startswith(name + "/")), None)
    return runs.get(key, [])

def ok(name):
    got = find(name)
    return got if got and not any(r.get("error_occurred") for r in got) else None

def why(name):
    got = find(name)
    return next((r.get("error_message", "") for r in got if r.get("error_occurred")), "") if got else "not run"

def median(name, value):
    got = ok(name)
    return None if got is None else statistics.median(value(r) for r in got)

def seconds(name):
    return median(name, lambda r: r["real_time"] * SCALE[r["time_unit"]])

def rate(name):
    return median(name, lambda r: r["bytes_per_second"])

def counter(name, key, pick=max):
    got = ok(name)
    return None if got is None else pick(r[key] for r in got)

def t(s):
    if s is None:
        return "—"
    return f"{s:.2f} s" if s >= 1 else f"{s * 1e3:.2f} ms" if s >= 1e-3 else f"{s * 1e6:.0f} µs"

def mb(kib):
    return f"{kib * 1024 / 1e6:.1f} MB"

rows = []

def row(what, measured, reference, ratio, goal, passed):
    rows.append((what, measured, reference, ratio, goal, "skipped" if passed is None else "pass" if passed else "FAIL"))

def ratio_row(what, name, ref_name, ref_label, goal, below=False, by_wall=False):
    """`name` against `ref_name`: at most `goal` times its time, or below it with `below`.

    By CPU time, the wall-time ratio beside it; `by_wall` judges by the wall time (a run on two
    threads), the CPU-time ratio beside it."""
    m, r = seconds(name), seconds(ref_name)
    mw, rw = counter(name, "wall_s", statistics.median), counter(ref_name, "wall_s", statistics.median)
    if by_wall:
        judged = mw / rw if mw and rw else None
        row(what, f"wall {t(mw)}, CPU {t(m)}", f"wall {t(rw)}, CPU {t(r)} {ref_label}",
            f"wall {mw / rw:.2f}×; CPU {m / r:.2f}×" if judged and m and r else "—",
            f"< {goal}×" if below else f"≤ {goal}×", None if not judged else judged < goal if below else judged <= goal)
        return
    wall = f"; wall {mw / rw:.2f}×" if mw and rw else ""
    row(what, t(m), f"{t(r)} {ref_label}", f"{m / r:.2f}×{wall}" if m and r else "—",
        f"< {goal}×" if below else f"≤ {goal}×", None if not (m and r) else m / r < goal if below else m / r <= goal)

size = counter("BM_Summarize/large", "file_bytes")
what = f"--summarize, {size / 2**30:.2f} GiB watch file" if size else "--summarize"
# --summarize reads a large regular file on two threads: judged by the time a person waits for it.
ratio_row(what, "BM_Summarize/large", "BM_WcLines/large", "wc -l", 1.5, by_wall=True)
ratio_row(what, "BM_Summarize/large", "BM_GrepCountReceptions/large", "grep -cF", 1.0, below=True, by_wall=True)
size = counter("BM_Summarize/receptions", "file_bytes")
ratio_row(f"--summarize, {size / 2**30:.2f} GiB of receptions only" if size else "--summarize, receptions only",
          "BM_Summarize/receptions", "BM_GrepCountReceptions/receptions", "grep -cF", 1.5, by_wall=True)

big, small = counter("BM_Summarize/large", "max_rss_kib"), counter("BM_Summarize/small", "max_rss_kib")
row("peak RSS of --summarize", f"{mb(big)} (large file), {mb(small)} (1 MiB file)" if big and small else "—", "—", "—",
    "≤ 16 MB", None if not (big and small) else max(big, small) * 1024 <= 16e6)

d, m = rate("BM_DeframeMixedStream"), rate("BM_MemcpyMixedStream")
row("deframer, mixed stream", f"{d / 1e9:.2f} GB/s" if d else "—", f"{m / 1e9:.2f} GB/s memcpy" if m else "—",
    f"{d / m:.3f}×" if d and m else "—", "≥ 1 GB/s", None if not d else d >= 1e9)

for flag, bench in (("-V", "vexload_version"), ("--help", "vexload_help"), ("-h", "vexload_short_help")):
    ratio_row(f"start-up, vexload {flag}", f"BM_Process/{bench}", "BM_Process/cat_version", "cat --version", 1.5)

h, r, hr = seconds("BM_HexToUf2FullWindow"), seconds("BM_ReadHexFile"), rate("BM_HexToUf2FullWindow")
row("HEX→UF2, full window", f"{t(h)}, {hr / 1e9:.2f} GB/s" if h else "—", f"{t(r)} reading the file" if r else "—",
    f"{h / r:.1f}×" if h and r else "—", "≤ 1 ms, ≥ 2.5 GB/s", None if not h else h <= 1e-3 and hr >= 2.5e9)

p, a = seconds("BM_SysfsDevices64"), seconds("BM_ReadOneAttribute")
row("Sysfs::devices, 64 devices", t(p), f"{t(a)} one attribute read" if a else "—",
    f"{p / a:.0f} reads" if p and a else "—", "≤ 1 ms", None if p is None else p <= 1e-3)

for boards in (1, 3):
    name = f"BM_FlashFullWindow/{boards}"
    rss, host = counter(name, "max_rss_kib"), counter(name, "host_s_per_board")
    skipped = None if rss else why(name)
    row(f"peak RSS of a flash run, {boards} board(s)", mb(rss) if rss else f"— ({skipped})", "—", "—", "≤ 16 MB",
        None if not rss else rss * 1024 <= 16e6)
    row(f"host time of a simulated flash, {boards} board(s)", f"{host:.3f} s/board" if rss else "—", "—", "—",
        "≤ 0.3 s/board", None if not rss else host <= 0.3)

header = ("what", "measured", "reference", "ratio", "goal", "result")
widths = [max(len(x) for x in col) for col in zip(header, *rows)]
for i, r in enumerate([header] + rows):
    print("| " + " | ".join(x.ljust(w) for x, w in zip(r, widths)) + " |")
    if i == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
PY
