"""The kit's C interface, loaded with ctypes: where the library is looked for, its version, and the
structs and functions of responder_c.h as ctypes declares them."""

from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path
from typing import Any

# The header this package was written for: RESPONDER_C_VERSION_MAJOR, and the oldest
# RESPONDER_C_VERSION_NUMBER whose calls it makes.
C_VERSION_MAJOR = 1
C_VERSION_NUMBER = 10300

OK = 0
PENDING = 1
READ_SIZE = 4096  # RESPONDER_READ_SIZE: no reply is ever longer than one read of it
MAX_REQUEST_SIZE = 4096
NO_TIMEOUT = 0xFFFFFFFF
ERROR_MESSAGE_SIZE = 512
RESULT_CAPACITY = 12
PROBLEM_CAPACITY = 128

LIBRARY_NAME = "responder_c.dll" if sys.platform == "win32" else "libresponder_c.so.1"
# Where the library lies in an install of the kit: bin/ on Windows, beside the programs.
_INSTALL_DIRECTORY = "bin" if sys.platform == "win32" else "lib"


class LibraryError(ImportError):
    """The C interface's library could not be found or loaded, or is of another major version."""


class Error(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("code_kind", ctypes.c_int32),
        ("code", ctypes.c_int32),
        ("message", ctypes.c_char * ERROR_MESSAGE_SIZE),
    ]


class Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("timeout_ms", ctypes.c_uint32),
        ("capture_error", ctypes.c_int32),
        ("error_limit", ctypes.c_uint32),
    ]


class Reply(ctypes.Structure):
    # `bytes` is a pointer to the caller's buffer, not a c_char_p: ctypes would read a c_char_p
    # as a string and cut it at its first NUL.
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("verdict", ctypes.c_int32),
        ("result_size", ctypes.c_uint32),
        ("result", ctypes.c_char * RESULT_CAPACITY),
        ("problem", ctypes.c_char * PROBLEM_CAPACITY),
        ("bytes", ctypes.POINTER(ctypes.c_char)),
        ("bytes_capacity", ctypes.c_size_t),
        ("bytes_size", ctypes.c_size_t),
    ]


_CLIENT = ctypes.c_void_p
_ERROR = ctypes.POINTER(Error)
_SIGNATURES: dict[str, tuple[Any, list[Any]]] = {
    "responder_version": (ctypes.c_char_p, []),
    "responder_c_version_number": (ctypes.c_int32, []),
    "responder_error_kind_name": (ctypes.c_char_p, [ctypes.c_int32]),
    "responder_verdict_name": (ctypes.c_char_p, [ctypes.c_int32]),
    "responder_options_init": (None, [ctypes.POINTER(Options)]),
    "responder_reply_init": (None, [ctypes.POINTER(Reply)]),
    "responder_start": (
        ctypes.c_int,
        [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, ctypes.c_char_p,
         ctypes.POINTER(Options), ctypes.POINTER(_CLIENT), _ERROR],
    ),
    "responder_send": (
        ctypes.c_int, [_CLIENT, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Reply), _ERROR]
    ),
    "responder_check_version": (ctypes.c_int, [_CLIENT, _ERROR]),
    "responder_begin_send": (ctypes.c_int, [_CLIENT, ctypes.c_void_p, ctypes.c_size_t, _ERROR]),
    "responder_wait_handle": (ctypes.c_ssize_t, [_CLIENT]),
    "responder_time_left": (ctypes.c_uint32, [_CLIENT]),
    "responder_take_reply": (ctypes.c_int, [_CLIENT, ctypes.POINTER(Reply), _ERROR]),
    "responder_close": (ctypes.c_int, [_CLIENT, ctypes.POINTER(ctypes.c_int), _ERROR]),
    "responder_kill": (ctypes.c_int, [_CLIENT, _ERROR]),
    "responder_set_timeout": (ctypes.c_int, [_CLIENT, ctypes.c_uint32, _ERROR]),
    "responder_free": (None, [_CLIENT]),
}


def candidates(path: str | os.PathLike[str] | None = None) -> list[Path]:
    """Where the library is looked for, in order: the path the caller gives; the package's own
    directory, where a wheel carries it; then the install's lib/ (Windows: bin/) in each
    directory above the package, as a package installed under the kit's prefix finds it."""
    if path is not None:
        return [Path(path)]
    here = Path(__file__).resolve().parent
    places = [here / LIBRARY_NAME]
    places += [above / _INSTALL_DIRECTORY / LIBRARY_NAME for above in here.parents]
    return places


def load(path: str | os.PathLike[str] | None = None) -> ctypes.CDLL:
    """The C interface's library, its functions declared; LibraryError, naming every place looked
    at, when none is there or loads, and when its major version is not the one this package was
    written for or it is older than the calls this package makes."""
    looked: list[str] = []
    for place in candidates(path):
        if not place.is_file():
            looked.append(f"{place} (not there)")
            continue
        try:
            library = ctypes.CDLL(str(place))
        except OSError as error:
            looked.append(f"{place} ({error})")
            continue
        _check_version(library, place)
        for name, (result, arguments) in _SIGNATURES.items():
            function = getattr(library, name)
            function.restype = result
            function.argtypes = arguments
        return library
    raise LibraryError(f"cannot load the responder's C library {LIBRARY_NAME}: looked at "
                       + "; ".join(looked))


def _check_version(library: ctypes.CDLL, place: Path) -> None:
    number_of = library.responder_c_version_number
    number_of.restype = ctypes.c_int32
    number = int(number_of())
    major = number // 10000
    if major != C_VERSION_MAJOR or number < C_VERSION_NUMBER:
        found = f"{major}.{number // 100 % 100}"
        wanted = f"{C_VERSION_MAJOR}.{C_VERSION_NUMBER // 100 % 100}"
        raise LibraryError(f"{place} is the C interface {found}; this package needs {wanted} "
                           f"or a later {C_VERSION_MAJOR}.x")
