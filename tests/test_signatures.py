"""Every public method of every korvex module shows its parameters to inspect.signature and help(),
and its annotations, like every public class's, resolve to the types its stub declares."""
import ast
import importlib
import inspect
import pathlib
import pkgutil
import pydoc
import sys
import typing

import pytest

import korvex


def public_classes():
    """(label, class) for every class a korvex module defines, nested classes included."""
    found, seen = [], set()

    def visit(label, cls):
        if id(cls) in seen:
            return
        seen.add(id(cls))
        found.append((label, cls))
        for name, value in vars(cls).items():
            if isinstance(value, type) and not name.startswith("_") and \
                    value.__qualname__.startswith(cls.__qualname__ + "."):
                visit(f"{label}.{name}", value)

    for info in pkgutil.walk_packages(korvex.__path__, "korvex."):
        module = importlib.import_module(info.name)
        for name, value in vars(module).items():
            if isinstance(value, type) and not name.startswith("_") and \
                    value.__module__ == module.__name__:
                visit(f"{module.__name__}.{name}", value)
    return found


def public_methods():
    """(label, callable) for every public method and constructor, and module-level function."""
    methods = []
    for label, cls in public_classes():
        for name, value in vars(cls).items():
            if (name.startswith("_") and name != "__init__") or isinstance(value, type):
                continue
            if type(value).__name__ == "wrapper_descriptor":  # the interpreter's own slot
                continue
            member = getattr(cls, name)
            if callable(member):
                methods.append((f"{label}.{name}", member))
    for info in pkgutil.walk_packages(korvex.__path__, "korvex."):
        module = importlib.import_module(info.name)
        for name, value in vars(module).items():
            if not name.startswith("_") and not isinstance(value, type) and callable(value) \
                    and getattr(value, "__module__", None) == module.__name__:
                methods.append((f"{module.__name__}.{name}", value))
    return methods


def test_every_public_method_has_a_signature_with_named_parameters():
    methods = public_methods()
    assert len(methods) > 250
    missing = {}
    for label, method in methods:
        try:
            parameters = inspect.signature(method).parameters.values()
        except (TypeError, ValueError) as e:
            missing[label] = str(e)
            continue
        variadic = [p.name for p in parameters if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]
        if variadic:
            missing[label] = f"takes *{variadic}"
    assert missing == {}


def shown(method):
    signature = inspect.signature(method)
    params = [(p.name, p.annotation, p.default) for p in signature.parameters.values()]
    return params, signature.return_annotation


E = inspect.Parameter.empty


@pytest.mark.parametrize("module, path, params, result", [
    ("korvex.quote.pelquin", "Pelquin.query_tick_data_trade",
     [("self", E, E), ("productid", "str", E)], "DTickDataTradeResponse"),
    ("korvex.quote.pelquin", "Pelquin.subscribe_index_data",
     [("self", E, E), ("kind", "str", E), ("index", "str", E)], "Tuple[bool, str]"),
    ("korvex.quote.tessaly", "Tessaly.sub_otc", [("self", E, E), ("item", "str", E)],
     "Tuple[bool, str]"),
    ("korvex.quote.tessaly", "Tessaly.set_sever_by_name",
     [("self", E, E), ("servername", "str", E)], "Optional[bool]"),
    ("korvex.quote.orvane", "Orvane.subscribe",
     [("self", E, E)] + [(n, "str", E) for n in ("exchange", "symbol", "ym", "cp", "strike")],
     "Tuple[bool, str]"),
    ("korvex.trade.brostel", "Brostel.query_match",
     [("self", E, E), ("actno", "str", E), ("num_of_query", "Union[int, str]", E)]
     + [(n, "str", E) for n in ("network_id_start", "network_id_end", "begin_match_time",
                                "end_match_time")], "FQueryMatchResponse"),
    ("korvex.trade.kelmark", "Kelmark.replace_order",
     [("self", E, E), ("obj", "DReplaceObject", E)], "DOrderResponse"),
    ("korvex.account.purnell", "Purnell.get_unliquidation",
     [("self", E, E), ("actno", "str", E), ("currency", "str", ""), ("action", "str", "3"),
      ("sort", "str", "")], "DUnliquidationResponse"),
    ("korvex.account.halbrook", "Halbrook.set_sever_by_name",
     [("self", E, E), ("servername", "str", E)], "Union[bool, HttpReply, None]"),
    ("korvex.sigmora.sigmoracore", "SigmoraCore.sign_pkcs7",
     [("pfx_file", "str", E), ("pfx_password", "str", E), ("hash_algorithm", "str", E),
      ("plaintext", "str", E), ("detached", "bool", False)], "str"),
    ("korvex.core.httpclient", "HttpClient.post", [("self", E, E), ("path", "str", E),
                                                   ("data", "Any", E)], "HttpReply"),
    ("korvex.trade.ravik", "Ravik.parse_error",
     [("self", E, E), ("returncode", "str", E), ("message", "Any", E), ("seq", "str", E)],
     "Optional[DOrderReply]"),
    ("korvex.trade.lomere", "Lomere.parse_match",
     [("self", E, E), ("obj", "Lomere.Response311", E), ("seq", "str", E)],
     "Optional[Tuple[FOrderReply, FMatchReply]]"),
    ("korvex.core.wirepact", "QuoteSpec.alive", [("userid", "str", E)], "bytes"),
    ("korvex.korvex", "Korvex.get_foreign_contracts",
     [("self", E, E), ("exchange", "str", E), ("symbol", "str", E), ("type", "str", E)],
     "AbrobondResponse"),
    ("korvex.korvex", "Korvex.logout", [("self", E, E)], "None"),
])
def test_names_types_and_defaults(module, path, params, result):
    target = importlib.import_module(module)
    for part in path.split("."):
        target = getattr(target, part)
    got_params, got_result = shown(target)
    assert got_params == params
    assert got_result == result
    expected = {n: t for n, t, _ in got_params if t is not E}
    if result is not E:
        expected["return"] = result
    assert target.__annotations__ == expected


