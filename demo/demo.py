"""korvex demo: a session with the simulated broker (login, accounts, catalogues, contracts,
logout), then the frames a client sends on each channel, built by the library and read back by
the simulated broker's own codec."""
import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

# korvex and the simulated broker are imported once the options are read, so that --help
# answers before anything is built (scripts/demo.sh asks it before its set-up).


def show(title, frame):
    from korvex.core.wirepact import Raw

    print(f"{title}: {len(frame)} bytes, body {Raw.get_body_len(frame)}")
    for i in range(0, len(frame), 32):
        print("   ", frame[i:i + 32].hex(" "))


def frames():
    from korvex.core.limiter import Limiter
    from korvex.core.wirepact import QuoteSpec, ServiceSpec, TessalySpec
    from sim import wire

    print("== trade channel")
    show("login", ServiceSpec.connecting(b"DEMO01"))
    show("heartbeat", ServiceSpec.alive())
    sent, plain = ServiceSpec.msg(ServiceSpec.KELMARK_ORDER, b"A0001", b"TXFA5\x01B\x011\x01")
    show("order as sent", sent)
    header, body = wire.read_trade(sent)
    print(f"    broker reads: function {header.function!r} seq {header.seq!r} body {body!r}")

    print("== futures-quote channel")
    show("login", QuoteSpec.connecting("DEMO01"))
    show("heartbeat", QuoteSpec.alive("API"))
    show("subscribe TXFA5", QuoteSpec.data("DEMO01", QuoteSpec.REG_ITEM, "20", "F", "TXFA5"))
    show("foreign query", QuoteSpec.veltrix("DEMO01", QuoteSpec.FHEAD_QUERY, "PT", "CME", "ES",
                                            "202503", "", ""))

    print("== stock-quote channel")
    show("login", TessalySpec.connecting("DEMO01"))
    show("subscribe 2330", TessalySpec.data("DEMO01", TessalySpec.REG_ITEM,
                                            TessalySpec.TransCode.Data06, "2330"))

    print("== request limiter, budget 2 a minute")
    limiter = Limiter(2)
    for n in range(3):
        print(f"request {n + 1}:", "sent" if limiter.check_count_by_minute() else "refused")


def arguments(argv):
    p = argparse.ArgumentParser(
        prog="demo.py",
        description="Runs a session of korvex against the simulated broker, then shows the "
                    "frames a client sends on each channel.")
    p.add_argument("--no-pause", action="store_true",
                   help="push the quote ticks without the one-second pauses between their "
                        "rounds, which are there for a person watching (for runs nobody "
                        "watches, such as the tests)")
    return p.parse_args(argv)


def main(argv=None):
    args = arguments(argv)
    import session

    print("== session with the simulated broker")
    session.run(pause=0.0 if args.no_pause else 1.0)
    frames()


if __name__ == "__main__":
    main()
