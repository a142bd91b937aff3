# Sourced by the set-up, demo and test scripts: which Python korvex is installed into and run
# with. A python3 that is already a virtual environment or a conda environment is used as it
# is; any other python3 (a system interpreter) gets `.venv` in the checkout, so nothing is ever
# installed into the system's own Python.

KORVEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KORVEX_VENV="$KORVEX_ROOT/.venv"

# Prints the current python3's own path when it is a virtual or conda environment; fails
# otherwise (and when there is no python3).
korvex_env_python() {
    python3 - 2>/dev/null <<'EOF'
import os, sys
in_venv = sys.prefix != sys.base_prefix
in_conda = os.path.isdir(os.path.join(sys.prefix, "conda-meta"))
if not (in_venv or in_conda):
    sys.exit(1)
print(sys.executable)
EOF
}

# Prints the interpreter korvex is installed into, without creating anything.
korvex_python() {
    korvex_env_python || echo "$KORVEX_VENV/bin/python"
}

# A usable .venv: its interpreter runs and has pip.
korvex_venv_ok() {
    "$KORVEX_VENV/bin/python" -c "import pip" >/dev/null 2>&1
}

# Runs apt-get with root rights (sudo when not root); its output goes to the caller.
korvex_apt_install() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if ! command -v apt-get >/dev/null; then
        echo "apt-get is not available: install these packages yourself: $*"
        return 1
    fi
    $sudo apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@"
}

# Sets KORVEX_PYTHON to the interpreter to use, creating .venv when the current python3 is a
# system interpreter (installing python3 and Debian's python3-venv first when they are missing).
# Prints one line saying which it is; the output of what it runs goes to "$1" (a log file).
korvex_python_env() {
    local log=$1
    if KORVEX_PYTHON=$(korvex_env_python); then
        echo "python: $KORVEX_PYTHON (the active environment)"
        return 0
    fi
    KORVEX_PYTHON="$KORVEX_VENV/bin/python"
    if korvex_venv_ok; then
        echo "python: $KORVEX_PYTHON"
        return 0
    fi
    printf 'python: creating %s ... ' "$KORVEX_VENV"
    local needed=()
    command -v python3 >/dev/null || needed+=(python3)
    python3 -c "import ensurepip" >/dev/null 2>&1 || needed+=(python3-venv)
    if [ ${#needed[@]} -gt 0 ] && ! korvex_apt_install "${needed[@]}" >>"$log" 2>&1; then
        echo "failed"
        return 1
    fi
    # --clear replaces a .venv left unusable (no pip, or its interpreter gone).
    if ! python3 -m venv --clear "$KORVEX_VENV" >>"$log" 2>&1 || ! korvex_venv_ok; then
        echo "failed"
        return 1
    fi
    echo "done"
}

# For a script that runs the suite against a build of its own ($1, the script's name, in its
# messages): builds the modules into the folder $2 with the cmake options that follow, for the
# interpreter the test command set up, which it sets PYTHON to, and points PYTHONPATH at them.
# Fails when that interpreter is not there yet. Run from the checkout's root.
korvex_suite_build() {
    local name=$1 dir=$2
    shift 2
    bash scripts/need-packages.sh g++ cmake ninja-build
    PYTHON=$(korvex_python)
    [ -x "$PYTHON" ] || { echo "$name: no $PYTHON; run scripts/setup.sh first" >&2; return 1; }
    cmake -S . -B "$dir" -G Ninja -DPython_EXECUTABLE="$PYTHON" -DKORVEX_STUBS=OFF "$@" >/dev/null
    ninja -C "$dir" ${KORVEX_JOBS:+-j"$KORVEX_JOBS"}
    export PYTHONPATH="$PWD/$dir/pkg"
}

# Fails ($1 names the script) unless PYTHON imports korvex from PYTHONPATH (korvex_suite_build).
korvex_suite_imports_build() {
    local where
    where=$("$PYTHON" -c "import korvex.trade.ravik as m; print(m.__file__)")
    case "$where" in
        "$PYTHONPATH"/*) ;;
        *) echo "$1: korvex came from $where, not $PYTHONPATH" >&2; return 1 ;;
    esac
}
