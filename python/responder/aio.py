"""The asyncio client: the C interface's waitable send, awaited on its wait handle, so that one
event loop drives any number of responders with no thread and no timer of its own: the handle
is ready for the reply, for the end of the responder's output, for a captured standard error and
at the send's deadline, which the library keeps.

On POSIX the loop watches the handle's descriptor (loop.add_reader). Windows's selector loop
cannot wait on a HANDLE, so there each wait runs in the loop's default executor, a thread
blocked in WaitForSingleObject until the handle is ready."""

from __future__ import annotations

import asyncio
import sys
from collections.abc import Sequence
from types import TracebackType

from .client import DEFAULT_TIMEOUT, Client, Program, Reply


class AsyncClient:
    """A responder for an asyncio host: send() is a coroutine; the rest is the blocking
    client's, none of which waits long (start() spawns, close() waits at most one timeout)."""

    def __init__(self, client: Client) -> None:
        self.client = client

    @classmethod
    def start(
        cls,
        program: Program | Sequence[Program] | None = None,
        *,
        secret: Program,
        timeout: float | None = DEFAULT_TIMEOUT,
        capture_error: bool = False,
        library: Program | None = None,
    ) -> AsyncClient:
        """As Client.start()."""
        return cls(Client.start(program, secret=secret, timeout=timeout,
                                capture_error=capture_error, library=library))

    async def send(self, request: bytes | str) -> Reply:
        """One request and its reply, as Client.send() gives them, awaited without blocking the
        loop: TimedOut at the send's deadline, counted from the call."""
        self.client.begin_send(request)
        handle = self.client.wait_handle()
        while True:
            reply = self.client.take_reply()
            if reply is not None:
                return reply
            await _ready(handle)

    def close(self) -> int:
        return self.client.close()

    def kill(self) -> None:
        self.client.kill()

    async def __aenter__(self) -> AsyncClient:
        return self

    async def __aexit__(self, kind: type[BaseException] | None, value: BaseException | None,
                        traceback: TracebackType | None) -> None:
        self.client.__exit__(kind, value, traceback)


async def _ready(handle: int) -> None:
    loop = asyncio.get_running_loop()
    if sys.platform == "win32":
        await loop.run_in_executor(None, _wait_windows, handle)
        return
    ready: asyncio.Future[None] = loop.create_future()

    def wake() -> None:
        if not ready.done():
            ready.set_result(None)

    # The handle stays ready until take_reply() takes what is there: the reader is removed at
    # once, so that the loop does not call it again meanwhile.
    loop.add_reader(handle, wake)
    try:
        await ready
    finally:
        loop.remove_reader(handle)


def _wait_windows(handle: int) -> None:
    import ctypes

    infinite = 0xFFFFFFFF
    kernel32 = getattr(ctypes, "windll").kernel32
    kernel32.WaitForSingleObject(ctypes.c_void_p(handle), infinite)
