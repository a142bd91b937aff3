"""BackgroundLogger of korvex.core.logger: whole stamped lines, from any thread, nothing lost."""
import inspect
import os
import re
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from korvex.core.logger import BackgroundLogger

LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$")


def messages(path, whole=True):
    """The messages of a log file; every line must carry its time stamp. With `whole` false,
    a line still being written at the end is left out."""
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    if not whole:
        text = text[:text.rfind("\n") + 1]
    assert text == "" or text.endswith("\n")
    out = []
    for line in text.split("\n")[:-1]:
        m = LINE.match(line)
        assert m, f"not a whole log line: {line!r}"
        out.append(m.group(1))
    return out


def test_creates_the_directory_and_appends(tmp_path):
    directory = str(tmp_path / "work") + "/logs"
    logger = BackgroundLogger(directory, log_file_name="korvex.txt")
    logger.log("login -url http://127.0.0.1 userid A1")
    logger.log(ValueError("connect time out"))  # any value: written in its text form
    logger.close()
    again = BackgroundLogger(directory, log_file_name="korvex.txt")
    again.log("second run")
    again.close()
    assert messages(os.path.join(directory, "korvex.txt")) == [
        "login -url http://127.0.0.1 userid A1", "connect time out", "second run"]


def test_file_name_defaults_to_the_login_log(tmp_path):
    assert str(inspect.signature(BackgroundLogger)) == \
        "(directory: 'str', log_file_name: 'str' = 'korvex.txt')"
    logger = BackgroundLogger(str(tmp_path))
    logger.log("login -OK")
    logger.close()
    assert messages(tmp_path / "korvex.txt") == ["login -OK"]


@pytest.mark.parametrize("message,line", [
    ("a\nb", r"a\nb"),
    ("cr\r\nlf", r"cr\r\nlf"),
    ("tab\there", r"tab\there"),
    ("esc\x1b[0m bell\x07 nul\x00 del\x7f", r"esc\x1b[0m bell\x07 nul\x00 del\x7f"),
    ("next\x85line", r"next\u0085line"),
    ("a plain run of sixteen\x01 then\x1f", r"a plain run of sixteen\x01 then\x1f"),
    ("plain run, then del\x7f and later next\x85", r"plain run, then del\x7f and later next\u0085"),
    ("委託單不存在 back\\slash", "委託單不存在 back\\slash"),
    ("lone \ud800 surrogate", r"lone \ud800 surrogate"),
])
def test_one_call_is_one_line(tmp_path, message, line):
    logger = BackgroundLogger(str(tmp_path), log_file_name="t.txt")
    logger.log(message)
    logger.close()
    assert messages(tmp_path / "t.txt") == [line]


def test_after_close_nothing_is_written_and_close_is_repeatable(tmp_path):
    logger = BackgroundLogger(str(tmp_path), log_file_name="t.txt")
    logger.log("before")
    logger.close()
    logger.log("after")
    logger.close()
    assert messages(tmp_path / "t.txt") == ["before"]


def test_concurrent_writers_keep_whole_lines(tmp_path):
    # Two loggers of one file (a client restarted without closing the old one) and several
    # threads each: far more entries than the queue holds, with embedded line breaks.
    loggers = [BackgroundLogger(str(tmp_path), log_file_name="kelmark.txt") for _ in range(2)]
    per_thread, threads = 2000, 8
    start = threading.Barrier(threads)

    def write(n):
        start.wait()
        logger = loggers[n % 2]
        for i in range(per_thread):
            logger.log(f"thread {n} entry {i}\nsecond half {'x' * (i % 300)}")

    workers = [threading.Thread(target=write, args=(n,)) for n in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(60)
    for logger in loggers:
        logger.close()
    got = messages(tmp_path / "kelmark.txt")
    expected = {f"thread {n} entry {i}\\nsecond half {'x' * (i % 300)}"
                for n in range(threads) for i in range(per_thread)}
    assert len(got) == len(expected) and set(got) == expected
    for n in range(threads):  # each writer's entries stay in its order
        own = [m for m in got if m.startswith(f"thread {n} ")]
        assert own == sorted(own, key=lambda m: int(m.split()[3].split("\\")[0]))


def test_entries_are_written_out_at_exit_without_close(tmp_path):
    script = textwrap.dedent(f"""
        from korvex.core.logger import BackgroundLogger
        logger = BackgroundLogger({str(tmp_path)!r}, log_file_name="exit.txt")
        for i in range(5000):
            logger.log(f"entry {{i}}")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0 and done.stderr == ""
    assert messages(tmp_path / "exit.txt") == [f"entry {i}" for i in range(5000)]


def test_unusable_directory_is_an_os_error(tmp_path):
    blocker = tmp_path / "logs"
    blocker.write_text("a file where the directory should be")
    with pytest.raises(OSError, match=re.escape(f"cannot open log file korvex.txt in {blocker}: ")):
        BackgroundLogger(str(blocker), log_file_name="korvex.txt")


def test_a_path_that_cannot_be_opened_as_given_is_refused_naming_its_part(tmp_path):
    """A NUL would cut the path short and a lone surrogate has no file name: nothing is
    opened, and no file or folder is made."""
    cases = [
        ((str(tmp_path / "lo\0gs"),), ValueError, "directory holds a NUL character"),
        ((str(tmp_path), "a\0b.txt"), ValueError, "log_file_name holds a NUL character"),
        ((str(tmp_path / "\ud800"),), UnicodeEncodeError, "surrogates not allowed in directory"),
        ((str(tmp_path), "\ud800"), UnicodeEncodeError, "surrogates not allowed in log_file_name"),
    ]
    for args, error, words in cases:
        with pytest.raises(error) as e:
            BackgroundLogger(*args)
        assert str(e.value).endswith(words)
    assert os.listdir(tmp_path) == []


def test_lines_reach_the_file_in_order_without_close(tmp_path):
    # More entries than the queue holds: the caller waits for room, and the writer empties
    # the queue on its own, in order, while the logger stays open.
    logger = BackgroundLogger(str(tmp_path), log_file_name="open.txt")
    expected = [f"entry {i} {'y' * (i % 100)}" for i in range(20000)]
    for line in expected:
        logger.log(line)
    deadline = time.monotonic() + 10
    while len(got := messages(tmp_path / "open.txt", whole=False)) < len(expected) \
            and time.monotonic() < deadline:
        time.sleep(0.02)
    try:
        assert got == expected
    finally:
        logger.close()


def test_every_close_returns_once_the_queued_lines_are_written(tmp_path):
    # Two threads close one logger (two logouts, or the exit hook beside one) while it still
    # holds many lines: neither may return before they are all in the file.
    expected = [f"entry {i} {'z' * 200}" for i in range(6000)]
    for attempt in range(5):
        logger = BackgroundLogger(str(tmp_path), log_file_name=f"close{attempt}.txt")
        for line in expected:
            logger.log(line)
        start = threading.Barrier(2)
        seen = {}

        def close(n):
            start.wait()
            logger.close()
            seen[n] = len(messages(tmp_path / f"close{attempt}.txt", whole=False))

        closers = [threading.Thread(target=close, args=(n,)) for n in range(2)]
        for c in closers:
            c.start()
        for c in closers:
            c.join(30)
        assert seen == {0: len(expected), 1: len(expected)}
        assert messages(tmp_path / f"close{attempt}.txt") == expected
