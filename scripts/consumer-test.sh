#!/usr/bin/env bash
# consumer-test.sh BUILD_DIR: installs a configured and built tree into a fresh prefix and uses
# it the way a host project outside the tree would: through the CMake package and through
# pkg-config, each building tests/consumer/main.cpp and running it against the installed
# libraries only; and, when the build made it, imports the installed Python package. Exits non-zero on the first failure.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
    echo "usage: $0 BUILD_DIR   (a configured and built tree)" >&2
    exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d -t qmxcorr-consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cxx=${CXX:-c++}
warnings=(-Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)
# Libraries built with the sanitizers need a program that carries their run-time too.
sanitize=()
if grep -q '^QMX_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt"; then
    sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all)
    export CXXFLAGS="${CXXFLAGS:-} ${sanitize[*]}" LDFLAGS="${LDFLAGS:-} ${sanitize[*]}"
fi

fail() {
    echo "consumer-test: $*" >&2
    exit 1
}

# What main.cpp must print: the lineage answers of its flow, read back from the file.
expected=$(
    cat <<'EOF'
immediate sources of /pnr/p1: /syn/g1 /syn/g2
sources of /pnr/p1 in /rtl/: /rtl/a /rtl/b
sources of /pnr/p1 beneath /: /syn/g1 /rtl/a /rtl/b /syn/g2
derived from /rtl/a beneath /pnr/: /pnr/p1
sources of /syn/c_reg in /rtl/: /rtl/c
/pnr/p1: x=120 cell=NAND2_X1
modified: no, can commit: no, valid: yes
commit refused: read-only
repository note: placed after synthesis
EOF
)

# Runs a consumer binary with nothing of the environment pointing back into the tree: the
# libraries come from their run-time path, the component from the library's own directory.
run_consumer() {
    local binary=$1 out=$work/run-$(basename "$binary")
    rm -rf "$out" && mkdir -p "$out"
    local actual
    actual=$(env -u LD_LIBRARY_PATH -u QMX_COMPONENT_PATH "$binary" "$out") ||
        fail "$binary failed"
    if [ "$actual" != "$expected" ]; then
        diff <(echo "$expected") <(echo "$actual") >&2 || true
        fail "$binary printed the wrong answers"
    fi
    [ -s "$out/flow.cpd" ] || fail "$binary wrote no database file"
    local lib loaded
    loaded=$(env -u LD_LIBRARY_PATH ldd "$binary")
    for lib in libqmxcorr.so.1 libvesk.so.1; do
        grep -qF "$lib => $libdir/$lib " <<<"$loaded" ||
            fail "$binary does not load $lib from $libdir"
    done
}

