#!/usr/bin/env bash
# Where the time of tokenizing goes, in accurate and in search mode, with the base dictionary.
#
# Usage: bench/profile.sh [--perf] [LINES]
#   default  callgrind over the first LINES lines (default 5000) of each corpus, counting only
#            inside qz_tokenize (the dictionary load is left out): exact instruction counts
#   --perf   perf record (cpu-clock samples) over the whole corpora: real time, cache misses
#            included; the engine's creation is in it, but takes a few per cent at most
# Both profile qz_throughput's checksum pass and one timed pass; its callbacks (onToken,
# countToken) are the host's share.
# Needs the build that bench/run.sh makes ($QZ_BENCH_BUILD, default build/bench) and its
# binary dictionary. Outputs stay in $QZ_BENCH_BUILD/profile/.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DATA=${QZ_BENCH_DATA:-/tmp/qz-bench-data}
BUILD=${QZ_BENCH_BUILD:-$ROOT/build/bench}
PERF=
if [ "${1:-}" = "--perf" ]; then PERF=1; shift; fi
LINES=${1:-5000}
OUT=$BUILD/profile
THROUGHPUT=$BUILD/bench/qz_throughput
DICT=${QZ_BENCH_DICT:-$BUILD/bench/words-large.qzdict}
if [ ! -x "$THROUGHPUT" ] || [ ! -f "$DICT" ]; then
  echo "no $THROUGHPUT or $DICT: run bench/run.sh first" >&2
  exit 1
fi
mkdir -p "$OUT"

# The top functions of a callgrind output, without file names and library paths.
annotate() {
  callgrind_annotate --auto=no "$@" 2>/dev/null | sed -n '/file:function/,$p' | sed '1,2d' \
    | sed -E 's/ \[[^]]*\]$//; s/\?\?\?://; s/, 18446744073709551615ul>/>/g' \
    | sed -E 's/^(.{160}).*/\1/' | grep -v '^$' | head -n 25
}

for mode in accurate search; do
  if [ -n "$PERF" ]; then
    perf record -q -e cpu-clock -g -o "$OUT/perf.$mode" -- \
      "$THROUGHPUT" --no-load --dict "$DICT" --modes "$mode" --threads single --passes 1 \
      >/dev/null
    echo "== $mode: perf, self time"
    perf report -i "$OUT/perf.$mode" --stdio --no-children --percent-limit 1 -g none 2>/dev/null \
      | grep -v '^#' | grep -v '^$' | head -n 30
    continue
  fi
  corpora=()
  for c in corpus-mixed corpus-han; do
    head -n "$LINES" "$DATA/$c.txt" > "$OUT/$c-slice.txt"
    corpora+=(--corpus "$OUT/$c-slice.txt")
  done
  valgrind --tool=callgrind --toggle-collect=qz_tokenize \
    --callgrind-out-file="$OUT/callgrind.$mode" "$THROUGHPUT" --no-load --dict "$DICT" \
    "${corpora[@]}" --modes "$mode" --threads single --passes 1 \
    >/dev/null 2>"$OUT/valgrind.$mode.log"
  echo "== $mode: callgrind, instructions by function (self)"
  annotate "$OUT/callgrind.$mode"
  echo "== $mode: callgrind, instructions by function (inclusive, from qz_tokenize down)"
  annotate "$OUT/callgrind.$mode" --inclusive=yes | sed -n '/qz_tokenize$/,$p'
done
