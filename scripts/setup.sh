# Sourced by the other scripts: installs what the build needs when it is missing, then
# configures and builds into build/ (or build-sanitize/, build-tsan/ for the sanitizer builds).
set -euo pipefail

QMX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QMX_PACKAGES=(cmake ninja-build g++ pkg-config libboost-regex-dev libboost-dev libzstd-dev
              libxxhash-dev libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev graphviz
              python3-dev pybind11-dev python3-pybind11 python3-pytest python3-setuptools
              python3-networkx python3-venv python3-pip python3-mypy postgresql libpq-dev)

# The distribution's CPython, whatever interpreter a PATH puts first: the Python package is built
# against it and tested with the packages above, which only it sees.
QMX_PYTHON=${QMX_PYTHON:-/usr/bin/python3}
export PYTHON=$QMX_PYTHON

qmx_install_missing() {
    local missing=()
    for package in "${QMX_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# qmx_build DIR [cmake options...] [-- build options...], e.g. -- --target NAME...
qmx_build() {
    local dir=$1
    shift
    local configure=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        configure+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    qmx_install_missing
    cmake -S "$QMX_ROOT" -B "$QMX_ROOT/$dir" -G Ninja -DPython3_EXECUTABLE="$QMX_PYTHON" \
        -DQMX_PYTHON=ON "${configure[@]}" >/dev/null
    cmake --build "$QMX_ROOT/$dir" "$@"
}
