"""The demo's trading part: a domestic order to the simulated order server, its order report and
a partial fill, then a cancel of what is left, each report printed as it arrives."""

import threading

from korvex.korvex import Korvex
from korvex.trade.mondrel import DMatchReply, DOrderObject, DOrderReply, DReplaceObject
from sim.order_server import match_frame, reply_frame

from output import say

WAIT = 15.0  # seconds, the most any step of the demo waits for the simulated broker
ACCOUNT = "1234567"  # the demo user's account that may place orders


def domestic_order(k: Korvex, orders):
    km = k.kelmark
    try:
        orders.wait_subscriptions(len(k.get_accounts() or []), timeout=WAIT)
    except AssertionError:
        say(f"domestic order connection: not up within {WAIT:g} s")
        return
    say("domestic order connection: up, reports subscribed")
    reports, fills = threading.Semaphore(0), threading.Semaphore(0)
    latest = {}  # order number -> the order's record (one per order, each report updates it)

    def on_reply(r: DOrderReply) -> None:  # runs on the connection's receive thread
        latest[r.orderno] = r
        say(f"    order report {r.orderno} {r.orderstatus}: ordered {r.orderqty}, "
            f"working {r.nomatchqty}, filled {r.matchqty}, cancelled {r.delqty}")
        reports.release()

    def on_match(m: DMatchReply) -> None:
        say(f"    fill {m.orderno} {m.matchqty} @ {m.matchprice:g} (execution {m.matchseq})")
        fills.release()

    km.on_reply, km.on_match = on_reply, on_match
    orders.answer = lambda req: fill_one(orders, req)
    order = DOrderObject(actno=ACCOUNT, productid="TXFA7", bs="B", ordertype="L", price=21000,
                         orderqty=2, ordercondition="R", opencloseflag="0", note="demo")
    sent = km.order(order)
    say(f"order {order.productid} buy 2 @ 21000: sent={sent.issend} seq={sent.seq}"
        f"{'' if sent.issend else ' ' + sent.errormsg}")
    # The new order's report, then the fill's report and the fill itself.
    if not sent.issend or not all(
            signal.acquire(timeout=WAIT) for signal in (reports, reports, fills)):
        return
    placed = next(iter(latest.values()))
    orders.answer = lambda req: [cancelled(req, placed.orderqty, placed.nomatchqty)]
    cancel = km.replace_order(DReplaceObject(replacetype="4", actno=ACCOUNT,
                                             orderno=placed.orderno))
    say(f"cancel {placed.orderno}: sent={cancel.issend}")
    reports.acquire(timeout=WAIT)


def fill_one(orders, req):
    """The new-order report, then a fill of one lot."""
    frames = orders.default_reports(req)
    r = req.fields
    frames.append(match_frame(
        req.seq, exectype="1", orderno="A0001", productkind=r["productkind"],
        brokerid=r["brokerid"], investoracno=r["investoracno"], productid=r["productid"],
        bs=r["bs"], matchprice="21000", matchqty="1", befsqty=r["orderqty"], leavesqty="1",
        cumqty="1", execid="E0001", matchtime="091503"))
    return frames


def cancelled(req, ordered, working):
    """The cancel's report: what was still working is cancelled."""
    r = req.fields
    return reply_frame(req.seq, exectype="4", orderno=r["orderno"], productkind=r["productkind"],
                       brokerid=r["brokerid"], investoracno=r["investoracno"],
                       productid=r["productid"], bs=r["bs"], orderqty=str(ordered),
                       befsqty=str(working), leavesqty="0",
                       oriseq=req.seq)
