#!/usr/bin/env python3
"""An asyncio host over the kit's C interface: several responders driven from one event loop.

    host_asyncio.py [--timeout MS] LIBRARY SECRET_FILE COMMAND [+ COMMAND]...

LIBRARY is lib/libresponder_c.so.1 of the Linux package. Each COMMAND (a responder, or a
launcher and its arguments) is started and sent one version request with the waitable send.
The loop watches every client's wait handle with add_reader() and keeps no timer of its own:
the handle is ready when the reply has come, when the output has ended, when captured standard
error has bytes and when the timeout has passed, so each outcome reaches the loop as it
happens. One responder that never answers holds up none of the others; its timeout is simply
the last line. Exits 0 when every reply was verified, 1 otherwise, 2 on a wrong command line.

POSIX only: asyncio's add_reader() takes descriptors, and Windows' proactor loop has none. A
Windows host waits on the HANDLEs instead (see examples/c/host.c).
"""

import asyncio
import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_ctypes import OK, PENDING, VERIFIED, Error, Options, Reply, load  # noqa: E402


class Slot:
    """One responder: its client, and the future its outcome lands in."""

    def __init__(self, library, index, client):
        self.library = library
        self.index = index
        self.client = client
        self.reply = Reply()
        library.responder_reply_init(ctypes.byref(self.reply))
        self.done = asyncio.get_running_loop().create_future()
        self.handle = -1

    def begin(self):
        error = Error()
        request = f"asyncio-{self.index};Version".encode()
        if self.library.responder_begin_send(self.client, request, len(request),
                                             ctypes.byref(error)) != OK:
            self.settle(False, f"begin_send: {error.message.decode()}")
            return
        self.handle = self.library.responder_wait_handle(self.client)
        asyncio.get_running_loop().add_reader(self.handle, self.ready)

    def ready(self):
        """Called by the loop when the handle is ready; takes without waiting."""
        error = Error()
        status = self.library.responder_take_reply(self.client, ctypes.byref(self.reply),
                                                   ctypes.byref(error))
        if status == PENDING:
            return  # a wake-up for standard error, which the take drained
        # Watching stops before the client is closed or freed: the handle's number may then be
        # given to the next descriptor opened, and the loop would watch that instead.
        asyncio.get_running_loop().remove_reader(self.handle)
        if status != OK:
            self.settle(False, error.message.decode())
        elif self.reply.verdict != VERIFIED:
            self.settle(False, f"tag not verified: {self.reply.problem.decode()}")
        else:
            result = self.reply.result[:self.reply.result_size].decode()
            self.settle(True, f"tag verified, {result}")

    def settle(self, verified, outcome):
        """Says the outcome as it comes, so that the lines are in the order of the outcomes."""
        print(f"responder {self.index}: {outcome}", flush=True)
        self.done.set_result(verified)

    def finish(self, verified):
        """A close for a responder that answered, a kill for one that did not; then the free."""
        error = Error()
        if verified:
            exit_code = ctypes.c_int(-1)
            if self.library.responder_close(self.client, ctypes.byref(exit_code),
                                            ctypes.byref(error)) == OK:
                print(f"responder {self.index}: closed, exit code {exit_code.value}")
            else:
                print(f"responder {self.index}: close: {error.message.decode()}")
        elif self.library.responder_kill(self.client, ctypes.byref(error)) == OK:
            print(f"responder {self.index}: killed")
        self.library.responder_free(self.client)
        self.client = None


def commands(words):
    """COMMAND [+ COMMAND]... as lists of words."""
    groups = [[]]
    for word in words:
        if word == "+":
            groups.append([])
        else:
            groups[-1].append(word)
    return groups if all(groups) else None


async def run(library, secret_file, groups, timeout_ms):
    options = Options()
    library.responder_options_init(ctypes.byref(options))
    if timeout_ms is not None:
        options.timeout_ms = timeout_ms
    slots = []
    try:
        for index, group in enumerate(groups):
            error = Error()
            words = [word.encode() for word in group]
            command = (ctypes.c_char_p * len(words))(*words)
            client = ctypes.c_void_p()
            if library.responder_start(command, len(words), secret_file.encode(),
                                       ctypes.byref(options), ctypes.byref(client),
                                       ctypes.byref(error)) != OK:
                print(f"responder {index}: cannot start: {error.message.decode()}")
                return 1
            slots.append(Slot(library, index, client))
        for slot in slots:
            slot.begin()
        verified = await asyncio.gather(*(slot.done for slot in slots))
        for slot, answered in zip(slots, verified):
            slot.finish(answered)
        return 0 if all(verified) else 1
    finally:
        for slot in slots:
            if slot.client is not None:
                library.responder_free(slot.client)


def main(argv):
    timeout_ms = None  # the library's default (responder_options_init())
    if len(argv) > 2 and argv[1] == "--timeout":
        if not argv[2].isdigit() or not 0 < int(argv[2]) < 0xFFFFFFFF:
            print(f"host_asyncio: --timeout takes milliseconds, 1 or more: {argv[2]}",
                  file=sys.stderr)
            return 2
        timeout_ms = int(argv[2])
        argv = argv[:1] + argv[3:]
    groups = commands(argv[3:]) if len(argv) > 3 else None
    if groups is None:
        print("usage: host_asyncio.py [--timeout MS] LIBRARY SECRET_FILE COMMAND [+ COMMAND]...",
              file=sys.stderr)
        return 2
    library = load(argv[1], "host_asyncio")
    if library is None:
        return 1
    return asyncio.run(run(library, argv[2], groups, timeout_ms))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
