"""The facade: construction, login against the simulated web API, settings, relays, logout."""

import base64
import inspect
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
from urllib.parse import quote, unquote

import pytest

import korvex
from korvex.core.error import Error
from korvex.korvex import Korvex, LoginResponse, UserSettings, account, parse_version
from sim.broker import LOGIN_SIGN_SUFFIX, PASSWORD, USERID, WEBAPI, Broker, default_profile
from sim.http import Reply
from sim.quote import QuoteServer
from sim.whole import WholeBroker

from facade_helpers import Session, broker, hold_first, session, workdir  # noqa: F401
from helpers import WAIT, eventually

CLIENTS = ("kelmark", "brostel", "pelquin", "orvane", "tessaly", "purnell", "halbrook")
TCP_CLIENTS = ("kelmark", "brostel", "pelquin", "orvane", "tessaly")
CERT_REFUSED = "登入簽驗檢查:憑證有誤!請檢查憑證! "
LOGGED_OUT_DURING_LOGIN = "登入失敗：登入期間已登出"
TRIALS = 20


def test_construction(workdir, capsys):
    k = Korvex()
    assert capsys.readouterr().out == f"The package version is {korvex.__version__}\n"
    assert (k.on_error, k.url, k._usersettings, k.logger, k.httpclient) == (None,) * 5
    assert k.login_status_flag is False and k.test_mode is False
    other = Korvex()
    for name in CLIENTS:
        client = getattr(k, name)
        assert client.on_error is None and client._usersettings is None
        assert client is not getattr(other, name)
        if name != "kelmark":
            assert client is not getattr(Korvex, name)
            assert type(client) is type(getattr(Korvex, name))
    with pytest.raises(AttributeError):
        Korvex.kelmark
    assert not (workdir / "logs").exists()
    with pytest.raises(TypeError):
        Korvex(1)


def test_method_table():
    names = [n for n, v in vars(Korvex).items() if callable(v) and n not in CLIENTS]
    assert names == ["__init__", "login", "logout", *(f"{n}_on_error" for n in CLIENTS),
                     "_ini_products", "get_domestic_products", "get_foreign_products",
                     "get_exchanges", "get_domestic_contracts", "get_foreign_contracts",
                     "get_accounts", "_callback"]
    declared = {name: getattr(Korvex, name).__annotations__ for name in names}
    assert declared["login"] == {"url": "str", "userid": "str", "password": "str",
                                 "ca_path": "str", "ca_password": "str", "return": "LoginResponse"}
    assert declared["get_domestic_contracts"] == {"symbol": "str", "type": "str",
                                                  "return": "HestbondResponse"}
    assert declared["halbrook_on_error"] == {"error": "Any", "return": "None"}
    assert declared["_callback"] == {"return": "None"}
    assert declared["__init__"] == declared["_ini_products"] == {}
    titles = {"logout": "登出\n", "get_accounts": "取得交易帳號\n",
              "get_domestic_products": "取得內期商品檔\n##### Returns Hestivals\n",
              "kelmark_on_error": "Relays an error of the client `kelmark`", "login": "登入\n"}
    for name, title in titles.items():
        assert getattr(Korvex, name).__doc__.startswith(title), name
    assert Korvex.get_domestic_contracts.__doc__.startswith("取得內期合約檔")
    assert Korvex._callback.__doc__.startswith("引發註冊事件")
    params = {"login": ["self", "url", "userid", "password", "ca_path", "ca_password"],
              "get_foreign_contracts": ["self", "exchange", "symbol", "type"],
              "_callback": ["self", "callback", "args"], "halbrook_on_error": ["self", "error"]}
    for name, expected in params.items():
        assert list(inspect.signature(getattr(Korvex, name)).parameters) == expected


def test_loading_the_module_starts_nothing(workdir):
    code = ("import threading, korvex.korvex as m; "
            "print(threading.active_count(), type(m.Korvex.pelquin).__name__)")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True, cwd=workdir)
    assert run.stdout == "1 Pelquin\n"
    assert run.stderr == ""
    assert not (workdir / "logs").exists()


