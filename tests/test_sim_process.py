"""The simulated broker as an application developer runs it: `python -m sim` in a process of
its own, and the README's example application against it."""

import contextlib
import pathlib
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile

import pytest

from facade_helpers import TCP_CLIENTS, facade, log_in  # noqa: F401
from helpers import WAIT, Recorder

ROOT = pathlib.Path(__file__).resolve().parent.parent
README_SECTION = "## Trying an application against the simulated broker"


def errors_of(proc):
    """What the process wrote to its standard error so far."""
    proc.stderr.seek(0)
    return proc.stderr.read().decode("utf-8", "replace")


# Runs the command of its arguments with Ctrl-C ignored, as a shell starts a background job.
CTRL_C_IGNORED = ("import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_IGN); "
                  "os.execv(sys.executable, sys.argv[1:])")


@contextlib.contextmanager
def running_sim(*flags, ctrl_c_ignored=False):
    """`python -m sim` with `flags`, started from the checkout (with Ctrl-C ignored, when
    `ctrl_c_ignored`): (process, its first line as (url, userid, password)). Its standard error
    goes to a file (`errors_of`). Stopped with SIGINT on leaving, killed if that fails."""
    command = [sys.executable, "-m", "sim", *flags]
    if ctrl_c_ignored:
        command = [sys.executable, "-c", CTRL_C_IGNORED, *command]
    with tempfile.TemporaryFile() as errors:
        proc = subprocess.Popen(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=errors,
                                text=True)
        proc.stderr = errors
        try:
            ready, _, _ = select.select([proc.stdout], [], [], 10)
            assert ready, "python -m sim printed nothing"
            line = proc.stdout.readline()
            m = re.fullmatch(r"url (\S+) userid (\S+) password (\S+)\n", line)
            assert m, (line, errors_of(proc))
            yield proc, m.groups()
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            proc.stdout.close()


def watch_heartbeats(k, names=TCP_CLIENTS, alive=1.2, probe_after=0.6):
    """Shortens the watchdog of the clients `names` (a probe after `probe_after` s of silence,
    expiry at `alive` s) and records the heartbeats each receives; the recorders by name."""
    beats = {}
    for name in names:
        lw = getattr(k, name)._linkwell
        lw.reconnect_interval = alive - probe_after
        lw.alive_interval = alive
        beats[name] = Recorder(action=lw.on_alive)
        lw.on_alive = beats[name]
    return beats


def test_whole_broker_in_its_own_process(facade):
    from korvex.trade.mondrel import DOrderObject

    k = facade
    with running_sim("--fill") as (proc, login):
        log_in(k, login)
        # Idle channels of every family have their probes answered, three times, which takes
        # them past the shortened expiry, and stay up. Each answer may take 1.2 s: the other
        # process's turn may be late on a busy machine.
        beats = watch_heartbeats(k, alive=2.0, probe_after=0.8)
        for recorder in beats.values():
            recorder.wait(3)
        assert [getattr(k, n).on_disonnected.calls for n in TCP_CLIENTS] == [[]] * 5

        # Ticks of every subscribed kind reach their callbacks, readable on every channel.
        got = {}
        for client, callback in [("pelquin", "on_tick_data_trade"),
                                 ("pelquin", "on_tick_data_bid_offer"),
                                 ("orvane", "on_tick_data_trade"), ("orvane", "on_tick_data_bid"),
                                 ("orvane", "on_tick_data_high_low"),
                                 ("tessaly", "on_base_data"), ("tessaly", "on_tick_data"),
                                 ("tessaly", "on_tick_data_open_close")]:
            got[client, callback] = Recorder()
            setattr(getattr(k, client), callback, got[client, callback])
        assert k.pelquin.subscribe_trade_bid_offer("TXFA7") == (True, "")
        assert k.orvane.subscribe("CME", "ES", "202703", "", "") == (True, "")
        assert k.tessaly.sub_stock("2330") == (True, "")
        for recorder in got.values():
            recorder.wait(1)
        trade = got["pelquin", "on_tick_data_trade"].calls[0]
        assert trade.prodid == "TXFA7" and trade.matchprice > 0 and trade.matchqty > 0
        assert got["orvane", "on_tick_data_trade"].calls[0].symbol == "ES"
        assert got["tessaly", "on_tick_data"].calls[0].stock_id == "2330"

        # An order is answered, then filled whole.
        km = k.kelmark
        km.on_reply, km.on_match = Recorder(), Recorder()
        sent = km.order(DOrderObject(actno="1234567", productid="TXFA7", bs="B", ordertype="L",
                                     price=trade.matchprice, orderqty=2, ordercondition="R",
                                     opencloseflag="0"))
        assert sent.issend, sent
        fill = km.on_match.wait()[0]
        kept = km.on_reply.wait(2)[-1]
        assert (fill.matchqty, fill.matchprice) == (2, trade.matchprice)
        assert (kept.orderstatus, kept.matchqty, kept.nomatchqty) == ("完全成交", 2, 0)
        assert k.on_error.calls == []

        proc.send_signal(signal.SIGINT)
        assert proc.wait(WAIT) == 0
        assert proc.stdout.read().splitlines()[-1] == "stopped"
        assert errors_of(proc) == ""


