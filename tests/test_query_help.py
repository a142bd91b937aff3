"""The help of every query, and of the trading clients' order and amendment: a row for each
parameter (and for each field of the order or amendment record), the result class, and an
example call that runs as written against the simulated broker."""

import inspect
import re
import sys
import textwrap

import pytest

from facade_helpers import facade, log_in  # noqa: F401

QUERIES = {  # the facade's attribute (None: the facade itself) -> its query methods
    None: ["get_domestic_contracts", "get_foreign_contracts"],
    "kelmark": ["query_reply", "query_match"],
    "brostel": ["query_reply", "query_match"],
    "pelquin": ["query_tick_data_trade", "query_tick_data_high_low",
                "query_tick_data_before_trade", "query_tick_data_open", "query_index_data",
                "query_tick_data_bid_offer", "query_tick_data_before_bid_offer"],
    "orvane": ["query_tick_data_trade", "query_tick_data_bid", "query_tick_data_offer",
               "query_tick_data_implied", "query_tick_data_high_low",
               "query_tick_data_open_close", "query_tick_data_settle"],
    "tessaly": ["query_base_data", "query_tick_data", "query_tick_open_close",
                "query_index_data", "query_otc_base_data", "query_otc_tick_data",
                "query_otc_tick_open_close", "query_otc_index_data"],
    "purnell": ["get_margin", "get_position", "get_unliquidation"],
    "halbrook": ["get_margin", "get_position", "get_unliquidation"],
}
TRADERS = ("kelmark", "brostel")
REQUESTS = {"order": "下單", "replace_order": "改單"}  # a trading client's, by title line
ROW = re.compile(r"^\| (\w+) \| ([^|]+) \| (.+) \|$", re.M)


def fields_documented(doc, title):
    """(field, type) of each row of the help's table of a record's fields, and the record."""
    fields = doc.split("\n##### Fields of ", 1)
    if not doc.startswith(title + "\n\n") or len(fields) == 1:
        return None, None
    record, table = fields[1].split("\n", 1)
    table = table.split("\n##### ", 1)[0]
    return record, [(name, kind) for name, kind, _ in ROW.findall(table)[1:]]  # no heading


def test_every_query_documents_its_parameters_and_runs_its_example(facade):  # noqa: F811
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        for name in ("pelquin", "orvane", "tessaly"):
            getattr(k, name).timeoutinterval = 2
        missing, failed = {}, {}
        for attr, methods in [*QUERIES.items(), *((t, list(REQUESTS)) for t in TRADERS)]:
            owner = k if attr is None else getattr(k, attr)
            for method in methods:
                bound = getattr(owner, method)
                doc = type(owner).__dict__[method].__doc__
                rows = [name for name, _, _ in ROW.findall(doc)]
                names = [p for p in inspect.signature(bound).parameters]
                example = doc.split("##### Example\n\n", 1)[-1]
                if [n for n in rows if n in names] != names or example == doc:
                    missing[attr, method] = doc
                    continue
                if method in REQUESTS:
                    # Every field of the record taken, with its type, in its order.
                    record, fields = fields_documented(doc, REQUESTS[method])
                    taken = inspect.signature(bound).parameters["obj"].annotation
                    module = sys.modules[type(owner).__module__]
                    if record != taken or fields != list(
                            getattr(module, taken).__annotations__.items()):
                        missing[attr, method] = doc
                        continue
                scope = {"k": k}
                exec(textwrap.dedent(example), scope)
                result = next(v for v in scope.values() if hasattr(v, "ok") or
                              hasattr(v, "issend"))
                if not getattr(result, "ok", getattr(result, "issend", False)):
                    failed[attr, method] = result
        assert missing == {}
        assert failed == {}
        assert k.on_error.calls == []



# The domestic quote client's subscriptions: their published lines, and where their pushes go.
SUBSCRIPTIONS = {
    "subscribe_trade_bid_offer": "註冊成交.賣賣價量",
    "unsubscribe_trade_bid_offer": "反註冊成交.賣賣價量",
    "subscribe_high_low": "註冊最高最低價", "unsubscribe_high_low": "反註冊最高最低價",
    "subscribe_open": "註冊開盤價", "unsubscribe_open": "反註冊開盤價",
    "subscribe_index_data": "註冊現貨價", "unsubscribe_index_data": "反註冊現貨價",
}
PUSHES = {
    "trade_bid_offer": ["on_tick_data_trade", "on_tick_data_bid_offer",
                        "on_tick_data_before_trade", "on_tick_data_before_bid_offer"],
    "high_low": ["on_tick_data_high_low"], "open": ["on_tick_data_open"],
    "index_data": ["on_index_data"],
}


