"""Timing and set-up shared by the order protocol benchmarks (bench_ravik, bench_lomere)."""
import time


def rate(label, fn, seconds):
    """Calls fn(i) for i = 0, 1, ... for about `seconds` and prints calls per second."""
    n, start = 0, time.perf_counter()
    deadline = start + seconds
    while True:
        for _ in range(1000):
            fn(n)
            n += 1
        now = time.perf_counter()
        if now >= deadline:
            break
    per_second = n / (now - start)
    print(f"{label:<48} {per_second:>12,.0f} /s   {1e6 / per_second:7.2f} us each")


def filled(record, fields):
    """A request record with `fields` set."""
    request = record()
    for name, value in fields.items():
        setattr(request, name, value)
    return request


def fill_applier(book, match, fills):
    """fn(i) applying fill i (cycling) to `book`; every fill stays a new one, as the seen fills
    are forgotten whenever the list starts over."""
    def apply_fill(i):
        if i % len(fills) == 0:
            book._matchData.clear()
        book.parse_match(match(fills[i % len(fills)]), "")

    return apply_fill
