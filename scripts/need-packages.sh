#!/usr/bin/env bash
# Installs with apt-get those of the named Debian packages that are not installed yet.
# Usage: scripts/need-packages.sh PACKAGE...
set -euo pipefail
. "$(dirname "$0")/python-env.sh"
missing=()
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] || korvex_apt_install "${missing[@]}"
