#!/usr/bin/env bash
# Sets up, builds, installs and runs the demo against the simulated broker, with the Python
# korvex is installed into (python-env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# The options are listed at once, before any set-up: demo.py reads them before it imports korvex.
for arg in "$@"; do
    case "$arg" in
        -h | --help) command -v python3 >/dev/null && exec python3 demo/demo.py --help ;;
    esac
done
bash scripts/setup.sh
. scripts/python-env.sh
"$(korvex_python)" demo/demo.py "$@"
