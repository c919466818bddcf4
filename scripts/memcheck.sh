#!/usr/bin/env bash
# Runs the suites that open, commit and search databases under valgrind's memcheck (the
# tests labelled "memcheck"), in their own build; any error or leak fails the run. Further
# arguments go to ctest (default -j2; -j1 leaves a core free).
#
#   scripts/memcheck.sh [CTEST_OPTION...]
source "$(dirname "$0")/setup.sh"
QMX_PACKAGES+=(valgrind)
qmx_build build-memcheck -DQMX_MEMCHECK=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
options=("$@")
[ ${#options[@]} -eq 0 ] && options=(-j2)
ctest --test-dir "$QMX_ROOT/build-memcheck" -L memcheck --output-on-failure "${options[@]}"
