"""Event descriptors after a Ctrl-C storm: an application logs in and out once, counts its
event descriptors, then SIGINT comes every 1-20 ms for a while over starts, closes, queries,
subscriptions, orders, logins and logouts; after a last logout and a collection it must hold
the descriptors it held before the storm.

Usage: python bench/ctrl_c_storm_descriptors.py [runs] [seconds]   (default 10 runs of 8 s;
one line per run, then a summary; exits 1 when any run ends with more descriptors)
"""

import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from scenario_helpers import SIGINT_STORM, child_env  # noqa: E402
from sim.whole import WholeBroker  # noqa: E402

STORM = SIGINT_STORM + r"""
import gc, os, sys, time
from korvex.korvex import Korvex
from korvex.trade.mondrel import DOrderObject

def eventfds():
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += "eventfd" in os.readlink("/proc/self/fd/" + fd)
        except OSError:
            pass
    return count

url, userid, password, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
k = Korvex()
k.login(url, userid, password, "", "")
k.logout()
gc.collect()
before = eventfds()
order = DOrderObject(actno="1234567", productid="TXFA7", bs="B", ordertype="L", price=21000,
                     orderqty=1, ordercondition="R", opencloseflag="0")
clients = (k.kelmark, k.brostel, k.pelquin, k.orvane, k.tessaly, k.purnell, k.halbrook)

def log_in():
    if not k.login_status_flag:
        k.login(url, userid, password, "", "")

ROUND = ([log_in] + [c.start for c in clients]
         + [lambda: k.pelquin.query_tick_data_trade("TXFA7"),
            lambda: k.pelquin.subscribe_trade_bid_offer("TXFA7"),
            lambda: k.kelmark.order(order),
            lambda: k.orvane.query_tick_data_trade("CME", "ES", "202703", "", ""),
            lambda: k.tessaly.query_tick_data("2330"),
            lambda: k.pelquin.unsubscribe_trade_bid_offer("TXFA7")]
         + [c.close for c in clients])
stop = time.monotonic() + seconds
sender = sigint_storm(stop, 0.001, 0.02)
interrupts = rounds = 0
while time.monotonic() < stop:
    for call in ROUND + ([k.logout] if rounds % 4 == 3 else []):
        try:
            armed(call)
        except KeyboardInterrupt:
            interrupts += 1
        except Exception:
            pass  # a start after its close or while logged out: no settings
    rounds += 1
sender.join()
k.logout()
gc.collect()
print("descriptors", before, eventfds(), interrupts, flush=True)
"""


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    seconds = sys.argv[2] if len(sys.argv) > 2 else "8"
    leaked = 0
    with WholeBroker(tick_rate=5) as whole, tempfile.TemporaryDirectory() as workdir:
        for n in range(runs):
            run = subprocess.run(
                [sys.executable, "-c", STORM, whole.url, whole.userid, whole.password, seconds],
                cwd=workdir, env=child_env(), capture_output=True, text=True,
                timeout=float(seconds) + 60)
            line = [ln for ln in run.stdout.splitlines() if ln.startswith("descriptors")]
            if run.returncode or not line:
                leaked += 1
                print(f"run {n + 1}: ended {run.returncode}\n{run.stderr[-2000:]}", flush=True)
                continue
            _, before, after, interrupts = line[0].split()
            leaked += before != after
            print(f"run {n + 1}: {interrupts} interrupts, eventfd {before} before, {after} after",
                  flush=True)
    print(f"{sys.version.split()[0]}: {runs - leaked} of {runs} storms left the descriptors "
          "as they were")
    return 1 if leaked else 0


if __name__ == "__main__":
    sys.exit(main())
