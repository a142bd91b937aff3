"""What the domestic trading client does its own way, through login, against the simulated
order server: what both trading clients do alike is in test_trading_clients.py."""

from sim import trade
from sim.broker import USERID
from sim.order_server import reply_frame

from facade_helpers import workdir  # noqa: F401
from helpers import Recorder
from trade_helpers import OWN, messages
from trading_clients import KELMARK, trading_fixtures
from trading_clients import domestic_order as order_of

client, server, broker, trader = trading_fixtures(KELMARK)


# ---- set-up, servers, shutdown -------------------------------------------------------------

def test_second_start_retires_the_first_session(trader, server):
    trader.online()
    km = trader.km
    first = km._linkwell
    km.start()
    assert first.enabled is False and km._linkwell is not first
    server.wait_subscriptions(6)
    assert server.connects == [USERID, USERID]
    server.wait_for(lambda: len(server.connections) == 1)


# ---- new orders --------------------------------------------------------------------------

def test_order_log_lines_show_the_request_and_the_frame_as_built(trader, server):
    # Quotes, a backslash and text beyond ASCII in a field: the lines show the order's repr, the
    # frame's, and the fields of the report that answers it.
    reports = []

    def answer(req):
        reports.append(reply_frame(req.seq, exectype="0", orderno="A" + req.seq[-4:],
                                   oriseq=req.seq, investoracno=OWN, orderqty="2", befsqty="0",
                                   leavesqty="2", note="it's \\ 委託"))
        return reports[-1:]

    server.answer = answer
    trader.online()
    orders = [order_of(subactno="it's \\ 台"), order_of(subactno="q\"uote's", price=19999.5),
              order_of(subactno="plain", note=None)]
    seqs = [trader.km.order(obj).seq for obj in orders]
    frames = [trade.shift_right(r.frame) for r in server.wait_requests(len(orders))]
    trader.km.on_reply.wait(len(orders))
    lines = messages(trader.client_log())
    for obj, seq, plain in zip(orders, seqs, frames):
        assert lines.index(f"order {obj} begin") < lines.index(f"order -seq {seq} data {plain!r}")
    for report in reports:
        fields = trade.read_frame(report).body.decode("big5").split(trade.SEP)
        assert f"linkwell_on_message -function b'300' reply {fields!r}" in lines


class OddRepr:
    def __repr__(self):
        return "odd\nrepr"


def test_begin_lines_show_values_of_every_kind(trader):
    # Numbers, texts and lists are given their text form where the line is written; the line is
    # the order's repr all the same (control characters escaped, as in every line).
    trader.online()
    orders = [order_of(price=p) for p in (0.1, 1e16, 1e-05, -0.0, 2.5e-300, float("nan"),
                                          2**70, -7, True)]
    orders += [order_of(note=n) for n in ([1, "tab\tq'", 2.5, None, [False]], "é \\ 委託",
                                          "it's \"", OddRepr(), "\ud800", "long " * 1000)]
    for obj in orders:
        trader.km.order(obj)
    lines = messages(trader.client_log())
    for obj in orders:
        assert f"order {obj} begin".replace("\n", "\\n") in lines


def test_an_application_logger_gets_the_same_lines(trader, server):
    class Lines:
        def __init__(self):
            self.lines = []

        def log(self, value):
            self.lines.append(value)

        def close(self):
            pass

    trader.online()
    trader.km.logger = logger = Lines()
    obj = order_of(subactno="it's \\ 台")
    seq = trader.km.order(obj).seq
    plain = trade.shift_right(server.wait_requests(1)[0].frame)
    assert logger.lines[0] == f"order {obj} begin"
    assert f"order -seq {seq} data {plain!r}" in logger.lines


# ---- reports -----------------------------------------------------------------------------

def test_report_beyond_64_bit_quantities_is_reported_and_dropped(trader, server):
    trader.online()
    km = trader.km
    km.on_error = Recorder()
    server.send(reply_frame("", exectype="0", orderno="H1", investoracno=OWN,
                            orderqty=str(2**63 - 1), leavesqty="5"))
    rec = km.on_reply.wait()[0]
    before = dict(vars(rec))
    server.send(reply_frame("", exectype="4", orderno="H1", investoracno=OWN, befsqty="0",
                            leavesqty="1"),
                reply_frame("", exectype="0", orderno="H2", investoracno=OWN, leavesqty="1"))
    assert km.on_reply.wait(2)[1].orderno == "H2"
    [error] = km.on_error.wait()
    assert error.startswith("linkwell_on_message -Exception ") and "64 bits" in error
    assert vars(rec) == before and km._replylogic._ordernoData["H1"] is rec