echo "== the host guide shows the program that is tested here"
# The complete program of docs/host-api.md is main.cpp itself, so that the guide's example
# always compiles and prints what it says.
awk '/^## 16\./ { section = 1 } section && /^```cpp$/ { inside = 1; next }
     inside && /^```$/ { exit } inside { print }' "$root/docs/host-api.md" >"$work/guide.cpp"
cmp -s "$work/guide.cpp" "$root/tests/consumer/main.cpp" ||
    fail "the program in docs/host-api.md differs from tests/consumer/main.cpp"

echo "== install $build into a fresh prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

pcfile=$(find "$prefix" -name qmxcorr.pc -path '*/pkgconfig/*')
[ -n "$pcfile" ] || fail "no qmxcorr.pc installed"
libdir=$(dirname "$(dirname "$pcfile")")
include=$prefix/include/qmxcorr
[ -f "$libdir/cmake/QmxCorr/QmxCorrConfig.cmake" ] || fail "no CMake package installed"
[ -f "$libdir/cmake/QmxCorr/QmxCorrConfigVersion.cmake" ] || fail "no package version file"
[ -f "$libdir/libGorsk_Repository.so" ] || fail "the component is not beside libvesk.so"

echo "== libraries: versions, names and search paths"
for lib in qmxcorr vesk; do
    versioned=$libdir/lib$lib.so.1.0.0
    [ -f "$versioned" ] || fail "lib$lib.so.1.0.0 not installed"
    [ "$(readlink "$libdir/lib$lib.so.1")" = "lib$lib.so.1.0.0" ] || fail "lib$lib.so.1 link"
    [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.1" ] || fail "lib$lib.so link"
    readelf -d "$versioned" | grep "Library soname: \[lib$lib.so.1\]" >/dev/null ||
        fail "lib$lib has no SONAME lib$lib.so.1"
done
for binary in "$libdir"/lib*.so.1.0.0 "$libdir/libGorsk_Repository.so"; do
    if readelf -d "$binary" | grep -E 'R(UN)?PATH' | grep -F "$build" >/dev/null; then
        fail "$(basename "$binary") still searches the build tree"
    fi
done
# Each library finds libvesk.so.1 beside itself, whoever loads it.
for binary in "$libdir/libqmxcorr.so.1.0.0" "$libdir/libGorsk_Repository.so"; do
    grep -F "libvesk.so.1 => $libdir/libvesk.so.1 " <<<"$(env -u LD_LIBRARY_PATH ldd "$binary")" \
        >/dev/null || fail "$(basename "$binary") does not find libvesk.so.1 beside itself"
done

echo "== every installed header compiles with the installed set alone"
[ -f "$include/Qmx_CorrMgr.h" ] && [ -f "$include/Qmx_CorrAlgo.h" ] || fail "headers missing"
for header in "$include"/*.h; do
    echo "#include \"$(basename "$header")\""
done >"$work/all_headers.cpp"
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -r -a cflags <<<"$(pkg-config --cflags qmxcorr)"
"$cxx" -std=c++17 "${warnings[@]}" -fsyntax-only "${cflags[@]}" "$work/all_headers.cpp" ||
    fail "the installed headers do not compile on their own"

echo "== consumer through the CMake package"
cmake -S "$root/tests/consumer" -B "$work/cmake-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" ||
    { cat "$work/configure.log" >&2; fail "configuring the consumer failed"; }
cmake --build "$work/cmake-build" >"$work/build.log" ||
    { cat "$work/build.log" >&2; fail "building the consumer failed"; }
run_consumer "$work/cmake-build/corr_consumer"

echo "== consumer through pkg-config"
pkg-config --modversion qmxcorr >/dev/null || fail "pkg-config does not find qmxcorr"
[ "$(pkg-config --variable=libdir qmxcorr)" -ef "$libdir" ] ||
    fail "qmxcorr.pc names $(pkg-config --variable=libdir qmxcorr), not the installed $libdir"
read -r -a flags <<<"$(pkg-config --cflags --libs qmxcorr)"
"$cxx" -std=c++17 "${warnings[@]}" "${sanitize[@]}" "$root/tests/consumer/main.cpp" "${flags[@]}" \
    -Wl,-rpath,"$libdir" -o "$work/corr_consumer_pc" || fail "building with pkg-config failed"
run_consumer "$work/corr_consumer_pc"

package=$(find "$prefix" -path '*/qmxcorr/__init__.py' -printf '%h\n' | head -n 1)
if [ -n "$package" ]; then
    echo "== the Python package, with PYTHONPATH=${package%/qmxcorr}"
    for module in "$package"/_core*.so; do
        if readelf -d "$module" | grep -E 'R(UN)?PATH' | grep -F "$build" >/dev/null; then
            fail "$(basename "$module") still searches the build tree"
        fi
    done
    answer=$(cd "$work" && env -u LD_LIBRARY_PATH PYTHONPATH="${package%/qmxcorr}" "${PYTHON:-python3}" -c '
import qmxcorr
with qmxcorr.open("py.cpd", "w") as db:
    db.relate(db.top.create_item("a"), db.top.create_item("b"))
    print(db.source_paths("/b"), qmxcorr.__file__)') || fail "the installed Python package failed"
    [ "$answer" = "['/a'] $package/__init__.py" ] || fail "the Python package answered: $answer"
fi

echo "consumer-test: all passed"
