"""What an application that replaces a piece of the library sees: the record classes the quote
clients build, the results of the web client and the signer, the methods an order passes
through, and the fields the clients read. Whatever a name holds when it is used is what runs,
as in Python code doing the same work."""

import gc
from dataclasses import dataclass
from types import SimpleNamespace
from typing import Callable

import pytest

import korvex.core.httpclient
import korvex.core.sign
import korvex.quote.orvane
import korvex.quote.pelquin
import korvex.quote.tessaly
import korvex.trade.kelmark
import korvex.trade.ravik
from korvex.core.httpclient import HttpClient
from korvex.core.linkwell import _LinkSocket
from korvex.core.logger import BackgroundLogger
from korvex.core.sign import Sign
from korvex.quote.orvane import Orvane
from korvex.quote.pelquin import Pelquin
from korvex.quote.tessaly import Tessaly
from korvex.quote.veltrix import FContract
from korvex.trade.mondrel import DOrderObject, DOrderReply
from korvex.trade.ravik import Ravik
from sim import quote as simq
from sim.http import HttpServer, Reply
from sim.order_server import OrderServer
from sim.quote import QuoteServer
from sim.stock import StockServer

from facade_helpers import workdir  # noqa: F401
from helpers import Recorder
from order_helpers import DOMESTIC, domestic_kept
from quote_helpers import client_settings, quote_fixtures, start
from trading_clients import KelmarkTrader, domestic_order
from trade_helpers import OWN

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
CONTRACT = ["CME", "ES", "202703", "", "", "100", "1"]
FOREIGN_TRADE = ["P1", "120", "4501.25", "3", "093001"]
STOCK_TICK = ["2330", "093001", "581.5", "3", "12000", "581", "582"]


# ---- record classes ------------------------------------------------------------------------

@dataclass(frozen=True)
class RecordRow:
    key: str
    cls: type
    server_class: type
    extra: dict
    module: object          # where the client finds the record class when it builds one
    record: str             # the class's name there
    callback: str
    push: Callable          # pushes one package of that record
    args: tuple             # what Python code would call the class with

    def __str__(self):
        return self.key


RECORDS = (
    RecordRow("pelquin", Pelquin, QuoteServer, dict(pelqiun_max_reg_counts=10),
              korvex.quote.pelquin, "DTickDataTrade", "on_tick_data_trade",
              lambda server: server.push([("21", TRADE)]), (TRADE,)),
    RecordRow("orvane", Orvane, QuoteServer, dict(orvnae_max_reg_counts=10),
              korvex.quote.orvane, "FTickDataTrade", "on_tick_data_trade",
              lambda server: server.push_foreign([simq.foreign_package(
                  simq.contract_block(*CONTRACT), [simq.kind_block("P1", FOREIGN_TRADE[1:])])]),
              (FContract(*CONTRACT), FOREIGN_TRADE)),
    RecordRow("tessaly", Tessaly, StockServer, {}, korvex.quote.tessaly, "TickData",
              "on_tick_data", lambda server: server.push([("6", STOCK_TICK)]), (STOCK_TICK,)),
)

row, server, settings, client = quote_fixtures(*RECORDS)


def factory_in_module(row, monkeypatch, made):
    def make(*args):
        made.append(args)
        return ("made", args)

    monkeypatch.setattr(row.module, row.record, make)


def subclass_in_module(row, monkeypatch, made):
    class Own(getattr(row.module, row.record)):
        def __init__(self, *args):
            super().__init__(*args)
            made.append(args)

    monkeypatch.setattr(row.module, row.record, Own)


def init_on_class(row, monkeypatch, made):
    cls = getattr(row.module, row.record)
    original = cls.__init__

    def __init__(self, *args):
        original(self, *args)
        made.append(args)

    monkeypatch.setattr(cls, "__init__", __init__)


@pytest.mark.parametrize("replace", [factory_in_module, subclass_in_module, init_on_class])
def test_a_replaced_record_class_is_called_with_the_received_fields(row, client, server, replace,
                                                                    monkeypatch):
    plain = getattr(row.module, row.record)(*row.args)
    made = []
    replace(row, monkeypatch, made)
    got = Recorder()
    setattr(client, row.callback, got)
    start(client, server)
    row.push(server)
    [record] = got.wait(1)
    assert made == [row.args]
    if replace is factory_in_module:
        assert record == ("made", row.args)
    else:
        assert isinstance(record, getattr(row.module, row.record))
        assert vars(record) == vars(plain)
    assert client.on_error.calls == []


