#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang 19 with ASan and UBSan) and runs every
# target, all at once, for a bounded time each, starting from its seeds in fuzz/corpus/<target>.
# New inputs go to a scratch corpus under build/fuzz/runs, never into the seeds; a crash leaves
# its input there and fails the script (add it to fuzz/corpus/<target>/ as a regression seed
# once the fault is fixed).
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]    default: 20 seconds, every target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
shift || true
if [ $# -gt 0 ]; then
  targets=("$@")
else
  read -r -a targets <<< "$(sed -n 's/^set(QZ_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/targets.cmake)"
fi

cmake --preset fuzz > /dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

runs=build/fuzz/runs
rm -rf "$runs"
declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$runs/$target/corpus"
  build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -max_len=9000 -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$runs/$target/" \
    "$runs/$target/corpus" "fuzz/corpus/$target" > "$runs/$target/log" 2>&1 &
  pids[$target]=$!
done

passed=0
failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    passed=$((passed + 1))
    stats=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$runs/$target/log" | tail -1 | tr -s ' \t' ' ')
    echo "fuzz $target: ${stats#* DONE }"
  else
    failed=$((failed + 1))
    echo "fuzz $target FAILED; the end of $runs/$target/log:"
    tail -40 "$runs/$target/log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
