#!/usr/bin/env bash
# Sets up, builds, installs and runs the test suite against the installed package, with the
# Python korvex is installed into (python-env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. scripts/python-env.sh
py=$(korvex_python)
cd tests && "$py" -m pytest -q -p no:cacheprovider "$@"