def _post(server):
    return HttpClient(server.url, "").post("/ok", "")


# The outside modules' results: the module, the class's name there, how one is made, and the
# fields it is made with (what Python code would call the class with).
MADE_BY_NAME = {
    "HttpReply": (korvex.core.httpclient, "HttpReply",
                  lambda server: HttpClient(None, "").post("/x", ""),
                  (False, None, "no server address")),
    "HttpResponse": (korvex.core.httpclient, "HttpResponse", lambda server: _post(server).data,
                     (200, "fine")),
    "SignResult": (korvex.core.sign, "SignResult",
                   lambda server: Sign().sign("", "text", "/nonexistent/user.p12", "pw"),
                   (False, "", 5010,
                    "[Errno 2] No such file or directory: '/nonexistent/user.p12'")),
}


@pytest.mark.parametrize("replace", [factory_in_module, subclass_in_module, init_on_class])
@pytest.mark.parametrize("name", MADE_BY_NAME.keys())
def test_a_replaced_result_class_of_the_outside_modules_is_called(name, replace, monkeypatch):
    module, record, make, args = MADE_BY_NAME[name]
    made = []
    replace(SimpleNamespace(module=module, record=record), monkeypatch, made)
    with HttpServer() as server:
        server.route("/ok", Reply.text("fine"))
        result = make(server)
    assert made == [args]
    if replace is not factory_in_module:
        assert isinstance(result, getattr(module, record))


def _kept_aside(name, stored, kind):
    """A data descriptor (a property, or an object of a class of its own) over the field `name`
    that records each store and keeps the value under another attribute of the record."""
    aside = "_aside_" + name

    def get(obj):
        return getattr(obj, aside)

    def store(obj, value):
        stored.append((name, value))
        setattr(obj, aside, value)

    if kind == "property":
        return property(get, store)

    class Aside:
        def __get__(self, obj, owner=None):
            return self if obj is None else get(obj)

        def __set__(self, obj, value):
            store(obj, value)

    return Aside()


def _setattr_on_class(cls, monkeypatch, stored):
    def __setattr__(self, name, value):
        stored.append((name, value))
        object.__setattr__(self, name, value)

    monkeypatch.setattr(cls, "__setattr__", __setattr__, raising=False)


def _descriptor_into_dict(cls, monkeypatch, stored, name):
    class Recorded:
        def __get__(self, obj, owner=None):
            return self if obj is None else obj.__dict__[name]

        def __set__(self, obj, value):
            stored.append((name, value))
            obj.__dict__[name] = value

    monkeypatch.setattr(cls, name, Recorded(), raising=False)


def _own_subclass(row, monkeypatch, attrs=None):
    own = type("Own", (getattr(row.module, row.record),), attrs or {})
    monkeypatch.setattr(row.module, row.record, own)
    return own


# Each row: whether the application puts a subclass of the library's record class in the module
# before the first records, and what it changes after them (given the library's class, the
# class of the first records and the record's last field; the stores before that field stay the
# interpreter's own), which gives the class of the later records.

def _setattr_on_the_class(row, base, cls, monkeypatch, stored, name):
    _setattr_on_class(cls, monkeypatch, stored)
    return cls


def _descriptor_on_the_class(row, base, cls, monkeypatch, stored, name):
    _descriptor_into_dict(cls, monkeypatch, stored, name)
    return cls


def _property_on_the_base(row, base, cls, monkeypatch, stored, name):
    monkeypatch.setattr(base, name, _kept_aside(name, stored, "property"), raising=False)
    return cls


def _in_a_subclass(kind):
    def change(row, base, cls, monkeypatch, stored, name):
        return _own_subclass(row, monkeypatch, {name: _kept_aside(name, stored, kind)})

    return change