def test_login_response_is_a_value_record():
    assert LoginResponse(True, "") == LoginResponse(ok=True, error="")
    assert LoginResponse(True, "") != LoginResponse(False, "")
    assert repr(LoginResponse(True, "x")) == "LoginResponse(ok=True, error='x')"
    with pytest.raises(TypeError):
        LoginResponse(True)


@pytest.mark.parametrize("url", ["ftp://127.0.0.1", "HTTP://127.0.0.1", "127.0.0.1:80", ""])
def test_address_without_scheme_is_refused_before_anything(session, url):
    result = session.k.login(url, USERID, PASSWORD, "", "")
    assert result == LoginResponse(False, "無效的URL，必須以http://或https://開頭")
    assert session.k.logger is None and session.k.httpclient is None
    assert session.reports == []
    assert not (session.workdir / "logs").exists()


def test_address_that_is_not_text(session):
    result = session.k.login(None, USERID, PASSWORD, "", "")
    assert result.ok is False and isinstance(result.error, TypeError)
    assert str(result.error) == "url must be str, not NoneType"
    assert session.reports == ["login -Exception " + str(result.error)]
    assert session.k.logger is None


@pytest.mark.parametrize("userid, password, message", [
    ("", "", Error.MSG001),
    ("", PASSWORD, Error.MSG001),
    (USERID, "", Error.MSG002),
])
def test_empty_user_id_or_password(session, broker, userid, password, message):
    result = session.login(broker, userid, password)
    assert result == LoginResponse(False, message)
    assert session.reports == ["login -" + message]
    assert broker.requests_to("/login") == []
    session.k.logout()
    assert session.logged("login -" + message) == 1


def test_login_sends_its_fields_and_wires_every_client(session, broker):
    broker.users["user 1"] = "密碼 pw"
    broker.profile["userid"] = "user 1"
    result = session.k.login(broker.url, "user 1", "密碼 pw", "cert.p12", "ca-secret")
    assert result == LoginResponse(True, "")
    k = session.k
    (request,) = broker.requests_to("/login")
    fields = request.form()
    assert list(fields) == ["LoginIP", "Userid", "Password", "Version", "Platform"]
    assert fields == {
        "LoginIP": broker.url.split("//")[1], "Userid": "user 1",
        "Password": base64.b64encode("密碼 pw".encode()).decode(),
        "Version": korvex.__version__, "Platform": "Python",
    }
    settings = k._usersettings
    assert (settings.url, settings.ca_path, settings.ca_password) == (
        broker.url + "/Tavor_webapi", "cert.p12", "ca-secret")
    assert k.login_status_flag is True and k.test_mode is False
    for name in CLIENTS:
        client = getattr(k, name)
        assert client._usersettings is settings
        assert client.on_error == getattr(k, f"{name}_on_error")
    assert k.get_accounts() == ["1234567", "7654321"]
    # The TCP services have no address in the default profile; the account service answers.
    assert session.reports == [f"{name}_on_error 不允許連線" for name in TCP_CLIENTS]
    k.logout()
    log = "\n".join(session.log_lines())
    assert f"login -url {broker.url} userid user 1 version {korvex.__version__}" in log
    assert session.logged("login -OK") == 1
    assert "密碼 pw" not in log and "ca-secret" not in log
    assert "ca-secret" not in repr(settings) and "ca-secret" not in str(settings)


def test_login_address_with_port_and_path(session, broker):
    session.k.login(broker.url + "/api//x", USERID, PASSWORD, "", "")
    (request,) = broker.http.requests
    assert request.target == "/api//x/Tavor_webapi/login"
    assert request.form()["LoginIP"] == broker.url.split("//")[1] + "/api"


