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

def results(name, kind):
    return [dict(kv.split("=", 1) for kv in l.split()[2:])
            for l in (res / name).read_text().splitlines() if l.startswith(f"result {kind} ")]

floor = {}
for c in corpora:
    runs = [float(re.search(r"^floor\s+([\d.]+) MB/s", (res / f"floor-{w}-{c}.txt").read_text(),
                            re.M).group(1)) for w in ("before", "after")]
    floor[c] = sum(runs) / len(runs)
tok = results("throughput-base.txt", "tokenize") + results("throughput-user.txt", "tokenize")
def get(corpus, mode, threads, user=False):
    for r in tok:
        if (r["corpus"], r["mode"], r["threads"], r["user"] != "none") == (corpus, mode, threads, user):
            return r
    sys.exit(f"no result for {corpus} {mode} {threads} user={user}")
mbs = lambda *a: float(get(*a)["mb_s"])

def table(title, rows):
    w = [max(len(str(r[k])) for r in rows + [title]) for k in range(len(title))]
    for r in [title] + rows:
        print("  ".join(f"{str(x):{w[k]}}" for k, x in enumerate(r)).rstrip())
    print()

configs = [(m, t, False) for m in ("accurate", "search") for t in ("single", "1", "2", "4", "8")]
configs.append(("accurate", "single", True))
rows = [["floor", *(f"{floor[c]:.1f}" for c in corpora)]]
for m, t, u in configs:
    label = f"{m} {'qz_tokenize per line' if t == 'single' else 'batch ' + t + ' thread' + 's' * (t != '1')}"
    rows.append([label + (" + user-words" if u else ""),
                 *(f"{mbs(c, m, t, u):7.2f} MB/s {float(get(c, m, t, u)['tokens_s']) / 1e6:5.2f} Mtok/s"
                   for c in corpora)])
table(["throughput (median of the passes)", *corpora], rows)

def mark(ok): return "ok" if ok else "MISSED"
rows = []
for label, mode, user, target in (("accurate, 1 thread, base only", "accurate", False, 0.30),
                                  ("accurate, 1 thread, + user-words", "accurate", True, 0.20),
                                  ("search, 1 thread, base only", "search", False, 0.30)):
    q = [mbs(c, mode, "single", user) / floor[c] for c in corpora]
    rows.append([label, *(f"{x:.3f} {mark(x >= target)}" for x in q), f">= {target:.2f} x floor"])
for mode in ("accurate", "search"):
    q = [mbs(c, mode, "8", False) / mbs(c, mode, "1", False) for c in corpora]
    rows.append([f"{mode}, batch 8 threads / batch 1", *(f"{x:.2f} {mark(x >= 7)}" for x in q),
                 f">= 7 ({cores} cores here)"])
table(["ratio", *corpora, "target"], rows)

load = results("throughput-base.txt", "load")[0]
text = results("load-text.txt", "load")[0]
size, mib = int(load["bytes"]), 1024 * 1024
lr = float(load["load_ms"]) / float(load["read_ms"])
kept, peak = int(load["kept_kib"]) * 1024, int(load["peak_load_kib"]) * 1024
table(["dictionary load", "measured", "limit", ""], [
    ["binary words-large, load / read", f"{load['load_ms']} / {load['read_ms']} ms = {lr:.2f}", "3", mark(lr <= 3)],
    ["resident kept after the load", f"{kept / mib:.1f} MiB", f"{(2 * size + 8 * mib) / mib:.1f} MiB (2 x file + 8)", mark(kept <= 2 * size + 8 * mib)],
    ["peak during the load", f"{peak / mib:.1f} MiB", f"{4 * size / mib:.1f} MiB (4 x file)", mark(peak <= 4 * size)],
    ["text words-large.txt, load / read", f"{text['load_ms']} / {text['read_ms']} ms", "", ""]])
print(f"binary dictionary: {size} bytes; floor = mean of its runs before and after the measurements")
print()
print("checksums (the same for every thread count is required):")
for c in corpora:
    for m, u in (("accurate", False), ("search", False), ("accurate", True)):
        sums = {get(c, m, t, u)["checksum"] for mm, t, uu in configs if (mm, uu) == (m, u)}
        r = get(c, m, "single", u)
        print(f"  {c:17} {m:8} {'+ user' if u else 'base  '} {r['tokens']:>9} tokens  "
              f"{' '.join(sorted(sums))}{'' if len(sums) == 1 else '  MISMATCH'}")
EOF
grep '^verdict' "$RESULTS/alloc-count.txt" || true
echo "took $(( $(date +%s) - START )) s; outputs in $RESULTS"
