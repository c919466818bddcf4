#!/usr/bin/env bash
# Runs the suites that open, commit and search databases under valgrind's memcheck (the
# tests labelled "memcheck"), in their own build; any error or leak fails the run.
source "$(dirname "$0")/setup.sh"
QMX_PACKAGES+=(valgrind)
qmx_build build-memcheck -DQMX_MEMCHECK=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$QMX_ROOT/build-memcheck" -L memcheck --output-on-failure -j2
