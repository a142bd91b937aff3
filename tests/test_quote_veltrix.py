"""Foreign quote records: the contract key, the seven tick records and their query responses."""

import pytest

import korvex.quote.veltrix as veltrix
from korvex.quote.veltrix import (FContract, FTickDataBid, FTickDataBidResponse,
                                  FTickDataHighLow, FTickDataImplied, FTickDataOffer,
                                  FTickDataOpenclose, FTickDataSettle, FTickDataTrade,
                                  FTickDataTradeResponse)

KEY = FContract("CME", "ES", "202703", "4500", "C", "100", "0.5")
LEVELS = [str(v) for level in range(1, 11) for v in (f"{level}.5", str(level * 10))]
IDENTITY = {"exchage": "CME", "symbol": "ES", "ym": "202703", "cp": "C", "strike": "4500",
            "display_denominator": 100.0, "display_multiply": 0.5}


def book(prefix):
    fields = {}
    for level in range(1, 11):
        fields[f"{prefix}DOM{level}Price"] = level + 0.5
        fields[f"{prefix}DOM{level}Volume"] = level * 10
    return fields


# class, the shortest block it accepts (kind code first), the own fields it yields
RECORDS = [
    (FTickDataTrade, ["P1", "120", "4501.25", "3", "093001"],
     {"total": 120, "lastprice": 4501.25, "lastvolume": 3, "time": "093001"}),
    (FTickDataBid, ["P2"] + LEVELS, book("Bid")),
    (FTickDataOffer, ["P3"] + LEVELS, book("Offer")),
    (FTickDataImplied, ["P4", "4500.5", "7", "4501", "8"],
     {"ImpliedBidPrice": 4500.5, "ImpliedBidVolume": 7, "ImpliedOfferPrice": 4501.0,
      "ImpliedOfferVolume": 8}),
    (FTickDataHighLow, ["P5", "4510", "4490.75"], {"High": 4510.0, "Low": 4490.75}),
    (FTickDataOpenclose, ["P6", "4495", "4505"], {"Opening": 4495.0, "Closing": 4505.0}),
    (FTickDataSettle, ["P7", "4499", "4502.5"], {"CurrStl": 4499.0, "NewStl": 4502.5}),
]


def test_module_names():
    assert veltrix.__doc__ == "外期行情物件"
    records = ["FTickDataTrade", "FTickDataBid", "FTickDataOffer", "FTickDataImplied",
               "FTickDataHighLow", "FTickDataOpenclose", "FTickDataSettle"]
    public = {n for n in vars(veltrix) if not n.startswith("_")}
    assert public >= {"FContract", "Common", "dataclass", *records,
                      *(r + "Response" for r in records)}
    import dataclasses
    assert veltrix.dataclass is dataclasses.dataclass


@pytest.mark.parametrize("cls, data, own", RECORDS, ids=lambda v: getattr(v, "__name__", ""))
def test_tick_record_from_its_shortest_block(cls, data, own):
    r = cls(KEY, list(data))
    assert vars(r) == {**IDENTITY, **own}
    assert list(vars(r)) == list(cls.__annotations__)           # declaration order
    for name, value in vars(r).items():
        assert type(value).__name__ == cls.__annotations__[name]
    # Extra fields are ignored, the kind code is never read, arguments bind by name.
    longer = cls(data=["P9"] + data[1:] + ["extra"], contract=KEY)
    assert vars(longer) == vars(r) and longer != r               # identity equality
    # One field short: the index error, raised after the fields before it were set.
    with pytest.raises(IndexError):
        cls(KEY, data[:-1])


def test_tick_record_failures():
    for bad in (tuple(["P1", "1", "2", "3", "4"]), type("Sub", (list,), {})(), None):
        with pytest.raises(TypeError) as e:
            FTickDataTrade(KEY, bad)
        assert str(e.value) == ("Argument 'data' has incorrect type (expected list, got %s)"
                                % type(bad).__name__)
    with pytest.raises(TypeError):
        FTickDataTrade(KEY)
    with pytest.raises(TypeError):
        FTickDataTrade(KEY, [], other=1)
    with pytest.raises(ValueError):                # Common.parse_float refuses: passes through
        FTickDataHighLow(KEY, ["P5", "high", "1"])
    with pytest.raises(AttributeError):            # a key without its display fields
        FTickDataSettle(object(), ["P7", "1", "2"])
    # Any object with the seven fields serves as the key; prices are never scaled by it.
    r = FTickDataSettle(FContract("SGX", "CN", "202701", "", "", 100, 4), ["P7", "13000", "1"])
    assert (r.CurrStl, r.display_denominator, r.display_multiply) == (13000.0, 100.0, 4.0)


def test_tick_record_reads_common_from_its_module(monkeypatch):
    monkeypatch.delattr(veltrix, "Common")
    with pytest.raises(NameError):
        FTickDataTrade(KEY, ["P1", "1", "2", "3", "4"])


def test_docstrings():
    assert FTickDataTrade.__doc__ == "即時成交價量"
    assert FTickDataBid.__doc__ == FTickDataOffer.__doc__ == "即時最佳買進報價"
    assert FTickDataSettle.__doc__ == "即時結算價"
    assert FTickDataTradeResponse.__doc__ == "\n    成交價量查詢回覆物件\n    "
    assert FTickDataBidResponse.__doc__ == "\n    最佳買價量查詢回覆物件\n    "


def test_contract_key_is_a_value():
    assert FContract("CME", "ES", "202703", "4500", "C", "100", "0.5") == KEY
    assert repr(KEY) == ("FContract(exchage='CME', symbol='ES', ym='202703', strike='4500', "
                         "cp='C', display_denominator='100', display_multiply='0.5')")
    # The display fields take part: a subscription key (zeros) never equals a received one.
    assert FContract("CME", "ES", "202703", "4500", "C", 0, 0) != KEY
    assert KEY != ("CME", "ES", "202703", "4500", "C", "100", "0.5")
    assert FContract(exchage="CME", symbol="ES", ym="202703", cp="C", strike="4500",
                     display_denominator="100", display_multiply="0.5") == KEY
    with pytest.raises(TypeError):
        hash(KEY)
    with pytest.raises(TypeError):
        FContract("CME", "ES", "202703", "4500", "C", "100")
    key = FContract("CME", "ES", "202703", "4500", "C", 0, 0)
    key.cp = "P"                                   # not frozen
    assert key.cp == "P" and [key] .count(FContract("CME", "ES", "202703", "4500", "P", 0, 0))


def test_response_records():
    record = FTickDataTrade(KEY, ["P1", "1", "2", "3", "4"])
    r = FTickDataTradeResponse(ok=True, error="", data=record)
    assert r == FTickDataTradeResponse(True, "", record)
    assert repr(r) == "FTickDataTradeResponse(ok=True, error='', data=%r)" % (record,)
    assert FTickDataBidResponse.__annotations__ == {"ok": "bool", "error": "Union[str, Exception]",
                                                    "data": "Optional[FTickDataBid]"}
    with pytest.raises(TypeError):
        FTickDataTradeResponse(ok=False, error="x")
