"""The records that are data classes, handed to `dataclasses` as a typed application does:
mypy --strict accepts turning them into dicts and copying them with a field changed, and rejects
a field that a record does not have."""
import dataclasses
import json
from typing import List

from korvex.korvex import LoginResponse
from korvex.quote.veltrix import FContract


def saved(login: LoginResponse) -> str:
    return json.dumps(dataclasses.asdict(login), default=str)


def retried(login: LoginResponse) -> LoginResponse:
    dataclasses.replace(login, okay=True)  # rejected
    return dataclasses.replace(login, ok=True)


def field_names(key: FContract) -> List[str]:
    return [f.name for f in dataclasses.fields(key)]
