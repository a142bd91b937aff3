"""The types that the stubs add to what the modules declare themselves.

The runtime signatures and annotations keep the texts applications see in help(); where they
carry no type, or one that does not say what a callback is called with, the stub takes it from
here. Keys are qualified names ("korvex.trade.kelmark.Kelmark.order"); PARAMETERS and RESULTS
also take a bare parameter or method name, for every callable that has it.
"""

# --- parameters, by qualified "<callable>.<parameter>" or by bare name ----------------------
PARAMETERS = {
    # identifiers and texts an application passes
    "productid": "str", "item": "str", "servername": "str", "actno": "str",
    "exchange": "str", "symbol": "str", "ym": "str", "strike": "str", "cp": "str",
    "kind": "str", "index": "str", "currency": "str", "groupid": "str", "trader": "str",
    "action": "str", "sort": "str", "type": "str", "url": "str", "userid": "str",
    "password": "str", "ca_path": "str", "ca_password": "str", "version_str": "str",
    "num_of_query": "Union[int, str]", "network_id_start": "str", "network_id_end": "str",
    "begin_order_time": "str", "end_order_time": "str", "begin_match_time": "str",
    "end_match_time": "str", "signid": "str", "text": "str", "directory": "str",
    "log_file_name": "str", "base": "str", "path": "str", "code": "str",
    "returncode": "str", "seq": "str",
    # error relays and loggers take a text or an exception
    "error": "Any", "message": "Any", "value": "Any",
    "header_length": "int", "frame": "bytes", "countm_max": "int", "body": "Any",
    "korvex.core.httpclient.HttpClient.post.data": "Any",
    # the foreign quote key and block of a tick record; the row of a quote record
    "contract": "FContract", "data": "List[str]",
    "korvex.trade.ravik.Ravik.Response300.__init__.data": "List[str]",
    "korvex.trade.ravik.Ravik.Response301.__init__.data": "List[str]",
    # orders, amendments and the protocol records
    "korvex.trade.kelmark.Kelmark.order.obj": "DOrderObject",
    "korvex.trade.kelmark.Kelmark.replace_order.obj": "DReplaceObject",
    "korvex.trade.brostel.Brostel.order.obj": "FOrderObject",
    "korvex.trade.brostel.Brostel.replace_order.obj": "FReplaceObject",
    "korvex.trade.ravik.Ravik.order_send.obj": "Ravik.Send200",
    "korvex.trade.ravik.Ravik.convert_to_bytes.obj": "Ravik.Send200",
    "korvex.trade.ravik.Ravik.convert_to_str.obj": "Ravik.Send200",
    "korvex.trade.ravik.Ravik.parse_reply.obj": "Ravik.Response300",
    "korvex.trade.ravik.Ravik.parse_match.obj": "Ravik.Response301",
    "korvex.trade.lomere.Lomere.order_send.obj": "Lomere.Send210",
    "korvex.trade.lomere.Lomere.convert_to_bytes.obj": "Lomere.Send210",
    "korvex.trade.lomere.Lomere.convert_to_str.obj": "Lomere.Send210",
    "korvex.trade.lomere.Lomere.parse_reply.obj": "Lomere.Response310",
    "korvex.trade.lomere.Lomere.parse_match.obj": "Lomere.Response311",
    # the connection object
    "host": "Optional[str]", "port": "Optional[int]", "handshakebuffer": "Optional[bytes]",
    "accepthead": "AbstractSet[bytes]", "alive_interval": "float", "reconnect_interval": "float",
    "on_connected": "Optional[Callable[[str], Any]]",
    "on_disonnected": "Optional[Callable[[str], Any]]",
    "on_alive": "Optional[Callable[[str], Any]]",
    "on_message": "Optional[Callable[[bytes], Any]]",
    "on_error": "Optional[Callable[[BaseException], Any]]",
}

# Both reply kinds of the server operations: the value, or (False, refusal text).
_REFUSAL = "Tuple[bool, str]"
_SERVER = f"Union[Tuple[str, int], {_REFUSAL}]"
_SERVERS = f"Union[Dict[str, Server], {_REFUSAL}]"

