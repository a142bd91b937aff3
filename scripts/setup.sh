#!/usr/bin/env bash
# Everything a fresh machine needs, then builds korvex and installs it into a virtual
# environment (python-env.sh says which); never into the system's own Python. One line per
# step; a failed step shows its output and stops. A second run skips what is already done:
# system packages present, build tools present, korvex installed from the same sources.
# Usage: scripts/setup.sh [--python-only]   (--python-only: only choose or create the Python)
# KORVEX_BUILD_DIR (default build) is where the wheel is built: one per interpreter that shares a
# checkout (scripts/test-pythons.sh gives each its own).
set -euo pipefail
python_only=0
case "${*:-}" in
    "") ;;
    --python-only) python_only=1 ;;
    *) echo "usage: scripts/setup.sh [--python-only]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
. scripts/python-env.sh

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# A failed step: its output (the log), a clear message, and stop. Usage: fail LABEL
fail() {
    cat "$log" >&2
    echo "setup.sh: the $1 step failed (its output is above)" >&2
    exit 1
}
# Runs one step's command with its output saved in the log, then prints "done" (or fails).
# Usage: run LABEL command...
run() {
    local label=$1
    shift
    : >"$log"
    "$@" >>"$log" 2>&1 || { echo "failed"; fail "$label"; }
    echo "done"
}

: >"$log"
korvex_python_env "$log" || fail "python"
py=$KORVEX_PYTHON
[ "$python_only" = 1 ] && exit 0

packages=(g++ cmake ninja-build pkg-config libssl-dev openssl libcurl4-openssl-dev
          nlohmann-json3-dev libspdlog-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "system packages: present"
else
    printf 'system packages: installing %s ... ' "${missing[*]}"
    run "system packages" korvex_apt_install "${missing[@]}"
fi

# The build requirements pyproject.toml names (their markers choose per interpreter), and pytest.
mapfile -t tools < <("$py" - <<'EOF'
import ast, re
text = open("pyproject.toml", encoding="utf-8").read()
build_system = text.split("[build-system]", 1)[1].split("\n[", 1)[0]
print("\n".join(ast.literal_eval(re.search(r"requires\s*=\s*(\[.*?\])", build_system, re.S)[1])))
EOF
)
[ ${#tools[@]} -gt 0 ] || { echo "setup.sh: no build requirements in pyproject.toml" >&2; exit 1; }
tools+=("pytest>=7" "pytest-timeout>=2")
# Whether every requirement is installed at a version it allows (uses pip's own parser; any
# error means "not known to be present", and pip then decides).
tools_present() {
    "$py" - "${tools[@]}" >/dev/null 2>&1 <<'EOF'
import importlib.metadata as metadata
import sys
from pip._vendor.packaging.requirements import Requirement
for req in map(Requirement, sys.argv[1:]):
    if req.marker and not req.marker.evaluate():
        continue
    if not req.specifier.contains(metadata.version(req.name), prereleases=True):
        sys.exit(1)
EOF
}
if tools_present; then
    echo "build tools: present"
else
    printf 'build tools: installing %s ... ' "${tools[*]}"
    run "build tools" "$py" -m pip install --disable-pip-version-check "${tools[@]}"
fi

# korvex is rebuilt and reinstalled only when its build inputs differ from those of the korvex
# installed in this environment (their hash is stored in the environment, beside the package).
sources_hash() {
    local inputs=(CMakeLists.txt pyproject.toml src scripts/make_stubs.py scripts/stub_types.py)
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
        git ls-files -z --cached --others --exclude-standard -- "${inputs[@]}"
    else
        find "${inputs[@]}" -name __pycache__ -prune -o -type f ! -name '*.so' -print0
    fi | while IFS= read -r -d '' f; do if [ -f "$f" ]; then printf '%s\0' "$f"; fi; done |
        LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1
}
hash=$(sources_hash)
{ read -r prefix && read -r installed; } < <("$py" - <<'EOF'
import importlib.metadata as metadata
import sys
print(sys.prefix)
try:
    print(metadata.version("korvex"))
except metadata.PackageNotFoundError:
    print("")
EOF
)
stamp="$prefix/.korvex-sources"
if [ -n "$installed" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$hash" ]; then
    echo "build: korvex $installed in $prefix is built from these sources"
    exit 0
fi

printf 'build: korvex ... '
build=${KORVEX_BUILD_DIR:-build}
rm -rf "$build/dist"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
run "build" "$py" -m pip wheel --disable-pip-version-check --no-deps --no-build-isolation \
    --config-settings=build-dir="$build/wheel" -w "$build/dist" .

printf 'install: into %s ... ' "$prefix"
rm -f "$stamp"
run "install" "$py" -m pip install --disable-pip-version-check --no-deps --force-reinstall \
    "$build"/dist/korvex-*.whl
echo "$hash" >"$stamp"
