"""The asyncio client: many responders in one loop, with no thread and no timer of its own."""

from __future__ import annotations

import asyncio
import threading
import time

import pytest

import responder
from responder import AsyncClient, Verdict

from .conftest import Kit


def test_a_silent_responder_holds_up_none_of_the_others(kit: Kit) -> None:
    # The silent one's deadline: the sixty round trips of the others come well inside it.
    timeout = 3.0
    healthy = [AsyncClient.start(kit.responder, secret=kit.secret, library=kit.library)
               for _ in range(3)]
    silent = AsyncClient.start([kit.fake, "sleep"], secret=kit.secret, timeout=timeout,
                               library=kit.library)
    answered: dict[int, float] = {}

    async def ask(index: int, client: AsyncClient, started: float) -> None:
        for request in range(20):
            reply = await client.send(f"{index}-{request};Version")
            assert reply.verdict == Verdict.VERIFIED and reply.result == b"0;4.4"
        answered[index] = time.monotonic() - started

    async def main() -> float:
        threads = threading.active_count()
        started = time.monotonic()
        silence = asyncio.ensure_future(silent.send("9;Version"))
        await asyncio.gather(*(ask(i, client, started) for i, client in enumerate(healthy)))
        with pytest.raises(responder.TimedOut):
            await silence
        assert threading.active_count() == threads, "the client started a thread"
        return time.monotonic() - started

    took = asyncio.run(main())
    assert set(answered) == {0, 1, 2}
    # The healthy ones were answered before the silent one's deadline, which then came.
    assert max(answered.values()) < timeout
    assert took >= timeout
    for client in healthy:
        assert client.close() == 0
    silent.kill()


def test_an_ended_responder_is_ended_at_once(kit: Kit) -> None:
    async def main() -> None:
        client = AsyncClient.start([kit.fake, "exit", "3"], secret=kit.secret,
                                   library=kit.library)
        with pytest.raises(responder.Ended):
            await client.send("7;Version")
        client.kill()

    asyncio.run(main())


def test_async_with_closes_at_the_end_and_kills_on_an_exception(kit: Kit) -> None:
    async def main() -> None:
        async with AsyncClient.start(kit.responder, secret=kit.secret,
                                     library=kit.library) as client:
            assert (await client.send("7;Version")).verdict == Verdict.VERIFIED
        with pytest.raises(responder.Closed):
            await client.send("8;Version")
        with pytest.raises(KeyError):
            async with AsyncClient.start([kit.fake, "sleep"], secret=kit.secret,
                                         library=kit.library) as silent:
                raise KeyError("the block failed")
        with pytest.raises(responder.Closed):
            await silent.send("7;Version")

    asyncio.run(main())
