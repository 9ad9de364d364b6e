#!/usr/bin/env bash
# Builds and runs every test: a release build, an ASan+UBSan build (LeakSanitizer on), a
# ThreadSanitizer build of the tests labelled "threads", and a short run of every fuzz target
# (clang 19, libFuzzer). Stops at the first failure. QZ_FUZZ_SECONDS sets the fuzzing time of
# each target (default 20; 0 leaves the fuzzing out).
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in default asan tsan; do
  echo "=== ${preset} ==="
  cmake --workflow --preset "${preset}"
done
if [ "${QZ_FUZZ_SECONDS:-20}" -gt 0 ]; then
  echo "=== fuzz ==="
  bash scripts/fuzz.sh "${QZ_FUZZ_SECONDS:-20}"
fi
