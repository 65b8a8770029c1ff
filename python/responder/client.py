"""The blocking client: a responder started with two pipes, requests sent one at a time, each
reply's tag verified. Every call is the C interface's (responder_c.h), with its contract: one
timeout a call, the same verdicts and kinds, a client out of step refusing every later send."""

from __future__ import annotations

import ctypes
import enum
import math
import os
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType

from . import _library
from .errors import CannotStart, Closed, ResponderError, from_c

DEFAULT_TIMEOUT = 10.0  # seconds, RESPONDER_DEFAULT_TIMEOUT_MS

Program = str | os.PathLike[str]


class Verdict(enum.IntEnum):
    """What the tag of a reply says (responder_verdict)."""

    VERIFIED = 0  # one well-formed reply with the identifier's tag
    NOT_VERIFIED = 1  # anything else; Reply.problem says what
    UNTAGGED = 2  # "Bad_Message" alone, the answer to a request without a command


@dataclass(frozen=True)
class Reply:
    """One reply: `verdict`; `result` (b"0;4.4") when verified, b"Bad_Message" when untagged and
    b"" otherwise, so that a forged reply is never taken for a result; `problem`, why it is not
    verified ("" otherwise); `reply`, the bytes one read returned, NUL bytes and all."""

    verdict: Verdict
    result: bytes
    problem: str
    reply: bytes


def bundled_program() -> Path | None:
    """The responder a wheel of the package carries beside it (bin/responder), or None."""
    name = "responder.exe" if sys.platform == "win32" else "responder"
    program = Path(__file__).resolve().parent / "bin" / name
    return program if program.is_file() else None


def as_bytes(text: bytes | str) -> bytes:
    """Bytes as they are; text as UTF-8."""
    return text.encode() if isinstance(text, str) else bytes(text)


def _timeout_ms(timeout: float | None) -> int:
    if timeout is None:
        return _library.NO_TIMEOUT
    # Rounded up, so that a timeout below a millisecond is not taken for 0, which is refused.
    return min(max(math.ceil(timeout * 1000), 0), _library.NO_TIMEOUT - 1)


