"""The sequence counter of both trading clients across connections: a prefix numbers 99,999
requests (orders, amendments and report subscriptions), a connection whose acknowledgement
brings another prefix starts the counter again, and under the same prefix it runs on. The
order book then holds numbers of both prefixes, each report reaching its own order."""

from facade_helpers import workdir  # noqa: F401
from helpers import eventually
from trade_helpers import OWN
from trading_clients import CLIENTS, trading_fixtures

client, server, broker, trader = trading_fixtures(*CLIENTS)

SPENT = ('sequence number 12345100000 does not fit the 10-byte header field: prefix "12345" '
         'numbers 99999 requests, a new prefix starts again')


def test_a_new_prefix_orders_again_once_the_numbers_are_spent(trader, server):
    trader.online()
    c = trader.client
    c._replylogic._order_current_serial = 99998
    assert c.order(trader.order_of()).seq == "1234599999"
    r = c.order(trader.order_of())
    assert (r.issend, r.errorcode, r.seq) == (False, "MSG016", "")
    assert r.errormsg == "orderSend -Exception " + SPENT

    # The same prefix again: the counter runs on, and a subscription's number that does not
    # fit is reported, never cut to ten bytes.
    trader.k.logout()
    trader.login()
    unfit = "sequence number 12345100001 does not fit the 10-byte header field"
    eventually(lambda: any(unfit in text for text in trader.reports))
    assert [s.seq for s in server.subscriptions] == ["123450001", "123450002", "123450003"]
    assert c.order(trader.order_of()).errorcode == "MSG016"

    server.prefix = "67890ZZZZZ"
    trader.k.logout()
    trader.online(subscriptions=6)
    assert [s.seq for s in server.subscriptions[3:]] == ["678900001", "678900002", "678900003"]
    r = c.order(trader.order_of())
    assert (r.issend, r.seq) == (True, "678900004")
    assert [q.seq for q in server.wait_requests(2)] == ["1234599999", "678900004"]


def test_an_order_book_of_two_prefixes_routes_each_report_to_its_order(client, trader, server):
    """Two orders whose numbers differ in their prefix only, answered after both were placed,
    in the other order: each report, and each fill, changes its own order's record."""
    server.answer = lambda req: []
    trader.online()
    c = trader.client
    first = c.order(trader.order_of(orderqty=1))
    server.wait_requests(1)  # read before the connection goes
    server.prefix = "67890ZZZZZ"
    server.drop()
    server.wait_subscriptions(6)
    second = c.order(trader.order_of(orderqty=2))
    assert (first.seq, second.seq) == ("123450004", "678900004")

    reqs = server.wait_requests(2)
    server.send(*server.default_reports(reqs[1]), *server.default_reports(reqs[0]))
    replies = c.on_reply.wait(2)
    book = c._replylogic._SeqData
    kept = {seq: book[seq] for seq in (first.seq, second.seq)}
    assert replies == [kept[second.seq], kept[first.seq]]
    # each record took the order number of the report that answered its own request
    assert [(r.orderqty, r.nomatchqty, server.orders[r.orderno].ordered)
            for r in kept.values()] == [(1, 1, 1), (2, 2, 2)]

    for n, seq in enumerate((second.seq, first.seq)):
        rec = kept[seq]
        server.send(client.fill_frame(seq, orderno=rec.orderno, investoracno=OWN,
                                      brokerid="F002000", bs="B", matchqty=rec.orderqty,
                                      befsqty=rec.orderqty, cumqty=rec.orderqty,
                                      **client.fill_fields))
        assert c.on_reply.wait(3 + n)[-1] is rec
    assert [(r.matchqty, r.nomatchqty) for r in kept.values()] == [(1, 0), (2, 0)]

