#!/usr/bin/env bash
# Builds and runs every test: a release build, an ASan+UBSan build (LeakSanitizer on) and a
# ThreadSanitizer build of the tests labelled "threads". Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in default asan tsan; do
  echo "=== ${preset} ==="
  cmake --workflow --preset "${preset}"
done
