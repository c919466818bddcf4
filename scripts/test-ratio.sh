#!/usr/bin/env bash
# Counts the non-blank, non-comment lines of the code (library, platform layer, repository
# components, corrdb, the Python module) and of the tests (tests/ and python/tests), and prints
# their ratio; benchmarks and fuzz harnesses count on neither side.
set -euo pipefail
cd "$(dirname "$0")/.."
count() {
    local cpp script
    cpp=$(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 -r cat |
        grep -c -v -E '^\s*$|^\s*//' || true)
    script=$(find "$@" -type f \( -name '*.py' -o -name '*.pyi' -o -name '*.sh' \) -print0 |
        xargs -0 -r cat | grep -c -v -E '^\s*$|^\s*#' || true)
    echo $((cpp + script))
}
code=$(count correlation platform components tools python/src python/qmxcorr)
tests=$(count tests python/tests)
echo "code $code, tests $tests, ratio $(awk -v t="$tests" -v c="$code" 'BEGIN { printf "%.2f", t / c }')"
