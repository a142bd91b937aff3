"""The demo's session: a facade logs in to the simulated broker, shows the user's accounts and
the catalogue sizes, queries contracts and logs out."""

import os
import pathlib
import tempfile

from korvex.korvex import Korvex
from sim.broker import PASSWORD, USERID, Broker
from sim.quote import QuoteServer


def run():
    # The facade writes its logs under the working directory; keep them out of the checkout.
    home = os.getcwd()
    with tempfile.TemporaryDirectory() as workdir, QuoteServer() as quotes:
        os.chdir(workdir)
        try:
            # One simulated quote server carries the domestic and the foreign quote channel.
            with Broker(ports={"pelquin": quotes.port, "orvane": quotes.port}) as broker:
                # Quotes only: the stock quote and trading services stay idle for this user.
                for service in ("tessaly", "kelmark", "brostel"):
                    broker.profile[f"auth_{service}"] = False
                session(broker, quotes)
            show_log(pathlib.Path(workdir, "logs", "korvex.txt"))
        finally:
            os.chdir(home)


def session(broker, quotes):
    k = Korvex()
    k.on_error = lambda text: print("    on_error:", text)
    print(f"login to {broker.url} as {USERID}")
    result = k.login(broker.url, USERID, PASSWORD, "", "")
    print(f"    ok={result.ok} error={result.error!r}")
    if not result.ok:
        return
    try:
        print("accounts:", ", ".join(k.get_accounts()))
        print("catalogues:")
        print(f"    domestic products {len(k.get_domestic_products())}:",
              ", ".join(k.get_domestic_products()))
        print(f"    foreign products  {len(k.get_foreign_products())}:",
              ", ".join(k.get_foreign_products()))
        print(f"    exchanges         {len(k.get_exchanges())}:", ", ".join(k.get_exchanges()))
        futures = k.get_domestic_contracts("TXF", "F")
        print(f"contracts of TXF: ok={futures.ok}")
        for c in futures.data or []:
            print(f"    {c.prod_id} {c.month} limits {c.minprice:g} .. {c.maxprice:g}")
        foreign = k.get_foreign_contracts("CME", "ES", "F")
        print(f"contracts of CME ES: ok={foreign.ok}")
        for c in foreign.data or []:
            print(f"    {c.exchange} {c.symbol} {c.monthyear} last trade {c.lasttradedate}")
        refused = k.get_domestic_contracts("TX", "F")
        print(f"contracts of TX: ok={refused.ok} error={refused.error!r}")
        try:
            quotes.wait_for(lambda: quotes.connections, timeout=5.0)
            print("domestic quote connection: up")
        except AssertionError:
            print("domestic quote connection: not up within 5 s")
    finally:
        k.logout()
        print("logout")


def show_log(path):
    print(f"the facade's log ({path.name}):")
    for line in path.read_text(encoding="utf-8").splitlines():
        print("   ", line)
