"""The simulated web API of the broker: "/login", "/VA", the catalogue and contract paths.

Everything lives under the login address followed by "/Tavor_webapi", on one
`sim.http.HttpServer` that also carries the account service ("/WS_GetJson", `sim.account`).
`default_profile` is the login reply of the default user; tests change it through
`Broker.profile` or build their own. The report queries ("/DOrderReply", "/DMatchReply",
"/FOrderReply", "/FMatchReply") answer from `report_book` when one is given (a
`sim.reports.ReportBook`: the reports the order servers sent, narrowed by every parameter of
the query, see `sim.reports`); otherwise with the rows scripted in `reports` whose
"investoracno" is the query's "investorNo". Requests are recorded by the HTTP server
(`broker.http.requests_to(path)`), so tests check exactly what reached the server.

Refusals answer as the web API does: a status that is not 2xx and the JSON object
{"error": "<reason>"}: a password that is not base64 400, an unknown user or wrong password
401, a "/VA" signature that does not verify 400. `failures` scripts any other answer.
"""

import base64
import copy
from dataclasses import dataclass, field
from urllib.parse import unquote

from sim.account import AccountService
from sim.http import HttpServer, Reply
from sim.reports import QueryError

WEBAPI = "/Tavor_webapi"
# The web API expects this text after the sign id in the text signed at login.
LOGIN_SIGN_SUFFIX = "TavorAPI-Login!"

USERID = "A123456789"
PASSWORD = "pass-1234"
ACCOUNTS = [
    {"company": "F002000", "actno": "1234567", "signid": USERID, "alloworder": True,
     "groupno": "01"},
    {"company": "F002000", "actno": "7654321", "signid": USERID, "alloworder": False,
     "groupno": "02"},
]

# The services of the login reply: the key stem of each service's settings.
TCP_SERVICES = ("pelquin", "orvane", "tessaly", "kelmark", "brostel")
# Server list keys as the web API spells them.
SERVER_LIST_KEYS = {
    "purnell": "purnell_server_list", "halbrook": "halbrook_server_list",
    "kelmark": "kelmark_server_list", "brostel": "brostel_server_list",
    "pelquin": "pelqiun_server_list", "orvane": "orvnae_server_list",
    "tessaly": "tessaly_server_list",
}

DOMESTIC_PRODUCTS = [
    {"kind_id": "TXF", "name": "臺股期貨", "stock_id": "", "subtype": "I",
     "contract_size": 200.0, "strike_price_decimal_locator": 0},
    {"kind_id": "MXF", "name": "小型臺指", "stock_id": "", "subtype": "I",
     "contract_size": 50.0, "strike_price_decimal_locator": 0},
    {"kind_id": "TXO", "name": "臺指選擇權", "stock_id": "", "subtype": "I",
     "contract_size": 50.0, "strike_price_decimal_locator": 0},
]
FOREIGN_PRODUCTS = [
    {"exchange": "CME", "symbol": "ES", "type": "F", "name": "E-mini S&P 500",
     "shortname": "ES", "country": "US", "currency": "USD"},
    {"exchange": "CME", "symbol": "NQ", "type": "F", "name": "E-mini Nasdaq-100",
     "shortname": "NQ", "country": "US", "currency": "USD"},
    {"exchange": "SGX", "symbol": "CN", "type": "F", "name": "FTSE China A50",
     "shortname": "CN", "country": "SG", "currency": "USD"},
]
EXCHANGES = [
    {"exchange": "CME", "name": "Chicago Mercantile Exchange", "country": "US",
     "currency": "USD"},
    {"exchange": "SGX", "name": "Singapore Exchange", "country": "SG", "currency": "USD"},
]
DOMESTIC_CONTRACTS = [
    {"prod_id": "TXF", "month": "202701", "cp": "", "stikeprice": 0.0,
     "maxprice": 24000.0, "minprice": 19000.0, "premium": 0.0},
    {"prod_id": "TXF", "month": "202702", "cp": "", "stikeprice": 0.0,
     "maxprice": 24100.0, "minprice": 19100.0, "premium": 0.0},
    {"prod_id": "TXO", "month": "202701", "cp": "C", "stikeprice": 21000.0,
     "maxprice": 2500.0, "minprice": 0.1, "premium": 150.0},
]
FOREIGN_CONTRACTS = [
    {"exchange": "CME", "symbol": "ES", "type": "F", "monthyear": "202703",
     "strikeprice": "", "cp": "", "lasttradedate": "20270319"},
    {"exchange": "CME", "symbol": "ES", "type": "F", "monthyear": "202706",
     "strikeprice": "", "cp": "", "lasttradedate": "20270618"},
]


def server_row(name, ip, port):
    return {"name": name, "ip": ip, "port": port}


def default_profile(account_url=None, ports=None, version="1.0.0"):
    """The login reply of the default user.

    account_url: base address of the account service (None: the account clients tell on_error
    that they may not connect). ports: service stem -> TCP port on 127.0.0.1 for the five TCP
    services; a service without a port gets no address (its client tells on_error that it may
    not connect). Every service is granted.
    """
    ports = ports or {}
    profile = {
        "userid": USERID, "checkmode": "0", "signid": USERID,
        "auth_purnell": True, "auth_halbrook": True, "auth_pelquin": True,
        "auth_orvane": True, "auth_tessaly": True, "auth_kelmark": True,
        "auth_brostel": True,
        "kelmark_limit_counts": 0, "brostel_limit_counts": 0,
        "purnell_limit_counts": 0, "halbrook_limit_counts": 0,
        "pelqiun_max_reg_counts": 100, "orvnae_max_reg_counts": 100,
        "accounts": copy.deepcopy(ACCOUNTS),
    }
    for stem in ("purnell", "halbrook"):
        rows = [server_row("main", account_url, 0)] if account_url else []
        profile[SERVER_LIST_KEYS[stem]] = rows
    for stem in TCP_SERVICES:
        port = ports.get(stem)
        rows = [server_row("main", "127.0.0.1", port)] if port else []
        profile[SERVER_LIST_KEYS[stem]] = rows
    for stem in ("purnell", "halbrook"):
        profile[f"{stem}_default_serverip"] = account_url
        profile[f"{stem}_default_serverport"] = 0
    for stem in TCP_SERVICES:
        port = ports.get(stem)
        profile[f"{stem}_default_serverip"] = "127.0.0.1" if port else None
        profile[f"{stem}_default_serverport"] = port or 0
    profile.update({"api_intervalseconds": 30, "api_currenversion": version,
                    "test_mode": False})
    return profile


