"""A scriptable HTTP server on 127.0.0.1 for the web API and the account service.

Routes map a request path (without the query text) to a handler; a handler receives the
recorded `Request` and returns a `Reply`; a path without a route is refused with status 404
and the JSON object {"error": "not found"}. Every request is recorded with its raw target and
body, so tests can check exactly what reached the server.
"""

import json
import ssl
import sys
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


@dataclass
class Request:
    method: str
    target: str          # the raw request target, path and query text as sent
    path: str            # the path without the query text
    query: dict          # parsed query text: name -> list of values
    headers: dict
    body: bytes

    def form(self):
        """The body read as form fields (name -> first value)."""
        return {k: v[0] for k, v in parse_qs(self.body.decode("utf-8"), keep_blank_values=True).items()}

    def json(self):
        return json.loads(self.body.decode("utf-8"))


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    content_type: str = "application/json; charset=utf-8"
    delay: float = 0.0   # seconds to wait before answering (time-out tests)

    @classmethod
    def json(cls, value, status=200):
        return cls(status, json.dumps(value, ensure_ascii=False).encode("utf-8"))

    @classmethod
    def text(cls, text, status=200):
        return cls(status, text.encode("utf-8"), "text/plain; charset=utf-8")


class _Listening(ThreadingHTTPServer):
    # A web server's backlog, not socketserver's 5: clients that connect together (threads of
    # one application making their first requests) are all taken, none left waiting for a
    # time-out.
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # A client that went away mid-request (a process stopped by Ctrl-C) is no fault of the
        # broker's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


@dataclass
class HttpServer:
    """Start with `start()`, stop with `stop()`; `url` is the base address."""

    routes: dict = field(default_factory=dict)
    certfile: str = None      # with a certificate (and key in the same PEM file), serves https
    requests: list = field(default_factory=list)
    port: int = 0             # 0: a free port

    def route(self, path, handler):
        """Answers `path` with handler(request) -> Reply, or with a fixed Reply."""
        self.routes[path] = handler if callable(handler) else (lambda _req, r=handler: r)

    def requests_to(self, path):
        return [r for r in self.requests if r.path == path]

    def start(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                parts = urlsplit(self.path)
                req = Request(self.command, self.path, parts.path,
                              parse_qs(parts.query, keep_blank_values=True),
                              dict(self.headers.items()), body)
                server.requests.append(req)
                handler = server.routes.get(parts.path)
                reply = handler(req) if handler else Reply.json({"error": "not found"}, 404)
                if reply.delay:
                    time.sleep(reply.delay)
                try:
                    self.send_response(reply.status)
                    self.send_header("Content-Type", reply.content_type)
                    self.send_header("Content-Length", str(len(reply.body)))
                    self.end_headers()
                    self.wfile.write(reply.body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            do_GET = do_POST = _serve

        self._httpd = _Listening(("127.0.0.1", self.port), Handler)
        self._httpd.daemon_threads = True
        scheme = "http"
        if self.certfile:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(self.certfile)
            self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self._httpd.server_address[1]}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
