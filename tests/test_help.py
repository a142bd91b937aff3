"""help() of every public method of the seven clients, the facade and the two signers: a row of
its "Parameters" table for each parameter and a "Returns" section; what start()'s help quotes of
a start without settings; and examples that print what their comments say, against the simulated
broker."""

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
