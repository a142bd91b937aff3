"""help() of every public method of the seven clients, the facade and the two signers: a row of
its "Parameters" table for each parameter and a "Returns" section; what start()'s help quotes of
a start without settings; examples that print what their comments say, against the simulated
broker; a text for every public class and callable of every module, but those that carry none of
their own; and the codes of every coded field named in its record's help."""

import contextlib
import importlib
import inspect
import io
import re
import textwrap

import pytest

from facade_helpers import facade, log_in  # noqa: F401

CLASSES = [
    ("korvex.trade.kelmark", "Kelmark"), ("korvex.trade.brostel", "Brostel"),
    ("korvex.account.purnell", "Purnell"), ("korvex.account.halbrook", "Halbrook"),
    ("korvex.korvex", "Korvex"), ("korvex.core.sign", "Sign"),
    ("korvex.sigmora.sigmoracore", "SigmoraCore"),
    ("korvex.quote.pelquin", "Pelquin"), ("korvex.quote.orvane", "Orvane"),
    ("korvex.quote.tessaly", "Tessaly"),
]
ROW = re.compile(r"^\| (\**\w+) \| [^|]+ \| .+ \|$", re.M)


def class_of(module, name):
    return getattr(importlib.import_module(module), name)


def public_methods(cls):
    """(name, method) of the class's own public methods."""
    for name, value in vars(cls).items():
        if not name.startswith("_") and not isinstance(value, type) and \
                callable(getattr(cls, name)):
            yield name, getattr(cls, name)


def left_out(method):
    """The parameters (`*args` and `**kwargs` with their stars) that the help's "Parameters"
    table has no row for, and "Returns" when the help has no such section."""
    doc = method.__doc__ or ""
    marks = {inspect.Parameter.VAR_POSITIONAL: "*", inspect.Parameter.VAR_KEYWORD: "**"}
    names = [marks.get(p.kind, "") + p.name
             for p in inspect.signature(method).parameters.values() if p.name != "self"]
    section = doc.split("##### Parameters", 1)
    table = section[1].split("\n#####", 1)[0] if len(section) == 2 else ""
    rows = {row.lstrip("*") for row in ROW.findall(table)}
    missing = [name for name in names if name.lstrip("*") not in rows]
    if "##### Returns" not in doc:
        missing.append("Returns")
    return missing


def test_every_public_method_describes_each_parameter_and_its_result():
    found, checked = {}, 0
    for module, name in CLASSES:
        for method_name, method in public_methods(class_of(module, name)):
            checked += 1
            missing = left_out(method)
            if missing:
                found[f"{name}.{method_name}"] = missing
    assert checked > 100
    assert found == {}, "help() leaves out:\n" + "\n".join(
        f"  {label}: {', '.join(missing)}" for label, missing in found.items())


@pytest.mark.parametrize("module, name", CLASSES[:4], ids=[name for _, name in CLASSES[:4]])
def test_start_help_quotes_the_error_of_a_start_without_settings(module, name):
    cls = class_of(module, name)
    with pytest.raises(AttributeError) as raised:
        cls().start()
    assert f'"{raised.value}"' in cls.start.__doc__


# The examples run as written: (the facade's attribute, None for the facade itself; method).
EXAMPLES = [("kelmark", "set_sever_by_name"), ("brostel", "set_sever_by_name"),
            ("purnell", "set_sever_by_name"), ("halbrook", "set_sever_by_name"),
            (None, "get_accounts"), (None, "kelmark_on_error"), (None, "purnell_on_error")]


def commented(example):
    """What the example's lines say they print: the text after "  # " ("prints: " dropped)."""
    said = [line.split("  # ", 1)[1] for line in example.splitlines() if "  # " in line]
    return [text[len("prints: "):] if text.startswith("prints: ") else text for text in said]


def test_examples_print_what_their_comments_say(facade):  # noqa: F811
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        recorder, differ = k.on_error, {}
        for attr, method in EXAMPLES:
            owner = k if attr is None else getattr(k, attr)
            doc = getattr(type(owner), method).__doc__
            example = textwrap.dedent(doc.split("##### Example\n\n", 1)[1])
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                exec(example, {"k": k})
            k.on_error = recorder
            if printed.getvalue().splitlines() != commented(example):
                differ[attr, method] = (printed.getvalue(), example)
        assert differ == {}
        assert recorder.calls == []


