"""Simulated broker: the web API and the TCP servers of every channel, on 127.0.0.1.

Written in plain Python from the protocol descriptions, never importing korvex, so that
every test checks the library against an independent reading of the wire. Tests script each
server on its own; `python -m sim` (`sim.whole`) runs them all together, as a broker an
application can be tried against.
"""
