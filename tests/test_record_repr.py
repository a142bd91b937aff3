"""Reports, foreign ticks and account rows print their fields, in declaration order."""

import pytest

from korvex.account import mondrel as daccount
from korvex.account import veltrix as faccount
from korvex.quote import veltrix as fquote
from korvex.trade import mondrel as dtrade
from korvex.trade import veltrix as ftrade

KEY = fquote.FContract("CME", "ES", "202703", "4500", "C", "100", "0.5")
BLOCK = ["P0"] + [str(i + 1) for i in range(40)]   # long enough for every tick kind


def report(cls):
    """A live order-book record as the protocol fills it: made empty, then field by field."""
    r = cls()
    for i, name in enumerate(cls.__annotations__):
        setattr(r, name, f"v{i}" if i % 2 else i)
    return r


def row(cls):
    return cls({name: f"v{i}" for i, name in enumerate(cls.__annotations__)})


def tick(cls):
    return cls(KEY, list(BLOCK))


CASES = [(report, cls) for cls in (dtrade.DOrderReply, dtrade.DMatchReply,
                                   ftrade.FOrderReply, ftrade.FMatchReply)]
CASES += [(row, getattr(mod, prefix + name)) for mod, prefix in ((daccount, "D"), (faccount, "F"))
          for name in ("Margin", "Position", "Unliquidation")]
CASES += [(tick, getattr(fquote, "FTickData" + kind)) for kind in
          ("Trade", "Bid", "Offer", "Implied", "HighLow", "Openclose", "Settle")]


@pytest.mark.parametrize("make, cls", CASES, ids=[c.__name__ for _, c in CASES])
def test_record_prints_its_fields(make, cls):
    r = make(cls)
    fields = ", ".join(f"{name}={getattr(r, name)!r}" for name in cls.__annotations__)
    assert repr(r) == f"{cls.__name__}({fields})"


def test_result_prints_the_fields_of_its_records():
    reply = report(dtrade.DOrderReply)
    result = dtrade.DQueryReplyResponse(ok=True, error="", data=[reply])
    assert repr(result) == f"DQueryReplyResponse(ok=True, error='', data=[{reply!r}])"
    assert "object at 0x" not in repr(result)


def test_a_deleted_field_fails_the_repr_by_name():
    r = report(dtrade.DMatchReply)
    del r.matchqty
    with pytest.raises(AttributeError, match="matchqty"):
        repr(r)
