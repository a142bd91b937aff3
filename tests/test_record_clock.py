"""Time and date texts of order records (both protocols) are read from the precise wall clock:
a record is never stamped behind the clock an application reads just before the call."""
import time
from datetime import datetime

import test_lomere as foreign
import test_ravik as domestic
from korvex.trade.lomere import Lomere
from korvex.trade.ravik import Ravik


def just_after_a_second_boundary():
    """Returns once the wall clock has entered a new second, where a clock that lags (the
    kernel's coarse clock trails by up to a few milliseconds) still reads the old one."""
    time.sleep(max(0.0, 0.995 - time.time() % 1))
    second = int(time.time())
    while int(time.time()) == second:
        pass


def stamped(text, form="%Y-%m-%d %H:%M:%S"):
    return datetime.strptime(text, form)


def trial(book, tests):
    """Every time text of one order's records, each checked against the clock read just
    before the call that wrote it."""
    floor = lambda: datetime.now().replace(microsecond=0)  # noqa: E731
    before = floor()
    seq, _, _ = tests.send(book)
    rec = book._SeqData[seq]
    assert stamped(rec.tradedate + rec.ordertime, "%Y%m%d%H:%M:%S") >= before
    assert stamped(rec.mdate) >= before

    before = floor()
    confirm = dict(exectype="0", orderno="N" + seq, leavesqty=rec.orderqty)
    book.parse_reply(tests.report_on(rec, **confirm) if tests is domestic
                     else tests.report(**confirm), seq)
    assert stamped(rec.mdate) >= before

    before = floor()
    kept, match = book.parse_match(tests.fill(exectype="1", orderno="N" + seq, execid="X" + seq,
                                              matchqty=1), seq)
    assert kept is rec and stamped(match.mdate) >= before and stamped(rec.mdate) >= before

    before = floor()
    assert book.parse_error("0000001", "bad", seq) is rec and stamped(rec.mdate) >= before


def test_record_times_are_never_behind_the_wall_clock():
    books = [(Ravik(), domestic), (Lomere(), foreign)]
    for _ in range(2):
        just_after_a_second_boundary()
        for book, tests in books:
            trial(book, tests)