RECEIVED_STORES = {
    "__setattr__ on the class": (False, _setattr_on_the_class),
    "descriptor on the class, into the record's dictionary": (False, _descriptor_on_the_class),
    "property on the class, kept aside": (False, _property_on_the_base),
    "property in a subclass, kept aside": (False, _in_a_subclass("property")),
    "descriptor in a subclass, kept aside": (False, _in_a_subclass("descriptor")),
    "property on the base of a subclass, kept aside": (True, _property_on_the_base),
}


@pytest.mark.parametrize("case", RECEIVED_STORES.keys())
def test_a_received_record_is_stored_as_setattr_stores_it(row, client, server, case, monkeypatch):
    # What the first records' stores left is learned; what the application puts over a field
    # after them takes every later record's stores, and every record holds its fields as the
    # constructor stores them.
    subclassed, change = RECEIVED_STORES[case]
    base = getattr(row.module, row.record)
    cls = _own_subclass(row, monkeypatch) if subclassed else base
    got = Recorder()
    setattr(client, row.callback, got)
    start(client, server)
    for n in (1, 2):
        row.push(server)
        assert list(vars(got.wait(n)[-1]).items()) == list(vars(cls(*row.args)).items())

    stored = []
    fields = list(vars(got.calls[0]))
    made_of = change(row, base, cls, monkeypatch, stored, fields[-1])
    plain = made_of(*row.args)
    made_by_constructor = list(stored)
    assert made_by_constructor
    for n in range(3, 7):
        del stored[:]
        row.push(server)
        record = got.wait(n)[-1]
        assert type(record) is made_of
        assert stored == made_by_constructor, n
        assert list(vars(record).items()) == list(vars(plain).items())
        assert [getattr(record, f) for f in fields] == [getattr(plain, f) for f in fields]
    assert client.on_error.calls == []


def _book_subclass(name, original, made):
    def __init__(self):
        original.__init__(self)
        made.append(name)

    return type("Own" + name, (original,), {"__init__": __init__})


def _book_factory(name, original, made):
    return lambda: made.append(name) or original()


@pytest.mark.parametrize("replace", [_book_subclass, _book_factory])
def test_the_order_book_makes_its_records_with_what_the_module_names(replace, monkeypatch):
    made, kinds = [], {}
    for name in ("DOrderReply", "DMatchReply"):
        kinds[name] = replace(name, getattr(korvex.trade.ravik, name), made)
        monkeypatch.setattr(korvex.trade.ravik, name, kinds[name])
    book = Ravik()
    order = domestic_kept(book)
    _, match = book.parse_match(DOMESTIC.fill(exectype="1", orderno="N0001", execid="X1",
                                              matchqty=2, matchprice="17000", networkid="W1",
                                              tradedate="20261213"), "")
    assert made == ["DOrderReply", "DMatchReply"]
    if replace is _book_subclass:
        assert (type(order), type(match)) == (kinds["DOrderReply"], kinds["DMatchReply"])


# ---- methods an order passes through -------------------------------------------------------

@pytest.fixture
def order_server():
    with OrderServer() as s:
        yield s


@pytest.fixture(name="trader")
def trader_fixture(workdir, order_server):  # noqa: F811
    from korvex.korvex import Korvex
    from sim.broker import Broker

    with Broker(ports={"kelmark": order_server.port}) as broker:
        t = KelmarkTrader(Korvex(), workdir, broker, order_server)
        yield t
        t.k.logout()


def _recording(real, seen):
    """`real`, keeping its last argument in `seen` before it runs."""
    return lambda *args: seen.append(args[-1]) or real(*args)


def _on_instance(owner, name):
    def replace(trader, monkeypatch, seen):
        obj = owner(trader.client)
        setattr(obj, name, _recording(getattr(obj, name), seen))

    return replace


def _on_class(cls, name):
    def replace(trader, monkeypatch, seen):
        monkeypatch.setattr(cls, name, _recording(getattr(cls, name), seen))

    return replace


def _order_send_in_subclass(trader, monkeypatch, seen):
    class Audited(Ravik):
        def order_send(self, obj):
            seen.append(obj)
            return super().order_send(obj)

    trader.client._replylogic = Audited()


