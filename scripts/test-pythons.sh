#!/usr/bin/env bash
# Builds korvex and runs its test suite under every CPython from 3.8 to 3.13 found here: pyenv's
# versions first, then python3.X on the path. Each gets its own virtual environment in
# build/pythons/3.X, set up by setup.sh (the build requirements pyproject.toml names for it, a
# wheel, its install); the builds run one after another, the suites side by side. Prints one line
# per interpreter with its result; fails when any found interpreter fails, or when a version
# named with --require is not found. A version named with --tested (one whose build and suite the
# caller has run) is left out unless it is also required.
# Usage: scripts/test-pythons.sh [--require 3.X]... [--tested 3.X] [-- pytest args...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

required=()
tested=""
while [ $# -gt 0 ]; do
    case "$1" in
        --require) required+=("$2"); shift 2 ;;
        --tested) tested=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "usage: scripts/test-pythons.sh [--require 3.X]... [--tested 3.X]" \
                "[-- pytest args...]" >&2
           exit 2 ;;
    esac
done
pytest_args=("$@")
versions=(3.8 3.9 3.10 3.11 3.12 3.13)

# The interpreter of version $1: pyenv's newest release of it, else python3.X on the path; none
# when neither runs.
find_python() {
    local v=$1 candidate
    candidate=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}/versions/$v".* 2>/dev/null |
                grep -E "/$v\.[0-9]+$" | sort -V | tail -n 1 || true)
    if [ -n "$candidate" ]; then
        candidate="$candidate/bin/python$v"
    else
        candidate=$(command -v "python$v" || true)
    fi
    [ -n "$candidate" ] && "$candidate" -c "import sys; assert '%d.%d' % sys.version_info[:2] == '$v'" \
        2>/dev/null && echo "$candidate"
    return 0
}

declare -A python result
for v in "${versions[@]}"; do
    python[$v]=$(find_python "$v")
done
missing=()
for v in "${required[@]}"; do
    [ -n "${python[$v]:-}" ] || missing+=("$v")
done

# Set-up and build, one interpreter at a time (each build uses every core). Every build checks
# that the binding layer keeps no guarded static (scripts/check_statics.py), and planted ones
# (scripts/statics_planted.cpp) must be refused. The 3.8 build also checks the rule of
# src/py/support/interp/pycompat.h on lookups: a lookup passed on as it is fails it, and a planted
# one (scripts/lookup_arg_planted.cpp) must be refused.
planted_refused() {
    local log=$1/planted.log
    ! cmake --build "$1/wheel" --target lookup_arg_planted >"$log" 2>&1 &&
        grep -q "a lookup passed on as it is" "$log"
}
statics_planted_refused() {
    local log=$1/statics_planted.log
    ! cmake --build "$1/wheel" --target check_statics_planted >"$log" 2>&1 &&
        grep -q "a guarded static: planted_module()::threading" "$log" &&
        grep -q "a once-initialiser" "$log"
}
ready=()
declare -A passed
for v in "${versions[@]}"; do
    [ -n "${python[$v]}" ] || continue
    if [ "$v" = "$tested" ] && [[ " ${required[*]} " != *" $v "* ]]; then
        passed[$v]=1
        result[$v]="built and tested by the caller"
        continue
    fi
    dir="$root/build/pythons/$v"
    mkdir -p "$dir"
    check=()
    [ "$v" = 3.8 ] && check=(SKBUILD_CMAKE_DEFINE=KORVEX_CHECK_LOOKUP_ARGS=ON)
    if { "$dir/venv/bin/python" -c "import pip" >/dev/null 2>&1 ||
         "${python[$v]}" -m venv --clear "$dir/venv"; } >"$dir/setup.log" 2>&1 &&
       env PATH="$dir/venv/bin:$PATH" KORVEX_BUILD_DIR="$dir" "${check[@]}" bash scripts/setup.sh \
           >>"$dir/setup.log" 2>&1; then
        if [ "$v" = 3.8 ] && ! planted_refused "$dir"; then
            result[$v]="the lookup check let a planted lookup through (build/pythons/$v/planted.log)"
            continue
        fi
        if ! statics_planted_refused "$dir"; then
            result[$v]="the statics check let a planted static through (build/pythons/$v/statics_planted.log)"
            continue
        fi
        ready+=("$v")
    else
        result[$v]="set-up or build failed (build/pythons/$v/setup.log)"
    fi
done

# The suites, side by side.
pids=()
for v in "${ready[@]}"; do
    dir="$root/build/pythons/$v"
    (cd tests && "$dir/venv/bin/python" -m pytest -q -p no:cacheprovider "${pytest_args[@]}" \
        >"$dir/suite.log" 2>&1) &
    pids+=($!)
done
for i in "${!ready[@]}"; do
    v=${ready[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    summary=$(tail -n 1 "$root/build/pythons/$v/suite.log" | tr -d '=' | xargs)
    if [ "$status" -eq 0 ]; then
        passed[$v]=1
        result[$v]=$summary
    else
        result[$v]="FAILED: $summary (build/pythons/$v/suite.log)"
        grep -E '^(FAILED|ERROR) ' "$root/build/pythons/$v/suite.log" | sed "s/^/  $v: /" || true
    fi
done

failed=0
for v in "${versions[@]}"; do
    if [ -z "${python[$v]}" ]; then
        line="not found"
    else
        line="$("${python[$v]}" -c 'import platform; print(platform.python_version())')"
        line+=" (${python[$v]}): ${result[$v]}"
        [ -n "${passed[$v]:-}" ] || failed=1
    fi
    echo "CPython $v: $line"
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "test-pythons.sh: required but not found: ${missing[*]}" >&2
    failed=1
fi
exit "$failed"
