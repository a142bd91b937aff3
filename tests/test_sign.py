import base64
import os
import shutil
import threading

import pytest

from sim import certs as mk
from sim.certs import openssl, openssl_ok

from korvex.core.sign import Sign, clear_key_cache
from korvex.sigmora.faultmap import ErrCode
from korvex.sigmora.sigmoracore import SigmoraCore

from facade_helpers import broker, session, workdir  # noqa: F401
from sign_helpers import FileWatch

SECRET = "hunter2-Pw"


@pytest.fixture(scope="session")
def c(tmp_path_factory):
    return mk.make(tmp_path_factory.mktemp("certs"))


def verifies(c, sign_data, content, tmp_path):
    (tmp_path / "p7.der").write_bytes(base64.b64decode(sign_data, validate=True))
    (tmp_path / "content").write_bytes(content)
    return openssl_ok("cms", "-verify", "-binary", "-inform", "DER", "-in", tmp_path / "p7.der",
                      "-content", tmp_path / "content", "-CAfile", c.ca, "-purpose", "any", "-out", "/dev/null")


@pytest.mark.parametrize("user", ["rsa", "ec"])
def test_sign_gives_a_detached_signature_the_broker_can_verify(c, tmp_path, user):
    text = "A123456789 0 N 委託 "
    r = Sign().sign("A123456789", text, str(getattr(c, user).p12), c.password)
    assert (r.isok, r.errorcode, r.errormsg) == (True, ErrCode.SM_RTN_SUCCESS, "")
    assert verifies(c, r.sign_data, text.encode(), tmp_path)
    assert not verifies(c, r.sign_data, b"something else", tmp_path)
    # the signer's certificate travels inside, so the broker knows who signed
    certs = openssl("pkcs7", "-inform", "DER", "-in", tmp_path / "p7.der", "-print_certs").decode()
    assert certs.count("BEGIN CERTIFICATE") == 1


def test_sign_failures_never_show_the_password(c, tmp_path):
    (tmp_path / "junk.p12").write_bytes(b"junk")
    cases = [
        (str(c.rsa.p12), "wrong-" + SECRET, ErrCode.SM_RTN_CERT_NOT_FOUND, "wrong password"),
        (str(tmp_path / "missing.p12"), SECRET, ErrCode.SM_RTN_CERT_NOT_FOUND, "No such file"),
        (str(tmp_path / "junk.p12"), SECRET, ErrCode.SM_RTN_CERT_NOT_FOUND, "not a PKCS#12"),
        (str(c.rsa.p12), c.password + "\0" + SECRET, ErrCode.SM_RTN_CERT_NOT_FOUND, "NUL character"),
        (str(c.no_key_p12), c.password, ErrCode.SM_RTN_ERROR, "no private key"),
        (str(c.rsa.p12), SECRET + "\ud800", ErrCode.SM_RTN_CERT_NOT_FOUND,
         "password cannot be encoded"),
    ]
    for path, password, code, words in cases:
        r = Sign().sign("A123456789", "text", path, password)
        assert (r.isok, r.sign_data, r.errorcode) == (False, "", code), path
        assert words in r.errormsg
        assert SECRET not in r.errormsg and SECRET not in repr(r) and SECRET not in str(r)


# A value sign() refuses, by the parameter that holds it: what it raises, or what `errormsg` of
# its failed result ends with; either names the parameter.
REFUSED = [
    ("text", 5, TypeError("text must be str, not int")),
    ("path", None, TypeError("path must be str, not NoneType")),
    ("password", [], TypeError("password must be str, not list")),
    ("text", "\ud800", "surrogates not allowed in text"),
    ("path", "\ud800", "surrogates not allowed in path"),
    ("path", "user.p12\0.bak", "path holds a NUL character"),
    ("password", "\0", "password holds a NUL character"),
]


