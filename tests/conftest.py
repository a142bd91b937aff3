import pathlib
import sys

import pytest

# The simulated broker lives beside the tests, at the repository root.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_call(item):
    """A test that asks for the fixture `hooked` (a list) gets what reaches the interpreter's
    unraisable hook during its call appended to it. The hook is set here, for the call itself:
    pytest before 9 sets its own around each call, over one that a fixture set."""
    hooked = getattr(item, "funcargs", {}).get("hooked")
    if hooked is None:
        yield
        return
    saved = sys.unraisablehook
    sys.unraisablehook = hooked.append
    try:
        yield
    finally:
        sys.unraisablehook = saved