def test_refused_login_reply(session, broker):
    result = session.login(broker, password="wrong")
    assert result == LoginResponse(False, "HTTP status 401: 帳號或密碼錯誤")
    assert session.reports == ["login -" + result.error]
    assert session.k._usersettings is None and session.k.login_status_flag is False
    assert session.login(broker) == LoginResponse(True, "")


@pytest.mark.parametrize("flags, ok", [
    ((False, False, False, False), False),
    ((0, False, False, False), False),
    ((False, None, False, False), True),
    ((False, False, False, True), True),
])
def test_entitlement_check(session, broker, flags, ok):
    for key, value in zip(("auth_pelquin", "auth_orvane", "auth_kelmark", "auth_brostel"), flags):
        broker.profile[key] = value
    result = session.login(broker)
    assert result.ok is ok
    if not ok:
        assert result.error == Error.MSG008
        assert session.reports == ["login -" + Error.MSG008]
        assert session.k._usersettings is not None  # kept, as the refusal left it
        assert session.k.login_status_flag is False
        assert session.k.kelmark._usersettings is None  # no client was started
        assert broker.requests_to("/Q47") == []


@pytest.mark.parametrize("drop, text", [("checkmode", "'checkmode'"),
                                        ("test_mode", "'test_mode'"),
                                        ("pelqiun_server_list", "'pelqiun_server_list'")])
def test_reply_missing_a_key(session, broker, drop, text):
    del broker.profile[drop]
    result = session.login(broker)
    assert result.ok is False and isinstance(result.error, KeyError)
    assert session.reports == ["login -Exception " + text]
    assert session.k._usersettings is None


def test_reply_that_is_not_an_object(session, broker):
    broker.failures["/login"] = Reply.json([1, 2])
    result = session.login(broker)
    assert result.ok is False and isinstance(result.error, TypeError)
    assert session.reports == ["login -Exception " + str(result.error)]
    assert "Argument 'data' has incorrect type (expected dict, got list)" in str(result.error)


@pytest.mark.parametrize("server, error", [
    (korvex.__version__, ""),
    ("0.9.99", ""),
    ("1.0.1", "請更新使用目前版本"),
    ("1.1", "請更新使用目前版本"),  # numbers compare as numbers: 1.1 is newer than 1.0.0
    ("2", "請更新使用目前版本"),
    ("1.2a", ""),                  # not comparable: logged, the login stands
    (None, ""),
])
def test_version_notice(session, broker, server, error):
    broker.profile["api_currenversion"] = server
    assert session.login(broker) == LoginResponse(True, error)
    assert session.k.login_status_flag is True
    session.k.logout()
    assert session.logged("login -請更新使用目前版本") == (1 if error else 0)


@pytest.mark.parametrize("text, number", [("1.2.3", 123), ("1.2.10", 1210), ("1.3.0", 130),
                                          (" 2.0 ", 20)])
def test_parse_version(text, number):
    assert parse_version(text) == number


@pytest.mark.parametrize("text, error", [("", ValueError), ("1.2a", ValueError),
                                         (None, AttributeError)])
def test_parse_version_refuses(text, error):
    with pytest.raises(error):
        parse_version(text)


def test_second_login_is_refused_and_keeps_the_session(session, broker):
    assert session.login(broker).ok
    logger, client = session.k.logger, session.k.httpclient
    session.reports.clear()
    assert session.login(broker) == LoginResponse(False, "已經登入")
    assert session.reports == ["login -已經登入"]
    # Logged in is tested before the user id and password.
    assert session.k.login(broker.url, "", "", "", "") == LoginResponse(False, "已經登入")
    assert session.k.logger is logger and session.k.httpclient is client
    assert session.k.login_status_flag is True
    assert len(broker.requests_to("/login")) == 1
    session.k.logout()
    assert session.logged("login -已經登入") == 2


