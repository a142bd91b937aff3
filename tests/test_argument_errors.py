"""What a call with a value of the wrong kind says: every public method of the facade and of the
seven clients, one parameter at a time given a value of another type (a number, a list), None
and, for a text parameter, a text that UTF-8 cannot write (a lone surrogate), against the whole
simulated broker. An exception that comes of it, raised or held as the result's `error`, and the
failure text that `on_error` is told (or an order result's `errormsg` holds) name the parameter
as the method's signature calls it; so do those of an order's field that cannot be sent, and
those of a value that no row or kept order answers to."""

import inspect

import pytest

from facade_helpers import TCP_CLIENTS, facade, log_in  # noqa: F401
from helpers import Recorder

CLIENTS = ("kelmark", "brostel", "pelquin", "orvane", "tessaly", "purnell", "halbrook")
# Whole of what the calls below need besides the value tried; a value good for the parameter.
GOOD = {"actno": "1234567", "productid": "TXFA7", "kind": "TXF", "index": "TXF", "item": "2330",
        "exchange": "CME", "symbol": "ES", "ym": "202703", "strike": "", "cp": "", "type": "F",
        "currency": "TWD", "groupid": "", "trader": "", "action": "3", "sort": "",
        "num_of_query": 0, "network_id_start": "", "network_id_end": "", "begin_order_time": "",
        "end_order_time": "", "begin_match_time": "", "end_match_time": "", "servername": "main",
        "url": None, "userid": None, "password": None, "ca_path": "", "ca_password": ""}
GOOD_FOR = {"get_domestic_contracts": {"symbol": "TXF"}}
# Calls that take no value of the application's (their own tables test them), and parameters of
# any type.
LEFT_OUT = {"start", "close", "logout"}
ANY = "Any"


def rows(k, spare):
    """(label, bound method, parameter name, value) for every public method of the facade (the
    login on `spare`, a facade logged out) and of its seven clients."""
    owners = [(k, "Korvex")] + [(getattr(k, name), name) for name in CLIENTS]
    for owner, label in owners:
        for name, value in vars(type(owner)).items():
            if name.startswith(("_", "on_")) or name in LEFT_OUT or not callable(value):
                continue
            method = getattr(spare if name == "login" else owner, name)
            for p in inspect.signature(method).parameters.values():
                if p.annotation == ANY:
                    continue
                # A number, None, what no lookup takes as a key, and a text UTF-8 cannot write.
                lone_surrogate = ("\ud800",) if "str" in str(p.annotation) else ()
                for bad in (5, None, []) + lone_surrogate:
                    yield f"{label}.{name}", method, p.name, bad


def arguments(method, name, bad, login):
    given = {p: GOOD[p] for p in inspect.signature(method).parameters}
    given.update(GOOD_FOR.get(method.__name__, {}))
    if method.__name__ == "login":
        given.update(zip(("url", "userid", "password"), login))
    given[name] = bad
    return given


def failure_texts(call, told):
    """The texts of what went wrong in `call()` by an exception: one it raised, one its result
    holds as `error`, and the exception's text in an order result's `errormsg` and in what
    `on_error` was told (after "Exception "; a report query tells its refusals, the result's
    `error` texts, that way too)."""
    try:
        result = call()
    except Exception as e:
        return [f"{type(e).__name__}: {e}"]
    texts = []
    error = getattr(result, "error", None)
    if isinstance(error, BaseException):
        texts.append(f"{type(error).__name__}: {error}")
    for text in [getattr(result, "errormsg", "")] + [str(t) for t in told]:
        said = text.split("Exception ", 1)[1] if "Exception " in text else error
        if said != error:
            texts.append(said)
    return texts


def test_a_value_of_the_wrong_type_is_named_as_the_signature_calls_it(facade):  # noqa: F811
    from korvex.korvex import Korvex
    from sim.whole import WholeBroker

    k, spare = facade, Korvex()
    with WholeBroker(tick_rate=0) as sim:
        login = (sim.url, sim.userid, sim.password)
        log_in(k, login)
        unnamed, failed = {}, 0
        try:
            for label, method, name, bad in rows(k, spare):
                told = Recorder()
                k.on_error = spare.on_error = told
                texts = failure_texts(lambda: method(**arguments(method, name, bad, login)),
                                      told.calls)
                if method.__name__ == "login":
                    spare.logout()
                failed += bool(texts)
                wrong = [t for t in texts if name not in t]
                if wrong:
                    unnamed[f"{label}({name}={bad!r})"] = wrong
        finally:
            spare.logout()
    assert unnamed == {}
    assert failed > 100  # the texts were looked at, not left unmade


