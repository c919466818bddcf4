#!/usr/bin/env bash
# Builds and runs the whole test suite, then installs the build and builds and runs a host
# project against the installed package, installs the Python package with pip into a fresh
# virtual environment and asks it a question, and ends with a short run of every fuzz target (built
# with clang in build-fuzz/) over its seeds and the inputs once found; anything found fails it.
# With "sanitize", the suite and the host project in a separate build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and no fuzzing. With "tsan", the thread stress and the suites that
# open, commit and search, in a separate build with ThreadSanitizer.
source "$(dirname "$0")/setup.sh"
dir=build
options=()
if [ "${1:-}" = "tsan" ]; then
    suites=(robustness/threads_test correlation/Qmx_CorrMgr_test correlation/Qmx_CorrDb_Internal_test
            correlation/archive_roundtrip_test correlation/Qmx_CorrAlgo_test
            repository/Qmx_CorrDb_Gorsk_test)
    qmx_build build-tsan -DQMX_TSAN=ON -- --target Gorsk_Repository "${suites[@]##*/}"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    TSAN_OPTIONS+=" suppressions=$QMX_ROOT/tests/tsan-suppressions.txt"
    export QMX_STRESS_SECONDS=${QMX_STRESS_SECONDS:-10}
    export QMX_COMPONENT_PATH=$QMX_ROOT/build-tsan/components/Gorsk_Repository
    for suite in "${suites[@]}"; do
        echo "tsan: $suite"
        "$QMX_ROOT/build-tsan/tests/$suite" --gtest_brief=1
    done
    echo "tsan: robustness/threads_test, compressed files"
    OBR_QMX_USE_COMPRESSION=1 QMX_STRESS_SECONDS=5 \
        "$QMX_ROOT/build-tsan/tests/robustness/threads_test" --gtest_brief=1 --gtest_filter='Threads.*'
    exit 0
fi
if [ "${1:-}" = "sanitize" ]; then
    dir=build-sanitize
    options=(-DQMX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS=check_initialization_order=1:detect_leaks=1:strict_init_order=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
qmx_build "$dir" "${options[@]}"
ctest --test-dir "$QMX_ROOT/$dir" --output-on-failure -j2
"$QMX_ROOT/scripts/consumer-test.sh" "$QMX_ROOT/$dir"
if [ "${1:-}" != "sanitize" ]; then
    "$QMX_ROOT/scripts/pip-test.sh"
    "$QMX_ROOT/fuzz/run.sh" "${QMX_FUZZ_SECONDS:-8}"
fi
