#!/usr/bin/env bash
# Builds the modules with clang, -Wthread-safety and -Werror into build/locks: a broken lock
# contract (a member read or written without the lock it is GUARDED_BY, a function that REQUIRES
# a lock called without it, a lock taken twice or left held; src/core/sync/locks.h) fails the
# build, and so does any other warning clang finds, a static with a destructor among them
# (-Wexit-time-destructors: src/core/sync/no_destructor.h). Nothing is run or installed.
# Usage: scripts/check-locks.sh   (KORVEX_JOBS=N limits build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/need-packages.sh clang cmake ninja-build
. scripts/python-env.sh
PYTHON=$(korvex_python)  # where the test command installed korvex's build tools
[ -x "$PYTHON" ] || { echo "check-locks: no $PYTHON; run scripts/setup.sh first" >&2; exit 1; }

dir=build/locks
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DPython_EXECUTABLE="$PYTHON" -DKORVEX_STUBS=OFF -DKORVEX_LOCK_CHECKS=ON \
    -DKORVEX_LIFE_CHECKS=ON -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror" >/dev/null
ninja -C "$dir" ${KORVEX_JOBS:+-j"$KORVEX_JOBS"}
echo "check-locks: the lock contracts hold and no static has a destructor (clang, -Wthread-safety -Wexit-time-destructors -Werror)"