def test_logout_twice_and_login_again(session, broker):
    k = session.k
    assert session.login(broker).ok
    k.logout()
    k.logout()
    assert (k.login_status_flag, k._usersettings, k.logger) == (False, None, None)
    assert k.get_accounts() is None
    assert session.logged("logout") == 1
    for name in CLIENTS:
        assert getattr(k, name)._enabled is False
    for name in TCP_CLIENTS:
        assert getattr(k, name)._usersettings is None
    assert k.purnell._usersettings is not None  # account clients keep theirs, disabled
    assert session.login(broker).ok
    assert k.get_accounts() == ["1234567", "7654321"]


def test_logout_before_login_and_after_a_failed_login(session, broker):
    session.k.logout()
    assert not (session.workdir / "logs").exists()
    session.login(broker, password="wrong")
    assert session.k.logger is not None
    session.k.logout()
    assert session.k.logger is None
    assert session.logged("logout") == 0


def live_threads():
    return {t for t in threading.enumerate() if not t.daemon}


@pytest.mark.parametrize("held, from_callback", [
    (WEBAPI + "/login", False),  # before the settings came
    (WEBAPI + "/Q47", False),    # while the catalogues download
    ("/WS_GetJson", False),      # while the clients start: purnell tests its service
    ("/WS_GetJson", True),       # the same, from on_connected of a client login started
])
def test_logout_during_login_ends_that_login(workdir, held, from_callback):  # noqa: F811
    """The server holds a web request of the login until logout() has returned, from another
    thread or from pelquin's on_connected: the login ends with a result (the logout ends its
    request, and a logout on another thread returns once the login has ended), leaves nothing
    running, and the facade logs out and in again as usual."""
    with QuoteServer() as server, Broker(ports={"pelquin": server.port}) as broker:
        s = Session(Korvex(), workdir)
        k = s.k
        threads = live_threads()
        logged_out = threading.Event()

        def logout():
            k.logout()
            logged_out.set()

        arrived = hold_first(broker, held, logged_out)
        if from_callback:
            k.pelquin.on_connected = logout
        else:
            other = threading.Thread(target=lambda: arrived.wait(WAIT) and logout())
            other.start()
        try:
            result = s.login(broker)
            assert logged_out.wait(WAIT)
            assert result == LoginResponse(False, LOGGED_OUT_DURING_LOGIN)
            assert s.reports[-1] == "login -" + LOGGED_OUT_DURING_LOGIN
            assert (k.login_status_flag, k._usersettings, k.logger) == (False, None, None)
            assert all(getattr(k, name)._enabled is False for name in CLIENTS)
            if not from_callback:
                other.join(WAIT)
            eventually(lambda: live_threads() <= threads)
            k.logout()
            k.pelquin.on_connected = None
            assert s.login(broker).ok and k.login_status_flag is True
            assert k.get_accounts() == ["1234567", "7654321"]
        finally:
            k.logout()
        assert s.logged("login -OK") == 1


def test_logout_from_on_connected_at_any_moment_of_login(workdir):  # noqa: F811
    """As an application might write it, unheld: each login ends with a result (done, or ended by
    the logout), never an exception, and the facade is logged out afterwards."""
    with WholeBroker(tick_rate=0) as whole:
        k = Korvex()
        for _ in range(TRIALS):
            logged_out = threading.Event()
            k.pelquin.on_connected = lambda: (k.logout(), logged_out.set())
            try:
                result = k.login(whole.url, whole.userid, whole.password, "", "")
                assert logged_out.wait(WAIT)
                assert result in (LoginResponse(True, ""),
                                  LoginResponse(False, LOGGED_OUT_DURING_LOGIN)), result
                assert k.login_status_flag is False
                assert [n for n in CLIENTS if getattr(k, n)._enabled is not False] == []
            finally:
                k.logout()
        k.pelquin.on_connected = None
        try:
            assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        finally:
            k.logout()


