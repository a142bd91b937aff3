"""Uses of korvex's results that mypy --strict must reject (the lines marked "rejected"), beside
the handling it accepts: a result's error is a text or the exception that ended the operation,
and a failed operation's data is None."""
from korvex.korvex import Korvex


def show_failures(k: Korvex) -> None:
    margin = k.purnell.get_margin("1234567", "JPY")
    print("margin failed: " + margin.error)  # rejected
    print("margin failed: " + str(margin.error))
    if isinstance(margin.error, Exception):
        raise margin.error
    print("margin failed: " + margin.error)

    login = k.login("http://127.0.0.1:1", "A123456789", "pass-1234", "", "")
    print(login.error.upper())  # rejected
    quote = k.pelquin.query_tick_data_trade("TXFA7")
    print(quote.error.strip())  # rejected
    stock = k.tessaly.query_base_data("2330")
    print(stock.error.strip())  # rejected

    replies = k.kelmark.query_reply("1234567", "10", "", "", "", "")
    print(len(replies.data))  # rejected
    if replies.data is not None:
        print(len(replies.data))
    contracts = k.get_domestic_contracts("TXF", "F")
    print([c.prod_id for c in contracts.data])  # rejected
