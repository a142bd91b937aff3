"""Signatures per second with the signature core: RSA-2048, the PKCS#12 file read and opened
for every call as the application's calls do (PKCS#1 v1.5 with SHA-256, and the detached
PKCS#7 of the signer layer for comparison), on one thread and on several at once.

Run with the built package on PYTHONPATH:  python3 bench/bench_sign.py [seconds]
"""

import pathlib
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from sim import certs  # noqa: E402

from korvex.core.sign import Sign  # noqa: E402
from korvex.sigmora.sigmoracore import SigmoraCore  # noqa: E402

TEXT = "A123456789 TXF 202612 B 1 21050.0 ROD 0 " * 2


def rate(call, seconds, threads=1):
    """Calls per second of `call` over `seconds`, on `threads` threads together."""
    counts = [0] * threads
    stop = time.perf_counter() + seconds

    def run(i):
        n = 0
        while time.perf_counter() < stop:
            call()
            n += 1
        counts[i] = n

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - start)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    with tempfile.TemporaryDirectory() as folder:
        c = certs.make(folder)
        p12, pw = str(c.rsa.p12), c.password
        assert SigmoraCore.sign_pkcs1(p12, pw, "SHA256", TEXT)
        cases = {
            "sign_pkcs1 RSA-2048 SHA256": lambda: SigmoraCore.sign_pkcs1(p12, pw, "SHA256", TEXT),
            "sign_pkcs7 detached RSA-2048 SHA256": lambda: SigmoraCore.sign_pkcs7(p12, pw, "SHA256", TEXT, True),
            "Sign().sign (detached PKCS#7)": lambda: Sign().sign("A123456789", TEXT, p12, pw),
        }
        for name, call in cases.items():
            one = rate(call, seconds)
            four = rate(call, seconds, threads=4)
            print(f"{name:40s} {one:8.0f}/s on 1 thread  {four:8.0f}/s on 4 threads")


if __name__ == "__main__":
    main()
