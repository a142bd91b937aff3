import pytest

from korvex.trade import veltrix
from korvex.trade.veltrix import (FMatchReply, FOrderObject, FOrderReply, FOrderResponse,
                                  FQueryMatchResponse, FQueryReplyResponse, FReplaceObject)

INSTRUMENT = ["exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "side1",
              "symbol2", "maturitymonthyear2", "putorcall2", "strikeprice2", "side2"]
NUMBERS = {"price", "stopprice", "orderqty", "nomatchqty", "matchqty", "delqty", "pricebase",
           "matchprice"}


@pytest.mark.parametrize("cls, names", [
    (FOrderReply, ["brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact",
                   "productkind", *INSTRUMENT, "bs", "ordertype", "price", "stopprice",
                   "orderqty", "nomatchqty", "matchqty", "delqty", "pricebase",
                   "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src",
                   "tradedate", "note", "op", "aeflag", "loginid", "mdate", "orderstatus",
                   "statuscode", "seq", "rawstatus"]),
    (FMatchReply, ["brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
                   "productkind", *INSTRUMENT, "bs", "matchprice", "matchqty", "matchseq",
                   "pricebase", "note", "mdate"]),
], ids=["order", "match"])
def test_book_records_start_empty_and_are_live_objects(cls, names):
    rec = cls()
    assert list(vars(rec)) == names
    for name in names:
        assert getattr(rec, name) == (0 if name in NUMBERS else ""), name
    other = cls()
    assert rec != other and rec == rec            # identity, not value equality
    rec.anything = object()                       # fields take any value
    with pytest.raises(TypeError):
        cls(1)


def test_order_result_reads_as_not_sent():
    r = FOrderResponse()
    assert (r.issend, r.errorcode, r.errormsg, r.note, r.seq) == (False, "", "", "", "")
    assert FOrderResponse(issend=True, seq="0001") == FOrderResponse(True, "", "", "", "0001")
    assert repr(r) == "FOrderResponse(issend=False, errorcode='', errormsg='', note='', seq='')"


@pytest.mark.parametrize("cls", [FQueryReplyResponse, FQueryMatchResponse])
def test_query_results_take_three_required_fields(cls):
    err = ValueError("boom")
    r = cls(ok=False, error=err, data=None)
    assert (r.ok, r.error, r.data) == (False, err, None)
    assert cls(ok=True, error="", data=[]) == cls(True, "", [])
    with pytest.raises(TypeError):
        cls(ok=True, error="")


def test_request_objects_of_the_application():
    o = FOrderObject(actno="1234567", symbol="ES", putorcall="F", orderqty=2, price=5000.5)
    assert (o.actno, o.symbol, o.symbol2, o.orderqty, o.price, o.stopprice, o.kelmark) == \
        ("1234567", "ES", "", 2, 5000.5, 0, "")
    assert "symbol='ES'" in repr(o) and o == FOrderObject(**vars(o))
    r = FReplaceObject("4", "1234567", "N1")
    assert (r.replacetype, r.actno, r.orderno, r.orderqty, r.stopprice, r.note) == \
        ("4", "1234567", "N1", 0, 0, "")
    with pytest.raises(TypeError):
        FReplaceObject(nosuch=1)


def test_module_offers_the_foreign_record_names():
    assert veltrix.__doc__
    for name in ("FOrderReply", "FMatchReply", "FOrderResponse", "FQueryReplyResponse",
                 "FQueryMatchResponse", "FOrderObject", "FReplaceObject"):
        assert getattr(veltrix, name).__module__ == "korvex.trade.veltrix"
