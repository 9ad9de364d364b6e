#!/usr/bin/env bash
# Line and branch coverage of core/src by the whole test suite: builds the `coverage` preset
# (the core compiled with --coverage at -O0), runs every test, then prints gcovr's summary and
# a table per file. Extra arguments go to gcovr (e.g. --html-details build/coverage/index.html).
#
# Three kinds of branches that no test can take are left out of the count:
#   --exclude-unreachable-branches  branches on lines that hold no code of their own (closing
#                                   braces, compiler-made cleanup);
#   --exclude-throw-branches        the exception edges GCC adds to calls into the standard
#                                   library; the core is built without exceptions, so none is
#                                   ever taken;
#   --exclude-branches-by-pattern '.*QZ_INVARIANT.*'
#                                   the failing side of an internal invariant check, which
#                                   no input can reach (it stops the process).
# Lines are all counted. Branches that a test takes in a child process that ends with _Exit
# (the batch under an address-space limit) are not seen: _Exit writes no coverage data.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v gcovr > /dev/null || { echo "coverage.sh needs gcovr (apt-get install gcovr)" >&2; exit 1; }
find build/coverage -name '*.gcda' -delete 2> /dev/null || true
cmake --workflow --preset coverage
gcovr --root . --filter 'core/src/' --object-directory build/coverage \
  --exclude-unreachable-branches --exclude-throw-branches \
  --exclude-branches-by-pattern '.*QZ_INVARIANT.*' \
  --print-summary --sort-percentage "$@" build/coverage
