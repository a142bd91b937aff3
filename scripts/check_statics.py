"""Refuses a guarded static in the binding layer: a function-local static with a dynamic
initialiser, or a std::call_once, in the compiled objects of src/py. Making such a value may run
interpreter code, which can hand the interpreter lock to another thread while the static's guard
is held; a thread that holds the lock and reaches the guard then waits for it, and the maker
waits for the lock, for ever. A value kept for the process is made at module load, or kept in a
MadeOnce (src/py/support/interp/made_once.h), whose constinit holder has no guard. A thread-local
static is allowed: its guard is its own thread's.

The objects' symbols say it: the guard variable of a local static (`_ZGVZ...`, not thread-local),
or a call of the once-initialiser under std::call_once (`__once_proxy`, `pthread_once`).
Namespace-scope variables (inline ones have guards too, which clang takes with
__cxa_guard_acquire) are made at load, before any other thread sees the module, and are let
through. The build runs this over every object of the binding layer, and fails when one is
found.

Usage: python check_statics.py READELF OBJECT...
"""
import shutil
import subprocess
import sys

ONCE_CALLS = {"__once_proxy", "pthread_once"}


def symbols(readelf, objects):
    """(object, type, section, name) of every symbol of the objects."""
    listing = subprocess.run([readelf, "--syms", "--wide", *objects], check=True,
                             capture_output=True, text=True).stdout
    current = objects[0]
    for line in listing.splitlines():
        if line.startswith("File: "):
            current = line[len("File: "):].strip()
            continue
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) == 8 and fields[0].endswith(":") and fields[0][:-1].isdigit():
            yield current, fields[3], fields[6], fields[7]


def demangled(names):
    """The names as C++ spells them, where c++filt is at hand."""
    names = list(names)
    filt = shutil.which("c++filt")
    if not filt or not names:
        return names
    out = subprocess.run([filt], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return out if len(out) == len(names) else names


def findings(readelf, objects):
    """(object, what) of every guarded static and once-initialiser of the objects."""
    guards, onces = [], set()
    for obj, kind, section, name in symbols(readelf, objects):
        if name.startswith("_ZGVZ") and kind != "TLS":
            guards.append((obj, name))
        elif section == "UND" and name in ONCE_CALLS:
            onces.add(obj)
    found = [(obj, "a guarded static: " + name.replace("guard variable for ", "", 1))
             for (obj, _), name in zip(guards, demangled(name for _, name in guards))]
    found += [(obj, "a once-initialiser (std::call_once or pthread_once)") for obj in onces]
    return sorted(found)


def shown(obj):
    """An object's path from its target's folder on (CMakeFiles/<target>.dir/<source>.o)."""
    return obj.split("CMakeFiles/", 1)[-1].replace("/./", "/")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    found = findings(argv[1], argv[2:])
    for obj, what in found:
        print(f"check_statics: {what}, in {shown(obj)}", file=sys.stderr)
    if found:
        print("check_statics: the binding layer keeps no guarded static: make the value at module "
              "load, or keep it in a MadeOnce (src/py/support/interp/made_once.h)",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