# --- results, by qualified name or by bare method name --------------------------------------
RESULTS = {
    "__init__": "None", "start": "None", "close": "None", "connect": "None", "log": "None",
    "logout": "None", "get_current_server": _SERVER, "get_server_list": _SERVERS,
    "set_sever_by_name": f"Optional[{_REFUSAL}]",
    "kelmark_on_error": "None", "brostel_on_error": "None", "pelquin_on_error": "None",
    "orvane_on_error": "None", "tessaly_on_error": "None", "purnell_on_error": "None",
    "halbrook_on_error": "None",
    "getseq": "str", "convert_to_bytes": "bytes", "convert_to_str": "str",
    "subscribe": _REFUSAL, "unsubscribe": _REFUSAL,
    # the account service answers at its web address
    "korvex.account.purnell.Purnell.get_current_server": f"Union[str, {_REFUSAL}]",
    "korvex.account.halbrook.Halbrook.get_current_server": f"Union[str, {_REFUSAL}]",
    "korvex.core.common.Common.get_productkind": "str",
    "korvex.core.common.Common.check_symbol": "bool",
    "korvex.core.common.Common.parse_float": "float",
    "korvex.core.common.Common.parse_number": "int",
    "korvex.core.common.Common.bit_array_to_shift_left": "bytes",
    "korvex.core.common.Common.bit_array_to_shift_right": "bytes",
    "korvex.core.httpclient.HttpClient.post": "HttpReply",
    "korvex.core.httpclient.HttpClient.query": "HttpReply",
    "korvex.core.httpclient.HttpClient.connect_test": "HttpReply",
    "korvex.core.httpclient.HttpClient.change_url": "None",
    "korvex.core.limiter.Limiter.check_count_by_minute": "bool",
    "korvex.core.limiter.Limiter.onTracem": "None",
    "korvex.core.sign.Sign.sign": "SignResult",
    "korvex.core.sign.clear_key_cache": "None",
    "korvex.korvex.parse_version": "int",
    "korvex.korvex.Korvex.get_domestic_products": "Optional[Dict[str, Hestival]]",
    "korvex.korvex.Korvex.get_foreign_products": "Optional[Dict[str, Abrodex]]",
    "korvex.korvex.Korvex.get_exchanges": "Optional[Dict[str, EXCHANGE]]",
    "korvex.korvex.Korvex.get_accounts": "Optional[List[str]]",
    "korvex.quote.pelquin.Pelquin.get_subscribe_trade_bid_offer": "List[str]",
    "korvex.quote.pelquin.Pelquin.get_subscribe_highlow": "List[str]",
    "korvex.quote.pelquin.Pelquin.get_subscribe_index_data": "List[str]",
    "korvex.quote.pelquin.Pelquin.get_subscribe_open": "List[str]",
    "korvex.quote.orvane.Orvane.get_subscribe": "Optional[List[FContract]]",
    "korvex.quote.tessaly.Tessaly.get_subscribe": "Optional[List[str]]",
    "korvex.quote.orvane.Orvane.query_tick_data_trade": "FTickDataTradeResponse",
    "korvex.quote.orvane.Orvane.query_tick_data_bid": "FTickDataBidResponse",
    "korvex.quote.orvane.Orvane.query_tick_data_offer": "FTickDataOfferResponse",
    "korvex.quote.orvane.Orvane.query_tick_data_implied": "FTickDataImpliedResponse",
    "korvex.quote.orvane.Orvane.query_tick_data_open_close": "FTickDataOpencloseResponse",
    "korvex.quote.orvane.Orvane.query_tick_data_high_low": "FTickDataHighLowResponse",
    "korvex.quote.orvane.Orvane.query_tick_data_settle": "FTickDataSettleResponse",
    "korvex.trade.kelmark.Kelmark.order": "DOrderResponse",
    "korvex.trade.kelmark.Kelmark.replace_order": "DOrderResponse",
    "korvex.trade.kelmark.Kelmark.query_reply": "DQueryReplyResponse",
    "korvex.trade.kelmark.Kelmark.query_match": "DQueryMatchResponse",
    "korvex.account.purnell.Purnell.get_margin": "DMarginResponse",
    "korvex.account.purnell.Purnell.get_position": "DPositionResponse",
    "korvex.account.purnell.Purnell.get_unliquidation": "DUnliquidationResponse",
    "korvex.account.halbrook.Halbrook.get_margin": "FMarginResponse",
    "korvex.account.halbrook.Halbrook.get_position": "FPositionResponse",
    "korvex.account.halbrook.Halbrook.get_unliquidation": "FUnliquidationResponse",
    # sequence number, frame to send, frame before the outbound transform
    "korvex.trade.ravik.Ravik.order_send": "Tuple[str, bytes, bytes]",
    "korvex.trade.lomere.Lomere.order_send": "Tuple[str, bytes, bytes]",
    "korvex.trade.ravik.Ravik.parse_reply": "Optional[DOrderReply]",
    "korvex.trade.ravik.Ravik.parse_match": "Optional[Tuple[DOrderReply, DMatchReply]]",
    "korvex.trade.ravik.Ravik.parse_error": "Optional[DOrderReply]",
    "korvex.trade.lomere.Lomere.parse_reply": "Optional[FOrderReply]",
    "korvex.trade.lomere.Lomere.parse_match": "Optional[Tuple[FOrderReply, FMatchReply]]",
    "korvex.trade.lomere.Lomere.parse_error": "Optional[FOrderReply]",
}

