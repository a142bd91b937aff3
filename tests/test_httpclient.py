"""HttpClient of korvex.core.httpclient against the simulated web API and account service."""
import socket
import subprocess
import threading

import pytest

from korvex.core.httpclient import HttpClient, HttpReply
from sim.account import AccountService
from sim.http import HttpServer, Reply

PASSWORD = "s3cret-Passw0rd"


@pytest.fixture(scope="module")
def running_server():
    with HttpServer() as s:
        yield s


@pytest.fixture
def server(running_server):
    """The module's server with no routes and no recorded requests."""
    running_server.routes.clear()
    running_server.requests.clear()
    return running_server


@pytest.fixture
def account(server):
    return AccountService().install(server)


def refused_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}"


def test_post_form_fields_and_empty_data(server):
    server.route("/Tavor_webapi/login", Reply.json({"userid": "A1"}))
    server.route("/Tavor_webapi/Q47", Reply.text("[]"))
    client = HttpClient(server.url + "/Tavor_webapi", "")
    reply = client.post("/login", {"Userid": "A1", "Password": "a b&c=d/é"})
    assert reply.ok is True and reply.errormessage == ""
    assert reply.data.text == '{"userid": "A1"}' and reply.data.status_code == 200
    login = server.requests[-1]
    assert login.method == "POST"
    assert login.headers["Content-Type"] == "application/x-www-form-urlencoded"
    assert login.body == b"Userid=A1&Password=a%20b%26c%3Dd%2F%C3%A9"
    assert login.form() == {"Userid": "A1", "Password": "a b&c=d/é"}

    for empty in ("", None):
        reply = client.post("/Q47?kind_id=TX%20F&x=1", empty)
        assert reply.ok and reply.data.text == "[]"
        assert server.requests[-1].target == "/Tavor_webapi/Q47?kind_id=TX%20F&x=1"
        assert server.requests[-1].body == b""


def test_non_2xx_is_a_failed_reply_with_the_body(server):
    server.route("/busy", Reply.text("maintenance", status=503))
    reply = HttpClient(server.url, "").post("/busy", {"Password": PASSWORD})
    assert reply.ok is False
    assert reply.errormessage == "HTTP status 503: maintenance"
    assert reply.data.status_code == 503 and reply.data.text == "maintenance"


LONG = "帳" * 300


@pytest.mark.parametrize("reply, text", [
    (Reply.json({"error": "帳號或密碼錯誤"}, 401), "HTTP status 401: 帳號或密碼錯誤"),
    (Reply.json({"ok": False, "message": "slow down"}, 429), "HTTP status 429: slow down"),
    (Reply.json({"error": 7, "message": "m"}, 400), "HTTP status 400: m"),
    (Reply.json({"error": {"code": 7}}, 400), 'HTTP status 400: {"error": {"code": 7}}'),
    (Reply.json({"error": " line 1\r\n\tline\x002\u2028end "}, 400),
     "HTTP status 400: line 1 line 2 end"),
    (Reply(502, b"<html>\r\n<b>Bad\x1b Gateway</b>\n</html>\n"), "HTTP status 502: Bad Gateway"),
    (Reply(503, b'\n<!DOCTYPE HTML>\n<html lang="en"><head><title>Error response</title>'
                b'<style>p {}</style></head><body><!-- a note --><h1>Error</h1>\n'
                b'<p>Message: Service&nbsp;&#x55;navailable &amp; busy.<script>x()</script></p>'
                b'</body></html>'),
     "HTTP status 503: Error Message: Service Unavailable & busy."),
    (Reply(500, b""), "HTTP status 500"),
    (Reply(500, b" \r\n "), "HTTP status 500"),
    (Reply.json({"error": ""}, 403), 'HTTP status 403: {"error": ""}'),
    (Reply(500, LONG.encode()), "HTTP status 500: " + LONG[:180] + "..."),
], ids=["error", "message", "error-not-text", "error-not-text-no-message", "one-line", "html",
        "html-page", "empty", "blank", "empty-error", "cut"])
def test_failure_text_of_a_refusal(server, reply, text):
    server.route("/x", reply)
    client = HttpClient(server.url, "/x")
    got = client.post("", {"Password": PASSWORD})
    assert got.ok is False and got.errormessage == text and len(text) <= 200
    assert got.data.status_code == reply.status
    assert client.query("107", {"TAG1": PASSWORD}).errormessage == text
    assert client.connect_test().errormessage == text


def test_an_address_too_long_names_the_field_that_made_it_so(server):
    """A 414 says how long the address was and which query value took the most of it, never a
    value: the server's page explains nothing the request did not know."""
    page = b"<!DOCTYPE HTML><html><body><p>Error code: 414</p></body></html>"
    server.route("/x", Reply(414, page))
    client = HttpClient(server.url, "/x")
    path = "?kind=TXF&networkid_st=" + "9" * 900 + "&end=1"
    reply = client.post(path, "")
    assert reply.ok is False and reply.data.status_code == 414
    length = len(server.url + "/x" + path)
    assert reply.errormessage == (f"HTTP status 414: the request's address is too long for the "
                                  f"server ({length} bytes; the value of networkid_st takes 900 "
                                  f"of them)")
    assert "999" not in reply.errormessage