@pytest.mark.parametrize("release_at", ["login request", "login returned", "login in the close"])
def test_login_begun_while_logout_closes_the_clients(workdir, release_at):  # noqa: F811
    """logout() of a logged-out facade waits in an application's slow close of kelmark, and a
    login begins on another thread meanwhile. The close goes on once that login's "/login"
    request has arrived, or once the login has returned; or the close itself logs in, on the
    logout's thread. What the login returned agrees with the facade's state, and the facade logs
    out and in again as usual."""
    with Broker() as broker:
        s = Session(Korvex(), workdir)
        k = s.k
        threads = live_threads()
        go, logged_out = threading.Event(), threading.Event()
        results = []

        def log_in():
            results.append(s.login(broker))
            go.set()

        other = threading.Thread(target=log_in)
        close = k.kelmark.close

        def slow_close():
            if release_at == "login in the close":
                log_in()
            else:
                other.start()
            go.wait(WAIT)
            close()

        if release_at == "login request":
            answer = broker.http.routes[WEBAPI + "/login"]

            def held(request):
                go.set()
                logged_out.wait(WAIT)
                return answer(request)

            broker.http.route(WEBAPI + "/login", held)
        k.kelmark.close = slow_close
        try:
            k.logout()
            logged_out.set()
            if other.ident:
                other.join(WAIT)
            [result] = results
            assert result.ok is k.login_status_flag
            if k.login_status_flag:
                assert k._usersettings is not None and k.logger is not None
            assert result == LoginResponse(False, LOGGED_OUT_DURING_LOGIN)
            assert s.reports == ["login -" + LOGGED_OUT_DURING_LOGIN]
            assert (k.login_status_flag, k._usersettings, k.logger) == (False, None, None)
        finally:
            logged_out.set()
            del k.kelmark.close
        k.logout()
        try:
            assert s.login(broker).ok and k.login_status_flag is True
            assert k.get_accounts() == ["1234567", "7654321"]
        finally:
            k.logout()
        assert (k.login_status_flag, k._usersettings, k.logger) == (False, None, None)
        eventually(lambda: live_threads() <= threads)


def test_login_after_a_logout_that_raised(session, broker):
    """A close that raises ends logout() with its exception; that logout is over all the same,
    so a login afterwards is not refused as one during a logout."""
    k = session.k

    def failing():
        raise RuntimeError("close failed")

    k.kelmark.close = failing
    with pytest.raises(RuntimeError, match="close failed"):
        k.logout()
    del k.kelmark.close
    assert session.login(broker).ok


class ClosingFails:
    """Stands in for a client's logger: its first close closes the logger, then raises."""

    def __init__(self, name, logger, closed):
        self.name, self.logger, self.closed = name, logger, closed

    def log(self, value):
        self.logger.log(value)

    def close(self):
        self.logger.close()
        if self.name not in self.closed:
            self.closed.append(self.name)
            raise RuntimeError(self.name + " close failed")


def test_a_logout_whose_closes_fail_raises_the_first_failure(session, broker):
    """The ends of two clients' closes fail (their loggers' close raises): the logout still ends
    every close, and raises the failure of the client it closed first (kelmark before pelquin);
    the next logout logs out."""
    k = session.k
    assert session.login(broker).ok
    closed = []
    for name in ("pelquin", "kelmark"):
        client = getattr(k, name)
        client.logger = ClosingFails(name, client.logger, closed)
    with pytest.raises(RuntimeError, match="kelmark close failed"):
        k.logout()
    assert sorted(closed) == ["kelmark", "pelquin"]
    k.logout()
    assert k.login_status_flag is False


def test_relays(session, broker):
    k = session.k
    k.kelmark_on_error("before")
    assert session.reports == ["kelmark_on_error before"]
    assert session.login(broker).ok
    session.reports.clear()
    k.purnell_on_error(error="連線失敗")
    k.orvane_on_error(42)
    k.on_error = None
    k.halbrook_on_error("quiet")
    k.on_error = session.reports.append
    with pytest.raises(TypeError):
        k.tessaly_on_error()
    k.logout()
    k.pelquin_on_error("after logout")
    assert session.reports == ["purnell_on_error 連線失敗", "orvane_on_error 42",
                               "pelquin_on_error after logout"]
    for text in ("purnell_on_error 連線失敗", "orvane_on_error 42", "halbrook_on_error quiet"):
        assert session.logged(text) == 1
    assert session.logged("pelquin_on_error after logout") == 0


