"""Printing from the application's thread and from the connections' receive threads at once:
one lock, so lines never run into each other."""

import threading

_lock = threading.Lock()


def say(*parts):
    with _lock:
        print(*parts, flush=True)
