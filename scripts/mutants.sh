#!/usr/bin/env bash
# Measures the test suite with planted faults: for each single-line fault of
# scripts/mutants.txt, applies it, rebuilds, runs the test the entry names as its catcher and,
# when that passes or is gone, the whole suite (C++, Python, corrdb and the PostgreSQL suites)
# until its first failing test, and restores the file. A fault is caught when a test fails;
# MISSED when the whole suite passes with it in place.
#
#   scripts/mutants.sh [BUILD_DIR] [ID...]
#
# BUILD_DIR (default build/) must be configured and built, and its suite must pass; IDs
# (m01 ...) restrict the run. A fault caught by its catcher takes seconds in a build directory
# configured with -DCMAKE_LINK_DEPENDS_NO_SHARED=ON (the test programs are not linked again
# when only the library changes); one that reaches the whole suite takes about a minute.
# Prints a line per fault and "caught N of M"; exits 0 when every applied fault was caught.
# Each file is restored however the script ends, and the clean tree is rebuilt at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [ $# -gt 0 ] && ! [[ $1 =~ ^m[0-9]+$ ]]; then
    build=$(cd "$1" && pwd)
    shift
fi
[ -f "$build/build.ninja" ] || { echo "$build is not a configured build directory" >&2; exit 2; }
wanted=" $* "
work=$(mktemp -d)
applied=""  # the file that holds a fault right now

restore() {
    if [ -n "$applied" ]; then
        cat "$work/backup" >"$applied"  # a new mtime, so that ninja rebuilds it
        applied=""
    fi
}
finish() {
    restore
    if ninja -C "$build" -j2 >"$work/build.log" 2>&1; then
        rm -rf "$work"
    else
        echo "the clean tree does not build: see $work/build.log" >&2
    fi
    # A suite stopped at its first failure skips the fixture that stops its PostgreSQL server.
    if [ -d "$build/tests/repository/pgcluster" ]; then
        "$root/tests/repository/pg_cluster.sh" cleanup "$build/tests/repository/pgcluster"
    fi
}
trap finish EXIT
trap 'exit 130' INT TERM

# The first failing test of the last run, or "-".
first_failure() {
    local log=$build/Testing/Temporary/LastTestsFailed.log
    if [ -s "$log" ]; then head -n 1 "$log" | cut -d: -f2-; else echo "-"; fi
}

# True when the test named `name` is in the suite and fails.
catcher_fails() {
    local pattern="(^|[.])$1( |\$)"  # parameterised tests end in "  # GetParam() = ..."
    ctest --test-dir "$build" -N -R "$pattern" | grep -q '^ *Test *#' &&
        ! ctest --test-dir "$build" -R "$pattern" --timeout 120 -Q >/dev/null 2>&1
}

run_fault() {  # id file kind from to catcher
    local id=$1 file=$2 kind=$3 from=$4 to=$5 catcher=$6 result="" test="-" content
    content=$(cat "$root/$file" && printf x) || content=x
    content=${content%x}
    if [ -z "$from" ] || [[ $content != *"$from"* ]] || [[ $content == *"$from"*"$from"* ]]; then
        result=stale
    else
        cp "$root/$file" "$work/backup"
        applied=$root/$file
        printf '%s' "${content/"$from"/"$to"}" >"$applied"
        if ! ninja -C "$build" -j2 >"$work/build.log" 2>&1; then
            result=build-error
        elif [ -n "$catcher" ] && catcher_fails "$catcher"; then
            result=caught
            test=$catcher
        else
            rm -f "$build/Testing/Temporary/LastTestsFailed.log"
            if ctest --test-dir "$build" -j2 --stop-on-failure --timeout 120 -Q; then
                result=MISSED
            else
                result=caught
                test=$(first_failure)
            fi
        fi
        if [ -d "$build/tests/repository/pgcluster" ]; then
            "$root/tests/repository/pg_cluster.sh" cleanup "$build/tests/repository/pgcluster"
        fi
        restore
    fi
    printf '%-4s %-58s %-46s %-11s %s\n' "$id" "$file" "$kind" "$result" "$test"
    case $result in
        caught) caught=$((caught + 1)); total=$((total + 1)) ;;
        MISSED | build-error) total=$((total + 1)) ;;
    esac
}

caught=0
total=0
start=$SECONDS
id="" file="" kind="" from="" to="" catcher=""
while IFS= read -r -u 3 line; do
    case $line in
        "#"*) continue ;;
        "id: "*) id=${line#id: } ;;
        "file: "*) file=${line#file: } ;;
        "kind: "*) kind=${line#kind: } ;;
        "from: "*) from=${line#from: } ;;
        "to:"*) to=${line#to:} to=${to# } ;;
        "test: "*) catcher=${line#test: } ;;
        "")
            if [ -n "$id" ] && { [ "$wanted" = "  " ] || [[ $wanted == *" $id "* ]]; }; then
                run_fault "$id" "$file" "$kind" "$from" "$to" "$catcher"
            fi
            id="" file="" kind="" from="" to="" catcher=""
            ;;
    esac
done 3< <(cat "$root/scripts/mutants.txt"; echo)
echo "caught $caught of $total ($((SECONDS - start)) s)"
[ "$caught" -eq "$total" ]