# ---- a text for every public class and callable, the codes of every coded field ----------------

def package_modules():
    import pkgutil

    import korvex
    return [importlib.import_module(m.name)
            for m in pkgutil.walk_packages(korvex.__path__, "korvex.")]


def own_callables(owner, prefix, module):
    """(name, object) of the public classes and callables that `owner`, the module `module` or a
    class of it, defines: each class with its own constructor, public methods and nested classes,
    walked alike; names taken over from other modules are theirs."""
    for name in vars(owner):
        if name.startswith("_") and name != "__init__":
            continue
        value = getattr(owner, name)
        if not callable(value) or owner is module and getattr(value, "__module__", None) != \
                module.__name__ or isinstance(value, type) and value.__module__ != module.__name__:
            continue
        yield f"{prefix}.{name}", value
        if isinstance(value, type):
            yield from own_callables(value, f"{prefix}.{name}", module)


CONSTRUCTOR, NOWHERE = "its constructor's help", "nowhere: help() lists its members only"
# The classes and constructors that carry no text of their own, and where help() tells what they
# are instead.
NO_OWN_TEXT = {
    **dict.fromkeys(["korvex.korvex.Korvex", "korvex.trade.brostel.Brostel",
                     "korvex.quote.pelquin.Pelquin", "korvex.quote.tessaly.Tessaly",
                     "korvex.account.purnell.Purnell", "korvex.account.halbrook.Halbrook",
                     "korvex.trade.ravik.Ravik", "korvex.quote.veltrix.FContract"], CONSTRUCTOR),
    **dict.fromkeys(["korvex.korvex.LoginData", "korvex.quote.pelquin.Format",
                     "korvex.sigmora.faultmap.ErrCode"], NOWHERE),
    # The catalogues' holders, and their records' constructors.
    **dict.fromkeys([f"korvex.product.{holder}" for holder in (
        "hestival.Hestivals", "q47.Q47S", "abrodex.Abrodexs", "glyphora.GLYPHORAS",
        "exchange.EXCHANGES")], NOWHERE),
    **dict.fromkeys([f"korvex.product.{record}.__init__" for record in (
        "hestival.Hestival", "q47.Q47", "abrodex.Abrodex", "glyphora.GLYPHORA", "exchange.EXCHANGE",
        "hestbond.Hestbond", "abrobond.Abrobond", "glyphbond.GLYPHBOND")], NOWHERE),
}


def test_every_public_class_and_callable_has_a_text():
    walked = dict((name, value) for module in package_modules()
                  for name, value in own_callables(module, module.__name__, module))
    assert len(walked) > 300
    assert set(NO_OWN_TEXT) - set(walked) == set()
    assert [name for name, value in walked.items()
            if name not in NO_OWN_TEXT and not (value.__doc__ or "").strip()] == []
    assert {name: walked[name].__doc__ for name in NO_OWN_TEXT
            if walked[name].__doc__ is not None} == {}
    # What such a class is, its constructor's help tells: the class's own, with a text.
    told = [name for name, where in NO_OWN_TEXT.items() if where == CONSTRUCTOR]
    assert [name for name in told if f"{name}.__init__" not in walked] == []


STATUS = ["STAR", "0000", "0001", "0002", "0003", "0004", "0006", "9999"]
STATUS_TEXTS = ["委託中", "取消中", "減量中", "改價中", "委託成功", "刪單成功", "減量成功", "改價成功",
                "部份成交", "完全成交", "中台回覆錯誤:"]
