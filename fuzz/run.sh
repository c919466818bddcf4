#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each and prints, per target, the executions and the
# findings (inputs that crashed, leaked, hung or ran out of memory). The first run builds the
# targets with clang into build-fuzz/ and writes the seed corpus; each target's corpus
# (fuzz/corpus/TARGET, not kept in the repository) grows from run to run, and its findings
# land in fuzz/findings/TARGET. Every run starts by replaying the inputs once found
# (fuzz/regressions/TARGET). Exit status 1 when anything was found, or when a target ran
# nothing at all.
#
#   fuzz/run.sh SECONDS [TARGET...]      (default: all targets)
#
# QMX_FUZZ_BUILD names another build directory (default build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/setup.sh"
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift

# libFuzzer's run-time is only recommended by clang, and some installations leave that out.
QMX_PACKAGES+=(clang libclang-rt-dev)
qmx_install_missing
compiler=$(command -v clang++ || ls /usr/bin/clang++-[0-9]* 2>/dev/null | sort -V | tail -1)
[ -n "$compiler" ] || { echo "fuzz/run.sh: no clang++ found" >&2; exit 1; }
build=${QMX_FUZZ_BUILD:-$root/build-fuzz}
# The compiler is chosen once: changing it later would make CMake drop the cache, options too.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DQMX_FUZZ=ON -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
fi
cmake -S "$root" -B "$build" -DQMX_FUZZ=ON >/dev/null
cmake --build "$build"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(cd "$build/fuzz" && ls fuzz_database fuzz_stream_* | sort)
fi

# Seeds: whole databases for the file target, each stream's bytes for its own target.
seeds=$(mktemp -d)
scratch=""
trap 'rm -rf "$seeds" "$scratch"' EXIT
"$build/fuzz/fuzz_seeds" "$seeds"
# The library's temporary directories go to memory when it can: a run makes many.
scratch=$(mktemp -d -p "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp )")

# Options of the caller's come last and win: long runs may want malloc_context_size=4, which
# makes every allocation cheaper at the price of shorter allocation stacks in a report.
export ASAN_OPTIONS=max_malloc_fill_size=0:detect_leaks=1:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
total=0
found=0
printf '%-44s %12s %8s %9s\n' target executions exec/s findings
for target in "${targets[@]}"; do
    name=${target#fuzz_stream_}
    [ "$target" = fuzz_database ] && name=database
    corpus=$root/fuzz/corpus/$target
    findings=$root/fuzz/findings/$target
    mkdir -p "$corpus" "$findings"
    cp -n "$seeds/$name"/* "$corpus"/
    # Found inputs are read, never written to: new inputs go to the first directory only.
    replayed=()
    [ -d "$root/fuzz/regressions/$target" ] && replayed=("$root/fuzz/regressions/$target")
    log=$findings/last-run.log
    # Findings are counted by the files the run leaves; libFuzzer stops at the first one.
    before=$(find "$findings" -type f ! -name '*.log' | wc -l)
    TMPDIR=$scratch "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=1024 \
        -malloc_limit_mb=512 -timeout=10 -entropic=0 -close_fd_mask=3 -print_final_stats=1 \
        -dict="$root/fuzz/cpd.dict" -artifact_prefix="$findings/" "$corpus" "${replayed[@]}" \
        >"$log" 2>&1 || true
    after=$(find "$findings" -type f ! -name '*.log' | wc -l)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    new=$((after - before))
    # A target that could not start leaves no statistics and no finding: that is a failure too.
    if [ -z "$runs" ] && [ "$new" -eq 0 ]; then
        echo "fuzz/run.sh: $target ran nothing, see $log" >&2
        new=1
    fi
    runs=${runs:-0}
    total=$((total + runs))
    found=$((found + new))
    printf '%-44s %12d %8d %9d\n' "$target" "$runs" "${speed:-0}" "$new"
done
printf '%-44s %12d %8s %9d\n' total "$total" "" "$found"
[ "$found" -eq 0 ]