def stub_source(module):
    """The typed stub beside `module`; None without one."""
    path = pathlib.Path(module.__file__).with_name(module.__name__.rpartition(".")[2] + ".pyi")
    return path.read_text(encoding="utf-8") if path.is_file() else None


def stub_functions(module):
    """{qualname: (parameter annotations, result annotation)} of every function in the typed stub
    beside `module`, as texts (None where the stub writes none); None without a stub."""
    source = stub_source(module)
    if source is None:
        return None
    text = lambda node: node and ast.get_source_segment(source, node)  # noqa: E731
    found = {}

    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                visit(node.body, f"{prefix}{node.name}.")
            elif isinstance(node, ast.FunctionDef):
                args = node.args.posonlyargs + node.args.args + node.args.kwonlyargs
                found[prefix + node.name] = ({a.arg: text(a.annotation) for a in args
                                              if a.arg != "self"}, text(node.returns))

    visit(ast.parse(source).body, "")
    return found


def test_runtime_signatures_declare_the_types_of_the_stubs():
    """help() and editors without stubs see the types a type checker sees: every public method's
    runtime signature carries exactly the parameter and result annotations of its stub."""
    stubs, checked, differ = {}, 0, {}
    for label, method in public_methods():
        module_name = method.__module__
        if module_name not in stubs:
            stubs[module_name] = stub_functions(importlib.import_module(module_name))
        if stubs[module_name] is None:
            continue
        declared = stubs[module_name].get(method.__qualname__)
        signature = inspect.signature(method)
        params = {p.name: p.annotation for p in signature.parameters.values() if p.name != "self"}
        result = signature.return_annotation
        if result is E and method.__name__ == "__init__":
            result = "None"
        if (params, result) != declared:
            differ[label] = ((params, result), declared)
        checked += 1
    if not stubs or all(s is None for s in stubs.values()):
        pytest.skip("the package was built without its typed stubs")
    assert differ == {}
    assert checked > 250


def stub_names(module):
    """What the names of the typed stub beside `module` stand for: what its imports bind, and its
    own classes as the module holds them; None without a stub."""
    source = stub_source(module)
    if source is None:
        return None
    names = {}
    for node in ast.parse(source).body:
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            exec(compile(ast.Module([node], type_ignores=[]), "<stub>", "exec"), names)
        elif isinstance(node, ast.ClassDef):
            names[node.name] = getattr(module, node.name)
    return names


def resolved(obj, names):
    """The own annotations of `obj` (a class's fields, a callable's parameters and result), their
    texts evaluated among the names of its module's stub."""
    texts = vars(obj).get("__annotations__", {}) if isinstance(obj, type) else \
        getattr(obj, "__annotations__", {})
    return {name: eval(text, names) for name, text in texts.items()}


def hinted(obj, types):
    """What typing.get_type_hints makes of the annotation types of `obj`: None becomes its type,
    and before 3.11 a parameter that defaults to None becomes optional."""
    hints = {name: type(None) if t is None else t for name, t in types.items()}
    if sys.version_info < (3, 11) and not isinstance(obj, type):
        for p in inspect.signature(obj).parameters.values():
            if p.default is None and p.name in hints:
                hints[p.name] = typing.Optional[hints[p.name]]
    return hints