def _log_in_subclass(trader, monkeypatch, seen):
    class Audited(BackgroundLogger):
        def log(self, message):
            seen.append(message)
            super().log(message)

    monkeypatch.setattr(korvex.trade.kelmark, "BackgroundLogger", Audited)


def _an_order(seen):
    return [obj for obj in seen if getattr(obj, "productid", None) == "TXFA7"]


def _order_frame(seen):
    return [frame for frame in seen if frame[20:23] == b"200"]


def _order_line(seen):
    return [line for line in seen if " -seq " in str(line)]


# (how the method is replaced, whether that happens once the client has started, what shows
# that the replacement saw the order). A session's socket takes no attributes of its own and
# cannot be made by an application, so its sendall is replaced on its class only.
REPLACED = {
    "order_send on the instance": (_on_instance(lambda c: c._replylogic, "order_send"), False,
                                   _an_order),
    "order_send on the class": (_on_class(Ravik, "order_send"), False, _an_order),
    "order_send in a subclass": (_order_send_in_subclass, False, _an_order),
    "sendall on the class": (_on_class(_LinkSocket, "sendall"), False, _order_frame),
    "log on the instance": (_on_instance(lambda c: c.logger, "log"), True, _order_line),
    "log on the class": (_on_class(BackgroundLogger, "log"), False, _order_line),
    "log in a subclass": (_log_in_subclass, False, _order_line),
}


@pytest.mark.parametrize("case", REPLACED.keys())
def test_a_replaced_method_on_the_order_path_is_called(case, trader, order_server,
                                                       monkeypatch):
    replace, once_started, shown = REPLACED[case]
    seen = []
    if not once_started:
        replace(trader, monkeypatch, seen)
    trader.online(subscriptions=2)
    if once_started:
        replace(trader, monkeypatch, seen)
    result = trader.client.order(domestic_order())
    assert result.issend, result
    [request] = order_server.wait_requests(1)
    assert request.seq == result.seq
    assert len(shown(seen)) == 1


# ---- fields stored by name -----------------------------------------------------------------

def _descriptor_of_seq(cls, monkeypatch, stored):
    class Recorded:
        def __get__(self, obj, owner=None):
            return self if obj is None else obj.__dict__["seq"]

        def __set__(self, obj, value):
            stored.append(("seq", value))
            obj.__dict__["seq"] = value

    monkeypatch.setattr(cls, "seq", Recorded(), raising=False)


@pytest.mark.parametrize("replace", [_setattr_on_class, _descriptor_of_seq])
def test_a_new_orders_record_is_stored_as_setattr_stores_it(replace, trader, order_server,
                                                           monkeypatch):
    # DOrderReply() stores every field's default, then the booking stores the order's values
    defaults = list(vars(DOrderReply()).items())
    stored = []
    replace(DOrderReply, monkeypatch, stored)
    trader.online(subscriptions=2)
    order_server.answer = lambda request: []  # no reports: the booking's stores alone
    before = len(stored)
    result = trader.client.order(domestic_order())
    assert result.issend, result
    record = trader.client._replylogic._SeqData[result.seq]
    booked = stored[before:]
    if replace is _setattr_on_class:
        assert booked[:len(defaults)] == defaults
        assert dict(booked) == vars(record) and ("seq", result.seq) in booked
    else:
        assert booked == [("seq", ""), ("seq", result.seq)]
    assert record.seq == result.seq


# ---- fields read by name -------------------------------------------------------------------

class Fixed:
    """A data descriptor giving one value; a value set goes to the instance dictionary."""

    def __init__(self, value):
        self.value = value

    def __set_name__(self, owner, name):
        self.name = name

    def __get__(self, obj, owner=None):
        return self if obj is None else self.value

    def __set__(self, obj, value):
        obj.__dict__[self.name] = value


# Subclasses of `base` whose attribute `name` gives `value`, while their instance dictionary holds
# another value under that name (none for __getattr__, which is asked only when it holds none).

def _subclass(kind, base, name, attrs, fill):
    def __init__(self, *args, **kwargs):
        base.__init__(self, *args, **kwargs)
        fill(self)
        if kind != "ByGetattr":
            self.__dict__[name] = "not this"

    return type(kind, (base,), {**attrs, "__init__": __init__})


