#!/usr/bin/env bash
# Builds the modules with AddressSanitizer and UndefinedBehaviorSanitizer into build/asan and runs
# the whole test suite against them. Fails when the suite fails or when any process of the run
# (the test process, its threads, the subprocesses tests start) wrote a sanitizer report: every
# report goes to a file under build/asan/reports, so none is lost to a captured stderr. The
# build checks the order of each client's locks and the order of every lifecycle step
# (KORVEX_LOCK_CHECKS, KORVEX_LIFE_CHECKS): a fault either finds stops the process that met it,
# which fails the test that ran it.
# Usage: scripts/check-sanitizers.sh [pytest args...]   (KORVEX_JOBS=N limits build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python-env.sh

dir=build/asan
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
korvex_suite_build check-sanitizers "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEX_LOCK_CHECKS=ON -DKORVEX_LIFE_CHECKS=ON -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags"

reports="$PWD/$dir/reports"
rm -rf "$reports" && mkdir -p "$reports"
# The interpreter is not built with the sanitizers, so their runtime is preloaded; libstdc++ with
# it, or the first C++ exception aborts. Leak checking is off: the interpreter keeps memory at
# exit by design.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
korvex_suite_imports_build check-sanitizers

status=0
(cd tests && "$PYTHON" -m pytest -q -p no:cacheprovider "$@") || status=$?
found=$(find "$reports" -type f -size +0 | sort)
if [ -n "$found" ]; then
    echo "check-sanitizers: sanitizer reports:" >&2
    for f in $found; do echo "==== $f" >&2; cat "$f" >&2; done
    status=1
fi
exit $status
