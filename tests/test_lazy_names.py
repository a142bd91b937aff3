"""Standard-library names that the package's namespaces import at their first read: each is the
very object its module would have imported at load, however it is read, and native code that
reads a namespace itself refuses the stand-in that holds such a name's place until then. Each
check runs in an interpreter of its own, where no name has been read yet."""
import json
import subprocess
import sys
import textwrap

import pytest

# What each lazy name is, written here apart from the modules that declare them: the same name
# means the same object in every module, and a new lazy name needs its row.
EXPECTED = {
    "Any": "typing.Any",
    "Callable": "typing.Callable",
    "List": "typing.List",
    "Optional": "typing.Optional",
    "Tuple": "typing.Tuple",
    "Union": "typing.Union",
    "dataclass": "dataclasses.dataclass",
    "datetime": "datetime.datetime",
    "base64": "base64",
    "select": "select",
    "socket": "socket",
    "threading": "threading",
    "urllib": "urllib",
}

PRELUDE = textwrap.dedent("""
    import importlib, json, pkgutil, sys, types
    import korvex

    MODULES = [importlib.import_module(info.name)
               for info in pkgutil.walk_packages(korvex.__path__, "korvex.")]

    def namespace(m):  # as it is, past the module's own attribute lookup
        return types.ModuleType.__getattribute__(m, "__dict__")

    def is_stand_in(value):
        return (type(value).__module__, type(value).__name__) == ("korvex", "lazy_name")

    def lazy_names(m):
        return [name for name, value in namespace(m).items() if is_stand_in(value)]
""")

# Finds every module's lazy names before any is read, reads each through one route, and then
# compares what it gave with the standard library's object under the table's name. A star import
# of a module with an export list leaves out what the list does not name.
READ = PRELUDE + textwrap.dedent("""
    route, expected = sys.argv[1], json.loads(sys.argv[2])
    UNEXPORTED = object()

    def star(m, name):
        ns = {}
        exec(f"from {m.__name__} import *", ns)
        return ns[name] if name in getattr(m, "__all__", [name]) else UNEXPORTED

    read = {"attribute": getattr, "vars": lambda m, name: vars(m)[name], "star": star}[route]
    found = {m.__name__: lazy_names(m) for m in MODULES}
    got = {(m.__name__, name): read(m, name) for m in MODULES for name in found[m.__name__]}
    got = {key: value for key, value in got.items() if value is not UNEXPORTED}
    import base64, dataclasses, datetime, select, socket, threading, typing, urllib
    wrong = [[module, name, repr(value)] for (module, name), value in got.items()
             if name not in expected or value is not eval(expected[name])]
    left = [[module, name] for module, name in got
            if is_stand_in(namespace(sys.modules[module])[name])]
    print(json.dumps({"found": found, "read": sorted({name for _, name in got}), "wrong": wrong,
                      "left": left}))
""")


def run(script, *args):
    done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("route", ["attribute", "vars", "star"])
def test_every_lazy_name_is_the_object_its_module_would_import(route):
    result = json.loads(run(READ, route, json.dumps(EXPECTED)))
    assert {name for names in result["found"].values() for name in names} == set(EXPECTED)
    # A star import leaves out what a module's export list does not name (pelquin's Tuple).
    assert result["read"] if route == "star" else result["read"] == sorted(EXPECTED)
    assert result["wrong"] == []
    assert result["left"] == []  # each read put the object in its stand-in's place


# A stand-in planted where native code reads a namespace itself: the name module_class looks up
# for a new order's record, and one that lookup_global finds for a frame builder.
PLANTED = PRELUDE + textwrap.dedent("""
    from korvex.core import wirepact
    from korvex.trade import ravik
    stand_in = namespace(wirepact)["datetime"]
    assert is_stand_in(stand_in)

    def refused(call):
        try:
            call()
        except RuntimeError as e:
            return str(e)
        return "not refused"

    def new_order():
        request = ravik.Ravik.Send200()
        for name, value in dict(exectype="0", productkind="F", brokerid="F002000",
                                investoracno="1234567", productid="TXFA7", bs="B", ordertype="L",
                                price=17000.0, orderqty=5, ordercondition="R", opencloseflag="0",
                                loginid="A123456789").items():
            setattr(request, name, value)
        return ravik.Ravik().order_send(request)

    new_order()  # the record's class is looked up once and kept; the plant must still be met
    namespace(ravik)["DOrderReply"] = stand_in
    namespace(wirepact)["function"] = stand_in
    print(refused(new_order))
    print(refused(lambda: wirepact.QuoteSpec.xdata("U", b"$", "X020", "F", "T")))
    try:
        type(stand_in)()
    except TypeError as e:
        print(e)
""")


def test_native_reads_of_a_namespace_refuse_a_stand_in():
    refusal = ("the namespace read of '{}' met the stand-in of a lazy name, which only a read "
               "of the module's attribute resolves")
    assert run(PLANTED).splitlines() == [refusal.format("DOrderReply"), refusal.format("function"),
                                         "cannot create 'korvex.lazy_name' instances"]
