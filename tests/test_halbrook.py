"""Halbrook's own request body, through login against the simulated broker: the account, its
broker code and its group number, the same for all three queries. The behaviour it shares with
Purnell: test_account_clients.py."""

from account_helpers import ACTNO, OTHER, tags
from facade_helpers import broker, session, workdir  # noqa: F401


def test_every_query_sends_the_account_and_its_group(session, broker):
    assert session.login(broker).ok
    h = session.k.halbrook
    for actno in (ACTNO, OTHER):
        assert h.get_margin(actno).ok
        assert h.get_position(actno, "G1", trader="T1").ok
        assert h.get_unliquidation(actno=actno).ok
    first, second = tags(ACTNO, "F002000", "01", ""), tags(OTHER, "F002000", "02", "")
    assert broker.account.queries == [
        ("009", first), ("002", first), ("021", first),
        ("009", second), ("002", second), ("021", second)]
