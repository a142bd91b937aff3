#!/usr/bin/env bash
# Sets up, builds, installs and runs the test suite against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cd tests && python3 -m pytest -q -p no:cacheprovider "$@"
