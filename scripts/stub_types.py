"""The attribute types that the stubs add to what the modules declare themselves.

The parameter and result types of every callable are those of its runtime signature (the
modules' method tables). A class's annotations keep the texts applications see at run time;
where they carry no type, or one that does not say what a callback is called with, the stub
takes it from here. Keys are qualified names ("korvex.trade.kelmark.Kelmark.on_reply");
INSTANCE_ATTRIBUTES also takes a bare attribute name, for every class that has it.
"""

# --- attributes: record fields, callback attributes, client state ---------------------------
# A callback attribute is called with what its stub type says.
_ON_ERROR = "Optional[Callable[[Any], Any]]"   # a failure's text, or the exception of a callback
_ON_EVENT = "Optional[Callable[[], Any]]"


def _callbacks(cls, records):
    names = {"on_error": _ON_ERROR, "on_connected": _ON_EVENT, "on_disonnected": _ON_EVENT}
    names.update({name: f"Optional[Callable[[{record}], Any]]" for name, record in records})
    return {f"{cls}.{name}": text for name, text in names.items()}


ATTRIBUTES = {
    "korvex.korvex.Korvex.on_error": "Optional[Callable[[str], Any]]",
    **_callbacks("korvex.quote.pelquin.Pelquin", [
        ("on_tick_data_trade", "DTickDataTrade"), ("on_tick_data_high_low", "DTickDataHighLow"),
        ("on_index_data", "DIndexData"), ("on_tick_data_bid_offer", "DTickDataBidOffer"),
        ("on_tick_data_before_trade", "DTickDataBeforeTrade"),
        ("on_tick_data_before_bid_offer", "DTickDataBeforeBidOffer"),
        ("on_tick_data_open", "DTickDataOpen")]),
    **_callbacks("korvex.quote.orvane.Orvane", [
        ("on_tick_data_trade", "FTickDataTrade"), ("on_tick_data_bid", "FTickDataBid"),
        ("on_tick_data_offer", "FTickDataOffer"), ("on_tick_data_implied", "FTickDataImplied"),
        ("on_tick_data_high_low", "FTickDataHighLow"),
        ("on_tick_data_open_close", "FTickDataOpenclose"),
        ("on_tick_data_settle", "FTickDataSettle")]),
    **_callbacks("korvex.quote.tessaly.Tessaly", [
        ("on_base_data", "BaseData"), ("on_tick_data", "TickData"),
        ("on_tick_data_open_close", "TickDataOpenClose"), ("on_index_data", "IndexData"),
        ("on_otc_base_data", "BaseData"), ("on_otc_tick_data", "TickData"),
        ("on_otc_tick_data_open_close", "TickDataOpenClose"),
        ("on_otc_index_data", "IndexData")]),
    **_callbacks("korvex.trade.kelmark.Kelmark",
                 [("on_reply", "DOrderReply"), ("on_match", "DMatchReply")]),
    **_callbacks("korvex.trade.brostel.Brostel",
                 [("on_reply", "FOrderReply"), ("on_match", "FMatchReply")]),
    "korvex.account.purnell.Purnell.on_error": "Optional[Callable[[str], Any]]",
    "korvex.account.halbrook.Halbrook.on_error": "Optional[Callable[[str], Any]]",
    "korvex.account.purnell.Purnell.on_connected": _ON_EVENT,
    "korvex.account.halbrook.Halbrook.on_connected": _ON_EVENT,
    "korvex.account.purnell.Purnell.on_disconnected": _ON_EVENT,
    "korvex.account.halbrook.Halbrook.on_disconnected": _ON_EVENT,
    # the connection object's state beyond what its constructor takes
    "korvex.core.linkwell.Linkwell.socket": "Any",
    "korvex.core.linkwell.Linkwell.thread": "Optional[threading.Thread]",
    "korvex.core.linkwell.Linkwell.receive_thread": "Optional[threading.Thread]",
    "korvex.core.linkwell.Linkwell.stop_event": "threading.Event",
    **{f"korvex.korvex.UserSettings.{name}": "str" for name in ("url", "ca_path", "ca_password")},
    "korvex.quote.orvane.Orvane.subscribes": "List[FContract]",
    "korvex.quote.tessaly.Tessaly.subscribes": "List[str]",
    "korvex.core.httpclient.HttpClient.url": "Optional[str]",
    "korvex.core.httpclient.HttpClient.cafile": "Optional[str]",
    # seconds: an int or a float, refused in korvex's words otherwise
    "korvex.core.httpclient.HttpClient.timeout": "float",
    "korvex.core.httpclient.HttpClient.connect_timeout": "float",
}

# Public instance attributes, by bare name (clients made without arguments show them).
INSTANCE_ATTRIBUTES = {
    "logger": "Optional[BackgroundLogger]", "httpclient": "Optional[HttpClient]",
    "url": "Optional[str]", "timeoutinterval": "float", "last_disconnect_seconds": "float",
    "last_disconnect_status": "bool",
    # the settings of a login: the reply's values as they came, accounts and servers as records
    "accounts": "Dict[str, account]",
    **{f"{service}_server_list": "Dict[str, Server]" for service in (
        "purnell", "halbrook", "kelmark", "brostel", "pelquin", "orvane", "tessaly")},
}