def test_a_refused_argument_is_named(c):
    given = dict(signid="A123456789", text="text", path=str(c.rsa.p12), password=c.password)
    said = {}
    for row, (name, value, expected) in enumerate(REFUSED):
        call = dict(given, **{name: value})
        if isinstance(expected, Exception):
            with pytest.raises(type(expected)) as e:
                Sign().sign(**call)
            said[row, name] = str(e.value) == str(expected) or str(e.value)
        else:
            r = Sign().sign(**call)
            said[row, name] = (not r.isok and r.errormsg.endswith(expected)) or r.errormsg
    assert said == {(row, name): True for row, (name, _, _) in enumerate(REFUSED)}
    # A call with arguments missing or too many: the interpreter's texts, as for a def-method.
    with pytest.raises(TypeError) as e:
        Sign().sign("A123456789", "text", "cert.p12")
    assert str(e.value) == "Sign.sign() missing 1 required positional argument: 'password'"
    with pytest.raises(TypeError) as e:
        Sign().sign("A123456789", "text", "cert.p12", "", "")
    assert str(e.value) == "Sign.sign() takes 5 positional arguments but 6 were given"


# Keys kept between signatures ------------------------------------------------------------

def copy_of(source, folder, name="user.p12"):
    """A fresh copy of a certificate file, so each test starts with a file nothing kept yet."""
    path = folder / name
    shutil.copyfile(source, path)
    return path


def sign_with(path, password, text="A123456789 TXF B 1 "):
    return Sign().sign("A123456789", text, str(path), password)


def signed_by(c, r, cert, text, tmp_path):
    """Whether `r` is a valid detached signature of `text` by exactly the certificate `cert`."""
    (tmp_path / "p7.der").write_bytes(base64.b64decode(r.sign_data, validate=True))
    (tmp_path / "content").write_bytes(text.encode())
    return openssl_ok("cms", "-verify", "-binary", "-inform", "DER", "-in", tmp_path / "p7.der",
                      "-content", tmp_path / "content", "-nointern", "-certfile", cert,
                      "-CAfile", c.ca, "-purpose", "any", "-out", "/dev/null")


def test_a_kept_key_signs_without_reading_the_file_until_the_cache_is_cleared(c, tmp_path):
    p12 = copy_of(c.rsa.p12, tmp_path)
    with FileWatch(p12) as watch:
        first = sign_with(p12, c.password)
        assert first.isok and watch.events() == (True, True)
        again = sign_with(p12, c.password)
        assert again.isok and watch.events() == (True, False)  # looked at, not read
        assert again.sign_data == first.sign_data
        clear_key_cache()
        assert sign_with(p12, c.password).sign_data == first.sign_data
        assert watch.events() == (True, True)


@pytest.mark.parametrize("how", ["rewritten in place", "rewritten keeping its modification time",
                                 "replaced by another file"])
