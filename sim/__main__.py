"""python -m sim: the whole simulated broker on 127.0.0.1, until Ctrl-C (or SIGTERM).

The first line printed is what to log in with: "url <address> userid <id> password <password>";
the lines after it name each channel's port and the settings in force. Each port is a free one
unless given (`--port` the web API's, `--pelquin-port` ... `--brostel-port` the channels').
"""

import argparse
import signal
import sys

from sim.broker import PASSWORD
from sim.whole import CHANNELS, WholeBroker


def port_number(text):
    """A port given on the command line: 0 (a free one) to 65535."""
    try:
        port = int(text)
    except ValueError:
        port = -1
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"{text!r} is not a port (0 to 65535)")
    return port


# Rounds of ticks a second at most: a round every millisecond is already more than a client's
# callbacks read; a faster one would only spin.
MOST_TICKS = 1000


def tick_rate(text):
    """Rounds of ticks a second given on the command line: a finite number from 0 (none) to
    MOST_TICKS."""
    try:
        rate = float(text)
    except ValueError:
        rate = -1.0
    if not 0 <= rate <= MOST_TICKS:  # false for nan too
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a rate (0 to {MOST_TICKS} rounds of ticks a second)")
    return rate


def arguments(argv):
    p = argparse.ArgumentParser(
        prog="python -m sim",
        description="Runs the simulated broker (web API, account service and the five TCP "
                    "channels) on 127.0.0.1 until Ctrl-C. The first line printed is the "
                    "address, user id and password to log in with.")
    p.add_argument("--tick-rate", type=tick_rate, default=3.0, metavar="N",
                   help="rounds of synthetic ticks a second for every subscribed item, "
                        f"0 to {MOST_TICKS} (default 3; 0: none)")
    p.add_argument("--fill", action="store_true",
                   help="fill every new order whole at once (a limit order at its price, "
                        "an order at price 0 at the last tick)")
    p.add_argument("--no-heartbeat", action="store_true",
                   help="leave heartbeats unanswered, so an idle channel is dropped by its "
                        "client's watchdog")
    p.add_argument("--password", default=PASSWORD,
                   help="the password the user logs in with (default %(default)s)")
    p.add_argument("--port", type=port_number, default=0, metavar="N",
                   help="the web API's port, the one of the login address (default 0: a free "
                        "port)")
    for stem, what in CHANNELS:
        p.add_argument(f"--{stem}-port", type=port_number, default=0, metavar="N",
                       help=f"the port of the {what} channel, the client {stem}'s (default 0: "
                            "a free port)")
    return p.parse_args(argv)


STOP = {signal.SIGINT, signal.SIGTERM}


def take_stop_signals():
    """Makes Ctrl-C and SIGTERM wait for `signal.sigwait` on the main thread. No handler runs
    for them: a handler runs between two steps of the main thread, wherever it is, also while
    it holds a lock that the handler then waits for. Blocked before any thread starts, they
    stay blocked in every thread, which inherits the mask. The default action replaces an
    inherited "ignore" (a background job's Ctrl-C): a system may discard an ignored signal
    even while it is blocked."""
    for sig in STOP:
        signal.signal(sig, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP)


def main(argv=None):
    args = arguments(argv)
    take_stop_signals()
    ports = {stem: getattr(args, f"{stem}_port") for stem, _ in CHANNELS}
    try:
        sim = WholeBroker(tick_rate=args.tick_rate, heartbeats=not args.no_heartbeat,
                          fills=args.fill, password=args.password, port=args.port,
                          ports=ports).start()
    except OSError as e:
        print(f"python -m sim: {e.strerror or e}", file=sys.stderr)
        return 1
    try:
        print(f"url {sim.url} userid {sim.userid} password {sim.password}")
        for stem, what in CHANNELS:
            print(f"    {what}: 127.0.0.1:{sim.servers[stem].port}")
        print(f"    ticks {args.tick_rate:g} a second, fills {'on' if args.fill else 'off'}, "
              f"heartbeats {'unanswered' if args.no_heartbeat else 'answered'}; "
              "Ctrl-C stops it", flush=True)
        signal.sigwait(STOP)
    finally:
        sim.stop()
    print("stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
