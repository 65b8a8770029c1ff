"""The Python package's own cost, side by side in one run, pinned to one CPU with its responders:
Client.send() against the C interface's send it wraps, called through ctypes with its arguments
made once; and AsyncClient serving eight responders from one loop, in requests a second.

    python_bench.py LIBRARY SECRET_FILE RESPONDER [--blocks N]
"""

from __future__ import annotations

import asyncio
import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

import responder  # noqa: E402
from responder import _library  # noqa: E402

REQUEST = b"7;Version"
PER_BLOCK = 4000


def package_sends(client: responder.Client) -> float:
    started = time.perf_counter()
    for _ in range(PER_BLOCK):
        client.send(REQUEST)
    return (time.perf_counter() - started) / PER_BLOCK * 1e6


def c_sends(library: ctypes.CDLL, client: responder.Client) -> float:
    # The C send with everything made once: what any Python host pays for the call itself.
    handle = client._client()
    reply = client._reply
    error = _library.Error()
    send = library.responder_send
    reply_pointer, error_pointer = ctypes.byref(reply), ctypes.byref(error)
    started = time.perf_counter()
    for _ in range(PER_BLOCK):
        if send(handle, REQUEST, len(REQUEST), reply_pointer, error_pointer) != 0:
            raise SystemExit("python_bench: the C send failed")
    return (time.perf_counter() - started) / PER_BLOCK * 1e6


async def served(clients: list[responder.AsyncClient], seconds: float) -> float:
    count = 0
    end = time.perf_counter() + seconds

    async def ask(client: responder.AsyncClient) -> None:
        nonlocal count
        while time.perf_counter() < end:
            reply = await client.send(REQUEST)
            if reply.verdict != responder.Verdict.VERIFIED:
                raise SystemExit("python_bench: a reply was not verified")
            count += 1

    started = time.perf_counter()
    await asyncio.gather(*(ask(client) for client in clients))
    return count / (time.perf_counter() - started)


def main() -> int:
    if len(sys.argv) not in (4, 6):
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    library_path, secret, program = sys.argv[1:4]
    blocks = int(sys.argv[5]) if len(sys.argv) == 6 and sys.argv[4] == "--blocks" else 10
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})  # the responders inherit it
    library = responder.load(library_path)
    client = responder.Client.start(program, secret=secret, library=library_path)
    package: list[float] = []
    bare: list[float] = []
    for block in range(blocks):
        # Alternate which goes first, so neither always meets a warmer machine.
        if block % 2 == 0:
            package.append(package_sends(client))
            bare.append(c_sends(library, client))
        else:
            bare.append(c_sends(library, client))
            package.append(package_sends(client))
    client.close()
    p, c = statistics.median(package), statistics.median(bare)
    print(f"send        package  {p:8.2f} us   C send   {c:8.2f} us   ratio {p / c:.3f}")
    clients = [responder.AsyncClient.start(program, secret=secret, library=library_path)
               for _ in range(8)]
    rates = [asyncio.run(served(clients, 1.0)) for _ in range(3)]
    for async_client in clients:
        async_client.close()
    print(f"asyncio     8 responders, one core   {statistics.median(rates):8.0f} requests/s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