REQUEST_KINDS = ["0", "4", "5", "m"]
CONDITION = {"ordercondition": ["R", "I", "F"]}
OPEN_CLOSE = {"opencloseflag": ["2"]}
ORDER = {**CONDITION, **OPEN_CLOSE, "kelmark": ["Y"]}
AMENDMENT = {"replacetype": ["4", "5", "m"], **CONDITION}
RESULT = {"errorcode": ["MSG011", "MSG012", "MSG014", "MSG005", "MSG016"]}
LEGS = {"putorcall": ["F"], "putorcall2": ["F"], "productkind": ["1", "2", "3", "4"]}
REPLY = {**CONDITION, **OPEN_CLOSE, "orderstatus": STATUS_TEXTS}
REQUEST = {"exectype": REQUEST_KINDS, "id": ["N", "New"], **CONDITION, **OPEN_CLOSE}
REPORT = {"exectype": REQUEST_KINDS + ["8"], **CONDITION, **OPEN_CLOSE}
FILL = {"exectype": ["1", "2", "8"], **OPEN_CLOSE}
# Each coded field of a record and the codes its constructor's help names, by (module, record).
CODED = {
    ("korvex.trade.mondrel", "DOrderObject"): ORDER,
    ("korvex.trade.mondrel", "DReplaceObject"): AMENDMENT,
    ("korvex.trade.mondrel", "DOrderReply"): {
        **REPLY, "statuscode": STATUS + ["9948"], "rawstatus": ["1", "2", "3", "4", "5", "E", "e"]},
    ("korvex.trade.mondrel", "DOrderResponse"): RESULT,
    ("korvex.trade.veltrix", "FOrderObject"): {**ORDER, "putorcall": ["F"], "putorcall2": ["F"]},
    ("korvex.trade.veltrix", "FReplaceObject"): AMENDMENT,
    ("korvex.trade.veltrix", "FOrderReply"): {
        **REPLY, **LEGS, "statuscode": STATUS, "rawstatus": ["1", "2"]},
    ("korvex.trade.veltrix", "FMatchReply"): LEGS,
    ("korvex.trade.veltrix", "FOrderResponse"): RESULT,
    ("korvex.trade.ravik", "Ravik.Send200"): REQUEST,
    ("korvex.trade.ravik", "Ravik.Response300"): REPORT,
    ("korvex.trade.ravik", "Ravik.Response301"): FILL,
    ("korvex.trade.lomere", "Lomere.Send210"): {**REQUEST, **LEGS},
    ("korvex.trade.lomere", "Lomere.Response310"): {**REPORT, **LEGS},
    ("korvex.trade.lomere", "Lomere.Response311"): {**FILL, **LEGS},
    ("korvex.korvex", "UserSettings"): {"checkmode": ["1", "2"]},
    ("korvex.core.wirepact", "ServiceSpec.Header"): {
        "function": ["200", "300", "301", "210", "310", "311", "SU1"], "encode": ["1", "0"]},
}


def code_texts(doc):
    """{field: what the help's "Codes of its fields" part says of its codes}."""
    texts = {}
    for block in (doc or "").partition("Codes of its fields:")[2].split("\n- ")[1:]:
        names, _, text = block.partition(": ")
        texts.update(dict.fromkeys(names.split(", "), text))
    return texts


def test_every_coded_field_names_its_codes():
    unnamed = {}
    for (module, path), fields in CODED.items():
        cls = importlib.import_module(module)
        for part in path.split("."):
            cls = getattr(cls, part)
        texts = code_texts(cls.__init__.__doc__)
        for field, codes in fields.items():
            missing = [c for c in codes if f'"{c}": ' not in texts.get(field, "")]
            if missing:
                unnamed[f"{path}.{field}"] = missing
    assert unnamed == {}


# An order or amendment record and the method that reads and checks its fields as it sends it.
REQUESTS = [("korvex.trade.mondrel", "DOrderObject", "korvex.trade.kelmark", "Kelmark", "order"),
            ("korvex.trade.mondrel", "DReplaceObject", "korvex.trade.kelmark", "Kelmark",
             "replace_order"),
            ("korvex.trade.veltrix", "FOrderObject", "korvex.trade.brostel", "Brostel", "order"),
            ("korvex.trade.veltrix", "FReplaceObject", "korvex.trade.brostel", "Brostel",
             "replace_order")]


def test_a_request_records_help_points_to_where_its_fields_are_checked():
    import importlib

    for module, record, client_module, client, method in REQUESTS:
        cls = getattr(importlib.import_module(module), record)
        sender = getattr(getattr(importlib.import_module(client_module), client), method)
        assert f"help({client}.{method})" in cls.__init__.__doc__, record
        assert f'"Fields of {record}"' in cls.__init__.__doc__, record
        fields = sender.__doc__.split(f"##### Fields of {record}\n", 1)[1].split("#####")[0]
        named = ROW.findall(fields)
        assert {"actno", "price", "orderqty", "note"} <= set(named), (record, named)
        assert ("productid" in named or "symbol" in named) == ("Order" in record), named
