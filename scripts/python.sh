# Sourced: sets PYTHON to the interpreter the package is installed into: the active virtual
# environment, else the checkout's .venv, else python3.
if [ -n "${VIRTUAL_ENV:-}" ]; then
    PYTHON="$VIRTUAL_ENV/bin/python"
elif [ -x .venv/bin/python ]; then
    PYTHON="$PWD/.venv/bin/python"
else
    PYTHON="$(command -v python3)"
fi
