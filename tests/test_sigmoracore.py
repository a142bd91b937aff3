import base64
import binascii
import collections
import datetime
import json
import re
import threading

import pytest

from sim import certs as mk
from sim.certs import openssl, openssl_ok

import korvex.sigmora.sigmoracore as core
from korvex.sigmora.faultmap import ErrCode
from korvex.sigmora.sigmoracore import SigmoraCore as S

OK, ERROR, PARAM, NOT_FOUND, INVALID_CERT = 0, 5001, 5005, 5010, 5040


@pytest.fixture(scope="session")
def c(tmp_path_factory):
    return mk.make(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def test_mode(monkeypatch):
    monkeypatch.setattr(core, "test_mode", True)


def on_new_thread(fn):
    out = []
    t = threading.Thread(target=lambda: out.append(fn()))
    t.start()
    t.join(timeout=30)
    assert not t.is_alive()
    return out[0]


def mark(code):
    """Leaves `code` as this thread's last return code."""
    if code == PARAM:
        S.generate_key_pair(None)
    elif code == INVALID_CERT:
        S.generate_csr()
    assert S.get_faultmap() == code


# --- return-code table -------------------------------------------------------------------


def test_errcode_table():
    names = [n for n in vars(ErrCode) if not n.startswith("_")]
    assert len(names) == 90
    assert names[:3] == ["SM_RTN_SUCCESS", "SM_RTN_ERROR", "SM_RTN_MEMALLOC_ERROR"]
    assert names[-1] == "SM_RTN_SOCKET_SETNONBLOCK_ERROR"
    # the issuer/OCSP groups come after the system group, the socket group last
    assert names.index("SIGMORA_RTN_CRL_NOISSUER") == names.index("SM_RTN_BAD_PASSWD") + 1
    assert names.index("SM_RTN_SOCKET_ERROR") == names.index("SIGMORA_RTN_OCSP_RSPSTATUS_UNKNOWN") + 1
    values = {n: getattr(ErrCode, n) for n in names}
    assert all(type(v) is int for v in values.values())
    assert [v for v in values.values() if v == 0] == [0]
    assert all(5001 <= v <= 5909 for n, v in values.items() if n != "SM_RTN_SUCCESS")
    assert ErrCode.SM_RTN_CERT_REVOKED == ErrCode.SM_RTN_CERT_UNSPECIFIED == 5020
    reasons = {"KEY_COMPROMISED": 1, "CA_COMPROMISED": 2, "AFFILIATION_CHANGED": 3, "SUPERSEDED": 4,
               "CESSATION": 5, "HOLD": 6, "REMOVEFROMCRL": 8}
    assert all(values["SM_RTN_CERT_" + k] == 5020 + r for k, r in reasons.items())
    assert (ErrCode.SM_RTN_INVALID_PARAM, ErrCode.SM_RTN_CERT_NOT_FOUND, ErrCode.SM_RTN_INVALID_CERT,
            ErrCode.SIGMORA_RTN_OCSP_RSPSTATUS_UNKNOWN, ErrCode.SM_RTN_BAD_PASSWD) == (5005, 5010, 5040, 5425, 5909)
    assert ErrCode.__doc__ is None and ErrCode.__bases__ == (object,)
    assert core.ErrCode is ErrCode


# --- per-thread code and argument checks -----------------------------------------------------


def test_last_code_is_per_thread(c):
    assert on_new_thread(S.get_faultmap) == ERROR
    assert S.sign_pkcs1(str(c.rsa.p12), c.password, "SHA256", "x")
    assert S.get_faultmap() == S.get_faultmap() == OK
    assert on_new_thread(lambda: (S.sign_pkcs1("/no/such.p12", "", "SHA256", "x"), S.get_faultmap())[1]) == NOT_FOUND
    assert S.get_faultmap() == OK
    assert S().get_faultmap() == OK  # through an instance too
    with pytest.raises(TypeError):
        S.get_faultmap(1)


class Text(str):
    pass


@pytest.mark.parametrize("call", [
    lambda p: S.sign_pkcs1(None, "pw", "SHA256", "x"),
    lambda p: S.sign_pkcs1(p, 1, "SHA256", "x"),
    lambda p: S.sign_pkcs1(p, "pw", Text("SHA256"), "x"),
    lambda p: S.sign_pkcs1(p, "pw", "SHA256"),
    lambda p: S.sign_pkcs1(p, "pw", "SHA256", "x", False),
    lambda p: S.sign_pkcs1(p, "pw", "SHA256", plaintext="x", pfx_file=p),
    lambda p: S.sign_pkcs7(p, None, "SHA256", "x"),
    lambda p: S.sign_pkcs7(p, "pw", "SHA256", "x", detached=True, extra=1),
    lambda p: S.parse_cert(pfx_file=b"file"),
    lambda p: S.parse_cert(None, None, Text("x")),
    lambda p: S.generate_key_pair(True),
    lambda p: S.generate_key_pair(2048.0),
    lambda p: S.generate_csr(2048, "SHA256", collections.OrderedDict()),
    lambda p: S.generate_csr(2048, hash_algorithm=b"SHA256"),
    lambda p: S.generate_csr(2048, "SHA256", {}, 1),
])
def test_refused_arguments_keep_the_code(c, call):
    mark(INVALID_CERT)
    with pytest.raises(TypeError):
        call(str(c.rsa.p12))
    assert S.get_faultmap() == INVALID_CERT


def test_type_error_names_the_first_offending_argument(c):
    with pytest.raises(TypeError, match="'pfx_password'"):
        S.sign_pkcs7(str(c.rsa.p12), None, None, "x")


# --- PKCS#1 ---------------------------------------------------------------------------------


def verify_pkcs1(user, digest, text, signature, tmp_path):
    (tmp_path / "sig").write_bytes(base64.b64decode(signature, validate=True))
    (tmp_path / "data").write_bytes(text.encode())
    return openssl_ok("dgst", f"-{digest}", "-verify", user.pubkey, "-signature", tmp_path / "sig",
                      tmp_path / "data")


@pytest.mark.parametrize("digest", ["sha256", "SHA1", "Sha384", "sha512", "sha3_256"])
def test_pkcs1_signature_verifies(c, tmp_path, digest):
    text = "委託 order 1 \n"
    sig = S.sign_pkcs1(str(c.rsa.p12), c.password, digest, text)
    assert S.get_faultmap() == OK
    assert len(sig) == 344 and len(base64.b64decode(sig)) == 256
    assert verify_pkcs1(c.rsa, digest.lower().replace("_", "-"), text, sig, tmp_path)
    assert S.sign_pkcs1(str(c.rsa.p12), c.password, digest.upper(), text) == sig


def test_pkcs1_empty_text_and_other_files(c, tmp_path):
    sig = S.sign_pkcs1(str(c.empty_password_p12), "", "SHA256", "")
    assert verify_pkcs1(c.rsa, "sha256", "", sig, tmp_path)
    if c.legacy_p12 is None:
        pytest.skip("openssl has no legacy PKCS#12 encryption here")
    assert S.sign_pkcs1(str(c.legacy_p12), c.password, "SHA256", "") == sig


def failure_cases(c, tmp_path):
    garbage = tmp_path / "garbage.p12"
    garbage.write_bytes(b"not a container")
    p12, pw = str(c.rsa.p12), c.password
    return {
        "missing file": ("/no/such/file.p12", pw, "SHA256", "x"),
        "folder": (str(tmp_path), pw, "SHA256", "x"),
        "empty name": ("", pw, "SHA256", "x"),
        "wrong password": (p12, "wrong", "SHA256", "x"),
        "not a container": (str(garbage), pw, "SHA256", "x"),
        "NUL in path": (p12 + "\0.bak", pw, "SHA256", "x"),
        "NUL in password": (p12, pw + "\0tail", "SHA256", "x"),
        "password not encodable": (p12, "\ud800", "SHA256", "x"),
        "text not encodable": (p12, pw, "SHA256", "\udcff"),
        "unknown digest": (p12, pw, "SHA257", "x"),
        "NUL in digest": (p12, pw, "SHA256\0", "x"),
        "unknown digest, missing file": ("/no/such/file.p12", pw, "nope", "x"),
        "no key": (str(c.no_key_p12), pw, "SHA256", "x"),
        "EC key": (str(c.ec.p12), pw, "SHA256", "x"),
        "digest needs a size": (p12, pw, "SHAKE128", "x"),
    }


PKCS1_CODES = {"missing file": NOT_FOUND, "folder": NOT_FOUND, "empty name": NOT_FOUND,
               "wrong password": NOT_FOUND, "not a container": NOT_FOUND, "NUL in path": NOT_FOUND,
               "NUL in password": NOT_FOUND, "password not encodable": NOT_FOUND,
               "text not encodable": NOT_FOUND, "unknown digest": PARAM, "NUL in digest": PARAM,
               "unknown digest, missing file": NOT_FOUND, "no key": PARAM, "EC key": ERROR,
               "digest needs a size": ERROR}
PKCS7_CODES = dict(PKCS1_CODES, **{"no key": ERROR, "EC key": OK})


@pytest.mark.parametrize("case", list(PKCS1_CODES))
def test_pkcs1_and_pkcs7_failure_codes(c, tmp_path, case):
    args = failure_cases(c, tmp_path)[case]
    assert (S.sign_pkcs1(*args), S.get_faultmap()) == ("", PKCS1_CODES[case])
    result = S.sign_pkcs7(*args)
    assert S.get_faultmap() == PKCS7_CODES[case]
    assert bool(result) == (PKCS7_CODES[case] == OK)


@pytest.mark.parametrize("sign", [S.sign_pkcs1, S.sign_pkcs7])
@pytest.mark.parametrize("case, error", [
    ("missing file", FileNotFoundError), ("folder", IsADirectoryError), ("wrong password", ValueError),
    ("NUL in path", ValueError), ("text not encodable", UnicodeEncodeError), ("unknown digest", ValueError),
    ("no key", ValueError),
])
def test_test_mode_raises_the_failure(c, tmp_path, test_mode, sign, case, error):
    mark(PARAM)
    args = failure_cases(c, tmp_path)[case]
    with pytest.raises(error) as raised:
        sign(*args)
    if issubclass(error, OSError):  # names the file, as open() would
        assert raised.value.filename == args[0]
    assert S.get_faultmap() == ERROR
    assert sign(str(c.rsa.p12), c.password, "SHA256", "x")  # success is unchanged
    assert S.get_faultmap() == OK


# --- PKCS#7 ---------------------------------------------------------------------------------


def cms_verify(c, der, tmp_path, content=None):
    """The content openssl recovers (checking the chain up to the CA), or None when it refuses."""
    (tmp_path / "p7.der").write_bytes(der)
    args = ["cms", "-verify", "-binary", "-inform", "DER", "-in", tmp_path / "p7.der", "-CAfile", c.ca,
            "-purpose", "any"]
    if content is not None:
        (tmp_path / "content").write_bytes(content)
        args += ["-content", tmp_path / "content"]
    try:
        return openssl(*args)
    except RuntimeError:
        return None


def test_every_call_reads_the_file_even_when_the_signer_keeps_its_key(c):
    from korvex.core.sign import Sign
    from sign_helpers import FileWatch

    assert Sign().sign("A123456789", "text", str(c.rsa.p12), c.password).isok
    calls = [lambda: S.sign_pkcs1(str(c.rsa.p12), c.password, "SHA256", "text"),
             lambda: S.sign_pkcs7(str(c.rsa.p12), c.password, "SHA256", "text"),
             lambda: S.parse_cert(str(c.rsa.p12), c.password)]
    with FileWatch(c.rsa.p12) as watch:
        for call in calls:
            assert call() and S.get_faultmap() == OK
            assert watch.events() == (True, True)


def test_pkcs7_embedded(c, tmp_path):
    text = "line 1\nline 2\r\nend 委託"
    p7 = S.sign_pkcs7(str(c.rsa.p12), c.password, "sha256", text)
    assert S.get_faultmap() == OK
    der = base64.b64decode(p7, validate=True)
    assert cms_verify(c, der, tmp_path) == "line 1\r\nline 2\r\nend 委託".encode()
    printed = openssl("pkcs7", "-inform", "DER", "-in", tmp_path / "p7.der", "-print_certs").decode()
    assert printed.count("BEGIN CERTIFICATE") == 1 and "CN=A123456789" in printed.replace(" = ", "=")
    structure = openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in", tmp_path / "p7.der").decode()
    assert re.search(r"signedAttrs:\s*<ABSENT>", structure) and re.search(r"unsignedAttrs:\s*<ABSENT>", structure)
    assert "d.issuerAndSerialNumber:" in structure
    # no signing time: the same input gives the same structure
    assert S.sign_pkcs7(str(c.rsa.p12), c.password, "SHA256", text) == p7
    assert S.sign_pkcs7(str(c.rsa.p12), c.password, "ShA256", text, False) == p7


def test_pkcs7_detached(c, tmp_path):
    text = "a\nb"
    p7 = S.sign_pkcs7(str(c.rsa.p12), c.password, "SHA256", text, detached=True)
    der = base64.b64decode(p7)
    assert cms_verify(c, der, tmp_path) is None  # nothing to verify without the content
    assert cms_verify(c, der, tmp_path, b"a\r\nb") == b"a\r\nb"
    assert cms_verify(c, der, tmp_path, b"a\r\nc") is None


@pytest.mark.parametrize("detached, embedded", [(1, False), ("yes", False), (0, True), (None, True), ("", True)])
def test_pkcs7_detached_by_truth(c, tmp_path, detached, embedded):
    der = base64.b64decode(S.sign_pkcs7(str(c.rsa.p12), c.password, "SHA256", "x", detached))
    assert (cms_verify(c, der, tmp_path) == b"x") == embedded


def test_pkcs7_ec_key_and_empty_text(c, tmp_path):
    der = base64.b64decode(S.sign_pkcs7(str(c.ec.p12), c.password, "SHA384", ""))
    assert S.get_faultmap() == OK
    assert cms_verify(c, der, tmp_path) == b""


# --- certificate reading --------------------------------------------------------------------

KEYS = ["subject", "issuer", "serial_number", "version", "public_key", "not_valid_before",
        "not_valid_after", "signature_algorithm", "signature_hash_algorithm", "signature"]


def openssl_date(text):
    return datetime.datetime.strptime(text, "%b %d %H:%M:%S %Y GMT").strftime("%Y-%m-%dT%H:%M:%S+00:00")


@pytest.mark.parametrize("user, hash_name", [("rsa", "sha256"), ("ec", "sha256")])
def test_parse_cert_matches_openssl(c, user, hash_name):
    u = getattr(c, user)
    record = S.parse_cert(str(u.p12), c.password)
    assert S.get_faultmap() == OK
    assert list(record) == KEYS
    want = mk.x509_fields(u.cert)
    assert record["subject"] == want["subject"]
    assert record["issuer"] == want["issuer"] == "CN=Test Root,O=Korvex Test"
    assert record["serial_number"] == want["serial_number"]
    assert record["version"] == want["version"] == "v3"
    assert record["public_key"] == want["public_key"]
    assert record["not_valid_before"] == openssl_date(want["not_before"])
    assert record["not_valid_after"] == openssl_date(want["not_after"])
    assert record["signature_algorithm"] == want["signature_algorithm"]
    assert record["signature_hash_algorithm"] == hash_name
    assert record["signature"] == want["signature"]
    # the same certificate from Base64 DER, with line breaks and blanks inside
    b64 = u.der_base64()
    assert S.parse_cert(base64_cert=b64[:40] + "\n " + b64[40:]) == record
    assert S.get_faultmap() == OK


def test_parse_cert_subject_escaping(c):
    assert S.parse_cert(str(c.rsa.p12), c.password)["subject"] == "CN=A123456789,O=Broker\\, Inc.,C=TW"


def test_parse_cert_sources(c):
    p12, pw, b64 = str(c.rsa.p12), c.password, c.ec.der_base64()
    rsa = S.parse_cert(p12, pw)
    cases = [
        ((p12, pw, "not base64 at all!"), rsa, OK),      # the file wins
        ((p12, None, b64), "ec", OK),                   # a lone file name is ignored
        ((None, pw, b64), "ec", OK),
        ((p12, None, None), {}, PARAM),
        ((None, pw, None), {}, PARAM),
        ((None, None, None), {}, PARAM),
        (("", "", None), {}, NOT_FOUND),
        ((p12, "wrong", None), {}, NOT_FOUND),
        (("/no/such.p12", pw, None), {}, NOT_FOUND),
        ((p12 + "\0", pw, None), {}, NOT_FOUND),
        ((str(c.no_key_p12), pw, None), {}, NOT_FOUND),
        ((None, None, ""), {}, INVALID_CERT),
        ((None, None, base64.b64encode(b"\x30\x03\x02\x01\x01").decode()), {}, INVALID_CERT),
        ((None, None, base64.b64encode(base64.b64decode(b64) + b"\0\0\0").decode()), {},
         INVALID_CERT),                                 # bytes after the certificate
    ]
    for args, want, code in cases:
        got = S.parse_cert(*args)
        if want == "ec":
            assert got["subject"] == "CN=B987654321,C=TW", args
        else:
            assert got == want, args
        assert S.get_faultmap() == code, args
    assert S.parse_cert() is not S.parse_cert()


@pytest.mark.parametrize("text, error", [("QUJDRA=", binascii.Error), ("QQ", binascii.Error),
                                         ("QUJD\u00e9", ValueError)])
def test_parse_cert_bad_base64_raises(text, error):
    mark(PARAM)
    with pytest.raises(error):
        S.parse_cert(base64_cert=text)
    assert S.get_faultmap() == ERROR


def test_parse_cert_ed25519_raises_and_ignores_test_mode(c, monkeypatch):
    b64 = base64.b64encode(openssl("x509", "-in", c.ed25519_cert, "-outform", "DER")).decode()
    with pytest.raises(ValueError):
        S.parse_cert(base64_cert=b64)
    assert S.get_faultmap() == ERROR
    monkeypatch.setattr(core, "test_mode", True)
    assert S.parse_cert(str(c.rsa.p12), "wrong") == {}
    assert S.get_faultmap() == NOT_FOUND


# --- key pairs and requests -----------------------------------------------------------------


def pem_text(pem, *args):
    return openssl("pkey", *args, "-noout", "-text", data=pem.encode()).decode()


@pytest.mark.parametrize("length", [None, 0, 1000, -2048, 8192, 2 ** 70])
def test_key_pair_refused_lengths(length):
    mark(INVALID_CERT)
    assert S.generate_key_pair(length) == ""
    assert S.get_faultmap() == PARAM
    assert S.generate_key_pair() == "" and S.get_faultmap() == PARAM


@pytest.mark.parametrize("length, marker", [(256, "prime256v1"), (384, "secp384r1"),
                                            (512, "secp521r1"), (521, "secp521r1")])
def test_key_pair_curves(length, marker):
    pair = json.loads(S.generate_key_pair(length))
    assert S.get_faultmap() == OK
    assert f"ASN1 OID: {marker}" in pem_text(pair["private_key"])


def test_key_pair_rsa_2048():
    text = S.generate_key_pair(2048)
    assert S.get_faultmap() == OK
    assert "\n" not in text and "\\n" in text and text.startswith('{"private_key": "-----BEGIN PRIVATE KEY-----\\n')
    pair = json.loads(text)
    assert list(pair) == ["private_key", "public_key"]
    assert pair["public_key"].startswith("-----BEGIN PUBLIC KEY-----\n")
    assert all(p.endswith("\n") and all(len(l) <= 64 for l in p.splitlines()) for p in pair.values())
    details = pem_text(pair["private_key"])
    assert "Private-Key: (2048 bit, 2 primes)" in details and "publicExponent: 65537" in details
    assert openssl("pkey", "-pubout", data=pair["private_key"].encode()).decode() == pair["public_key"]
    assert json.loads(S.generate_key_pair(2048)) != pair


def csr_of(result):
    record = json.loads(result)
    req = record["csr"].encode()
    text = openssl("req", "-noout", "-text", "-verify", data=req).decode()
    subject = openssl("req", "-noout", "-subject", "-nameopt", "oneline", data=req).decode().strip()
    return record, text, subject.split("=", 1)[1]


def test_csr_rsa_without_subject():
    result = S.generate_csr(2048, "sha256")
    assert S.get_faultmap() == OK
    record, text, subject = csr_of(result)
    assert list(record) == ["private_key", "public_key", "csr"]
    assert record["csr"].startswith("-----BEGIN CERTIFICATE REQUEST-----\n")
    assert "Signature Algorithm: sha256WithRSAEncryption" in text and subject == ""
    assert "Attributes:\n            (none)\n" in text
    assert openssl("req", "-noout", "-pubkey", data=record["csr"].encode()).decode() == record["public_key"]


def test_csr_ec_subject_in_insertion_order():
    subject = {"COMMON_NAME": "A123456789", "cn": "skipped", "COUNTRY_NAME": "TW", 7: "x",
               "EMAIL_ADDRESS": "a@example.com", "ORGANIZATION_NAME": "券商"}
    before = dict(subject)
    record, text, name = csr_of(S.generate_csr(256, "sHa384", subject))
    assert S.get_faultmap() == OK and subject == before
    assert "Signature Algorithm: ecdsa-with-SHA384" in text and "prime256v1" in text
    assert name == "CN = A123456789, C = TW, emailAddress = a@example.com, O = \\E5\\88\\B8\\E5\\95\\86"


@pytest.mark.parametrize("args, code", [
    ((), INVALID_CERT),
    ((None, "SHA256"), INVALID_CERT),
    ((1000, "SHA256"), INVALID_CERT),
    ((1000, "nope"), INVALID_CERT),
    ((2048,), PARAM),
    ((256, "nope", {"COMMON_NAME": 1}), PARAM),
    ((256, "SHA256\0"), PARAM),
    ((256, "SHA256", {"COMMON_NAME": "a\0b"}), ERROR),
])
def test_csr_failure_codes(args, code):
    assert S.generate_csr(*args) == ""
    assert S.get_faultmap() == code


@pytest.mark.parametrize("args, error", [
    ((256, "SHA256", {"COMMON_NAME": 12}), TypeError),
    ((256, "SHA256", {"COUNTRY_NAME": "TWN"}), ValueError),
    ((256, "SHAKE256"), ValueError),
])
def test_csr_raised_failures_leave_error(args, error):
    with pytest.raises(error):
        S.generate_csr(*args)
    assert S.get_faultmap() == ERROR  # not the 0 of the key pair made first


def test_csr_uses_the_public_key_pair_operation(monkeypatch):
    monkeypatch.setattr(S, "generate_key_pair", staticmethod(lambda key_length=None: "not json"))
    assert S.generate_csr(2048, "SHA256") == ""
    assert S.get_faultmap() == INVALID_CERT