def test_every_domestic_subscription_documents_its_arguments_and_pair(facade):  # noqa: F811
    """Its published line first, then where its pushes go, a row for each parameter, the pair
    it returns, and an example that runs as written against the simulated broker."""
    from korvex.quote.pelquin import Pelquin
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        for method, line in SUBSCRIPTIONS.items():
            doc = Pelquin.__dict__[method].__doc__
            assert doc.startswith(line + "\n\n"), method
            pushes = PUSHES[method.split("subscribe_", 1)[1]]
            assert all(f"`{name}`" in doc for name in pushes), method
            names = list(inspect.signature(getattr(k.pelquin, method)).parameters)
            assert [name for name, _, _ in ROW.findall(doc)[1:]] == names, method  # no heading
            returns = doc.split("##### Returns\n\n", 1)[1]
            assert returns.startswith("Tuple[bool, str]\n\n(ok, text): "), method
            scope = {"k": k}
            exec(textwrap.dedent(doc.split("##### Example\n\n", 1)[1]), scope)
            assert (scope["ok"], scope["text"]) == (True, ""), method
        assert k.on_error.calls == []


def test_every_other_quote_client_example_runs_as_written(facade):  # noqa: F811
    """The examples in the help of the quote clients' other public methods (start, the server
    choice, the lists, the foreign and stock subscriptions) run as written against the simulated
    broker: a subscription answers (True, ""), a start's connection comes up, and nothing reaches
    on_error."""
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        ran = []
        for name in ("pelquin", "orvane", "tessaly"):
            for method, value in sorted(vars(type(getattr(k, name))).items()):
                doc = getattr(value, "__doc__", None) or ""
                if (method.startswith("_") or method in QUERIES[name] or method in SUBSCRIPTIONS
                        or "##### Example\n\n" not in doc):
                    continue
                scope = {"k": k}
                exec(textwrap.dedent(doc.split("##### Example\n\n", 1)[1]), scope)
                if "ok" in scope:
                    assert (scope["ok"], scope["text"]) == (True, ""), (name, method)
                if "up" in scope:
                    assert scope["up"].is_set(), (name, method)
                ran.append((name, method))
        assert len(ran) == 28
        assert k.on_error.calls == []


def replacement(client, **fields):
    from korvex.trade.mondrel import DReplaceObject
    from korvex.trade.veltrix import FReplaceObject

    return (DReplaceObject if client == "kelmark" else FReplaceObject)(**fields)


# What a help says of a value its method cannot take, quoted from the answer to such a value:
# (the facade's attribute, None for the facade itself; method; a call with that value; the text
# of its answer).
REFUSED = [
    *((client, "replace_order",
       lambda c, client=client: c.replace_order(replacement(client, replacetype="4",
                                                            actno="1234567", orderno=[])),
       lambda r: r.errormsg) for client in TRADERS),
    *((client, method, lambda c, method=method: getattr(c, method)("1234567", "abc", "", "", "",
                                                                    ""),
       lambda r: r.error) for client in TRADERS for method in ("query_reply", "query_match")),
    (None, "get_foreign_contracts", lambda k: k.get_foreign_contracts("CME", "\ud800", "F"),
     lambda r: str(r.error).rsplit(": ", 1)[1]),
]


def test_a_help_quotes_what_its_method_answers_a_value_it_cannot_take(facade):  # noqa: F811
    """The amendment's `orderno` that cannot be an order number, a report query's value the
    broker cannot read (its text names the web API's field), a contract query's text that
    UTF-8 cannot write: each help holds the answer's text."""
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        unquoted = {}
        for attr, method, call, text in REFUSED:
            owner = k if attr is None else getattr(k, attr)
            answer = text(call(owner))
            if not answer or answer not in type(owner).__dict__[method].__doc__:
                unquoted[attr, method] = answer
    assert unquoted == {}
