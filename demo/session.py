"""The demo's session: a facade logs in to the simulated broker, shows the user's accounts and
the catalogue sizes, queries contracts, receives domestic quotes, places and cancels a domestic
order, and logs out."""

import os
import pathlib
import tempfile
import threading
import time

from korvex.korvex import Korvex
from korvex.quote.mondrel import DTickDataTrade
from sim.broker import PASSWORD, USERID, Broker
from sim.order_server import OrderServer
from sim.quote import QuoteServer

from output import say
from trading import WAIT, domestic_order


def run(pause=1.0):
    """The session; `pause` is the seconds between the rounds of quote ticks."""
    # The facade writes its logs under the working directory; keep them out of the checkout.
    home = os.getcwd()
    with tempfile.TemporaryDirectory() as workdir, QuoteServer() as quotes, \
            QuoteServer() as foreign_quotes, OrderServer() as orders:
        os.chdir(workdir)
        try:
            ports = {"pelquin": quotes.port, "orvane": foreign_quotes.port,
                     "kelmark": orders.port}
            with Broker(ports=ports) as broker:
                # The stock quote and foreign trading services stay idle for this user.
                for service in ("tessaly", "brostel"):
                    broker.profile[f"auth_{service}"] = False
                session(broker, quotes, orders, pause)
            show_log(pathlib.Path(workdir, "logs", "korvex.txt"))
        finally:
            os.chdir(home)


def session(broker, quotes, orders, pause):
    k = Korvex()
    k.on_error = lambda text: say("    on_error:", text)
    say(f"login to {broker.url} as {USERID}")
    result = k.login(broker.url, USERID, PASSWORD, "", "")
    say(f"    ok={result.ok} error={result.error!r}")
    if not result.ok:
        return
    try:
        # Each of these is None only before a login.
        say("accounts:", ", ".join(k.get_accounts() or []))
        products, foreign_products = k.get_domestic_products() or {}, k.get_foreign_products() or {}
        exchanges = k.get_exchanges() or {}
        say("catalogues:")
        say(f"    domestic products {len(products)}:", ", ".join(products))
        say(f"    foreign products  {len(foreign_products)}:", ", ".join(foreign_products))
        say(f"    exchanges         {len(exchanges)}:", ", ".join(exchanges))
        futures = k.get_domestic_contracts("TXF", "F")
        say(f"contracts of TXF: ok={futures.ok}")
        for c in futures.data or []:
            say(f"    {c.prod_id} {c.month} limits {c.minprice:g} .. {c.maxprice:g}")
        foreign = k.get_foreign_contracts("CME", "ES", "F")
        say(f"contracts of CME ES: ok={foreign.ok}")
        for f in foreign.data or []:
            say(f"    {f.exchange} {f.symbol} {f.monthyear} last trade {f.lasttradedate}")
        refused = k.get_domestic_contracts("TX", "F")
        say(f"contracts of TX: ok={refused.ok} error={refused.error!r}")
        domestic_quotes(k, quotes, pause)
        domestic_order(k, orders)
    finally:
        k.logout()
        say("logout")


def domestic_quotes(k: Korvex, quotes, pause):
    """Queries the last trade of a contract, subscribes to it and prints the ticks the simulated
    quote server pushes in three rounds, `pause` seconds apart."""
    try:
        quotes.wait_for(lambda: quotes.connects >= 1, timeout=WAIT)
    except AssertionError:
        say(f"domestic quote connection: not up within {WAIT:g} s")
        return
    say("domestic quote connection: up")
    product = "TXFA7"
    quotes.answer("20", product, [("21", [product, "091500", "21000", "3", "1200"]), ("21", None)])
    last = k.pelquin.query_tick_data_trade(product)
    if last.ok and last.data:
        say(f"last trade of {product}: {last.data.matchprice:g} x {last.data.matchqty}")
    else:
        say(f"last trade of {product}: ok={last.ok} error={last.error!r}")

    arrived = threading.Semaphore(0)

    def on_tick(t: DTickDataTrade) -> None:  # runs on the connection's receive thread, as each tick arrives
        say(f"    tick {t.prodid} {t.matchtime} {t.matchprice:g} x {t.matchqty}"
            f" total {t.matchtotalqty}")
        arrived.release()

    k.pelquin.on_tick_data_trade = on_tick
    say(f"subscribe {product}:", k.pelquin.subscribe_trade_bid_offer(product))
    quotes.wait_for(lambda: quotes.registered.get(("20", product)), timeout=WAIT)
    price, total = 21000.0, 1200
    for second in range(3):
        for step in range(3):
            price += (-1) ** step * 0.5 * (step + 1)
            total += step + 1
            fields = [product, f"0915{second:02d}", f"{price:g}", str(step + 1), str(total)]
            quotes.tick("20", product, [("21", fields)])
        # The round's ticks are shown before the next round, and all of them before the
        # unsubscription.
        if not all(arrived.acquire(timeout=WAIT) for _ in range(3)):
            say(f"    ticks of round {second + 1}: not all arrived within {WAIT:g} s")
        time.sleep(pause)
    say(f"unsubscribe {product}:", k.pelquin.unsubscribe_trade_bid_offer(product))


def show_log(path):
    say(f"the facade's log ({path.name}):")
    for line in path.read_text(encoding="utf-8").splitlines():
        say("   ", line)