def test_annotations_resolve_to_the_types_of_the_stubs():
    """Tools that read annotations at run time (typing.get_type_hints, inspect.signature with
    eval_str, and what is built on them) resolve every public class's and method's annotations,
    to the very objects that the typed stubs name."""
    stubs, checked, differ = {}, 0, {}
    for label, obj in public_classes() + public_methods():
        module = sys.modules[obj.__module__]
        if module.__name__ not in stubs:
            stubs[module.__name__] = stub_names(module)
        if stubs[module.__name__] is None:
            continue
        types = resolved(obj, stubs[module.__name__])
        expected, found = {"hints": hinted(obj, types)}, {}
        try:
            found["hints"] = typing.get_type_hints(obj)
            if sys.version_info >= (3, 10) and not isinstance(obj, type):
                signature = inspect.signature(obj, eval_str=True)
                shown = {p.name: p.annotation for p in signature.parameters.values()
                         if p.annotation is not E}
                if signature.return_annotation is not E:
                    shown["return"] = signature.return_annotation
                expected["eval_str"], found["eval_str"] = types, shown
        except Exception as e:
            differ[label] = f"{type(e).__name__}: {e}"
            continue
        if found != expected:
            differ[label] = (found, expected)
        checked += 1
    if not stubs or all(s is None for s in stubs.values()):
        pytest.skip("the package was built without its typed stubs")
    assert differ == {}
    assert checked > 350


def help_table(doc):
    """{name: type} of the "Parameters" table of a help text, or None when it has none."""
    lines = (doc or "").splitlines()
    if "##### Parameters" not in lines:
        return None
    rows = {}
    for line in lines[lines.index("##### Parameters") + 1:]:
        if line.startswith("#####"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) >= 3 and cells[0] not in ("Name", "---"):
            rows[cells[0]] = cells[1]
    return rows


def test_help_tables_give_the_types_of_the_signature():
    """A method's help table and its signature name the same parameters with the same types."""
    differ, tables = {}, 0
    for label, method in public_methods():
        table = help_table(method.__doc__)
        if table is None:
            continue
        tables += 1
        params = {p.name: p.annotation for p in inspect.signature(method).parameters.values()
                  if p.name != "self"}
        if table != params:
            differ[label] = (table, params)
    assert differ == {}
    assert tables > 20


def test_methods_name_their_own_module():
    """Methods report the module of their class, on every interpreter, to pydoc and to the stub
    generator alike."""
    from korvex.trade.kelmark import Kelmark

    assert Kelmark.order.__module__ == "korvex.trade.kelmark"
    assert Kelmark().order.__module__ == "korvex.trade.kelmark"
    text = pydoc.render_doc(Kelmark.order, renderer=pydoc.plaintext)
    assert "in module korvex.trade.kelmark" in text
    assert "order(self, obj: 'DOrderObject') -> 'DOrderResponse'" in text
    wrong = {label: method.__module__ for label, method in public_methods()
             if not label.startswith(method.__module__ + ".")}
    assert wrong == {}


def test_record_constructors_show_their_fields():
    from korvex.trade.mondrel import DOrderObject

    params, _ = shown(DOrderObject.__init__)
    assert params[0][0] == "self"
    assert [(n, t) for n, t, _ in params[1:]] == list(DOrderObject.__annotations__.items())
    assert all(default == getattr(DOrderObject(), n) for n, _, default in params[1:])
    assert list(inspect.signature(DOrderObject).parameters)[:2] == ["actno", "subactno"]


def test_bound_methods_help_and_calls():
    from korvex.korvex import Korvex
    from korvex.core.linkwell import Linkwell
    from korvex.quote.pelquin import Pelquin

    client = Korvex().pelquin
    assert list(inspect.signature(client.query_tick_data_trade).parameters) == ["productid"]
    assert str(inspect.signature(Linkwell)).startswith(
        "(host: 'Optional[str]', port: 'Optional[int]', handshakebuffer: 'Optional[bytes]' = "
        "None, accepthead: 'AbstractSet[bytes]' = frozenset(), alive_interval: 'float' = 30, ")
    text = pydoc.render_doc(Pelquin, renderer=pydoc.plaintext)
    assert "query_tick_data_trade(self, productid: 'str') -> 'DTickDataTradeResponse'" in text
    assert "查詢最後成交價量" in text
    assert Pelquin.query_tick_data_trade.__doc__.splitlines()[0] == "查詢最後成交價量"
    # Showing a signature changes no call: the same argument checks, the same results.
    with pytest.raises(TypeError, match=r"query_tick_data_trade\(\) missing 1 required "
                                        r"positional argument: 'productid'"):
        client.query_tick_data_trade()
    assert Pelquin.get_subscribe_open(client) == client.get_subscribe_open()