def by_property(base, name, value):
    def store(self, v):
        self.__dict__[name] = v

    return _subclass("ByProperty", base, name, {name: property(lambda self: value, store)},
                     lambda self: None)


def by_getattr(base, name, value):
    class Absent:  # hides the base's class attribute of that name, if any
        def __get__(self, obj, owner=None):
            raise AttributeError(name)

    def __getattr__(self, wanted):
        if wanted == name:
            return value
        raise AttributeError(wanted)

    return _subclass("ByGetattr", base, name, {name: Absent(), "__getattr__": __getattr__},
                     lambda self: self.__dict__.pop(name, None))


def by_descriptor(base, name, value):
    return _subclass("ByDescriptor", base, name, {name: Fixed(value)}, lambda self: None)


def by_slot(base, name, value):
    return _subclass("BySlot", base, name, {"__slots__": (name,)},
                     lambda self: setattr(self, name, value))


ATTRIBUTES = [by_property, by_getattr, by_descriptor, by_slot]


def _order_through_the_client(attribute, fixture):
    # the client's reader of the application's order, then the booking of the request it made
    trader, order_server = fixture("trader"), fixture("order_server")
    order = attribute(DOrderObject, "price", 20002)(
        actno=OWN, productid="TXFA7", bs="B", ordertype="L", price=20000, orderqty=2,
        ordercondition="R", opencloseflag="0")
    assert order.price == 20002
    trader.online(subscriptions=2)
    assert trader.client.order(order).issend
    [request] = order_server.wait_requests(1)
    assert float(request.fields["price"]) == 20002
    assert trader.client.on_reply.wait(1)[0].price == 20002


def _request_through_the_protocol(attribute, fixture):
    # the protocol's reader of a request, for its frame and its booking
    book = Ravik()
    request = attribute(Ravik.Send200, "note", "audited")()
    for name, v in dict(exectype="0", productkind="F", brokerid="F002000", investoracno=OWN,
                        productid="TXFA7", bs="B", ordertype="L", price=20000, orderqty=1,
                        ordercondition="R", opencloseflag="0").items():
        setattr(request, name, v)
    assert request.note == "audited"
    seq, _, plain = book.order_send(request)
    assert b"audited" in plain
    assert book._SeqData[seq].note == "audited"


def _callback_of_the_client(attribute, fixture):
    # the reader of a client's state and callbacks
    got = Recorder()
    fixture("monkeypatch").chdir(fixture("tmp_path"))
    with QuoteServer() as quote_server:
        c = attribute(Pelquin, "on_tick_data_trade", got)()
        c.on_error = Recorder()
        c._usersettings = client_settings("pelquin", quote_server, pelqiun_max_reg_counts=10)
        assert c.on_tick_data_trade is got
        try:
            start(c, quote_server)
            quote_server.push([("21", TRADE)])
            assert got.wait(1)[0].prodid == "TXFA4"
        finally:
            c.close()


@pytest.mark.parametrize("read", [_order_through_the_client, _request_through_the_protocol,
                                  _callback_of_the_client])
@pytest.mark.parametrize("attribute", ATTRIBUTES)
def test_fields_are_read_as_getattr_reads_them(read, attribute, request):
    read(attribute, request.getfixturevalue)


def test_a_class_made_where_an_ended_one_lay_is_read_as_its_own():
    # Classes made and dropped in turn often take the place in memory of the one before: what
    # was kept of an ended class (that a one-pass read of its objects gives getattr()'s values)
    # must not stand for the next, whose descriptor gives another value.
    book = Ravik()
    fields = dict(exectype="0", productkind="F", brokerid="F002000", investoracno=OWN,
                  productid="TXFA7", bs="B", ordertype="L", price=20000, orderqty=1,
                  ordercondition="R", opencloseflag="0")
    for i in range(40):
        audited = i % 2 == 1
        cls = (by_descriptor(Ravik.Send200, "note", "audited") if audited
               else type("Plain", (Ravik.Send200,), {}))
        request = cls()
        for name, v in fields.items():
            setattr(request, name, v)
        _, _, plain = book.order_send(request)
        assert (b"audited" in plain) == audited, i
        del cls, request
        gc.collect()
