import base64

import pytest

from sim import certs as mk
from sim.certs import openssl, openssl_ok

from korvex.core.sign import Sign
from korvex.sigmora.faultmap import ErrCode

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
        (str(c.rsa.p12), "wrong-" + SECRET, ErrCode.SM_RTN_CERT_NOT_FOUND, "password is wrong"),
        (str(tmp_path / "missing.p12"), SECRET, ErrCode.SM_RTN_CERT_NOT_FOUND, "No such file"),
        (str(tmp_path / "junk.p12"), SECRET, ErrCode.SM_RTN_CERT_NOT_FOUND, "not a PKCS#12"),
        (str(c.rsa.p12), c.password + "\0" + SECRET, ErrCode.SM_RTN_CERT_NOT_FOUND, "password is wrong"),
        (str(c.no_key_p12), c.password, ErrCode.SM_RTN_ERROR, "no private key"),
    ]
    for path, password, code, words in cases:
        r = Sign().sign("A123456789", "text", path, password)
        assert (r.isok, r.sign_data, r.errorcode) == (False, "", code), path
        assert words in r.errormsg
        assert SECRET not in r.errormsg and SECRET not in repr(r) and SECRET not in str(r)


def test_sign_arguments():
    with pytest.raises(TypeError, match="'password'"):
        Sign().sign("A123456789", "text", "cert.p12", None)
    with pytest.raises(TypeError):
        Sign().sign("A123456789", "text", "cert.p12")