def test_account_clients_start(session, broker):
    connected = []
    session.k.purnell.on_connected = lambda: connected.append("purnell")
    broker.profile["auth_halbrook"] = False
    assert session.login(broker).ok
    assert connected == ["purnell"]
    assert "halbrook_on_error 不允許連線" in session.reports
    assert "purnell_on_error 不允許連線" not in session.reports
    session.k.logout()
    assert any("connect server -" + broker.url in line
               for line in session.log_lines("purnell.txt"))


def test_account_service_unreachable(session, broker):
    disconnected = []
    session.k.halbrook.on_disconnected = lambda: disconnected.append(True)
    broker.http.route("/WS_GetJson", Reply.text("down", 503))
    assert session.login(broker).ok
    assert "purnell_on_error 連線失敗" in session.reports
    assert "halbrook_on_error 連線失敗" in session.reports
    assert disconnected == [True]


def test_tcp_clients_connect_to_their_servers(workdir):
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    accepted = []
    done = threading.Event()

    def accept():
        listener.settimeout(10)
        try:
            conn, _ = listener.accept()
            accepted.append(conn)
        except OSError:
            pass
        done.set()

    threading.Thread(target=accept, daemon=True).start()
    with Broker(ports={"tessaly": port}) as broker:
        for key in ("auth_pelquin", "auth_orvane", "auth_kelmark", "auth_brostel"):
            broker.profile[key] = False
        broker.profile["auth_pelquin"] = True
        broker.profile["pelquin_default_serverip"] = None
        s = Session(Korvex(), workdir)
        try:
            assert s.login(broker).ok
            assert done.wait(10) and accepted
            assert s.reports == ["pelquin_on_error 不允許連線"]
        finally:
            s.k.logout()
            for conn in accepted:
                conn.close()
            listener.close()
    assert any(f"connecting to server 127.0.0.1 {port}" in line
               for line in s.log_lines("tessaly.txt"))


def test_callback_guard(session, broker):
    calls = []
    session.k._callback(None, 1)
    session.k._callback(lambda *a: calls.append(a), 1, "b")
    assert calls == [(1, "b")]
    assert session.login(broker).ok

    def fail(*_):
        raise ValueError("boom")

    assert session.k._callback(fail) is None
    session.k.logout()
    assert session.logged("_callback boom") == 1
    assert "_callback boom" not in session.reports


def test_user_settings_tables(workdir):
    profile = default_profile("http://127.0.0.1:1")
    profile["accounts"].append(dict(profile["accounts"][0], groupno="99"))
    profile["kelmark_server_list"] = [{"name": "a", "ip": "1", "port": 1},
                                      {"name": "b", "ip": "2", "port": 2},
                                      {"name": "a", "ip": "3", "port": 3}]
    profile["tessaly_server_list"] = [{"name": "t", "ip": "4", "port": 4}]
    s = UserSettings(profile)
    assert list(s.accounts) == ["1234567", "7654321"]
    assert s.accounts["1234567"].groupno == "99"
    assert list(s.kelmark_server_list) == ["a", "b"]
    assert s.kelmark_server_list["a"].ip == "3"
    assert s.tessaly_server_list["t"].port == 4
    assert (s.url, s.ca_path, s.ca_password) == ("", "", "")
    assert s.api_currenvesion == profile["api_currenversion"]
    assert s.intervalSeconds == profile["api_intervalseconds"]
    del profile["tessaly_server_list"]
    assert UserSettings(profile).tessaly_server_list == {}
    profile["accounts"] = []
    assert UserSettings(profile).accounts == {}


