#!/usr/bin/env bash
# The main job: builds everything, then `corrdb demo`: a sample three-stage flow committed to
# demo.cpd in the current directory (or FILE), reopened read-only and asked a few questions.
source "$(dirname "$0")/setup.sh"
qmx_build build
exec "$QMX_ROOT/build/tools/corrdb/corrdb" demo "$@"
