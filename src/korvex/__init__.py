"""Client library of the broker's electronic trading services."""

__version__ = "1.0.0"