class Client:
    """A responder and the conversation with it. Use it from one thread at a time. As a context
    manager it closes the responder at the end of the block, raising what close() raises, and
    kills it, and what it started, when the block raises."""

    def __init__(self, library: ctypes.CDLL, handle: ctypes.c_void_p) -> None:
        self._library = library
        self._handle: ctypes.c_void_p | None = handle
        # One reply and one error for every call, made once: a call fills what it says.
        self._read = ctypes.create_string_buffer(_library.READ_SIZE)
        self._reply = _library.Reply()
        library.responder_reply_init(ctypes.byref(self._reply))
        self._reply.bytes = ctypes.cast(self._read, ctypes.POINTER(ctypes.c_char))
        self._reply.bytes_capacity = _library.READ_SIZE
        self._error = _library.Error()
        self._reply_pointer = ctypes.byref(self._reply)
        self._error_pointer = ctypes.byref(self._error)

    @classmethod
    def start(
        cls,
        program: Program | Sequence[Program] | None = None,
        *,
        secret: Program,
        timeout: float | None = DEFAULT_TIMEOUT,
        capture_error: bool = False,
        library: Program | None = None,
    ) -> Client:
        """Starts `program` (a path, or a launcher's words and the path; by default the
        responder the package carries, bundled_program()) with the secret read from the file
        `secret`; `timeout` in seconds bounds each later call (None for no limit). `library` is
        the C library's path, when it is not where load() looks."""
        loaded = _library.load(library)
        if program is None:
            bundled = bundled_program()
            if bundled is None:
                raise CannotStart("this package carries no responder: name the program to start")
            program = bundled
        words = [program] if isinstance(program, (str, os.PathLike)) else list(program)
        command = (ctypes.c_char_p * len(words))(*[os.fsencode(word) for word in words])
        options = _library.Options()
        loaded.responder_options_init(ctypes.byref(options))
        options.timeout_ms = _timeout_ms(timeout)
        options.capture_error = 1 if capture_error else 0
        handle = ctypes.c_void_p()
        error = _library.Error()
        status = loaded.responder_start(command, len(words), os.fsencode(secret),
                                        ctypes.byref(options), ctypes.byref(handle),
                                        ctypes.byref(error))
        _raise_for(status, error)
        return cls(loaded, handle)

    def send(self, request: bytes | str) -> Reply:
        """Writes one request (1 to 4096 bytes), reads its reply and judges it."""
        data = request.encode() if isinstance(request, str) else request
        status = self._library.responder_send(self._client(), data, len(data),
                                              self._reply_pointer, self._error_pointer)
        if status != _library.OK:
            _raise_for(status, self._error)
        return self._taken()

    def check_version(self) -> None:
        """A version query with a fresh identifier; raises unless it is verified and "0;4.4"."""
        _raise_for(self._library.responder_check_version(self._client(), self._error_pointer),
                   self._error)

    def close(self) -> int:
        """Ends the responder and gives its exit code; an error as send()'s, and WrongReply for a
        responder that wrote after its last reply. The client is closed afterwards."""
        code = ctypes.c_int(0)
        error = _library.Error()
        status = self._library.responder_close(self._client(), ctypes.byref(code),
                                               ctypes.byref(error))
        self._free()
        _raise_for(status, error)
        return int(code.value)

    def kill(self) -> None:
        """Ends the responder and everything it started at once, and frees the client."""
        if self._handle is None:
            return
        error = _library.Error()
        status = self._library.responder_kill(self._handle, ctypes.byref(error))
        self._free()
        _raise_for(status, error)

    def set_timeout(self, timeout: float | None) -> None:
        """The timeout of each later call, in seconds; None for no limit."""
        error = _library.Error()
        _raise_for(self._library.responder_set_timeout(self._client(), _timeout_ms(timeout),
                                                       ctypes.byref(error)), error)

    # The waitable send, which the asyncio client drives.

    def begin_send(self, request: bytes | str) -> None:
        """Writes what of the request the pipe takes now and arms the handle; never waits."""
        data = as_bytes(request)
        error = _library.Error()
        _raise_for(self._library.responder_begin_send(self._client(), data, len(data),
                                                      ctypes.byref(error)), error)

    def wait_handle(self) -> int:
        """What an event loop waits on: a descriptor (POSIX) or a HANDLE (Windows)."""
        return int(self._library.responder_wait_handle(self._client()))

    def take_reply(self) -> Reply | None:
        """The reply of the send in flight if it has come, None while it has not and the timeout
        has not passed; TimedOut once it has."""
        status = self._library.responder_take_reply(self._client(), self._reply_pointer,
                                                    self._error_pointer)
        if status == _library.PENDING:
            return None
        if status != _library.OK:
            _raise_for(status, self._error)
        return self._taken()

    def __enter__(self) -> Client:
        return self

    def __exit__(self, kind: type[BaseException] | None, value: BaseException | None,
                 traceback: TracebackType | None) -> None:
        if self._handle is None:
            return
        if kind is not None:
            self.kill()
        else:
            self.close()

    def __del__(self) -> None:
        self._free()

    def _client(self) -> ctypes.c_void_p:
        # Freed once closed or killed: the C interface has nothing left to say of it.
        if self._handle is None:
            raise Closed("the client was closed or killed: start a new one")
        return self._handle

    def _free(self) -> None:
        if self._handle is not None:
            self._library.responder_free(self._handle)
            self._handle = None

    def _taken(self) -> Reply:
        # What the last call put in the reply struct. ctypes gives a char array's bytes up to its
        # NUL; the result and the problem hold none, and the bytes read are taken by their size.
        reply = self._reply
        return Reply(
            _VERDICTS[reply.verdict],
            reply.result[: reply.result_size],
            reply.problem.decode(errors="replace"),
            ctypes.string_at(self._read, reply.bytes_size),
        )


_VERDICTS = tuple(Verdict)


def _raise_for(status: int, error: _library.Error) -> None:
    if status == _library.OK:
        return
    message = bytes(error.message).decode(errors="replace")
    raise from_c(-status, message, int(error.code), int(error.code_kind))


__all__ = ["Client", "Reply", "ResponderError", "Verdict", "DEFAULT_TIMEOUT", "bundled_program"]
