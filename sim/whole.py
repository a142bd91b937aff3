"""The whole simulated broker on 127.0.0.1, wired as an application meets it: the web API with
the account service, and the five TCP channels (domestic and foreign futures quotes, stock
quotes, domestic and foreign orders) that its login reply names, answering heartbeats,
streaming synthetic ticks and answering snapshot queries from them, and listing the order
reports and fills of its order channels in the web API's report queries. `python -m sim` runs
one until Ctrl-C.
"""

from sim.broker import PASSWORD, USERID, Broker
from sim.order_server import OrderServer
from sim.quote import QuoteServer
from sim.reports import ReportBook
from sim.stock import StockServer
from sim.ticks import TickStream

CHANNELS = (  # login-reply stem, what it serves
    ("pelquin", "domestic futures quotes"),
    ("orvane", "foreign futures quotes"),
    ("tessaly", "stock quotes"),
    ("kelmark", "domestic futures orders"),
    ("brostel", "foreign futures orders"),
)
SERVERS = {"pelquin": QuoteServer, "orvane": QuoteServer, "tessaly": StockServer,
           "kelmark": OrderServer, "brostel": OrderServer}


def listening(start, what, port):
    """Runs `start()`, which listens on `port`; an OSError then says what could not listen
    where."""
    try:
        start()
    except OSError as e:
        raise OSError(e.errno, f"{what} cannot listen on 127.0.0.1:{port}: {e.strerror}") from e


class WholeBroker:
    """Start with `start()` (or as a context manager); `url` is the address to log in to, with
    `userid` and `password`; `servers` maps each channel's stem to its server, `ticks` is the
    market (`sim.ticks.TickStream`) and `reports` what the order channels sent
    (`sim.reports.ReportBook`).

    tick_rate: rounds of ticks a second (0: none). heartbeats: answer heartbeat frames on every
    channel. fills: fill every new order whole at once. port: the web API's port; ports: a
    channel's stem -> its port (0 or none given: a free port)."""

    def __init__(self, tick_rate=3.0, heartbeats=True, fills=False, password=PASSWORD, port=0,
                 ports=None):
        self.tick_rate, self.heartbeats, self.fills = tick_rate, heartbeats, fills
        self.userid, self.password, self.port = USERID, password, port
        ports = ports or {}
        self.servers = {stem: SERVERS[stem](ports.get(stem, 0)) for stem, _ in CHANNELS}
        self.broker = self.ticks = None
        self.reports = ReportBook()
        self._started = []  # the servers listening, to stop

    def start(self):
        try:
            for stem, what in CHANNELS:
                server = self.servers[stem]
                server.heartbeats = self.heartbeats
                listening(server.start, f"the {what}", server.port)
                self._started.append(server)
            self.ticks = TickStream(self.tick_rate,
                                    quotes=[self.servers["pelquin"], self.servers["orvane"]],
                                    stocks=[self.servers["tessaly"]]).start()
            for stem in ("pelquin", "orvane"):
                self.servers[stem].query_answer = self.ticks.answer_quote
            self.servers["tessaly"].query_answer = self.ticks.answer_stock
            for stem in ("kelmark", "brostel"):
                orders = self.servers[stem]
                orders.fills, orders.book = self.fills, self.reports
                orders.fill_price, orders.market = self.ticks.last_price, self.ticks.holds
            ports = {stem: server.port for stem, server in self.servers.items()}
            broker = Broker(ports=ports, users={self.userid: self.password},
                            report_book=self.reports, port=self.port)
            listening(broker.start, "the web API", self.port)
            self.broker = broker
        except BaseException:
            self.stop()
            raise
        return self

    @property
    def url(self):
        return self.broker.url

    def stop(self):
        if self.ticks:
            self.ticks.stop()
        if self.broker:
            self.broker.stop()
        while self._started:
            self._started.pop().stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