def test_failure_text_of_a_body_that_is_not_utf8(server):
    server.route("/x", Reply(400, b"bad \xff\xfe reply \xe5\xb8"))
    client = HttpClient(server.url, "/x")
    for reply in (client.post("", ""), client.query("107", {}), client.connect_test()):
        assert reply.ok is False
        assert reply.errormessage == "HTTP status 400: bad \ufffd\ufffd reply \ufffd"


@pytest.mark.parametrize("call", [
    lambda c: c.post("/login", {"Userid": "A1", "Password": PASSWORD}),
    lambda c: c.query("107", {"TAG0": "F0001", "TAG1": PASSWORD}),
    lambda c: c.connect_test(),
], ids=["post", "query", "connect_test"])
def test_refused_port_and_missing_address_fail_as_replies(call):
    for client, text in [(HttpClient(refused_url(), "/WS_GetJson"), "connect"),
                         (HttpClient(None, "/WS_GetJson"), "no server address")]:
        reply = call(client)
        assert isinstance(reply, HttpReply) and reply.ok is False and reply.data is None
        assert text in reply.errormessage.lower()
        assert PASSWORD not in reply.errormessage and PASSWORD not in repr(reply)


def test_time_out_is_a_failed_reply(server):
    server.route("/slow", Reply(body=b"{}", delay=3))
    client = HttpClient(server.url, "")
    client.timeout = 0.3
    reply = client.post("/slow", "")
    assert reply.ok is False and "timed out" in reply.errormessage
    assert client.timeout == 0.3 and client.connect_timeout == 5
    for bad in (0, -1, float("nan"), float("inf"), 2**2000):
        with pytest.raises(ValueError, match="^timeout must be a positive number of seconds$"):
            client.timeout = bad
    for name in ("timeout", "connect_timeout"):
        for bad in ("30", None, [30]):
            with pytest.raises(TypeError) as e:
                setattr(client, name, bad)
            assert str(e.value) == (f"{name} must be a number of seconds (float), not "
                                    f"{type(bad).__name__}")
    assert client.timeout == 0.3 and client.connect_timeout == 5


def test_query_rows_and_the_wire_format(server, account):
    rows = [{"actno": "0001", "margin": 1.5}, {"actno": "0001", "margin": None}]
    account.rows["103"] = rows
    client = HttpClient(server.url, "/WS_GetJson")
    body = {f"TAG{i}": f"v{i}" for i in range(12)}
    reply = client.query("103", body)
    assert reply.ok is True and reply.data == rows and reply.errormessage == ""
    request = server.requests_to("/WS_GetJson")[-1]
    assert request.method == "POST" and request.headers["Content-Type"].startswith(
        "application/json")
    assert request.json() == {"code": "103", "body": body}
    assert list(request.json()["body"]) == list(body)  # TAG order as given, TAG10 after TAG9
    assert repr(reply).startswith("HttpReply(ok=True, data=[{'actno': '0001'")

    account.errors["009"] = "查無資料"
    reply = client.query("009", {"TAG0": "x"})
    assert (reply.ok, reply.data, reply.errormessage) == (False, None, "查無資料")


@pytest.mark.parametrize("body,text", [
    (b"<html>Server Error</html>", "not JSON"),
    (b"", "not JSON"),
    (b"[1, 2]", "not a JSON object"),
    (b'{"ok": true}', "no list of rows"),
    (b'{"ok": true, "rows": [1]}', "row is not a JSON object"),
    (b'{"rows": []}', "no \"ok\""),
    (b'{"ok": true, "rows": ["\xff"]}', "not UTF-8"),
])
def test_malformed_account_replies_fail(server, body, text):
    server.route("/WS_GetJson", Reply(body=body))
    reply = HttpClient(server.url, "/WS_GetJson").query("107", {"TAG0": "a"})
    assert reply.ok is False and reply.data is None and text in reply.errormessage


def test_connect_test_and_change_url(server, account):
    client = HttpClient(refused_url(), "/WS_GetJson")
    assert client.connect_test().ok is False
    client.change_url(server.url)
    assert client.url == server.url
    assert client.connect_test().ok is True
    account.rows["107"] = [{"a": "1"}]
    assert client.query("107", {"TAG0": "x"}).data == [{"a": "1"}]
    assert server.requests[-1].target == "/WS_GetJson"
    missing = HttpClient(None, "/WS_GetJson")
    assert missing.url is None and missing.connect_test().ok is False


