#!/usr/bin/env bash
# Sets up, builds, installs and runs the demo against the simulated broker.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 demo/demo.py "$@"
