"""The account web service, on a `sim.http.HttpServer`, speaking korvex's JSON format.

Request: POST <base>/WS_GetJson with the JSON object {"code": "107", "body": {"TAG0": ...}}.
Reply: {"ok": true, "rows": [...]} with the rows scripted for that code, or
{"ok": false, "error": text} for a code scripted to fail. GET on the same path answers
{"ok": true} (the reachability probe).
"""

from dataclasses import dataclass, field

from sim.http import Reply

PATH = "/WS_GetJson"


@dataclass
class AccountService:
    """Install on a server with `install(server)`; script with `rows` and `errors`."""

    rows: dict = field(default_factory=dict)     # code -> list of row dicts
    errors: dict = field(default_factory=dict)   # code -> error text
    queries: list = field(default_factory=list)  # (code, body) in arrival order

    def install(self, server, path=PATH):
        server.route(path, self.handle)
        return self

    def handle(self, request):
        if request.method == "GET":
            return Reply.json({"ok": True})
        try:
            payload = request.json()
            code, body = payload["code"], payload["body"]
        except (ValueError, KeyError, TypeError):
            return Reply.json({"ok": False, "error": "bad request"}, status=400)
        if not isinstance(code, str) or not isinstance(body, dict):
            return Reply.json({"ok": False, "error": "bad request"}, status=400)
        self.queries.append((code, body))
        if code in self.errors:
            return Reply.json({"ok": False, "error": self.errors[code]})
        return Reply.json({"ok": True, "rows": self.rows.get(code, [])})
