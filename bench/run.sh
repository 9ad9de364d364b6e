#!/usr/bin/env bash
# Builds the library and the benchmarks in Release, runs the floor program and qz_throughput on
# the same corpora in one run, and prints the figures with their ratios to the floor.
#
# Usage: bench/run.sh [--stages]
#   --stages   also run quorzel_bench (every pipeline stage; adds a few minutes)
# Environment: QZ_BENCH_DATA (default /tmp/qz-bench-data), QZ_BENCH_BUILD (default
# build/bench), JOBS (parallel build jobs, default 4).
# Every output is also kept in $QZ_BENCH_BUILD/results/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${QZ_SHARED_DIR:-$ROOT/../shared}
DATA=${QZ_BENCH_DATA:-/tmp/qz-bench-data}
BUILD=${QZ_BENCH_BUILD:-$ROOT/build/bench}
JOBS=${JOBS:-4}
STAGES=
case "${1:-}" in
  --stages) STAGES=1 ;;
  "") ;;
  *) echo "usage: $0 [--stages]" >&2; exit 2 ;;
esac
export QZ_BENCH_DATA=$DATA
RESULTS=$BUILD/results
START=$(date +%s)

# ---- Data: generated once; a generator already running is waited for, not started twice ----
generating() { compgen -G "$DATA/.tmp.*" >/dev/null; }
if [ ! -f "$DATA/user-words.txt" ] || generating; then
  waited=0
  while generating && [ "$waited" -lt 900 ]; do
    [ "$waited" = 0 ] && echo "waiting for make-data.sh to finish writing $DATA ..."
    sleep 5
    waited=$((waited + 5))
  done
  if [ ! -f "$DATA/user-words.txt" ]; then
    bash "$SHARED/bench/make-data.sh"
  fi
fi
for f in corpus-mixed.txt corpus-han.txt words.txt words-large.txt user-words.txt; do
  [ -f "$DATA/$f" ] || { echo "missing $DATA/$f" >&2; exit 1; }
done

# ---- Build: a Release tree of its own --------------------------------------------------------
echo "building in $BUILD (Release, -j $JOBS) ..."
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BENCH=ON \
  -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_EXAMPLES=OFF -DQZ_BUILD_TOOLS=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target quorzel qzdict qz_throughput qz_alloc_count \
  ${STAGES:+quorzel_bench}
mkdir -p "$RESULTS"

DICT=$BUILD/bench/words-large.qzdict  # where quorzel_bench and qz_throughput look by default
if [ ! "$DICT" -nt "$DATA/words-large.txt" ] || [ ! "$DICT" -nt "$BUILD/tools/qzdict" ]; then
  "$BUILD/tools/qzdict" build "$DATA/words-large.txt" "$DICT"
fi
FLOOR=$BUILD/floor
if [ ! "$FLOOR" -nt "$SHARED/bench/floor.cpp" ]; then
  g++ -O2 -std=c++17 -o "$FLOOR" "$SHARED/bench/floor.cpp"
fi

# ---- Measure ---------------------------------------------------------------------------------
CORPORA="corpus-mixed.txt corpus-han.txt"
floor() {  # $1: before|after
  for c in $CORPORA; do
    echo "== floor $c ($1)"
    "$FLOOR" "$DATA/$c" "$DATA/words-large.txt" | tee "$RESULTS/floor-$1-$c.txt"
  done
}
THROUGHPUT=$BUILD/bench/qz_throughput

floor before
echo "== qz_throughput, base dictionary $DICT"
"$THROUGHPUT" --dict "$DICT" | tee "$RESULTS/throughput-base.txt"
echo "== qz_throughput, base dictionary and user-words.txt"
"$THROUGHPUT" --dict "$DICT" --user-dict "$DATA/user-words.txt" --modes accurate \
  --threads single | tee "$RESULTS/throughput-user.txt"
floor after
echo "== qz_throughput, loading words-large.txt as a text dictionary"
"$THROUGHPUT" --dict "$DATA/words-large.txt" --load-only | tee "$RESULTS/load-text.txt"
echo "== allocations"
"$BUILD/bench/qz_alloc_count" --dict "$DICT" | tee "$RESULTS/alloc-count.txt"
if [ -n "$STAGES" ]; then
  echo "== quorzel_bench"
  "$BUILD/bench/quorzel_bench" --benchmark_min_time=0.2 | tee "$RESULTS/stages.txt"