# An order's field that cannot be sent: (client, field, value, the name its failure gives), as
# the order's record calls it (`subactno`, which goes out as the request record's `subact`);
# `note` is not sent, and `kelmark` only chooses a flag: both take anything.
TOO_LONG = "1" * 70000
FIELDS = [
    ("kelmark", "actno", [], "field 'actno'"),
    ("kelmark", "subactno", "\udc80", "field 'subactno'"),
    ("kelmark", "subactno", TOO_LONG, "field 'subactno' is too long"),
    ("brostel", "subactno", TOO_LONG, "field 'subactno' is too long"),
    ("kelmark", "productid", "\udc80", "productid"),
    ("kelmark", "bs", "\udc80", "field 'bs'"),
    ("kelmark", "price", "\udc80", "field 'price'"),
    ("brostel", "actno", {}, "field 'actno'"),
    ("brostel", "symbol", "\udc80", "symbol"),
    ("brostel", "maturitymonthyear2", "\udc80", "field 'maturitymonthyear2'"),
    ("brostel", "side2", "\udc80", "field 'side2'"),
]


def good_order(client):
    from korvex.trade.mondrel import DOrderObject
    from korvex.trade.veltrix import FOrderObject

    terms = dict(actno="1234567", bs="B", ordertype="L", price=100, orderqty=1,
                 ordercondition="R", opencloseflag="0")
    if client == "kelmark":
        return DOrderObject(productid="TXFA7", **terms)
    return FOrderObject(exchange="CME", symbol="ES", maturitymonthyear="202703", putorcall="F",
                        side1="B", **terms)


def test_an_order_field_that_cannot_be_sent_is_named(facade):  # noqa: F811
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        unnamed = {}
        for client, field, bad, named in FIELDS:
            order = good_order(client)
            setattr(order, field, bad)
            told = Recorder()
            k.on_error = told
            texts = failure_texts(lambda: getattr(k, client).order(order), told.calls)
            if not texts or any(named not in t for t in texts):
                unnamed[client, field] = texts
        for client in ("kelmark", "brostel"):
            order = good_order(client)
            order.note, order.kelmark = "\udc80", "\udc80"
            assert getattr(k, client).order(order).issend is True
    assert unnamed == {}


def replacement(client, orderno):
    from korvex.trade.mondrel import DReplaceObject
    from korvex.trade.veltrix import FReplaceObject

    cls = DReplaceObject if client == "kelmark" else FReplaceObject
    return cls(replacetype="4", actno="1234567", orderno=orderno)


# A value of the right kind for the call that no row or kept order answers to: (call, the
# failure's text as the result holds it, what it starts with, what it names). A refusal the
# client gives for an unknown value comes first, as it is.
UNANSWERED = [
    (lambda k: k.purnell.get_margin("1234567", "abc"), lambda r: f"{type(r.error).__name__}: "
     f"{r.error}", "IndexError: ", "no margin row for currency 'abc': currency must be"),
    (lambda k: k.kelmark.replace_order(replacement("kelmark", [])), lambda r: r.errormsg,
     "委託單不存在", "orderno must be the order number (str) of an order this client has a "
     "report of, not list"),
    (lambda k: k.brostel.replace_order(replacement("brostel", {})), lambda r: r.errormsg,
     "委託單不存在", "orderno must be the order number (str) of an order this client has a "
     "report of, not dict"),
]


def test_a_value_nothing_answers_to_is_named(facade):  # noqa: F811
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        texts = [failure(call(k)) for call, failure, _, _ in UNANSWERED]
    assert [(t.startswith(first), named in t) for t, (_, _, first, named) in
            zip(texts, UNANSWERED)] == [(True, True)] * len(UNANSWERED), texts