@pytest.mark.parametrize("sig, ctrl_c_ignored", [
    (signal.SIGTERM, False), (signal.SIGINT, True)], ids=["SIGTERM", "Ctrl-C ignored at start"])
def test_stop_signals(sig, ctrl_c_ignored):
    """SIGTERM stops it as Ctrl-C does, and Ctrl-C stops it also when it was started with
    Ctrl-C ignored (a shell's background job)."""
    with running_sim("--tick-rate", "0", ctrl_c_ignored=ctrl_c_ignored) as (proc, _):
        proc.send_signal(sig)
        assert proc.wait(WAIT) == 0
        assert proc.stdout.read().splitlines()[-1] == "stopped"
        assert errors_of(proc) == ""


@contextlib.contextmanager
def sim_on_free_ports(*flags):
    """running_sim(*flags) on a free port for the web API and each channel, given on the command
    line: (ports by name, process, login). A port that another process took before the broker
    listened on it (the suites of several interpreters run side by side) is given up for new
    ones, at most five times."""
    from sim.tcp import closed_port

    for _ in range(5):
        ports = {name: closed_port() for name in ("web",) + TCP_CLIENTS}
        given = [f"--{'' if name == 'web' else name + '-'}port={port}"
                 for name, port in ports.items()]
        with contextlib.ExitStack() as stack:
            try:
                proc, login = stack.enter_context(running_sim(*flags, *given))
            except AssertionError as e:
                if "cannot listen" in str(e):
                    continue
                raise
            yield ports, proc, login
            return
    pytest.fail("no free ports in five tries")


def test_ports_given_on_the_command_line(facade):  # noqa: F811
    """Each port given is the one listened on (the web API's in the login address); a port
    that is taken ends the process with a text naming it."""
    with sim_on_free_ports("--tick-rate", "0") as (ports, proc, login):
        assert login[0] == f"http://127.0.0.1:{ports['web']}"
        log_in(facade, login)
        assert {name: getattr(facade, name).get_current_server()
                for name in TCP_CLIENTS} == {
            name: ("127.0.0.1", ports[name]) for name in TCP_CLIENTS}
        taken = subprocess.run([sys.executable, "-m", "sim", f"--kelmark-port={ports['kelmark']}"],
                               cwd=ROOT, capture_output=True, text=True, timeout=WAIT)
    assert (taken.returncode, taken.stdout) == (1, "")
    assert taken.stderr.startswith("python -m sim: the domestic futures orders cannot listen "
                                   f"on 127.0.0.1:{ports['kelmark']}: "), taken.stderr


# A flag's value that is no number of its range: the process ends before it starts anything,
# naming the flag and the value, as argparse refuses a value of the wrong type.
BAD_FLAGS = [
    ("--tick-rate", value, "is not a rate (0 to 1000 rounds of ticks a second)")
    for value in ("nan", "inf", "-inf", str(2**100), "-1", "1e4", "three")
] + [("--port", "99999", "is not a port (0 to 65535)"),
     ("--kelmark-port", "-1", "is not a port (0 to 65535)")]


def test_a_flag_out_of_its_range_is_refused_naming_it():
    said = {}
    for flag, value, words in BAD_FLAGS:
        ran = subprocess.run([sys.executable, "-m", "sim", f"{flag}={value}"], cwd=ROOT,
                             capture_output=True, text=True, timeout=WAIT)
        said[flag, value] = (ran.returncode, ran.stdout, ran.stderr.splitlines()[-1:])
    assert said == {(flag, value): (2, "", [f"python -m sim: error: argument {flag}: "
                                            f"{value!r} {words}"])
                    for flag, value, words in BAD_FLAGS}


def test_unanswered_heartbeats_drop_an_idle_channel(facade):
    with running_sim("--no-heartbeat", "--tick-rate", "0") as (_, login):
        log_in(facade, login, names=["kelmark"])
        watch_heartbeats(facade, names=["kelmark"])
        facade.kelmark.on_disonnected.wait()
        assert any("expired heartbeat" in r for r in facade.on_error.calls), facade.on_error.calls