def refusal(reason, status):
    """The web API's refusal: a non-2xx status and {"error": reason}."""
    return Reply.json({"error": reason}, status)


def request_fields(request):
    """The fields of a POST: form-encoded, or a JSON object."""
    if request.headers.get("Content-Type", "").startswith("application/json"):
        return request.json()
    return request.form()


def arg(request, name):
    values = request.query.get(name)
    return values[0] if values else None


@dataclass
class Broker:
    """The web API. `start()` begins serving; `url` is the login address to give `login`.

    Script it through its fields: `users` (userid -> password), `profile` (the login reply,
    built at start when left None), `catalogues` and `contracts` (rows), `failures` (path ->
    Reply answered instead of the normal one), `verify_signature` (ori_data, sign_data -> bool,
    the check of "/VA"); `port` is its own port (0: a free one).
    """

    certfile: str = None
    ports: dict = field(default_factory=dict)
    users: dict = field(default_factory=lambda: {USERID: PASSWORD})
    profile: dict = None
    version: str = "1.0.0"
    catalogues: dict = field(default_factory=lambda: {
        "/Q47": copy.deepcopy(DOMESTIC_PRODUCTS),
        "/glyphora": copy.deepcopy(FOREIGN_PRODUCTS),
        "/exchange": copy.deepcopy(EXCHANGES),
    })
    domestic_contracts: list = field(default_factory=lambda: copy.deepcopy(DOMESTIC_CONTRACTS))
    foreign_contracts: list = field(default_factory=lambda: copy.deepcopy(FOREIGN_CONTRACTS))
    failures: dict = field(default_factory=dict)
    verify_signature: object = None
    reports: dict = field(default_factory=lambda: {"/DOrderReply": [], "/DMatchReply": [],
                                                   "/FOrderReply": [], "/FMatchReply": []})
    report_book: object = None
    port: int = 0

    def start(self):
        self.http = HttpServer(certfile=self.certfile, port=self.port)
        self.account = AccountService().install(self.http)
        for path, handler in (("/login", self._login), ("/VA", self._va),
                              ("/Q47", self._catalogue), ("/glyphora", self._catalogue),
                              ("/exchange", self._catalogue), ("/P08MF", self._domestic),
                              ("/P08M", self._domestic), ("/glyphbond", self._foreign),
                              ("/DOrderReply", self._reports), ("/DMatchReply", self._reports),
                              ("/FOrderReply", self._reports), ("/FMatchReply", self._reports)):
            self.http.route(WEBAPI + path, self._scripted(path, handler))
        self.http.start()
        self.url = self.http.url
        if self.profile is None:
            self.profile = default_profile(self.url, self.ports, self.version)
        return self

    def stop(self):
        self.http.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def requests_to(self, path):
        """Requests that reached a web-API path (such as "/login")."""
        return self.http.requests_to(WEBAPI + path)

    def _scripted(self, path, handler):
        def serve(request):
            failure = self.failures.get(path)
            return failure if failure is not None else handler(request)
        return serve

    def _login(self, request):
        fields = request_fields(request)
        try:
            password = base64.b64decode(fields.get("Password", ""), validate=True).decode()
        except ValueError:
            return refusal("密碼格式錯誤", 400)
        userid = fields.get("Userid")
        if userid not in self.users or self.users[userid] != password:
            return refusal("帳號或密碼錯誤", 401)
        return Reply.json(self.profile)

    def _va(self, request):
        fields = request_fields(request)
        ori = unquote(fields.get("ori_data", ""))
        sign = unquote(fields.get("sign_data", ""))
        expected = f"{self.profile['signid']}{LOGIN_SIGN_SUFFIX}"
        verify = self.verify_signature or (lambda _ori, s: bool(s))
        if ori != expected or not verify(ori, sign):
            return refusal("簽章驗證失敗", 400)
        return Reply.json({"ok": True})

    def _catalogue(self, request):
        return Reply.json(self.catalogues.get(request.path[len(WEBAPI):], []))

    def _domestic(self, request):
        kind = arg(request, "kind_id")
        options = request.path.endswith("/P08M")
        rows = [r for r in self.domestic_contracts
                if r["prod_id"] == kind and bool(r["cp"]) == options]
        return Reply.json(rows)

    def _foreign(self, request):
        rows = [r for r in self.foreign_contracts
                if r["exchange"] == arg(request, "exchange")
                and r["symbol"] == arg(request, "symbol") and r["type"] == arg(request, "type")]
        return Reply.json(rows)

    def _reports(self, request):
        path = request.path[len(WEBAPI):]
        if self.report_book is not None:
            query = {name: values[0] for name, values in request.query.items()}
            try:
                return Reply.json(self.report_book.rows(path, query))
            except QueryError as e:
                return refusal(str(e), 400)
        investor = arg(request, "investorNo")
        rows = self.reports.get(path, [])
        return Reply.json([r for r in rows if r.get("investoracno", investor) == investor])
