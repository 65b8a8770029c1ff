"""The errors of the host kit, one class per kind of responder_c.h's list (error_kinds.h), under
one base class. tests/test_kinds.py holds the classes to the header's list and to the library's
names, so that a kind added in C cannot be missed here."""

from __future__ import annotations


class ResponderError(Exception):
    """A call failed: `kind` is the kind's word ("timed_out"), `message` the library's line for a
    person, `code` the system's code (0 when there is none) and `code_kind` what sort of code it
    is (responder_code_kind)."""

    kind = "other"

    def __init__(self, message: str, code: int = 0, code_kind: int = 0) -> None:
        super().__init__(message)
        self.message = message
        self.code = code
        self.code_kind = code_kind


class OtherError(ResponderError):
    """No kind below fits; a system call's own failure among them."""

    kind = "other"


class CannotStart(ResponderError):
    """The program was not found, or did not start."""

    kind = "cannot_start"


class TimedOut(ResponderError):
    """A write, a reply or an exit did not come within the timeout."""

    kind = "timed_out"


class Ended(ResponderError):
    """The responder ended, or closed its output, instead of answering."""

    kind = "ended"


class OutOfStep(ResponderError):
    """A late reply or a half request lies between host and responder."""

    kind = "out_of_step"


class RequestRefused(ResponderError):
    """The request, an argument or the program cannot be used as it is."""

    kind = "request_refused"


class BadSecret(ResponderError):
    """The secret file is missing, unreadable or not six letters or digits."""

    kind = "bad_secret"


class Closed(ResponderError):
    """The client was closed, killed or moved from: start a new one."""

    kind = "closed"


class WrongReply(ResponderError):
    """A reply came, but not the one the call needs."""

    kind = "wrong_reply"


# By the kind's value in the C interface (RESPONDER_ERROR_*), as a failed call returns its
# negative. 0, RESPONDER_ERROR_NONE, is no error.
BY_C_VALUE: dict[int, type[ResponderError]] = {
    1: OtherError,
    2: CannotStart,
    3: TimedOut,
    4: Ended,
    5: OutOfStep,
    6: RequestRefused,
    7: BadSecret,
    8: Closed,
    9: WrongReply,
}


def from_c(kind: int, message: str, code: int = 0, code_kind: int = 0) -> ResponderError:
    """The error for a C kind's value; OtherError for one this package does not know."""
    return BY_C_VALUE.get(kind, OtherError)(message, code, code_kind)