@pytest.mark.parametrize("value, error", [
    ([], TypeError), (None, TypeError), ("{}", TypeError),
])
def test_user_settings_and_account_need_a_dict(value, error):
    with pytest.raises(error, match="Argument 'data' has incorrect type"):
        UserSettings(value)
    with pytest.raises(error, match="Argument 'data' has incorrect type"):
        account(value)
    with pytest.raises(KeyError, match="company"):
        account({})
    for cls in (UserSettings, account):
        assert cls.__init__.__annotations__ == {"data": "dict"}


@pytest.mark.parametrize("key, value", [("accounts", None), ("accounts", [["x"]]),
                                        ("brostel_server_list", 3)])
def test_user_settings_tables_must_be_lists_of_rows(key, value):
    profile = default_profile()
    profile[key] = value
    with pytest.raises(TypeError):
        UserSettings(profile)


# Certificate check ----------------------------------------------------------------------

@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A PKCS#12 file of the default user, protected by the password "p12-secret"."""
    d = tmp_path_factory.mktemp("cert")
    key, cert, p12 = d / "key.pem", d / "cert.pem", d / "user.p12"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", f"/CN={USERID}", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cert),
                    "-out", str(p12), "-passout", "pass:p12-secret"],
                   check=True, capture_output=True)
    return Certificate(str(p12), str(cert))


class Certificate:
    def __init__(self, p12, cert):
        self.p12, self.cert = p12, cert

    def verify(self, ori_data, sign_data):
        """Checks a detached PKCS#7 signature (DER in Base64) of `ori_data` made by this
        certificate, with the openssl command line."""
        with tempfile.TemporaryDirectory() as d:
            sig, content = pathlib.Path(d, "sig.der"), pathlib.Path(d, "ori.txt")
            sig.write_bytes(base64.b64decode(sign_data))
            content.write_bytes(ori_data.encode())
            run = subprocess.run(
                ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", str(sig),
                 "-content", str(content), "-CAfile", self.cert, "-purpose", "any",
                 "-out", os.devnull], capture_output=True)
            return run.returncode == 0


@pytest.mark.parametrize("mode", ["1", "2"])
def test_certificate_check_passes(session, broker, certificate, mode):
    broker.profile["checkmode"] = mode
    verified = []
    broker.verify_signature = lambda ori, sig: verified.append(certificate.verify(ori, sig)) or True
    assert session.login(broker, ca_path=certificate.p12, ca_password="p12-secret").ok
    assert verified == [True]
    (request,) = broker.requests_to("/VA")
    fields = request.form()
    assert list(fields) == ["ori_data", "sign_data"]
    # Both values travel percent-encoded: no "+" or "=" of the Base64 signature is left bare.
    assert fields["ori_data"] == quote(USERID + LOGIN_SIGN_SUFFIX)
    assert "+" not in fields["sign_data"] and "=" not in fields["sign_data"]
    assert base64.b64decode(unquote(fields["sign_data"]), validate=True)
    session.k.logout()
    assert "p12-secret" not in "\n".join(session.log_lines())


def test_certificate_check_refusals(session, broker, certificate):
    broker.profile["checkmode"] = "1"
    result = session.login(broker, ca_path=certificate.p12, ca_password="wrong")
    assert result.ok is False and result.error.startswith(CERT_REFUSED)
    assert session.reports == ["login -" + result.error]
    assert broker.requests_to("/VA") == []

    broker.failures["/VA"] = Reply.text("bad signature", 400)
    session.reports.clear()
    result = session.login(broker, ca_path=certificate.p12, ca_password="p12-secret")
    assert result.ok is False and result.error.startswith(CERT_REFUSED)
    assert len(result.error) > len(CERT_REFUSED)
    assert session.reports == ["login -" + result.error]
    assert session.k.login_status_flag is False
    assert broker.requests_to("/Q47") == []


def test_certificate_check_off(session, broker):
    broker.profile["checkmode"] = 1  # a number, not the text "1": no check
    assert session.login(broker, ca_path="/no/such/file.p12", ca_password="x").ok
    assert broker.requests_to("/VA") == []