@pytest.mark.parametrize("call", [
    lambda c: c.post(1, ""),
    lambda c: c.post("/x", 5),
    lambda c: c.post("/x", ["a", "b"]),
    lambda c: c.post("/x", {"Password": 1}),
    lambda c: c.query(107, {}),
    lambda c: c.query("107", {"TAG0": None}),
    lambda c: c.query("107", "TAG0"),
], ids=["path", "data-int", "data-list", "field-value", "code", "tag-value", "body"])
def test_wrong_argument_types_raise_type_error(call):
    with pytest.raises(TypeError) as err:
        call(HttpClient("http://127.0.0.1:9", ""))
    assert PASSWORD not in str(err.value)


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed certificate for 127.0.0.1, key and certificate in one PEM file."""
    d = tmp_path_factory.mktemp("tls")
    key, cert = d / "key.pem", d / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=60)
    both = d / "server.pem"
    both.write_bytes(key.read_bytes() + cert.read_bytes())
    return str(cert), str(both)


def test_https_self_signed_is_refused_unless_trusted(certificate):
    cert, server_pem = certificate
    with HttpServer(certfile=server_pem) as server:
        AccountService().install(server)
        server.route("/api/login", Reply.json({"ok": 1}))
        client = HttpClient(server.url + "/api", "")
        assert client.url.startswith("https://")
        refused = client.post("/login", {"Password": PASSWORD})
        assert refused.ok is False and "certificate" in refused.errormessage
        assert PASSWORD not in repr(refused)
        assert not server.requests_to("/api/login")  # nothing was sent to the untrusted peer

        client.cafile = cert
        assert client.post("/login", {"Password": PASSWORD}).ok is True
        assert server.requests_to("/api/login")[-1].form() == {"Password": PASSWORD}
        account = HttpClient(server.url, "/WS_GetJson")
        assert account.connect_test().ok is False
        account.cafile = cert
        assert account.connect_test().ok is True
        account.cafile = None
        assert account.cafile is None and account.query("107", {}).ok is False


REPLY_CAP = 64 * 1024 * 1024   # the largest reply body a request keeps


class StreamingServer:
    """Answers every request on 127.0.0.1 with status 200, the header lines `headers` and a body
    streamed in 1 MiB pieces: `size` bytes, or without end (None); with a Content-Length, or
    chunked. Writing stops when the client goes away."""

    def __init__(self, size, chunked, headers=()):
        self.size, self.chunked, self.headers = size, chunked, headers
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.05)
        self.stopped = threading.Event()
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(10)
                try:
                    self._answer(conn)
                except OSError:
                    pass

    def _answer(self, conn):
        request = b""
        while b"\r\n\r\n" not in request:
            piece = conn.recv(65536)
            if not piece:
                return
            request += piece
        head = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        head += b"".join(line + b"\r\n" for line in self.headers)
        head += (b"Transfer-Encoding: chunked\r\n" if self.chunked
                 else b"Content-Length: %d\r\n" % self.size)
        conn.sendall(head + b"\r\n")
        piece, left = b"x" * (1 << 20), self.size
        while left is None or left > 0:
            n = len(piece) if left is None else min(len(piece), left)
            conn.sendall(b"%x\r\n%s\r\n" % (n, piece[:n]) if self.chunked else piece[:n])
            left = None if left is None else left - n
        if self.chunked:
            conn.sendall(b"0\r\n\r\n")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stopped.set()
        self.thread.join(10)
        self.listener.close()


@pytest.mark.parametrize("size, chunked", [(REPLY_CAP + 1, False), (REPLY_CAP + 1, True),
                                           (None, True)],
                         ids=["length-over-cap", "chunked-over-cap", "endless-chunked"])
def test_reply_over_the_cap_fails(size, chunked):
    with StreamingServer(size, chunked) as server:
        client = HttpClient(server.url, "")
        for reply in (client.post("/login", {"Password": PASSWORD}), client.query("107", {}),
                      client.connect_test()):
            assert (reply.ok, reply.data, reply.errormessage) == (
                False, None, f"reply larger than {REPLY_CAP} bytes")


def test_reply_at_the_cap_arrives_whole():
    with StreamingServer(REPLY_CAP, chunked=True) as server:
        reply = HttpClient(server.url, "").post("/x", "")
        assert reply.ok and len(reply.data.text) == REPLY_CAP


@pytest.mark.parametrize("headers, error", [
    ([b"X-Filler: " + b"a" * (60 << 10)], None),
    ([b"X-Filler: " + b"a" * (200 << 10)], "request failed: reply header too large"),
], ids=["long-line", "line-over-limit"])
def test_reply_header_over_the_library_limit_says_so(headers, error):
    with StreamingServer(2, chunked=False, headers=headers) as server:
        reply = HttpClient(server.url, "").post("/x", "")
        assert (reply.ok, reply.errormessage if error else reply.data.text) == (
            error is None, error or "xx")
