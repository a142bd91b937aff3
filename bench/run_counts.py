"""The lines of the benches that run a scenario many times: each kind of run with its count per
way it ended."""

import collections


def count_line(label, endings, expected):
    """Prints `label` with how many of `endings` (an iterable of texts) were each text, the most
    common first; returns how many were not `expected`."""
    counts = collections.Counter(endings)
    print(f"{label}: " + ", ".join(f"{n} {s}" for s, n in counts.most_common()), flush=True)
    return sum(counts.values()) - counts[expected]
