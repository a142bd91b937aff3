"""Fixtures of the facade tests: a facade in a temporary working directory, logged in to the
simulated web API, with its reports collected and its log read back; and a facade whose TCP
clients' connection events are recorded, for the whole simulated broker."""

import pathlib
import threading

import pytest

from helpers import WAIT, Recorder
from sim.broker import PASSWORD, USERID, Broker

TCP_CLIENTS = ("pelquin", "orvane", "tessaly", "kelmark", "brostel")


class Session:
    """One facade, the reports its on_error received, and its log."""

    def __init__(self, facade, workdir):
        self.k = facade
        self.reports = []
        self.workdir = workdir
        facade.on_error = self.reports.append

    def login(self, broker, userid=USERID, password=PASSWORD, ca_path="", ca_password=""):
        return self.k.login(broker.url, userid, password, ca_path, ca_password)

    def log_lines(self, name="korvex.txt"):
        """The messages of a log file, without their time stamps. Read after the logger was
        closed (logout), when every entry has been written."""
        path = pathlib.Path(self.workdir, "logs", name)
        if not path.exists():
            return []
        return path.read_text(encoding="utf-8").splitlines()

    def logged(self, text, name="korvex.txt"):
        """How many entries of the log are exactly `text`."""
        return sum(1 for line in self.log_lines(name) if line.endswith(" " + text))


def hold_first(broker, path, until, most=WAIT):
    """Holds the first request to `path` on the broker's server until `until` is set (at most
    `most` seconds); returns an event set when that request arrived."""
    arrived, answer = threading.Event(), broker.http.routes[path]

    def held(request):
        if not arrived.is_set():
            arrived.set()
            until.wait(most)
        return answer(request)

    broker.http.route(path, held)
    return arrived


def login_on_thread(k, broker):
    """Starts `k.login` on the broker, with its user, on a thread of its own; that thread and
    the list its result goes to."""
    result = []
    thread = threading.Thread(
        target=lambda: result.append(k.login(broker.url, USERID, PASSWORD, "", "")))
    thread.start()
    return thread, result


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def broker():
    with Broker() as b:
        yield b


@pytest.fixture
def session(workdir):
    from korvex.korvex import Korvex

    s = Session(Korvex(), workdir)
    yield s
    s.k.logout()


@pytest.fixture
def facade(tmp_path, monkeypatch):
    """A facade in the test's folder, its TCP clients' connection callbacks recorded."""
    from korvex.korvex import Korvex

    monkeypatch.chdir(tmp_path)
    k = Korvex()
    k.on_error = Recorder()
    for name in TCP_CLIENTS:
        c = getattr(k, name)
        c.on_connected, c.on_disonnected = Recorder(), Recorder()
    yield k
    k.logout()


def log_in(k, login, names=TCP_CLIENTS):
    """Logs in with (url, userid, password) and waits until the clients `names` are
    connected."""
    result = k.login(*login, "", "")
    assert result.ok, result
    for name in names:
        getattr(k, name).on_connected.wait()
