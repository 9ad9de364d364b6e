#!/usr/bin/env bash
# Builds the library and the benchmarks in Release, runs the floor program and qz_throughput on
# the same corpora in one run, and prints the figures with their ratios to the floor.
#
# Usage: bench/run.sh [--stages]
#   --stages   also run quorzel_bench (every pipeline stage; adds a few minutes)
# Environment: QZ_BENCH_DATA (default /tmp/qz-bench-data), QZ_BENCH_BUILD (default
# build/bench), QZ_SHARED_DIR (default ../shared), JOBS (parallel build jobs, default 4), ROUNDS
# (how many times every measurement is taken, default 3).
# Every output is also kept in $QZ_BENCH_BUILD/results/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${QZ_SHARED_DIR:-$ROOT/../shared}
DATA=${QZ_BENCH_DATA:-/tmp/qz-bench-data}
BUILD=${QZ_BENCH_BUILD:-$ROOT/build/bench}
JOBS=${JOBS:-4}
ROUNDS=${ROUNDS:-3}
STAGES=
case "${1:-}" in
  --stages) STAGES=1 ;;
  "") ;;
  *) echo "usage: $0 [--stages]" >&2; exit 2 ;;
esac
export QZ_BENCH_DATA=$DATA
if [ ! -f "$SHARED/bench/floor.cpp" ]; then
  echo "no $SHARED/bench/floor.cpp: set QZ_SHARED_DIR to the shared/ folder" >&2
  exit 1
fi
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

# ---- Build: a Release tree of its own (-g changes no code; it gives profile.sh line numbers) ---
echo "building in $BUILD (Release, -j $JOBS) ..."
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BENCH=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" -DQZ_BUILD_TESTS=OFF -DQZ_BUILD_EXAMPLES=OFF \
  -DQZ_BUILD_TOOLS=ON >/dev/null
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
# The machine is shared, so its speed drifts: every single-thread measurement stands between
# two floor runs on the same corpus, and report.py divides by the mean of those two. The whole
# sequence runs ROUNDS times, and report.py gives the median of each figure over the rounds, so
# that a change of the machine's speed in the middle of one measurement does not decide it.
THROUGHPUT=$BUILD/bench/qz_throughput
rm -f "$RESULTS"/*.txt
echo "== dictionary load: binary $DICT, then text words-large.txt"
"$THROUGHPUT" --dict "$DICT" --load-only | tee "$RESULTS/load-binary.txt"
"$THROUGHPUT" --dict "$DATA/words-large.txt" --load-only | tee "$RESULTS/load-text.txt"
floor() {  # $1: the floor run's number; on corpus $c, in round $round
  echo "== floor $c (round $round, $1)"
  "$FLOOR" "$DATA/$c" "$DATA/words-large.txt" | tee "$RESULTS/floor-$c-$round-$1.txt"
}
tokenize() {  # $1: the result's name, then qz_throughput's options; on corpus $c, round $round
  local name=$1
  shift
  echo "== qz_throughput $c: $name (round $round)"
  "$THROUGHPUT" --no-load --dict "$DICT" --corpus "$DATA/$c" "$@" \
    | tee "$RESULTS/tokenize-$c-$name-$round.txt"
}
for round in $(seq "$ROUNDS"); do
  for c in corpus-mixed.txt corpus-han.txt; do
    floor 1
    tokenize single --modes accurate,search --threads single
    floor 2
    tokenize user --user-dict "$DATA/user-words.txt" --modes accurate --threads single
    floor 3
    tokenize batch --modes accurate,search --threads 1,2,4,8
  done
done
echo "== checksums of every mode"
"$THROUGHPUT" --checksum-only --dict "$DICT" | tee "$RESULTS/checksums.txt"
echo "== allocations"
"$BUILD/bench/qz_alloc_count" --dict "$DICT" | tee "$RESULTS/alloc-count.txt"
if [ -n "$STAGES" ]; then
  echo "== quorzel_bench"
  "$BUILD/bench/quorzel_bench" --benchmark_min_time=0.2 | tee "$RESULTS/stages.txt"
fi

# ---- Table -----------------------------------------------------------------------------------
echo
python3 "$ROOT/bench/report.py" "$RESULTS"
grep '^verdict' "$RESULTS/alloc-count.txt" || true
echo "took $(( $(date +%s) - START )) s; outputs in $RESULTS"
