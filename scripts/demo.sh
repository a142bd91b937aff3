#!/usr/bin/env bash
# Sets up, builds, installs and runs the demo against the simulated broker, with the Python
# korvex is installed into (python-env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
. scripts/python-env.sh
"$(korvex_python)" demo/demo.py "$@"
