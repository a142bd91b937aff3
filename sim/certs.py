"""Certificates for the signing tests, made with the openssl command line in a given folder.

A root CA signs an RSA-2048 and an EC P-256 user certificate (version 3). Each user gets a
PKCS#12 file holding its key, certificate and the CA as chain; further files hold a certificate
without a key, the RSA user with an empty password and, where the command line still offers it,
the RSA user under the legacy RC2/3DES encryption. An Ed25519 certificate is stored as PEM only.
The `openssl` helpers here also verify what the library produced.
"""

from __future__ import annotations

import base64
import pathlib
import re
import subprocess
from dataclasses import dataclass

PASSWORD = "s3cret-pass"


OPENSSL_LIMIT = 30  # seconds a command may take; one takes a fraction of one


def _run_openssl(args, data):
    """`openssl args...` run to its end with `data` (or nothing) as its input. A run that has
    not ended within OPENSSL_LIMIT seconds is killed and made once more (a loaded machine once
    left one hanging); RuntimeError when that one does not end in time either."""
    for attempt in (1, 2):
        try:
            return subprocess.run(["openssl", *map(str, args)], input=data,
                                  stdin=None if data is not None else subprocess.DEVNULL,
                                  capture_output=True, timeout=OPENSSL_LIMIT)
        except subprocess.TimeoutExpired as e:
            if attempt == 2:
                raise RuntimeError(f"openssl {' '.join(map(str, args))} did not end within "
                                   f"{OPENSSL_LIMIT} s, twice") from e


def openssl(*args, data=None):
    """Runs `openssl args...` and returns its standard output as bytes (raises on failure)."""
    done = _run_openssl(args, data)
    if done.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(map(str, args))}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def openssl_ok(*args, data=None):
    return _run_openssl(args, data).returncode == 0


@dataclass
class User:
    key: pathlib.Path      # PEM private key
    cert: pathlib.Path     # PEM certificate
    pubkey: pathlib.Path   # PEM public key
    p12: pathlib.Path      # key, certificate and the CA as chain

    def der_base64(self):
        return base64.b64encode(openssl("x509", "-in", self.cert, "-outform", "DER")).decode()


@dataclass
class Certificates:
    folder: pathlib.Path
    ca: pathlib.Path
    rsa: User
    ec: User
    no_key_p12: pathlib.Path
    empty_password_p12: pathlib.Path
    legacy_p12: pathlib.Path | None
    ed25519_cert: pathlib.Path
    password: str = PASSWORD


def _user(folder, name, keyalg, subject, ca, ca_key):
    key, csr, cert, pub, p12 = (folder / f"{name}.{ext}" for ext in ("key", "csr", "pem", "pub", "p12"))
    openssl("genpkey", *keyalg, "-out", key)
    openssl("req", "-new", "-key", key, "-subj", subject, "-out", csr)
    ext = folder / "leaf.ext"
    ext.write_text("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "30",
            "-sha256", "-extfile", ext, "-out", cert)
    openssl("pkey", "-in", key, "-pubout", "-out", pub)
    openssl("pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca, "-passout",
            f"pass:{PASSWORD}", "-out", p12)
    return User(key, cert, pub, p12)


def make(folder):
    folder = pathlib.Path(folder)
    ca_key, ca = folder / "ca.key", folder / "ca.pem"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
            "-subj", "/O=Korvex Test/CN=Test Root", "-days", "30")
    rsa = _user(folder, "rsa", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
                "/C=TW/O=Broker, Inc./CN=A123456789", ca, ca_key)
    ec = _user(folder, "ec", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
               "/C=TW/CN=B987654321", ca, ca_key)

    no_key = folder / "nokey.p12"
    openssl("pkcs12", "-export", "-nokeys", "-in", rsa.cert, "-passout", f"pass:{PASSWORD}", "-out", no_key)
    empty = folder / "empty.p12"
    openssl("pkcs12", "-export", "-inkey", rsa.key, "-in", rsa.cert, "-passout", "pass:", "-out", empty)
    legacy = folder / "legacy.p12"
    if not openssl_ok("pkcs12", "-export", "-legacy", "-inkey", rsa.key, "-in", rsa.cert,
                      "-passout", f"pass:{PASSWORD}", "-out", legacy):
        legacy = None

    ed_key, ed_cert = folder / "ed.key", folder / "ed.pem"
    openssl("req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", ed_key, "-out", ed_cert,
            "-subj", "/CN=Edwards", "-days", "30")
    return Certificates(folder, ca, rsa, ec, no_key, empty, legacy, ed_cert)


def x509_fields(cert):
    """What `openssl x509` prints for a certificate, in the forms the library gives them."""
    text = openssl("x509", "-in", cert, "-noout", "-text").decode()
    line = lambda opt: openssl("x509", "-in", cert, "-noout", opt, "-nameopt", "RFC2253").decode().strip()
    sig_hex = re.search(r"Signature Value:\s*\n((?:\s+[0-9a-f:]+\n?)+)", text).group(1)
    return {
        "subject": line("-subject").split("=", 1)[1],
        "issuer": line("-issuer").split("=", 1)[1],
        "serial_number": int(line("-serial").split("=", 1)[1], 16),
        "version": "v" + re.search(r"Version: (\d)", text).group(1),
        "public_key": openssl("x509", "-in", cert, "-noout", "-pubkey").decode(),
        "signature_algorithm": re.search(r"Signature Algorithm: (\S+)", text).group(1),
        "signature": re.sub(r"[\s:]", "", sig_hex),
        "not_before": line("-startdate").split("=", 1)[1],
        "not_after": line("-enddate").split("=", 1)[1],
    }