fi

# ---- Table -----------------------------------------------------------------------------------
echo
python3 - "$RESULTS" "$(nproc)" <<'EOF'
import re, sys, pathlib
res, cores = pathlib.Path(sys.argv[1]), int(sys.argv[2])
corpora = ["corpus-mixed.txt", "corpus-han.txt"]

def fields(line):
    return dict(kv.split("=", 1) for kv in line.split()[2:] if "=" in kv)

def results(name, kind):
    return [fields(l) for l in (res / name).read_text().splitlines()
            if l.startswith("result " + kind + " ")]

floor = {}
for c in corpora:
    runs = [float(re.search(r"^floor\s+([\d.]+) MB/s", (res / f"floor-{w}-{c}.txt").read_text(),
                            re.M).group(1)) for w in ("before", "after")]
    floor[c] = sum(runs) / 2
tok = results("throughput-base.txt", "tokenize") + results("throughput-user.txt", "tokenize")

def mbs(corpus, mode, threads, user):
    for r in tok:
        if (r["corpus"], r["mode"], r["threads"], r["user"] != "none") == (corpus, mode, threads, user):
            return float(r["mb_s"])
    return None

rows = []
def ratio_row(label, mode, user, target):
    cells = []
    for c in corpora:
        v = mbs(c, mode, "single", user)
        cells.append(f"{v:.2f} / {floor[c]:.1f} = {v / floor[c]:.3f} {'ok' if v / floor[c] >= target else 'LOW'}")
    rows.append((label, *cells, f">= {target:.2f}"))
ratio_row("accurate, 1 thread, base only", "accurate", False, 0.30)
ratio_row("accurate, 1 thread, + user-words", "accurate", True, 0.20)
ratio_row("search, 1 thread, base only", "search", False, 0.30)
cells = []
for c in corpora:
    b8, b1 = mbs(c, "accurate", "8", False), mbs(c, "accurate", "1", False)
    s8, s1 = mbs(c, "search", "8", False), mbs(c, "search", "1", False)
    cells.append(f"acc {b8 / b1:.2f}x, search {s8 / s1:.2f}x {'ok' if min(b8 / b1, s8 / s1) >= 7 else 'LOW'}")
rows.append(("batch 8 threads / batch 1 thread", *cells, f">= 7 ({cores} cores)"))

load = results("throughput-base.txt", "load")[0]
size = int(load["bytes"]); mib = 1024 * 1024
lr = float(load["load_ms"]) / float(load["read_ms"])
kept, peak = int(load["kept_kib"]) * 1024, int(load["peak_load_kib"]) * 1024
both = lambda s: (s, s)
rows.append(("load time / file read time",
             *both(f"{load['load_ms']} / {load['read_ms']} ms = {lr:.2f} {'ok' if lr <= 3 else 'HIGH'}"), "<= 3"))
rows.append(("resident after load vs 2 x file + 8 MiB",
             *both(f"{kept / mib:.1f} vs {(2 * size + 8 * mib) / mib:.1f} MiB {'ok' if kept <= 2 * size + 8 * mib else 'HIGH'}"),
             "<="))
rows.append(("peak during load vs 4 x file",
             *both(f"{peak / mib:.1f} vs {4 * size / mib:.1f} MiB {'ok' if peak <= 4 * size else 'HIGH'}"), "<="))

w0 = max(len(r[0]) for r in rows)
w1 = max(len(r[1]) for r in rows); w2 = max(len(r[2]) for r in rows)
print(f"{'':{w0}}  {corpora[0]:{w1}}  {corpora[1]:{w2}}  target")
for r in rows:
    print(f"{r[0]:{w0}}  {r[1]:{w1}}  {r[2]:{w2}}  {r[3]}")
print(f"(throughput MB/s / floor MB/s; floor = mean of its runs before and after; "
      f"base dictionary {size} bytes)")
print()
print("checksums (corpus mode user threads: tokens checksum):")
for r in tok:
    print(f"  {r['corpus']} {r['mode']} {'user' if r['user'] != 'none' else 'base'} {r['threads']}: "
          f"{r['tokens']} {r['checksum']}")
EOF
grep '^verdict' "$RESULTS/alloc-count.txt" || true
echo "took $(( $(date +%s) - START )) s; outputs in $RESULTS"
