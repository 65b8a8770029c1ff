"""A host for the responder: start it, send requests, verify the tag of each reply, blocking
(Client) or from an asyncio loop (AsyncClient), over the kit's C interface."""

from ._library import LibraryError, load
from .aio import AsyncClient
from .client import DEFAULT_TIMEOUT, Client, Reply, Verdict, bundled_program
from .errors import (
    BadSecret,
    CannotStart,
    Closed,
    Ended,
    OtherError,
    OutOfStep,
    RequestRefused,
    ResponderError,
    TimedOut,
    WrongReply,
)

__all__ = [
    "AsyncClient",
    "BadSecret",
    "CannotStart",
    "Client",
    "Closed",
    "DEFAULT_TIMEOUT",
    "Ended",
    "LibraryError",
    "OtherError",
    "OutOfStep",
    "Reply",
    "RequestRefused",
    "ResponderError",
    "TimedOut",
    "Verdict",
    "WrongReply",
    "bundled_program",
    "load",
]
