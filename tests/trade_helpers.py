"""What the trading client tests share: a logged-in facade with one trading client, with its
callbacks recorded, a session that cannot write, a test certificate and the messages of a log."""

import pytest

from sim import certs

from facade_helpers import Session
from helpers import Recorder


def boom(*_):
    raise RuntimeError("boom")


def messages(lines):
    """Log entries without their time stamps."""
    return [line.split(" ", 2)[2] for line in lines]


class TradeSession(Session):
    """A logged-in facade and one of its trading clients, with every callback recorded.

    Subclasses name the client's facade attribute (`name`) and how a test order is made
    (`order_of`)."""

    name = None
    order_of = None

    def __init__(self, facade, workdir, broker, server):
        super().__init__(facade, workdir)
        self.broker, self.server = broker, server
        self.client = getattr(facade, self.name)

    def login(self, **kw):
        c = self.client
        c.on_connected, c.on_disonnected = Recorder(), Recorder()
        c.on_reply, c.on_match = Recorder(), Recorder()
        result = super().login(self.broker, **kw)
        assert result.ok, result
        return result

    def online(self, subscriptions=3):
        """Logs in and waits until every account is subscribed."""
        self.login()
        self.client._linkwell.reconnect_interval = 0.2
        self.server.wait_subscriptions(subscriptions)
        assert self.client.on_connected.wait()

    def sent(self, n):
        return [r.fields for r in self.server.wait_requests(n)]

    def placed(self, **fields):
        """Places an order and waits for its new-order report; the kept record."""
        before = len(self.client.on_reply.calls)
        result = self.client.order(type(self).order_of(**fields))
        assert result.issend, result
        return self.client.on_reply.wait(before + 1)[-1]

    def client_log(self):
        """Logs out and returns the lines of the client's log."""
        self.k.logout()
        return self.log_lines(f"{self.name}.txt")


class BrokenSocket:
    """Stands in for the session while its writes fail."""

    connected = True

    class socket:
        @staticmethod
        def sendall(frame):
            raise OSError("broken pipe")


@pytest.fixture(scope="module")
def cert(tmp_path_factory):
    return certs.make(tmp_path_factory.mktemp("certs"))