# Whole signatures, where a rule above does not fit.
_W = "korvex.core.wirepact."
SIGNATURES = {
    _W + "Raw.get_body_len": "(buffer: bytes) -> int",
    _W + "ServiceSpec.connecting": "(userid: bytes) -> bytes",
    _W + "ServiceSpec.alive": "() -> bytes",
    _W + "ServiceSpec.msg": "(function: str, seq: bytes, body: bytes) -> Tuple[bytes, bytes]",
    _W + "QuoteSpec.connecting": "(userid: str) -> bytes",
    _W + "QuoteSpec.alive": "(userid: str) -> bytes",
    _W + "QuoteSpec.msg": "(systemcode: str, function: str, body: bytes) -> bytes",
    _W + "QuoteSpec.data":
        "(userid: str, format: bytes, type: str, productkind: str, productid: str) -> bytes",
    _W + "QuoteSpec.xdata":
        "(userid: str, format: bytes, type: str, productkind: str, productid: str) -> bytes",
    _W + "QuoteSpec.veltrix": "(userid: str, format: bytes, function: str, exchage: str, "
                              "symbol: str, Ym: str, cp: str, strike: str) -> bytes",
    _W + "TessalySpec.connecting": "(userid: str) -> bytes",
    _W + "TessalySpec.alive": "(userid: str) -> bytes",
    _W + "TessalySpec.data":
        "(userid: str, format: bytes, transcode: bytes, product_id: str) -> bytes",
}

# --- attributes: record fields, callback attributes, client state ---------------------------
# A callback attribute is called with what its stub type says.
_ON_ERROR = "Optional[Callable[[Any], Any]]"   # a report text, or the exception of a callback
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
    # the connection object's callbacks and state
    **{f"korvex.core.linkwell.Linkwell.{name}": PARAMETERS[name] for name in (
        "on_connected", "on_disonnected", "on_alive", "on_message", "on_error", "host", "port",
        "handshakebuffer", "accepthead", "alive_interval", "reconnect_interval")},
    "korvex.core.linkwell.Linkwell.socket": "Any",
    "korvex.core.linkwell.Linkwell.thread": "Optional[threading.Thread]",
    "korvex.core.linkwell.Linkwell.receive_thread": "Optional[threading.Thread]",
    "korvex.core.linkwell.Linkwell.stop_event": "threading.Event",
    **{f"korvex.korvex.UserSettings.{name}": "str" for name in ("url", "ca_path", "ca_password")},
    "korvex.quote.orvane.Orvane.subscribes": "List[FContract]",
    "korvex.quote.tessaly.Tessaly.subscribes": "List[str]",
    "korvex.core.httpclient.HttpClient.url": "Optional[str]",
    "korvex.core.httpclient.HttpClient.cafile": "Optional[str]",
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
