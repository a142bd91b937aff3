"""The records made as data classes (the facade's results, the foreign contract key and quote
results, the stock-quote header) are data classes to everything that asks `dataclasses`: an
application turns them into dicts and tuples, copies them with a field changed and matches them
by position. The other records are not: a copy of one equals it where the record compares by its
fields, and not where it compares by identity, and keeps its fields either way."""
import copy
import dataclasses
import pickle
import sys
import textwrap

import pytest

from korvex.account.mondrel import DMargin
from korvex.core.httpclient import HttpReply
from korvex.core.sign import SignResult
from korvex.core.wirepact import TessalySpec
from korvex.korvex import AbrobondResponse, HestbondResponse, LoginResponse
from korvex.product.hestbond import Hestbond
from korvex.quote import veltrix
from korvex.quote.mondrel import DTickDataTrade
from korvex.trade.mondrel import DOrderObject, DOrderReply, DOrderResponse
from korvex.trade.ravik import Ravik
from korvex.trade.veltrix import FMatchReply

CONTRACT = veltrix.FContract("CME", "ES", "202703", "", "", 0, 0)
HESTBOND = Hestbond({name: f"v{i}" for i, name in enumerate(Hestbond.__annotations__)})
RESULTS = [cls for name, cls in vars(veltrix).items() if name.endswith("Response")]

# a record of each class, made as an application or the library makes it
RECORDS = [
    LoginResponse(True, ""),
    HestbondResponse(ok=True, error="", data=[]),
    AbrobondResponse(False, "bad row", None),
    CONTRACT,
    TessalySpec.Header(b"\x13", b"093001123", b" " * 9, b" " * 9, b"API".ljust(18), b" ", b" ",
                       b"\x00\x00"),
] + [cls(ok=False, error="timeout", data=None) for cls in RESULTS]


def fields_of(record):
    return list(type(record).__annotations__)


@pytest.mark.parametrize("record", RECORDS, ids=lambda r: type(r).__qualname__)
def test_record_is_a_data_class_of_its_declared_fields(record):
    cls = type(record)
    assert dataclasses.is_dataclass(cls) and dataclasses.is_dataclass(record)
    assert [(f.name, f.type) for f in dataclasses.fields(record)] == \
        list(cls.__annotations__.items())
    assert dataclasses.fields(cls) == dataclasses.fields(record)
    assert all(f.default is dataclasses.MISSING and f.init and f.repr and f.compare
               for f in dataclasses.fields(cls))
    params = cls.__dataclass_params__
    assert (params.init, params.repr, params.eq, params.order, params.unsafe_hash,
            params.frozen) == (True, True, True, False, False, False)
    if sys.version_info >= (3, 10):  # where the facility makes it
        assert cls.__match_args__ == tuple(fields_of(record))
    values = [getattr(record, name) for name in fields_of(record)]
    assert dataclasses.astuple(record) == tuple(values)
    assert dataclasses.asdict(record) == dict(zip(fields_of(record), values))
    assert list(dataclasses.asdict(record)) == fields_of(record)


def test_asdict_copies_the_records_a_result_holds():
    error = ValueError("bad row")
    as_dict = dataclasses.asdict(HestbondResponse(False, error, [HESTBOND]))
    assert [vars(r) for r in as_dict["data"]] == [vars(HESTBOND)]
    assert as_dict["data"][0] is not HESTBOND
    assert type(as_dict["error"]) is ValueError and as_dict["error"].args == ("bad row",)


@pytest.mark.parametrize("record", RECORDS, ids=lambda r: type(r).__qualname__)
def test_record_keeps_its_equality_text_and_copies(record):
    first = fields_of(record)[0]
    changed = dataclasses.replace(record, **{first: "changed"})
    assert type(changed) is type(record) and getattr(changed, first) == "changed"
    assert changed != record and dataclasses.replace(record) == record
    if sys.version_info >= (3, 13):  # copy.replace, through what the facility makes from then on
        assert copy.replace(record, **{first: "changed"}) == changed
        assert record.__replace__(**{first: "changed"}) == changed
    assert repr(record).startswith(f"{type(record).__qualname__}({first}=")
    assert type(record).__hash__ is None
    with pytest.raises(TypeError, match="unhashable"):
        hash(record)
    assert copy.copy(record) == record and copy.deepcopy(record) == record
    assert pickle.loads(pickle.dumps(record)) == record


@pytest.mark.skipif(sys.version_info < (3, 10), reason="match statements came with 3.10")
def test_records_match_by_position():
    source = textwrap.dedent("""
        def kind(r):
            match r:
                case LoginResponse(True, _):
                    return "logged in"
                case LoginResponse(False, error):
                    return f"refused: {error}"
                case FContract("CME", symbol):
                    return symbol
            return None
    """)
    scope = {"LoginResponse": LoginResponse, "FContract": veltrix.FContract}
    exec(source, scope)
    kind = scope["kind"]
    assert kind(LoginResponse(True, "")) == "logged in"
    assert kind(LoginResponse(False, "401")) == "refused: 401"
    assert kind(CONTRACT) == "ES"


def test_subclasses_are_data_classes_too():
    class Plain(LoginResponse):
        pass

    @dataclasses.dataclass
    class Timed(LoginResponse):
        seconds: float = 0.0

    assert dataclasses.is_dataclass(Plain(True, ""))
    assert dataclasses.asdict(Plain(True, "")) == {"ok": True, "error": ""}
    timed = Timed(False, "late", 2.5)
    assert [f.name for f in dataclasses.fields(timed)] == ["ok", "error", "seconds"]
    assert dataclasses.asdict(timed) == {"ok": False, "error": "late", "seconds": 2.5}
    assert dataclasses.replace(timed, ok=True) == Timed(True, "late", 2.5)


def _row(cls):
    return cls({name: f"v{i}" for i, name in enumerate(cls.__annotations__)})


# Records that are not data classes, one of each kind: whether a copy of one is == to it
# (records compared by their fields) or not (records compared by identity).
OTHERS = [
    (lambda: DTickDataTrade(["TXFA4", "090001", "17000.5", "2", "120"]), True),
    (lambda: DOrderObject(actno="1234567", productid="TXFA7"), True),
    (lambda: DOrderResponse(), True),
    (lambda: HttpReply(True, None, ""), True),
    (lambda: SignResult(False, "", 5001, "no file"), True),
    (lambda: DOrderReply(), False),
    (lambda: FMatchReply(), False),
    (lambda: veltrix.FTickDataTrade(CONTRACT, ["P1", "120", "4501.25", "3", "093001"]), False),
    (lambda: _row(DMargin), False),
    (lambda: HESTBOND, False),
    (lambda: Ravik.Send200(), False),
]


@pytest.mark.parametrize("make, by_fields", OTHERS,
                         ids=[type(make()).__qualname__ for make, _ in OTHERS])
def test_other_records_compare_by_fields_or_by_identity(make, by_fields):
    record = make()
    assert not dataclasses.is_dataclass(record)
    for copied in (copy.copy(record), pickle.loads(pickle.dumps(record))):
        assert (copied == record) is by_fields
        assert vars(copied) == vars(record)
