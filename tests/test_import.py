"""What importing the facade loads. What only some calls use (the dataclass, typing, socket and
URL modules that the namespaces name, the web client's libcurl, the crypto library of
signatures) is loaded when first used, and the names are the same objects as before."""
import subprocess
import sys
import textwrap

LOADS = textwrap.dedent("""
    import sys
    import korvex.korvex
    print(sorted(m for m in ("dataclasses", "inspect", "typing", "ipaddress", "urllib.parse",
                             "socket", "korvex.sigmora.sigmoracore") if m in sys.modules))
    maps = open("/proc/self/maps").read()
    print(sorted(lib for lib in ("libcurl", "libcrypto") if lib in maps))
    import korvex.core.linkwell as linkwell, korvex.core.wirepact as wirepact
    facade = sys.modules["korvex.korvex"]
    import dataclasses, socket, typing, urllib.parse
    print(wirepact.dataclass is dataclasses.dataclass, linkwell.Optional is typing.Optional,
          linkwell.socket is socket, facade.urllib.parse is urllib.parse)
""")


def test_the_facade_loads_without_what_only_some_calls_use():
    run = subprocess.run([sys.executable, "-c", LOADS], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["[]", "[]", "True True True True"]