def test_every_kind_subscribed_streams(facade):
    """The kinds the process test leaves out, with the broker in this process: each reaches
    its callback, and every package reads without an error."""
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=20) as sim:
        log_in(k, (sim.url, sim.userid, sim.password), names=("pelquin", "tessaly"))
        kinds = [  # client, subscription, callback that must receive a record of `item`
            ("pelquin", ("subscribe_high_low", "TXFA7"), "on_tick_data_high_low", "TXFA7"),
            ("pelquin", ("subscribe_open", "TXFA7"), "on_tick_data_open", "TXFA7"),
            ("pelquin", ("subscribe_index_data", "I", "IDX01"), "on_index_data", "IDX01"),
            ("pelquin", ("subscribe_trade_bid_offer", "MXFAX7"), "on_tick_data_trade",
             "MXFAX7"),
            ("pelquin", ("subscribe_trade_bid_offer", "MXFAX7"), "on_tick_data_bid_offer",
             "MXFAX7"),
            ("tessaly", ("sub_otc", "6488"), "on_otc_base_data", "6488"),
            ("tessaly", ("sub_otc", "6488"), "on_otc_tick_data", "6488"),
            ("tessaly", ("sub_otc", "6488"), "on_otc_tick_data_open_close", "6488"),
            ("tessaly", ("sub_index", "TSE01"), "on_index_data", "TSE01"),
            ("tessaly", ("sub_otc_index", "OTC01"), "on_otc_index_data", "OTC01"),
        ]
        got = {}
        for client, _, callback, _ in kinds:
            got[client, callback] = got.get((client, callback)) or Recorder()
            setattr(getattr(k, client), callback, got[client, callback])
        for client, (method, *args), _, _ in kinds:
            assert getattr(getattr(k, client), method)(*args) == (True, "")
        for client, _, callback, item in kinds:
            recorder = got[client, callback]
            with recorder.cond:
                assert recorder.cond.wait_for(lambda: any(
                    item in vars(r).values() for r in recorder.calls), 2.0), (callback, item)
        assert k.on_error.calls == []


def test_foreign_order_at_price_0_fills_at_the_market(facade):
    from korvex.trade.veltrix import FOrderObject
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0, fills=True) as sim:
        log_in(k, (sim.url, sim.userid, sim.password), names=["brostel"])
        bs = k.brostel
        bs.on_reply, bs.on_match = Recorder(), Recorder()
        sent = bs.order(FOrderObject(actno="1234567", exchange="CME", symbol="ES",
                                     maturitymonthyear="202703", putorcall="F", side1="B",
                                     bs="B", ordertype="M", price=0, stopprice=0, orderqty=2,
                                     ordercondition="I", opencloseflag="0"))
        assert sent.issend, sent
        fill = bs.on_match.wait()[0]
        kept = bs.on_reply.wait(2)[-1]
        market = float(sim.ticks.last_price(("CME", "ES", "202703", "", "")))
        assert (fill.matchqty, fill.matchprice) == (2, market) and market > 0
        assert (kept.orderstatus, kept.matchqty, kept.nomatchqty) == ("完全成交", 2, 0)


def readme_program(section):
    """The one python block of the README's `section`."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    body = text.split("\n" + section + "\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", body, re.S)
    assert len(blocks) == 1
    return blocks[0]


def run_readme_program(tmp_path, section, login):
    """Runs the program of the README's `section` with the three values of `login`; its
    output lines, once it ended well and wrote nothing to its standard error."""
    app = tmp_path / "app.py"
    app.write_text(readme_program(section), encoding="utf-8")
    run = subprocess.run([sys.executable, str(app), *login], cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stderr == ""
    return run.stdout.splitlines()


def test_readme_programs_run_as_written(tmp_path):
    with running_sim("--fill") as (_, login):
        lines = run_readme_program(tmp_path, README_SECTION, login)
        assert sum(line.startswith("tick TXFA7 ") for line in lines) >= 3, lines
        assert any(re.fullmatch(r"fill A\d+ 1 @ \S+", line) for line in lines), lines
        assert any("完全成交" in line for line in lines) and lines[-1] == "logged out", lines
        # The queries, after that order: each kind answers, the order and its fill listed.
        lines = run_readme_program(tmp_path, "## Using korvex", login)
    kinds = {line.split()[0] for line in lines}
    assert {"contract", "margin", "position", "last", "order", "fill"} <= kinds, lines
    assert any(re.fullmatch(r"order A\d+ 委託成功 1", line) for line in lines), lines



def test_the_readmes_signatures_run_as_written(tmp_path):
    """The README's openssl commands make a certificate file that its program signs with."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    body = text.split("\n## Trying the signatures\n", 1)[1].split("\n## ", 1)[0]
    [commands] = re.findall(r"```\n(.*?)```", body, re.S)
    for command in commands.splitlines():
        subprocess.run(shlex.split(command), cwd=tmp_path, capture_output=True, check=True,
                       timeout=60)
    lines = run_readme_program(tmp_path, "## Trying the signatures", [])
    assert lines[0].startswith("True MII") and lines[2] == "CN=A123456789", lines
    assert lines[3] == " 5010", lines
