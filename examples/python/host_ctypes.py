#!/usr/bin/env python3
"""A host in Python over the kit's C interface, with ctypes and nothing else.

    host_ctypes.py LIBRARY SECRET_FILE RESPONDER [ARGUMENT...]

LIBRARY is the kit's shared library: lib/libresponder_c.so.1 of the package on Linux,
bin/responder_c.dll on Windows. The host checks the responder's version, sends one request
with the blocking call and one with the waitable send, and closes it. Exits 0 when every reply
was verified, 1 when one was not or a call failed, 2 on a wrong command line.
"""

import ctypes
import select
import sys

READ_SIZE = 4096
C_VERSION_MAJOR = 1  # the header's RESPONDER_C_VERSION_MAJOR and _NUMBER this host was written for
C_VERSION_NUMBER = 10000
OK, PENDING = 0, 1  # a failure returns the negative of its kind
VERIFIED = 0


class Error(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("code_kind", ctypes.c_int32),
                ("code", ctypes.c_int32), ("message", ctypes.c_char * 512)]


class Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("timeout_ms", ctypes.c_uint32),
                ("capture_error", ctypes.c_int32), ("error_limit", ctypes.c_uint32)]


class Reply(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("verdict", ctypes.c_int32),
                ("result_size", ctypes.c_uint32), ("result", ctypes.c_char * 12),
                ("problem", ctypes.c_char * 128), ("bytes", ctypes.c_char_p),
                ("bytes_capacity", ctypes.c_size_t), ("bytes_size", ctypes.c_size_t)]


def bind(library):
    """Declares the functions this host calls, so ctypes passes and returns the right types."""
    client = ctypes.c_void_p
    error = ctypes.POINTER(Error)
    signatures = {
        "responder_version": (ctypes.c_char_p, []),
        "responder_c_version_number": (ctypes.c_int32, []),
        "responder_error_kind_name": (ctypes.c_char_p, [ctypes.c_int32]),
        "responder_options_init": (None, [ctypes.POINTER(Options)]),
        "responder_reply_init": (None, [ctypes.POINTER(Reply)]),
        "responder_start": (ctypes.c_int, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t,
                                           ctypes.c_char_p, ctypes.POINTER(Options),
                                           ctypes.POINTER(client), error]),
        "responder_send": (ctypes.c_int, [client, ctypes.c_char_p, ctypes.c_size_t,
                                          ctypes.POINTER(Reply), error]),
        "responder_check_version": (ctypes.c_int, [client, error]),
        "responder_begin_send": (ctypes.c_int, [client, ctypes.c_char_p, ctypes.c_size_t, error]),
        "responder_wait_handle": (ctypes.c_ssize_t, [client]),
        "responder_take_reply": (ctypes.c_int, [client, ctypes.POINTER(Reply), error]),
        "responder_close": (ctypes.c_int, [client, ctypes.POINTER(ctypes.c_int), error]),
        "responder_free": (None, [client]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments


INFINITE = 0xFFFFFFFF


def wait_until_ready(handle):
    """What an event loop does: wait on the handle (a descriptor, or a HANDLE on Windows), with
    no interval of its own: the handle is ready for the reply, for the end of the output, for
    captured standard error and for the timeout. host_asyncio.py does it with asyncio."""
    if sys.platform == "win32":
        ctypes.windll.kernel32.WaitForSingleObject(ctypes.c_void_p(handle), INFINITE)
    else:
        poller = select.poll()
        poller.register(handle, select.POLLIN)
        poller.poll()


def failed(error):
    """Says a call's error on one line; the exit status for it."""
    print(f"host_ctypes: {error.message.decode()}", file=sys.stderr)
    return 1


def compatible(library):
    """Whether the library loaded is the C interface this host was written for."""
    number = library.responder_c_version_number()
    return number // 10000 == C_VERSION_MAJOR and number >= C_VERSION_NUMBER


def load(path, program):
    """The C interface's library at `path`, its functions declared, or None when it cannot be
    loaded or is not the interface this host was written for (said on one line as `program`)."""
    try:
        library = ctypes.CDLL(path)
    except OSError as failure:
        print(f"{program}: cannot load {path}: {failure}", file=sys.stderr)
        return None
    bind(library)
    if not compatible(library):
        print(f"{program}: {path} is the C interface {library.responder_c_version_number()}, "
              f"not {C_VERSION_MAJOR}.x", file=sys.stderr)
        return None
    return library


def judged(reply, what):
    if reply.verdict != VERIFIED:
        print(f"host_ctypes: {what}: tag not verified ({reply.problem.decode()})", file=sys.stderr)
        return False
    return True


def main(argv):
    if len(argv) < 4:
        print("usage: host_ctypes.py LIBRARY SECRET_FILE RESPONDER [ARGUMENT...]", file=sys.stderr)
        return 2
    library = load(argv[1], "host_ctypes")
    if library is None:
        return 1
    error = Error()
    options = Options()
    library.responder_options_init(ctypes.byref(options))
    words = [word.encode() for word in argv[3:]]
    command = (ctypes.c_char_p * len(words))(*words)
    client = ctypes.c_void_p()
    if library.responder_start(command, len(words), argv[2].encode(), ctypes.byref(options),
                               ctypes.byref(client), ctypes.byref(error)) != OK:
        return failed(error)
    try:
        if library.responder_check_version(client, ctypes.byref(error)) != OK:
            return failed(error)
        buffer = ctypes.create_string_buffer(READ_SIZE)
        reply = Reply()
        library.responder_reply_init(ctypes.byref(reply))
        reply.bytes = ctypes.cast(buffer, ctypes.c_char_p)
        reply.bytes_capacity = READ_SIZE
        request = b"py-1;Version"
        if library.responder_send(client, request, len(request), ctypes.byref(reply),
                                  ctypes.byref(error)) != OK:
            return failed(error)
        if not judged(reply, "send"):
            return 1
        version = reply.result[:reply.result_size].decode()

        request = b"py-2;Version"
        if library.responder_begin_send(client, request, len(request), ctypes.byref(error)) != OK:
            return failed(error)
        status = PENDING
        while status == PENDING:
            wait_until_ready(library.responder_wait_handle(client))
            # No error struct here: the return value is enough to branch on.
            status = library.responder_take_reply(client, ctypes.byref(reply), None)
        if status < 0:
            print(f"host_ctypes: waitable send: {library.responder_error_kind_name(status).decode()}",
                  file=sys.stderr)
            return 1
        if not judged(reply, "waitable send"):
            return 1
        exit_code = ctypes.c_int(-1)
        if library.responder_close(client, ctypes.byref(exit_code), ctypes.byref(error)) != OK:
            return failed(error)
        print(f"host_ctypes: kit {library.responder_version().decode()}, responder version "
              f"{version[2:]}, tag verified twice, exit code {exit_code.value}")
        return 0
    finally:
        library.responder_free(client)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
