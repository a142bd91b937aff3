#!/usr/bin/env bash
# Developer loop: incremental build into build/<name>/pkg and tests against it, without
# installing. Usage: scripts/dev.sh [-b builddir] [ninja targets...] [-- pytest args...]
# (KORVEX_JOBS=N limits build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/dev
if [ "${1:-}" = "-b" ]; then dir=$2; shift 2; fi
targets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
fi
ninja -C "$dir" ${KORVEX_JOBS:+-j"$KORVEX_JOBS"} "${targets[@]}"
if [ $# -gt 0 ]; then
    cd tests && PYTHONPATH="$PWD/../$dir/pkg" python3 -m pytest -q -p no:cacheprovider "$@"
fi
