#!/usr/bin/env bash
# pip-test.sh: installs the Python package qmxcorr from this checkout, offline, into a fresh
# virtual environment (with the system's site packages, for Debian's setuptools) in a scratch
# directory, then imports it from elsewhere and asks a small database a question. The CMake
# build behind pip stays in build-pip/, so that only the first run compiles the library.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d -t qmxcorr-pip.XXXXXX)
trap 'rm -rf "$work"' EXIT
python=${PYTHON:-python3}

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index "$root" >"$work/pip.log" 2>&1 ||
    { cat "$work/pip.log" >&2; echo "pip-test: pip install failed" >&2; exit 1; }
cd "$work"
answer=$(env -u PYTHONPATH -u LD_LIBRARY_PATH "$work/venv/bin/python" - <<'PY'
import qmxcorr

with qmxcorr.open("flow.cpd", "w") as db:
    rtl, syn = db.top.create_container("rtl"), db.top.create_container("syn")
    db.relate([rtl.create_item("a"), rtl.create_item("b")], syn.create_item("g1"))
    db.commit()
with qmxcorr.open("flow.cpd") as db:
    print(" ".join(db.source_paths("/syn/g1")))
PY
)
[ "$answer" = "/rtl/a /rtl/b" ] || { echo "pip-test: wrong answer: $answer" >&2; exit 1; }
location=$(env -u PYTHONPATH "$work/venv/bin/python" -c "import qmxcorr; print(qmxcorr.__file__)")
case $location in
    "$work"/venv/*) ;;
    *) echo "pip-test: imported $location, not the installed package" >&2; exit 1 ;;
esac
echo "pip-test: installed and answered"
