#!/usr/bin/env bash
# Builds the modules with every shortcut past the interpreter left out (-DKORVEX_FAST_PATHS=OFF,
# src/py/support/fast/fast_paths.h) into build/no-fast-paths and runs the whole test suite against
# them: each place then makes the ordinary Python call, and the package must behave the same.
# Usage: scripts/check-no-fast-paths.sh [pytest args...]   (KORVEX_JOBS=N limits build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/need-packages.sh g++ cmake ninja-build
. scripts/python-env.sh
PYTHON=$(korvex_python)  # where the test command installed korvex's build tools and pytest
[ -x "$PYTHON" ] || { echo "check-no-fast-paths: no $PYTHON; run scripts/setup.sh first" >&2; exit 1; }

dir=build/no-fast-paths
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$PYTHON" \
    -DKORVEX_STUBS=OFF -DKORVEX_FAST_PATHS=OFF >/dev/null
ninja -C "$dir" ${KORVEX_JOBS:+-j"$KORVEX_JOBS"}

export PYTHONPATH="$PWD/$dir/pkg"
where=$("$PYTHON" -c "import korvex.trade.ravik as m; print(m.__file__)")
case "$where" in
    "$PYTHONPATH"/*) ;;
    *) echo "check-no-fast-paths: korvex came from $where, not $dir" >&2; exit 1 ;;
esac
cd tests && "$PYTHON" -m pytest -q -p no:cacheprovider "$@"
