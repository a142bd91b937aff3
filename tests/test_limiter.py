"""Limiter: fixed one-minute windows, refusals and trace lines.

Time is moved by shifting the window start (`_start_time`, wall-clock ms) instead of waiting;
the margins around the 60 s bound are hundreds of milliseconds, far above any test stall.
"""
import re
import time

import pytest

from korvex.core.limiter import Limiter

TRACE = re.compile(r"ms : (\S+) count = (-?\d+)")


def limiter(maximum):
    lim = Limiter(maximum)
    lines = []
    lim.onTracem = lines.append  # the check writes through the object's own onTracem
    return lim, lines


def traced(lines):
    return [TRACE.fullmatch(line).groups() for line in lines]


def age(lim, ms):
    """Moves the window start `ms` milliseconds into the past."""
    lim._start_time -= ms


def test_initial_state():
    lim = Limiter(countm_max="5")
    assert vars(lim) == {"_Countm_MAX": "5", "_minute_MAX": 60000, "_Countm": 0,
                         "_start_time": None}
    assert Limiter.__bases__ == (object,)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'countm_max'"):
        Limiter()
    with pytest.raises(TypeError):
        Limiter(1, 2)


def test_zero_means_no_limit():
    lim, lines = limiter(0)
    assert all(lim.check_count_by_minute() for _ in range(100))
    assert lines == [] and lim._start_time is None and lim._Countm == 0


def test_budget_of_three():
    lim, lines = limiter(3)
    began = time.time() * 1000
    assert [lim.check_count_by_minute() for _ in range(4)] == [True, True, True, False]
    took = time.time() * 1000 - began
    rows = traced(lines)
    assert [count for _, count in rows] == ["1", "2", "3", "3"]
    assert rows[0][0] == "0"
    for elapsed, _ in rows[1:]:  # float elapsed times in ms, written as str(float) writes them
        # within the calls' own span (read on the same wall clock; the slack is the
        # rounding of a float of milliseconds since 1970)
        assert repr(float(elapsed)) == elapsed and 0 <= float(elapsed) <= took + 0.01
    start = lim._start_time
    age(lim, 59000)  # still inside the window: refused, nothing moves
    assert lim.check_count_by_minute() is False
    assert lim._Countm == 3 and lim._start_time == start - 59000
    age(lim, 1500)  # now past 59999 ms: a new window whose first call is counted
    assert lim.check_count_by_minute() is True
    assert traced(lines)[-1] == ("0", "1")
    assert lim._start_time > start and lim._Countm == 1


def test_budget_of_one_ignores_refused_calls():
    lim, lines = limiter(1)
    assert lim.check_count_by_minute() is True
    start = lim._start_time
    for _ in range(5):
        assert lim.check_count_by_minute() is False
    assert lim._start_time == start
    age(lim, 60500)
    assert lim.check_count_by_minute() is True
    assert traced(lines)[-1] == ("0", "1")


def test_negative_budget_refuses_everything():
    lim, lines = limiter(-1)
    starts = []
    for _ in range(3):
        assert lim.check_count_by_minute() is False
        starts.append(lim._start_time)
    assert traced(lines) == [("0", "0")] * 3
    assert starts == sorted(starts)


def test_clock_set_back_starts_a_new_window():
    lim, lines = limiter(2)
    assert lim.check_count_by_minute() and lim.check_count_by_minute()
    assert lim.check_count_by_minute() is False
    lim._start_time += 30000  # the window seems to start 30 s in the future
    assert lim.check_count_by_minute() is True
    assert traced(lines)[-1] == ("0", "1") and lim._start_time <= time.time() * 1000


def test_uncomparable_budget_raises_after_opening_the_window():
    lim, lines = limiter(None)
    with pytest.raises(TypeError):
        lim.check_count_by_minute()
    assert lim._start_time is not None and lines == []


def test_trace_goes_to_standard_output(capsys):
    lim = Limiter(1)
    lim.check_count_by_minute()
    lim.onTracem("hello")
    assert capsys.readouterr().out == "ms : 0 count = 1\nhello\n"
