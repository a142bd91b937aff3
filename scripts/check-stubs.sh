#!/usr/bin/env bash
# Checks the typed stubs of the korvex installed by the test command (scripts/setup.sh), or of the
# one installed for the interpreter PYTHON (scripts/test-pythons.sh's build/pythons/3.X/venv):
# mypy's stubtest compares every module's stub with the module itself, then mypy type-checks
# demo/, and the programs of the README under --strict, against the stubs, and makes sure that it
# rejects the misuses in scripts/type-rejects/. Installs its mypy into that environment.
# Usage: scripts/check-stubs.sh [PYTHON]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/python-env.sh
PYTHON=${1:-$(korvex_python)}
[ -x "$PYTHON" ] || { echo "check-stubs: no $PYTHON; run scripts/setup.sh first" >&2; exit 1; }
version=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
echo "check-stubs: CPython $version ($PYTHON)"

# 3.8's last mypy is 1.14.1; its stubtest knows no disjoint bases yet.
if [ "$version" = 3.8 ]; then mypy_version=1.14.1; else mypy_version=2.4.1; fi
if [ "$("$PYTHON" -m mypy --version 2>/dev/null | cut -d' ' -f2)" != "$mypy_version" ]; then
    printf 'check-stubs: installing mypy %s ... ' "$mypy_version"
    log=$(mktemp)
    "$PYTHON" -m pip install --disable-pip-version-check "mypy==$mypy_version" >"$log" 2>&1 ||
        { echo "failed"; cat "$log" >&2; rm -f "$log"; exit 1; }
    rm -f "$log"
    echo "done"
fi

out=build/check-stubs/$version
mkdir -p "$out"
# The native modules of the installed package (stubtest imports them from there, where the
# stubs lie beside them).
modules=$("$PYTHON" - <<'EOF'
import importlib.machinery
import os
import pkgutil
import korvex
for info in pkgutil.walk_packages(korvex.__path__, "korvex."):
    base = os.path.join(info.module_finder.path, info.name.rpartition(".")[2])
    if any(os.path.isfile(base + s) for s in importlib.machinery.EXTENSION_SUFFIXES):
        print(info.name)
EOF
)
[ -n "$modules" ] || { echo "check-stubs: no native korvex module installed" >&2; exit 1; }
echo "check-stubs: stubtest over $(echo "$modules" | wc -l) modules"
stubtest_flags=(--allowlist scripts/stubtest-allowlist.txt)
[ "$mypy_version" = 1.14.1 ] || stubtest_flags+=(--ignore-disjoint-bases)
# shellcheck disable=SC2086
"$PYTHON" -m mypy.stubtest "${stubtest_flags[@]}" $modules

# The README's programs: the python blocks of its sections on using korvex and on the
# simulated broker, each written to a file of its own.
readme=$("$PYTHON" - README.md "$out" <<'EOF'
import re
import sys
text = open(sys.argv[1], encoding="utf-8").read()
for n, title in enumerate(("Using korvex", "Trying an application against the simulated broker")):
    section = re.search(r"^## " + title + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    blocks = re.findall(r"^```python\n(.*?)^```", section.group(1), re.M | re.S) if section else []
    if not blocks:
        sys.exit(f"check-stubs: the README's section {title!r} holds no python block")
    for m, block in enumerate(blocks):
        path = f"{sys.argv[2]}/readme_{n}_{m}.py"
        open(path, "w", encoding="utf-8").write(block)
        print(path)
EOF
)
# shellcheck disable=SC2086
echo "check-stubs: mypy over demo, and under --strict over" $readme
# What the checked files import from the checkout (sim/) is read for its types but not judged.
# The demo's functions without annotations have their bodies checked; the README's programs
# are checked as strictly as an application that types everything.
"$PYTHON" -m mypy --cache-dir "$out/cache" --check-untyped-defs --follow-imports=silent demo
# shellcheck disable=SC2086
"$PYTHON" -m mypy --cache-dir "$out/cache" --strict --follow-imports=silent $readme

# Misuses a type checker must reject: each line marked "# rejected" must draw an error of mypy
# --strict, and no other line may.
echo "check-stubs: mypy --strict rejects the misuses of scripts/type-rejects"
for snippet in scripts/type-rejects/*.py; do
    report=$("$PYTHON" -m mypy --cache-dir "$out/cache" --strict --no-error-summary \
        "$snippet" 2>&1) || true
    "$PYTHON" - "$snippet" "$report" <<'EOF'
import re
import sys
path, report = sys.argv[1], sys.argv[2]
marked = {n for n, line in enumerate(open(path, encoding="utf-8"), 1)
          if line.rstrip().endswith("# rejected")}
found = {int(m.group(1)) for m in re.finditer(rf"^{re.escape(path)}:(\d+): error:", report, re.M)}
if found != marked:
    print(report, file=sys.stderr)
    sys.exit(f"check-stubs: {path}: mypy rejected lines {sorted(found)}, "
             f"the lines marked rejected are {sorted(marked)}")
EOF
done