def test_a_changed_file_is_read_again(c, tmp_path, how):
    p12 = copy_of(c.rsa.p12, tmp_path)
    text = "A123456789 TXF B 1 "
    r = sign_with(p12, c.password, text)
    assert r.isok and signed_by(c, r, c.rsa.cert, text, tmp_path)
    # The other user's file, padded to the same size (bytes after the container are ignored), so
    # only the inode or the file's times tell the change.
    stat = p12.stat()
    other = c.ec.p12.read_bytes()
    other += bytes(stat.st_size - len(other))
    if how == "replaced by another file":
        (tmp_path / "new.p12").write_bytes(other)
        os.replace(tmp_path / "new.p12", p12)
    else:
        p12.write_bytes(other)
        if how == "rewritten keeping its modification time":
            os.utime(p12, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    assert p12.stat().st_size == stat.st_size
    r = sign_with(p12, c.password, text)
    assert r.isok, r.errormsg
    assert signed_by(c, r, c.ec.cert, text, tmp_path)
    assert not signed_by(c, r, c.rsa.cert, text, tmp_path)


def test_failures_after_a_success_come_from_the_file(c, tmp_path):
    p12 = copy_of(c.rsa.p12, tmp_path)
    assert sign_with(p12, c.password).isok
    cases = [  # what happens to the file, the password, the code and words of the failure
        (None, "wrong-" + c.password, ErrCode.SM_RTN_CERT_NOT_FOUND, "wrong password"),
        (None, c.password + "\0", ErrCode.SM_RTN_CERT_NOT_FOUND, "NUL character"),
        (lambda: p12.write_bytes(b"junk"), c.password, ErrCode.SM_RTN_CERT_NOT_FOUND, "not a PKCS#12"),
        (lambda: p12.unlink(), c.password, ErrCode.SM_RTN_CERT_NOT_FOUND, "No such file"),
        (lambda: p12.mkdir(), c.password, ErrCode.SM_RTN_CERT_NOT_FOUND, "Is a directory"),
    ]
    for change, password, code, words in cases:
        if change:
            change()
        r = sign_with(p12, password)
        assert (r.isok, r.sign_data, r.errorcode) == (False, "", code), words
        assert words in r.errormsg
        if change is None:  # the right password is still served
            assert sign_with(p12, c.password).isok


def test_the_least_recently_used_file_goes_first(c, tmp_path):
    files = [copy_of(c.rsa.p12, tmp_path, f"user{i}.p12") for i in range(9)]
    for p12 in files[:8]:
        assert sign_with(p12, c.password).isok
    assert sign_with(files[0], c.password).isok  # used again: now the most recent
    assert sign_with(files[8], c.password).isok  # a ninth file: the oldest goes
    for p12, read in [(files[0], False), (files[2], False), (files[8], False), (files[1], True)]:
        with FileWatch(p12) as watch:
            assert sign_with(p12, c.password).isok
            assert watch.events() == (True, read), p12.name


def test_signatures_made_on_many_threads_at_once_equal_the_one_thread_signature(c, tmp_path):
    p12 = copy_of(c.rsa.p12, tmp_path)
    texts = [f"A123456789 TXF B {n} " for n in range(3)]
    # signed on this thread with the key just read from the file, never with a kept one
    expected = {t: SigmoraCore.sign_pkcs7(str(p12), c.password, "SHA256", t, True) for t in texts}
    count = (os.cpu_count() or 1) + 4  # more signers at once than kept keys wait idle
    start = threading.Barrier(count + 1)
    results = [[] for _ in range(count)]

    def run(out):
        start.wait(timeout=30)
        for _ in range(3):
            for t in texts:
                out.append((t, sign_with(p12, c.password, t)))

    threads = [threading.Thread(target=run, args=(out,)) for out in results]
    for t in threads:
        t.start()
    start.wait(timeout=30)
    for _ in range(3):  # kept keys dropped while signatures are under way
        clear_key_cache()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads)
    made = [row for out in results for row in out]
    assert len(made) == count * 9
    assert all(r.isok and r.sign_data == expected[t] for t, r in made)
    for t, r in made[:len(texts)]:
        assert signed_by(c, r, c.rsa.cert, t, tmp_path)


def test_cache_control_stays_out_of_the_names_other_modules_import():
    import korvex.core.sign as module
    import korvex.korvex as facade

    assert module.clear_key_cache is clear_key_cache
    assert "clear_key_cache()" in module.__doc__
    assert not hasattr(facade, "clear_key_cache") and facade.Sign is Sign


def test_logout_drops_the_kept_keys(session, broker, c, tmp_path):
    p12 = copy_of(c.rsa.p12, tmp_path)
    broker.profile["checkmode"] = "1"
    with FileWatch(p12) as watch:
        assert session.login(broker, ca_path=str(p12), ca_password=c.password).ok
        assert watch.events() == (True, True)  # read by the login's signature
        assert sign_with(p12, c.password).isok
        assert watch.events() == (True, False)  # kept
        session.k.logout()
        assert sign_with(p12, c.password).isok
        assert watch.events() == (True, True)  # read again after logout

    p12.unlink()
    result = session.login(broker, ca_path=str(p12), ca_password=c.password)
    assert result.ok is False and "No such file" in result.error
    assert len(broker.requests_to("/VA")) == 1
