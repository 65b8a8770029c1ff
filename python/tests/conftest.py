"""What the suite runs against, from the environment scripts/test sets, else from a release
build of this checkout: the responder, the fake responders of the C++ suites, the secret file
and the C interface's library."""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path

import pytest

_BUILD = Path(__file__).resolve().parents[2] / "build" / "release"


@dataclass(frozen=True)
class Kit:
    responder: str
    fake: str
    secret: str
    library: str


def _path(variable: str, default: Path) -> str:
    value = os.environ.get(variable, str(default))
    if not Path(value).is_file():
        pytest.fail(f"{variable}: {value} is not there; build the release preset first")
    return value


@pytest.fixture(scope="session")
def kit() -> Kit:
    return Kit(
        responder=_path("RESPONDER_PATH", _BUILD / "bin" / "responder"),
        fake=_path("RESPONDER_FAKE", _BUILD / "bin" / "fake_responder"),
        secret=_path("RESPONDER_SECRET_FILE", _BUILD / "tag-secret"),
        library=_path("RESPONDER_C_LIBRARY", _BUILD / "capi" / "libresponder_c.so.1"),
    )
