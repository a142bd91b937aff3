"""What a call with a value of the wrong kind says: every public method of the facade and of the
seven clients, one parameter at a time given a value of another type (a number, a list), None
and, for a text parameter, a text that UTF-8 cannot write (a lone surrogate), against the whole
simulated broker. An exception that comes of it, raised or held as the result's `error`, and the
failure text that `on_error` is told (or an order result's `errormsg` holds) name the parameter
as the method's signature calls it; so do those of an order's field that cannot be sent, and
those of a value that no row or kept order answers to. A refusal of a value that is no text keeps
the client's own words and says what was wrong after them."""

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


def replacement(client, orderno, **fields):
    from korvex.trade.mondrel import DReplaceObject
    from korvex.trade.veltrix import FReplaceObject

    cls = DReplaceObject if client == "kelmark" else FReplaceObject
    return cls(**{"replacetype": "4", "actno": "1234567", "orderno": orderno, **fields})


def order_with(client, **fields):
    order = good_order(client)
    for name, value in fields.items():
        setattr(order, name, value)
    return order


class LikeAnAccount:
    """An account number of the application's own class: it hashes and compares as its text."""

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        return self.text == other


# A value of the right kind for the call that no row or kept order answers to, or that the
# account check takes but the service cannot: (call, the failure's text as the result holds it,
# what it starts with, what it names). A refusal the client gives for an unknown value comes
# first, as it is.
UNANSWERED = [
    (lambda k: k.purnell.get_margin("1234567", "abc"), lambda r: f"{type(r.error).__name__}: "
     f"{r.error}", "IndexError: ", "no margin row for currency 'abc': currency must be"),
    (lambda k: k.purnell.get_margin(LikeAnAccount("1234567"), "TWD"),
     lambda r: f"{type(r.error).__name__}: {r.error}", "TypeError: ",
     "actno must be str, not LikeAnAccount"),
    (lambda k: k.halbrook.get_position(LikeAnAccount("1234567")),
     lambda r: f"{type(r.error).__name__}: {r.error}", "TypeError: ",
     "actno must be str, not LikeAnAccount"),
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


# Every refusal of a value that the client looks up: (call given the value, with the order
# number of an order each trading client has a report of; the client's own words; what follows
# them for a value of the wrong kind, but its type).
ACTNO = "actno must be an account number (str)"
SERVERNAME = "servername must be a server name (str)"
REFUSED = [
    (lambda k, kept, v: k.kelmark.order(order_with("kelmark", actno=v)), "帳號不屬於此使用者",
     "field 'actno' must be an account number (str)"),
    (lambda k, kept, v: k.brostel.order(order_with("brostel", exchange=v)), "無此商品權限",
     "exchange must be an exchange code (str)"),
    (lambda k, kept, v: k.brostel.order(order_with("brostel", symbol=v)), "無此商品權限",
     "symbol must be a symbol (str)"),
    (lambda k, kept, v: k.kelmark.replace_order(replacement("kelmark", v)), "委託單不存在",
     "orderno must be the order number (str) of an order this client has a report of"),
    (lambda k, kept, v: k.brostel.replace_order(
        replacement("brostel", kept["brostel"], replacetype=v)), "修改方式不正確",
     'replacetype must be "4", "5" or "m" (str)'),
    (lambda k, kept, v: k.kelmark.query_reply(v, 0, "", "", "", ""), "帳號不屬於此使用者", ACTNO),
    (lambda k, kept, v: k.brostel.query_match(v, 0, "", "", "", ""), "帳號不屬於此使用者", ACTNO),
    (lambda k, kept, v: k.purnell.get_margin(v, "TWD"), "帳號不屬於此使用者", ACTNO),
    (lambda k, kept, v: k.halbrook.get_position(v), "帳號不屬於此使用者", ACTNO),
    (lambda k, kept, v: k.orvane.query_tick_data_trade(v, "ES", "202703", "", ""), "無此商品權限",
     "exchange must be an exchange code (str)"),
    (lambda k, kept, v: k.orvane.query_tick_data_bid("CME", v, "202703", "", ""), "無此商品權限",
     "symbol must be a symbol (str)"),
    (lambda k, kept, v: k.get_domestic_contracts("TXF", v), "請輸入正確類別",
     'type must be "F" or "O" (str)'),
    (lambda k, kept, v: k.pelquin.set_sever_by_name(v), "查無主機", SERVERNAME),
    (lambda k, kept, v: k.kelmark.set_sever_by_name(v), "不存在主機名稱", SERVERNAME),
    (lambda k, kept, v: k.purnell.set_sever_by_name(v), "查無主機", SERVERNAME),
    (lambda k, kept, v: k.halbrook.set_sever_by_name(v), "不允許連線", SERVERNAME),
]
# The kinds that hash, so that the lookup itself refuses them; a text that names nothing (a
# blank), whose refusal is the words alone.
WRONG_KINDS = (None, 5, 1.5, b"x", True)
NAMES_NOTHING = " "


def refusal_texts(result, told):
    """The texts of a refusal: the result's (an order's `errormsg`, a query's `error`, a pair's
    text) and what `on_error` was told."""
    held = [getattr(result, name, None) for name in ("errormsg", "error")]
    if isinstance(result, tuple):
        held.append(result[1])
    return [t for t in held if isinstance(t, str) and t] + list(told)


def test_a_refusal_of_a_value_of_the_wrong_kind_says_what_was_wrong(facade):  # noqa: F811
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        kept = {}
        for client in ("kelmark", "brostel"):
            c = getattr(k, client)
            c.on_reply = Recorder()
            assert c.order(good_order(client)).issend
            kept[client] = c.on_reply.wait(1)[0].orderno
        wrong = {}
        for row, (call, words, named) in enumerate(REFUSED):
            for value in WRONG_KINDS + (NAMES_NOTHING,):
                told = Recorder()
                k.on_error = told
                texts = refusal_texts(call(k, kept, value), told.calls)
                said = f"{words}: {named}, not {type(value).__name__}"
                right = [t.endswith(words) if value is NAMES_NOTHING else t.endswith(said)
                         for t in texts]
                if not texts or not all(right):
                    wrong[f"row {row}, {words} {named}, {value!r}"] = texts
    assert wrong == {}


# A value of the wrong kind where a text or a number goes, each call refusing it in one wording,
# korvex's: "<parameter> must be <what it takes>, not <type>", raised or held as the result's
# `error`. The subscriptions whose check the stock and foreign quote clients document keep their
# own wording (their help and the README give it).
def _http():
    from korvex.core.httpclient import HttpClient
    return HttpClient("http://127.0.0.1:9", "")


def _set(obj, name, value):
    setattr(obj, name, value)


def _signed(**given):
    from korvex.core.sign import Sign
    return Sign().sign(**{"signid": "A123456789", "text": "x", "path": "user.p12",
                          "password": "", **given})


def _report(protocol, handler, obj):
    from korvex.trade.lomere import Lomere
    from korvex.trade.ravik import Ravik
    return getattr({"ravik": Ravik, "lomere": Lomere}[protocol](), handler)(obj, "1")


def _logger(*args):
    from korvex.core.logger import BackgroundLogger
    return BackgroundLogger(*args)


def _quote_record(cls):
    from korvex.quote.mondrel import DIndexData
    from korvex.quote.sdata import BaseData
    return {"DIndexData": DIndexData, "BaseData": BaseData}[cls](None)


WRONG_KIND = [
    (lambda k: k.tessaly.query_base_data(5), "item must be str, not int"),
    (lambda k: k.pelquin.query_tick_data_trade(None), "productid must be str, not NoneType"),
    # A subscription's pair: its own words, then what was wrong.
    (lambda k: k.pelquin.subscribe_trade_bid_offer([]),
     "註冊發生失敗 productid must be str, not list"),
    (lambda k: k.orvane.query_tick_data_trade("CME", "ES", "202703", "", 5),
     "cp must be str, not int"),
    (lambda k: _signed(text=5), "text must be str, not int"),
    (lambda k: _signed(path=None), "path must be str, not NoneType"),
    (lambda k: _signed(password=[]), "password must be str, not list"),
    (lambda k: _set(_http(), "timeout", "30"),
     "timeout must be a number of seconds (float), not str"),
    (lambda k: _set(_http(), "connect_timeout", None),
     "connect_timeout must be a number of seconds (float), not NoneType"),
    (lambda k: _http().post(None, None), "HttpClient.post() path must be str, not NoneType"),
    (lambda k: _logger(5), "directory must be a folder (str or os.PathLike), not int"),
    (lambda k: _logger("logs", None), "log_file_name must be str, not NoneType"),
    (lambda k: _report("ravik", "parse_reply", None), "obj must be a Response300, not NoneType"),
    (lambda k: _report("lomere", "parse_match", 5), "obj must be a Response311, not int"),
    (lambda k: _quote_record("DIndexData"), "DIndexData() argument 'data' must be list, not "
     "NoneType"),
    (lambda k: _quote_record("BaseData"), "BaseData() argument 'data' must be list, not "
     "NoneType"),
    # Their own documented wording.
    (lambda k: k.tessaly.sub_stock(5),
     "Argument 'item' has incorrect type (expected str, got int)"),
    (lambda k: k.orvane.subscribe("CME", "ES", "202703", None, ""),
     "Argument 'cp' has incorrect type (expected str, got NoneType)"),
]


def test_a_value_of_the_wrong_kind_is_refused_in_one_wording(facade):  # noqa: F811
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        said = [refused_kind(call, k) for call, _ in WRONG_KIND]
    assert said == [text for _, text in WRONG_KIND]


def refused_kind(call, k):
    """What `call(k)` says of the value: the text of the TypeError it raised or its result holds
    as `error`, or its pair's text."""
    try:
        result = call(k)
    except TypeError as e:
        return str(e)
    if isinstance(result, tuple):
        return result[1]
    error = getattr(result, "error", None)
    return str(error) if isinstance(error, TypeError) else repr(result)
