#!/usr/bin/env bash
# Builds the modules with every shortcut past the interpreter left out (-DKORVEX_FAST_PATHS=OFF,
# src/py/support/fast/fast_paths.h) into build/no-fast-paths and runs the whole test suite against
# them: each place then makes the ordinary Python call, and the package must behave the same.
# Usage: scripts/check-no-fast-paths.sh [pytest args...]   (KORVEX_JOBS=N limits build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python-env.sh
korvex_suite_build check-no-fast-paths build/no-fast-paths -DCMAKE_BUILD_TYPE=Release \
    -DKORVEX_FAST_PATHS=OFF
korvex_suite_imports_build check-no-fast-paths
cd tests && "$PYTHON" -m pytest -q -p no:cacheprovider "$@"
