import pytest

from korvex.trade import mondrel
from korvex.trade.mondrel import (DMatchReply, DOrderObject, DOrderReply, DOrderResponse,
                                  DQueryMatchResponse, DQueryReplyResponse, DReplaceObject)

QUANTITIES = ("orderqty", "nomatchqty", "matchqty", "delqty")


def test_plain_reports_start_at_defaults_and_compare_by_identity():
    r = DOrderReply()
    fields = list(DOrderReply.__annotations__)
    assert len(fields) == 31 and fields[0] == "brokerid" and fields[-1] == "rawstatus"
    assert [getattr(r, f) for f in (*QUANTITIES, "price")] == [0] * 5
    assert all(getattr(r, f) == "" for f in fields if f not in (*QUANTITIES, "price"))
    assert r != DOrderReply() and r == r

    m = DMatchReply()
    numbers = ("matchprice", "matchqty", "matchpricefoot1", "matchpricefoot2")
    assert len(DMatchReply.__annotations__) == 16
    assert [getattr(m, f) for f in numbers] == [0] * 4
    assert all(getattr(m, f) == "" for f in DMatchReply.__annotations__ if f not in numbers)
    with pytest.raises(TypeError):
        DOrderReply("x")


def test_value_records_defaults_equality_and_text_form():
    o = DOrderObject(actno="A1", orderqty=3)
    assert o == DOrderObject("A1", "", "", "", "", 0, 3)
    assert o != DOrderObject(actno="A1", orderqty=4)
    assert (o.price, o.kelmark, o.note) == (0, "", "")
    assert DReplaceObject("4", "A1", "N01") == DReplaceObject(replacetype="4", actno="A1",
                                                              orderno="N01")
    assert repr(DOrderResponse()) == \
        "DOrderResponse(issend=False, errorcode='', errormsg='', note='', seq='')"
    assert repr(DReplaceObject()) == ("DReplaceObject(replacetype='', actno='', orderno='', "
                                      "ordercondition='', ordertype='', price=0, orderqty=0, "
                                      "note='')")
    # Records of different types never compare equal, even with equal fields.
    assert DQueryReplyResponse(True, "", []) != DQueryMatchResponse(True, "", [])


def test_query_results_need_all_three_fields():
    with pytest.raises(TypeError):
        DQueryReplyResponse(ok=True, error="")
    err = ValueError("boom")
    r = DQueryMatchResponse(ok=False, error=err, data=None)
    assert r.error is err and r.data is None


def test_descriptions():
    assert mondrel.__doc__ == "內期交易物件"
    assert DOrderObject.__doc__ == "下單物件" and DReplaceObject.__doc__ == "改單物件"
    assert DOrderResponse.__doc__ == "下單回覆物件"
